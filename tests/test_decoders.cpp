/*
 * Checks the monitor decoders against worked cases: device type and version from the model and
 * revision bytes, cable and module texts with their tones, durations and grouped counts, the
 * identification record and the state block as they fill a MonitorDisplay, the VX-IP status
 * indicators, channel rows from a ConfigBlock, and the per-type rate tables. Several tests call
 * DecodeIdentification and DecodeStateBlock in turn on one display. This matters because the rate
 * texts depend on the model and link status the last record left. The record's indicators in turn
 * follow the interface the last state block chose.
 */
#include "monitor/Decoders.h"

#include <gtest/gtest.h>

using namespace km7;

TEST(Decoders, DeviceTypeTable)
{
    struct Case {
        int model, revision, code;
        const char* name;
        const char* mux;
    };
    const Case cases[] = {
        {1, 3, 1, "MUX_TYPE_OLD", "KM-7-TL"},      {1, 4, 1, "MUX_TYPE_OLD", "KM-7-TL"},
        {1, 2, 255, "MUX_TYPE_UNKNOWN", "KM-7-TL ???"}, {2, 9, 2, "MUX_TYPE_3ch", "KM-7-TL"},
        {3, 0, 3, "MUX_TYPE_1ch", "KM-7-TL-1"},    {4, 7, 4, "MUX_TYPE_2ch", "KM-7-TL-2"},
        {0, 3, 255, "MUX_TYPE_UNKNOWN", "KM-7-TL ???"}, {9, 3, 255, "MUX_TYPE_UNKNOWN", "KM-7-TL ???"},
    };
    for (const auto& c : cases) {
        const auto t = DecodeDeviceType(static_cast<std::uint8_t>(c.model), static_cast<std::uint8_t>(c.revision));
        // Streaming model and revision names the failing case, since the loop has no other label.
        EXPECT_EQ(t.code, c.code) << c.model << "/" << c.revision;
        EXPECT_STREQ(t.settingName, c.name);
        EXPECT_STREQ(t.muxText, c.mux);
    }
}

