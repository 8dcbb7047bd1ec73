// Field rules of the line interface, UPI, E1 and Ethernet editors.
#include "config/LineRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace km7;

namespace {

using Items = std::vector<std::string>;

// Renders an ItemList for failure messages. A list flagged unchanged prints only "unchanged"; any
// other list prints each item quoted, then its drop-down rows, whether it is read-only or
// selectable, and the selected index.
std::string Show(const ItemList& l)
{
    if (l.unchanged)
        return "unchanged";
    std::string s = "{";
    for (const auto& i : l.items)
        s += "\"" + i + "\" ";
    return s + "} rows " + std::to_string(l.dropDownRows) + (l.readOnly ? " read-only" : " selectable") +
           " selected " + std::to_string(l.selected);
}

} // namespace

// A single mapping m expects entry m - 1. With pairs it expects (m - 1) / 2 in integer division,
// so 6 gives 2 and 7 gives 3. A mapping of 0 gives -1 in both modes.
TEST(LineRules, MappingEntryOfTheBlockValue)
{
    struct Case {
        unsigned mapping;
        bool two;
        int entry;
    } cases[] = {
        {1, false, 0},   {2, false, 1},  {31, false, 30}, {0, false, -1}, {0, true, -1},
        {2, true, 0},    {6, true, 2},   {7, true, 3},    {1, true, 0},   {30, true, 14},
        {31, true, -1},  // (31 - 1) / 2 = 15: the pair list has entries 0..14 only
        {32, false, -1}, // wider than the field
    };
    for (const auto& c : cases)
        EXPECT_EQ(MappingEntry(c.mapping, c.two), c.entry) << c.mapping << (c.two ? " pairs" : " single");
}

