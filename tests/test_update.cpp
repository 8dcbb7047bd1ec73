// The firmware transfer against the simulator's bootloader: the frames on
// the line, the texts and colours the front end is told, and every way a
// transfer can end.
#include "link/ULink.h"
#include "simulator/SimBootloader.h"
#include "update/FirmwareImage.h"
#include "update/UUpdate.h"

#include "InProcessSim.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace km7;

namespace {

// The first event of each transfer that starts, in the recorder's colour:text form.
const char* const kAttempt = "blue: Attempting to write KM-7-TL software";

// The colour the update window gives each severity, as the events name it.
std::string ColourName(Severity s)
{
    // Severity::Normal, and any severity not listed, comes out as "other".
    switch (s) {
    case Severity::Error: return "red";
    case Severity::Success: return "green";
    case Severity::Progress: return "blue";
    default: return "other";
    }
}

// Everything the transfer reports, one string each.
struct UpdateRecorder : UpdateObserver {
    // Messages, erase-wait switches, progress resets, progress and the finish are kept in the
    // order reported. Plain dots and erase dots are only counted.
    std::vector<std::string> events;
    // Runs after the progress event is recorded, inside the transfer's report, so a check can stop
    // the transfer or unplug the port at a chosen block.
    std::function<void(const UpdateProgress&)> onProgress;
    // Called only when the erase wait turns on, and after "erase on" is recorded.
    std::function<void()> onEraseWait;
    int dots = 0;
    int eraseDots = 0;

    void OnMessage(const std::string& text, Severity severity) override
    {
        events.push_back(ColourName(severity) + ":" + text);
    }
    void OnAppendDot() override { ++dots; }
    void OnEraseWait(bool on) override
    {
        events.push_back(on ? "erase on" : "erase off");
        if (on && onEraseWait)
            onEraseWait();
    }
    void OnEraseDot() override { ++eraseDots; }
    void OnProgressReset() override { events.push_back("reset"); }
    void OnProgress(const UpdateProgress& p) override
    {
        // Format: "progress <percent> <blocksDone>/<blockCount> <bytesDone>", for example
        // "progress 33 2/3 512".
        events.push_back("progress " + std::to_string(p.percent) + " " + std::to_string(p.blocksDone) + "/" +
                         std::to_string(p.blockCount) + " " + std::to_string(p.bytesDone));
        if (onProgress)
            onProgress(p);
    }
    void OnFinished(const UpdateResult&) override { events.push_back("finished"); }
};

// The link's client during transfers. It keeps only identification lengths, to check a poll issued
// while a transfer runs.
struct NoClient : LinkClient {
    std::vector<std::string> idents;
    void OnIdentification(const Response& r) override { idents.push_back(std::to_string(r.length)); }
};

// A simulator with its bootloader logging into a temporary folder, and a
// transfer on its port.
struct Bench {
    // `dir` is declared first, so Args can use dir.file while `sim` is built. The link exists
    // before `update`, which gets its address.
    explicit Bench(std::vector<std::string> bootArgs)
        : sim(Args(std::move(bootArgs))), link(sim.port(), queue, client), update(sim.port(), queue, rec, &link)
    {
        ok = sim.ok() && sim.port().Open("ttySIM");
    }
    std::vector<std::string> Args(std::vector<std::string> bootArgs)
    {
        // Each bench logs the bootloader's frames and writes the received image into the temporary
        // folder. Arguments a check passes are appended after these; EraseWaitGivesDots passes
        // another --boot-erase-ms.
        std::vector<std::string> a = {"--boot-log", dir.file("boot.log"), "--boot-image",
                                      dir.file("received.bin"), "--boot-erase-ms", "0"};
        a.insert(a.end(), bootArgs.begin(), bootArgs.end());
        return a;
    }

    // Writes `bytes` as a firmware file, reads it and transfers it.
    UpdateResult Flash(const std::vector<std::uint8_t>& bytes)
    {
        // The bytes go through a file because the image is taken from disk by FirmwareImage::Read,
        // which also gives the block count.
        WriteText(dir.file("fw.tqm"), std::string(bytes.begin(), bytes.end()));
        if (!image.Read(dir.file("fw.tqm"), "fw.tqm")) {
            ADD_FAILURE() << "the firmware file cannot be read";
            // The failure is recorded, and an empty result is returned so the caller's checks fail
            // too.
            return {};
        }
        // The timeouts are passed at start, so a check changes fields of `timeouts` before calling
        // Flash.
        if (!update.Start(image.Data(), image.BlockCount(), timeouts)) {
            ADD_FAILURE() << "the transfer did not start";
            return {};
        }
        // Result is read only after Wait returns.
        update.Wait();
        return update.Result();
    }

