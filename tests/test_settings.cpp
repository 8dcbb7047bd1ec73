/*
 * Tests for the settings file, read and written through MainSettings, window placements and single
 * profile strings. Each case works on an INI file in its own TempDir. The checks cover defaults,
 * parsing of numbers (decimal, 0x and $ hex, 32-bit bounds), the bounds placed on the poll
 * periods, and the exact text written back. Other checks cover how SettingsPathFor chooses between
 * the file beside the executable and a folder under XDG_CONFIG_HOME, which ConfigHome swaps in for
 * one test and restores afterwards. Further checks cover the error texts when writing fails. One
 * case runs as the user nobody, so that folder permissions really deny writing.
 */
#include "monitor/Settings.h"

#include "cfgfile/IniStore.h"

#include "SimProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace km7;

namespace fs = std::filesystem;

namespace {

// Sets XDG_CONFIG_HOME for one test and puts back what was there.
class ConfigHome {
public:
    // The old value is kept only if the variable was set, so the destructor can tell "unset" apart
    // from "set to empty".
    explicit ConfigHome(const std::string& dir)
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ConfigHome()
    {
        if (old_)
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // Copying is deleted so that the old value is restored exactly once.
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

private:
    std::optional<std::string> old_;
};

void MakeReadOnly(const std::string& path)
{
    // Replaces every permission bit, so write and execute are removed for owner, group and others
    // alike.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

} // namespace

TEST(Settings, DefaultsWithoutFile)
{
    TempDir dir;
    const auto path = dir.file("km7tl.ini");
    // With no file, the defaults are type 0, 1000 ms for both intervals, port COM1 and logging
    // off. Writing them creates the file with the port passed in.
    const MainSettings s = ReadMainSettings(path);
    EXPECT_EQ(s.savedDeviceType, 0);
    EXPECT_EQ(s.statInterval, 1000);
    EXPECT_EQ(s.loopInterval, 1000);
    EXPECT_EQ(s.comPort, "COM1");
    EXPECT_FALSE(s.logEnabled);
    ASSERT_TRUE(WriteMainSettings(path, s, 0, "ttyUSB0"));
    IniFile ini(path);
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.GetString("Settings", "FMTMode", ""), "0");
    EXPECT_EQ(ini.GetString("Settings", "StatInterval", ""), "1000");
    EXPECT_EQ(ini.GetString("Settings", "LoopInterval", ""), "1000");
    EXPECT_EQ(ini.GetString("Settings", "CreateLogFile", ""), "no");
    EXPECT_EQ(ini.GetString("Settings", "COMPort", ""), "ttyUSB0");
}

TEST(Settings, DeviceTypeRoundTrip)
{
    struct Case {
        const char* stored;
        int savedType;
        int identified;
        const char* written;
    };
    // The stored code reads as a type by division by 7: "28" gives 4, "0x1C" is also 28, and "10"
    // gives 1. A non-zero identified type replaces the saved one when writing, so 3 gives "21".
    // With nothing identified, the saved type is written back: 1 gives "7", not the original "10".
    const Case cases[] = {
        {"28", 4, 3, "21"}, // a run that identifies type 3
        {"28", 4, 0, "28"}, // nothing identified: the saved code goes back
        {"10", 1, 0, "7"},  // integer division
        {"junk", 0, 0, "0"},
        {"0x1C", 4, 0, "28"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.file("a.ini");
        WriteText(path, std::string("[Settings]\nFMTMode=") + c.stored + "\n");
        const MainSettings s = ReadMainSettings(path);
        EXPECT_EQ(s.savedDeviceType, c.savedType) << c.stored;
        ASSERT_TRUE(WriteMainSettings(path, s, static_cast<std::uint8_t>(c.identified), "COM1"));
        EXPECT_EQ(ReadProfileString(path, "Settings", "FMTMode", ""), c.written) << c.stored;
    }
}

TEST(Settings, LogFlagAndIntervals)
{
    // Only "yes", in any letter case, turns the log on. Other true-sounding words do not.
    const std::pair<const char*, bool> logs[] = {{"yes", true}, {"YES", true}, {"Yes", true},
                                                 {"no", false}, {"y", false},  {"true", false}};
    for (auto [value, enabled] : logs) {
        TempDir dir;
        const auto path = dir.file("a.ini");
        // The section name is lower case here and is still read. "$1F4" is hex 500, and "x" falls
        // back to 1000.
        WriteText(path, std::string("[settings]\nCreateLogFile=") + value + "\nStatInterval=$1F4\nLoopInterval=x\n");
        const MainSettings s = ReadMainSettings(path);
        EXPECT_EQ(s.logEnabled, enabled) << value;
        EXPECT_EQ(s.statInterval, 500);
        EXPECT_EQ(s.loopInterval, 1000);
        ASSERT_TRUE(WriteMainSettings(path, s, 0, "COM1"));
        EXPECT_EQ(ReadProfileString(path, "Settings", "CreateLogFile", ""), enabled ? "yes" : "no") << value;
        EXPECT_EQ(ReadProfileString(path, "Settings", "StatInterval", ""), "500");
    }
}

TEST(Settings, PlacementFallsBackPerKey)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    WriteText(path, "[FormMain]\nLeft=100\nMaximized=1\n[FormSoftware]\nLeft=10\nTop=20\nRight=460\nBottom=120\n");
    // The current placement is 500 wide and 400 high, and every key missing from a section keeps
    // its value from here.
    const WindowPlacement current{5, 6, 505, 406, false};
    const WindowPlacement m = ReadPlacement(path, "FormMain", false, current);
    EXPECT_EQ(m.left, 100);
    EXPECT_EQ(m.top, 6);
    // With false, Right is not read: the width of the current placement, 505 - 5, is kept beside
    // the new Left of 100.
    EXPECT_EQ(m.right - m.left, 500) << "a fixed window keeps its size";
    EXPECT_TRUE(m.maximized);
    // With true, Right and Bottom come from the file. A missing Maximized reads as false.
    const WindowPlacement s = ReadPlacement(path, "FormSoftware", true, current);
    EXPECT_EQ(s.right, 460);
    EXPECT_EQ(s.bottom, 120);
    EXPECT_FALSE(s.maximized);

    // Writing with false stores Saved=1 and leaves Right out.
    ASSERT_TRUE(WritePlacement(path, "FormSetup", false, {1, 2, 3, 4, false}));
    EXPECT_EQ(ReadProfileString(path, "FormSetup", "Saved", ""), "1");
    EXPECT_EQ(ReadProfileString(path, "FormSetup", "Right", "none"), "none");
}

TEST(Settings, PathBesideExecutable)
{
    TempDir dir;
    ConfigHome home(dir.file("cfg"));
    // Nothing there yet, in a writable folder.
    EXPECT_EQ(SettingsPathFor(dir.file("km7tl")), dir.file("km7tl.ini"));
    // A read-only file there is the settings file all the same.
    WriteText(dir.file("km7tl.ini"), "[Settings]\r\nCOMPort=ttyS3\r\n");
    MakeReadOnly(dir.file("km7tl.ini"));
    EXPECT_EQ(SettingsPathFor(dir.file("km7tl")), dir.file("km7tl.ini"));
    EXPECT_EQ(ReadMainSettings(SettingsPathFor(dir.file("km7tl"))).comPort, "ttyS3");
    // So is a link, even one that leads nowhere yet.
    fs::create_symlink("nowhere.ini", dir.file("other.ini"));
    // A dangling symlink counts as an existing settings file.
    EXPECT_EQ(SettingsPathFor(dir.file("other")), dir.file("other.ini"));
    EXPECT_FALSE(fs::exists(dir.file("cfg"))) << "the configuration folder is not even made";
}

TEST(Settings, PathInConfigFolderOnlyWithoutFileAndUnwritableFolder)
{
    TempDir dir;
    const auto ro = dir.file("ro");
    fs::create_directory(ro);
    WriteText(ro + "/present.ini", "[Settings]\r\nCOMPort=ttyS3\r\n");
    // The folder goes to nobody, and the checks run in the lambda as that user, so that the
    // read-only folder denies writing even when the tests run as root.
    ASSERT_TRUE(GiveToNobody(dir.path()));
    MakeReadOnly(ro + "/present.ini");
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    const auto cfg = dir.file("cfg");
    ConfigHome home(cfg);
    const AsNobody run = CheckUnprivileged([&](Findings& f) {
        // Only without the file and with an unwritable folder is the path moved to
        // <config>/<name>/<name>.ini, and that folder is created.
        f.ExpectEq(SettingsPathFor(ro + "/km7tl"), cfg + "/km7tl/km7tl.ini", "path for a read-only folder without the file");
        f.Expect(fs::is_directory(cfg + "/km7tl"), "no folder " + cfg + "/km7tl");
        // A read-only file in a read-only folder is still the one read.
        f.ExpectEq(SettingsPathFor(ro + "/present"), ro + "/present.ini", "path of the present file");
        f.ExpectEq(ReadMainSettings(SettingsPathFor(ro + "/present")).comPort, "ttyS3", "COMPort read");
    });
    // As root without a way to drop privileges, the checks cannot show the fallback, so the test
    // is skipped.
    if (run == AsNobody::CannotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: the superuser may write into any folder, "
                        "so the fallback never applies";
}

TEST(Settings, ReadOnlyFileIsReadAndWritesFailWithTheReason)
{
    // Refused by the file's mode, so also for the superuser.
    TempDir dir;
    const auto path = dir.file("km7tl.ini");
    const std::string text = "[Settings]\r\nStatInterval=250\r\nCOMPort=ttyS3\r\nCreateLogFile=yes\r\n";
    WriteText(path, text);
    MakeReadOnly(path);
    const MainSettings s = ReadMainSettings(path);
    EXPECT_EQ(s.statInterval, 250);
    EXPECT_EQ(s.comPort, "ttyS3");
    EXPECT_TRUE(s.logEnabled);
    // Each of the three write functions must give this exact text, with the path and the reason.
    const std::string expected = "cannot write " + path + ": the file is read-only";
    std::string error;
    EXPECT_FALSE(WriteMainSettings(path, s, 3, "ttyS4", &error));
    EXPECT_EQ(error, expected);
    error.clear();
    EXPECT_FALSE(WritePlacement(path, "FormMain", false, {1, 2, 3, 4, false}, &error));
    EXPECT_EQ(error, expected);
    error.clear();
    EXPECT_FALSE(WriteProfileString(path, kSettingsSection, "VORXType", "MUX_TYPE_1ch", &error));
    EXPECT_EQ(error, expected);
    // Without an error pointer the write still fails. Afterwards the file must match the original
    // text byte for byte.
    EXPECT_FALSE(WriteMainSettings(path, s, 3, "ttyS4")) << "no error text wanted";
    EXPECT_EQ(ReadText(path), text);
}

TEST(Settings, WriteIntoAMissingFolderSaysWhere)
{
    const std::string path = "/nonexistent/km7tl/km7tl.ini";
    std::string error;
    EXPECT_FALSE(WriteMainSettings(path, MainSettings{}, 0, "ttyS0", &error));
    // Only the prefix with the path is fixed. The reason after it is not checked.
    EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
    error.clear();
    EXPECT_FALSE(WritePlacement(path, "FormMain", false, {}, &error));
    EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
}

TEST(Settings, NoSelectedPortKeepsTheStoredOne)
{
    TempDir dir;
    const auto path = dir.file("km7tl.ini");
    WriteText(path, "[Settings]\r\nCOMPort=ttyUSB3\r\n");
    const MainSettings s = ReadMainSettings(path);
    // An empty port leaves COMPort as stored. The other keys are appended after it in this order,
    // with CRLF line ends.
    ASSERT_TRUE(WriteMainSettings(path, s, 0, ""));
    EXPECT_EQ(ReadText(path), "[Settings]\r\nCOMPort=ttyUSB3\r\nStatInterval=1000\r\nLoopInterval=1000\r\n"
                              "CreateLogFile=no\r\nFMTMode=0\r\n");
    // No file yet and no port: the key stays unwritten.
    const auto fresh = dir.file("fresh.ini");
    ASSERT_TRUE(WriteMainSettings(fresh, MainSettings{}, 0, ""));
    EXPECT_EQ(ReadText(fresh), "[Settings]\r\nStatInterval=1000\r\nLoopInterval=1000\r\nCreateLogFile=no\r\n"
                               "FMTMode=0\r\n");
}

TEST(Settings, PortNameWithLineBreaksTurnsNothingOn)
{
    TempDir dir;
    const auto path = dir.file("km7tl.ini");
    // The line break is written as a space, so no CreateLogFile key comes into being and logging
    // stays off.
    ASSERT_TRUE(WriteMainSettings(path, MainSettings{}, 0, "ttyX\nCreateLogFile=yes"));
    const MainSettings s = ReadMainSettings(path);
    EXPECT_FALSE(s.logEnabled);
    EXPECT_EQ(s.comPort, "ttyX CreateLogFile=yes");
    // A CRLF inside a written value must not add a StatInterval line either, so the interval stays
    // at its default.
    ASSERT_TRUE(WriteProfileString(path, kSettingsSection, "VORXVersion", "1.0\r\nStatInterval=1"));
    EXPECT_EQ(ReadMainSettings(path).statInterval, 1000);
}

TEST(Settings, PollPeriodsAreBoundedButWrittenBackAsRead)
{
    struct Case {
        const char* text;  // as stored in the file
        int read;          // the value kept for writing back
        int period;        // what the timer runs at
        const char* back;  // what the close writes
    };
    // The value read is kept unbounded for writing back, while the timer period is held between
    // 100 and 3600000 ms. Text outside the 32-bit range, or text that does not parse, gives the
    // default of 1000. The lowest value is written as -2147483647 - 1 because 2147483648 alone
    // does not fit an int.
    const Case cases[] = {
        {"-1", -1, 100, "-1"},
        {"0", 0, 100, "0"},
        {"99", 99, 100, "99"},
        {"100", 100, 100, "100"},
        {"101", 101, 101, "101"},
        {"1000", 1000, 1000, "1000"},
        {"$1F4", 500, 500, "500"},
        {"3600000", 3600000, 3600000, "3600000"},
        {"3600001", 3600001, 3600000, "3600001"},
        {"2147483647", 2147483647, 3600000, "2147483647"},
        {"-2147483648", -2147483647 - 1, 100, "-2147483648"},
        {"-0x80000000", -2147483647 - 1, 100, "-2147483648"},
        {"-$80000000", -2147483647 - 1, 100, "-2147483648"},
        // Not a 32-bit value: the default.
        {"2147483648", 1000, 1000, "1000"},
        {"0x80000000", 1000, 1000, "1000"},
        {"-2147483649", 1000, 1000, "1000"},
        {"x", 1000, 1000, "1000"},
    };
    TempDir dir;
    const auto path = dir.file("km7tl.ini");
    for (const auto& c : cases) {
        // Each interval once with the case's text, the other one as default.
        for (const bool stat : {true, false}) {
            const std::string key = stat ? "StatInterval" : "LoopInterval";
            WriteText(path, "[Settings]\r\n" + key + "=" + c.text + "\r\n");
            const MainSettings s = ReadMainSettings(path);
            EXPECT_EQ(stat ? s.statInterval : s.loopInterval, c.read) << key << "=" << c.text;
            EXPECT_EQ(stat ? s.StatPeriodMs() : s.LoopPeriodMs(), c.period) << key << "=" << c.text;
            EXPECT_EQ(stat ? s.LoopPeriodMs() : s.StatPeriodMs(), 1000) << key << "=" << c.text;
            // Writing back runs only for StatInterval.
            if (stat) { // writing back is the same code for both: once is enough
                ASSERT_TRUE(WriteMainSettings(path, s, 0, "ttyS0"));
                EXPECT_EQ(ReadProfileString(path, "Settings", key, ""), c.back) << key << "=" << c.text;
            }
        }
    }
}

TEST(Settings, PlacementKeepsIntegersInRange)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    // Out-of-range values are not truncated: 0x100000001 does not become 1, and Top keeps the
    // current 6. Only -0x80000000 fits and is read as the smallest int.
    WriteText(path, "[FormMain]\nLeft=-0x80000000\nTop=0x80000000\nMaximized=0x100000001\n");
    const WindowPlacement p = ReadPlacement(path, "FormMain", false, {5, 6, 505, 406, false});
    EXPECT_EQ(p.left, -2147483647 - 1);
    EXPECT_EQ(p.top, 6) << "out of range: the current value";
    EXPECT_FALSE(p.maximized) << "out of range is not 1";
}

TEST(Settings, DeviceTypeNames)
{
    // Types 1 to 4 have their own names, and 255 gives the unknown name.
    EXPECT_STREQ(DeviceTypeName(1), "MUX_TYPE_OLD");
    EXPECT_STREQ(DeviceTypeName(2), "MUX_TYPE_3ch");
    EXPECT_STREQ(DeviceTypeName(3), "MUX_TYPE_1ch");
    EXPECT_STREQ(DeviceTypeName(4), "MUX_TYPE_2ch");
    EXPECT_STREQ(DeviceTypeName(255), "MUX_TYPE_UNKNOWN");
}
