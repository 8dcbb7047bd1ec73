// The data and phone port editors' field rules, checked on the bytes of a
// block. Bit positions and expected bytes are written from the record byte
// maps as literals.
#include "config/PortRules.h"

#include "FilledBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>

using namespace km7;

namespace {

// Builds a failure message listing each byte index where the two blocks differ, with the got and
// expected values in hex. It returns an empty string when the blocks match, so a passing
// comparison adds nothing to the output.
std::string Diff(const ConfigBlock& got, const ConfigBlock& want)
{
    std::ostringstream s;
    // unsigned{} turns each byte into a number so it prints as hex digits, not as a character.
    // std::dec is restored after each pair so later index numbers print in decimal.
    for (std::size_t i = 0; i < ConfigBlock::kSize; ++i)
        if (got.Bytes()[i] != want.Bytes()[i])
            s << " byte " << i << ": 0x" << std::hex << unsigned{got.Bytes()[i]} << " expected 0x"
              << unsigned{want.Bytes()[i]} << std::dec;
    return s.str();
}

// ---------------------------------------------------------------- channel state rules

// A state's two bits as stored.
enum Stored { OFF, ON, CL, BOTH };
// UPI stands for destination value 0 and VXIP for value 1. Apply passes these to
// DestinationChange, and WithChannels sets the record's destination bit only for VXIP.
enum Dest { UPI, VXIP };
// Each action maps to one editor call in Apply. The On and Off variants pass true and false for
// the checkbox's new state.
enum class Act { LocalOn, LocalOff, DestUpi, DestVxIp, TransitOn, TransitOff };

// One case of the rules: the starting local state, destination and transit state, the action
// taken, and the three values expected afterwards.
struct Row {
    Stored state;
    Dest dest;
    Stored transit;
    Act act;
    Stored wantState;
    Dest wantDest;
    Stored wantTransit;
    // Printed with the row number when a row fails, so the broken branch can be found without
    // counting rows.
    const char* why;
};

// Every branch of the rules, for both kinds of port.
const Row kRules[] = {
    // Local port checked.
    {ON, UPI, ON, Act::LocalOn, ON, UPI, ON, "already on: nothing changes"},
    {CL, UPI, ON, Act::LocalOn, CL, UPI, ON, "already clipped: nothing changes"},
    {BOTH, UPI, ON, Act::LocalOn, BOTH, UPI, ON, "both bits: nothing changes"},
    {OFF, UPI, ON, Act::LocalOn, ON, UPI, CL, "UPI: an ON transit yields"},
    {OFF, UPI, BOTH, Act::LocalOn, ON, UPI, CL, "UPI: a transit with its ON bit yields"},
    {OFF, UPI, CL, Act::LocalOn, ON, UPI, CL, "UPI: a clipped transit stays"},
    {OFF, UPI, OFF, Act::LocalOn, ON, UPI, OFF, "UPI: no transit"},
    {OFF, VXIP, ON, Act::LocalOn, ON, VXIP, ON, "VX-IP: both channels run"},
    {OFF, VXIP, CL, Act::LocalOn, ON, VXIP, CL, "VX-IP: a clipped transit is left"},
    // Local port unchecked.
    {ON, UPI, CL, Act::LocalOff, OFF, UPI, ON, "the clipped transit comes back"},
    {BOTH, UPI, BOTH, Act::LocalOff, OFF, UPI, ON, "both bits of each: transit becomes ON"},
    {CL, VXIP, ON, Act::LocalOff, OFF, VXIP, ON, "an ON transit stays"},
    {ON, UPI, OFF, Act::LocalOff, OFF, UPI, OFF, "no transit"},
    {OFF, UPI, CL, Act::LocalOff, OFF, UPI, ON, "already off: the transit still comes back"},
    // Destination becomes VX-IP.
    {ON, UPI, CL, Act::DestVxIp, ON, VXIP, ON, "local on: clipped transit restored"},
    {ON, UPI, BOTH, Act::DestVxIp, ON, VXIP, ON, "local on: transit with both bits becomes ON"},
    {BOTH, UPI, CL, Act::DestVxIp, BOTH, VXIP, ON, "local ON bit set: local left, transit restored"},
    {ON, UPI, OFF, Act::DestVxIp, ON, VXIP, OFF, "local on, no transit"},
    {CL, UPI, CL, Act::DestVxIp, ON, VXIP, CL, "local clipped: local becomes ON, transit left"},
    {CL, UPI, OFF, Act::DestVxIp, ON, VXIP, OFF, "local clipped becomes ON"},
    {OFF, UPI, CL, Act::DestVxIp, OFF, VXIP, CL, "local off: clipped transit left"},
    {OFF, UPI, ON, Act::DestVxIp, OFF, VXIP, ON, "local off: nothing but the destination"},
    // Destination becomes UPI.
    {OFF, VXIP, ON, Act::DestUpi, OFF, UPI, CL, "ON transit clipped even with the local port off"},
    {ON, VXIP, ON, Act::DestUpi, ON, UPI, CL, "ON transit clipped"},
    {ON, VXIP, BOTH, Act::DestUpi, ON, UPI, CL, "transit with both bits clipped"},
    {CL, VXIP, CL, Act::DestUpi, CL, UPI, CL, "clipped transit and local left"},
    {ON, VXIP, OFF, Act::DestUpi, ON, UPI, OFF, "no transit"},
    {ON, UPI, ON, Act::DestUpi, ON, UPI, CL, "same destination again: the rule still runs"},
    // Transit port checked.
    {ON, UPI, ON, Act::TransitOn, ON, UPI, ON, "already on: nothing changes"},
    {OFF, VXIP, CL, Act::TransitOn, OFF, VXIP, CL, "already clipped: nothing changes"},
    {ON, VXIP, OFF, Act::TransitOn, ON, VXIP, ON, "local on, VX-IP: ON"},
    {ON, UPI, OFF, Act::TransitOn, ON, UPI, CL, "local on, UPI: CLIPPED"},
    {BOTH, UPI, OFF, Act::TransitOn, BOTH, UPI, CL, "local ON bit with CLIPPED, UPI: CLIPPED"},
    {CL, UPI, OFF, Act::TransitOn, CL, UPI, ON, "local only clipped: ON"},
    {OFF, UPI, OFF, Act::TransitOn, OFF, UPI, ON, "local off: ON"},
    // Transit port unchecked.
    {ON, UPI, BOTH, Act::TransitOff, ON, UPI, OFF, "both bits cleared, local left"},
    {BOTH, VXIP, CL, Act::TransitOff, BOTH, VXIP, OFF, "clipped cleared"},
};

// The channel bits of a port kind inside its record, from the byte maps.
struct Kind {
    // Used only in failure messages to tell the two port kinds apart.
    const char* name;
    std::size_t record;     // block offset of the port tested
    int port;               // its number
    std::uint8_t destMask;  // record byte 0
    std::uint8_t tOn, tClip; // record byte 0
    std::uint8_t sOn, sClip; // record byte 1
    // The read and write functions are stored as pointers so the same rule table runs unchanged
    // against both data and phone records.
    PortChannels (*read)(const ConfigBlock&, int);
    void (*write)(ConfigBlock&, int, const PortChannels&);
};

// Data port 3's record starts at byte 64. Byte 0 holds destination 0x01, transit ON 0x02 and
// transit CLIPPED 0x04. Byte 1 holds local ON 0x01 and CLIPPED 0x02.
const Kind kData{"data port 3", 64, 3, 0x01, 0x02, 0x04, 0x01, 0x02, ReadDataChannels, WriteDataChannels};
// Phone port 2's record at 112 uses the same byte 0 bits as the data record, but its local state
// sits higher in byte 1, at 0x04 and 0x08.
const Kind kPhone{"phone port 2", 112, 2, 0x01, 0x02, 0x04, 0x04, 0x08, ReadPhoneChannels, WritePhoneChannels};

// Turns a stored state into that kind's bits. For example, BOTH with on 0x04 and clip 0x08 gives
// 0x0C, and OFF gives 0.
std::uint8_t Mask(Stored b, std::uint8_t on, std::uint8_t clip)
{
    return static_cast<std::uint8_t>((b == ON || b == BOTH ? on : 0) | (b == CL || b == BOTH ? clip : 0));
}

// `fill` in every byte, the record's byte 0 and 1 channel bits as given.
ConfigBlock WithChannels(const Kind& k, std::uint8_t fill, Stored s, Dest d, Stored t)
{
    // Every byte starts as `fill`, so any bit the rules touch outside the port's own channel bits
    // shows up as a difference.
    ConfigBlock b = FilledBlock(fill);
    std::uint8_t* r = b.MutableBytes() + k.record;
    // Only the bits this kind owns are cleared and rewritten. For kData with fill 0xFF and OFF,
    // UPI, ON: byte 0 becomes (0xFF & ~0x07) | 0x02 = 0xFA, and byte 1 becomes 0xFF & ~0x03 =
    // 0xFC.
    const std::uint8_t own0 = k.destMask | k.tOn | k.tClip, own1 = k.sOn | k.sClip;
    r[0] = static_cast<std::uint8_t>((r[0] & ~own0) | (d == VXIP ? k.destMask : 0) | Mask(t, k.tOn, k.tClip));
    r[1] = static_cast<std::uint8_t>((r[1] & ~own1) | Mask(s, k.sOn, k.sClip));
    return b;
}

// Runs one action on the decoded channels. The return after the switch handles an Act value
// outside the six named ones, leaving the channels unchanged.
PortChannels Apply(const PortChannels& c, Act a)
{
    switch (a) {
    case Act::LocalOn: return LocalPortClick(c, true);
    case Act::LocalOff: return LocalPortClick(c, false);
    case Act::DestUpi: return DestinationChange(c, 0);
    case Act::DestVxIp: return DestinationChange(c, 1);
    case Act::TransitOn: return TransitPortClick(c, true);
    case Act::TransitOff: return TransitPortClick(c, false);
    }
    return c;
}

// Each row runs for both kinds and three fills: all zeros, all ones and a mixed pattern. Expected
// blocks are built by the same WithChannels, so only the channel bits can legitimately differ.
TEST(PortRules, ChannelStateTableOnDataAndPhoneRecords)
{
    for (const Kind* k : {&kData, &kPhone})
        for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0xA5}}) {
            // A 1-based row number, shown in failure messages next to the row's reason.
            int line = 0;
            for (const Row& r : kRules) {
                ++line;
                ConfigBlock b = WithChannels(*k, fill, r.state, r.dest, r.transit);
                // Read, apply the rule, write back: the same round trip an editor makes, so the
                // test also checks that the decoding and encoding agree.
                k->write(b, k->port, Apply(k->read(b, k->port), r.act));
                const ConfigBlock want = WithChannels(*k, fill, r.wantState, r.wantDest, r.wantTransit);
                // The whole block is compared, not just the record, so a write that spills into
                // other bytes fails too.
                EXPECT_TRUE(b == want) << k->name << ", fill 0x" << std::hex << unsigned{fill} << std::dec
                                       << ", row " << line << " (" << r.why << "):" << Diff(b, want);
            }
        }
}

