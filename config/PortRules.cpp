/*
 * Locates each port's channel bits in the ConfigBlock bytes and turns operator changes into new
 * bit values. Read and Write move a PortChannels between a port's record and its value form; the
 * click and destination rules take and return PortChannels without touching the block, so their
 * result takes effect only once written back. The remaining functions translate field values into
 * list positions or captions and back, returning -1 or an empty optional where a value has no
 * entry.
 */
#include "config/PortRules.h"

#include <algorithm>

namespace km7 {

namespace {

// kClipped holds CLIPPED alone, without ON.
constexpr StateBits kOn{true, false}, kClipped{false, true}, kOff{};

// Where a port's channel bits lie: record offset in the block, and for each
// state its byte in the record with its ON bit (CLIPPED is the next bit).
struct ChannelPlace {
    std::size_t record;
    std::size_t stateByte;
    int stateOn;
};

// Destination is bit 0 and the transit pair bits 1 and 2 of byte 0 in both record kinds; the FM
// pair is bits 0 and 1 of byte 12 in a phone record.
constexpr std::size_t kDestinationByte = 0;
constexpr int kDestinationBit = 0;
constexpr std::size_t kTransitByte = 0;
constexpr int kTransitOn = 1;
constexpr std::size_t kFmByte = 12;
constexpr int kFmOn = 0;

ChannelPlace DataPlace(int port)
{
    // Example: port 0 is clamped to 1 and gives record 48; port n starts at 48 + (n - 1) * kSize,
    // with its state pair at bits 0 and 1 of byte 1.
    port = std::clamp(port, 1, static_cast<int>(ConfigBlock::kDataPorts));
    return {48 + DataPortRecord::kSize * static_cast<std::size_t>(port - 1), 1, 0};
}

ChannelPlace PhonePlace(int port)
{
    port = std::clamp(port, 1, static_cast<int>(ConfigBlock::kPhonePorts));
    // A phone port's state pair is bits 2 and 3 of byte 1 of its record.
    return {96 + PhonePortRecord::kSize * static_cast<std::size_t>(port - 1), 1, 2};
}

StateBits GetPair(const ConfigBlock& block, std::size_t byte, int onBit)
{
    const std::uint8_t* b = block.Bytes();
    // ON is at onBit, CLIPPED at the next bit.
    return {detail::GetBits(b, byte, onBit, 1) != 0, detail::GetBits(b, byte, onBit + 1, 1) != 0};
}

void SetPair(ConfigBlock& block, std::size_t byte, int onBit, StateBits s)
{
    std::uint8_t* b = block.MutableBytes();
    // Both bits are written every time, so a StateBits fully replaces the stored pair.
    detail::SetBits(b, byte, onBit, 1, s.on ? 1u : 0u);
    detail::SetBits(b, byte, onBit + 1, 1, s.clipped ? 1u : 0u);
}

PortChannels Read(const ConfigBlock& block, const ChannelPlace& p)
{
    PortChannels c;
    c.state = GetPair(block, p.record + p.stateByte, p.stateOn);
    c.destination = detail::GetBits(block.Bytes(), p.record + kDestinationByte, kDestinationBit, 1);
    c.transit = GetPair(block, p.record + kTransitByte, kTransitOn);
    return c;
}

void Write(ConfigBlock& block, const ChannelPlace& p, const PortChannels& c)
{
    SetPair(block, p.record + p.stateByte, p.stateOn, c.state);
    detail::SetBits(block.MutableBytes(), p.record + kDestinationByte, kDestinationBit, 1, c.destination);
    SetPair(block, p.record + kTransitByte, kTransitOn, c.transit);
}

} // namespace

PortChannels ReadDataChannels(const ConfigBlock& block, int port) { return Read(block, DataPlace(port)); }
void WriteDataChannels(ConfigBlock& block, int port, const PortChannels& c) { Write(block, DataPlace(port), c); }
PortChannels ReadPhoneChannels(const ConfigBlock& block, int port) { return Read(block, PhonePlace(port)); }
void WritePhoneChannels(ConfigBlock& block, int port, const PortChannels& c) { Write(block, PhonePlace(port), c); }

StateBits ReadFmState(const ConfigBlock& block, int port)
{
    return GetPair(block, PhonePlace(port).record + kFmByte, kFmOn);
}

void WriteFmState(ConfigBlock& block, int port, StateBits s) { SetPair(block, PhonePlace(port).record + kFmByte, kFmOn, s); }

PortChannels LocalPortClick(PortChannels c, bool checked)
{
    if (checked) {
        // Checking a channel already ON or CLIPPED changes nothing.
        if (c.state.Enabled())
            return c;
        c.state = kOn;
        // Example: destination UPI with transit ON; checking the local box gives local ON and
        // transit CLIPPED. With destination VX-IP the transit stays ON.
        if (c.destination == kDestinationUpi && c.transit.on)
            c.transit = kClipped;
    } else {
        // Unchecking returns a clipped transit to ON; an OFF or ON transit is left alone.
        c.state = kOff;
        if (c.transit.clipped)
            c.transit = kOn;
    }
    return c;
}

PortChannels DestinationChange(PortChannels c, unsigned destination)
{
    // Only the lowest bit is kept: 2 counts as UPI, 3 as VX-IP.
    c.destination = destination & 1u;
    // Towards VX-IP, a clipped transit returns to ON when the local channel is ON, and a local
    // state holding only CLIPPED becomes ON. Towards UPI, an ON transit becomes CLIPPED whatever
    // the local state.
    if (c.destination == kDestinationVxIp) {
        if (c.state.on) {
            if (c.transit.clipped)
                c.transit = kOn;
        } else if (c.state.clipped) {
            c.state = kOn;
        }
    } else if (c.transit.on) {
        c.transit = kClipped;
    }
    return c;
}

PortChannels TransitPortClick(PortChannels c, bool checked)
{
    if (!checked) {
        c.transit = kOff;
        return c;
    }
    if (c.transit.Enabled())
        return c;
    // Example: local ON going to UPI makes a newly checked transit CLIPPED at once; otherwise it
    // becomes ON.
    if (c.state.on && c.destination == kDestinationUpi)
        c.transit.clipped = true;
    else
        c.transit.on = true;
    return c;
}

std::optional<bool> TransitEnabled(std::uint8_t port1Module, const PortChannels& c)
{
    // Empty for every module but VX-IP, so the caller leaves the box as it is.
    if (port1Module != kPort1ModuleVxIp)
        return std::nullopt;
    return !(c.state.Enabled() && c.destination == kDestinationUpi);
}

bool ShowsDestinationTransit(std::uint8_t port1Module) { return port1Module == kPort1ModuleVxIp; }

StateBits FmStateClick(StateBits s, bool checked)
{
    // Unchecking clears both bits, even when CLIPPED alone was set.
    if (!checked)
        return kOff;
    s.on = true;
    return s;
}

CheckCaption StateCaption(StateBits s)
{
    // CLIPPED wins when both bits are set.
    if (s.clipped)
        return {true, "(Clipped)", Tone::Alarm};
    if (s.on)
        return {true, "(On)", Tone::Good};
    return {false, "(Off)", Tone::Normal};
}

const char* OnOffCaption(bool on) { return on ? "(On)" : "(Off)"; }

int ListPosition(unsigned value, std::size_t count)
{
    // Example: value 11 with count 11 gives -1, value 10 gives entry 10.
    return value < count ? static_cast<int>(value) : -1;
}

std::size_t OfferedInputLevels() { return InputLevelList.count - kFirstOfferedInputLevel; }
std::size_t OfferedOutputLevels() { return OutputLevelList.count - kFirstOfferedOutputLevel; }

namespace {

int OffsetPosition(unsigned value, unsigned first, std::size_t count)
{
    // Example: input level 4 gives position 0, 3 gives -1, and any value of first + count or above
    // gives -1.
    return value < first ? -1 : ListPosition(value - first, count);
}

std::optional<unsigned> OffsetValue(int position, unsigned first, std::size_t count)
{
    // The inverse: position 0 gives `first`; a negative or too large position gives none.
    if (position < 0 || static_cast<std::size_t>(position) >= count)
        return std::nullopt;
    return static_cast<unsigned>(position) + first;
}

} // namespace

int InputLevelPosition(unsigned inputLevel)
{
    return OffsetPosition(inputLevel, kFirstOfferedInputLevel, OfferedInputLevels());
}

int OutputLevelPosition(unsigned outputLevel)
{
    return OffsetPosition(outputLevel, kFirstOfferedOutputLevel, OfferedOutputLevels());
}

std::optional<unsigned> InputLevelFromPosition(int position)
{
    return OffsetValue(position, kFirstOfferedInputLevel, OfferedInputLevels());
}

std::optional<unsigned> OutputLevelFromPosition(int position)
{
    return OffsetValue(position, kFirstOfferedOutputLevel, OfferedOutputLevels());
}

namespace {
constexpr unsigned kTone1200 = 1, kTone1600 = 2;
}

int GeneratorPosition(unsigned generator)
{
    // The 1600 Hz bit wins: field value 3 shows position 2.
    if (generator & kTone1600)
        return 2;
    return (generator & kTone1200) ? 1 : 0;
}

unsigned GeneratorFromPosition(int position)
{
    switch (position) {
    case 1: return kTone1200;
    case 2: return kTone1600;
    default: return 0;
    }
}

// Mode 0 gets MmoRateList; every other mode gets TmRateList.
const ValueList& BitRateList(unsigned mode) { return mode == 0 ? MmoRateList : TmRateList; }

void ChangeDataMode(DataPortRecord record, unsigned mode)
{
    record.setMode(mode);
    // Bit rate 0 is written after the mode, so the rate index starts at the new mode's first
    // entry.
    record.setBitRate(0);
}

std::optional<PhoneLayout> PhoneLayoutFor(std::uint8_t phoneModule)
{
    switch (phoneModule) {
    // Only FXS shows the acoustic controls and only 4TF the four-wire group; any other code
    // returns empty.
    case kPhoneFxs: return PhoneLayout{true, false, 218, 212};
    case kPhoneFxo: return PhoneLayout{false, false, 194, 199};
    case kPhone4tf: return PhoneLayout{false, true, 436, 430};
    default: return std::nullopt;
    }
}

} // namespace km7
