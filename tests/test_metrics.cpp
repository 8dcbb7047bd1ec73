// The exporter's records and its Prometheus text, from literal reports.
#include "km7ctl/Metrics.h"

#include <gtest/gtest.h>

namespace {

// A remote KM-7-TL-2 on an E1 line with a VX-IP module, as a worker reports
// a poll: the status object (the rows cut to one phone and one data
// channel) and the poll's duration.
const char* kE1Report = R"({"poll_seconds": 0.0625, "state": {
  "port": "ttyS1", "side": "remote", "time": "2023-11-14T22:13:20.250+00:00",
  "device": {"type": 4, "name": "MUX_TYPE_2ch", "model": 4, "revision": 1, "text": "KM-7-TL-2", "colour": "windowtext"},
  "version": {"word": 521, "text": "4.01.209", "colour": "windowtext"},
  "line": {"state": {"up": false, "text": "Error", "colour": "red"},
           "bit_rate": {"bits_per_second": 33600, "source": "internal", "index": 3, "text": " 33,6 Internal", "colour": "windowtext"},
           "occupied": {"bits_per_second": 36000, "text": "36000 bit/s", "colour": "red"},
           "free": {"bits_per_second": -2400, "text": "-2400 bit/s", "colour": "red"}},
  "statistics": {"full_time": {"seconds": 864000, "text": "10 d 0:00:00", "colour": "windowtext"},
                 "current_time": {"seconds": 59, "text": "0:00:59", "colour": "windowtext"},
                 "rx_ok_packets": {"value": 4294967295, "text": "4.294.967.295", "colour": "windowtext"},
                 "rx_err_packets": {"value": 1000, "text": "1.000", "colour": "windowtext"}},
  "channels": {"phone": [{"name": "Phone #1", "state": "clipped", "destination": "vxip"}],
               "data": [{"name": "Data #1", "state": "on", "bits_per_second": 9600},
                        {"name": "Data #2", "state": "off", "bits_per_second": null}],
               "ethernet": {"name": "Ethernet", "module": true, "state": "on", "bits_per_second": 24000}},
  "e1": {"lof": {"lit": false}, "los": {"lit": true}, "ra": {"lit": false}, "ai": {"lit": false},
         "lot": {"lit": false}, "e": {"lit": false}, "crc": {"lit": true}, "cv": {"lit": false}},
  "port2": null,
  "vxip": {"state": {"label": "Active", "lit": true}, "n1": {"label": "LINK1", "lit": true},
           "n2": {"label": "LINK2", "lit": false}, "n3": null, "n4": {"label": "RX", "lit": false}}}})";

// A UPI device of a type the tool does not know, with no Ethernet module.
const char* kUpiReport = R"({"poll_seconds": 0.5, "state": {
  "port": "ttyUSB0", "side": "local", "time": "2023-11-14T22:13:20.250+00:00",
  "device": {"type": 255, "name": "MUX_TYPE_UNKNOWN", "text": "KM-7-TL \"9\""},
  "version": {"text": "9.00.0"},
  "line": {"state": {"up": true}, "bit_rate": {"bits_per_second": null},
           "occupied": {"bits_per_second": 9500}, "free": {"bits_per_second": 7300}},
  "statistics": {"full_time": {"seconds": 2}, "current_time": {"seconds": 1},
                 "rx_ok_packets": {"value": 10}, "rx_err_packets": {"value": 0}},
  "channels": {"phone": [], "data": [], "ethernet": {"module": false, "state": null, "bits_per_second": null}},
  "e1": null,
  "port2": {"dtr": {"lit": true}, "dsr": {"lit": false}, "rts": {"lit": true}, "cts": {"lit": false}, "dcd": {"lit": true}},
  "vxip": null}})";

// A poll that got no answer: its state holds only port, side, time and an error. The port then
// yields no device, line or channel series, only the poll duration, timestamp and counters.
const char* kNoAnswer = R"({"poll_seconds": 3.25, "state": {"port": "ttyACM0", "side": "local",
  "time": "2023-11-14T22:13:20.250+00:00",
  "error": {"exit_status": 4, "result_code": 12, "text": "No answer from local mux or firmware is loading!"}}})";

