// The Debian package as an operator gets it: its control fields and files,
// lintian's verdict, and the programs unpacked into a temporary root and run
// from there (km7ctl against the unpacked simulator, the window headless)
// with the settings and the event log going to the user's folders and
// nothing written into the unpacked tree. The package is built once per
// test run by the test package.build (cpack into KM7_PACKAGE_DIR).
#include "ChildProcess.h"
#include "SimProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

ChildOutcome RunProgram(const std::vector<std::string>& argv, const ChildOptions& o = {})
{
    ChildProcess child(argv, o);
    return child.Wait();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The one package that package.build made.
std::string PackageFile()
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(KM7_PACKAGE_DIR, ec))
        if (e.path().extension() == ".deb")
            found.push_back(e.path().string());
    return found.size() == 1 ? found.front() : std::string();
}

std::string Field(const std::string& deb, const std::string& name)
{
    std::string value = RunProgram({"dpkg-deb", "--field", deb, name}).out;
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// The package names of a Depends field: "libc6 (>= 2.34), libfoo | libbar".
std::set<std::string> PackageNames(const std::string& field)
{
    std::set<std::string> names;
    std::string name;
    bool inVersion = false;
    for (const char c : field + ",") {
        if (c == '(')
            inVersion = true;
        else if (c == ')')
            inVersion = false;
        else if (!inVersion && (c == ',' || c == '|')) {
            if (!name.empty())
                names.insert(name);
            name.clear();
        } else if (!inVersion && c != ' ')
            name += c;
    }
    return names;
}

struct FileState {
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
    unsigned mode = 0;
    bool operator==(const FileState&) const = default;
};

// Every file and folder under `root`, with what a write would change.
std::map<std::string, FileState> Snapshot(const std::string& root)
{
    std::map<std::string, FileState> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        files[it->path().string().substr(root.size())] = {static_cast<std::uintmax_t>(st.st_size),
                                                           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                                               st.st_mtim.tv_nsec,
                                                           st.st_mode};
    }
    return files;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        deb_ = PackageFile();
        ASSERT_FALSE(deb_.empty()) << "not exactly one package in " KM7_PACKAGE_DIR " (the test package.build makes it)";
    }
    std::string deb_;
};

} // namespace

TEST_F(Package, ControlFieldsAndFiles)
{
    EXPECT_EQ(Field(deb_, "Package"), "km7tl");
    EXPECT_EQ(Field(deb_, "Version"), "2.09-1");
    EXPECT_EQ(Field(deb_, "Section"), "comm");
    // Computed from the binaries, not written down.
    const std::set<std::string> depends = PackageNames(Field(deb_, "Depends"));
    for (const char* lib : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6svg6"})
        EXPECT_TRUE(depends.count(lib)) << lib << " missing from Depends: " << Field(deb_, "Depends");
    EXPECT_EQ(Field(deb_, "Recommends"), "fonts-dejavu-extra");
    const std::string description = Field(deb_, "Description");
    EXPECT_TRUE(Has(description, "group dialout")) << description;

#if defined(__x86_64__)
    // Every file of the package, with its mode.
    const ChildOutcome list = RunProgram({"dpkg-deb", "--contents", deb_});
    ASSERT_EQ(list.status, 0) << list.err;
    std::map<std::string, std::string> files;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == 'd')
            continue;
        const std::string path = line.substr(line.rfind(" ./") + 1);
        files[path] = line.substr(0, 10);
    }
    const std::map<std::string, std::string> expected = {
        {"./usr/bin/km7ctl", "-rwxr-xr-x"},
        {"./usr/bin/km7tl", "-rwxr-xr-x"},
        {"./usr/bin/km7tl-simulator", "-rwxr-xr-x"},
        {"./usr/lib/x86_64-linux-gnu/km7tl/serial.so", "-rw-r--r--"},
        {"./usr/share/applications/km7tl.desktop", "-rw-r--r--"},
        {"./usr/share/bash-completion/completions/km7ctl", "-rw-r--r--"},
        {"./usr/share/doc/km7tl/changelog.Debian.gz", "-rw-r--r--"},
        {"./usr/share/doc/km7tl/copyright", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/scalable/apps/km7tl.svg", "-rw-r--r--"},
        {"./usr/share/km7tl/firmware/KM-7-TL-1_demo.tqm", "-rw-r--r--"},
        {"./usr/share/km7tl/firmware/KM-7-TL-2_demo.tqm", "-rw-r--r--"},
        {"./usr/share/man/man1/km7ctl.1.gz", "-rw-r--r--"},
        {"./usr/share/man/man1/km7tl-simulator.1.gz", "-rw-r--r--"},
        {"./usr/share/man/man1/km7tl.1.gz", "-rw-r--r--"},
        {"./usr/share/metainfo/io.github.km7tl.km7tl.metainfo.xml", "-rw-r--r--"},
    };
    EXPECT_EQ(files, expected);
#endif
}

TEST_F(Package, LintianFindsNoError)
{
    const ChildOutcome r = RunProgram({"lintian", "--fail-on", "error", "--display-level", ">=info", deb_});
    if (r.status == 127)
        GTEST_SKIP() << "lintian is not installed: scripts/deps.sh installs it";
    // Its warnings and notes, for the record.
    std::cout << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has("\n" + r.out, "\nE: ")) << r.out;
    // The binaries are built with Debian's hardening (fortified functions,
    // relocations bound at start): lintian notes any that is not.
    EXPECT_FALSE(Has(r.out, "hardening-no-")) << r.out;
}