    std::vector<std::string> BootLog()
    {
        std::vector<std::string> lines;
        std::ifstream in(dir.file("boot.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir dir;
    InProcessSim sim;
    MessageQueue queue;
    NoClient client;
    TDeviceLink link;
    UpdateRecorder rec;
    TUpdate update;
    FirmwareImage image;
    // Checks change single fields by name before Flash: entryMs, eraseMs, blockMs and eraseDotMs.
    UpdateTimeouts timeouts{200, 3000, 500, 0, 1000};
    bool ok = false;
};

// An image whose byte i is i * 7 + 1: no two neighbouring blocks alike, and
// the 513th byte is 01.
std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> v(size);
    // The value is cut to a byte. Worked number: i = 512 gives 3585, and 3585 − 14 × 256 = 1, the
    // 01 in the comment above.
    for (std::size_t i = 0; i < size; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return v;
}

std::string Hex(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = from; i < from + count; ++i) {
        // Positions past the end read as 00, the same as the zero fill of a last short block.
        const std::uint8_t b = i < v.size() ? v[i] : 0;
        s += digits[b >> 4];
        s += digits[b & 0x0F];
    }
    return s;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The boot-log line of an entry request answered with 01, the same bytes LiteralFrames expects
// from BootEntryRequest.
const std::string kEntryLine = "entry E5E500645B00 -> 01";

} // namespace

TEST(UpdateFrames, LiteralFrames)
{
    EXPECT_EQ(BootEntryRequest(), (std::vector<std::uint8_t>{0xE5, 0xE5, 0x00, 0x64, 0x5B, 0x00}));
    EXPECT_EQ(SizeFrame(3), (std::vector<std::uint8_t>{0xE5, 0xE5, 0x00, 0x03, 0xB1, 0x41}));
    EXPECT_EQ(EndFrame(), (std::vector<std::uint8_t>{0xE5, 0xE5, 0xFF, 0xFF, 0x00, 0x00}));
    const std::vector<std::uint8_t> image = Pattern(768);
    const std::vector<std::uint8_t> block = BlockFrame(image.data(), 1);
    // 262 bytes: a 4-byte header, 256 data bytes and a 2-byte trailer.
    ASSERT_EQ(block.size(), 262u);
    // The header's last two bytes carry the block index, 0001 for block 1.
    EXPECT_EQ(Hex(block, 0, 4), "E5E50001");
    // Block 1 carries image bytes 256 to 511.
    EXPECT_EQ(Hex(block, 4, 256), Hex(image, 256, 256));
    EXPECT_EQ(Hex(block, 260, 2), "610A");
}

TEST(UpdateFrames, ResultTable)
{
    struct Case {
        std::uint8_t value;
        BootAnswer answer;
        const char* text;
        Severity severity;
    };
    // In data frames, 1, 2 and 4 are successes, and 1 has no text. 20 to 27 are failures with
    // their own texts. Any other value gives "Unknown result" with the byte in two upper-case hex
    // digits.
    const Case data[] = {
        {1, BootAnswer::Success, "", Severity::Normal},
        {2, BootAnswer::Success, " FLASH erasing .", Severity::Success},
        {4, BootAnswer::Success, " KM-7-TL software has been written successfully.", Severity::Success},
        {20, BootAnswer::Failure, " Write buffer: error in length!", Severity::Error},
        {21, BootAnswer::Failure, " Write buffer: error in header!", Severity::Error},
        {22, BootAnswer::Failure, " Write buffer: error in CRC16!", Severity::Error},
        {23, BootAnswer::Failure, " Can't fit software to FLASH!", Severity::Error},
        {24, BootAnswer::Failure, " Can't open FLASH!", Severity::Error},
        {25, BootAnswer::Failure, " Can't unprotect FLASH!", Severity::Error},
        {26, BootAnswer::Failure, " Can't erase FLASH!", Severity::Error},
        {27, BootAnswer::Failure, " Can't write FLASH!", Severity::Error},
        {0, BootAnswer::Failure, " Unknown result: 0x00!", Severity::Error},
        {3, BootAnswer::Failure, " Unknown result: 0x03!", Severity::Error},
        {10, BootAnswer::Failure, " Unknown result: 0x0A!", Severity::Error},
        {0x1C, BootAnswer::Failure, " Unknown result: 0x1C!", Severity::Error},
        {0xFF, BootAnswer::Failure, " Unknown result: 0xFF!", Severity::Error},
    };
    for (const auto& c : data) {
        const BootResult r = DataFrameResult(c.value);
        EXPECT_EQ(r.answer, c.answer) << int(c.value);
        EXPECT_EQ(r.text.text, c.text) << int(c.value);
        // An empty text is not checked for severity.
        if (*c.text) {
            EXPECT_EQ(r.text.severity, c.severity) << int(c.value);
        }
    }
    // On entry, only 1 succeeds and every other value asks to try again. 0 has no text, and 23 and
    // 27, which have their own texts in data frames, read as unknown here.
    const Case entry[] = {
        {1, BootAnswer::Success, "", Severity::Normal},
        {0, BootAnswer::TryAgain, "", Severity::Normal},
        {10, BootAnswer::TryAgain, " Unknown command!", Severity::Error},
        {20, BootAnswer::TryAgain, " Write buffer: error in length!", Severity::Error},
        {21, BootAnswer::TryAgain, " Write buffer: error in header!", Severity::Error},
        {22, BootAnswer::TryAgain, " Write buffer: error in CRC16!", Severity::Error},
        {23, BootAnswer::TryAgain, " Unknown result: 0x17!", Severity::Error},
        {27, BootAnswer::TryAgain, " Unknown result: 0x1B!", Severity::Error},
        {0x80, BootAnswer::TryAgain, " Unknown result: 0x80!", Severity::Error},
    };
    for (const auto& c : entry) {
        const BootResult r = EntryResult(c.value);
        EXPECT_EQ(r.answer, c.answer) << int(c.value);
        EXPECT_EQ(r.text.text, c.text) << int(c.value);
        if (*c.text) {
            EXPECT_EQ(r.text.severity, c.severity) << int(c.value);
        }
    }
}

TEST(Update, ImageOf513BytesFrameByFrame)
{
    Bench b({});
    ASSERT_TRUE(b.ok);
    // Worked number: 513 bytes need ceil(513 / 256) = 3 blocks, two full and one holding a single
    // byte.
    const std::vector<std::uint8_t> file = Pattern(513);
    const UpdateResult r = b.Flash(file);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.end, UpdateEnd::Finished);
    EXPECT_EQ(r.blocksDone, 3u);

    // Block k carries the file's bytes from k * 256; the last one byte 512
    // (01) and 255 zeros.
    const std::string block2 = "E5E50002" "01" + std::string(510, '0') + "47C9";
    // Size frame answered 02, the erase-done report 03, each block 01, the end frame 04. The
    // answers appear in hex.
    EXPECT_EQ(b.BootLog(), (std::vector<std::string>{
                               kEntryLine,
                               "frame E5E50003B141 -> 02",
                               "erase-done -> 03",
                               "frame E5E50000" + Hex(file, 0, 256) + "F137 -> 01",
                               "frame E5E50001" + Hex(file, 256, 256) + "610A -> 01",
                               "frame " + block2 + " -> 01",
                               "frame E5E5FFFF0000 -> 04",
                           }));
    // One dot: the first entry request was answered.
    EXPECT_EQ(b.rec.dots, 1);
    // The expected percents are (blocksDone − 1) × 100 / blockCount: (1−1)×100/3 = 0, (2−1)×100/3
    // = 33, (3−1)×100/3 = 66. bytesDone is blocksDone × 256.
    EXPECT_EQ(b.rec.events, (std::vector<std::string>{
                                kAttempt,
                                "green: FLASH erasing .",
                                "erase on",
                                "erase off",
                                "green: FLASH erased OK.",
                                "green: FLASH writing ...",
                                "reset",
                                "progress 0 1/3 256",
                                "progress 33 2/3 512",
                                "progress 66 3/3 768",
                                "green: KM-7-TL software has been written successfully.",
                                "finished",
                            }));

    // The simulator wrote what it received: the file and the zero fill.
    std::string expected(file.begin(), file.end());
    // 513 file bytes and 255 zeros make the 768 bytes of three blocks.
    expected.append(255, '\0');
    EXPECT_EQ(ReadText(b.dir.file("received.bin")), expected);
    EXPECT_FALSE(b.link.Busy()) << "the line is free again";
    // Only the entry request, code 100, is counted as a command. The bootloader frames after it
    // are not.
    EXPECT_EQ(b.sim.Codes(), (std::vector<int>{100})) << "one command frame: the entry request";
}

TEST(Update, BootloaderNeverAnswers)
{
    Bench b({"--boot-entry", "none"});
    ASSERT_TRUE(b.ok);
    b.timeouts.entryMs = 30;
    const UpdateResult r = b.Flash(Pattern(300));
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.end, UpdateEnd::EntryFailed);
    EXPECT_TRUE(r.noAnswer);
    // 16 tries with one dot each, then the transfer gives up with the no-answer text.
    EXPECT_EQ(b.rec.dots, 16) << "one dot a try";
    EXPECT_EQ(b.rec.events, (std::vector<std::string>{kAttempt, "red: No answer from COM-port!", "finished"}));
    const auto log = b.BootLog();
    EXPECT_EQ(log.size(), 16u);
    EXPECT_EQ(Count(log, "entry E5E500645B00 -> none"), 16u);
}

TEST(Update, EntryAnswers)
{
    struct Case {
        const char* answers;
        int dots;
        UpdateEnd end;
        const char* lastText;
    };
    // "0,0,1" answers the tries in turn: two retries, then success after three dots. A single
    // value gets 16 tries, as the dot counts show.
    const Case cases[] = {
        {"0,0,1", 3, UpdateEnd::Finished, "green: KM-7-TL software has been written successfully."},
        {"10", 16, UpdateEnd::EntryFailed, "red: Unknown command!"},
        {"22", 16, UpdateEnd::EntryFailed, "red: Write buffer: error in CRC16!"},
        {"27", 16, UpdateEnd::EntryFailed, "red: Unknown result: 0x1B!"},
        {"0", 16, UpdateEnd::EntryFailed, "red: Can't enter bootloader mode!"},
    };
    for (const auto& c : cases) {
        Bench b({"--boot-entry", c.answers});
        ASSERT_TRUE(b.ok);
        const UpdateResult r = b.Flash(Pattern(10));
        EXPECT_EQ(r.end, c.end) << c.answers;
        EXPECT_FALSE(r.noAnswer) << c.answers;
        EXPECT_EQ(b.rec.dots, c.dots) << c.answers;
        ASSERT_GE(b.rec.events.size(), 2u);
        // The last text comes just before "finished".
        EXPECT_EQ(b.rec.events[b.rec.events.size() - 2], c.lastText) << c.answers;
    }
}

TEST(Update, EraseFailures)
{
    struct Case {
        const char* eraseDone;
        const char* text;
        bool noAnswer;
    };
    // Any erase-done answer other than success ends the transfer with the value in hex, and a
    // missing one with "no answer".
    const Case cases[] = {
        {"0x1A", "red: FLASH not erased (error 0x1A)!", false},
        {"0", "red: FLASH not erased (error 0x00)!", false},
        {"none", "red: FLASH not erased (no answer)!", true},
    };
    for (const auto& c : cases) {
        Bench b({"--boot-erase", c.eraseDone});
        ASSERT_TRUE(b.ok);
        // 300 ms is how long the transfer waits here for the erase-done report the "none" case
        // never sends.
        b.timeouts.eraseMs = 300;
        const UpdateResult r = b.Flash(Pattern(600));
        EXPECT_EQ(r.end, UpdateEnd::EraseFailed) << c.eraseDone;
        EXPECT_EQ(r.noAnswer, c.noAnswer) << c.eraseDone;
        EXPECT_EQ(b.rec.events, (std::vector<std::string>{kAttempt, "green: FLASH erasing .", "erase on",
                                                          "erase off", c.text, "finished"}));
        const auto log = b.BootLog();
        // Entry, size and erase-done only: no block is sent after a failed erase.
        ASSERT_EQ(log.size(), 3u) << "no block is sent";
    }
}

TEST(Update, EraseWaitGivesDots)
{
    Bench b({"--boot-erase-ms", "400"});
    ASSERT_TRUE(b.ok);
    // A 400 ms erase and a dot every 40 ms give at least one erase dot.
    b.timeouts.eraseDotMs = 40;
    const UpdateResult r = b.Flash(Pattern(10));
    EXPECT_TRUE(r.written);
    EXPECT_GE(b.rec.eraseDots, 1);
}

TEST(Update, BlockAnsweredWithCrcErrorTwice)
{
    // Block 1 is answered 22, 22, then 1, so it is sent three times.
    Bench b({"--boot-block", "1=22,22,1"});
    ASSERT_TRUE(b.ok);
    const std::vector<std::uint8_t> file = Pattern(700);
    const UpdateResult r = b.Flash(file);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.end, UpdateEnd::Finished);
    EXPECT_EQ(b.rec.events, (std::vector<std::string>{
                                kAttempt,
                                "green: FLASH erasing .",
                                "erase on",
                                "erase off",
                                "green: FLASH erased OK.",
                                "green: FLASH writing ...",
                                "reset",
                                "progress 0 1/3 256",
                                "red: Write buffer: error in CRC16!",
                                "red: Write buffer: error in CRC16!",
                                "progress 33 2/3 512",
                                "progress 66 3/3 768",
                                "green: KM-7-TL software has been written successfully.",
                                "finished",
                            }));
    const auto log = b.BootLog();
    const std::string block1 = "frame E5E50001" + Hex(file, 256, 256) + "610A";
    // The log prints 22 in hex: 0x16.
    EXPECT_EQ(Count(log, block1 + " -> 16"), 2u);
    EXPECT_EQ(Count(log, block1 + " -> 01"), 1u);
    std::string expected(file.begin(), file.end());
    // Worked number: 700 bytes fill 3 blocks of 768, so 68 zero bytes follow.
    expected.append(768 - 700, '\0');
    EXPECT_EQ(ReadText(b.dir.file("received.bin")), expected);
}