// Data records are 8 bytes apart (port 3 at 64, port 6 at 88) and phone records 16 apart (port 2
// at 112, port 4 at 144). The FM state byte of phone port 4 is its record byte 12, at 156.
TEST(PortRules, ChannelBitsOfOnePortOnly)
{
    // Data port 6 lies at 88, phone port 4 at 144; neighbours stay as they were.
    ConfigBlock b = FilledBlock(0x00);
    WriteDataChannels(b, 6, {{true, true}, 1, {true, true}});
    WritePhoneChannels(b, 4, {{true, true}, 1, {true, true}});
    WriteFmState(b, 4, {true, true});
    ConfigBlock want = FilledBlock(0x00);
    // 0x07 is destination plus both transit bits. 0x03 and 0x0C are both local bits at the data
    // and phone positions.
    want.MutableBytes()[88] = 0x07;
    want.MutableBytes()[89] = 0x03;
    want.MutableBytes()[144] = 0x07;
    want.MutableBytes()[145] = 0x0C;
    want.MutableBytes()[156] = 0x03;
    EXPECT_TRUE(b == want) << Diff(b, want);

    // Reading the written bits back must give every flag and destination 1. Data port 5, at 80,
    // must still decode to all defaults.
    const PortChannels c = ReadPhoneChannels(want, 4);
    EXPECT_TRUE(c.state.on && c.state.clipped && c.transit.on && c.transit.clipped);
    EXPECT_EQ(c.destination, 1u);
    EXPECT_EQ(ReadFmState(want, 4), (StateBits{true, true}));
    EXPECT_EQ(ReadDataChannels(want, 5), PortChannels{});
}

