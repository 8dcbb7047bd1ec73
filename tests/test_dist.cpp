// What the package ships besides the programs, checked in the build tree:
// the manual pages say everything the programs' help says, the bash
// completion completes km7ctl's commands, options and ports, the desktop
// entry and the AppStream metadata pass their validators, and the changelog
// and metadata name the version the programs print.
#include "ChildProcess.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

ChildOutcome RunProgram(const std::vector<std::string>& argv, const ChildOptions& o = {})
{
    ChildProcess child(argv, o);
    return child.Wait();
}

// A tool the test needs is missing when running it fails before it starts.
bool Missing(const ChildOutcome& r) { return r.status == 127; }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The entries of one section of a km7ctl help text ("Subcommands:",
// "Options:"): the first word of each line indented by two.
std::vector<std::string> HelpEntries(const std::string& help, const std::string& section)
{
    std::vector<std::string> entries;
    bool on = false;
    for (const std::string& line : Lines(help)) {
        if (line == section) {
            on = true;
            continue;
        }
        if (on && line.empty())
            break;
        if (on && line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
            entries.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return entries;
}

// The long options of an "Options:" entry such as "-p,--port".
std::vector<std::string> LongOptions(const std::string& entry)
{
    std::vector<std::string> names;
    std::istringstream in(entry);
    for (std::string name; std::getline(in, name, ',');)
        if (name.rfind("--", 0) == 0 && name != "--help")
            names.push_back(name);
    return names;
}

// A manual page's text without the roff escapes that stand between it and
// what a reader sees: \- is a dash, \fB and the like change the font.
std::string PlainManual(const std::string& roff)
{
    std::string text = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\[,/&])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return text;
}

std::string Manual(const std::string& name) { return PlainManual(ReadText(std::string(KM7_MAN_DIR) + "/" + name)); }

// The text between ".SH NAME" and the next section.
std::string Section(const std::string& manual, const std::string& name)
{
    const std::string head = ".SH " + name + "\n";
    const std::string quoted = ".SH \"" + name + "\"\n";
    std::size_t at = manual.find(head);
    std::size_t skip = head.size();
    if (at == std::string::npos) {
        at = manual.find(quoted);
        skip = quoted.size();
    }
    if (at == std::string::npos)
        return {};
    const std::size_t end = manual.find("\n.SH ", at + skip);
    return manual.substr(at + skip, end == std::string::npos ? std::string::npos : end - at - skip);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// ---------------------------------------------------------------- manual pages

TEST(Manual, Km7ctlPageHasEveryCommandOptionAndExitStatusOfItsHelp)
{
    const ChildOutcome top = RunProgram({KM7_CTL, "--help"});
    ASSERT_EQ(top.status, 0);
    const std::string page = Manual("km7ctl.1");
    ASSERT_FALSE(page.empty()) << "no " KM7_MAN_DIR "/km7ctl.1";

    const std::string options = Section(page, "OPTIONS");
    for (const std::string& entry : HelpEntries(top.out, "Options:"))
        for (const std::string& name : LongOptions(entry))
            EXPECT_TRUE(Has(options, name)) << name << " is not in OPTIONS";

    // Each command (and each command of a command) with its own options.
    const std::string commands = Section(page, "COMMANDS");
    std::vector<std::string> paths;
    for (const std::string& command : HelpEntries(top.out, "Subcommands:")) {
        paths.push_back(command);
        const ChildOutcome help = RunProgram({KM7_CTL, command, "--help"});
        for (const std::string& inner : HelpEntries(help.out, "Subcommands:"))
            paths.push_back(command + " " + inner);
    }
    EXPECT_GE(paths.size(), 13u) << "ten commands and config's three";
    for (const std::string& path : paths) {
        std::vector<std::string> argv = {KM7_CTL};
        std::istringstream words(path);
        for (std::string w; words >> w;)
            argv.push_back(w);
        argv.push_back("--help");
        const ChildOutcome help = RunProgram(argv);
        ASSERT_EQ(help.status, 0) << path;
        const std::size_t at = commands.find(".SS \"km7ctl " + path + " [OPTIONS]");
        ASSERT_NE(at, std::string::npos) << "no subsection for km7ctl " << path;
        const std::size_t end = commands.find("\n.SS ", at + 1);
        const std::string own = commands.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (const std::string& entry : HelpEntries(help.out, "Options:"))
            for (const std::string& name : LongOptions(entry))
                EXPECT_TRUE(Has(own, ".B " + name)) << name << " of km7ctl " << path << " is not in its subsection";
        for (const std::string& positional : HelpEntries(help.out, "Positionals:"))
            EXPECT_TRUE(Has(own, ".B " + positional)) << positional << " of km7ctl " << path;
    }

    // The exit status table, and the files and variables the help has no
    // room for.
    const std::string status = Section(page, "EXIT STATUS");
    for (const char* code : {"0", "1", "2", "3", "4", "5", "130"})
        EXPECT_TRUE(Has(status, std::string(".TP\n") + code + "\n")) << "exit status " << code;
    const std::string files = Section(page, "FILES");
    EXPECT_TRUE(Has(files, "$XDG_CONFIG_HOME/km7tl/km7tl.ini"));
    EXPECT_TRUE(Has(files, "~/.config/km7tl/km7tl.ini"));
#if defined(__x86_64__)
    EXPECT_TRUE(Has(files, "/usr/lib/x86_64-linux-gnu/km7tl/serial.so"));
#endif
    EXPECT_TRUE(Has(Section(page, "ENVIRONMENT"), "XDG_CONFIG_HOME"));
    EXPECT_TRUE(Has(Section(page, "SEE ALSO"), "km7tl"));
    EXPECT_TRUE(Has(page, "dialout"));
}

TEST(Manual, WindowAndSimulatorPages)
{
    // km7tl answers --help and --version before Qt starts: without any
    // display, where starting Qt would abort.
    ChildOptions noDisplay;
    noDisplay.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}};
    const ChildOutcome version = RunProgram({KM7_TL, "--version"}, noDisplay);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "km7tl KM-7-TL_v2.09\n");
    const ChildOutcome help = RunProgram({KM7_TL, "--help"}, noDisplay);
    ASSERT_EQ(help.status, 0) << help.err;

    const std::string page = Manual("km7tl.1");
    ASSERT_FALSE(page.empty()) << "no " KM7_MAN_DIR "/km7tl.1";
    for (const std::string& entry : HelpEntries(help.out, "Options:"))
        for (const std::string& name : LongOptions(entry))
            EXPECT_TRUE(Has(Section(page, "OPTIONS"), name)) << name;
    EXPECT_TRUE(Has(Section(page, "OPTIONS"), "--connect"));
    const std::string files = Section(page, "FILES");
    EXPECT_TRUE(Has(files, "~/.config/km7tl/km7tl.ini"));
    EXPECT_TRUE(Has(files, "~/.local/state/km7tl/"));
    EXPECT_TRUE(Has(files, "$XDG_STATE_HOME/km7tl/"));

    const std::string sim = Manual("km7tl-simulator.1");
    ASSERT_FALSE(sim.empty()) << "no " KM7_MAN_DIR "/km7tl-simulator.1";
    EXPECT_TRUE(Has(Section(sim, "SYNOPSIS"), "km7tl-simulator")) << Section(sim, "SYNOPSIS");
    for (const char* option : {"--name", "--announce-dir", "--fault", "--set", "--dynamic"})
        EXPECT_TRUE(Has(sim, option)) << option;
}

