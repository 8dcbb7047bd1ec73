// Where the programs find their serial library, settings file and event log
// folder: in the build tree (everything beside the program) and installed
// (the library in the private library folder, the settings in the user's
// configuration folder, the log in the state folder when the working folder
// cannot take it).
#include "monitor/InstallPaths.h"

#include "SimProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

using namespace km7;

namespace fs = std::filesystem;

namespace {

// Sets (or, with nullopt, unsets) environment variables for one test and
// puts back what was there.
class Environment {
public:
    explicit Environment(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            old_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ~Environment()
    {
        for (const auto& [name, value] : old_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> old_;
};

void Touch(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteText(path, "");
}

// The private library folder as the Debian build installs it, on the
// architecture these tests are built for.
#if defined(__x86_64__)
constexpr const char* kPrivateLibrary = "usr/lib/x86_64-linux-gnu/km7tl/serial.so";
#endif

} // namespace

TEST(InstallPaths, PrivateLibraryFolderIsTheMultiarchOne)
{
#if defined(__x86_64__)
    EXPECT_STREQ(InstalledLibraryFolder(), "../lib/x86_64-linux-gnu/km7tl");
#else
    GTEST_SKIP() << "the expected folder is written down for x86_64 only; here it is " << InstalledLibraryFolder();
#endif
}

TEST(InstallPaths, BuildTreeKeepsEverythingBesideTheProgram)
{
    TempDir dir;
    const Environment env({{"XDG_CONFIG_HOME", dir.file("cfg")}});
    // The build tree: the library beside the program. A library in the
    // private folder as well does not make it an installed program.
    Touch(dir.file("bin/serial.so"));
    Touch(dir.file("lib/x86_64-linux-gnu/km7tl/serial.so"));
    Touch(dir.file("lib/km7tl/serial.so"));
    const ProgramFiles files = ProgramFilesFor(dir.file("bin/km7tl"));
    EXPECT_FALSE(files.installed);
    EXPECT_EQ(files.libraryPath, dir.file("bin/serial.so"));
    EXPECT_EQ(files.settingsPath, dir.file("bin/km7tl.ini"));
    EXPECT_FALSE(fs::exists(dir.file("cfg"))) << "nothing is made in the configuration folder";
}

TEST(InstallPaths, InstalledProgramUsesThePrivateLibraryAndTheUserConfigFolder)
{
#if defined(__x86_64__)
    TempDir dir;
    const Environment env({{"XDG_CONFIG_HOME", dir.file("cfg")}, {"HOME", dir.file("home")}});
    fs::create_directories(dir.file("usr/bin"));
    Touch(dir.file(kPrivateLibrary));
    // A settings file in the install folder is not the operator's: the
    // layout decides, not what the folder holds or whether it is writable.
    WriteText(dir.file("usr/bin/km7tl.ini"), "[Settings]\r\nCOMPort=ttyS9\r\n");
    const ProgramFiles files = ProgramFilesFor(dir.file("usr/bin/km7tl"));
    EXPECT_TRUE(files.installed);
    EXPECT_EQ(files.libraryPath, dir.file("usr/lib/x86_64-linux-gnu/km7tl/serial.so"));
    EXPECT_EQ(files.settingsPath, dir.file("cfg/km7tl/km7tl.ini"));
    EXPECT_FALSE(fs::exists(dir.file("cfg"))) << "finding the path makes no folder";

    ASSERT_TRUE(MakeFolderFor(files.settingsPath));
    EXPECT_TRUE(fs::is_directory(dir.file("cfg/km7tl")));

    // Without XDG_CONFIG_HOME, or with a relative one (which the XDG rules
    // say to ignore): ~/.config.
    {
        const Environment unset({{"XDG_CONFIG_HOME", std::nullopt}});
        EXPECT_EQ(ProgramFilesFor(dir.file("usr/bin/km7tl")).settingsPath, dir.file("home/.config/km7tl/km7tl.ini"));
    }
    {
        const Environment relative({{"XDG_CONFIG_HOME", std::string("cfg")}});
        EXPECT_EQ(ProgramFilesFor(dir.file("usr/bin/km7tl")).settingsPath, dir.file("home/.config/km7tl/km7tl.ini"));
    }
#else
    GTEST_SKIP() << "the installed layout is written down for x86_64 only";
#endif
}

TEST(InstallPaths, WithoutAnyLibraryTheProgramLooksBesideItself)
{
    TempDir dir;
    fs::create_directories(dir.file("bin"));
    const ProgramFiles files = ProgramFilesFor(dir.file("bin/km7tl"));
    EXPECT_FALSE(files.installed);
    EXPECT_EQ(files.libraryPath, dir.file("bin/serial.so")) << "the path the load failure names";
    EXPECT_EQ(files.settingsPath, dir.file("bin/km7tl.ini"));
}

TEST(InstallPaths, WindowLogGoesToAWritableWorkingFolder)
{
    TempDir dir;
    const Environment env({{"XDG_STATE_HOME", dir.file("state")}});
    EXPECT_EQ(WindowLogFolder(dir.path()), dir.path());
    EXPECT_EQ(WindowLogFolder(), "") << "the current folder, when it is writable";
}

TEST(InstallPaths, WindowLogGoesToTheStateFolderWhenTheWorkingFolderIsReadOnly)
{
    TempDir dir;
    const auto ro = dir.file("ro");
    fs::create_directory(ro);
    ASSERT_TRUE(GiveToNobody(dir.path()));
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    const Environment env({{"XDG_STATE_HOME", dir.file("state")}, {"HOME", dir.file("home")}});
    const AsNobody run = CheckUnprivileged([&](Findings& f) {
        f.ExpectEq(WindowLogFolder(ro), dir.file("state/km7tl"), "log folder with XDG_STATE_HOME");
        ::unsetenv("XDG_STATE_HOME");
        f.ExpectEq(WindowLogFolder(ro), dir.file("home/.local/state/km7tl"), "log folder without XDG_STATE_HOME");
        ::setenv("XDG_STATE_HOME", "state", 1);
        f.ExpectEq(WindowLogFolder(ro), dir.file("home/.local/state/km7tl"), "log folder with a relative XDG_STATE_HOME");
        f.Expect(!fs::exists(dir.file("state")), "the state folder was made before any log line");
    });
    if (run == AsNobody::CannotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: the superuser may write into any folder, "
                        "so the state folder never applies";
}