// This inverts MappingEntry over the list texts. A single entry e gives e + 1 for 0..30, and a
// pair entry e gives 2e + 2 for 0..14. A negative entry, or one past the list, gives no value.
TEST(LineRules, BlockValueOfAPickedMappingEntry)
{
    struct Case {
        int entry;
        bool two;
        std::optional<unsigned> mapping;
    } cases[] = {
        {0, false, 1u},  {30, false, 31u},         {31, false, std::nullopt}, {-1, false, std::nullopt},
        {0, true, 2u},   {2, true, 6u},            {14, true, 30u},           {15, true, std::nullopt},
        {-1, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TsMappingOfEntry(c.entry, c.two), c.mapping) << c.entry << (c.two ? " pairs" : " single");
}

// Pair entry e reads "2e+2-2e+3", so entry 2 is "6-7", matching TsMappingOfEntry(2, true) == 6.
TEST(LineRules, MappingListTexts)
{
    const Items single = MappingItems(false);
    ASSERT_EQ(single.size(), 31u);
    EXPECT_EQ(single.front(), "1");
    EXPECT_EQ(single[9], "10");
    EXPECT_EQ(single.back(), "31");
    const Items pairs = MappingItems(true);
    ASSERT_EQ(pairs.size(), 15u);
    EXPECT_EQ(pairs.front(), "2-3");
    EXPECT_EQ(pairs[2], "6-7");
    EXPECT_EQ(pairs[4], "10-11");
    EXPECT_EQ(pairs.back(), "30-31");
}

// The restricted list stops at index 2. A previous selection of 3 or 4 is clamped to 2 and
// reported as liBitRate 3, which is the clamped entry plus one. A selection that still fits, or
// -1, is kept, and no code is reported for it.
TEST(LineRules, LineRateListFollowsClockAndTimeslots)
{
    const Items restricted = {"16 Kbps", "32 Kbps", "48 Kbps"};
    const Items full = {"16 Kbps", "32 Kbps", "48 Kbps", "64 Kbps", "80 Kbps"};
    struct Case {
        bool restricted;
        int before;
        Items items;
        int selected;
        std::optional<unsigned> liBitRate;
    } cases[] = {
        {true, 3, restricted, 2, 3u}, // "64 Kbps" comes down to "48 Kbps"
        {true, 4, restricted, 2, 3u}, // "80 Kbps" too
        {true, 2, restricted, 2, std::nullopt},
        {true, 1, restricted, 1, std::nullopt}, // "32 Kbps" stays
        {true, -1, restricted, -1, std::nullopt},
        {false, 4, full, 4, std::nullopt},
        {false, 1, full, 1, std::nullopt},
        {false, -1, full, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        const LineRateRebuild r = RebuildLineRates(c.restricted, c.before);
        EXPECT_EQ(r.items, c.items) << c.restricted << " " << c.before;
        EXPECT_EQ(r.selected, c.selected) << c.restricted << " " << c.before;
        EXPECT_EQ(r.liBitRate, c.liBitRate) << c.restricted << " " << c.before;
    }
}

// Of the shown texts, only "1" restricts the line through the timeslots and only "64" restricts it
// through the clock. An empty text restricts neither.
TEST(LineRules, WhichShownValuesRestrictTheLine)
{
    // The E1 editor: one timeslot; the UPI editor: a 64 kHz clock.
    EXPECT_TRUE(TimeslotsRestrictLine("1"));
    EXPECT_FALSE(TimeslotsRestrictLine("2"));
    EXPECT_FALSE(TimeslotsRestrictLine(""));
    EXPECT_TRUE(ClockRestrictsLine("64"));
    EXPECT_FALSE(ClockRestrictsLine("128"));
    EXPECT_FALSE(ClockRestrictsLine(""));
}

// LineRateEntry(code, count) maps codes 1..count to entries 0..count-1. Code 0, a code past the
// count, or an empty list gives -1. LiBitRateOfEntry adds one to the tested entries 0 and 5, and
// gives no value for -1 or 7.
TEST(LineRules, LineRateEntriesAndCodes)
{
    EXPECT_EQ(LineRateEntry(0, 5), -1) << "no rate";
    EXPECT_EQ(LineRateEntry(1, 5), 0);
    EXPECT_EQ(LineRateEntry(5, 5), 4);
    EXPECT_EQ(LineRateEntry(4, 3), -1) << "beyond a restricted list";
    EXPECT_EQ(LineRateEntry(6, 6), 5);
    EXPECT_EQ(LineRateEntry(7, 6), -1);
    EXPECT_EQ(LineRateEntry(1, 0), -1) << "an empty list";
    EXPECT_EQ(LiBitRateOfEntry(0), 1u);
    EXPECT_EQ(LiBitRateOfEntry(5), 6u);
    EXPECT_EQ(LiBitRateOfEntry(-1), std::nullopt);
    EXPECT_EQ(LiBitRateOfEntry(7), std::nullopt);
}

TEST(LineRules, SetupListsPerDeviceType)
{
    const ItemList unchanged{true, {}, 0, false, -1};
    const Items ethBase = {" 8 kBit/s", "16 kBit/s"};
    const Items ethFour = {" 8 kBit/s", "16 kBit/s", "24 kBit/s", "32 kBit/s", "40 kBit/s"};
    const Items ethAll = {" 8 kBit/s", "16 kBit/s", "24 kBit/s", "32 kBit/s",
                          "40 kBit/s", "48 kBit/s", "56 kBit/s", "64 kBit/s"};
    const Items lineLow = {"16 Kbps", "32 Kbps", "48 Kbps"};
    const Items lineAll = {"16 Kbps", "32 Kbps", "48 Kbps", "64 Kbps", "80 Kbps"};
    // These one-item lists are read-only with entry 0 selected. The two-item lists below are
    // selectable, also with entry 0 selected.
    const ItemList cf64{false, {"64"}, 0, true, 0};
    const ItemList ts1{false, {"1"}, 0, true, 0};
    const ItemList cfBoth{false, {"64", "128"}, 0, false, 0};
    const ItemList tsBoth{false, {"1", "2"}, 0, false, 0};
    struct Case {
        std::uint8_t type;
        unsigned liType, twoTs, clock;
        // line, eth, cf and nts are the expected lineBitRate, ethNomBitRate, upiClockFreq and
        // e1Timeslots. For type 2 the line list gets five rows only with E1 and two timeslots.
        // Type 1 gets them whenever liType and twoTs are both 1.
        ItemList line, eth, cf, nts;
    } cases[] = {
        {3, 1, 1, 1,
         {false, {"9,6 Kbps", "14,4 Kbps", "16,8 Kbps", "19,2 Kbps", "24,0 Kbps"}, 5, false, -1},
         {false, ethBase, 0, false, -1}, cf64, ts1},
        {4, 0, 0, 1,
         {false, {"24,0 Kbps", "28,8 Kbps", "33,6 Kbps", "38,4 Kbps", "50,4 Kbps", "12,0 Kbps"}, 6, false, -1},
         {false, ethFour, 5, false, -1}, cf64, ts1},
        // E1 with a pair of timeslots: the full list, five rows.
        {2, 1, 1, 0, {false, lineAll, 5, false, -1}, {false, ethAll, 8, false, -1}, cfBoth, tsBoth},
        // E1 with one timeslot: the clock does not count.
        {2, 1, 0, 1, {false, lineLow, 0, false, -1}, {false, ethAll, 8, false, -1}, cfBoth, tsBoth},
        // UPI at 128 kHz (and 2, 3 count as 128): full list, rows kept.
        {2, 0, 0, 1, {false, lineAll, 0, false, -1}, {false, ethAll, 8, false, -1}, cfBoth, tsBoth},
        {2, 0, 0, 3, {false, lineAll, 0, false, -1}, {false, ethAll, 8, false, -1}, cfBoth, tsBoth},
        // UPI at 64 kHz: the timeslots do not count.
        {2, 0, 1, 0, {false, lineLow, 0, false, -1}, {false, ethAll, 8, false, -1}, cfBoth, tsBoth},
        // Type 1 keeps its number-of-timeslots list.
        {1, 1, 1, 0, {false, lineAll, 5, false, -1}, {false, ethAll, 8, false, -1}, cfBoth, unchanged},
        {1, 0, 0, 0, {false, lineLow, 0, false, -1}, {false, ethAll, 8, false, -1}, cfBoth, unchanged},
        {255, 1, 1, 1, {false, {}, 0, false, -1}, {false, ethBase, 0, false, -1}, unchanged, unchanged},
        {0, 0, 0, 1, {false, {}, 0, false, -1}, {false, ethBase, 0, false, -1}, unchanged, unchanged},
    };
    // Each of the four lists is compared as a whole, with Show printing what was actually
    // produced.
    for (const auto& c : cases) {
        const SetupItemLists l = MakeSetupItemLists(c.type, c.liType, c.twoTs, c.clock);
        const std::string at = "type " + std::to_string(c.type) + " li " + std::to_string(c.liType) + " two " +
                               std::to_string(c.twoTs) + " clock " + std::to_string(c.clock);
        EXPECT_EQ(l.lineBitRate, c.line) << at << ": " << Show(l.lineBitRate);
        EXPECT_EQ(l.ethNomBitRate, c.eth) << at << ": " << Show(l.ethNomBitRate);
        EXPECT_EQ(l.upiClockFreq, c.cf) << at << ": " << Show(l.upiClockFreq);
        EXPECT_EQ(l.e1Timeslots, c.nts) << at << ": " << Show(l.e1Timeslots);
    }
}

TEST(LineRules, LineTypeListPerModule)
{
    // Only module 0 offers a choice of interface, and neither list preselects an entry.
    EXPECT_EQ(LineTypeItems(0), (ItemList{false, {"UPI", "E1"}, 0, false, -1}));
    for (std::uint8_t module : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{255}})
        EXPECT_EQ(LineTypeItems(module), (ItemList{false, {"UPI"}, 0, true, -1})) << int(module);
}

// The expected flags are given in the order duplexFilter, compression, speed. Module 4 gets none
// of them, whatever the hundred flag says.
TEST(LineRules, EthernetControlsPerModule)
{
    struct Case {
        std::uint8_t module;
        bool hundred;
        EthernetControls c;
    } cases[] = {
        {1, false, {true, true, false}}, // TQR: compression
        {2, true, {true, false, true}},  // TQR-100: speed
        {4, false, {false, false, false}},
        {4, true, {false, false, false}}, // VX-IP: never the bridge controls
    };
    for (const auto& c : cases) {
        const EthernetControls got = EthernetControlsFor(c.module, c.hundred);
        EXPECT_EQ(got.duplexFilter, c.c.duplexFilter) << int(c.module);
        EXPECT_EQ(got.compression, c.c.compression) << int(c.module);
        EXPECT_EQ(got.speed, c.c.speed) << int(c.module);
    }
}

// Byte 160 drives the view. With 0x10 set it shows clipped, even together with 0x08. With only
// 0x08 it shows on. With neither it shows off, and the other bits are ignored, as 0xE7 shows.
TEST(LineRules, EthernetStateBox)
{
    struct View {
        std::uint8_t byte160;
        bool checked;
        std::string caption;
        Tone tone;
    } views[] = {
        {0x00, false, "(Off)", Tone::Normal},
        {0x08, true, "(On)", Tone::Good},
        {0x10, true, "(Clipped)", Tone::Alarm},
        {0x18, true, "(Clipped)", Tone::Alarm}, // both bits: shown clipped
        {0xE7, false, "(Off)", Tone::Normal},
    };
    for (const auto& v : views) {
        ConfigBlock b;
        b.MutableBytes()[160] = v.byte160;
        const CheckCaption got = EthStateViewOf(b);
        EXPECT_EQ(got.checked, v.checked) << int(v.byte160);
        EXPECT_EQ(std::string(got.text), v.caption) << int(v.byte160);
        EXPECT_EQ(got.tone, v.tone) << int(v.byte160);
    }

    // Ticking sets 0x08 only when neither 0x08 nor 0x10 is set. Clearing removes both bits and
    // keeps the rest, so 0xFF becomes 0xE7.
    struct Click {
        std::uint8_t before;
        bool checked;
        std::uint8_t after;
    } clicks[] = {
        {0x00, true, 0x08}, {0xE7, true, 0xEF}, // OFF becomes ON, other bits stay
        {0x10, true, 0x10}, {0x18, true, 0x18}, {0x08, true, 0x08}, // enabled stays as it is
        {0x18, false, 0x00}, {0xFF, false, 0xE7}, {0x10, false, 0x00},
    };
    for (const auto& c : clicks) {
        ConfigBlock b;
        b.MutableBytes()[160] = c.before;
        // The neighbours get distinct patterns so that a click writing outside byte 160 would show
        // up.
        b.MutableBytes()[159] = 0x5A;
        b.MutableBytes()[161] = 0xA5;
        EthStateClick(b, c.checked);
        EXPECT_EQ(b.Bytes()[160], c.after) << int(c.before) << (c.checked ? " ticked" : " cleared");
        EXPECT_EQ(b.Bytes()[159], 0x5A);
        EXPECT_EQ(b.Bytes()[161], 0xA5);
    }
}
