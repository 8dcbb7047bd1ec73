// What km7ctl prints about a device: the texts, colours and indicators of
// the main window, as "label : text" lines, or as JSON data for scripts:
// the device's values (numbers, words, booleans) with the window's text of
// each beside them. Plain functions over the session's MonitorDisplay.
// km7ctl/status.schema.json describes the JSON objects.
#pragma once

#include "monitor/Decoders.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <string>

namespace km7ctl {

// The JSON keys of the E1 alarms and of the Port 2 circuits, in the window's
// order of their indicators.
inline constexpr std::array<const char*, 8> kE1Keys = {"lof", "los", "ra", "ai", "lot", "e", "crc", "cv"};
inline constexpr std::array<const char*, 5> kPort2Keys = {"dtr", "dsr", "rts", "cts", "dcd"};

// The name of the colour the window gives a tone, as km7ctl prints it beside
// the value: "red", "green", "lime", "teal", "windowtext" or "buttonface".
const char* ColourName(km7::Tone t);

// The indicator groups the main window shows for a display: the E1 group
// when the block's line interface is E1, else the Port 2 group; the VX-IP
// group when the Port 1 module is an IP module.
bool ShowsE1Group(const km7::MonitorDisplay& d);

// Every text of the State, Statistics and Channels groups with the window's
// own labels ("Multiplexer : KM-7-TL-1"), then one line per shown indicator
// group ("E1 : LOF green, LOS lime, ..."). Each line ends with '\n'.
std::string PlainStatus(const km7::MonitorDisplay& d);

// Where and when a state was read (or a command failed).
struct StatusContext {
    std::string port;  // the port name the session used
    bool remote = false;
    std::chrono::system_clock::time_point time;
};

// The time as ISO 8601 in local time with its offset and milliseconds:
// "2026-12-13T05:12:00.250+01:00".
std::string TimeText(std::chrono::system_clock::time_point time);

// The device state as data, in the shape of km7ctl/status.schema.json:
//   "port", "side" ("local"/"remote"), "time";
//   "device", "version", "modules": the identification;
//   "line": state, interface, cable, Port 2 bit rate, occupied and free rate;
//   "statistics": full and current time in seconds, packet counts;
//   "channels": "phone" (4 rows), "data" (6 rows) and "ethernet";
//   "e1", "port2", "vxip": the indicator groups, null when not shown.
// Each field the window shows keeps its "text" exactly as shown (blanks
// included) and its "colour"; values without a defined meaning (a "???" in
// the window) are null.
nlohmann::ordered_json JsonStatus(const km7::MonitorDisplay& d, const StatusContext& c);

// A failed command: "port", "side", "time" and "error" with the exit status,
// the result code of the failed request (null when negative: no request
// failed) and the text shown for it.
nlohmann::ordered_json JsonError(int exitStatus, int resultCode, const std::string& text, const StatusContext& c);

// An object on one line; bytes that are not UTF-8 become U+FFFD instead of
// throwing.
std::string JsonLine(const nlohmann::ordered_json& j);
// `JsonStatus` on one line, the same way.
std::string JsonLine(const km7::MonitorDisplay& d, const StatusContext& c);

} // namespace km7ctl