TEST(Update, BlockFailsThreeTimes)
{
    Bench b({"--boot-block", "1=22"});
    ASSERT_TRUE(b.ok);
    const UpdateResult r = b.Flash(Pattern(700));
    EXPECT_FALSE(r.written);
    // Three rejections of block 1 end the transfer. Block 0 is the only block done, and no end
    // frame is sent.
    EXPECT_EQ(r.end, UpdateEnd::BlockFailed);
    EXPECT_EQ(r.blocksDone, 1u);
    const std::vector<std::string> tail(b.rec.events.end() - 5, b.rec.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"progress 0 1/3 256", "red: Write buffer: error in CRC16!",
                                              "red: Write buffer: error in CRC16!",
                                              "red: Write buffer: error in CRC16!", "finished"}));
    const auto log = b.BootLog();
    // 3 + 1 + 3 = 7 log lines.
    EXPECT_EQ(log.size(), 3u + 1u + 3u) << "entry, size, erase, block 0, block 1 three times, no end frame";
}

TEST(Update, EndFrameAnswers)
{
    struct Case {
        const char* answer;
        bool written;
        UpdateEnd end;
        std::vector<std::string> tail;
    };
    // 512 bytes make 2 blocks.
    const Case cases[] = {
        {"4", true, UpdateEnd::Finished,
         {"progress 50 2/2 512", "green: KM-7-TL software has been written successfully.", "finished"}},
        // Taken, but never confirmed as written: nothing says it is in the
        // flash, so the line says it is not.
        {"1", false, UpdateEnd::Finished,
         {"progress 0 1/2 256", "progress 50 2/2 512", "red: KM-7-TL software has NOT been written!", "finished"}},
        {"none", false, UpdateEnd::EndFailed,
         {"red: No answer from COM-port!", "red: No answer from COM-port!", "red: No answer from COM-port!",
          "red: KM-7-TL software has NOT been written!", "finished"}},
        {"27", false, UpdateEnd::EndFailed,
         {"red: Can't write FLASH!", "red: Can't write FLASH!", "red: Can't write FLASH!",
          "red: KM-7-TL software has NOT been written!", "finished"}},
    };
    for (const auto& c : cases) {
        Bench b({"--boot-end", c.answer});
        ASSERT_TRUE(b.ok);
        // 60 ms bounds each wait for the end frame's answer in the "none" case, whose tail shows
        // three tries.
        b.timeouts.blockMs = 60;
        const UpdateResult r = b.Flash(Pattern(512));
        EXPECT_EQ(r.written, c.written) << c.answer;
        // Confirmed matches `written` in each of these cases.
        EXPECT_EQ(r.Confirmed(), c.written) << c.answer;
        EXPECT_EQ(r.end, c.end) << c.answer;
        ASSERT_GE(b.rec.events.size(), c.tail.size());
        const std::vector<std::string> tail(b.rec.events.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                            b.rec.events.end());
        EXPECT_EQ(tail, c.tail) << c.answer;
        if (!c.written) {
            EXPECT_EQ(r.last.text, " KM-7-TL software has NOT been written!");
        }
    }
}

