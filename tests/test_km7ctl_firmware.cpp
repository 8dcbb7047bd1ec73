// km7ctl fwinfo and flash, run as child processes against the simulator's
// bootloader.
#include "CtlBench.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// One finished km7ctl run. A status of -1 means the shell's wait status showed no normal exit,
// such as a kill by a signal.
struct CtlRun {
    int status = -1;
    std::string out, err;
};

// Runs km7ctl with `args` (no blanks or quotes inside them).
CtlRun Km7ctl(const TempDir& dir, const std::vector<std::string>& args)
{
    // The whole command is one shell string, so an argument with a blank or quote would split or
    // break it. Every run in one TempDir uses the same km7tl.ini, so whatever the tool saves there
    // carries over to the next run.
    std::string command = std::string(KM7_CTL) + " --settings " + dir.file("km7tl.ini");
    for (const auto& a : args)
        command += " " + a;
    // Output is captured through files, and each run overwrites the previous run's out.txt and
    // err.txt. Stdin comes from /dev/null, so a prompt reads end of file instead of blocking the
    // test.
    command += " > " + dir.file("out.txt") + " 2> " + dir.file("err.txt") + " < /dev/null";
    const int raw = std::system(command.c_str());
    CtlRun r;
    // std::system returns a wait status, not the exit code; WEXITSTATUS is only meaningful after
    // WIFEXITED.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadText(dir.file("out.txt"));
    r.err = ReadText(dir.file("err.txt"));
    return r;
}

// A firmware file of `size` bytes for model/revision bytes `major`.`minor`.
std::string FirmwareFile(const TempDir& dir, const std::string& name, std::uint8_t major, std::uint8_t minor,
                         std::size_t size)
{
    // Byte i is (i * 13 + 5) truncated to 8 bits, so the body is not all one value: byte 8 is 109,
    // and byte 20 is 265, kept as 9.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 13 + 5);
    // The tests read major.minor back as the type and the "SW ver" digits: 3, 5 is expected as
    // "Type : 3" and "SW ver 3.05.041".
    const char header[8] = {0, 0, 1, 0x23, static_cast<char>(major), static_cast<char>(minor), 0, 0x41};
    // replace(0, 8, …) also works when size is under 8: it replaces what is there and the file
    // grows to 8 bytes.
    bytes.replace(0, 8, header, 8);
    WriteText(dir.file(name), bytes);
    return dir.file(name);
}


} // namespace