// ---------------------------------------------------------------- bash completion

namespace {

// The words bash completion offers for `line` (ending in a blank: a new
// word), with km7ctl found in PATH as `km7ctl`.
std::set<std::string> Complete(const std::string& script, const std::string& line, const ChildOptions& o)
{
    const std::string program = "source \"$1\"\n"
                                "read -ra COMP_WORDS <<<\"$2\"\n"
                                "[[ $2 == *' ' ]] && COMP_WORDS+=('')\n"
                                "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                "COMP_LINE=$2 COMP_POINT=${#2}\n"
                                "_km7ctl\n"
                                "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const ChildOutcome r = RunProgram({"bash", "--norc", "-c", program, "bash", script, line}, o);
    std::set<std::string> words;
    for (const std::string& w : Lines(r.out))
        if (!w.empty())
            words.insert(w);
    return words;
}

using Words = std::set<std::string>;

} // namespace

TEST(Completion, CommandsOptionsValuesAndPorts)
{
    TempDir dir;
    const std::string run = dir.file("run");
    fs::create_directories(run);
    // A simulator announced where km7ctl looks for ports.
    SimProcess sim({}, run + "/km7tl-ports", "ttySIMC");
    ASSERT_TRUE(sim.ok());
    WriteText(dir.file("vorx.cfg"), "");
    WriteText(dir.file("new.tqm"), "");
    ChildOptions o;
    o.cwd = dir.path();
    o.env = {{"PATH", fs::path(KM7_CTL).parent_path().string() + ":/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", run}};
    const std::string script = KM7_DIST_DIR "/km7ctl.bash-completion";

    EXPECT_EQ(Complete(script, "km7ctl sta", o), Words({"status"}));
    EXPECT_EQ(Complete(script, "km7ctl config ", o), Words({"load", "save", "show"}));
    EXPECT_EQ(Complete(script, "km7ctl -p ttySIMC test start ", o), Words({"dl", "ll"}));
    EXPECT_EQ(Complete(script, "km7ctl profile load ", o), Words({"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(Complete(script, "km7ctl watch --co", o), Words({"--count"}));
    EXPECT_EQ(Complete(script, "km7ctl --remote config show --ph", o), Words({"--phone"}));
    EXPECT_EQ(Complete(script, "km7ctl flash n", o), Words({"new.tqm"}));
    EXPECT_EQ(Complete(script, "km7ctl config load v", o), Words({"vorx.cfg"}));
    const Words ports = Complete(script, "km7ctl -p ", o);
    EXPECT_TRUE(ports.count("ttySIMC")) << "the announced simulator is not offered";
    EXPECT_EQ(Complete(script, "km7ctl --port ttySIMC st", o), Words({"status"}));
    // Every command, and the options of every command.
    const Words all = Complete(script, "km7ctl ", o);
    for (const char* command : {"ports", "status", "watch", "reset", "clear", "test", "profile", "config", "fwinfo",
                                "flash"})
        EXPECT_TRUE(all.count(command)) << command;
    const Words global = Complete(script, "km7ctl -", o);
    for (const char* option : {"-p", "--port", "--remote", "--settings", "--library", "--log-dir", "--version"})
        EXPECT_TRUE(global.count(option)) << option;
}

// ---------------------------------------------------------------- desktop files

TEST(Desktop, EntryAndMetadataPassTheirValidators)
{
    const std::string entry = KM7_DIST_DIR "/km7tl.desktop";
    const ChildOutcome desktop = RunProgram({"desktop-file-validate", entry});
    if (Missing(desktop))
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed: scripts/deps.sh installs it";
    EXPECT_EQ(desktop.status, 0) << desktop.out << desktop.err;
    EXPECT_EQ(desktop.out + desktop.err, "") << "hints or warnings";
    const std::string text = ReadText(entry);
    EXPECT_TRUE(Has(text, "\nExec=km7tl\n"));
    EXPECT_TRUE(Has(text, "\nIcon=km7tl\n"));

    const ChildOutcome appstream =
        RunProgram({"appstreamcli", "validate", "--no-net", KM7_DIST_DIR "/io.github.km7tl.km7tl.metainfo.xml"});
    if (Missing(appstream))
        GTEST_SKIP() << "appstreamcli (appstream) is not installed: scripts/deps.sh installs it";
    EXPECT_EQ(appstream.status, 0) << appstream.out << appstream.err;
}

TEST(Desktop, ChangelogAndMetadataNameTheProgramsVersion)
{
    // "km7ctl KM-7-TL_v2.09": the version is what follows the "v".
    const ChildOutcome version = RunProgram({KM7_CTL, "--version"});
    ASSERT_EQ(version.status, 0);
    const std::string v = version.out.substr(version.out.rfind('v') + 1, version.out.find('\n') - version.out.rfind('v') - 1);
    ASSERT_EQ(v, "2.09");
    const std::string changelog = ReadText(KM7_DIST_DIR "/changelog");
    EXPECT_EQ(changelog.substr(0, changelog.find('\n')), "km7tl (" + v + "-1) unstable; urgency=medium");
    const std::string metainfo = ReadText(KM7_DIST_DIR "/io.github.km7tl.km7tl.metainfo.xml");
    EXPECT_TRUE(Has(metainfo, "<release version=\"" + v + "\"")) << "the newest release is not " << v;
}
