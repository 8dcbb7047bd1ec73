// What the main window shows about the device, as data: every text with its
// tone and every indicator's tone, decoded from the identification record
// and the configuration block. The widgets only paint this.
#pragma once

#include "common/Tone.h"
#include "config/UConfigBlock.h"
#include "monitor/IdentRecord.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace km7 {

struct DeviceType {
    std::uint8_t code;
    const char* settingName; // VORXType
    const char* muxText;     // StaticTextMux
};

DeviceType DecodeDeviceType(std::uint8_t model, std::uint8_t revision);
std::string VersionText(std::uint8_t model, std::uint8_t revision, std::uint16_t versionWord);
TonedText StateText(std::uint8_t lineStatus);
TonedText CableText(unsigned cableCode);
TonedText ModulesText(std::uint8_t phoneModule, std::uint8_t port1Module);
// Counts and times from the device are 32-bit sums shown as unsigned; the
// functions also take negative values.
std::string DurationText(std::int64_t seconds);
std::string GroupedCountText(std::int64_t n);

// The six Port 2 rate texts (index 1..6; index 0 unused) of a device type
// code 1..4.
std::array<std::string, 7> Port2RateTexts(std::uint8_t deviceType);

// Channel rows.
struct ChannelRow {
    TonedText info;
    bool transitVisible = false;
    TonedText transit;
    std::string priority;
    bool operator==(const ChannelRow&) const = default;
};

struct ChannelRows {
    std::array<ChannelRow, 4> phone;
    std::array<ChannelRow, 6> data;
    TonedText ethernet;
    std::string ethernetPri;
};

ChannelRows DecodeChannels(const ConfigBlock& block, std::uint8_t phoneModule, std::uint8_t port1Module);

// A row of indicators, one tone each, reached by their names.
template <typename Name, std::size_t N>
class Indicators {
public:
    static constexpr std::size_t kCount = N;
    Indicators() { tones_.fill(Tone::Unknown); }
    Indicators(std::initializer_list<Tone> tones) { std::copy(tones.begin(), tones.end(), tones_.begin()); }
    Tone& operator[](Name n) { return tones_[static_cast<std::size_t>(n)]; }
    Tone operator[](Name n) const { return tones_[static_cast<std::size_t>(n)]; }
    Tone& at(std::size_t i) { return tones_.at(i); }
    Tone at(std::size_t i) const { return tones_.at(i); }
    void fill(Tone t) { tones_.fill(t); }
    auto begin() const { return tones_.begin(); }
    auto end() const { return tones_.end(); }
    bool operator==(const Indicators&) const = default;

private:
    std::array<Tone, N> tones_;
};

// The E1 alarms, in the order of their bits 0..7.
enum class E1Indicator { LOF, LOS, RA, AI, LOT, E, CRC, CV };
using E1Indicators = Indicators<E1Indicator, 8>;
E1Indicators E1AlarmIndicators(std::uint8_t alarms);
// The Port 2 circuits, in the window's order.
enum class Port2Indicator { DTR, DSR, RTS, CTS, DCD };
using Port2Indicators = Indicators<Port2Indicator, 5>;
Port2Indicators Port2CircuitIndicators(std::uint8_t circuits);

struct Indicator {
    Tone tone = Tone::Unknown;
    std::string label;
    bool visible = true;
    bool operator==(const Indicator&) const = default;
};

struct VxIpDisplay {
    Indicator state{Tone::Unknown, "Active", true};
    Indicator n1{Tone::Unknown, "FirmWare", true};
    Indicator n2{Tone::Unknown, "SRAM", true};
    Indicator n3{Tone::Unknown, "Network Interface", true};
    Indicator n4{Tone::Unknown, "...", true};
};

// Updates the VX-IP group from its status byte; a fault keeps the four
// lower indicators as they were.
void ApplyVxIpStatus(VxIpDisplay& d, std::uint8_t status);

// Everything the main window shows and keeps about the device.
struct MonitorDisplay {
    IdentificationRecord ident;
    ConfigBlock block;
    std::uint8_t deviceType = 0;
    std::array<std::string, 7> rateTexts{}; // index 1..6

    TonedText mux, version, state, interface, cable, modules, bitRatePx, occupied, freeRate;
    TonedText fillTime, currTime, rxOk, rxErr;
    ChannelRows channels;
    E1Indicators e1;
    Port2Indicators p2;
    VxIpDisplay vxip;
    bool vxipVisible = false;
};

// Decodes an identification response (data of any length; missing bytes
// read as zero).
void DecodeIdentification(MonitorDisplay& d, const std::uint8_t* data, std::size_t size);
// Decodes a state response and makes it the current block.
void DecodeStateBlock(MonitorDisplay& d, const std::uint8_t* data, std::size_t size);

// "Port 2 bit rate" shown for a block and record.
TonedText BitRatePxText(const ConfigBlock& block, const IdentificationRecord& ident,
                           const std::array<std::string, 7>& rateTexts);

} // namespace km7