TEST(PortRules, SwitchingLocalPortOnAndOffRestoresTransit)
{
    // Data port 3 starts with local off, UPI and transit ON. Checking local clips the transit
    // (byte 64 becomes 0x04), and unchecking brings it back to ON (0x02).
    ConfigBlock b = WithChannels(kData, 0x00, OFF, UPI, ON);
    WriteDataChannels(b, 3, LocalPortClick(ReadDataChannels(b, 3), true));
    EXPECT_EQ(b.Bytes()[64], 0x04) << "transit CLIPPED";
    EXPECT_EQ(b.Bytes()[65], 0x01) << "local ON";
    WriteDataChannels(b, 3, LocalPortClick(ReadDataChannels(b, 3), false));
    EXPECT_EQ(b.Bytes()[64], 0x02) << "transit ON again";
    EXPECT_EQ(b.Bytes()[65], 0x00);

    // Away from VX-IP clips even with the local port off; back with the
    // local port on restores.
    b = WithChannels(kPhone, 0x00, OFF, VXIP, ON);
    // Leaving VX-IP clears the destination bit and clips the transit, so byte 112 goes from 0x03
    // to 0x04. Checking local keeps the clip, and returning to VX-IP restores ON with the
    // destination bit, giving 0x03.
    WritePhoneChannels(b, 2, DestinationChange(ReadPhoneChannels(b, 2), 0));
    EXPECT_EQ(b.Bytes()[112], 0x04);
    WritePhoneChannels(b, 2, LocalPortClick(ReadPhoneChannels(b, 2), true));
    WritePhoneChannels(b, 2, DestinationChange(ReadPhoneChannels(b, 2), 1));
    EXPECT_EQ(b.Bytes()[112], 0x03) << "VX-IP, transit ON";
    EXPECT_EQ(b.Bytes()[113], 0x04) << "local ON";
}