// Builds one port's record by applying each report line in turn at the same time now, as
// successive polls would. The last line decides what is served, while every line counts as a poll.
// Each line must parse, and a failure names the offending line.
km7ctl::PortRecord Taken(const std::string& port, std::initializer_list<const char*> lines, double now)
{
    km7ctl::PortRecord r;
    r.port = port;
    for (const char* line : lines) {
        // ok starts false, so the expectation below proves ApplyReport sets it rather than leaving
        // it as it was.
        bool ok = false;
        km7ctl::ApplyReport(r, line, now, ok);
        EXPECT_TRUE(ok) << line;
    }
    return r;
}

} // namespace

// Four ports cover each way a record can end: answered once, answered after a failure, failed
// after an answer, and never reported.
TEST(Metrics, EveryFamilyOfThreePorts)
{
    km7ctl::PortRecord waiting;
    // A record that never took a report still gets series in km7_up, km7_device_identified,
    // km7_polls_total and km7_poll_failures_total, with side local and zeros. It gets none in the
    // families that need a device state or a poll duration.
    waiting.port = "ttyS9"; // no report yet
    // Within each family the series follow this vector's order. ttyUSB0 ends on an answer after a
    // failure, and ttyACM0 ends on a failure after an answer, so each has two polls and one
    // failure.
    const std::vector<km7ctl::PortRecord> ports = {
        Taken("ttyS1", {kE1Report}, 1700000000.25),
        Taken("ttyUSB0", {kNoAnswer, kUpiReport}, 1700000001.5),
        Taken("ttyACM0", {kUpiReport, kNoAnswer}, 1700000002),
        waiting,
    };
    // km7_up follows whether the poll was answered, not the line: ttyS1's line is down, yet km7_up
    // is 1. ttyACM0's last poll failed, so it has no info, line, channel or statistics series.
    // Type 255 still prints device_info, but identified is 0. Rates are bit/s divided by 8: 33600
    // gives 4200, 9500 gives 1187.5, -2400 gives -300. A null rate gives no rate series: the UPI
    // line rate and Data #2 have none, though Data #2 keeps its state series. The Ethernet channel
    // without a module and vxip n3 (null) are left out.
    const std::string expected =
        "# HELP km7_up Whether the last poll of the device got every answer (1) or not (0).\n"
        "# TYPE km7_up gauge\n"
        "km7_up{port=\"ttyS1\",side=\"remote\"} 1\n"
        "km7_up{port=\"ttyUSB0\",side=\"local\"} 1\n"
        "km7_up{port=\"ttyACM0\",side=\"local\"} 0\n"
        "km7_up{port=\"ttyS9\",side=\"local\"} 0\n"
        "# HELP km7_device_identified Whether the last poll identified a device type the tool knows (1), or got no "
        "answer or an unknown model (0).\n"
        "# TYPE km7_device_identified gauge\n"
        "km7_device_identified{port=\"ttyS1\",side=\"remote\"} 1\n"
        "km7_device_identified{port=\"ttyUSB0\",side=\"local\"} 0\n"
        "km7_device_identified{port=\"ttyACM0\",side=\"local\"} 0\n"
        "km7_device_identified{port=\"ttyS9\",side=\"local\"} 0\n"
        "# HELP km7_device_info The device's type code, type name, model and firmware version as labels; always 1.\n"
        "# TYPE km7_device_info gauge\n"
        "km7_device_info{port=\"ttyS1\",side=\"remote\",type=\"4\",name=\"MUX_TYPE_2ch\",model=\"KM-7-TL-2\","
        "version=\"4.01.209\"} 1\n"
        "km7_device_info{port=\"ttyUSB0\",side=\"local\",type=\"255\",name=\"MUX_TYPE_UNKNOWN\",model=\"KM-7-TL "
        "\\\"9\\\"\",version=\"9.00.0\"} 1\n"
        "# HELP km7_line_up Whether the line to the remote multiplexer is up (the window's State: Normal).\n"
        "# TYPE km7_line_up gauge\n"
        "km7_line_up{port=\"ttyS1\",side=\"remote\"} 0\n"
        "km7_line_up{port=\"ttyUSB0\",side=\"local\"} 1\n"
        "# HELP km7_line_bytes_per_second The Port 2 line rate (set, or measured when the source is external), its "
        "bit/s divided by 8; absent where the window shows ???.\n"
        "# TYPE km7_line_bytes_per_second gauge\n"
        "km7_line_bytes_per_second{port=\"ttyS1\",side=\"remote\"} 4200\n"
        "# HELP km7_line_occupied_bytes_per_second The rate the channels occupy on the line, its bit/s divided by "
        "8.\n"
        "# TYPE km7_line_occupied_bytes_per_second gauge\n"
        "km7_line_occupied_bytes_per_second{port=\"ttyS1\",side=\"remote\"} 4500\n"
        "km7_line_occupied_bytes_per_second{port=\"ttyUSB0\",side=\"local\"} 1187.5\n"
        "# HELP km7_line_free_bytes_per_second The rate the line leaves free, its bit/s divided by 8 (negative when "
        "more is occupied than it carries).\n"
        "# TYPE km7_line_free_bytes_per_second gauge\n"
        "km7_line_free_bytes_per_second{port=\"ttyS1\",side=\"remote\"} -300\n"
        "km7_line_free_bytes_per_second{port=\"ttyUSB0\",side=\"local\"} 912.5\n"
        "# HELP km7_channel_bytes_per_second The rate of a data channel or of the Ethernet channel, its bit/s "
        "divided by 8.\n"
        "# TYPE km7_channel_bytes_per_second gauge\n"
        "km7_channel_bytes_per_second{port=\"ttyS1\",side=\"remote\",channel=\"data1\"} 1200\n"
        "km7_channel_bytes_per_second{port=\"ttyS1\",side=\"remote\",channel=\"ethernet\"} 3000\n"
        "# HELP km7_channel_state The state of a channel: 1 for its state (off, on, clipped), 0 for the others.\n"
        "# TYPE km7_channel_state gauge\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"phone1\",state=\"off\"} 0\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"phone1\",state=\"on\"} 0\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"phone1\",state=\"clipped\"} 1\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"data1\",state=\"off\"} 0\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"data1\",state=\"on\"} 1\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"data1\",state=\"clipped\"} 0\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"data2\",state=\"off\"} 1\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"data2\",state=\"on\"} 0\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"data2\",state=\"clipped\"} 0\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"ethernet\",state=\"off\"} 0\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"ethernet\",state=\"on\"} 1\n"
        "km7_channel_state{port=\"ttyS1\",side=\"remote\",channel=\"ethernet\",state=\"clipped\"} 0\n"
        "# HELP km7_e1_alarm An E1 alarm indicator: 1 lit, 0 not (only on an E1 line).\n"
        "# TYPE km7_e1_alarm gauge\n"
        "km7_e1_alarm{port=\"ttyS1\",side=\"remote\",alarm=\"lof\"} 0\n"
        "km7_e1_alarm{port=\"ttyS1\",side=\"remote\",alarm=\"los\"} 1\n"
        "km7_e1_alarm{port=\"ttyS1\",side=\"remote\",alarm=\"ra\"} 0\n"
        "km7_e1_alarm{port=\"ttyS1\",side=\"remote\",alarm=\"ai\"} 0\n"
        "km7_e1_alarm{port=\"ttyS1\",side=\"remote\",alarm=\"lot\"} 0\n"
        "km7_e1_alarm{port=\"ttyS1\",side=\"remote\",alarm=\"e\"} 0\n"
        "km7_e1_alarm{port=\"ttyS1\",side=\"remote\",alarm=\"crc\"} 1\n"
        "km7_e1_alarm{port=\"ttyS1\",side=\"remote\",alarm=\"cv\"} 0\n"
        "# HELP km7_port2_circuit A Port 2 circuit indicator: 1 lit, 0 not (only on a UPI line).\n"
        "# TYPE km7_port2_circuit gauge\n"
        "km7_port2_circuit{port=\"ttyUSB0\",side=\"local\",circuit=\"dtr\"} 1\n"
        "km7_port2_circuit{port=\"ttyUSB0\",side=\"local\",circuit=\"dsr\"} 0\n"
        "km7_port2_circuit{port=\"ttyUSB0\",side=\"local\",circuit=\"rts\"} 1\n"
        "km7_port2_circuit{port=\"ttyUSB0\",side=\"local\",circuit=\"cts\"} 0\n"
        "km7_port2_circuit{port=\"ttyUSB0\",side=\"local\",circuit=\"dcd\"} 1\n"
        "# HELP km7_vxip_indicator A VX-IP module indicator with the label the window shows beside it: 1 lit, 0 "
        "not.\n"
        "# TYPE km7_vxip_indicator gauge\n"
        "km7_vxip_indicator{port=\"ttyS1\",side=\"remote\",indicator=\"state\",label=\"Active\"} 1\n"
        "km7_vxip_indicator{port=\"ttyS1\",side=\"remote\",indicator=\"n1\",label=\"LINK1\"} 1\n"
        "km7_vxip_indicator{port=\"ttyS1\",side=\"remote\",indicator=\"n2\",label=\"LINK2\"} 0\n"
        "km7_vxip_indicator{port=\"ttyS1\",side=\"remote\",indicator=\"n4\",label=\"RX\"} 0\n"
        "# HELP km7_rx_ok_packets_total Packets the device received without error (its statistics, cleared with "
        "them).\n"
        "# TYPE km7_rx_ok_packets_total counter\n"
        "km7_rx_ok_packets_total{port=\"ttyS1\",side=\"remote\"} 4294967295\n"
        "km7_rx_ok_packets_total{port=\"ttyUSB0\",side=\"local\"} 10\n"
        "# HELP km7_rx_error_packets_total Packets the device received with errors (its statistics, cleared with "
        "them).\n"
        "# TYPE km7_rx_error_packets_total counter\n"
        "km7_rx_error_packets_total{port=\"ttyS1\",side=\"remote\"} 1000\n"
        "km7_rx_error_packets_total{port=\"ttyUSB0\",side=\"local\"} 0\n"
        "# HELP km7_full_time_seconds_total The device's full-time count of its statistics, in seconds.\n"
        "# TYPE km7_full_time_seconds_total counter\n"
        "km7_full_time_seconds_total{port=\"ttyS1\",side=\"remote\"} 864000\n"
        "km7_full_time_seconds_total{port=\"ttyUSB0\",side=\"local\"} 2\n"
        "# HELP km7_current_time_seconds_total The device's current-time count of its statistics, in seconds.\n"
        "# TYPE km7_current_time_seconds_total counter\n"
        "km7_current_time_seconds_total{port=\"ttyS1\",side=\"remote\"} 59\n"
        "km7_current_time_seconds_total{port=\"ttyUSB0\",side=\"local\"} 1\n"
        "# HELP km7_poll_duration_seconds How long the last poll of the device took.\n"
        "# TYPE km7_poll_duration_seconds gauge\n"
        "km7_poll_duration_seconds{port=\"ttyS1\",side=\"remote\"} 0.0625\n"
        "km7_poll_duration_seconds{port=\"ttyUSB0\",side=\"local\"} 0.5\n"
        "km7_poll_duration_seconds{port=\"ttyACM0\",side=\"local\"} 3.25\n"
        "# HELP km7_last_poll_timestamp_seconds When the last poll ended, in seconds since the Unix epoch.\n"
        "# TYPE km7_last_poll_timestamp_seconds gauge\n"
        "km7_last_poll_timestamp_seconds{port=\"ttyS1\",side=\"remote\"} 1700000000.25\n"
        "km7_last_poll_timestamp_seconds{port=\"ttyUSB0\",side=\"local\"} 1700000001.5\n"
        "km7_last_poll_timestamp_seconds{port=\"ttyACM0\",side=\"local\"} 1700000002\n"
        "# HELP km7_polls_total Polls of the device since the exporter started, answered or not.\n"
        "# TYPE km7_polls_total counter\n"
        "km7_polls_total{port=\"ttyS1\",side=\"remote\"} 1\n"
        "km7_polls_total{port=\"ttyUSB0\",side=\"local\"} 2\n"
        "km7_polls_total{port=\"ttyACM0\",side=\"local\"} 2\n"
        "km7_polls_total{port=\"ttyS9\",side=\"local\"} 0\n"
        "# HELP km7_poll_failures_total Polls that did not get every answer since the exporter started.\n"
        "# TYPE km7_poll_failures_total counter\n"
        "km7_poll_failures_total{port=\"ttyS1\",side=\"remote\"} 0\n"
        "km7_poll_failures_total{port=\"ttyUSB0\",side=\"local\"} 1\n"
        "km7_poll_failures_total{port=\"ttyACM0\",side=\"local\"} 1\n"
        "km7_poll_failures_total{port=\"ttyS9\",side=\"local\"} 0\n"
        "# HELP km7_exporter_build_info The exporter's version as a label; always 1.\n"
        "# TYPE km7_exporter_build_info gauge\n"
        "km7_exporter_build_info{version=\"KM-7-TL_v2.09\"} 1\n";
    // The comparison is byte for byte, so this string fixes the family order and the series order.
    // It also fixes the number format: 4294967295 whole, 1700000000.25 with its fraction,
    // 1700000002 with none. The build version label and the final newline are fixed too.
    EXPECT_EQ(km7ctl::MetricsText(ports, "KM-7-TL_v2.09"), expected);
}

