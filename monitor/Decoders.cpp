/*
 * Turns the device's identification record and state block into the texts, tones and indicators of
 * a MonitorDisplay. DecodeIdentification and DecodeStateBlock each store their record in the
 * display, and each reads what the other stored last. Identification decoding uses the stored
 * block's interface type to choose between E1 and port 2 indicators. State decoding uses the
 * stored identification's device type, rate index, modules and link. The other functions are pure
 * mappings from codes or bit fields to text and tone.
 */
#include "monitor/Decoders.h"

#include <algorithm>

namespace km7 {

DeviceType DecodeDeviceType(std::uint8_t model, std::uint8_t revision)
{
    switch (model) {
    case 1:
        // Model 1 is recognised only with revision 3 or 4; anything else falls through to the
        // unknown type 255.
        if (revision == 3 || revision == 4)
            return {1, "MUX_TYPE_OLD", "KM-7-TL"};
        break;
    case 2: return {2, "MUX_TYPE_3ch", "KM-7-TL"};
    case 3: return {3, "MUX_TYPE_1ch", "KM-7-TL-1"};
    case 4: return {4, "MUX_TYPE_2ch", "KM-7-TL-2"};
    default: break;
    }
    return {255, "MUX_TYPE_UNKNOWN", "KM-7-TL ???"};
}

std::string VersionText(std::uint8_t model, std::uint8_t revision, std::uint16_t versionWord)
{
    std::string digits;
    bool leading = true;
    // Each nibble of the word, from high to low, is printed as a decimal number, with leading zero
    // nibbles skipped. A nibble above 9 prints as two digits. Example: model 2, revision 5, word
    // 0x0123 gives "2.05.123", and word 0x0007 pads to "007".
    for (int i = 3; i >= 0; --i) {
        const unsigned d = (versionWord >> (4 * i)) & 0xFu;
        // The lowest nibble is always kept, so a zero word gives "0", padded to "000".
        if (leading && d == 0 && i > 0)
            continue;
        leading = false;
        digits += std::to_string(d);
    }
    if (digits.size() == 1)
        digits = "00" + digits;
    else if (digits.size() == 2)
        digits = "0" + digits;
    std::string rev = std::to_string(revision);
    if (rev.size() == 1)
        rev = "0" + rev;
    return std::to_string(model) + "." + rev + "." + digits;
}

TonedText StateText(std::uint8_t lineStatus)
{
    // Only bit 0 of the line status is tested.
    return (lineStatus & 1u) ? TonedText{"Normal", Tone::Normal} : TonedText{"Error", Tone::Alarm};
}

TonedText CableText(unsigned code)
{
    switch (code) {
    case 2: return {"DTE RS-232/V.24", Tone::Normal};
    case 4:
    case 12: return {"DTE RS-449/530", Tone::Normal};
    case 5: return {"DTE RS-485", Tone::Normal};
    case 14: return {"DTE V.35", Tone::Normal};
    case 18:
    case 20:
    case 21:
    case 28:
    case 30: return {"DCE not support", Tone::Notice};
    case 31: return {"No Cable", Tone::Good};
    default: return {"Cable error", Tone::Alarm};
    }
}

TonedText ModulesText(std::uint8_t phone, std::uint8_t port1)
{
    // Only when both codes are 255 is the result "Not detected"; one unknown code alone does not
    // count.
    if (phone == 255 && port1 == 255)
        return {"Not detected", Tone::Notice};
    TonedText t;
    switch (phone) {
    case 0: t = {"FXS", Tone::Normal}; break;
    case 1: t = {"FXO", Tone::Normal}; break;
    case 2: t = {"4TF", Tone::Normal}; break;
    default: t = {"???", Tone::Alarm}; break;
    }
    const char* suffix = nullptr;
    switch (port1) {
    case 0: suffix = ", E1"; break;
    case 1: suffix = ", ETH"; break;
    case 2: suffix = ", ETH100"; break;
    case 4: suffix = ", VX-IP"; break;
    default: break;
    }
    if (suffix) {
        t.text += suffix;
        t.tone = Tone::Normal;
    }
    return t;
}

std::string DurationText(std::int64_t s)
{
    // Example: 90061 s gives 1 day, 1 h, 1 min and 1 s, so "1 d 1:01:01". Hours are not padded and
    // the day part appears only when non-zero.
    const std::int64_t d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60, c = s % 60;
    auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    std::string t;
    if (d > 0)
        t = std::to_string(d) + " d ";
    return t + std::to_string(h) + ":" + two(m) + ":" + two(c);
}

std::string GroupedCountText(std::int64_t n)
{
    const std::string s = std::to_string(n);
    const std::size_t len = s.size();
    if (len <= 3)
        return s;
    // At most four groups: the head takes whatever is left of the last nine.
    const std::size_t groups = len >= 10 ? 3 : len >= 7 ? 2 : 1;
    std::string out = s.substr(0, len - 3 * groups);
    for (std::size_t g = groups; g > 0; --g)
        out += "." + s.substr(len - 3 * g, 3);
    return out;
}

std::array<std::string, 7> Port2RateTexts(std::uint8_t deviceType)
{
    switch (deviceType) {
    // Entry 0 is empty: callers only use indexes 1 to 6. Types 3 and 4 are the one- and
    // two-channel devices from DecodeDeviceType; every other type takes the default list.
    case 3: return {"", "  9,6 ", " 14,4 ", " 16,8 ", " 19,2 ", " 24,0 ", "  5,6 "};
    case 4: return {"", " 24,0 ", " 28,8 ", " 33,6 ", " 38,4 ", " 50,4 ", " 12,0 "};
    default: return {"", " 16 ", " 32 ", " 48 ", " 64 ", " 80 ", " 16 "};
    }
}

namespace {

TonedText StatePrefix(ChannelState s)
{
    switch (s) {
    case ChannelState::ON: return {"On, ", Tone::Good};
    case ChannelState::CLIPPED: return {"Clipped, ", Tone::Alarm};
    default: return {"Off, ", Tone::Normal};
    }
}

TonedText TransitText(ChannelState s)
{
    switch (s) {
    case ChannelState::ON: return {"Transit On", Tone::Good};
    case ChannelState::CLIPPED: return {"Transit Clip", Tone::Alarm};
    default: return {"Transit Off", Tone::Normal};
    }
}

} // namespace

ChannelRows DecodeChannels(const ConfigBlock& constBlock, std::uint8_t phoneModule, std::uint8_t port1Module)
{
    // PhonePort and DataPort are called on a copy, so the caller's block is never touched.
    ConfigBlock block = constBlock; // records are views into a block
    ChannelRows rows;
    const bool vxip = port1Module == 4;
    // Ports are numbered from 1 for the block but stored from 0 in the rows.
    for (int n = 1; n <= 4; ++n) {
        auto p = block.PhonePort(n);
        ChannelRow& row = rows.phone[static_cast<std::size_t>(n - 1)];
        row.info = StatePrefix(p.state());
        row.info.text += p.destination() ? "VX-IP   " : "UPI     ";
        // The FM state is shown only for phone module 2 (4TF).
        if (phoneModule == 2) {
            const ChannelState fm = p.fmState();
            row.info.text += fm == ChannelState::ON ? "FM On" : fm == ChannelState::CLIPPED ? "FM Clip" : "FM Off";
        }
        row.transitVisible = vxip;
        if (vxip)
            row.transit = TransitText(p.transit());
        // Priorities are stored from 0 and shown from 1.
        row.priority = "Pri " + std::to_string(p.priority() + 1);
    }
    for (int n = 1; n <= 6; ++n) {
        auto d = block.DataPort(n);
        ChannelRow& row = rows.data[static_cast<std::size_t>(n - 1)];
        row.info = StatePrefix(d.state());
        row.info.text += d.destination() ? "VX-IP, " : "UPI, ";
        if (d.mode() == 1) {
            const auto t = TmRateList.Text(d.bitRate());
            row.info.text += "TM " + (t ? *t : std::string("???"));
        } else {
            const auto t = MmoRateList.Text(d.bitRate());
            row.info.text += "MMO " + (t ? *t : std::string("???"));
        }
        row.transitVisible = vxip;
        if (vxip)
            row.transit = TransitText(d.transit());
        row.priority = "Pri " + std::to_string(d.priority() + 1);
    }
    if (port1Module == 1 || port1Module == 2 || port1Module == 4) {
        rows.ethernet = StatePrefix(block.ethState());
        // The rate code is scaled by 800/3 in unsigned 32-bit arithmetic, with the division last.
        // A code of 30 gives 8000 bit/s, and 1 gives 266 after truncation.
        rows.ethernet.text += std::to_string(static_cast<std::uint32_t>(block.ethBitRate()) * 800u / 3u) + " bit/s";
        rows.ethernetPri = "Pri " + std::to_string(block.ethPriority() + 1);
    } else {
        rows.ethernet = {"No module", Tone::Normal};
        rows.ethernetPri.clear();
    }
    return rows;
}

E1Indicators E1AlarmIndicators(std::uint8_t alarms)
{
    E1Indicators c;
    for (std::size_t bit = 0; bit < E1Indicators::kCount; ++bit)
        c.at(bit) = (alarms >> bit) & 1u ? Tone::Lit : Tone::Dark;
    return c;
}

Port2Indicators Port2CircuitIndicators(std::uint8_t circuits)
{
    auto lit = [&](int bit) { return (circuits >> bit) & 1u ? Tone::Lit : Tone::Dark; };
    // DTR bit 1, DSR bit 4, RTS bit 2, CTS bit 3, DCD bit 5
    return {lit(1), lit(4), lit(2), lit(3), lit(5)};
}

void ApplyVxIpStatus(VxIpDisplay& d, std::uint8_t s)
{
    auto bit = [&](int b) { return ((s >> b) & 1u) != 0; };
    // Fault takes precedence over the other bits: the state keeps its visibility and the other
    // indicators keep their last values.
    if (bit(1)) {
        d.state = {Tone::Alarm, "Fault", d.state.visible};
        return;
    }
    if (bit(2)) {
        d.state = {Tone::Lit, "Active", true};
        d.n1 = {bit(4) ? Tone::Lit : Tone::Dark, "LINK1", true};
        d.n2 = {bit(5) ? Tone::Lit : Tone::Dark, "LINK2", true};
        d.n3 = {bit(6) ? Tone::Lit : Tone::Dark, "TX", true};
        d.n4 = {bit(7) ? Tone::Lit : Tone::Dark, "RX", true};
        return;
    }
    // Neither fault nor active: the indicators show the bootloader view. The first indicator is
    // Alarm when bit 0 is clear, and otherwise follows bit 4. The fourth indicator is hidden.
    d.state = {Tone::Dark, "Bootloader", true};
    d.n1 = {bit(0) ? (bit(4) ? Tone::Lit : Tone::Dark) : Tone::Alarm, "FirmWare", true};
    d.n2 = {bit(5) ? Tone::Lit : Tone::Alarm, "RAM", true};
    d.n3 = {bit(6) ? Tone::Lit : Tone::Alarm, "Network interface", true};
    d.n4.visible = false;
}

void DecodeIdentification(MonitorDisplay& d, const std::uint8_t* data, std::size_t size)
{
    IdentificationRecord r;
    r.Replace(data, size);

    const DeviceType type = DecodeDeviceType(r.modelByte(), r.revisionByte());
    d.deviceType = type.code;
    d.mux = {type.muxText, Tone::Normal};
    d.version = {VersionText(r.modelByte(), r.revisionByte(), r.versionWord()), Tone::Normal};
    d.state = StateText(r.lineStatus());
    d.cable = CableText(r.cableCode());
    d.modules = ModulesText(r.phoneModule(), r.port1Module());
    // 32-bit sums, wrapping as the device's counters do; shown unsigned so a
    // count past 2^31 does not turn negative.
    auto sum = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int64_t>(static_cast<std::uint32_t>(a + b)); };
    d.fillTime = {DurationText(sum(r.timeCount0(), r.fullTimeCount())), Tone::Normal};
    d.currTime = {DurationText(sum(r.timeCount0(), r.currentTimeCount())), Tone::Normal};
    d.rxOk = {GroupedCountText(sum(r.rxOkA(), r.rxOkB())), Tone::Normal};
    d.rxErr = {GroupedCountText(sum(r.rxErrA(), r.rxErrB())), Tone::Normal};
    // The record is stored last so DecodeStateBlock can read its device type, rate index, modules
    // and link.
    d.ident = r;