TEST(Update, WrittenDuringTheBlocksSkipsTheEndFrame)
{
    // Block 1 is answered 4: the image counts as written during the blocks, and block 2 is still
    // sent.
    Bench b({"--boot-block", "1=4"});
    ASSERT_TRUE(b.ok);
    const UpdateResult r = b.Flash(Pattern(700));
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(r.Confirmed());
    EXPECT_EQ(r.end, UpdateEnd::Finished);
    EXPECT_EQ(r.blocksDone, 3u) << "the loop goes on after a 4";
    const auto log = b.BootLog();
    ASSERT_EQ(log.size(), 6u);
    // The last log line begins with block 2's header, so no end frame followed.
    EXPECT_EQ(log.back().substr(0, 14), "frame E5E50002") << "no end frame after the last block";
}

// A 4 is no success when the transfer then fails or is stopped: the end is
// what counts, and its red text is the last one.
TEST(Update, WrittenEarlierButEndedOtherwiseIsNoSuccess)
{
    {
        // Block 0 answered 4 makes `written` true, but the later failure of block 1 means it is
        // not confirmed.
        Bench b({"--boot-block", "0=4", "--boot-block", "1=22,22,22"});
        ASSERT_TRUE(b.ok);
        const UpdateResult r = b.Flash(Pattern(700));
        EXPECT_TRUE(r.written);
        EXPECT_FALSE(r.Confirmed());
        EXPECT_EQ(r.end, UpdateEnd::BlockFailed);
        EXPECT_EQ(r.last.text, " Write buffer: error in CRC16!");
        EXPECT_EQ(r.last.severity, Severity::Error);
    }
    {
        Bench b({"--boot-block", "0=4"});
        ASSERT_TRUE(b.ok);
        // The progress with blocksDone 1 comes after block 0 was answered 4, so the stop follows a
        // confirmed write.
        b.rec.onProgress = [&b](const UpdateProgress& p) {
            if (p.blocksDone == 1)
                b.update.Stop();
        };
        const UpdateResult r = b.Flash(Pattern(700));
        EXPECT_FALSE(r.Confirmed());
        EXPECT_EQ(r.end, UpdateEnd::Stopped);
        EXPECT_EQ(r.last.text, " FLASH writing terminated by user!");
    }
}