// The last part comes from the 16-bit word. The cases expect 0x1A05 to give 11005 and 0xF000 to
// give 15000, so a hex digit above 9 appears as its two-digit decimal value. The revision is
// printed with two digits (5 gives 05), and 0x0000 still gives 000.
TEST(Decoders, VersionText)
{
    struct Case {
        int model, revision;
        std::uint16_t word;
        const char* text;
    };
    const Case cases[] = {
        {2, 5, 0x0209, "2.05.209"}, {3, 12, 0x0007, "3.12.007"}, {1, 0, 0x1A05, "1.00.11005"},
        {3, 5, 0x0000, "3.05.000"}, {3, 5, 0x000A, "3.05.010"},  {3, 5, 0x0100, "3.05.100"},
        {3, 5, 0xF000, "3.05.15000"}, {255, 255, 0x0030, "255.255.030"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionText(static_cast<std::uint8_t>(c.model), static_cast<std::uint8_t>(c.revision), c.word),
                  c.text);
}

// Several codes share one text: 4 and 12 both read RS-449/530, and every tested code from 18 to 30
// reads "DCE not support" with Notice. 31 is No Cable with Good, and 0 and 15 are Cable error with
// Alarm.
TEST(Decoders, CableTable)
{
    struct Case {
        unsigned code;
        const char* text;
        Tone tone;
    };
    const Case cases[] = {
        {2, "DTE RS-232/V.24", Tone::Normal}, {4, "DTE RS-449/530", Tone::Normal},
        {12, "DTE RS-449/530", Tone::Normal}, {5, "DTE RS-485", Tone::Normal},
        {14, "DTE V.35", Tone::Normal},       {18, "DCE not support", Tone::Notice},
        {20, "DCE not support", Tone::Notice},      {21, "DCE not support", Tone::Notice},
        {28, "DCE not support", Tone::Notice},      {30, "DCE not support", Tone::Notice},
        {31, "No Cable", Tone::Good},            {15, "Cable error", Tone::Alarm},
        {0, "Cable error", Tone::Alarm},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CableText(c.code), (TonedText{c.text, c.tone})) << c.code;

    // cableCode is built from the circuits and line-status bytes. Circuits 0x01 with line status
    // 0xF0 give 31 (No Cable), and clearing the circuits gives 15 (Cable error), which ties the
    // record's fields to the table above.
    IdentificationRecord r;
    r.setCircuits(0x01);
    r.setLineStatus(0xF0);
    EXPECT_EQ(r.cableCode(), 31u);
    r.setCircuits(0x00);
    EXPECT_EQ(r.cableCode(), 15u);
}

TEST(Decoders, ModulesText)
{
    EXPECT_EQ(ModulesText(255, 255), (TonedText{"Not detected", Tone::Notice}));
    EXPECT_EQ(ModulesText(0, 0), (TonedText{"FXS, E1", Tone::Normal}));
    EXPECT_EQ(ModulesText(1, 2), (TonedText{"FXO, ETH100", Tone::Normal}));
    EXPECT_EQ(ModulesText(2, 4), (TonedText{"4TF, VX-IP", Tone::Normal}));
    EXPECT_EQ(ModulesText(255, 1), (TonedText{"???, ETH", Tone::Normal}));
    EXPECT_EQ(ModulesText(7, 3), (TonedText{"???", Tone::Alarm}));
    EXPECT_EQ(ModulesText(0, 255), (TonedText{"FXS", Tone::Normal}));
}

TEST(Decoders, DurationAndGroupedCount)
{
    // Worked numbers: 90061 = 86400 + 3600 + 60 + 1, which gives 1 d 1:01:01. 4294967295 s is
    // 49710 days (4294944000 s) plus 23295 s, which is 6:28:15. Hours carry no leading zero, and
    // minutes and seconds always have two digits.
    const std::pair<std::int64_t, const char*> durations[] = {
        {59, "0:00:59"}, {3600, "1:00:00"}, {90061, "1 d 1:01:01"}, {864000, "10 d 0:00:00"}, {0, "0:00:00"},
        {4294967295LL, "49710 d 6:28:15"},
    };
    for (auto [s, text] : durations)
        EXPECT_EQ(DurationText(s), text) << s;
    // Dots go every three characters counted from the right. The largest cases, INT32_MIN and
    // 4294967295, show that the signed 64-bit input covers both 32-bit ranges.
    const std::pair<std::int64_t, const char*> counts[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.000"},
        {1234567, "1.234.567"},
        {4294967, "4.294.967"},
        {1234567890, "1.234.567.890"},
        {-1000, "-1.000"},
        {-100, "-.100"}, // the minus sign counts as a character
        {-123456789, "-.123.456.789"},
        {INT32_MIN, "-2.147.483.648"},
        {4294967295LL, "4.294.967.295"},
    };
    for (auto [n, text] : counts)
        EXPECT_EQ(GroupedCountText(n), text) << n;
}

TEST(Decoders, StatisticsSumsWrapAt32BitsAndShowUnsigned)
{
    MonitorDisplay d;
    IdentificationRecord r;
    r.setTimeCount0(0xFFFFFFFFu); // time count 0 = -1 when added
    r.setFullTimeCount(61);
    r.setCurrentTimeCount(0);
    r.setRxOkA(0x7FFFFFFF);
    r.setRxOkB(1);
    r.setRxErrA(999);
    r.setRxErrB(1);
    DecodeIdentification(d, r.Bytes(), IdentificationRecord::kSize);
    // Each sum of two 32-bit fields wraps modulo 2^32 and prints unsigned. Fill time is 61 +
    // 0xFFFFFFFF, which wraps to 60 and gives 0:01:00. Current time is 0 + 0xFFFFFFFF =
    // 4294967295, which gives 49710 d 6:28:15. rxOk is 0x7FFFFFFF + 1 = 2147483648 with no sign,
    // and rxErr is 999 + 1 = 1000.
    EXPECT_EQ(d.fillTime.text, "0:01:00");
    EXPECT_EQ(d.currTime.text, "49710 d 6:28:15");
    EXPECT_EQ(d.rxOk.text, "2.147.483.648");
    EXPECT_EQ(d.rxErr.text, "1.000");
}

TEST(Decoders, ShortIdentificationReadsZeros)
{
    MonitorDisplay d;
    const std::uint8_t few[] = {5, 0, 0, 0};
    // The bytes past the four given are read as zeros. Model 0 gives type 255, the version is
    // 0.00.000, the state is Error, and module codes 0 and 0 give "FXS, E1". The leading 5 shows
    // as five seconds of fill time.
    DecodeIdentification(d, few, sizeof few);
    EXPECT_EQ(d.deviceType, 255);
    EXPECT_EQ(d.version.text, "0.00.000");
    EXPECT_EQ(d.state, (TonedText{"Error", Tone::Alarm}));
    EXPECT_EQ(d.fillTime.text, "0:00:05");
    EXPECT_EQ(d.modules.text, "FXS, E1");
    // A null record of length 0 decodes as all zeros, overwriting the fill time left by the call
    // above.
    DecodeIdentification(d, nullptr, 0);
    EXPECT_EQ(d.fillTime.text, "0:00:00");
}

TEST(Decoders, IndicatorsFollowTheKeptInterface)
{
    MonitorDisplay d;
    IdentificationRecord r;
    r.setE1Alarms(0x03);   // LOF, LOS
    r.setCircuits(0x3E);   // all five circuits
    // The display is fresh, so the interface is UPI and Port 2 lights from circuits 0x3E. The E1
    // alarms byte is ignored.
    DecodeIdentification(d, r.Bytes(), 48); // the all-zero block says UPI
    EXPECT_EQ(d.p2, (Port2Indicators{Tone::Lit, Tone::Lit, Tone::Lit, Tone::Lit, Tone::Lit}));
    EXPECT_EQ(d.e1[E1Indicator::LOF], Tone::Unknown) << "E1 untouched under UPI";

    ConfigBlock e1;
    e1.setLiType(1);
    // A state block with line-interface type 1 switches the kept interface to E1 before the next
    // record. That record lights LOF and LOS from 0x03 and leaves RA dark. Port 2 is then not
    // updated, even though the circuits dropped to 0.
    DecodeStateBlock(d, e1.Bytes(), ConfigBlock::kSize);
    r.setCircuits(0x00);
    DecodeIdentification(d, r.Bytes(), 48);
    EXPECT_EQ(d.e1[E1Indicator::LOF], Tone::Lit);
    EXPECT_EQ(d.e1[E1Indicator::LOS], Tone::Lit);
    EXPECT_EQ(d.e1[E1Indicator::RA], Tone::Dark);
    EXPECT_EQ(d.p2[Port2Indicator::DCD], Tone::Lit) << "Port 2 keeps its last colours";

    // Bits 0x02 and 0x10 light exactly the first two positions, so the bit order does not simply
    // follow the indicator order.
    const auto p2 = Port2CircuitIndicators(0x02 | 0x10); // DTR, DSR
    EXPECT_EQ(p2, (Port2Indicators{Tone::Lit, Tone::Lit, Tone::Dark, Tone::Dark, Tone::Dark}));
}

TEST(Decoders, VxIpCases)
{
    VxIpDisplay d;
    // Under the bootloader, the four slots show FirmWare, RAM, Network interface and a hidden
    // fourth. Bit 0x01 leaves FirmWare dark, adding 0x10 lights it, and 0x10 alone turns it to
    // Alarm.
    ApplyVxIpStatus(d, 0x01); // bootloader, firmware present
    EXPECT_EQ(d.state, (Indicator{Tone::Dark, "Bootloader", true}));
    EXPECT_EQ(d.n1, (Indicator{Tone::Dark, "FirmWare", true}));
    EXPECT_EQ(d.n2, (Indicator{Tone::Alarm, "RAM", true}));
    EXPECT_EQ(d.n3, (Indicator{Tone::Alarm, "Network interface", true}));
    EXPECT_FALSE(d.n4.visible);
    ApplyVxIpStatus(d, 0x11);
    EXPECT_EQ(d.n1.tone, Tone::Lit);
    ApplyVxIpStatus(d, 0x10);
    EXPECT_EQ(d.n1.tone, Tone::Alarm) << "firmware missing";

    const VxIpDisplay before = d;
    // A fault status rewrites only the state indicator and leaves n1 to n4 as they were.
    ApplyVxIpStatus(d, 0x16); // fault wins over active
    EXPECT_EQ(d.state, (Indicator{Tone::Alarm, "Fault", true}));
    EXPECT_EQ(d.n1, before.n1);
    EXPECT_EQ(d.n4, before.n4);

    // Active relabels the slots LINK1, LINK2, TX and RX. 0x10 lights LINK1, 0x80 lights RX, and
    // n4, hidden under the bootloader, becomes visible.
    ApplyVxIpStatus(d, 0x04 | 0x10 | 0x80);
    EXPECT_EQ(d.state, (Indicator{Tone::Lit, "Active", true}));
    EXPECT_EQ(d.n1, (Indicator{Tone::Lit, "LINK1", true}));
    EXPECT_EQ(d.n2, (Indicator{Tone::Dark, "LINK2", true}));
    EXPECT_EQ(d.n3, (Indicator{Tone::Dark, "TX", true}));
    EXPECT_EQ(d.n4, (Indicator{Tone::Lit, "RX", true})) << "shown again after the bootloader";
}

TEST(Decoders, ChannelRows)
{
    ConfigBlock b;
    auto p1 = b.PhonePort(1);
    p1.setState(ChannelState::ON);
    p1.setFmState(ChannelState::ON);
    p1.setPriority(0);
    auto p2 = b.PhonePort(2);
    p2.setState(ChannelState::OFF);
    p2.setDestination(1);
    p2.setTransit(ChannelState::CLIPPED);
    p2.setPriority(10);
    // The raw write sets both state bits of phone 4, a value no setter gives, and the decoder is
    // expected to read it as ON.
    b.MutableBytes()[96 + 48 + 1] |= 0x0C; // phone 4: ON and CLIPPED
    b.PhonePort(4).setPriority(255);
    auto d1 = b.DataPort(1);
    d1.setState(ChannelState::ON);
    d1.setMode(1);
    d1.setBitRate(0);
    auto d2 = b.DataPort(2);
    d2.setState(ChannelState::CLIPPED);
    d2.setDestination(1);
    d2.setMode(0);
    d2.setBitRate(3);
    b.DataPort(3).setMode(0);
    b.DataPort(3).setBitRate(4);
    b.DataPort(4).setMode(1);
    b.DataPort(4).setBitRate(6);
    b.setEthState(ChannelState::ON);
    b.setEthBitRate(96);
    b.setEthPriority(2);

    const ChannelRows fourTf = DecodeChannels(b, 2, 4);
    EXPECT_EQ(fourTf.phone[0].info, (TonedText{"On, UPI     FM On", Tone::Good}));
    EXPECT_EQ(fourTf.phone[0].priority, "Pri 1");
    EXPECT_EQ(fourTf.phone[1].info, (TonedText{"Off, VX-IP   FM Off", Tone::Normal}));
    EXPECT_TRUE(fourTf.phone[1].transitVisible);
    EXPECT_EQ(fourTf.phone[1].transit, (TonedText{"Transit Clip", Tone::Alarm}));
    EXPECT_EQ(fourTf.phone[1].priority, "Pri 11");
    EXPECT_EQ(fourTf.phone[3].info.tone, Tone::Good) << "both bits read as ON";
    EXPECT_EQ(fourTf.phone[3].priority, "Pri 256");
    EXPECT_EQ(fourTf.data[0].info, (TonedText{"On, UPI, TM 100", Tone::Good}));
    EXPECT_EQ(fourTf.data[1].info, (TonedText{"Clipped, VX-IP, MMO 19200", Tone::Alarm}));
    EXPECT_EQ(fourTf.data[2].info.text, "Off, UPI, MMO ???");
    EXPECT_EQ(fourTf.data[3].info.text, "Off, UPI, TM ???");
    EXPECT_EQ(fourTf.data[0].transit, (TonedText{"Transit Off", Tone::Normal}));
    // The Ethernet rate scales the stored value: 96 gives 25600 bit/s, so 1 gives 266.67, printed
    // truncated as 266 further down.
    EXPECT_EQ(fourTf.ethernet, (TonedText{"On, 25600 bit/s", Tone::Good}));
    EXPECT_EQ(fourTf.ethernetPri, "Pri 3");

    // With FXO and E1 modules there is no FM text, though the padding stays. Transit is hidden in
    // every row, the Ethernet text is "No module", and the priority is empty.
    const ChannelRows fxo = DecodeChannels(b, 1, 0);
    EXPECT_EQ(fxo.phone[0].info.text, "On, UPI     ") << "no FM text without a 4TF module";
    for (const auto& row : fxo.phone)
        EXPECT_FALSE(row.transitVisible);
    for (const auto& row : fxo.data)
        EXPECT_FALSE(row.transitVisible);
    EXPECT_EQ(fxo.ethernet, (TonedText{"No module", Tone::Normal}));
    EXPECT_EQ(fxo.ethernetPri, "");

    b.setEthBitRate(1);
    // Second-slot codes 1 (ETH) and 2 (ETH100) both show an Ethernet rate, and a stored 0 shows 0
    // bit/s.
    EXPECT_EQ(DecodeChannels(b, 0, 1).ethernet.text, "On, 266 bit/s");
    b.setEthBitRate(0);
    EXPECT_EQ(DecodeChannels(b, 0, 2).ethernet.text, "On, 0 bit/s");
}

TEST(Decoders, StateBlockRates)
{
    MonitorDisplay d;
    // Before any device type is known the rate texts are empty.
    ConfigBlock b;
    b.setLiBitRate(2);
    // No record has set a model yet, so the rate table is empty and index 2 yields just
    // "Internal".
    DecodeStateBlock(d, b.Bytes(), ConfigBlock::kSize);
    EXPECT_EQ(d.bitRatePx, (TonedText{"Internal", Tone::Normal}));

    IdentificationRecord r;
    r.setModelByte(3);
    r.setLineStatus(0x01 | (3 << 1)); // link up, external index 3
    DecodeIdentification(d, r.Bytes(), 48);
    b.setLiBitRate(1);
    b.setBitRateTotal(960);
    b.setBitRateOccupied(1000);
    // Model 3 loads its table, so internal index 1 adds "  9,6 ". Total 960 and occupied 1000 are
    // shown as tenfold bit/s, so the free rate is 9600 - 10000 = -400, printed with its sign and a
    // Normal tone.
    DecodeStateBlock(d, b.Bytes(), ConfigBlock::kSize);
    EXPECT_EQ(d.interface.text, "UPI");
    EXPECT_EQ(d.bitRatePx, (TonedText{"  9,6 Internal", Tone::Normal}));
    EXPECT_EQ(d.occupied, (TonedText{"10000 bit/s", Tone::Normal}));
    EXPECT_EQ(d.freeRate, (TonedText{"-400 bit/s", Tone::Normal}));

    b.setLiBitRateSource(1); // the rate comes from the record now
    // With source 1 the index is taken from the record's line status (3), which gives " 16,8
    // External" from model 3's table.
    DecodeStateBlock(d, b.Bytes(), ConfigBlock::kSize);
    EXPECT_EQ(d.bitRatePx.text, " 16,8 External");

    r.setModelByte(4);
    r.setLineStatus(0x00 | (7 << 1)); // link down, index 7
    DecodeIdentification(d, r.Bytes(), 48);
    DecodeStateBlock(d, b.Bytes(), ConfigBlock::kSize);
    EXPECT_EQ(d.bitRatePx, (TonedText{" ???", Tone::Alarm}));
    EXPECT_EQ(d.occupied.tone, Tone::Alarm);
    EXPECT_EQ(d.rateTexts[3], " 33,6 ");

    // Unknown type: the texts keep what they held.
    r.setModelByte(9);
    DecodeIdentification(d, r.Bytes(), 48);
    b.setLiBitRateSource(0);
    b.setLiType(1);
    b.setLiBitRate(6);
    DecodeStateBlock(d, b.Bytes(), ConfigBlock::kSize);
    // Model 9 leaves model 4's table in place, so internal index 6 gives " 12,0 ", and type 1
    // names the interface E1.
    EXPECT_EQ(d.bitRatePx.text, " 12,0 Internal");
    EXPECT_EQ(d.interface.text, "E1");
}

TEST(Decoders, RateTextTables)
{
    // Tables differ per model. Models 1 and 2 give whole numbers without a decimal comma.
    EXPECT_EQ(Port2RateTexts(3)[1], "  9,6 ");
    EXPECT_EQ(Port2RateTexts(3)[6], "  5,6 ");
    EXPECT_EQ(Port2RateTexts(4)[5], " 50,4 ");
    EXPECT_EQ(Port2RateTexts(1)[6], " 16 ");
    EXPECT_EQ(Port2RateTexts(2)[4], " 64 ");
}
