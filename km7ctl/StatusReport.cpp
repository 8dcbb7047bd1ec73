/*
 * Renders a session's MonitorDisplay in two forms: PlainStatus writes the window's labelled lines,
 * and JsonStatus builds an ordered JSON object that pairs each decoded value with the text and
 * colour the window shows. Both forms walk the same tables and helpers, so text fields, channel
 * rows and indicator groups follow the window's order in each. JsonStatus reads raw numbers from
 * the identification record and the configuration block, while the texts come from the display's
 * formatted fields. JsonLine serialises a result onto one line. JsonError uses the same header as
 * JsonStatus, so failures and states start with the same keys.
 */
#include "km7ctl/StatusReport.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

namespace km7ctl {

namespace {

using km7::Tone;
using km7::TonedText;
using km7::MonitorDisplay;

// The order of these names must match the positions in d.e1 and d.p2 and the order of kE1Keys and
// kPort2Keys, which the JSON output uses.
constexpr std::array<const char*, 8> kE1Names = {"LOF", "LOS", "RA", "AI", "LOT", "E", "CRC", "CV"};
constexpr std::array<const char*, 5> kPort2Names = {"DTR", "DSR", "RTS", "CTS", "DCD"};

// The State and Statistics texts in the window's order: label, JSON key, text.
struct TextField {
    const char* label;
    const char* key;
    // This is a pointer to member, so one table serves any display; PlainStatus reads the text
    // through d.*text.
    const TonedText MonitorDisplay::*text;
};
constexpr std::array<TextField, 13> kTextFields = {{
    {"Multiplexer :", "Mux", &MonitorDisplay::mux},
    {"Version :", "Version", &MonitorDisplay::version},
    {"State :", "State", &MonitorDisplay::state},
    {"Interface :", "Interface", &MonitorDisplay::interface},
    {"Cable :", "Cable", &MonitorDisplay::cable},
    {"Modules :", "Modules", &MonitorDisplay::modules},
    {"BitRate P2 :", "BitRatePx", &MonitorDisplay::bitRatePx},
    {"Occupied :", "BitRateOccupied", &MonitorDisplay::occupied},
    {"Free :", "BitRateFree", &MonitorDisplay::freeRate},
    {"Full time :", "FillTime", &MonitorDisplay::fillTime},
    {"Curr. time :", "CurrTime", &MonitorDisplay::currTime},
    {"RxOK packets :", "PacketsRxOK", &MonitorDisplay::rxOk},
    {"RxErr packets :", "PacketsRxErr", &MonitorDisplay::rxErr},
}};

// One channel row as the window shows it: name, info, transit when shown,
// priority.
struct Row {
    std::string name;
    // These point into the display passed to Rows, so a Row is valid only while that display
    // lives.
    const TonedText* info;
    const TonedText* transit; // null when hidden
    const std::string* priority;
};

// Phone rows come first, then data rows, each numbered from 1, then one Ethernet row that never
// has a transit column.
std::vector<Row> Rows(const MonitorDisplay& d)
{
    std::vector<Row> rows;
    const auto& c = d.channels;
    for (std::size_t i = 0; i < c.phone.size(); ++i)
        rows.push_back({"Phone #" + std::to_string(i + 1), &c.phone[i].info,
                        c.phone[i].transitVisible ? &c.phone[i].transit : nullptr, &c.phone[i].priority});
    for (std::size_t i = 0; i < c.data.size(); ++i)
        rows.push_back({"Data #" + std::to_string(i + 1), &c.data[i].info,
                        c.data[i].transitVisible ? &c.data[i].transit : nullptr, &c.data[i].priority});
    rows.push_back({"Ethernet", &c.ethernet, nullptr, &c.ethernetPri});
    return rows;
}

// The VX-IP indicators in the window's order with their names.
std::array<std::pair<const char*, const km7::Indicator*>, 5> VxIpIndicators(const MonitorDisplay& d)
{
    return {{{"State", &d.vxip.state}, {"N1", &d.vxip.n1}, {"N2", &d.vxip.n2}, {"N3", &d.vxip.n3},
             {"N4", &d.vxip.n4}}};
}

void PadTo(std::string& s, std::size_t width)
{
    // Columns are always separated by at least two blanks. With width 37, a 30-character text gets
    // 7 blanks, while a 35- or 36-character text gets 2, ending at 37 or 38.
    s.append(s.size() + 2 > width ? 2 : width - s.size(), ' ');
}

void TrimRight(std::string& s)
{
    // Removes the padding left behind when a row ends with an empty priority text.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

} // namespace

const char* ColourName(Tone t)
{
    switch (t) {
    case Tone::Alarm: return "red";
    case Tone::Good:
    // Good and Dark print the same colour name. Normal, and any value outside the listed
    // enumerators, falls through to "windowtext".
    case Tone::Dark: return "green";
    case Tone::Lit: return "lime";
    case Tone::Notice: return "teal";
    case Tone::Unknown: return "buttonface";
    case Tone::Normal: break;
    }
    return "windowtext";
}

bool ShowsE1Group(const MonitorDisplay& d)
{
    // The same test on liType picks "e1" over "upi" for the interface type in JsonStatus.
    return d.block.liType() == 1;
}

std::string PlainStatus(const MonitorDisplay& d)
{
    std::string out;
    // Writes one line per text field: the label, a blank, then the display's text unchanged.
    for (const auto& f : kTextFields)
        out += std::string(f.label) + " " + (d.*f.text).text + "\n";

    // The channel rows in columns, as the window lines them up.
    constexpr std::size_t kInfoEnd = 37, kTransitWidth = 14;
    for (const Row& r : Rows(d)) {
        std::string line = r.name + " : " + r.info->text;
        // The info column is padded so that the transit column, or the priority when transit is
        // hidden, starts at column 37 at the earliest.
        PadTo(line, kInfoEnd);
        if (r.transit) {
            std::string transit = r.transit->text;
            // Transit gets its own 14-wide column only when it is shown; a hidden transit leaves
            // no gap.
            PadTo(transit, kTransitWidth);
            line += transit;
        }
        line += *r.priority;
        TrimRight(line);
        out += line + "\n";
    }

    // Writes "caption : name colour, name colour". The first entry follows a single blank and
    // later ones follow a comma; an empty list gives just "caption :".
    auto group = [&out](const char* caption, const auto& entries) {
        std::string line = std::string(caption) + " :";
        const char* sep = " ";
        for (const auto& [name, colour] : entries) {
            line += sep + name + " " + ColourName(colour);
            sep = ", ";
        }
        out += line + "\n";
    };
    // One vector is reused. Only one of E1 and Port 2 fills it, and it is cleared before the
    // IP-module group.
    std::vector<std::pair<std::string, Tone>> entries;
    if (ShowsE1Group(d)) {
        for (std::size_t i = 0; i < kE1Names.size(); ++i)
            entries.emplace_back(kE1Names[i], d.e1.at(i));
        group("E1", entries);
    } else {
        for (std::size_t i = 0; i < kPort2Names.size(); ++i)
            entries.emplace_back(kPort2Names[i], d.p2.at(i));
        group("Port 2", entries);
    }
    if (d.vxipVisible) {
        entries.clear();
        // Hidden indicators are skipped, and each entry uses the indicator's own label rather than
        // the table name.
        for (const auto& [name, ind] : VxIpIndicators(d))
            if (ind->visible)
                entries.emplace_back(ind->label, ind->tone);
        group("VX-IP", entries);
    }
    return out;
}

namespace {

using Json = nlohmann::ordered_json;
using km7::ChannelState;
using km7::ConfigBlock;

// The window's text and colour of a field, beside its values.
void AddShown(Json& j, const TonedText& t)
{
    // Every field the window shows gets these two keys, so a script can compare the value with
    // what is displayed.
    j["text"] = t.text;
    j["colour"] = ColourName(t.tone);
}

Json Null() { return Json(nullptr); }

template <typename T>
Json OrNull(const std::optional<T>& v)
{
    // An absent value becomes JSON null rather than being omitted, so the key is still written.
    return v ? Json(*v) : Null();
}

const char* StateWord(ChannelState s)
{
    switch (s) {
    case ChannelState::ON: return "on";
    case ChannelState::CLIPPED: return "clipped";
    // Any state other than ON and CLIPPED reads as "off".
    default: return "off";
    }
}

// Any nonzero destination is reported as "vxip".
const char* DestinationWord(unsigned destination) { return destination ? "vxip" : "upi"; }

// The modules as the window names them ("FXS", "ETH100", ...) in lower case;
// none for a code the window shows no name for.
const char* PhoneModuleWord(std::uint8_t code)
{
    switch (code) {
    case 0: return "fxs";
    case 1: return "fxo";
    case 2: return "4tf";
    // Codes without a window name return null; Module then writes a JSON null name but keeps the
    // code.
    default: return nullptr;
    }
}

const char* Port1ModuleWord(std::uint8_t code)
{
    switch (code) {
    case 0: return "e1";
    case 1: return "eth";
    case 2: return "eth100";
    case 4: return "vxip";
    default: return nullptr;
    }
}

Json Module(std::uint8_t code, const char* word)
{
    Json j;
    j["code"] = code;
    j["name"] = word ? Json(word) : Null();
    return j;
}

// A value list's entry as a number: a decimal text with an optional comma
// ("16,8" kbit/s, "2400" bit/s) times `scale`. None for an index beyond the
// list and for an entry that is no number ("---").
std::optional<std::int64_t> ListNumber(const std::optional<std::string>& entry, std::int64_t scale)
{
    // Accepts digits, optionally followed by a comma and more digits. A leading non-digit, a
    // trailing lone comma, or any other character gives none.
    if (!entry)
        return std::nullopt;
    const std::string& s = *entry;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::int64_t value = 0;
    for (; i < s.size() && digit(s[i]); ++i)
        value = value * 10 + (s[i] - '0');
    if (i == 0)
        return std::nullopt;
    // Trace "16,8" with scale 1000: the integer part 16 becomes 16000 here, and the fraction loop
    // then adds 8 × 100, giving 16800.
    value *= scale;
    if (i == s.size())
        return value;
    if (s[i] != ',' || i + 1 == s.size())
        return std::nullopt;
    std::int64_t unit = scale;
    for (++i; i < s.size(); ++i) {
        if (!digit(s[i]))
            return std::nullopt;
        // Each fraction digit is worth a tenth of the one before it. Once unit drops to 0, further
        // digits add nothing, so "2,5" with scale 1 gives 2.
        unit /= 10;
        value += (s[i] - '0') * unit;
    }
    return value;
}

// The Port 2 rate of the window's "BitRate P2" text: the block's rate index,
// or with an external source the one the device measured. Index 0 and 7
// show "???"; a device type without rate texts shows no rate either.
Json BitRate(const MonitorDisplay& d)
{
    // Source 1 means external, and the index then comes from the identification record's measured
    // rate instead of from the block.
    const bool external = d.block.liBitRateSource() == 1;
    const unsigned index = external ? d.ident.externalRateIndex() : d.block.liBitRate();
    std::optional<std::int64_t> bps;
    // An index outside 1–6 or a device type outside 1–4 leaves the rate null, but the index itself
    // is still reported.
    if (index >= 1 && index <= 6 && d.deviceType >= 1 && d.deviceType <= 4)
        bps = ListNumber(km7::LiBitRateList(d.deviceType).Text(index), 1000);
    Json j;
    j["bits_per_second"] = OrNull(bps);
    j["source"] = external ? "external" : "internal";
    j["index"] = index;
    AddShown(j, d.bitRatePx);
    return j;
}

Json Rate(std::int64_t bps, const TonedText& shown)
{
    Json j;
    j["bits_per_second"] = bps;
    AddShown(j, shown);
    return j;
}

Json Seconds(std::uint32_t seconds, const TonedText& shown)
{
    Json j;
    j["seconds"] = seconds;
    AddShown(j, shown);
    return j;
}

Json Count(std::uint32_t n, const TonedText& shown)
{
    Json j;
    j["value"] = n;
    AddShown(j, shown);
    return j;
}

// "Pri 5" is the block's priority byte plus one.
Json Priority(unsigned priority, const std::string& shown)
{
    Json j;
    // For example, a stored byte of 4 is reported as value 5.
    j["value"] = priority + 1;
    j["text"] = shown;
    return j;
}

Json Transit(const km7::ChannelRow& row, ChannelState s)
{
    if (!row.transitVisible)
        return Null();
    Json j;
    j["state"] = StateWord(s);
    AddShown(j, row.transit);
    return j;
}

Json Channels(const MonitorDisplay& d)
{
    ConfigBlock block = d.block; // records are views into a block
    // Phone module code 2 ("4tf" in PhoneModuleWord) is the only one that gets an fm_state; every
    // other module gives null.
    const bool fm = d.ident.phoneModule() == 2;

    auto phones = Json::array();
    // There are always four phone rows and six data rows, indexed from 1 in the block and from 0
    // in the display's rows.
    for (int n = 1; n <= 4; ++n) {
        auto p = block.PhonePort(n);
        const km7::ChannelRow& row = d.channels.phone[static_cast<std::size_t>(n - 1)];
        Json j;
        j["name"] = "Phone #" + std::to_string(n);
        j["state"] = StateWord(p.state());
        j["destination"] = DestinationWord(p.destination());
        j["fm_state"] = fm ? Json(StateWord(p.fmState())) : Null();
        j["transit"] = Transit(row, p.transit());
        j["priority"] = Priority(p.priority(), row.priority);
        AddShown(j, row.info);
        phones.push_back(std::move(j));
    }

    auto data = Json::array();
    for (int n = 1; n <= 6; ++n) {
        auto p = block.DataPort(n);
        const km7::ChannelRow& row = d.channels.data[static_cast<std::size_t>(n - 1)];
        // Mode 1 selects the TM rate list and any other mode the MMO list. An index beyond the
        // list, or an entry that is not a number, gives a null bits_per_second.
        const bool tm = p.mode() == 1;
        Json j;
        j["name"] = "Data #" + std::to_string(n);
        j["state"] = StateWord(p.state());
        j["destination"] = DestinationWord(p.destination());
        j["mode"] = tm ? "tm" : "mmo";
        j["rate_index"] = p.bitRate();
        j["bits_per_second"] = OrNull(ListNumber((tm ? km7::TmRateList : km7::MmoRateList).Text(p.bitRate()), 1));
        j["transit"] = Transit(row, p.transit());
        j["priority"] = Priority(p.priority(), row.priority);
        AddShown(j, row.info);
        data.push_back(std::move(j));
    }

    const std::uint8_t port1 = d.ident.port1Module();
    // Codes 1, 2 and 4 are the Port 1 modules that Port1ModuleWord names eth, eth100 and vxip.
    // Without one of them, the Ethernet state, rate and priority are null.
    const bool module = port1 == 1 || port1 == 2 || port1 == 4;
    Json eth;
    eth["name"] = "Ethernet";
    eth["module"] = module;
    // With a module present, a rate count of 3 gives 800 bit/s and 4 gives 1066, because the
    // division truncates.
    eth["state"] = module ? Json(StateWord(block.ethState())) : Null();
    // The device counts in units of 3/800 bit/s; the window shows whole bit/s.
    eth["bits_per_second"] = module ? Json(static_cast<std::uint32_t>(block.ethBitRate()) * 800u / 3u) : Null();
    eth["priority"] = module ? Priority(block.ethPriority(), d.channels.ethernetPri) : Null();
    AddShown(eth, d.channels.ethernet);

    Json j;
    j["phone"] = std::move(phones);
    j["data"] = std::move(data);
    j["ethernet"] = std::move(eth);
    return j;
}

// An indicator is lit when the window paints it lime.
Json Lamp(Tone t)
{
    Json j;
    // Only Lit counts as lit; Good, Dark and Alarm are all reported unlit.
    j["lit"] = t == Tone::Lit;
    j["colour"] = ColourName(t);
    return j;
}

// Row::kCount sets both the key array's size and the loop bound, so keys and tones must have the
// same length or the code does not compile.
template <typename Row>
Json LampGroup(const std::array<const char*, Row::kCount>& keys, const Row& tones)
{
    Json j = Json::object();
    for (std::size_t i = 0; i < Row::kCount; ++i)
        j[keys[i]] = Lamp(tones.at(i));
    return j;
}

Json VxIp(const km7::VxIpDisplay& v)
{
    auto lamp = [](const km7::Indicator& ind) {
        // A hidden indicator becomes null instead of an object, so all five keys are still
        // written.
        if (!ind.visible)
            return Null();
        Json j;
        j["label"] = ind.label;
        j["lit"] = ind.tone == Tone::Lit;
        j["colour"] = ColourName(ind.tone);
        return j;
    };
    Json j;
    j["state"] = lamp(v.state);
    j["n1"] = lamp(v.n1);
    j["n2"] = lamp(v.n2);
    j["n3"] = lamp(v.n3);
    j["n4"] = lamp(v.n4);
    return j;
}

// "port", "side" and "time": the start of every object.
Json Header(const StatusContext& c)
{
    Json j;
    j["port"] = c.port;
    j["side"] = c.remote ? "remote" : "local";
    j["time"] = TimeText(c.time);
    return j;
}

} // namespace

std::string TimeText(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // Both counts are floored, so milli stays within 0–999 even before the epoch. For example,
    // −0.25 s gives secs −1 and ms −250, so milli is 750.
    const auto ms = floor<milliseconds>(time.time_since_epoch()).count();
    const auto secs = floor<seconds>(time.time_since_epoch()).count();
    const auto milli = static_cast<int>(ms - secs * 1000);
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char date[48];
    // If formatting fails, the date part is left empty rather than holding undefined bytes.
    if (std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm) == 0)
        date[0] = '\0';
    const long offset = tm.tm_gmtoff;
    // For example, an offset of −16200 s is 270 minutes and prints as "-04:30"; an offset of zero
    // prints "+00:00".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char out[96];
    std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", date, milli, offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return out;
}

nlohmann::ordered_json JsonStatus(const MonitorDisplay& d, const StatusContext& c)
{
    const km7::IdentificationRecord& r = d.ident;
    Json j = Header(c);

    // The type is decoded from the two raw bytes, which are also reported on their own.
    const km7::DeviceType type = km7::DecodeDeviceType(r.modelByte(), r.revisionByte());
    Json device;
    device["type"] = type.code;
    device["name"] = type.settingName;
    device["model"] = r.modelByte();
    device["revision"] = r.revisionByte();
    AddShown(device, d.mux);
    j["device"] = std::move(device);

    Json version;
    version["word"] = r.versionWord();
    AddShown(version, d.version);
    j["version"] = std::move(version);

    Json modules;
    modules["phone"] = Module(r.phoneModule(), PhoneModuleWord(r.phoneModule()));
    modules["port1"] = Module(r.port1Module(), Port1ModuleWord(r.port1Module()));
    AddShown(modules, d.modules);
    j["modules"] = std::move(modules);

    Json line;
    Json state;
    state["up"] = r.linkUp();
    AddShown(state, d.state);
    line["state"] = std::move(state);
    Json interface;
    interface["type"] = d.block.liType() == 1 ? "e1" : "upi";
    AddShown(interface, d.interface);
    line["interface"] = std::move(interface);
    Json cable;
    cable["code"] = r.cableCode();
    AddShown(cable, d.cable);
    line["cable"] = std::move(cable);
    line["bit_rate"] = BitRate(d);
    // Both counted in units of 10 bit/s; free is what the total leaves.
    const std::int64_t occupied = 10 * static_cast<std::int64_t>(d.block.bitRateOccupied());
    const std::int64_t total = 10 * static_cast<std::int64_t>(d.block.bitRateTotal());
    line["occupied"] = Rate(occupied, d.occupied);
    // Free is derived, not read. A total of 2048 and an occupied value of 640 give 20480 − 6400 =
    // 14080 bit/s. The result is negative when occupied exceeds total.
    line["free"] = Rate(total - occupied, d.freeRate);
    j["line"] = std::move(line);

    // 32-bit sums of two counters each, wrapping as the device's do.
    auto sum = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::uint32_t>(a + b); };
    Json statistics;
    // Both time values use timeCount0 as one addend. The 32-bit wrap means 0xFFFFFFFF plus 2 gives
    // 1.
    statistics["full_time"] = Seconds(sum(r.timeCount0(), r.fullTimeCount()), d.fillTime);
    statistics["current_time"] = Seconds(sum(r.timeCount0(), r.currentTimeCount()), d.currTime);
    statistics["rx_ok_packets"] = Count(sum(r.rxOkA(), r.rxOkB()), d.rxOk);
    statistics["rx_err_packets"] = Count(sum(r.rxErrA(), r.rxErrB()), d.rxErr);
    j["statistics"] = std::move(statistics);