    // Uses the interface type of the block from the last DecodeStateBlock. Only the indicator set
    // for that interface is refreshed; the other keeps its old values.
    if (d.block.liType() == 1)
        d.e1 = E1AlarmIndicators(r.e1Alarms());
    else
        d.p2 = Port2CircuitIndicators(r.circuits());
    d.vxipVisible = r.port1Module() == 4;
    if (d.vxipVisible)
        ApplyVxIpStatus(d.vxip, r.vxIpStatus());
}

TonedText BitRatePxText(const ConfigBlock& block, const IdentificationRecord& ident,
                           const std::array<std::string, 7>& rateTexts)
{
    const bool external = block.liBitRateSource() == 1;
    const unsigned index = external ? ident.externalRateIndex() : block.liBitRate();
    // Indexes 0 and 7 have no rate text. Example: device type 3 with internal index 2 gives " 14,4
    // Internal".
    if (index == 0 || index == 7)
        return {" ???", Tone::Alarm};
    return {rateTexts[index] + (external ? "External" : "Internal"), Tone::Normal};
}

void DecodeStateBlock(MonitorDisplay& d, const std::uint8_t* data, std::size_t size)
{
    ConfigBlock b;
    b.Replace(data, size);
    d.interface = {b.liType() == 1 ? "E1" : "UPI", Tone::Normal};
    // An unknown device type (255) keeps the rate texts from before.
    if (d.deviceType >= 1 && d.deviceType <= 4)
        d.rateTexts = Port2RateTexts(d.deviceType);
    d.bitRatePx = BitRatePxText(b, d.ident, d.rateTexts);
    d.channels = DecodeChannels(b, d.ident.phoneModule(), d.ident.port1Module());
    // The block is stored only after decoding, which reads the new block b rather than the stored
    // one.
    d.block = b;
    const std::int32_t occupied = 10 * static_cast<std::int32_t>(d.block.bitRateOccupied());
    const std::int32_t total = static_cast<std::int32_t>(10u * d.block.bitRateTotal());
    // The difference is taken in unsigned arithmetic, so it wraps instead of overflowing a signed
    // value. Example: totals of 64 and 48 give 640 − 480 = 160 bit/s free.
    const std::int32_t freeRate = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) -
                                                            static_cast<std::uint32_t>(occupied));
    // Both rate texts show as alarms while the link is down.
    const Tone c = d.ident.linkUp() ? Tone::Normal : Tone::Alarm;
    d.occupied = {std::to_string(occupied) + " bit/s", c};
    d.freeRate = {std::to_string(freeRate) + " bit/s", c};
}

} // namespace km7