TEST_F(Package, UnpackedProgramsRunAndWriteOnlyIntoTheUserFolders)
{
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string tree = dir.file("root");
    const ChildOutcome unpack = RunProgram({"dpkg-deb", "-x", deb_, tree});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const std::string bin = tree + "/usr/bin/";
    const std::map<std::string, FileState> before = Snapshot(tree);

    // The user's folders (nobody's, when the test runs as root: the programs
    // run as nobody, for whom the install folders are not writable, as for
    // an operator). The working folder is read-only for them as well.
    const std::string run = dir.file("run"), config = dir.file("config"), state = dir.file("state"),
                      home = dir.file("home"), cache = dir.file("cache"), lock = dir.file("lock"),
                      work = dir.file("work");
    for (const std::string& d : {run, config, state, home, cache, lock}) {
        fs::create_directory(d);
        ASSERT_TRUE(GiveToNobody(d));
    }
    fs::permissions(run, fs::perms::owner_all);
    fs::create_directory(work);
    fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    ChildOptions o;
    o.unprivileged = true;
    o.cwd = work;
    o.env = {{"XDG_RUNTIME_DIR", run}, {"XDG_CONFIG_HOME", config}, {"XDG_STATE_HOME", state},
             {"XDG_CACHE_HOME", cache}, {"HOME", home}, {"KM7_LOCK_DIR", lock}, {"QT_QPA_PLATFORM", "offscreen"},
             {"PATH", bin + ":/usr/bin:/bin"}};

    const ChildOutcome version = RunProgram({bin + "km7ctl", "--version"}, o);
    if (version.status == kCannotDropPrivileges)
        GTEST_SKIP() << "running as root and cannot become nobody: root may write into the unpacked tree and the "
                        "working folder, so the installed program's own rules would not be what is tested";
    EXPECT_EQ(version.out, "km7ctl KM-7-TL_v2.09\n");

    // The unpacked simulator, announced in the temporary runtime folder.
    ChildProcess sim({bin + "km7tl-simulator", "--name", "ttySIMP"}, o);
    ASSERT_TRUE(sim.ReadUntil("\n")) << sim.err;
    ASSERT_EQ(sim.out.rfind("PORT ttySIMP ", 0), 0u) << sim.out << sim.err;

    const ChildOutcome ports = RunProgram({bin + "km7ctl", "ports"}, o);
    EXPECT_EQ(ports.status, 0) << ports.err;
    EXPECT_TRUE(Has("\n" + ports.out, "\nttySIMP\n")) << ports.out;

    const ChildOutcome status = RunProgram({bin + "km7ctl", "-p", "ttySIMP", "status"}, o);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(Has(status.out, "Multiplexer : KM-7-TL-1\n")) << status.out;
    EXPECT_TRUE(fs::is_empty(config)) << "status only reads: no settings folder";

    // A command that changes the device remembers the port's device type in
    // the user's settings file.
    const ChildOutcome clear = RunProgram({bin + "km7ctl", "-p", "ttySIMP", "clear"}, o);
    EXPECT_EQ(clear.status, 0) << clear.err;
    const std::string settings = config + "/km7tl/km7tl.ini";
    EXPECT_TRUE(Has(ReadText(settings), "[PortTypes]")) << ReadText(settings);

    // The installed completion with the installed km7ctl.
    const std::string complete = "source \"$1\"; COMP_WORDS=(km7ctl -p ''); COMP_CWORD=2; _km7ctl; "
                                 "printf '%s\\n' \"${COMPREPLY[@]}\"";
    const ChildOutcome offered =
        RunProgram({"bash", "--norc", "-c", complete, "bash", tree + "/usr/share/bash-completion/completions/km7ctl"}, o);
    EXPECT_TRUE(Has("\n" + offered.out, "\nttySIMP\n")) << offered.out << offered.err;

    // The window: it reads the port and the log setting from the user's
    // settings file, connects at start, and when told to end closes as its
    // close button does, saving the settings there.
    WriteText(settings, ReadText(settings) + "[Settings]\r\nCOMPort=ttySIMP\r\nCreateLogFile=yes\r\n");
    ASSERT_TRUE(GiveToNobody(config));
    const std::string log = state + "/km7tl/km-7-tl_v2.09 ttysimp.log";
    {
        ChildProcess window({bin + "km7tl", "--connect"}, o);
        const bool connected =
            WaitFor([&] { return Has(ReadText(log), "Connection to local KM-7-TL-1 is established"); },
                    std::chrono::seconds(30));
        window.Signal(SIGTERM);
        const ChildOutcome ended = window.Wait(std::chrono::seconds(30));
        EXPECT_TRUE(connected) << "no connection line in " << log << "\n" << ended.out << ended.err;
        EXPECT_EQ(ended.status, 0) << ended.out << ended.err;
    }
    const std::string saved = ReadText(settings);
    EXPECT_TRUE(Has(saved, "FMTMode=21")) << "the identified device type is not saved:\n" << saved;
    EXPECT_TRUE(Has(saved, "[FormMain]")) << "the window placement is not saved:\n" << saved;
    EXPECT_TRUE(Has(ReadText(log), "KM-7-TL_v2.09 started.")) << ReadText(log);

    // Nothing anywhere else: not in the unpacked tree, not in the working
    // folder.
    EXPECT_TRUE(Snapshot(tree) == before) << "the unpacked tree changed";
    EXPECT_TRUE(fs::is_empty(work)) << "something was written into the working folder";
}