TEST(Update, StopDuringTheBlocks)
{
    Bench b({});
    ASSERT_TRUE(b.ok);
    // The stop comes at the second progress report, before block 2 is sent.
    b.rec.onProgress = [&b](const UpdateProgress& p) {
        if (p.blocksDone == 2)
            b.update.Stop();
    };
    const UpdateResult r = b.Flash(Pattern(5 * 256));
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.end, UpdateEnd::Stopped);
    EXPECT_EQ(r.blocksDone, 2u);
    const std::vector<std::string> tail(b.rec.events.end() - 4, b.rec.events.end());
    // Worked number: (2 − 1) × 100 / 5 = 20. A reset follows the stop, then the red text.
    EXPECT_EQ(tail, (std::vector<std::string>{"progress 20 2/5 512", "reset",
                                              "red: FLASH writing terminated by user!", "finished"}));
    const auto log = b.BootLog();
    EXPECT_EQ(log.size(), 3u + 2u) << "entry, size, erase, blocks 0 and 1";
}

TEST(Update, SilenceInTheMiddle)
{
    // From block 2 on, the bootloader answers nothing: blocks 0 and 1 succeed, and block 2 is
    // tried three times.
    Bench b({"--boot-silent-from", "2"});
    ASSERT_TRUE(b.ok);
    b.timeouts.blockMs = 50;
    const UpdateResult r = b.Flash(Pattern(4 * 256));
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.end, UpdateEnd::BlockFailed);
    EXPECT_TRUE(r.noAnswer);
    EXPECT_EQ(r.blocksDone, 2u);
    EXPECT_EQ(r.last.text, " No answer from COM-port!");
    EXPECT_EQ(r.last.severity, Severity::Error);
    const auto log = b.BootLog();
    ASSERT_EQ(log.size(), 3u + 2u + 3u);
    for (std::size_t i = 5; i < 8; ++i)
        EXPECT_EQ(log[i].substr(log[i].size() - 7), "-> none");
}

