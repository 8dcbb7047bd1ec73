// Several simulators announced in one folder, a settings file and the
// environment that lets km7ctl (and its exporter) find them: the bench of
// the tests that work on many ports at once.
#pragma once

#include "ChildProcess.h"
#include "CtlBench.h"
#include "SimProcess.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FleetBench {
public:
    explicit FleetBench(const std::string& settings = "")
    {
        std::filesystem::create_directories(Announce());
        settingsFile = dir.file("km7tl.ini");
        WriteText(settingsFile, "[Settings]\r\n" + settings);
        options.cwd = dir.path();
        options.env["XDG_RUNTIME_DIR"] = dir.file("run");
    }
    // A simulator announced as `name`; null when it did not start.
    SimProcess* Add(const std::string& name, std::vector<std::string> args = {})
    {
        sims[name] = std::make_unique<SimProcess>(std::move(args), Announce(), name);
        return sims[name]->ok() ? sims[name].get() : nullptr;
    }
    std::string Announce() const { return dir.file("run") + "/km7tl-ports"; }

    // km7ctl with this bench's settings file, `args` after it.
    std::vector<std::string> Args(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {KM7_CTL, "--settings", settingsFile});
        return args;
    }
    ChildOutcome Ctl(const std::vector<std::string>& args) const
    {
        ChildProcess c(Args(args), options);
        return c.Wait();
    }

    TempDir dir;
    std::string settingsFile;
    ChildOptions options;
    std::map<std::string, std::unique_ptr<SimProcess>> sims;
};