    j["channels"] = Channels(d);

    const bool e1 = ShowsE1Group(d);
    // Exactly one of "e1" and "port2" is an object and the other is null, chosen by the same test
    // PlainStatus uses.
    j["e1"] = e1 ? LampGroup(kE1Keys, d.e1) : Null();
    j["port2"] = e1 ? Null() : LampGroup(kPort2Keys, d.p2);
    j["vxip"] = d.vxipVisible ? VxIp(d.vxip) : Null();
    return j;
}

nlohmann::ordered_json JsonError(int exitStatus, int resultCode, const std::string& text, const StatusContext& c)
{
    Json j = Header(c);
    Json error;
    error["exit_status"] = exitStatus;
    // A negative code marks a failure that involved no request, and it is written as null.
    error["result_code"] = resultCode < 0 ? Null() : Json(resultCode);
    error["text"] = text;
    j["error"] = std::move(error);
    return j;
}

std::string JsonLine(const nlohmann::ordered_json& j)
{
    // An indent of −1 gives a single line, and ensure_ascii false keeps UTF-8 bytes as they are.
    // The replace handler substitutes invalid bytes instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonLine(const MonitorDisplay& d, const StatusContext& c)
{
    return JsonLine(JsonStatus(d, c));
}

} // namespace km7ctl