TEST(Update, AbortDuringTheErase)
{
    Bench b({"--boot-erase-ms", "5000"});
    ASSERT_TRUE(b.ok);
    // The abort comes as the erase wait turns on, with 5000 ms of erase still to go.
    b.rec.onEraseWait = [&b] { b.update.Abort(); };
    const UpdateResult r = b.Flash(Pattern(10));
    EXPECT_EQ(r.end, UpdateEnd::Aborted);
    EXPECT_EQ(r.last.text, " Terminated by user!");
    // The line is released after an abort during the erase.
    EXPECT_FALSE(b.link.Busy());
}

// A port that is closed, or goes away during the transfer, ends it with the
// red text that nothing was written.
TEST(Update, ClosedOrLostPortSaysNothingWasWritten)
{
    {
        Bench b({});
        ASSERT_TRUE(b.ok);
        // Closed before Flash, so the transfer ends with no erase and no block.
        b.sim.port().Close();
        const UpdateResult r = b.Flash(Pattern(10));
        EXPECT_EQ(r.end, UpdateEnd::PortClosed);
        EXPECT_EQ(b.rec.events,
                  (std::vector<std::string>{kAttempt, "red: KM-7-TL software has NOT been written!", "finished"}));
    }
    {
        // The device goes away while the last block is awaited.
        Bench b({"--boot-block", "2=none"});
        ASSERT_TRUE(b.ok);
        // Block 2 gets no answer, so without the unplug the wait would last the full 2000 ms.
        b.timeouts.blockMs = 2000;
        b.rec.onProgress = [&b](const UpdateProgress& p) {
            if (p.blocksDone == 2)
                b.sim.port().Unplug();
        };
        const auto start = b.sim.clock().Elapsed();
        const UpdateResult r = b.Flash(Pattern(700));
        // Under 1900 ms shows that the lost port ended the wait early.
        EXPECT_LT(b.sim.clock().Elapsed() - start, std::chrono::milliseconds(1900))
            << "a line that went away is not awaited to the end of its time-out";
        EXPECT_FALSE(r.Confirmed());
        EXPECT_EQ(r.end, UpdateEnd::PortClosed);
        EXPECT_EQ(r.last.text, " KM-7-TL software has NOT been written!");
        EXPECT_EQ(r.last.severity, Severity::Error);
        EXPECT_FALSE(b.sim.port().Connected());
    }
}

