/*
 * Turns the workers' poll reports into per-port records and renders Prometheus text from them.
 * ApplyReport parses one JSON line into a PortRecord and classifies the change, which ChangeText
 * turns into a log line. MetricsText fills an Exposition, whose family slots are indexed by the
 * enum in the order Families() lists them, with samples for each port and a final build-info line;
 * Text then prints each family that got samples under its HELP and TYPE lines. Fields are read by
 * JSON pointer through At, so a missing one becomes null instead of an exception.
 */
#include "km7ctl/Metrics.h"

#include "km7ctl/StatusReport.h"

#include <array>
#include <charconv>
#include <cmath>

namespace km7ctl {

namespace {

using StateJson = nlohmann::json;

// The value of a JSON pointer, or null when the object has none.
const StateJson& At(const StateJson& j, const char* pointer)
{
    // Missing values resolve to this one static null, so callers get a reference that outlives the
    // call and can test is_number or is_string on it.
    static const StateJson none;
    const StateJson::json_pointer p(pointer);
    return j.is_object() && j.contains(p) ? j.at(p) : none;
}

std::string Number(double v)
{
    // NaN is spelled the way the exposition format writes it; to_chars gives the shortest text
    // that reads back as the same double, and its failure also yields NaN.
    if (std::isnan(v))
        return "NaN";
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc() ? std::string(buf.data(), end) : std::string("NaN");
}

// A JSON number as the text format writes it: integers exactly.
std::string Number(const StateJson& v)
{
    // Unsigned is tested first because nlohmann also counts unsigned numbers as integers; booleans
    // become 1 or 0, and null, strings or anything else become NaN, so a missing field still
    // yields a sample.
    if (v.is_number_unsigned())
        return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return std::to_string(v.get<std::int64_t>());
    if (v.is_boolean())
        return v.get<bool>() ? "1" : "0";
    return Number(v.is_number() ? v.get<double>() : std::nan(""));
}

// A rate in bit/s as bytes a second, Prometheus's base unit for data.
std::string Bytes(const StateJson& bitsPerSecond)
{
    return Number(bitsPerSecond.is_number() ? bitsPerSecond.get<double>() / 8.0 : std::nan(""));
}

struct Family {
    const char* name;
    const char* type;
    const char* help;
    std::string samples;
};

class Exposition {
public:
    explicit Exposition(std::vector<Family> families) : families_(std::move(families)) {}

    // A sample of family `index` for a port, with more labels after port
    // and side ("" for none).
    void Add(std::size_t index, const PortRecord& r, const std::string& labels, const std::string& value)
    {
        // at() throws for an index outside the families, so every enum constant needs its entry in
        // Families().
        Family& f = families_.at(index);
        f.samples += f.name;
        // Every sample carries port and side first; labels is appended as already formatted pairs,
        // such as those Label builds.
        f.samples += "{port=\"" + LabelValue(r.port) + "\",side=\"" + LabelValue(r.side) + "\"";
        if (!labels.empty())
            f.samples += "," + labels;
        f.samples += "} " + value + "\n";
    }
    void AddPlain(std::size_t index, const std::string& labels, const std::string& value)
    {
        Family& f = families_.at(index);
        f.samples += std::string(f.name) + "{" + labels + "} " + value + "\n";
    }