// TransitEnabled answers only for module 4. There it is false when the destination is UPI and the
// local port has either bit set, and true with VX-IP or with the local port off. For modules 0 to
// 3 and 255 it gives no value, and ShowsDestinationTransit is false.
TEST(PortRules, TransitBoxEnabledOnlyDecidedWithVxIp)
{
    const PortChannels localOnUpi{{true, false}, 0, {}};
    const PortChannels localClippedUpi{{false, true}, 0, {}};
    const PortChannels localOnVxIp{{true, false}, 1, {}};
    const PortChannels localOffUpi{};
    EXPECT_EQ(TransitEnabled(4, localOnUpi), false);
    EXPECT_EQ(TransitEnabled(4, localClippedUpi), false);
    EXPECT_EQ(TransitEnabled(4, localOnVxIp), true);
    EXPECT_EQ(TransitEnabled(4, localOffUpi), true);
    for (std::uint8_t module : std::initializer_list<std::uint8_t>{0, 1, 2, 3, 255}) {
        EXPECT_FALSE(TransitEnabled(module, localOnUpi).has_value()) << int{module};
        EXPECT_FALSE(ShowsDestinationTransit(module)) << int{module};
    }
    EXPECT_TRUE(ShowsDestinationTransit(4));
}

// ---------------------------------------------------------------- captions