TEST(Update, CommandsWaitUntilTheTransferHasEnded)
{
    Bench b({});
    ASSERT_TRUE(b.ok);
    // 0xEE is no result the issue can return here, so it marks "not run yet".
    std::uint8_t issued = 0xEE;
    bool busyDuring = false;
    b.rec.onProgress = [&](const UpdateProgress& p) {
        if (p.blocksDone != 1)
            return;
        // The transfer holds the line while it runs, so Busy is true at block 1.
        busyDuring = b.link.Busy();
        // A poll that comes while the transfer runs: it must wait for the
        // line, not go between two blocks.
        b.queue.Post([&] { issued = b.link.Issue(cmd::Identification); });
    };
    const std::vector<std::uint8_t> file = Pattern(4 * 256);
    const UpdateResult r = b.Flash(file);
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(busyDuring);
    // The posted request ran after the transfer (Wait returns when the end
    // notification has run; the request is then pending or done).
    for (int i = 0; i < 100 && issued == 0xEE; ++i)
        b.queue.ProcessMessages(20);
    EXPECT_EQ(issued, 0) << "the firmware answers again after the end frame";
    EXPECT_EQ(b.client.idents, (std::vector<std::string>{"48"}));
    const auto log = b.BootLog();
    // 3 + 4 + 1 = 8 lines: entry, size, erase-done, four blocks and the end frame.
    ASSERT_EQ(log.size(), 3u + 4u + 1u);
    for (const auto& line : log)
        EXPECT_EQ(line.find("-> 1"), std::string::npos) << "no error answer: " << line;
    // The entry request, then the identification issued after the transfer.
    EXPECT_EQ(b.sim.Codes(), (std::vector<int>{100, 11}));
}

