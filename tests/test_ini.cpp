/*
 * Tests the INI store through IniFile and the ReadProfile and WriteProfile helpers, using files in
 * a temporary folder. Reads ignore case and trim, writes keep the file's layout, and line breaks
 * in written text become spaces. Integer texts parse in decimal and hex within the 32-bit signed
 * range. When a write fails it leaves the file, its mode, its links and its inode as they were,
 * and when it succeeds it leaves no extra files. Tests that need an ordinary user hand the folder
 * to nobody, run their checks through CheckUnprivileged, and skip when root cannot drop its
 * rights.
 */
#include "cfgfile/IniStore.h"

#include "SimProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace km7;

namespace fs = std::filesystem;

// One file mixes LF and CRLF line ends, a ';' comment, spaces around the key and the value, and a
// quoted value; the same key name in two sections must stay apart.
TEST(IniStore, LookupIgnoresCaseAndTrims)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    WriteText(path, "; comment\n[Settings]\r\n  comport = COM3 \r\nQuoted=\"x y\"\n[other]\nComPort=COM9\n");
    IniFile ini(path);
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.GetString("SETTINGS", "COMPort", "d"), "COM3");
    // The double quotes around a value are removed on read, so "x y" comes back as x y.
    EXPECT_EQ(ini.GetString("settings", "quoted", "d"), "x y");
    EXPECT_EQ(ini.GetString("Other", "comport", "d"), "COM9");
    // A missing key and a missing section both give the default.
    EXPECT_EQ(ini.GetString("Settings", "missing", "d"), "d");
    EXPECT_EQ(ini.GetString("Nowhere", "COMPort", "d"), "d");
}

// Updates keep the file's layout. A changed key stays in its place with its own spelling, a new
// key joins the end of its section before the blank line, and a new section is added after a blank
// line at the end.
TEST(IniStore, WritesKeepPlacesAndOrder)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    WriteText(path, "[Settings]\r\nA=1\r\nB=2\r\n\r\n[FormMain]\r\nLeft=5\r\n");
    ASSERT_TRUE(WriteProfileString(path, "settings", "a", "10"));   // in place, key spelling kept
    ASSERT_TRUE(WriteProfileString(path, "Settings", "C", "3"));    // end of its section, before the gap
    ASSERT_TRUE(WriteProfileString(path, "FormSetup", "Top", "7")); // new section at the end
    EXPECT_EQ(ReadText(path),
              "[Settings]\r\nA=10\r\nB=2\r\nC=3\r\n\r\n[FormMain]\r\nLeft=5\r\n\r\n[FormSetup]\r\nTop=7\r\n");
}

// Reading a missing file returns the default without creating the file; the first write creates it
// with CRLF line ends.
TEST(IniStore, MissingFileIsCreatedAtFirstWrite)
{
    TempDir dir;
    const auto path = dir.file("new.ini");
    EXPECT_EQ(ReadProfileString(path, "Settings", "COMPort", "COM1"), "COM1");
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(WriteProfileString(path, "Settings", "COMPort", "ttyUSB0"));
    EXPECT_EQ(ReadText(path), "[Settings]\r\nCOMPort=ttyUSB0\r\n");
}

// Each write replaces the file, so five writes would leave extra files if any step kept its
// temporary copy; only the file itself may remain, holding the last value.
TEST(IniStore, ReplacementLeavesNoTemporaryFiles)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(WriteProfileString(path, "S", "K", std::to_string(i)));
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_EQ(ReadProfileString(path, "S", "K", ""), "4");
}

// kMaxFileSize semicolons plus the header put the file over the limit. The read ignores the file
// and returns the default, the write is refused, and the file keeps its size.
TEST(IniStore, OversizedFileIsNeitherReadNorOverwritten)
{
    TempDir dir;
    const auto path = dir.file("big.ini");
    std::string big = "[Settings]\nCOMPort=COM7\n";
    big += std::string(IniFile::kMaxFileSize, ';');
    WriteText(path, big);
    EXPECT_EQ(ReadProfileString(path, "Settings", "COMPort", "COM1"), "COM1");
    EXPECT_FALSE(WriteProfileString(path, "Settings", "COMPort", "COM2"));
    EXPECT_EQ(ReadText(path).size(), big.size());
}