// The same 3.5 file is checked against three --type values. Only the verdict and status depend on
// the type; blocks, version, type and CRC come from the file alone.
TEST(Km7ctlFirmware, InfoAgainstAGivenType)
{
    TempDir dir;
    // 513 bytes is two full 256-byte blocks plus one byte, which rounds up to the expected "Blocks
    // : 3".
    const std::string file = FirmwareFile(dir, "km7-1.tqm", 3, 5, 513);
    struct Case {
        const char* type;
        int status;
        const char* verdict;
    };
    // A type of 0 gets the same verdict and status as the matching type 3, and the mismatching 4
    // exits with 5.
    const Case cases[] = {
        {"3", 0, "Verdict : You can update the firmware! \n"},
        {"4", 5, "Verdict : SW 3.5.xx can't be load into 4.xx KM-7-TL !\n"},
        {"0", 0, "Verdict : You can update the firmware! \n"},
    };
    for (const auto& c : cases) {
        const CtlRun r = Km7ctl(dir, {"fwinfo", file, "--type", c.type});
        EXPECT_EQ(r.status, c.status) << c.type << "\n" << r.err;
        EXPECT_TRUE(Contains(r.out, c.verdict)) << r.out;
        EXPECT_TRUE(Contains(r.out, "Blocks : 3\n")) << r.out;
        EXPECT_TRUE(Contains(r.out, "Version : PCB ver 1.23, SW ver 3.05.041\n")) << r.out;
        EXPECT_TRUE(Contains(r.out, "Type : 3 (MUX_TYPE_1ch)\n")) << r.out;
        // CRC-16/MODBUS of the 513 bytes, worked out apart from the tool.
        EXPECT_TRUE(Contains(r.out, "CRC16 : 0x5E72\n")) << r.out;
    }
    // For a missing file the error names only the file name, not the temp path, and nothing goes
    // to stdout.
    const CtlRun missing = Km7ctl(dir, {"fwinfo", dir.file("none.tqm"), "--type", "3"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "km7ctl: File \"none.tqm\" not exist!\n");
    EXPECT_TRUE(missing.out.empty());
}

// Only the end answer 4 gives status 0 and the success text. The attempt line appears in both
// cases.
TEST(Km7ctlFirmware, FlashSucceedsOnlyWithResult4)
{
    struct Case {
        const char* endAnswer;
        int status;
        bool successText;
    };
    const Case cases[] = {{"4", 0, true}, {"1", 1, false}};
    for (const auto& c : cases) {
        // Each case gets its own directory and simulator, so received.bin and the settings never
        // carry over from the previous case.
        TempDir dir;
        SimProcess sim({"--verbose", "--boot-erase-ms", "0", "--boot-end", c.endAnswer, "--boot-image",
                        dir.file("received.bin")});
        ASSERT_TRUE(sim.ok());
        const std::string file = FirmwareFile(dir, "km7-1.tqm", 3, 5, 700);
        const CtlRun r = Km7ctl(dir, {"-p", sim.pts(), "flash", file});
        EXPECT_EQ(r.status, c.status) << c.endAnswer << "\n" << r.err;
        EXPECT_EQ(Contains(r.err, "\nKM-7-TL software has been written successfully.\n"), c.successText) << r.err;
        EXPECT_TRUE(Contains(r.err, "Attempting to write KM-7-TL software.\n")) << r.err;
        if (c.status == 0) {
            std::string expected = ReadText(file);
            // 700 bytes travel as three 256-byte blocks (768 bytes), so the image the simulator
            // stored is the file followed by 68 zero bytes.
            expected.append(768 - 700, '\0');
            EXPECT_EQ(ReadText(dir.file("received.bin")), expected);
            EXPECT_TRUE(Contains(r.err, "100%  3/3 blocks")) << r.err;
        }
    }
}

TEST(Km7ctlFirmware, FlashRefusesAnotherDeviceTypeUnlessForced)
{
    TempDir dir;
    // The simulator reports model 3, while the file below is built for 4.1.
    SimProcess sim({"--verbose", "--boot-erase-ms", "0", "--set", "model=3"});
    ASSERT_TRUE(sim.ok());
    const std::string file = FirmwareFile(dir, "km7-2.tqm", 4, 1, 300);
    const CtlRun refused = Km7ctl(dir, {"-p", sim.pts(), "flash", file});
    EXPECT_EQ(refused.status, 5) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "SW 4.1.xx can't be load into 3.xx KM-7-TL !")) << refused.err;
    // Code 100 is the entry request, per the message below, so a refused file must never reach it.
    for (int code : sim.Codes())
        EXPECT_NE(code, 100) << "no entry request for a refused file";

    // The same mismatching file is written once --force-type is given.
    const CtlRun forced = Km7ctl(dir, {"-p", sim.pts(), "flash", file, "--force-type"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(Contains(forced.err, "KM-7-TL software has been written successfully.")) << forced.err;
}

TEST(Km7ctlFirmware, FlashOnTheRemoteDeviceIsRefused)
{
    TempDir dir;
    const std::string file = FirmwareFile(dir, "km7-1.tqm", 3, 5, 300);
    // No -p and no simulator are involved: flash with --remote is refused with usage status 2.
    const CtlRun r = Km7ctl(dir, {"--remote", "flash", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "remote")) << r.err;
}

// A transfer that fails part-way: the red text of the device's answer on
// stderr, and an exit status a script can tell from success.
TEST(Km7ctlFirmware, FlashFailuresGiveTheirTextAndStatus)
{
    struct Case {
        std::vector<std::string> sim;
        int status;
        const char* text;
    };
    // Three places to fail: the erase answer 0x1A, block 1 answered with 27, and no answer from
    // block 1 on, which gives status 4 instead of 1.
    const Case cases[] = {
        {{"--boot-erase", "0x1A"}, 1, "FLASH not erased (error 0x1A)!\n"},
        {{"--boot-block", "1=27"}, 1, "Can't write FLASH!\n"},
        {{"--boot-silent-from", "1"}, 4, "No answer from COM-port!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        // Instant erase is common to every case, and each case's own options are appended after
        // it.
        std::vector<std::string> args = {"--boot-erase-ms", "0"};
        args.insert(args.end(), c.sim.begin(), c.sim.end());
        SimProcess sim(args);
        ASSERT_TRUE(sim.ok());
        const std::string file = FirmwareFile(dir, "km7-1.tqm", 3, 5, 700);
        const CtlRun r = Km7ctl(dir, {"-p", sim.pts(), "flash", file});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Contains(r.err, c.text)) << r.err;
        EXPECT_FALSE(Contains(r.err, "written successfully")) << r.err;
    }
}

// A 4 from the bootloader is success only when the transfer then ends as it
// should: a block that fails afterwards makes the flash a failure, with its
// red text last.
TEST(Km7ctlFirmware, FlashFailingAfterAnEarlier4Fails)
{
    TempDir dir;
    // Block 0 is answered 4 and block 1 is answered 22. The success text still appears, but the
    // status must be 1 and the CRC error must come last.
    SimProcess sim({"--boot-erase-ms", "0", "--boot-block", "0=4", "--boot-block", "1=22"});
    ASSERT_TRUE(sim.ok());
    const std::string file = FirmwareFile(dir, "km7-1.tqm", 3, 5, 700);
    const CtlRun r = Km7ctl(dir, {"-p", sim.pts(), "flash", file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "\nKM-7-TL software has been written successfully.\n")) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::string("Write buffer: error in CRC16!\n").size()),
              "Write buffer: error in CRC16!\n")
        << r.err;
}