// The log says when a port is first heard of, lost and back, and nothing
// for a poll that changes nothing.
TEST(Metrics, ChangesOfAPortForTheLog)
{
    // One poll: the report applied, the change it must cause, and the log line ChangeText must
    // give for it, which is empty when nothing changed.
    struct Step {
        const char* report;
        km7ctl::PortChange change;
        const char* text;
    };
    // No answer first gives First with a "down" text, and repeating a state gives None. An answer
    // after a failure gives Back, and a failure after an answer gives Lost.
    const Step steps[] = {
        {kNoAnswer, km7ctl::PortChange::First,
         "ttyACM0 local: down: No answer from local mux or firmware is loading!"},
        {kNoAnswer, km7ctl::PortChange::None, ""},
        {kUpiReport, km7ctl::PortChange::Back, "ttyACM0 local: back, KM-7-TL \"9\" 9.00.0"},
        {kUpiReport, km7ctl::PortChange::None, ""},
        {kNoAnswer, km7ctl::PortChange::Lost, "ttyACM0 local: lost: No answer from local mux or firmware is loading!"},
    };
    km7ctl::PortRecord r;
    // Only the port is set; the side in each log text comes from the report.
    r.port = "ttyACM0";
    for (const auto& s : steps) {
        bool ok = false;
        // now stays at 5 throughout, since only the change and the counters are checked here.
        const km7ctl::PortChange change = km7ctl::ApplyReport(r, s.report, 5, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(change, s.change) << s.text;
        // ChangeText reads the record after the report was applied, so the back text takes the
        // model and version from the new state.
        EXPECT_EQ(km7ctl::ChangeText(r, change), s.text);
    }
    // Every one of the five reports counts as a poll. Three were unanswered, so there are three
    // failures.
    EXPECT_EQ(r.polls, 5u);
    EXPECT_EQ(r.failures, 3u);
    EXPECT_FALSE(r.up);
    // After a Lost change the stored state is cleared, which is why MetricsText printed no device
    // series for ttyACM0 in the first test.
    EXPECT_TRUE(r.state.is_null()) << "a lost device's values are not served";

    // A first report that is answered yields an "up" text, not "down". It names the device text
    // and version text of the report.
    km7ctl::PortRecord first;
    first.port = "ttyS1";
    bool ok = false;
    EXPECT_EQ(km7ctl::ApplyReport(first, kE1Report, 5, ok), km7ctl::PortChange::First);
    EXPECT_EQ(km7ctl::ChangeText(first, km7ctl::PortChange::First), "ttyS1 remote: up, KM-7-TL-2 4.01.209");
}

TEST(Metrics, LinesThatAreNoReportChangeNothing)
{
    // Each line lacks something a report needs: it is empty, not JSON, has no keys, has a
    // non-numeric poll_seconds, has a state that is not an object, or has no poll_seconds.
    for (const char* line : {"", "not json", "{}", R"({"poll_seconds": "fast", "state": {}})",
                             R"({"poll_seconds": 1, "state": "up"})", R"({"state": {"side": "local"}})"}) {
        km7ctl::PortRecord r;
        r.port = "ttyS0";
        // ok starts true, so the expectation proves ApplyReport clears it for a rejected line.
        bool ok = true;
        EXPECT_EQ(km7ctl::ApplyReport(r, line, 1, ok), km7ctl::PortChange::None) << line;
        EXPECT_FALSE(ok) << line;
        // A rejected line counts as no poll and leaves reported false, so a broken worker line
        // moves neither the polls nor the failures counters.
        EXPECT_EQ(r.polls, 0u);
        EXPECT_FALSE(r.reported);
    }
}

TEST(Metrics, LabelValuesAreEscaped)
{
    // The raw string joins an ordinary one, giving a"b\c, a newline, then d. The quote becomes \",
    // the backslash becomes \\, and the newline becomes \n, as the Prometheus text format needs
    // for label values.
    EXPECT_EQ(km7ctl::LabelValue(R"(a"b\c)" "\nd"), R"(a\"b\\c\nd)");
    km7ctl::PortRecord r;
    // A path with a quote and a backslash in it. The record has no report, so the check uses
    // km7_up, a family every record appears in.
    r.port = "/dev/serial/by-id/usb-\"odd\"\\name";
    const std::string text = km7ctl::MetricsText({r}, "v");
    // find rather than equality, because only this one series matters here.
    EXPECT_NE(text.find("km7_up{port=\"/dev/serial/by-id/usb-\\\"odd\\\"\\\\name\",side=\"local\"} 0\n"),
              std::string::npos)
        << text;
}

// A worker's report is one line that the exporter takes back.
TEST(Metrics, ReportRoundTrip)
{
    // ordered_json keeps insertion order, which gives the key order of the expected line.
    nlohmann::ordered_json error;
    error["port"] = "ttyS0";
    error["side"] = "local";
    // A null result_code and a text with a newline inside test that both survive the round trip.
    error["error"] = {{"exit_status", 3}, {"result_code", nullptr}, {"text", "port ttyS0 is busy\nreally"}};
    // PollReport puts poll_seconds before the state and serializes compactly. The newline in the
    // text becomes the two characters backslash and n, so the report stays one line.
    const std::string line = km7ctl::PollReport(0.125, error);
    EXPECT_EQ(line, R"({"poll_seconds":0.125,"state":{"port":"ttyS0","side":"local","error":{"exit_status":3,)"
                    R"("result_code":null,"text":"port ttyS0 is busy\nreally"}}})");
    // The record's port is left empty, and the report is still taken and yields First.
    km7ctl::PortRecord r;
    bool ok = false;
    EXPECT_EQ(km7ctl::ApplyReport(r, line, 2, ok), km7ctl::PortChange::First);
    EXPECT_TRUE(ok);
    // Parsing restores the real newline in the error text.
    EXPECT_EQ(r.error, "port ttyS0 is busy\nreally");
    // Exact equality holds because 0.125 is exact in binary and its text form reads back to the
    // same double.
    EXPECT_EQ(r.pollSeconds, 0.125);
}
