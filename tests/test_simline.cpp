// The simulated device switches its line interface when a configuration
// with another line type arrives.
#include "simulator/SimDevice.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SimulatorLine, LineTypeFromSetConfigIsReportedNext)
{
    km7sim::SimDevice d;
    ASSERT_TRUE(d.Set("e1", "0x05"));       // LOF and RA
    ASSERT_TRUE(d.Set("circuits", "0x0A")); // DTR and CTS
    std::vector<std::uint8_t> block = d.Handle(13, 13, {}).data;
    ASSERT_EQ(block.size(), 200u);
    ASSERT_EQ(block[36], 0x00) << "the factory line is UPI";

    // The operator picks E1: byte 36 bit 0 set, the rest as received.
    block[36] = 0x01;
    block[35] = 0x77; // a byte the tool does not interpret travels along
    const km7sim::Answer set = d.Handle(15, 15, block);
    EXPECT_EQ(set.code, 15);
    EXPECT_TRUE(set.data.empty());

    const std::vector<std::uint8_t> after = d.Handle(13, 13, {}).data;
    ASSERT_EQ(after.size(), 200u);
    EXPECT_EQ(after[36], 0x01) << "the block now says E1, so the window shows the E1 alarms";
    EXPECT_EQ(after[35], 0x77);
    for (std::size_t i = 0; i < 184; ++i)
        EXPECT_EQ(after[i], block[i]) << "byte " << i;
    for (std::size_t i = 192; i < 200; ++i)
        EXPECT_EQ(after[i], block[i]) << "byte " << i;

    // The identification carries the E1 alarm byte and the circuit byte
    // whatever the line; the block's line type picks which one is shown.
    const std::vector<std::uint8_t> ident = d.Handle(11, 11, {}).data;
    ASSERT_EQ(ident.size(), 48u);
    EXPECT_EQ(ident[36], 0x05);
    EXPECT_EQ(ident[41] & 0x3E, 0x0A);

    // Back to UPI through a remote set-configuration (reply code 37).
    block[36] = 0x00;
    EXPECT_EQ(d.Handle(15, 37, block).code, 37);
    EXPECT_EQ(d.Handle(13, 13, {}).data[36], 0x00);
}
