// The exporter's record of each port and the Prometheus text it serves.
// Its workers poll the devices and report each poll as a line of JSON: the
// poll's duration and the state read (the object of `status --json`) or the
// failure (its error object). The exporter keeps the last report of each
// port and renders the metrics from those records alone, so a scrape never
// waits for a device.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace km7ctl {

// What the exporter knows about one port.
struct PortRecord {
    std::string port;         // as named with -p
    std::string side = "local";
    bool reported = false;    // a poll has been reported
    bool up = false;          // the last poll got every answer
    nlohmann::json state;     // the state the last poll read; null when it failed
    std::string error;        // why the last failed poll failed
    double pollSeconds = 0;   // how long the last poll took
    double lastPollTime = 0;  // when it was reported, Unix seconds
    std::uint64_t polls = 0, failures = 0;
};

// A worker's report of one poll, as it writes it on one line.
std::string PollReport(double seconds, const nlohmann::ordered_json& stateOrError);

// What a report changed, for the exporter's log.
enum class PortChange { None, First, Lost, Back };

// Takes a report line into the record of its port; `now` in Unix seconds.
// A line that is no report changes nothing (None, `ok` false).
PortChange ApplyReport(PortRecord& record, const std::string& line, double now, bool& ok);

// The log line of a change (without "km7ctl: "): "ttyS0 local: up, KM-7-TL-1
// 3.05.209", "... down: TEXT", "... lost: TEXT", "... back, KM-7-TL-1
// 3.05.209"; empty for None.
std::string ChangeText(const PortRecord& record, PortChange change);

// The Prometheus text exposition (format 0.0.4) of every port's record,
// and the exporter's own build_info with `version`.
std::string MetricsText(const std::vector<PortRecord>& ports, const std::string& version);

// A label value as the text format writes it: backslash, double quote and
// line feed escaped.
std::string LabelValue(const std::string& value);

} // namespace km7ctl