    // The families that have samples, each under its HELP and TYPE lines.
    std::string Text() const
    {
        std::string out;
        for (const auto& f : families_) {
            // A family with no samples is left out together with its HELP and TYPE lines, e.g.
            // km7_e1_alarm when no port that is up reports an E1 object.
            if (f.samples.empty())
                continue;
            out += std::string("# HELP ") + f.name + " " + f.help + "\n";
            out += std::string("# TYPE ") + f.name + " " + f.type + "\n";
            out += f.samples;
        }
        return out;
    }

private:
    std::vector<Family> families_;
};

std::string Label(const char* name, const std::string& value) { return std::string(name) + "=\"" + LabelValue(value) + "\""; }

// The families in the order they are served.
enum : std::size_t {
    // Each constant is an index into the vector Families() returns, so the two lists must stay in
    // the same order.
    kUp,
    kIdentified,
    kInfo,
    kLineUp,
    kLineRate,
    kOccupied,
    kFree,
    kChannelRate,
    kChannelState,
    kE1,
    kPort2,
    kVxIp,
    kRxOk,
    kRxErr,
    kFullTime,
    kCurrentTime,
    kPollDuration,
    kPollTime,
    kPolls,
    kFailures,
    kBuildInfo,
};

std::vector<Family> Families()
{
    return {
        {"km7_up", "gauge", "Whether the last poll of the device got every answer (1) or not (0).", {}},
        {"km7_device_identified", "gauge",
         "Whether the last poll identified a device type the tool knows (1), or got no answer or an unknown model "
         "(0).",
         {}},
        {"km7_device_info", "gauge",
         "The device's type code, type name, model and firmware version as labels; always 1.", {}},
        {"km7_line_up", "gauge", "Whether the line to the remote multiplexer is up (the window's State: Normal).", {}},
        {"km7_line_bytes_per_second", "gauge",
         "The Port 2 line rate (set, or measured when the source is external), its bit/s divided by 8; absent where "
         "the window shows ???.",
         {}},
        {"km7_line_occupied_bytes_per_second", "gauge",
         "The rate the channels occupy on the line, its bit/s divided by 8.", {}},
        {"km7_line_free_bytes_per_second", "gauge",
         "The rate the line leaves free, its bit/s divided by 8 (negative when more is occupied than it carries).",
         {}},
        {"km7_channel_bytes_per_second", "gauge",
         "The rate of a data channel or of the Ethernet channel, its bit/s divided by 8.", {}},
        {"km7_channel_state", "gauge", "The state of a channel: 1 for its state (off, on, clipped), 0 for the others.",
         {}},
        {"km7_e1_alarm", "gauge", "An E1 alarm indicator: 1 lit, 0 not (only on an E1 line).", {}},
        {"km7_port2_circuit", "gauge", "A Port 2 circuit indicator: 1 lit, 0 not (only on a UPI line).", {}},
        {"km7_vxip_indicator", "gauge",
         "A VX-IP module indicator with the label the window shows beside it: 1 lit, 0 not.", {}},
        {"km7_rx_ok_packets_total", "counter",
         "Packets the device received without error (its statistics, cleared with them).", {}},
        {"km7_rx_error_packets_total", "counter",
         "Packets the device received with errors (its statistics, cleared with them).", {}},
        {"km7_full_time_seconds_total", "counter", "The device's full-time count of its statistics, in seconds.", {}},
        {"km7_current_time_seconds_total", "counter", "The device's current-time count of its statistics, in seconds.",
         {}},
        {"km7_poll_duration_seconds", "gauge", "How long the last poll of the device took.", {}},
        {"km7_last_poll_timestamp_seconds", "gauge", "When the last poll ended, in seconds since the Unix epoch.", {}},
        {"km7_polls_total", "counter", "Polls of the device since the exporter started, answered or not.", {}},
        {"km7_poll_failures_total", "counter", "Polls that did not get every answer since the exporter started.", {}},
        {"km7_exporter_build_info", "gauge", "The exporter's version as a label; always 1.", {}},
    };
}

constexpr std::array<const char*, 5> kVxIpKeys = {"state", "n1", "n2", "n3", "n4"};
constexpr std::array<const char*, 3> kStates = {"off", "on", "clipped"};

// A type code counts as known only when it is an integer from 1 to 4; a string or a missing type
// gives false.
bool KnownType(const StateJson& state)
{
    const StateJson& type = At(state, "/device/type");
    return type.is_number_integer() && type.get<int>() >= 1 && type.get<int>() <= 4;
}

void AddChannel(Exposition& e, const PortRecord& r, const std::string& channel, const StateJson& row)
{
    const StateJson& rate = At(row, "/bits_per_second");
    if (rate.is_number())
        e.Add(kChannelRate, r, Label("channel", channel), Bytes(rate));
    const StateJson& state = At(row, "/state");
    if (!state.is_string())
        return;
    // The state is written one-hot over kStates: "on" gives off 0, on 1, clipped 0; a string
    // outside the three gives all 0, and a non-string state gives no state samples at all.
    for (const char* s : kStates)
        e.Add(kChannelState, r, Label("channel", channel) + "," + Label("state", s), state == s ? "1" : "0");
}

void AddState(Exposition& e, const PortRecord& r)
{
    const StateJson& s = r.state;
    // The info sample is always 1 and carries its data in labels; absent strings become empty
    // labels, and an absent type becomes the label "NaN".
    e.Add(kInfo, r,
          Label("type", Number(At(s, "/device/type"))) + "," +
              Label("name", At(s, "/device/name").is_string() ? At(s, "/device/name").get<std::string>() : "") + "," +
              Label("model", At(s, "/device/text").is_string() ? At(s, "/device/text").get<std::string>() : "") +
              "," +
              Label("version", At(s, "/version/text").is_string() ? At(s, "/version/text").get<std::string>() : ""),
          "1");
    e.Add(kLineUp, r, "", Number(At(s, "/line/state/up")));
    // The line rate is left out unless it is a number, while occupied and free are always written,
    // as NaN when absent.
    if (const StateJson& rate = At(s, "/line/bit_rate/bits_per_second"); rate.is_number())
        e.Add(kLineRate, r, "", Bytes(rate));
    e.Add(kOccupied, r, "", Bytes(At(s, "/line/occupied/bits_per_second")));
    e.Add(kFree, r, "", Bytes(At(s, "/line/free/bits_per_second")));

    const StateJson& phones = At(s, "/channels/phone");
    // Channels are numbered from 1 in array order (phone1, phone2, then data1 and so on); a
    // missing array adds none.
    for (std::size_t i = 0; phones.is_array() && i < phones.size(); ++i)
        AddChannel(e, r, "phone" + std::to_string(i + 1), phones[i]);
    const StateJson& data = At(s, "/channels/data");
    for (std::size_t i = 0; data.is_array() && i < data.size(); ++i)
        AddChannel(e, r, "data" + std::to_string(i + 1), data[i]);
    AddChannel(e, r, "ethernet", At(s, "/channels/ethernet"));

    // E1, Port 2 and VX-IP samples exist only where the state has that object; each key of kE1Keys
    // or kPort2Keys is read at /KEY/lit.
    if (const StateJson& e1 = At(s, "/e1"); e1.is_object())
        for (const char* k : kE1Keys)
            e.Add(kE1, r, Label("alarm", k), Number(At(e1, (std::string("/") + k + "/lit").c_str())));
    if (const StateJson& p2 = At(s, "/port2"); p2.is_object())
        for (const char* k : kPort2Keys)
            e.Add(kPort2, r, Label("circuit", k), Number(At(p2, (std::string("/") + k + "/lit").c_str())));
    if (const StateJson& vx = At(s, "/vxip"); vx.is_object())
        for (const char* k : kVxIpKeys) {
            const StateJson& lamp = At(vx, (std::string("/") + k).c_str());
            // A VX-IP key whose value is no object is skipped; the sample carries the label text
            // stored beside the lamp, empty when there is none.
            if (lamp.is_object())
                e.Add(kVxIp, r,
                      Label("indicator", k) + "," +
                          Label("label", lamp.value("label", std::string())),
                      Number(At(lamp, "/lit")));
        }

    e.Add(kRxOk, r, "", Number(At(s, "/statistics/rx_ok_packets/value")));
    e.Add(kRxErr, r, "", Number(At(s, "/statistics/rx_err_packets/value")));
    e.Add(kFullTime, r, "", Number(At(s, "/statistics/full_time/seconds")));
    e.Add(kCurrentTime, r, "", Number(At(s, "/statistics/current_time/seconds")));
}

} // namespace

std::string LabelValue(const std::string& value)
{
    std::string out;
    // Each character is escaped on its own, so a backslash already in the value is doubled rather
    // than read as an escape: a"b\c becomes a\"b\\c.
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string PollReport(double seconds, const nlohmann::ordered_json& stateOrError)
{
    nlohmann::ordered_json j;
    j["poll_seconds"] = seconds;
    j["state"] = stateOrError;
    // The compact dump (-1) stays on one line because line breaks inside strings are escaped;
    // ordered_json keeps poll_seconds before state, and invalid UTF-8 is replaced instead of
    // throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

PortChange ApplyReport(PortRecord& r, const std::string& line, double now, bool& ok)
{
    // Parsing without exceptions yields a discarded value for malformed text, which fails
    // is_object, so any bad line returns None with ok false and leaves the record untouched.
    const StateJson j = StateJson::parse(line, nullptr, false);
    ok = j.is_object() && j.contains("poll_seconds") && j["poll_seconds"].is_number() && j.contains("state") &&
         j["state"].is_object();
    if (!ok)
        return PortChange::None;
    const StateJson& state = j["state"];
    const bool first = !r.reported;
    const bool wasUp = r.up;
    r.reported = true;
    r.pollSeconds = j["poll_seconds"].get<double>();
    r.lastPollTime = now;
    ++r.polls;
    if (state.value("side", std::string()) == "remote")
        r.side = "remote";
    else
        r.side = "local";
    const StateJson& error = At(state, "/error");
    // A report is up exactly when its state has no error member, or a null one; a failure counts
    // in failures, drops the stored state and keeps the error text, empty when it has none.
    r.up = error.is_null();
    if (r.up) {
        r.state = state;
        r.error.clear();
    } else {
        ++r.failures;
        r.state = nullptr;
        const StateJson& text = At(error, "/text");
        r.error = text.is_string() ? text.get<std::string>() : std::string();
    }
    // Reports that are up, up, failed, up return First, None, Lost, Back; the first report is
    // First whether it is up or down.
    if (first)
        return PortChange::First;
    if (wasUp == r.up)
        return PortChange::None;
    return r.up ? PortChange::Back : PortChange::Lost;
}

std::string ChangeText(const PortRecord& r, PortChange change)
{
    const std::string who = r.port + " " + r.side + ": ";
    // A missing model or version shows as "?"; after a failure state is null, but only the Back
    // line and an up First line use device.
    const std::string device = [&r] {
        const StateJson& model = At(r.state, "/device/text");
        const StateJson& version = At(r.state, "/version/text");
        return (model.is_string() ? model.get<std::string>() : std::string("?")) + " " +
               (version.is_string() ? version.get<std::string>() : std::string("?"));
    }();
    switch (change) {
    case PortChange::None: return {};
    case PortChange::First: return who + (r.up ? "up, " + device : "down: " + r.error);
    case PortChange::Lost: return who + "lost: " + r.error;
    case PortChange::Back: return who + "back, " + device;
    }
    return {};
}

std::string MetricsText(const std::vector<PortRecord>& ports, const std::string& version)
{
    Exposition e(Families());
    for (const auto& r : ports) {
        // up, identified, polls and failures are written for every port, even before its first
        // report; state details only while it is up, and poll timing only once it has reported.
        e.Add(kUp, r, "", r.up ? "1" : "0");
        e.Add(kIdentified, r, "", r.up && KnownType(r.state) ? "1" : "0");
        if (r.up)
            AddState(e, r);
        if (r.reported) {
            e.Add(kPollDuration, r, "", Number(r.pollSeconds));
            e.Add(kPollTime, r, "", Number(r.lastPollTime));
        }
        e.Add(kPolls, r, "", std::to_string(r.polls));
        e.Add(kFailures, r, "", std::to_string(r.failures));
    }
    // Build info has no port or side labels, so it goes through AddPlain and is written once.
    e.AddPlain(kBuildInfo, Label("version", version), "1");
    return e.Text();
}

} // namespace km7ctl