// The simulator's bootloader on its own, with made-up times: what it checks
// in the frames it gets.
TEST(SimBootloader, ChecksOrderCrcAndLength)
{
    using Bytes = std::vector<std::uint8_t>;
    km7sim::SimBootloader boot;
    // Times are passed to each call, so 1000 ms of erase and a 50 ms gap cost no real time.
    boot.options.eraseMs = 1000;
    boot.options.gapMs = 50;
    const auto t0 = km7sim::SimClock::now();
    auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    auto feed = [&boot](const Bytes& f, km7sim::SimClock::time_point t) { return boot.Feed(f.data(), f.size(), t); };

    std::vector<std::uint8_t> image = Pattern(512);
    const Bytes entry = {0xE5, 0xE5, 0x00, 0x64, 0x5B, 0x00};
    EXPECT_EQ(boot.Enter(entry, at(0)), Bytes{1});
    ASSERT_TRUE(boot.Active());
    EXPECT_EQ(feed({0xE5, 0xE5, 0x00, 0x02, 0x71, 0x80}, at(1)), Bytes{2}) << "size frame: 2 blocks";
    // The erase started with the size frame at 1 ms and ends 1000 ms later, so at 999 there is
    // nothing and at 1001 there is the 03.
    EXPECT_EQ(boot.Timed(at(999)), Bytes{}) << "still erasing";
    EXPECT_EQ(feed(BlockFrame(image.data(), 0), at(500)), Bytes{}) << "an erasing flash hears nothing";
    EXPECT_EQ(boot.Timed(at(1001)), Bytes{3});

    // 21 for a block sent out of order.
    EXPECT_EQ(feed(BlockFrame(image.data(), 1), at(1100)), Bytes{21}) << "block 1 before block 0";
    Bytes bad = BlockFrame(image.data(), 0);
    // One flipped data bit gets 22.
    bad[100] ^= 0x01;
    EXPECT_EQ(feed(bad, at(1200)), Bytes{22});
    EXPECT_EQ(feed(BlockFrame(image.data(), 0), at(1300)), Bytes{1});
    // Block 0 sent again is taken.
    EXPECT_EQ(feed(BlockFrame(image.data(), 0), at(1400)), Bytes{1}) << "the same block again is taken";
    EXPECT_EQ(feed(Bytes(100, 0xE5), at(1500)), Bytes{});
    EXPECT_EQ(boot.Timed(at(1549)), Bytes{});
    // Worked number: the 100 bytes came at 1500, and 1500 + 50 = 1550 is the gap that rejects them
    // as a cut frame.
    EXPECT_EQ(boot.Timed(at(1550)), Bytes{20}) << "100 bytes and a pause: a cut frame";
    // An end frame before all blocks arrive gets 20.
    EXPECT_EQ(feed({0xE5, 0xE5, 0xFF, 0xFF, 0x00, 0x00}, at(1600)), Bytes{20}) << "end frame before block 1";
    EXPECT_EQ(feed(BlockFrame(image.data(), 1), at(1700)), Bytes{1});
    // Block 2 of a 768-byte image is beyond the two blocks announced, so it gets 23.
    Bytes beyond = BlockFrame(Pattern(768).data(), 2);
    EXPECT_EQ(feed(beyond, at(1800)), Bytes{23}) << "a block beyond the size";
    EXPECT_EQ(feed({0xE5, 0xE5, 0xFF, 0xFF, 0x00, 0x00}, at(1900)), Bytes{4});
    EXPECT_FALSE(boot.Active()) << "the new firmware runs";
    // After the end frame, the stored image equals the 512 bytes sent.
    EXPECT_EQ(boot.Image(), image);
}

TEST(SimBootloader, LoneEntryRequestStartsAgain)
{
    using Bytes = std::vector<std::uint8_t>;
    km7sim::SimBootloader boot;
    // With no erase time, the 03 follows at the next Timed call.
    boot.options.eraseMs = 0;
    const auto t0 = km7sim::SimClock::now();
    auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    const Bytes entry = {0xE5, 0xE5, 0x00, 0x64, 0x5B, 0x00};
    ASSERT_EQ(boot.Enter(entry, at(0)), Bytes{1});
    const Bytes size = {0xE5, 0xE5, 0x00, 0x03, 0xB1, 0x41};
    EXPECT_EQ(boot.Feed(size.data(), size.size(), at(1)), Bytes{2});
    EXPECT_EQ(boot.Timed(at(2)), Bytes{3});
    // A six-byte entry request after the erase is held back rather than answered at once.
    EXPECT_EQ(boot.Feed(entry.data(), entry.size(), at(10)), Bytes{}) << "could be the start of a block";
    // 50 ms after it arrived, the held frame is taken as a new entry: answered 1, and a size frame
    // is awaited again.
    EXPECT_EQ(boot.Timed(at(60)), Bytes{1});
    EXPECT_EQ(boot.Feed(size.data(), size.size(), at(70)), Bytes{2}) << "a size frame is awaited again";
}