// A regular file named "plain" stands where a folder is expected, and the second path lies under a
// missing folder; in both cases the error names the full path.
TEST(IniStore, WriteIntoAMissingFolderFails)
{
    TempDir dir;
    WriteText(dir.file("plain"), "x");
    std::string error;
    EXPECT_FALSE(WriteProfileString(dir.file("plain") + "/a.ini", "S", "K", "1", &error));
    EXPECT_NE(error.find(dir.file("plain") + "/a.ini"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(WriteProfileString("/nonexistent/dir/a.ini", "S", "K", "1", &error));
    EXPECT_NE(error.find("/nonexistent/dir/a.ini"), std::string::npos) << error;
    EXPECT_EQ(ReadText(dir.file("plain")), "x");
    // The error pointer may be left out.
    EXPECT_FALSE(WriteProfileString("/nonexistent/dir/a.ini", "S", "K", "1")) << "no error text wanted";
}

// A folder sits at the file's name: the write must fail with a "cannot write <path>: " prefix and
// leave the folder and its contents as they were.
TEST(IniStore, SomethingElseHoldingTheNameIsLeftAlone)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    fs::create_directories(path + "/keep");
    std::string error;
    EXPECT_FALSE(WriteProfileString(path, "S", "K", "1", &error));
    // rfind from position 0 returns 0 only when the error starts with the prefix.
    EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(path + "/keep"));
}

// The folder has no write permission for the user, so the write fails with a message naming the
// folder, and the old value survives.
TEST(IniStore, UnwritableFolderFailsWithoutDamage)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    WriteText(path, "[S]\nK=1\n");
    // The folder is handed to nobody and, after the next line, is readable and enterable but not
    // writable for its owner.
    ASSERT_TRUE(GiveToNobody(dir.path()));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const AsNobody run = CheckUnprivileged([&](Findings& f) {
        std::string error;
        f.Expect(!WriteProfileString(path, "S", "K", "2", &error), "the write into a read-only folder succeeded");
        f.ExpectEq(error, "cannot write " + path + ": the folder " + dir.path() + " is not writable", "error");
    });
    // Root writes into any folder, so the check means nothing when the run cannot switch to
    // nobody.
    if (run == AsNobody::CannotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: root writes everywhere";
    EXPECT_EQ(ReadProfileString(path, "S", "K", ""), "1");
}

// Texts in decimal, or hex with a "0x", "0X" or "$" prefix, parse with an optional sign,
// surrounding spaces and leading zeros. Anything else, including partial numbers and values
// outside the 32-bit signed range, gives the default 77. For example, "-$10" is minus 0x10, so
// -16, and "0x80000000" is 2147483648, one past the largest value, so 77.
TEST(IniStore, IntegerTexts)
{
    const std::pair<const char*, long> table[] = {
        {"1000", 1000},
        {" 250 ", 250},
        {"-5", -5},
        {"+12", 12},
        {"0x1C", 28},
        {"$1c", 28},
        {"0X10", 16},
        {"-$10", -16},
        {"000000000000000000042", 42},
        {"", 77},
        {"12abc", 77},
        {"abc", 77},
        {"0x", 77},
        {"$", 77},
        {"-", 77},
        {"- 5", 77},
        {"--5", 77},
        {"0x-5", 77},
        {"99999999999", 77},
        // The edges of the 32-bit signed range, and one step beyond.
        {"2147483647", 2147483647L},
        {"2147483648", 77},
        {"-2147483648", -2147483648L},
        {"-2147483649", 77},
        {"0x7FFFFFFF", 2147483647L},
        {"$7fffffff", 2147483647L},
        {"0x80000000", 77},
        {"$80000000", 77},
        {"0xFFFFFFFF", 77},
        {"-0x80000000", -2147483648L},
        {"-$80000000", -2147483648L},
        {"-0x80000001", 77},
        {"-$FFFFFFFF", 77},
        {"0x100000000", 77},
        {"-4294967296", 77},
        {"18446744073709551616", 77},
    };
    TempDir dir;
    // Each text is checked both through ParseIniInteger and through a file read, so the two paths
    // must agree.
    for (auto [text, value] : table) {
        EXPECT_EQ(ParseIniInteger(text, 77), value) << '"' << text << '"';
        WriteText(dir.file("a.ini"), std::string("[S]\nK=") + text + "\n");
        EXPECT_EQ(ReadProfileInteger(dir.file("a.ini"), "S", "K", 77), value) << '"' << text << '"';
    }
}

