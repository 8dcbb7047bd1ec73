/*
 * These tests cover TLog, which writes numbered, timestamped lines to a file named after its
 * caption and keeps that file within kSizeLimit by dropping its oldest lines. Each write looks at
 * the file as it is on disk: it appends when the existing text already ends every line with CR LF
 * and there is room, and otherwise rewrites the file with CR LF endings in place of the old one.
 * Failures leave the file untouched, use up no line number and are reported through LastError and,
 * once per episode, TakeNewWriteError. The CheckStates tests build a MonitorDisplay from a
 * simulated device poll and check which state-change lines each call adds to the log.
 */
#include "log/Ulog.h"

#include "SimProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace km7;

namespace fs = std::filesystem;

namespace {

// Lines from..to-1 of a fixture: "nnnnn " and `width` - 6 times `fill`,
// each ended by `end`. With the defaults a line takes 64 bytes, so 8192 of
// them fill the log to its limit of 524288 bytes.
std::string Numbered(int from, int to, const char* end = "\r\n", int width = 62, char fill = 'x')
{
    std::string out;
    for (int i = from; i < to; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%05d ", i);
        out += number;
        // With width 63 and end "\n" a fixture line holds 64 bytes on disk, but it counts 65 once
        // a rewrite gives it CR LF.
        out += std::string(static_cast<std::size_t>(width - 6), fill);
        out += end;
    }
    return out;
}

// The first line of a log object, message "new", at the fixed time: 35 bytes.
const std::string kFirstNew = "\r\n\r\n08.12.2012 14:03:07 [1] : new\r\n";

std::tm FixedTime()
{
    // tm_mon counts from 0 and tm_year from 1900, so these fields give the day, month, year and
    // time printed in every expected line.
    std::tm t{};
    t.tm_mday = 8;
    t.tm_mon = 11;
    t.tm_year = 112;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 7;
    return t;
}

std::vector<std::string> Lines(const std::string& path)
{
    const std::string text = ReadText(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The text is split on CR LF only, so a lone LF stays inside a line. A final fragment without
    // CR LF is kept, and text ending in CR LF adds no empty last entry.
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The message part of every non-empty line.
std::vector<std::string> Messages(const std::string& path)
{
    std::vector<std::string> out;
    for (const auto& l : Lines(path)) {
        // Empty separator lines and fixture lines lack the "] : " marker and are skipped. The
        // message starts four characters after the marker's position.
        const auto at = l.find("] : ");
        if (at != std::string::npos)
            out.push_back(l.substr(at + 4));
    }
    return out;
}

} // namespace

TEST(Log, FileNameAndLineFormat)
{
    TempDir dir;
    TLog log("KM-7-TL_v2.09 COM3", true, dir.path(), FixedTime);
    // The name is the caption in lower case plus ".log", inside the given folder.
    EXPECT_EQ(log.FileName(), dir.file("km-7-tl_v2.09 com3.log"));
    log.WriteLine("KM-7-TL_v2.09 started.");
    log.WriteLine("second");
    // Only the first line of the object is preceded by the two empty lines.
    EXPECT_EQ(ReadText(log.FileName()),
              "\r\n\r\n08.12.2012 14:03:07 [1] : KM-7-TL_v2.09 started.\r\n08.12.2012 14:03:07 [2] : second\r\n");
    // LineCounter is the number the next line will get, so it is 3 after two written lines.
    EXPECT_EQ(log.LineCounter(), 3);
}

TEST(Log, EachLogObjectStartsWithTwoEmptyLines)
{
    TempDir dir;
    {
        TLog a("Cap", true, dir.path(), FixedTime);
        a.WriteLine("one");
    }
    TLog b("Cap", true, dir.path(), FixedTime);
    b.ResetStates(); // does not restart the numbering
    b.WriteLine("two");
    // A new object numbers from 1 again and writes its own pair of empty lines before its first
    // line.
    EXPECT_EQ(Lines(b.FileName()),
              (std::vector<std::string>{"", "", "08.12.2012 14:03:07 [1] : one", "", "",
                                        "08.12.2012 14:03:07 [1] : two"}));
}

TEST(Log, DisabledLogWritesNothing)
{
    TempDir dir;
    TLog log("Cap", false, dir.path(), FixedTime);
    log.WriteLine("x");
    MonitorDisplay d;
    // CheckStates on a disabled log writes nothing either. The counter stays at 1 because no
    // number was used.
    log.CheckStates(d, false);
    EXPECT_FALSE(std::filesystem::exists(log.FileName()));
    EXPECT_EQ(log.LineCounter(), 1);
}

TEST(Log, SizeLimitDropsOldestLines)
{
    TempDir dir;
    TLog log("Cap", true, dir.path(), FixedTime);
    // A fixture of exactly the limit: 8192 lines of 62 characters + CR LF.
    std::string fixture;
    for (int i = 0; i < 8192; ++i) {
        char line[80];
        // "%05d " plus 56 characters makes 62, the same 64-byte lines that Numbered builds by
        // default.
        std::snprintf(line, sizeof line, "%05d %s", i, std::string(56, 'x').c_str());
        fixture += line;
        fixture += "\r\n";
    }
    ASSERT_EQ(fixture.size(), TLog::kSizeLimit);
    WriteText(log.FileName(), fixture);
    log.WriteLine("new");
    const auto lines = Lines(log.FileName());
    const std::string newLine = "08.12.2012 14:03:07 [1] : new";
    // Two empty lines (2 bytes each) and the new line had to fit.
    const std::size_t need = 2 + 2 + newLine.size() + 2;
    const std::size_t dropped = (need + 63) / 64;
    ASSERT_EQ(lines.size(), 8192 - dropped + 3);
    EXPECT_EQ(lines.front().substr(0, 5), (std::ostringstream() << std::setw(5) << std::setfill('0') << dropped).str());
    EXPECT_EQ(lines.back(), newLine);
    EXPECT_LE(ReadText(log.FileName()).size(), TLog::kSizeLimit);
}

TEST(Log, HugeFileIsCutToTheLimit)
{
    TempDir dir;
    TLog log("Cap", true, dir.path(), FixedTime);
    std::string big;
    for (int i = 0; i < 40000; ++i)
        big += "old line " + std::to_string(i) + " " + std::string(40, 'y') + "\r\n";
    ASSERT_GT(big.size(), 2 * TLog::kSizeLimit);
    WriteText(log.FileName(), big);
    log.WriteLine("after");
    const std::string text = ReadText(log.FileName());
    EXPECT_LE(text.size(), TLog::kSizeLimit);
    // Cutting keeps the newest end of the old text, so the last old line survives and the new
    // message ends the file.
    EXPECT_NE(text.find("old line 39999 "), std::string::npos) << "the newest old lines stay";
    EXPECT_EQ(Messages(log.FileName()).back(), "after");
}

TEST(Log, ReadOnlyOrUnreadableFileIsLeftAlone)
{
    // Both modes lack every write bit: refused by the mode, so this holds
    // for the superuser too. A full file would take the rewrite, a short one
    // the append.
    for (unsigned mode : {0444u, 0000u}) {
        // A short text would take the append path and a full file the rewrite path, so both paths
        // meet the refusal.
        for (const std::string& text : {std::string("precious\r\n"), Numbered(0, 8192)}) {
            TempDir dir;
            TLog log("Cap", true, dir.path(), FixedTime);
            WriteText(log.FileName(), text);
            ASSERT_EQ(::chmod(log.FileName().c_str(), mode), 0);
            const ino_t inode = InodeOf(log.FileName());
            log.WriteLine("x");
            EXPECT_EQ(log.LastError(), "Event log not written: cannot write " + log.FileName() + ": the file is read-only");
            // The refused line does not use up a number.
            EXPECT_EQ(log.LineCounter(), 1);
            EXPECT_EQ(ModeOf(log.FileName()), mode);
            EXPECT_EQ(InodeOf(log.FileName()), inode);
            // Write permission is restored before reading back, because ReadText cannot open the
            // 0000 file otherwise.
            ASSERT_EQ(::chmod(log.FileName().c_str(), 0644), 0);
            EXPECT_TRUE(ReadText(log.FileName()) == text) << std::oct << mode << " " << text.size();
        }
    }
}

TEST(Log, FailedLinesUseNeitherNumberNorSeparator)
{
    TempDir dir;
    TLog log("Cap", true, dir.path(), FixedTime);
    fs::create_directory(log.FileName()); // something else holds the name
    // Both lines fail on the directory, and neither uses a number or the pair of empty lines.
    log.WriteLine("one");
    log.WriteLine("two");
    EXPECT_EQ(log.LineCounter(), 1);
    fs::remove(log.FileName());
    log.WriteLine("three");
    // The first line that is actually written takes number 1 together with the separator.
    EXPECT_EQ(ReadText(log.FileName()), "\r\n\r\n08.12.2012 14:03:07 [1] : three\r\n");
    ASSERT_EQ(::chmod(log.FileName().c_str(), 0444), 0);
    log.WriteLine("four");
    ASSERT_EQ(::chmod(log.FileName().c_str(), 0644), 0);
    log.WriteLine("five");
    // "four" failed on the read-only file, so "five" takes number 2 with no separator.
    EXPECT_EQ(ReadText(log.FileName()),
              "\r\n\r\n08.12.2012 14:03:07 [1] : three\r\n08.12.2012 14:03:07 [2] : five\r\n");
    EXPECT_EQ(log.LineCounter(), 3);
}

TEST(Log, WriteFailureIsReportedOnceWhileItLasts)
{
    TempDir dir;
    TLog log("Cap", true, dir.path(), FixedTime);
    const std::string notRegular =
        "Event log not written: cannot write " + log.FileName() + ": it is not a regular file";
    const std::string readOnly = "Event log not written: cannot write " + log.FileName() + ": the file is read-only";
    EXPECT_EQ(log.TakeNewWriteError(), std::nullopt);

    fs::create_directory(log.FileName());
    log.WriteLine("a");
    EXPECT_EQ(log.TakeNewWriteError(), notRegular) << "the first line fails";
    log.WriteLine("b");
    // A failure that goes on is reported only once.
    EXPECT_EQ(log.TakeNewWriteError(), std::nullopt) << "still failing: said already";
    log.WriteLine("c");
    EXPECT_EQ(log.TakeNewWriteError(), std::nullopt);

    fs::remove(log.FileName());
    log.WriteLine("d");
    EXPECT_EQ(log.TakeNewWriteError(), std::nullopt);
    // A written line clears LastError, and there is nothing new to take.
    EXPECT_EQ(log.LastError(), "");

    ASSERT_EQ(::chmod(log.FileName().c_str(), 0444), 0);
    log.WriteLine("e");
    log.WriteLine("f");
    log.WriteLine("g");
    // Three failed lines after a success still give a single report.
    EXPECT_EQ(log.TakeNewWriteError(), readOnly) << "failing again after a written line";
    EXPECT_EQ(log.TakeNewWriteError(), std::nullopt) << "taken";

    // Failing and recovering before anybody asked: a line was lost, say so.
    ASSERT_EQ(::chmod(log.FileName().c_str(), 0644), 0);
    log.WriteLine("h");
    ASSERT_EQ(::chmod(log.FileName().c_str(), 0444), 0);
    log.WriteLine("i");
    ASSERT_EQ(::chmod(log.FileName().c_str(), 0644), 0);
    log.WriteLine("j");
    // The failure of "i" is reported even though "j" was written before the take. The read-back
    // shows that "i" and every earlier failed line are missing.
    EXPECT_EQ(log.TakeNewWriteError(), readOnly);
    EXPECT_EQ(Messages(log.FileName()), (std::vector<std::string>{"d", "h", "j"}));

    TLog off("Cap", false, "/nonexistent/folder", FixedTime);
    off.WriteLine("x");
    EXPECT_EQ(off.TakeNewWriteError(), std::nullopt) << "a disabled log writes nothing, so nothing fails";
}

TEST(Log, FileEndsAsIfAllLinesWereRewritten)
{
    // The file after one line ("new", the first of its log object) must be
    // what reading all lines, adding the line, dropping the oldest lines to
    // fit 524288 bytes and writing every line with CR LF leaves. `kept`:
    // the file stays the same file (appended to), else it is replaced.
    const std::string msgFits(524258, 'm');  // with one empty line: exactly the limit
    const std::string msgAlone(524261, 'm'); // its line alone is over the limit
    struct Case {
        const char* what;
        std::optional<std::string> start;
        std::string message, expected;
        bool kept;
    };
    // In every case, kept is true only when the old text already ended each line with CR LF and
    // the new line fits without dropping anything. A lone LF or a missing final line end forces a
    // rewrite.
    const Case cases[] = {
        {"missing file", std::nullopt, "new", kFirstNew, false},
        {"empty file", "", "new", kFirstNew, true},
        {"CR LF lines", "a\r\nb\r\n", "new", "a\r\nb\r\n" + kFirstNew, true},
        {"CR inside a line", "a\rb\r\n", "new", "a\rb\r\n" + kFirstNew, true},
        {"LF only", "a\nb\n", "new", "a\r\nb\r\n" + kFirstNew, false},
        {"mixed line ends", "a\r\nb\n", "new", "a\r\nb\r\n" + kFirstNew, false},
        {"no final line end", "a\r\nb", "new", "a\r\nb\r\n" + kFirstNew, false},
        {"exactly at the limit", Numbered(0, 8192), "new", Numbered(1, 8192) + kFirstNew, false},
        // 8191 * 64 + 29 = 524253 = 524288 - 35: the line just fits.
        {"room for exactly the line", Numbered(0, 8191) + std::string(27, 'y') + "\r\n", "new",
         Numbered(0, 8191) + std::string(27, 'y') + "\r\n" + kFirstNew, true},
        // One byte more: the oldest line goes.
        {"one byte short", Numbered(0, 8191) + std::string(28, 'y') + "\r\n", "new",
         Numbered(1, 8191) + std::string(28, 'y') + "\r\n" + kFirstNew, false},
        // 8192 lines of 63 characters count 65 bytes each: 532480 + 35 is
        // 8227 over the limit, so 127 lines go (126 * 65 = 8190 is too few).
        {"LF only at the limit", Numbered(0, 8192, "\n", 63, 'z'), "new",
         Numbered(127, 8192, "\r\n", 63, 'z') + kFirstNew, false},
        // 3 + 4 + (26 + 524258 + 2) = 524293: "a" and one empty line go.
        {"a line of nearly the limit", "a\r\n", msgFits, "\r\n08.12.2012 14:03:07 [1] : " + msgFits + "\r\n",
         false},
        {"a line over the limit", "a\r\n", msgAlone, "", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TLog log("Cap", true, dir.path(), FixedTime);
        // The start file is given mode 0640 so that the check below shows a rewrite carries the
        // old file's mode over to the new file.
        if (c.start) {
            WriteText(log.FileName(), *c.start);
            ASSERT_EQ(::chmod(log.FileName().c_str(), 0640), 0);
        }
        // The inode is compared only when a start file existed.
        const ino_t inode = InodeOf(log.FileName());
        log.WriteLine(c.message);
        EXPECT_EQ(log.LastError(), "") << c.what;
        const std::string text = ReadText(log.FileName());
        EXPECT_TRUE(text == c.expected) << c.what << ": " << text.size() << " bytes, " << c.expected.size()
                                        << " expected";
        EXPECT_LE(text.size(), TLog::kSizeLimit) << c.what;
        if (c.start) {
            EXPECT_EQ(InodeOf(log.FileName()) == inode, c.kept) << c.what;
            EXPECT_EQ(ModeOf(log.FileName()), 0640u) << c.what;
        }
        // The counter reaches 2 in every case, even when the line itself could not stay in the
        // file.
        EXPECT_EQ(log.LineCounter(), 2) << c.what;
    }
}

TEST(Log, ConsecutiveLinesOnAFullFile)
{
    TempDir dir;
    TLog log("Cap", true, dir.path(), FixedTime);
    WriteText(log.FileName(), Numbered(0, 8192));
    const std::string two = "08.12.2012 14:03:07 [2] : two\r\n";     // 31 bytes
    const std::string three = "08.12.2012 14:03:07 [3] : three\r\n"; // 33 bytes
    log.WriteLine("new"); // 524288 + 35: one old line goes
    EXPECT_TRUE(ReadText(log.FileName()) == Numbered(1, 8192) + kFirstNew);
    log.WriteLine("two"); // 524259 + 31 is 2 over: the next old line goes
    EXPECT_TRUE(ReadText(log.FileName()) == Numbered(2, 8192) + kFirstNew + two);
    // The inode is taken only after two rewrites, so the third line, which fits, shows an append.
    const ino_t inode = InodeOf(log.FileName());
    log.WriteLine("three"); // 524226 + 33 fits
    EXPECT_TRUE(ReadText(log.FileName()) == Numbered(2, 8192) + kFirstNew + two + three);
    EXPECT_EQ(InodeOf(log.FileName()), inode) << "appended";
}

TEST(Log, AnotherWritersChangesAreSeen)
{
    const std::string two = "08.12.2012 14:03:07 [2] : two\r\n";
    {
        // Another program appends an LF-ended line to a nearly full log:
        // 524259 + 7 + 31 is over the limit, so the oldest line goes and
        // the new line ends get CR LF.
        TempDir dir;
        TLog log("Cap", true, dir.path(), FixedTime);
        // 8191 * 64 + 35 = 524259 bytes before the other program adds its line.
        WriteText(log.FileName(), Numbered(0, 8191));
        log.WriteLine("new");
        std::FILE* f = std::fopen(log.FileName().c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("other\n", f);
        std::fclose(f);
        log.WriteLine("two");
        // The log writes no second pair of empty lines: that happens only once per object,
        // whatever became of the file.
        EXPECT_TRUE(ReadText(log.FileName()) == Numbered(1, 8191) + kFirstNew + "other\r\n" + two);
    }
    {
        // Another program replaces the log by a short file.
        TempDir dir;
        TLog log("Cap", true, dir.path(), FixedTime);
        log.WriteLine("new");
        WriteText(dir.file("other"), "x\r\n");
        fs::rename(dir.file("other"), log.FileName());
        log.WriteLine("two");
        EXPECT_EQ(ReadText(log.FileName()), "x\r\n" + two);
    }
    {
        // Or removes it.
        TempDir dir;
        TLog log("Cap", true, dir.path(), FixedTime);
        log.WriteLine("new");
        fs::remove(log.FileName());
        log.WriteLine("two");
        // A removed file is recreated holding just the next line.
        EXPECT_EQ(ReadText(log.FileName()), two);
    }
}

TEST(Log, MessageWithLineBreaksIsReadBackAsLines)
{
    TempDir dir;
    TLog log("Cap", true, dir.path(), FixedTime);
    log.WriteLine("m1\nm2");
    // The embedded LF is written unchanged.
    EXPECT_EQ(ReadText(log.FileName()), "\r\n\r\n08.12.2012 14:03:07 [1] : m1\nm2\r\n");
    log.WriteLine("next");
    // The next write reads the file back, counts the LF as a line end and rewrites it as CR LF.
    EXPECT_EQ(ReadText(log.FileName()),
              "\r\n\r\n08.12.2012 14:03:07 [1] : m1\r\nm2\r\n08.12.2012 14:03:07 [2] : next\r\n");
}

TEST(Log, LinkedLogIsWrittenThrough)
{
    TempDir dir;
    fs::create_directory(dir.file("real"));
    TLog log("Cap", true, dir.path(), FixedTime);
    const std::string target = dir.file("real/cap.log");
    WriteText(target, "a\r\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink("real/cap.log", log.FileName());
    // The target ends with CR LF and has room, so the line is appended through the link.
    log.WriteLine("new"); // appended
    EXPECT_TRUE(fs::is_symlink(log.FileName()));
    EXPECT_EQ(ReadText(target), "a\r\n" + kFirstNew);
    WriteText(target, Numbered(0, 8192));
    log.WriteLine("two"); // replaced
    EXPECT_TRUE(fs::is_symlink(log.FileName()));
    EXPECT_EQ(fs::read_symlink(log.FileName()), "real/cap.log");
    EXPECT_TRUE(ReadText(target) == Numbered(1, 8192) + "08.12.2012 14:03:07 [2] : two\r\n");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(log.LastError(), "");
}

TEST(Log, FilesThatCannotBeWrittenDoNotStopTheProgram)
{
    TLog missing("Cap", true, "/nonexistent/folder", FixedTime);
    missing.WriteLine("x");
    // The failures are only recorded; the calls return normally.
    EXPECT_FALSE(missing.LastError().empty());

    TempDir dir;
    TLog folder("Cap", true, dir.path(), FixedTime);
    std::filesystem::create_directory(folder.FileName()); // something else holds the name
    std::filesystem::create_directory(folder.FileName() + "/keep");
    folder.WriteLine("x");
    EXPECT_FALSE(folder.LastError().empty());
    // The directory that holds the name is left as it is, contents included.
    EXPECT_TRUE(std::filesystem::is_directory(folder.FileName() + "/keep"));
}

// ---------------------------------------------------------------- CheckStates

namespace {

// A display as the main window would hold it after a poll.
struct Device {
    std::uint8_t model = 3, phone = 0, port1 = 0, e1 = 0, circuits = 0x3E, vxip = 0x04, ethLink = 1;
    bool link = true, liE1 = false;
    unsigned rate = 1, extRate = 0;
    bool external = false;
    // These are in units of 10 bit/s: the expected lines show 6400 as 64000 bit/s occupied and
    // 96000 - 64000 as 32000 bit/s free.
    std::uint16_t occupied = 6400;
    std::uint32_t total = 9600;
};

void Poll(MonitorDisplay& d, const Device& dev)
{
    // The record is decoded before the block, so it is judged under the block of the previous
    // poll.
    IdentificationRecord r;
    r.setModelByte(dev.model);
    r.setRevisionByte(5);
    r.setVersionWord(0x0209);
    r.setPhoneModule(dev.phone);
    r.setPort1Module(dev.port1);
    r.setE1Alarms(dev.e1);
    // Bit 0 of the circuits byte is always set. The defaults 0x3E fill bits 1 to 5.
    r.setCircuits(static_cast<std::uint8_t>(dev.circuits | 0x01));
    // Bit 0 carries the link state and extRate sits from bit 1. The upper four bits are set in
    // every poll.
    r.setLineStatus(static_cast<std::uint8_t>((dev.link ? 1 : 0) | (dev.extRate << 1) | 0xF0));
    r.setVxIpStatus(dev.vxip);
    r.setEthLink(dev.ethLink);
    // 93784 s is 86400 + 2 h + 3 min + 4 s, printed as "1 d 2:03:04", and 600 s prints as
    // "0:10:00".
    r.setFullTimeCount(93784);
    r.setCurrentTimeCount(600);
    r.setRxOkA(1234);
    DecodeIdentification(d, r.Bytes(), 48);
    ConfigBlock b;
    b.setLiType(dev.liE1 ? 1 : 0);
    b.setLiBitRate(dev.rate);
    b.setLiBitRateSource(dev.external ? 1 : 0);
    b.setBitRateOccupied(dev.occupied);
    b.setBitRateTotal(dev.total);
    DecodeStateBlock(d, b.Bytes(), ConfigBlock::kSize);
}

struct LogFixture {
    TempDir dir;
    TLog log{"Cap", true, dir.path(), FixedTime};
    MonitorDisplay d;
    std::size_t seen = 0;
    // The lines written since the last call.
    std::vector<std::string> Step(const Device& dev, bool remote = false)
    {
        Poll(d, dev);
        log.CheckStates(d, remote);
        // This is set after each check, and the connection line is written only at the first Step.
        log.connectionLineFlag = true;
        auto all = Messages(log.FileName());
        // The start is clamped so that a file holding fewer messages than already seen gives an
        // empty slice instead of an iterator past the end.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
};

using Lines_ = std::vector<std::string>;

} // namespace

TEST(CheckStates, FirstCallAfterConnectUpi)
{
    LogFixture f;
    Device dev;
    // Clearing bit 0x20 is what produces the "Port 2 (UPI-2) ... DOWN" line in the first call.
    dev.circuits = 0x3E & ~0x20; // DCD missing
    EXPECT_EQ(f.Step(dev), (Lines_{
                               "Connection to local KM-7-TL-1 is established, FW version 3.05.209, interface UPI, "
                               "cable No Cable, available modules FXS, E1, full time 1 d 2:03:04, curr time 0:10:00, "
                               "Rx OK packets 1.234, Rx Err packets 0",
                               "Link UP, bitrate  9,6 kbit/s (int), occupied 64000 bit/s, free 32000 bit/s",
                               "Port 2 (UPI-2) status is changed to DOWN",
                           }));
    EXPECT_TRUE(f.Step(dev).empty()) << "no change, no line";
    dev.circuits = 0x3E;
    EXPECT_EQ(f.Step(dev), (Lines_{"Port 2 (UPI-2) status is changed to UP"}));
}

TEST(CheckStates, RemoteE1ConnectionWithAlarms)
{
    LogFixture f;
    Device dev;
    dev.model = 4;
    dev.liE1 = true;
    dev.link = false;
    dev.e1 = 0x01 | 0x10; // LOF, LOT
    // At the first connection of a run the record is decoded before any
    // block says E1; the second connection sees the alarms at once.
    f.Step(dev, true);
    f.log.ResetStates();
    const auto lines = f.Step(dev, true);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("Connection to remote KM-7-TL-2 is established, FW version 4.05.209, interface E1, "
                             "available modules FXS, E1, full time",
                             0),
              0u)
        << lines[0];
    // The cable part appears only for UPI.
    EXPECT_EQ(lines[0].find("cable"), std::string::npos) << "no cable on E1";
    EXPECT_EQ(lines[1], "Link DOWN");
    EXPECT_EQ(lines[2], "E1 port is detected alarm: Loss Of Frame");
    EXPECT_EQ(lines[3], "E1 port is detected alarm: Loss Of Transmitter");
    EXPECT_EQ(lines[4], "E1 port status is changed to DOWN");
}

TEST(CheckStates, LosMasksTheOtherAlarms)
{
    LogFixture f;
    Device dev;
    dev.liE1 = true;
    f.Step(dev);
    dev.e1 = 0x02; // LOS
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port is detected alarm: Loss Of Signal", "E1 port status is changed to DOWN"}));
    dev.e1 = 0x02 | 0x01 | 0x08 | 0x04; // LOF, AI, RA under LOS: nothing
    // While LOS is present, newly raised LOF, AI and RA write nothing, and neither does LOS
    // staying on.
    EXPECT_TRUE(f.Step(dev).empty());
    dev.e1 = 0x02;
    EXPECT_TRUE(f.Step(dev).empty());
    dev.e1 = 0x01; // LOS gone, LOF present: never remembered, so written
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port is detected alarm: Loss Of Frame"}));
    dev.e1 = 0x00;
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port status is changed to UP"}));
    dev.e1 = 0x01 | 0x08 | 0x04 | 0x20 | 0x40 | 0x80;
    // Bits 0x20, 0x40 and 0x80 add no lines of their own here.
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port is detected alarm: Loss Of Frame",
                                   "E1 port is detected alarm: Alarm Indication signal",
                                   "E1 port is detected alarm: Remote Alarm", "E1 port status is changed to DOWN"}));
}

TEST(CheckStates, LofRememberedFromBeforeLos)
{
    LogFixture f;
    Device dev;
    dev.liE1 = true;
    f.Step(dev);
    dev.e1 = 0x01; // LOF
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port is detected alarm: Loss Of Frame", "E1 port status is changed to DOWN"}));
    dev.e1 = 0x03; // LOS comes on top
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port is detected alarm: Loss Of Signal"}));
    dev.e1 = 0x01; // LOS clears, LOF still remembered as present
    // LOF was present before LOS came, so its state never changed and no line follows.
    EXPECT_TRUE(f.Step(dev).empty());
}

TEST(CheckStates, SwitchingTheLineInterface)
{
    LogFixture f;
    Device dev;
    dev.liE1 = true;
    EXPECT_EQ(f.Step(dev).back(), "E1 port status is changed to UP");
    dev.liE1 = false;
    // The interface left goes DOWN first, then the one taken goes UP.
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port status is changed to DOWN", "Port 2 (UPI-2) status is changed to UP"}));
    dev.liE1 = true;
    EXPECT_EQ(f.Step(dev), (Lines_{"Port 2 (UPI-2) status is changed to DOWN", "E1 port status is changed to UP"}));
}

TEST(CheckStates, E1IndicatorsKeptFromTheirLastUse)
{
    // The record is decoded under the block of the previous poll, and a
    // group hidden by the other interface keeps its colours: after a switch
    // back to E1 the first poll is judged by the E1 colours of before.
    LogFixture f;
    Device dev;
    dev.liE1 = true;
    dev.e1 = 0x10; // LOT
    f.Step(dev);
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port is detected alarm: Loss Of Transmitter", "E1 port status is changed to DOWN"}));
    dev.liE1 = false;
    f.Step(dev);
    dev.e1 = 0x00; // LOT gone, but only seen while the block says UPI
    f.Step(dev);
    EXPECT_EQ(f.d.e1[E1Indicator::LOT], Tone::Lit);
    dev.liE1 = true;
    // The record is still judged under the UPI block of the previous poll, so the stale lit LOT
    // keeps E1 DOWN and only UPI changes.
    EXPECT_EQ(f.Step(dev), (Lines_{"Port 2 (UPI-2) status is changed to DOWN"})) << "E1 still judged DOWN";
    EXPECT_EQ(f.Step(dev), (Lines_{"E1 port status is changed to UP"}));
}

TEST(CheckStates, LinkDownAndUpRelogsTheRate)
{
    LogFixture f;
    Device dev;
    f.Step(dev);
    dev.link = false;
    EXPECT_EQ(f.Step(dev), (Lines_{"Link DOWN"}));
    dev.rate = 2; // no rate lines while down
    dev.rate = 1;
    EXPECT_TRUE(f.Step(dev).empty());
    // Coming back up writes the full rate line again, although the rate itself did not change.
    dev.link = true;
    EXPECT_EQ(f.Step(dev), (Lines_{"Link UP, bitrate  9,6 kbit/s (int), occupied 64000 bit/s, free 32000 bit/s"}));
    // A change in occupancy alone produces a new rate line.
    dev.occupied = 7000;
    EXPECT_EQ(f.Step(dev), (Lines_{"Link UP, bitrate  9,6 kbit/s (int), occupied 70000 bit/s, free 26000 bit/s"}));
    dev.external = true;
    dev.extRate = 0;
    EXPECT_EQ(f.Step(dev), (Lines_{"Link UP, bitrate ??? (ext), occupied 70000 bit/s, free 26000 bit/s"}));
    dev.extRate = 2;
    EXPECT_EQ(f.Step(dev), (Lines_{"Link UP, bitrate 14,4 kbit/s (ext), occupied 70000 bit/s, free 26000 bit/s"}));
}

TEST(CheckStates, EthernetModules)
{
    LogFixture f;
    Device dev;
    dev.port1 = 2;
    EXPECT_EQ(f.Step(dev).back(), "Ethernet port link status is changed to UP");
    dev.ethLink = 0;
    EXPECT_EQ(f.Step(dev), (Lines_{"Ethernet port link status is changed to DOWN"}));
}

TEST(CheckStates, VxIpFaultAndBootloader)
{
    LogFixture f;
    Device dev;
    dev.port1 = 4;
    dev.vxip = 0x04 | 0x10; // active, LINK1 up
    const auto first = f.Step(dev);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[first.size() - 3], "VX-IP module status is changed to UP");
    EXPECT_EQ(first[first.size() - 2], "Ethernet port 1 link status is changed to UP");
    EXPECT_EQ(first[first.size() - 1], "Ethernet port 2 link status is changed to DOWN");
    dev.vxip = 0x02; // fault
    EXPECT_EQ(f.Step(dev), (Lines_{"VX-IP module status is changed to DOWN"}));
    // The module stays DOWN in the bootloader, and no port lines are written while it is down.
    dev.vxip = 0x01; // bootloader: still down, no port lines
    EXPECT_TRUE(f.Step(dev).empty());
    dev.vxip = 0x04 | 0x10 | 0x20;
    // Port 1 was last logged UP, so only port 2 gets a line.
    EXPECT_EQ(f.Step(dev),
              (Lines_{"VX-IP module status is changed to UP", "Ethernet port 2 link status is changed to UP"}));
}

TEST(CheckStates, SecondConnectionWritesItsFirstStatesAgain)
{
    LogFixture f;
    Device dev;
    f.Step(dev);
    f.log.ResetStates();
    const auto again = f.Step(dev);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].rfind("Connection to local", 0), 0u);
    // The counter is 1 + 3 lines from the first connection + 3 from the second, which makes 7.
    EXPECT_EQ(f.log.LineCounter(), 7) << "numbering runs on";
}