// Only a local identification on the same port is the reference for a
// device in its bootloader (it answers no identification): not another
// port's, not a remote one's, and a read-only command remembers nothing.
// Without one, flash needs --type.
TEST(Km7ctlFirmware, DeviceInItsBootloaderIsCheckedAgainstItsOwnPortsType)
{
    TempDir dir;
    const std::string ann = dir.file("km7tl-ports"); // as $XDG_RUNTIME_DIR names it
    const std::string settings = dir.file("km7tl.ini");
    // This saved window value is not a port's type: the first flash below still reports that no
    // type is known.
    WriteText(settings, "[Settings]\r\nFMTMode=28\r\n"); // a type 4 saved by the window
    const std::string type4 = FirmwareFile(dir, "km7-2.tqm", 4, 1, 300);
    // Same as Km7ctl, but with XDG_RUNTIME_DIR pointing at the temp dir and with this test's
    // settings file.
    auto ctl = [&](const std::vector<std::string>& args) {
        std::string command = "XDG_RUNTIME_DIR=" + dir.path() + " " + std::string(KM7_CTL) + " --settings " + settings;
        for (const auto& a : args)
            command += " " + a;
        command += " > " + dir.file("out.txt") + " 2> " + dir.file("err.txt") + " < /dev/null";
        const int raw = std::system(command.c_str());
        return CtlRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir.file("out.txt")),
                      ReadText(dir.file("err.txt"))};
    };
    {
        // Another port: a type-4 remote device behind a type-3 local one.
        SimProcess other({"--set", "model=3", "--remote-set", "model=4"}, ann, "ttySIMB");
        ASSERT_TRUE(other.ok());
        ASSERT_EQ(ctl({"-p", "ttySIMB", "--remote", "status"}).status, 0);
        ASSERT_EQ(ctl({"-p", "ttySIMB", "--remote", "clear"}).status, 0);
    }
    // The device on ttySIMA is in its bootloader: no identification.
    {
        // The code=10 fault keeps the device silent to identification. Without a remembered type,
        // flash stops with status 2 before any erase.
        SimProcess boot({"--verbose", "--set", "model=3", "--fault", "silent,code=10"}, ann, "ttySIMA");
        ASSERT_TRUE(boot.ok());
        const CtlRun r = ctl({"-p", "ttySIMA", "flash", type4});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(Contains(r.err, "no device type is known for ttySIMA")) << r.err;
        for (int code : boot.Codes())
            EXPECT_NE(code, 100) << "nothing erased";
        // An explicit --type 3 is the reference instead, and the type-4 file is refused with
        // status 5.
        const CtlRun named = ctl({"-p", "ttySIMA", "flash", type4, "--type", "3"});
        EXPECT_EQ(named.status, 5) << named.err;
        EXPECT_TRUE(Contains(named.err, "SW 4.1.xx can't be load into 3.xx KM-7-TL !")) << named.err;
    }
    // A command that changes the device remembers its port's type; a
    // status does not.
    {
        SimProcess healthy({"--set", "model=3"}, ann, "ttySIMA");
        ASSERT_TRUE(healthy.ok());
        // A read-only status leaves the settings file without a [PortTypes] section.
        ASSERT_EQ(ctl({"-p", "ttySIMA", "status"}).status, 0);
        EXPECT_FALSE(Contains(ReadText(settings), "[PortTypes]")) << ReadText(settings);
        ASSERT_EQ(ctl({"-p", "ttySIMA", "clear"}).status, 0);
        // The key is the announce folder path joined with the port name, and its value is the
        // identified model 3.
        EXPECT_TRUE(Contains(ReadText(settings), "[PortTypes]\r\n" + ann + "/ttySIMA=3\r\n")) << ReadText(settings);
        EXPECT_FALSE(Contains(ReadText(settings), "ttySIMB")) << "remote devices are never remembered";
    }
    {
        SimProcess boot({"--verbose", "--set", "model=3", "--fault", "silent,code=10"}, ann, "ttySIMA");
        ASSERT_TRUE(boot.ok());
        // The type 3 remembered by the clear above now refuses the type-4 file without any --type.
        const CtlRun r = ctl({"-p", "ttySIMA", "flash", type4});
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_TRUE(Contains(r.err, "SW 4.1.xx can't be load into 3.xx KM-7-TL !")) << r.err;
        // A --type that contradicts the remembered type is a usage error, status 2, and still
        // nothing is erased.
        const CtlRun mismatch = ctl({"-p", "ttySIMA", "flash", type4, "--type", "4"});
        EXPECT_EQ(mismatch.status, 2) << mismatch.err;
        for (int code : boot.Codes())
            EXPECT_NE(code, 100) << "nothing erased";
    }
}