// Line breaks in a section, key or value are written as spaces, one per character, so no written
// text can start a new line, key or section.
TEST(IniStore, LineBreaksNeverReachTheFile)
{
    struct Case {
        const char *section, *key, *value;
        const char* file; // the whole file after the write into "[Settings]\r\nCOMPort=COM1\r\nLoopInterval=500\r\n"
    };
    // In the second case each of \r and \n becomes one space, giving two spaces. In the last case
    // a section name holding brackets and line breaks becomes the single new section "[Other]
    // [Settings] CreateLogFile=yes [X]" at the end.
    const Case cases[] = {
        {"Settings", "COMPort", "ttyX\nCreateLogFile=yes",
         "[Settings]\r\nCOMPort=ttyX CreateLogFile=yes\r\nLoopInterval=500\r\n"},
        {"Settings", "COMPort", "ttyX\r\nCreateLogFile=yes\r\n",
         "[Settings]\r\nCOMPort=ttyX  CreateLogFile=yes  \r\nLoopInterval=500\r\n"},
        {"Settings", "COMPort", "ttyX\rCreateLogFile=yes",
         "[Settings]\r\nCOMPort=ttyX CreateLogFile=yes\r\nLoopInterval=500\r\n"},
        {"Settings", "VORXVersion", "\n[Settings]\nCreateLogFile=yes",
         "[Settings]\r\nCOMPort=COM1\r\nLoopInterval=500\r\nVORXVersion= [Settings] CreateLogFile=yes\r\n"},
        {"Settings", "K\nCreateLogFile", "yes",
         "[Settings]\r\nCOMPort=COM1\r\nLoopInterval=500\r\nK CreateLogFile=yes\r\n"},
        {"Other]\n[Settings]\nCreateLogFile=yes\n[X", "K", "1",
         "[Settings]\r\nCOMPort=COM1\r\nLoopInterval=500\r\n\r\n[Other] [Settings] CreateLogFile=yes [X]\r\nK=1\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.file("a.ini");
        WriteText(path, "[Settings]\r\nCOMPort=COM1\r\nLoopInterval=500\r\n");
        ASSERT_TRUE(WriteProfileString(path, c.section, c.key, c.value)) << c.value;
        EXPECT_EQ(ReadText(path), c.file) << c.value;
        IniFile ini(path);
        ASSERT_TRUE(ini.Load());
        // Get on a missing key yields a false value, so this shows that no written text became a
        // key of its own.
        EXPECT_FALSE(ini.Get("Settings", "CreateLogFile")) << "a written text added a key: " << c.value;
        EXPECT_EQ(ini.GetString("Settings", "LoopInterval", ""), "500");
    }
}

TEST(IniStore, ReadOnlyFileIsReadButNotReplaced)
{
    // A file without any write bit is refused by its mode, so this holds
    // for the superuser as well.
    TempDir dir;
    const auto path = dir.file("a.ini");
    WriteText(path, "[S]\r\nK=1\r\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A new inode after the failed write would mean the file had been swapped for another.
    const ino_t inode = InodeOf(path);
    EXPECT_EQ(ReadProfileString(path, "S", "K", ""), "1");
    std::string error;
    EXPECT_FALSE(WriteProfileString(path, "S", "K", "2", &error));
    EXPECT_EQ(error, "cannot write " + path + ": the file is read-only");
    EXPECT_EQ(ReadText(path), "[S]\r\nK=1\r\n");
    // The mode stays 0444, read-only for everyone.
    EXPECT_EQ(ModeOf(path), 0444u);
    EXPECT_EQ(InodeOf(path), inode);
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "no temporary file left";
}

// Mode 0422 gives the owner read but no write, while group and others may write; the owner,
// running as nobody, must still be refused.
TEST(IniStore, FileWithoutWritePermissionForThisUserIsNotReplaced)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    WriteText(path, "[S]\r\nK=1\r\n");
    ASSERT_TRUE(GiveToNobody(dir.path()));
    // owner_read, group_write and others_write add up to 0400 + 0020 + 0002 = 0422.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_write | fs::perms::others_write);
    const AsNobody run = CheckUnprivileged([&](Findings& f) {
        std::string error;
        f.Expect(!WriteProfileString(path, "S", "K", "2", &error), "the owner without the write bit wrote the file");
        f.ExpectEq(error, "cannot write " + path + ": the file is read-only", "error");
    });
    if (run == AsNobody::CannotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: the superuser may write a file whose owner "
                        "has no write bit";
    EXPECT_EQ(ModeOf(path), 0422u);
}

// Each mode is set with chmod, so the umask has no say, and it must survive a successful write
// unchanged.
TEST(IniStore, ReplacementKeepsThePermissionBits)
{
    for (unsigned mode : {0600u, 0640u, 0664u, 0604u, 0777u}) {
        TempDir dir;
        const auto path = dir.file("a.ini");
        WriteText(path, "[S]\r\nK=1\r\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(WriteProfileString(path, "S", "K", "2"));
        EXPECT_EQ(ReadText(path), "[S]\r\nK=2\r\n");
        EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;
    }
}

// A write through symbolic links reaches the final target and keeps its mode, and each link stays
// in place pointing to the same text. A relative target is resolved from the folder of the link
// that holds it, so sub/b.ini pointing to real.ini means sub/real.ini.
TEST(IniStore, LinksAreWrittenThrough)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> links; // link name -> what it points to
        const char* file;                                      // where the settings really are
    };
    const Case cases[] = {
        {"relative link", {{"a.ini", "real.ini"}}, "real.ini"},
        {"link into a sub-folder", {{"a.ini", "sub/real.ini"}}, "sub/real.ini"},
        {"chain of links", {{"a.ini", "b.ini"}, {"b.ini", "sub/real.ini"}}, "sub/real.ini"},
        {"relative link inside a linked folder", {{"a.ini", "sub/b.ini"}, {"sub/b.ini", "real.ini"}}, "sub/real.ini"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir.file("sub"));
        WriteText(dir.file(c.file), "[S]\r\nK=1\r\n");
        ASSERT_EQ(::chmod(dir.file(c.file).c_str(), 0640), 0);
        // create_symlink(to, link) makes the link hold the text "to" exactly as given.
        for (auto [link, to] : c.links)
            fs::create_symlink(to, dir.file(link));
        std::string error;
        ASSERT_TRUE(WriteProfileString(dir.file("a.ini"), "S", "K", "2", &error)) << c.what << ": " << error;
        EXPECT_EQ(ReadText(dir.file(c.file)), "[S]\r\nK=2\r\n") << c.what;
        EXPECT_EQ(ModeOf(dir.file(c.file)), 0640u) << c.what;
        for (auto [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir.file(link))) << c.what << ": " << link;
            EXPECT_EQ(fs::read_symlink(dir.file(link)), to) << c.what;
        }
    }
}

