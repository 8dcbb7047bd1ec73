/*
 * Builds drop-down contents for the line, UPI, E1 and Ethernet editors from device type codes and
 * block field values, and converts between list entries and block values. MakeSetupItemLists sets
 * all four lists at once; RebuildLineRates then reshapes the line rate list from a restricted flag
 * of the kind TimeslotsRestrictLine and ClockRestrictsLine derive from the shown texts. The
 * restricted and full rate lists share their leading entries, so an index means the same rate in
 * both. Each conversion returns -1 or an empty optional where a value has no entry.
 */
#include "config/LineRules.h"

namespace km7 {

namespace {

// The restricted list is the first three entries of the full list, so entry i stands for rate code
// i + 1 in both.
const std::vector<std::string> kRestrictedRates = {"16 Kbps", "32 Kbps", "48 Kbps"};
const std::vector<std::string> kFullRates = {"16 Kbps", "32 Kbps", "48 Kbps", "64 Kbps", "80 Kbps"};

// 31 single timeslots "1" to "31", and 15 pairs "2-3" to "30-31".
constexpr int kSingleEntries = 31, kPairEntries = 15;

} // namespace

SetupItemLists MakeSetupItemLists(std::uint8_t deviceType, unsigned liType, unsigned e1TwoTs, unsigned upiClockFreq)
{
    SetupItemLists l;
    l.ethNomBitRate.items = {" 8 kBit/s", "16 kBit/s"};
    // These two lists stay unchanged unless the device type below replaces them; type 1 keeps its
    // timeslot list.
    l.upiClockFreq.unchanged = true;
    l.e1Timeslots.unchanged = true;
    switch (deviceType) {
    case 3:
    case 4:
        if (deviceType == 3) {
            l.lineBitRate.items = {"9,6 Kbps", "14,4 Kbps", "16,8 Kbps", "19,2 Kbps", "24,0 Kbps"};
            l.lineBitRate.dropDownRows = 5;
        } else {
            l.lineBitRate.items = {"24,0 Kbps", "28,8 Kbps", "33,6 Kbps", "38,4 Kbps", "50,4 Kbps", "12,0 Kbps"};
            l.lineBitRate.dropDownRows = 6;
            l.ethNomBitRate.items.insert(l.ethNomBitRate.items.end(), {"24 kBit/s", "32 kBit/s", "40 kBit/s"});
            l.ethNomBitRate.dropDownRows = 5;
        }
        // Types 3 and 4 fix the clock at "64" and the timeslots at "1", each a single read-only
        // entry that is selected.
        l.upiClockFreq = ItemList{false, {"64"}, 0, true, 0};
        l.e1Timeslots = ItemList{false, {"1"}, 0, true, 0};
        break;
    case 1:
    case 2: {
        // Example: E1 with e1TwoTs 1, or UPI with any nonzero clock, gets all five rates; E1 with
        // one timeslot or UPI with clock 0 gets three. Only the E1 pair case sets 5 rows;
        // otherwise 0 keeps the current row count.
        const bool e1Pair = liType == 1 && e1TwoTs == 1;
        const bool upiFast = liType == 0 && upiClockFreq != 0;
        l.lineBitRate.items = e1Pair || upiFast ? kFullRates : kRestrictedRates;
        if (e1Pair)
            l.lineBitRate.dropDownRows = 5;
        l.ethNomBitRate.items.insert(l.ethNomBitRate.items.end(), {"24 kBit/s", "32 kBit/s", "40 kBit/s",
                                                                   "48 kBit/s", "56 kBit/s", "64 kBit/s"});
        l.ethNomBitRate.dropDownRows = 8;
        l.upiClockFreq = ItemList{false, {"64", "128"}, 0, false, 0};
        if (deviceType == 2)
            l.e1Timeslots = ItemList{false, {"1", "2"}, 0, false, 0};
        break;
    }
    default:
        break; // an empty line list and the two lowest Ethernet rates
    }
    return l;
}

ItemList LineTypeItems(std::uint8_t port1Module)
{
    // Any module value other than none, known or not, allows only UPI, read-only; no entry is
    // selected in either case.
    if (port1Module == kPort1ModuleNone)
        return ItemList{false, {"UPI", "E1"}, 0, false, -1};
    return ItemList{false, {"UPI"}, 0, true, -1};
}

int LineRateEntry(unsigned liBitRate, int count)
{
    // Example: liBitRate 3 with count 5 gives entry 2; 0 or 6 gives -1.
    if (liBitRate == 0 || liBitRate > static_cast<unsigned>(count))
        return -1;
    return static_cast<int>(liBitRate) - 1;
}

std::optional<unsigned> LiBitRateOfEntry(int entry)
{
    // Seven rate codes fit the field; entry 6 would be code 7.
    if (entry < 0 || entry > 6)
        return std::nullopt;
    // Entry 0 gives rate code 1, entry 6 gives code 7.
    return static_cast<unsigned>(entry) + 1;
}

LineRateRebuild RebuildLineRates(bool restricted, int previousEntry)
{
    LineRateRebuild r;
    if (restricted) {
        r.items = kRestrictedRates;
        // Example: restricted with previous entry 4 ("80 Kbps") drops to entry 2 ("48 Kbps") and
        // reports liBitRate 3 for the block; entries 0 to 2 are kept as they were.
        if (previousEntry > 2) {
            r.selected = 2;
            r.liBitRate = 3;
        } else {
            r.selected = previousEntry;
        }
    } else {
        r.items = kFullRates;
        // The full list begins with the restricted one, so the previous entry keeps its rate; only
        // an entry past 4 loses its selection.
        r.selected = previousEntry < static_cast<int>(r.items.size()) ? previousEntry : -1;
    }
    // Any value below -1 from the caller ends as no selection.
    if (r.selected < -1)
        r.selected = -1;
    return r;
}

// The texts must match exactly: " 1" or "128" do not restrict.
bool TimeslotsRestrictLine(const std::string& numberOfTsText) { return numberOfTsText == "1"; }

bool ClockRestrictsLine(const std::string& clockFreqText) { return clockFreqText == "64"; }

std::vector<std::string> MappingItems(bool twoTimeslots)
{
    std::vector<std::string> items;
    if (twoTimeslots) {
        // Entry k - 1 shows timeslots 2k and 2k + 1: k 1 gives "2-3", k 15 gives "30-31".
        for (int k = 1; k <= kPairEntries; ++k)
            items.push_back(std::to_string(2 * k) + "-" + std::to_string(2 * k + 1));
    } else {
        for (int k = 1; k <= kSingleEntries; ++k)
            items.push_back(std::to_string(k));
    }
    return items;
}

int MappingEntry(unsigned e1TsMapping, bool twoTimeslots)
{
    if (e1TsMapping == 0)
        return -1;
    // Example with pairs: mapping 4 gives (4 - 1) / 2 = 1, "4-5"; mapping 31 gives 15, past the 15
    // pairs, so -1. With one timeslot, mapping 31 gives entry 30.
    const unsigned entry = twoTimeslots ? (e1TsMapping - 1) / 2 : e1TsMapping - 1;
    const unsigned count = twoTimeslots ? kPairEntries : kSingleEntries;
    return entry < count ? static_cast<int>(entry) : -1;
}

std::optional<unsigned> TsMappingOfEntry(int entry, bool twoTimeslots)
{
    const int count = twoTimeslots ? kPairEntries : kSingleEntries;
    if (entry < 0 || entry >= count)
        return std::nullopt;
    const unsigned e = static_cast<unsigned>(entry);
    // Pair entry 1 gives mapping 4, single entry 0 gives mapping 1.
    return twoTimeslots ? 2 * e + 2 : e + 1;
}

EthernetControls EthernetControlsFor(std::uint8_t port1Module, bool hundredMbit)
{
    // A VX-IP module shows none of the three controls.
    if (port1Module == kPort1ModuleVxIp)
        return {};
    // Every other module value shows duplex and filter; the 100 Mbit module gets the speed list in
    // place of compression.
    return EthernetControls{true, !hundredMbit, hundredMbit};
}

CheckCaption EthStateViewOf(const ConfigBlock& block)
{
    // ON is bit 3 and CLIPPED bit 4 of byte 160; StateCaption lets CLIPPED win when both are set.
    const bool on = detail::GetBits(block.Bytes(), 160, 3, 1) != 0;
    const bool clipped = detail::GetBits(block.Bytes(), 160, 4, 1) != 0;
    return StateCaption({on, clipped}); // the port editors' caption rule
}

void EthStateClick(ConfigBlock& block, bool checked)
{
    // Unchecking writes OFF; checking writes ON only from OFF, so a clipped channel stays clipped.
    if (!checked)
        block.setEthState(ChannelState::OFF);
    else if (block.ethState() == ChannelState::OFF) // neither bit set
        block.setEthState(ChannelState::ON);
}

} // namespace km7
