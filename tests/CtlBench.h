// km7ctl run as a child process by the km7ctl tests: the program with its
// arguments and options, a simulator with a settings file that names it,
// and the small text helpers the checks of its output share.
#pragma once

#include "ChildProcess.h"
#include "SimProcess.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// km7ctl (or another program) as a child process.
struct RunOptions : ChildOptions {
    std::string program = KM7_CTL;
};

using Outcome = ChildOutcome;

inline std::vector<std::string> WithProgram(const std::string& program, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    return args;
}

class Child : public ChildProcess {
public:
    Child(const std::vector<std::string>& args, const RunOptions& o) : ChildProcess(WithProgram(o.program, args), o) {}
};

inline Outcome RunCtl(const std::vector<std::string>& args, const RunOptions& o = {})
{
    Child c(args, o);
    return c.Wait();
}

// The lines of a text without their "\n"; a "\r" before it stays, so that a
// stray one in a program's output shows.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    return lines;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A simulator announced as "ttySIMT" in a folder of its own, a settings file
// that names it, and the environment that lets km7ctl find it.
struct Bench {
    explicit Bench(std::vector<std::string> simArgs, const std::string& settings = "")
    {
        const std::string run = dir.file("run");
        std::filesystem::create_directories(run);
        sim.emplace(std::move(simArgs), run + "/km7tl-ports", "ttySIMT");
        settingsFile = dir.file("km7tl.ini");
        WriteText(settingsFile, "[Settings]\r\nCOMPort=ttySIMT\r\n" + settings);
        options.cwd = dir.path();
        options.env["XDG_RUNTIME_DIR"] = run;
    }
    // km7ctl with this bench's settings file.
    Outcome Ctl(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--settings", settingsFile});
        return RunCtl(args, options);
    }

    TempDir dir;
    std::optional<SimProcess> sim;
    std::string settingsFile;
    RunOptions options;
};