TEST(PortRules, StateCaptions)
{
    // The box is checked when either bit is set. A set CLIPPED bit wins over ON for both text and
    // tone.
    EXPECT_EQ(StateCaption({false, false}), (CheckCaption{false, "(Off)", Tone::Normal}));
    EXPECT_EQ(StateCaption({true, false}), (CheckCaption{true, "(On)", Tone::Good}));
    EXPECT_EQ(StateCaption({false, true}), (CheckCaption{true, "(Clipped)", Tone::Alarm}));
    EXPECT_EQ(StateCaption({true, true}), (CheckCaption{true, "(Clipped)", Tone::Alarm}));
    EXPECT_STREQ(OnOffCaption(true), "(On)");
    EXPECT_STREQ(OnOffCaption(false), "(Off)");
}

// ---------------------------------------------------------------- FM state, generator

TEST(PortRules, FmStateBox)
{
    // Phone port 1's record starts at 96, so its byte 12 is block byte 108. Bit 0 is ON and bit 1
    // is CLIPPED. Checking sets only bit 0, unchecking clears both bits, and bits 2 to 7 stay as
    // they were.
    struct {
        std::uint8_t before;
        bool checked;
        std::uint8_t after;
    } const rows[] = {
        {0x00, true, 0x01},  {0x02, true, 0x03}, // CLIPPED bit left alone
        {0x01, true, 0x01},  {0x03, false, 0x00}, {0x02, false, 0x00}, {0x01, false, 0x00},
        {0xFC, true, 0xFD},  {0xFF, false, 0xFC}, // level and baud rate bits kept
    };
    for (const auto& r : rows) {
        ConfigBlock b = FilledBlock(0x5A);
        b.MutableBytes()[108] = r.before; // phone port 1, record byte 12
        WriteFmState(b, 1, FmStateClick(ReadFmState(b, 1), r.checked));
        ConfigBlock want = FilledBlock(0x5A);
        want.MutableBytes()[108] = r.after;
        EXPECT_TRUE(b == want) << "0x" << std::hex << unsigned{r.before} << " " << r.checked << ":" << Diff(b, want);
    }
}

TEST(PortRules, Generator)
{
    // The two tone bits map to a list position. Value 3, with both bits set, shows as position 2.
    EXPECT_EQ(GeneratorPosition(0), 0);
    EXPECT_EQ(GeneratorPosition(1), 1);
    EXPECT_EQ(GeneratorPosition(2), 2);
    EXPECT_EQ(GeneratorPosition(3), 2) << "both tone bits show 1600 Hz";

    // Record byte 1 of phone port 3 (block byte 129): bits 4 and 5.
    struct {
        std::uint8_t before;
        int position;
        std::uint8_t after;
    } const rows[] = {
        {0x00, 1, 0x10}, {0x00, 2, 0x20}, {0x30, 0, 0x00}, {0x30, 1, 0x10},
        {0x10, 2, 0x20}, {0xFF, 0, 0xCF}, {0xFF, -1, 0xCF}, {0xCF, 2, 0xEF},
    };
    for (const auto& r : rows) {
        ConfigBlock b = FilledBlock(0x00);
        b.MutableBytes()[129] = r.before;
        b.PhonePort(3).setGenerator(GeneratorFromPosition(r.position));
        EXPECT_EQ(b.Bytes()[129], r.after) << "0x" << std::hex << unsigned{r.before} << " pos " << r.position;
    }
}

// ---------------------------------------------------------------- lists and levels

TEST(PortRules, ListPositionsAndOutOfListValues)
{
    // A value below the list's count is its own position, and any value from the count upward
    // gives -1. That covers bit rate 4 in the four-entry list and 6 in the six-entry one.
    EXPECT_EQ(ListPosition(0, 11), 0);
    EXPECT_EQ(ListPosition(10, 11), 10);
    EXPECT_EQ(ListPosition(11, 11), -1);
    EXPECT_EQ(ListPosition(255, 11), -1);
    EXPECT_EQ(kPriorityCount, 11u);
    EXPECT_EQ(ListPosition(3, 4), 3) << "MMO 19200";
    EXPECT_EQ(ListPosition(4, 4), -1) << "bit rate 4 in MMO";
    EXPECT_EQ(ListPosition(5, 6), 5) << "TM 9600";
    EXPECT_EQ(ListPosition(6, 6), -1) << "bit rate 6 in TM";
}

