// Field rules of the line side editors (line interface, UPI port, E1 port)
// and of the Ethernet port editor: which entries their lists offer on a
// device, how list entries map to block fields, and how the line bit rate
// follows the UPI clock and the number of E1 timeslots.
#pragma once

#include "config/PortRules.h"
#include "config/UConfigBlock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace km7 {

// The contents a drop-down list gets when it is rebuilt.
struct ItemList {
    bool unchanged = false;          // keep the list exactly as it is; nothing below applies
    std::vector<std::string> items;  // the new entries, in order
    int dropDownRows = 0;            // rows of the opened list; 0 keeps the list's current number
    bool readOnly = false;           // the operator cannot pick another entry
    int selected = -1;               // entry selected after the rebuild, -1 for none

    bool operator==(const ItemList&) const = default;
};

// The four lists that the setup window rebuilds before its editors fill.
struct SetupItemLists {
    ItemList lineBitRate;    // line interface, RzComboBoxBR
    ItemList ethNomBitRate;  // Ethernet, RzComboBoxNBR
    ItemList upiClockFreq;   // UPI, RzComboBoxCF
    ItemList e1Timeslots;    // E1, RzComboBoxNTS
};

// The lists for a device type code and the block's liType, e1TwoTs and
// upiClockFreq (any nonzero clock value counts as 128 kHz).
SetupItemLists MakeSetupItemLists(std::uint8_t deviceType, unsigned liType, unsigned e1TwoTs, unsigned upiClockFreq);

// The block's liType: the line interface is UPI or E1.
inline constexpr unsigned kLiTypeUpi = 0, kLiTypeE1 = 1;

// The line interface type list for a Port 1 module type: "UPI" and "E1"
// without a module, "UPI" alone and read-only with one.
ItemList LineTypeItems(std::uint8_t port1Module);

// --- line bit rate -----------------------------------------------------------

// Entry i of the line bit-rate list stands for liBitRate i + 1; rate code 0
// (no rate) has no entry. -1 when the code has no entry among `count`.
int LineRateEntry(unsigned liBitRate, int count);
// The liBitRate of a picked entry, none for no entry.
std::optional<unsigned> LiBitRateOfEntry(int entry);

// The line bit-rate list after the UPI clock or the number of E1 timeslots
// changed: a restricted line (64 kHz clock, one timeslot) carries up to
// "48 Kbps".
struct LineRateRebuild {
    std::vector<std::string> items;
    int selected = -1;                 // entry to select
    std::optional<unsigned> liBitRate; // new liBitRate when the rate had to come down
};
// `previousEntry`: the entry the line list had selected before (-1 none).
LineRateRebuild RebuildLineRates(bool restricted, int previousEntry);
// The number of timeslots shown as "1" restricts the line.
bool TimeslotsRestrictLine(const std::string& numberOfTsText);
// The clock frequency shown as "64" restricts the line.
bool ClockRestrictsLine(const std::string& clockFreqText);

// --- E1 timeslot mapping -----------------------------------------------------

// "1" .. "31" for one timeslot, "2-3" .. "30-31" for pairs.
std::vector<std::string> MappingItems(bool twoTimeslots);
// The mapping entry that shows e1TsMapping, -1 for none (0 or a value
// that has no entry).
int MappingEntry(unsigned e1TsMapping, bool twoTimeslots);
// The e1TsMapping of a picked entry, none when the entry does not exist.
std::optional<unsigned> TsMappingOfEntry(int entry, bool twoTimeslots);

// --- Ethernet port -----------------------------------------------------------

// Which of the module-dependent Ethernet controls are offered.
struct EthernetControls {
    bool duplexFilter = false; // duplex and filter labels and check boxes shown
    bool compression = false;  // compression label and check box shown and enabled
    bool speed = false;        // speed label and list shown and enabled

    bool operator==(const EthernetControls&) const = default;
};
// `hundredMbit`: the module is a TQR-100. A VX-IP module (4) offers state,
// priority and nominal rate only.
EthernetControls EthernetControlsFor(std::uint8_t port1Module, bool hundredMbit);

// How the state check box shows the two state bits.
// From the ON and CLIPPED bits of ethState (both set shows clipped).
CheckCaption EthStateViewOf(const ConfigBlock& block);
// The operator ticked or cleared the state box: ticking an OFF channel makes
// it ON and leaves an enabled one as it is; clearing clears both bits.
void EthStateClick(ConfigBlock& block, bool checked);

} // namespace km7