// For a link to a missing file, the write creates the target and keeps the link.
TEST(IniStore, DanglingLinkGetsItsTargetCreated)
{
    TempDir dir;
    fs::create_symlink("real.ini", dir.file("a.ini"));
    ASSERT_TRUE(WriteProfileString(dir.file("a.ini"), "S", "K", "1"));
    EXPECT_TRUE(fs::is_symlink(dir.file("a.ini")));
    EXPECT_EQ(ReadText(dir.file("real.ini")), "[S]\r\nK=1\r\n");
}

// Two links point at each other: the write fails with the path in its error, and neither link is
// replaced.
TEST(IniStore, LinkLoopFailsWithATextAndChangesNothing)
{
    TempDir dir;
    fs::create_symlink("b.ini", dir.file("a.ini"));
    fs::create_symlink("a.ini", dir.file("b.ini"));
    std::string error;
    EXPECT_FALSE(WriteProfileString(dir.file("a.ini"), "S", "K", "1", &error));
    EXPECT_NE(error.find(dir.file("a.ini")), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(dir.file("a.ini")));
    EXPECT_TRUE(fs::is_symlink(dir.file("b.ini")));
}

// A file its owner cannot read must not be replaced, since a replacement could not carry over its
// other keys; the read bit is restored afterwards to check the content.
TEST(IniStore, UnreadableFileIsNotReplaced)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    WriteText(path, "[S]\r\nK=1\r\n");
    ASSERT_TRUE(GiveToNobody(dir.path()));
    // Only the owner's write bit is left, so nobody, as the owner, cannot read the file.
    fs::permissions(path, fs::perms::owner_write);
    const AsNobody run = CheckUnprivileged([&](Findings& f) {
        std::string error;
        f.Expect(!WriteProfileString(path, "S", "K", "2", &error), "the unreadable file was written");
        f.Expect(error.find("cannot write " + path) != std::string::npos,
                 "the error does not say the file cannot be written: \"" + error + "\"");
    });
    if (run == AsNobody::CannotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: the superuser reads every file";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadText(path), "[S]\r\nK=1\r\n");
}