TEST(PortRules, LevelOffsets)
{
    // Input levels offered are indices 4 to 18, which is 15 entries. Output levels are indices 6
    // to 19, which is 14 entries.
    EXPECT_EQ(OfferedInputLevels(), 15u);
    EXPECT_EQ(OfferedOutputLevels(), 14u);
    struct {
        unsigned index;
        int input, output;
    } const rows[] = {
        {0, -1, -1},  {3, -1, -1}, {4, 0, -1},   {5, 1, -1},  {6, 2, 0},
        {18, 14, 12}, {19, -1, 13}, {20, -1, -1}, {255, -1, -1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(InputLevelPosition(r.index), r.input) << r.index;
        EXPECT_EQ(OutputLevelPosition(r.index), r.output) << r.index;
    }
    // The reverse mapping adds the same offset back, and it returns nullopt for a negative
    // position or one past the last entry.
    EXPECT_EQ(InputLevelFromPosition(0), 4u);
    EXPECT_EQ(InputLevelFromPosition(14), 18u);
    EXPECT_EQ(InputLevelFromPosition(15), std::nullopt);
    EXPECT_EQ(InputLevelFromPosition(-1), std::nullopt);
    EXPECT_EQ(OutputLevelFromPosition(0), 6u);
    EXPECT_EQ(OutputLevelFromPosition(13), 19u);
    EXPECT_EQ(OutputLevelFromPosition(14), std::nullopt);
    EXPECT_EQ(OutputLevelFromPosition(-1), std::nullopt);
    // The first offered entries are the texts the editor shows first.
    EXPECT_EQ(InputLevelList.Text(4), "-16,0");
    EXPECT_EQ(OutputLevelList.Text(6), "-13,0");
}

// ---------------------------------------------------------------- data port mode

TEST(PortRules, ModeChangeResetsBitRate)
{
    // Mode 0 offers four bit rates and mode 1 offers six, each list starting at its lowest rate.
    EXPECT_EQ(BitRateList(0).count, 4u);
    EXPECT_EQ(BitRateList(0).Text(0), "2400");
    EXPECT_EQ(BitRateList(1).count, 6u);
    EXPECT_EQ(BitRateList(1).Text(0), "100");

    // Data port 2, record byte 0 at 56: bit rate bits 4-6, mode bit 7.
    struct {
        std::uint8_t before;
        unsigned mode;
        std::uint8_t after;
    } const rows[] = {
        {0x30, 1, 0x80}, // MMO 19200 to TM 100
        {0xD0, 0, 0x00}, // TM 1200 to MMO 2400
        {0x80 | 0x50, 1, 0x80}, // TM to TM: the rate still starts over
        {0x7F, 1, 0x8F}, // destination, transit and loop kept
    };
    for (const auto& r : rows) {
        ConfigBlock b = FilledBlock(0x33);
        b.MutableBytes()[56] = r.before;
        ChangeDataMode(b.DataPort(2), r.mode);
        ConfigBlock want = FilledBlock(0x33);
        want.MutableBytes()[56] = r.after;
        EXPECT_TRUE(b == want) << "0x" << std::hex << unsigned{r.before} << ":" << Diff(b, want);
    }
}

// ---------------------------------------------------------------- phone layout

TEST(PortRules, PhoneLayoutByModule)
{
    // Modules 0, 1 and 2 each have a layout, while modules 3, 4 and 255 get nullopt.
    EXPECT_EQ(PhoneLayoutFor(0), (PhoneLayout{true, false, 218, 212}));
    EXPECT_EQ(PhoneLayoutFor(1), (PhoneLayout{false, false, 194, 199}));
    EXPECT_EQ(PhoneLayoutFor(2), (PhoneLayout{false, true, 436, 430}));
    for (std::uint8_t module : std::initializer_list<std::uint8_t>{3, 4, 255})
        EXPECT_EQ(PhoneLayoutFor(module), std::nullopt) << int{module};
}

} // namespace
