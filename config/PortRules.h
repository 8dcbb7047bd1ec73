// The field rules of the data port and phone port editors: which entry or
// caption a control shows for a field, and which bits an operator's change
// writes. The editors only call these and paint the result.
#pragma once

#include "common/Tone.h"
#include "config/UConfigBlock.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <optional>

namespace km7 {

// Port 1 module types (identification record byte 38): none (the line
// interface is E1 or UPI), the Ethernet modules TQR and TQR-100, and the IP
// module VX-IP, which carries destination and transit. Other values (255
// when nothing was detected) are no module the program knows.
inline constexpr std::uint8_t kPort1ModuleNone = 0, kPort1ModuleTqr = 1, kPort1ModuleTqr100 = 2;
inline constexpr std::uint8_t kPort1ModuleVxIp = 4;
// Phone module types.
inline constexpr std::uint8_t kPhoneFxs = 0, kPhoneFxo = 1, kPhone4tf = 2;

// The two bits of a ChannelState field as they are stored: unlike
// ChannelState they tell "ON" from "ON and CLIPPED".
struct StateBits {
    bool on = false;
    bool clipped = false;
    bool Enabled() const { return on || clipped; }
    bool operator==(const StateBits&) const = default;
};

// A port's local channel, where it goes, and its transit channel: the three
// fields the channel-state rules keep consistent.
struct PortChannels {
    StateBits state;
    unsigned destination = 0; // 0 UPI, 1 VX-IP
    StateBits transit;
    bool operator==(const PortChannels&) const = default;
};

inline constexpr unsigned kDestinationUpi = 0, kDestinationVxIp = 1;

// Reading and writing the channels of data port n (1..6) and phone port n
// (1..4); out-of-range n is clamped like the block's own port access. A
// write touches only the destination bit and the four state bits.
PortChannels ReadDataChannels(const ConfigBlock& block, int port);
void WriteDataChannels(ConfigBlock& block, int port, const PortChannels& c);
PortChannels ReadPhoneChannels(const ConfigBlock& block, int port);
void WritePhoneChannels(ConfigBlock& block, int port, const PortChannels& c);
// A phone port's FM modem state.
StateBits ReadFmState(const ConfigBlock& block, int port);
void WriteFmState(ConfigBlock& block, int port, StateBits s);

// The channel-state rules: an enabled transit channel yields to an enabled
// local channel (CLIPPED) while the local channel goes to UPI, and comes
// back (ON) when the local channel is switched off or sent to the IP module.
PortChannels LocalPortClick(PortChannels c, bool checked);
PortChannels DestinationChange(PortChannels c, unsigned destination);
PortChannels TransitPortClick(PortChannels c, bool checked);
// Whether the transit check box can be used: none with a module other than
// VX-IP (the box keeps its enabled state), otherwise not while the local
// channel is enabled and goes to UPI.
std::optional<bool> TransitEnabled(std::uint8_t port1Module, const PortChannels& c);
// Destination and transit are shown only with the IP module on port 1.
bool ShowsDestinationTransit(std::uint8_t port1Module);

// FM modem state box: checking sets the ON bit and leaves CLIPPED alone;
// unchecking clears both.
StateBits FmStateClick(StateBits s, bool checked);

// Check box caption and tone of a state's two bits.
struct CheckCaption {
    bool checked;
    const char* text; // "(On)", "(Clipped)", "(Off)"
    Tone tone;
    bool operator==(const CheckCaption& o) const
    {
        return checked == o.checked && std::string_view(text) == o.text && tone == o.tone;
    }
};
CheckCaption StateCaption(StateBits s);
// Captions of plain on/off boxes (echo state, suppression): "(On)", "(Off)".
const char* OnOffCaption(bool on);

// The entry a fixed list of `count` entries selects for `value`, or -1 (no
// selection) for a value beyond the list.
int ListPosition(unsigned value, std::size_t count);
inline constexpr std::size_t kPriorityCount = 11; // "1" .. "11"

// The phone editor offers InputLevelList from entry 4 ("-16,0") and
// OutputLevelList from entry 6 ("-13,0"), each to its end.
inline constexpr unsigned kFirstOfferedInputLevel = 4, kFirstOfferedOutputLevel = 6;
std::size_t OfferedInputLevels();  // 15
std::size_t OfferedOutputLevels(); // 14
// List position for a block index; -1 below the first offered entry or
// beyond the list.
int InputLevelPosition(unsigned inputLevel);
int OutputLevelPosition(unsigned outputLevel);
// Block index for a list position; none for a position outside the list.
std::optional<unsigned> InputLevelFromPosition(int position);
std::optional<unsigned> OutputLevelFromPosition(int position);

// Test tone generator (2-bit field: 1 = 1200 Hz bit, 2 = 1600 Hz bit) and
// its list "Off", "1200 Hz", "1600 Hz". Both bits set shows 1600 Hz; any
// position but 1 and 2 writes both bits clear.
int GeneratorPosition(unsigned generator);
unsigned GeneratorFromPosition(int position);

// Data port: the bit rates of a mode (0 MMO, 1 TM), and the mode change,
// which starts the new mode at its first rate.
const ValueList& BitRateList(unsigned mode);
void ChangeDataMode(DataPortRecord record, unsigned mode);

// What the phone editor shows for a phone module type, and its sizes. None
// for a type that is not a module: the editor stays as it was.
struct PhoneLayout {
    bool acoust;          // RzLabelA, RzCheckBoxA
    bool fourTf;          // suppression, signalling, levels, generator, FM modem
    int frameHeight;
    int groupHeight;
    bool operator==(const PhoneLayout&) const = default;
};
std::optional<PhoneLayout> PhoneLayoutFor(std::uint8_t phoneModule);

} // namespace km7
