/*
 * Exercises SerialLibrary, which loads a shared library of serial operations from a path and then
 * opens, writes, reads with a time-out and closes a port through it. Load must succeed before Open
 * can, and Open accepts only a terminal: a missing path or /dev/null is refused, while a
 * pseudo-terminal is accepted. Read returns how many bytes arrived within the time-out set by
 * SetReadTimeout, and 0 on silence.
 */
#include "link/SerialLibrary.h"

#include "SimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace km7;

TEST(SerialLibrary, LoadsAllFourteenOperations)
{
    SerialLibrary lib;
    ASSERT_TRUE(lib.Load(KM7_SERIAL_LIB)) << lib.Error();
    EXPECT_FALSE(lib.Connected());
    EXPECT_FALSE(lib.Open("/nonexistent/ttyUSB9"));
    EXPECT_FALSE(lib.Connected());
}

TEST(SerialLibrary, RefusesMissingFileOrOperation)
{
    SerialLibrary lib;
    EXPECT_FALSE(lib.Load("/nonexistent/serial.so"));
    EXPECT_FALSE(lib.Loaded());
    EXPECT_FALSE(lib.Load(KM7_INCOMPLETE_LIB));
    EXPECT_FALSE(lib.Loaded());
    // The error text names the operation the incomplete library lacks, so a failed load points at
    // the missing symbol.
    EXPECT_NE(lib.Error().find("_InputCount"), std::string::npos) << lib.Error();
    // Nothing loaded: every operation is harmless.
    EXPECT_FALSE(lib.Open("/dev/null"));
    char b[4];
    EXPECT_EQ(lib.Read(b, 4), 0);
}

TEST(SerialLibrary, RefusesFilesThatAreNotTerminals)
{
    SerialLibrary lib;
    ASSERT_TRUE(lib.Load(KM7_SERIAL_LIB));
    EXPECT_FALSE(lib.Open("/dev/null"));
}

TEST(SerialLibrary, OpensPseudoTerminalAndReadsWithinTimeout)
{
    SimProcess sim({});
    ASSERT_TRUE(sim.ok());
    SerialLibrary lib;
    ASSERT_TRUE(lib.Load(KM7_SERIAL_LIB));
    ASSERT_TRUE(lib.Open(sim.pts()));
    EXPECT_TRUE(lib.Connected());
    EXPECT_TRUE(lib.Open(sim.pts())) << "an open port is set up again";
    const std::uint8_t req[] = {0xE5, 0xE5, 0x00, 0x0B, 0x77, 0x40};
    EXPECT_EQ(lib.Write(req, 6), 6);
    lib.SetReadTimeout(1000);
    std::uint8_t buf[64] = {};
    // The reply is 54 bytes: a six-byte frame around 48 data bytes, and the third byte carries
    // that count.
    EXPECT_EQ(lib.Read(buf, 54), 54) << "48 data bytes and the frame";
    EXPECT_EQ(buf[0], 0xE5);
    EXPECT_EQ(buf[2], 48);
    lib.SetReadTimeout(50);
    EXPECT_EQ(lib.Read(buf, 6), 0) << "nothing more comes";
    lib.Close();
    EXPECT_FALSE(lib.Connected());
}

// A line whose other end went away (an unplugged adapter, a closed pty)
// reads as silence: each read takes its time-out instead of returning at
// once, so a caller that reads until a deadline waits rather than spins.
TEST(SerialLibrary, LineThatWentAwayReadsAsSilence)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    SerialLibrary lib;
    ASSERT_TRUE(lib.Load(KM7_SERIAL_LIB));
    ASSERT_TRUE(lib.Open(slave));
    ::close(master);
    lib.SetReadTimeout(150);
    std::uint8_t b[6];
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lib.Read(b, 6), 0);
        // Checking 140 rather than 150 ms leaves slack for timer granularity; the loop runs twice
        // so that a second read after the hang-up must also wait.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    }
    lib.Close();
}