// A UTF-8 byte order mark before the first section is skipped on read and dropped when the file is
// written again.
TEST(IniStore, ByteOrderMarkIsSkippedAndNotWrittenBack)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    WriteText(path, "\xEF\xBB\xBF[Settings]\nCOMPort=COM3\n");
    EXPECT_EQ(ReadProfileString(path, "Settings", "COMPort", "d"), "COM3");
    ASSERT_TRUE(WriteProfileString(path, "Settings", "COMPort", "COM4"));
    EXPECT_EQ(ReadText(path), "[Settings]\r\nCOMPort=COM4\r\n");
}

// Load takes a size limit, and Save refuses to write more than that limit, so each saved file can
// be loaded again with the same limit. Load(size - 1) refuses the file. With Load(18), adding
// "B=2\r\n" makes 15 bytes and fits, while adding "C=3\r\n" makes 20 bytes, over 18.
TEST(IniStore, NoWriteGrowsAFileBeyondWhatItsLoadReadsBack)
{
    TempDir dir;
    const auto path = dir.file("a.ini");
    const std::string text = "[S]\r\nA=1\r\n"; // 12 bytes
    WriteText(path, text);
    EXPECT_FALSE(IniFile(path).Load(text.size() - 1)) << "a file over the limit is refused";

    IniFile ini(path);
    ASSERT_TRUE(ini.Load(18));
    ini.Set("S", "B", "2"); // 15 bytes: fits
    ASSERT_TRUE(ini.Save()) << ini.Error();
    EXPECT_EQ(ReadText(path), "[S]\r\nA=1\r\nB=2\r\n");
    ini.Set("S", "C", "3"); // 20 bytes: over the limit
    EXPECT_FALSE(ini.Save());
    // The error states the size the save would have written.
    EXPECT_NE(ini.Error().find("20 bytes"), std::string::npos) << ini.Error();
    EXPECT_EQ(ReadText(path), "[S]\r\nA=1\r\nB=2\r\n") << "the file stays as it was";
}
