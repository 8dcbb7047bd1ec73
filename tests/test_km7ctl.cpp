// km7ctl: its text and JSON output over a hand-made display, and the program
// itself run as a child process against the device simulator.
#include "km7ctl/Outcome.h"
#include "km7ctl/StatusReport.h"

#include "CtlBench.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

using km7::Tone;
using nlohmann::json;

namespace {

// ------------------------------------------------------------ child processes

// The message of an event-log line "dd.mm.yyyy hh:nn:ss [n] : message",
// with its number; nullopt when the line has another form.
std::optional<std::pair<int, std::string>> LogMessage(const std::string& line)
{
    // The stamp's shape, character by character: 'd' a digit, others literal.
    static const std::string stamp = "dd.dd.dddd dd:dd:dd [";
    // A line shorter than the stamp cannot carry it, and this check also keeps the loop below from
    // indexing past the end of the line.
    if (line.size() < stamp.size())
        return std::nullopt;
    // The cast to unsigned char keeps std::isdigit defined for bytes above 0x7F, which a plain
    // char would pass as negative values.
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        // Where the pattern has 'd', any digit passes and anything else rejects; at every other
        // position the line must hold the same character, so a letter in a digit place or a ':'
        // where '.' belongs gives nullopt.
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i])
            return std::nullopt;
    }
    // The search starts just after '[', so the first "] : " after the stamp ends the number;
    // finding it straight away means "[]" with no digits, which is rejected.
    const std::size_t close = line.find("] : ", stamp.size());
    if (close == std::string::npos || close == stamp.size())
        return std::nullopt;
    // The text between '[' and "] : ": for a line ending "[17] : Link DOWN", close lies two past
    // the stamp and number is "17".
    const std::string number = line.substr(stamp.size(), close - stamp.size());
    // Any non-digit inside the brackets, such as a sign or a blank, rejects the line, so stoi
    // below sees only digits.
    if (number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // close + 4 skips the four characters "] : "; the example above gives {17, "Link DOWN"}.
    return std::make_pair(std::stoi(number), line.substr(close + 4));
}

// Joins words with single blanks and no leading or trailing blank; an empty list gives "". Used to
// label traces and failure messages with a command line.
std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

json ParseJson(const std::string& text)
{
    // With no callback and exceptions off, nlohmann::json returns a discarded value for text that
    // is not JSON instead of throwing, so a bad output line fails an expectation rather than
    // ending the test with an exception.
    return json::parse(text, nullptr, false);
}

} // namespace

// ------------------------------------------------------------ output format

namespace {

// A display as the window would hold it for a KM-7-TL-2 with VX-IP module in
// its bootloader on an E1 line.
km7::MonitorDisplay HandMadeDisplay()
{
    // Fields left unset keep their defaults; the plain and JSON tests expect those rows to print
    // empty, with the windowtext colour.
    km7::MonitorDisplay d;
    // Each text field pairs the shown text with the tone the window would colour it with; the
    // tests turn tones into colour names through ColourName.
    d.mux = {"KM-7-TL-2", Tone::Normal};
    d.version = {"4.05.209", Tone::Normal};
    d.state = {"Error", Tone::Alarm};
    d.interface = {"E1", Tone::Normal};
    d.cable = {"No Cable", Tone::Good};
    d.modules = {"4TF, VX-IP", Tone::Normal};
    // The leading blank is part of the value: the plain line shows two blanks after "BitRate P2
    // :", and the JSON text keeps it.
    d.bitRatePx = {" 33,6 Internal", Tone::Normal};
    d.occupied = {"33600 bit/s", Tone::Alarm};
    d.freeRate = {"0 bit/s", Tone::Alarm};
    d.fillTime = {"10 d 0:00:00", Tone::Normal};
    d.currTime = {"0:00:59", Tone::Normal};
    d.rxOk = {"1.234.567", Tone::Normal};
    d.rxErr = {"0", Tone::Normal};
    // Phone #1: text, a flag, a transit text and the priority text. The JSON test expects a
    // transit object on this row and null on the rows left untouched.
    d.channels.phone[0] = {{"On, VX-IP   FM Clip", Tone::Good}, true, {"Transit Clip", Tone::Alarm}, "Pri 11"};
    // Index 5 is the sixth data row, printed as "Data #6" and found at /channels/data/5.
    d.channels.data[5] = {{"Clipped, VX-IP, MMO 19200", Tone::Alarm}, true, {"Transit On", Tone::Good}, "Pri 256"};
    d.channels.ethernet = {"On, 24000 bit/s", Tone::Good};
    d.channels.ethernetPri = "Pri 1";
    // With type 1 the output shows the E1 group and leaves out Port 2; Port2GroupWithoutVxIp sets
    // 0 to get the opposite.
    d.block.setLiType(1);
    // Every E1 indicator starts dark (printed green), and only LOS and CRC are lit (printed lime),
    // which gives the E1 line and object the tests expect.
    d.e1.fill(Tone::Dark);
    d.e1[km7::E1Indicator::LOS] = Tone::Lit;
    d.e1[km7::E1Indicator::CRC] = Tone::Lit;
    d.p2.fill(Tone::Lit); // the hidden group keeps its last colours
    // Shows the VX-IP group; each entry below is tone, label and whether the entry is shown.
    d.vxipVisible = true;
    // A dark entry that is shown still appears, with "lit": false and colour green.
    d.vxip.state = {Tone::Dark, "Bootloader", true};
    d.vxip.n1 = {Tone::Alarm, "FirmWare", true};
    d.vxip.n2 = {Tone::Lit, "RAM", true};
    d.vxip.n3 = {Tone::Alarm, "Network interface", true};
    // Not shown: the plain VX-IP line stops after the third numbered entry, and the JSON holds
    // null for n4.
    d.vxip.n4 = {Tone::Dark, "RX", false};
    return d;
}

} // namespace

// The window's colour of each tone, by the name km7ctl prints beside a value.
TEST(Km7ctlOutput, ColourNames)
{
    // Dark and Good both print as green, so the colour name alone cannot tell them apart; the JSON
    // indicator objects add a "lit" flag, true only for Lit.
    const std::pair<Tone, const char*> cases[] = {
        {Tone::Alarm, "red"},          {Tone::Good, "green"},   {Tone::Dark, "green"}, {Tone::Lit, "lime"},
        {Tone::Notice, "teal"},        {Tone::Normal, "windowtext"},
        {Tone::Unknown, "buttonface"},
    };
    for (const auto& [tone, name] : cases)
        EXPECT_STREQ(km7ctl::ColourName(tone), name);
}

TEST(Km7ctlOutput, PlainLinesUseTheWindowLabelsAndColumns)
{
    // Each line is a label, " : " and the value; an empty row ends at the colon with no trailing
    // blank. In channel rows the transit text starts at index 37 of the line whatever the label's
    // length: "Phone #1 : " is 11 characters and its 19-character text gets 7 blanks (11+19+7=37),
    // while "Data #6 : " is 10 and its 25-character text gets 2 (10+25+2=37). The priority starts
    // 14 characters later, or in the transit column when a row has no transit, as on the Ethernet
    // line.
    const std::string expected = "Multiplexer : KM-7-TL-2\n"
                                 "Version : 4.05.209\n"
                                 "State : Error\n"
                                 "Interface : E1\n"
                                 "Cable : No Cable\n"
                                 "Modules : 4TF, VX-IP\n"
                                 "BitRate P2 :  33,6 Internal\n"
                                 "Occupied : 33600 bit/s\n"
                                 "Free : 0 bit/s\n"
                                 "Full time : 10 d 0:00:00\n"
                                 "Curr. time : 0:00:59\n"
                                 "RxOK packets : 1.234.567\n"
                                 "RxErr packets : 0\n"
                                 "Phone #1 : On, VX-IP   FM Clip       Transit Clip  Pri 11\n"
                                 "Phone #2 :\n"
                                 "Phone #3 :\n"
                                 "Phone #4 :\n"
                                 "Data #1 :\n"
                                 "Data #2 :\n"
                                 "Data #3 :\n"
                                 "Data #4 :\n"
                                 "Data #5 :\n"
                                 "Data #6 : Clipped, VX-IP, MMO 19200  Transit On    Pri 256\n"
                                 "Ethernet : On, 24000 bit/s           Pri 1\n"
                                 "E1 : LOF green, LOS lime, RA green, AI green, LOT green, E green, CRC lime, CV green\n"
                                 "VX-IP : Bootloader green, FirmWare red, RAM lime, Network interface red\n";
    // Compared whole, so a changed label, order, column or line end fails here.
    EXPECT_EQ(km7ctl::PlainStatus(HandMadeDisplay()), expected);
}

namespace {

// One context shared by the output tests below; none of them checks what it carries.
const km7ctl::StatusContext kContext{"ttyS1", false, {}};

// The window's text fields in the JSON object: pointer, text, colour.
struct ShownText {
    const char* pointer;
    const char* text;
    const char* colour;
};

} // namespace

TEST(Km7ctlOutput, JsonHoldsEveryTextAndOnlyTheShownIndicators)
{
    // Channel rows are objects with their own text and colour, with the transit text as a child at
    // "/transit"; rows left unset still exist, with an empty text and windowtext.
    const ShownText texts[] = {
        {"/device", "KM-7-TL-2", "windowtext"},
        {"/version", "4.05.209", "windowtext"},
        {"/line/state", "Error", "red"},
        {"/line/interface", "E1", "windowtext"},
        {"/line/cable", "No Cable", "green"},
        {"/modules", "4TF, VX-IP", "windowtext"},
        {"/line/bit_rate", " 33,6 Internal", "windowtext"},
        {"/line/occupied", "33600 bit/s", "red"},
        {"/line/free", "0 bit/s", "red"},
        {"/statistics/full_time", "10 d 0:00:00", "windowtext"},
        {"/statistics/current_time", "0:00:59", "windowtext"},
        {"/statistics/rx_ok_packets", "1.234.567", "windowtext"},
        {"/statistics/rx_err_packets", "0", "windowtext"},
        {"/channels/phone/0", "On, VX-IP   FM Clip", "green"},
        {"/channels/phone/0/transit", "Transit Clip", "red"},
        {"/channels/phone/1", "", "windowtext"},
        {"/channels/data/4", "", "windowtext"},
        {"/channels/data/5", "Clipped, VX-IP, MMO 19200", "red"},
        {"/channels/data/5/transit", "Transit On", "green"},
        {"/channels/ethernet", "On, 24000 bit/s", "green"},
    };
    // Dumping and parsing again compares what a reader of the printed text would get, not the
    // object JsonStatus built in memory.
    const json j = json::parse(km7ctl::JsonStatus(HandMadeDisplay(), kContext).dump());
    for (const auto& t : texts) {
        // at() throws for a missing pointer, so an absent field fails the test with the exception
        // rather than being compared as null.
        const json& field = j.at(json::json_pointer(t.pointer));
        EXPECT_EQ(field.at("text"), t.text) << t.pointer;
        EXPECT_EQ(field.at("colour"), t.colour) << t.pointer;
    }
    // Only the priority texts are checked; their colour is not.
    EXPECT_EQ(j["channels"]["phone"][0]["priority"]["text"], "Pri 11");
    EXPECT_EQ(j["channels"]["data"][5]["priority"]["text"], "Pri 256");
    EXPECT_TRUE(j["channels"]["phone"][1]["transit"].is_null()) << "a hidden transit text";
    // "lit" is true only for a Lit tone; the alarm-coloured VX-IP entries below are also "lit":
    // false.
    EXPECT_EQ(j["e1"], json::parse(R"({
      "lof": {"lit": false, "colour": "green"}, "los": {"lit": true, "colour": "lime"},
      "ra": {"lit": false, "colour": "green"}, "ai": {"lit": false, "colour": "green"},
      "lot": {"lit": false, "colour": "green"}, "e": {"lit": false, "colour": "green"},
      "crc": {"lit": true, "colour": "lime"}, "cv": {"lit": false, "colour": "green"}})"));
    // Type 1 hides the Port 2 group, and the all-lit p2 tones of the display must not leak into
    // the output.
    EXPECT_TRUE(j["port2"].is_null()) << "the hidden group is left out, whatever its last colours";
    // The shown VX-IP entries carry their labels; the hidden n4 is present as null rather than
    // missing.
    EXPECT_EQ(j["vxip"], json::parse(R"({
      "state": {"label": "Bootloader", "lit": false, "colour": "green"},
      "n1": {"label": "FirmWare", "lit": false, "colour": "red"},
      "n2": {"label": "RAM", "lit": true, "colour": "lime"},
      "n3": {"label": "Network interface", "lit": false, "colour": "red"},
      "n4": null})"));
    // JsonLine must hold the same object as JsonStatus, only written out as text.
    EXPECT_EQ(ParseJson(km7ctl::JsonLine(HandMadeDisplay(), kContext)), j);
    // One object a line is what lets watch --json print a poll per line, as JsonObjectAPoll reads
    // them.
    EXPECT_EQ(km7ctl::JsonLine(HandMadeDisplay(), kContext).find('\n'), std::string::npos) << "one object a line";
}

TEST(Km7ctlOutput, Port2GroupWithoutVxIp)
{
    // Starts from the E1/VX-IP display and switches it to the other layout.
    km7::MonitorDisplay d = HandMadeDisplay();
    d.block.setLiType(0);
    d.vxipVisible = false;
    // Lit prints lime and Dark green, in the order given by the trailing comment.
    d.p2 = {Tone::Lit, Tone::Dark, Tone::Lit, Tone::Dark, Tone::Dark}; // DTR DSR RTS CTS DCD
    const json j = json::parse(km7ctl::JsonStatus(d, kContext).dump());
    EXPECT_EQ(j["port2"], json::parse(R"({
      "dtr": {"lit": true, "colour": "lime"}, "dsr": {"lit": false, "colour": "green"},
      "rts": {"lit": true, "colour": "lime"}, "cts": {"lit": false, "colour": "green"},
      "dcd": {"lit": false, "colour": "green"}})"));
    // The e1 tones set in HandMadeDisplay are still there, but type 0 hides the group.
    EXPECT_TRUE(j["e1"].is_null());
    EXPECT_TRUE(j["vxip"].is_null());
    // The plain text gets a "Port 2 :" line in place of the E1 and VX-IP lines.
    const std::string plain = km7ctl::PlainStatus(d);
    // The newlines on both sides make only a whole line match.
    EXPECT_NE(plain.find("\nPort 2 : DTR lime, DSR green, RTS lime, CTS green, DCD green\n"), std::string::npos);
    EXPECT_EQ(plain.find("E1 :"), std::string::npos);
    EXPECT_EQ(plain.find("VX-IP :"), std::string::npos);
}

TEST(Km7ctlOutput, TextsThatAreNotUtf8DoNotBreakTheJsonLine)
{
    km7::MonitorDisplay d;
    // Two bytes that cannot be UTF-8, in an otherwise ASCII text.
    d.mux = {"KM-7-TL \xff\xfe", Tone::Alarm};
    // The line must still parse: a discarded value would mean the writer put out bytes a JSON
    // reader refuses.
    const json j = ParseJson(km7ctl::JsonLine(d, kContext));
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["device"]["colour"], "red");
    // Each bad byte becomes one replacement character, three bytes in UTF-8, so two bad bytes give
    // two; the rest of the text and the colour stay.
    EXPECT_EQ(j["device"]["text"], "KM-7-TL \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Km7ctlOutcome, ExitStatusesAndMessages)
{
    // Pairs of device result and exit status: 0 gives 0, 12 gives 4, and every other value listed,
    // up to 255, gives 1.
    const std::pair<int, int> results[] = {{0, 0}, {12, 4}, {11, 1}, {20, 1}, {25, 1}, {10, 1}, {255, 1}};
    for (const auto& [result, status] : results)
        EXPECT_EQ(km7ctl::ExitForResult(static_cast<std::uint8_t>(result)), status) << "result " << result;

    // The leading blank is dropped; an empty text stays empty.
    EXPECT_EQ(km7ctl::WithoutLeadingBlank(" No answer from local mux or firmware is loading!"),
              "No answer from local mux or firmware is loading!");
    EXPECT_EQ(km7ctl::WithoutLeadingBlank(""), "");

    using km7::PortProblem;
    // Called here with the problem, an empty text, the port name and the ports found; the
    // permission message names the port and the dialout group.
    const std::string denied = km7ctl::PortProblemMessage(PortProblem::PermissionDenied, "", "ttyS3", {});
    EXPECT_NE(denied.find("ttyS3"), std::string::npos) << denied;
    EXPECT_NE(denied.find("dialout"), std::string::npos) << denied;
    // For a missing port, the ports found are listed, joined with ", ".
    const std::string missing = km7ctl::PortProblemMessage(PortProblem::Missing, "", "ttyUSB7", {"ttyS0", "ttyUSB0"});
    EXPECT_NE(missing.find("ttyUSB7"), std::string::npos) << missing;
    EXPECT_NE(missing.find("ttyS0, ttyUSB0"), std::string::npos) << missing;
    EXPECT_NE(km7ctl::PortProblemMessage(PortProblem::Busy, "", "ttyS1", {}).find("busy"), std::string::npos);
}

// ------------------------------------------------------------ against the simulator

namespace {

// An expected text: one of the listed texts (the simulator's clocks and
// counters run on while the test runs) and its colour.
struct Expect {
    // Several texts are allowed because a clock or counter may tick between the simulator's start
    // and the poll.
    std::vector<std::string> texts;
    const char* colour;
};

struct StatusCase {
    const char* name;
    // Simulator arguments; an empty list gives its factory device.
    std::vector<std::string> simArgs;
    // Whether km7ctl runs with --remote; the JSON "side" must then be "remote".
    bool remote;
    std::map<std::string, Expect> texts; // by JSON pointer
    // Channel rows by pointer: text, colour, transit text ("" hidden),
    // priority text ("" none).
    std::map<std::string, std::vector<std::string>> rows;
    // A JSON text with the three groups, null where a group is hidden; it is parsed and compared
    // group by group.
    const char* indicators; // the "e1", "port2" and "vxip" groups
};

} // namespace

TEST(Km7ctlStatus, JsonForTwoDeviceTypesAndRemoteMode)
{
    // In every case occupied plus free is the line bit rate: 9500+7300=16800 bit/s shows as " 16,8
    // Internal", 33600+0 as " 33,6 Internal" with free red, and 9500+40900=50400 as " 50,4
    // Internal". Counters put '.' between thousands, and the full time counts days first:
    // fulltime=864000 seconds is 10 days, "10 d 0:00:00". The four factory RxOK texts allowed are
    // 37 apart.
    const StatusCase cases[] = {
        {"KM-7-TL-1, factory configuration, UPI",
         {},
         false,
         {{"/device", {{"KM-7-TL-1"}, "windowtext"}},
          {"/version", {{"3.05.209"}, "windowtext"}},
          {"/line/state", {{"Normal"}, "windowtext"}},
          {"/line/interface", {{"UPI"}, "windowtext"}},
          {"/line/cable", {{"DTE V.35"}, "windowtext"}},
          {"/modules", {{"FXS, E1"}, "windowtext"}},
          {"/line/bit_rate", {{" 16,8 Internal"}, "windowtext"}},
          {"/line/occupied", {{"9500 bit/s"}, "windowtext"}},
          {"/line/free", {{"7300 bit/s"}, "windowtext"}},
          {"/statistics/full_time", {{"1 d 2:03:04", "1 d 2:03:05", "1 d 2:03:06", "1 d 2:03:07"}, "windowtext"}},
          {"/statistics/current_time", {{"0:10:00", "0:10:01", "0:10:02", "0:10:03"}, "windowtext"}},
          {"/statistics/rx_ok_packets", {{"1.234", "1.271", "1.308", "1.345"}, "windowtext"}},
          {"/statistics/rx_err_packets", {{"0"}, "windowtext"}}},
         {{"/channels/phone/0", {"On, UPI     ", "green", "", "Pri 1"}},
          {"/channels/phone/3", {"Off, UPI     ", "windowtext", "", "Pri 4"}},
          {"/channels/data/0", {"On, UPI, MMO 2400", "green", "", "Pri 6"}},
          {"/channels/data/1", {"On, UPI, TM 100", "green", "", "Pri 7"}},
          {"/channels/data/5", {"Off, UPI, MMO 9600", "windowtext", "", "Pri 11"}},
          {"/channels/ethernet", {"No module", "windowtext", "", ""}}},
         R"({"e1": null,
             "port2": {"dtr": {"lit": true, "colour": "lime"}, "dsr": {"lit": true, "colour": "lime"},
                       "rts": {"lit": true, "colour": "lime"}, "cts": {"lit": true, "colour": "lime"},
                       "dcd": {"lit": true, "colour": "lime"}},
             "vxip": null})"},
        {"KM-7-TL-2 with VX-IP on E1, link down",
         {"--set", "model=4", "--set", "port1=4", "--set", "vxip=0x34", "--set", "li=e1", "--set", "e1=0x02",
          "--set", "link=0", "--set", "cable=31", "--set", "rxok=1234567", "--set", "rxerr=1000", "--set",
          "fulltime=864000", "--set", "currtime=59"},
         false,
         {{"/device", {{"KM-7-TL-2"}, "windowtext"}},
          {"/version", {{"4.05.209"}, "windowtext"}},
          {"/line/state", {{"Error"}, "red"}},
          {"/line/interface", {{"E1"}, "windowtext"}},
          {"/line/cable", {{"No Cable"}, "green"}},
          {"/modules", {{"FXS, VX-IP"}, "windowtext"}},
          {"/line/bit_rate", {{" 33,6 Internal"}, "windowtext"}},
          {"/line/occupied", {{"33600 bit/s"}, "red"}},
          {"/line/free", {{"0 bit/s"}, "red"}},
          {"/statistics/full_time", {{"10 d 0:00:00", "10 d 0:00:01", "10 d 0:00:02", "10 d 0:00:03"}, "windowtext"}},
          {"/statistics/current_time", {{"0:00:59", "0:01:00", "0:01:01", "0:01:02"}, "windowtext"}},
          {"/statistics/rx_ok_packets", {{"1.234.567"}, "windowtext"}},
          {"/statistics/rx_err_packets", {{"1.000"}, "windowtext"}}},
         {{"/channels/phone/0", {"On, UPI     ", "green", "Transit Off", "Pri 1"}},
          {"/channels/data/2", {"Off, UPI, MMO 9600", "windowtext", "Transit Off", "Pri 8"}},
          {"/channels/ethernet", {"On, 24000 bit/s", "green", "", "Pri 1"}}},
         R"({"e1": {"lof": {"lit": false, "colour": "green"}, "los": {"lit": true, "colour": "lime"},
                    "ra": {"lit": false, "colour": "green"}, "ai": {"lit": false, "colour": "green"},
                    "lot": {"lit": false, "colour": "green"}, "e": {"lit": false, "colour": "green"},
                    "crc": {"lit": false, "colour": "green"}, "cv": {"lit": false, "colour": "green"}},
             "port2": null,
             "vxip": {"state": {"label": "Active", "lit": true, "colour": "lime"},
                      "n1": {"label": "LINK1", "lit": true, "colour": "lime"},
                      "n2": {"label": "LINK2", "lit": true, "colour": "lime"},
                      "n3": {"label": "TX", "lit": false, "colour": "green"},
                      "n4": {"label": "RX", "lit": false, "colour": "green"}}})"},
        {"remote KM-7-TL-2 with 4TF behind a local KM-7-TL-1",
         {"--remote-set", "model=4", "--remote-set", "rate=5", "--remote-set", "phone=2", "--remote-set", "cable=2",
          "--remote-set", "circuits=0x06"},
         true,
         {{"/device", {{"KM-7-TL-2"}, "windowtext"}},
          {"/version", {{"4.05.209"}, "windowtext"}},
          {"/line/cable", {{"DTE RS-232/V.24"}, "windowtext"}},
          {"/modules", {{"4TF, E1"}, "windowtext"}},
          {"/line/bit_rate", {{" 50,4 Internal"}, "windowtext"}},
          {"/line/occupied", {{"9500 bit/s"}, "windowtext"}},
          {"/line/free", {{"40900 bit/s"}, "windowtext"}}},
         {{"/channels/phone/0", {"On, UPI     FM Off", "green", "", "Pri 1"}},
          {"/channels/phone/1", {"Off, UPI     FM Off", "windowtext", "", "Pri 2"}}},
         R"({"e1": null,
             "port2": {"dtr": {"lit": true, "colour": "lime"}, "dsr": {"lit": false, "colour": "green"},
                       "rts": {"lit": true, "colour": "lime"}, "cts": {"lit": false, "colour": "green"},
                       "dcd": {"lit": false, "colour": "green"}},
             "vxip": null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh Bench with its own simulator, so one case's device settings
        // cannot reach the next.
        Bench bench(c.simArgs);
        // ASSERT inside the loop returns from the whole test, so the remaining cases do not run.
        ASSERT_TRUE(bench.sim->ok());
        std::vector<std::string> args = {"status", "--json"};
        if (c.remote)
            args.insert(args.begin(), "--remote");
        const Outcome r = bench.Ctl(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = ParseJson(r.out);
        ASSERT_TRUE(j.is_object()) << r.out;
        // ttySIMT is the name the simulator announces, as PortsListsTheAnnouncedSimulator checks.
        EXPECT_EQ(j["port"], "ttySIMT");
        EXPECT_EQ(j["side"], c.remote ? "remote" : "local");
        for (const auto& [pointer, e] : c.texts) {
            const json::json_pointer key(pointer);
            // Checking presence first keeps the value() calls below from reading a missing field.
            ASSERT_TRUE(j.contains(key)) << pointer;
            // "?" takes the place of a missing text or colour, so the mismatch shows in the
            // message.
            const std::string text = j[key].value("text", "?");
            EXPECT_NE(std::find(e.texts.begin(), e.texts.end(), text), e.texts.end()) << pointer << ": " << text;
            EXPECT_EQ(j[key].value("colour", "?"), e.colour) << pointer;
        }
        // The row arrays always hold four phones and six data ports, whatever the device; the
        // indexes below rely on it.
        ASSERT_EQ(j["channels"]["phone"].size(), 4u);
        ASSERT_EQ(j["channels"]["data"].size(), 6u);
        for (const auto& [pointer, row] : c.rows) {
            const json& got = j[json::json_pointer(pointer)];
            EXPECT_EQ(got["text"], row[0]) << got;
            EXPECT_EQ(got["colour"], row[1]) << got;
            // An empty expected transit accepts either no "transit" key or a null one.
            if (row[2].empty()) {
                EXPECT_TRUE(!got.contains("transit") || got["transit"].is_null()) << got;
            } else {
                EXPECT_EQ(got["transit"]["text"], row[2]) << got;
                // The transit colour is windowtext in every case here, so the table holds only its
                // text.
                EXPECT_EQ(got["transit"]["colour"], "windowtext") << got;
            }
            // An empty priority expects null, as for the factory Ethernet row "No module".
            if (row[3].empty())
                EXPECT_TRUE(got["priority"].is_null()) << got;
            else
                EXPECT_EQ(got["priority"]["text"], row[3]) << got;
        }
        // Rows carry the window's label as "name", numbered from 1 while the JSON indexes count
        // from 0.
        EXPECT_EQ(j["channels"]["phone"][0]["name"], "Phone #1");
        EXPECT_EQ(j["channels"]["data"][5]["name"], "Data #6");
        EXPECT_EQ(j["channels"]["ethernet"]["name"], "Ethernet");
        // Each group is compared whole, null included, so a group wrongly shown or hidden fails
        // here.
        const json groups = json::parse(c.indicators);
        for (const char* group : {"e1", "port2", "vxip"})
            EXPECT_EQ(j[group], groups[group]) << group;
    }
}

TEST(Km7ctlStatus, PlainLinesOfTheFactoryDevice)
{
    Bench bench({});
    ASSERT_TRUE(bench.sim->ok());
    const Outcome r = bench.Ctl({"status"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    // 13 label lines, 4 phone rows, 6 data rows, Ethernet and Port 2: 13+4+6+1+1 = 25.
    ASSERT_EQ(lines.size(), 25u) << r.out;
    // Only lines with fixed texts are listed; the other phone and data rows are not checked.
    // Without a transit text, the priority sits in the column where a transit would start.
    const std::pair<std::size_t, const char*> expected[] = {
        {0, "Multiplexer : KM-7-TL-1"},
        {1, "Version : 3.05.209"},
        {2, "State : Normal"},
        {3, "Interface : UPI"},
        {4, "Cable : DTE V.35"},
        {5, "Modules : FXS, E1"},
        {6, "BitRate P2 :  16,8 Internal"},
        {7, "Occupied : 9500 bit/s"},
        {8, "Free : 7300 bit/s"},
        {12, "RxErr packets : 0"},
        {13, "Phone #1 : On, UPI                   Pri 1"},
        {17, "Data #1 : On, UPI, MMO 2400          Pri 6"},
        {22, "Data #6 : Off, UPI, MMO 9600         Pri 11"},
        {23, "Ethernet : No module"},
        {24, "Port 2 : DTR lime, DSR lime, RTS lime, CTS lime, DCD lime"},
    };
    for (const auto& [index, line] : expected)
        EXPECT_EQ(lines[index], line);
    // rfind(prefix, 0) == 0 tests that the line starts with the prefix; the last digit of a clock
    // and the digits after "1." may have ticked.
    EXPECT_EQ(lines[9].rfind("Full time : 1 d 2:03:0", 0), 0u) << lines[9];
    EXPECT_EQ(lines[10].rfind("Curr. time : 0:10:0", 0), 0u) << lines[10];
    EXPECT_EQ(lines[11].rfind("RxOK packets : 1.", 0), 0u) << lines[11];
}

// The requests each command sends, as the simulator saw them.
TEST(Km7ctlCommands, RequestSequences)
{
    // Each request is its code, followed by any argument bytes as two hex digits each.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> requests;
    };
    // Every local command begins 10, 11, 13 and every remote one 30, 32, 33, 35; remote commands
    // end with 31, except reset, whose sequence stops after 16 17. A status reads 11 13 (or 33 35)
    // twice. The test kind is taken in either letter case, "LL" as well as "dl".
    const Case cases[] = {
        {{"status"}, {"10", "11", "13", "11", "13"}},
        {{"--remote", "status"}, {"30", "32", "33", "35", "33", "35", "31"}},
        {{"clear"}, {"10", "11", "13", "12"}},
        {{"--remote", "clear"}, {"30", "32", "33", "35", "34", "31"}},
        {{"reset"}, {"10", "11", "13", "16", "17"}},
        {{"--remote", "reset"}, {"30", "32", "33", "35", "16", "17"}},
        // A started test keeps running: nothing stops it on the way out.
        {{"test", "start", "LL"}, {"10", "11", "13", "18 01"}},
        {{"test", "stop", "dl"}, {"10", "11", "13", "19 00"}},
        // A loaded profile is read back; a saved one is not.
        {{"profile", "load", "0"}, {"10", "11", "13", "20 00", "11", "13"}},
        {{"profile", "save", "5"}, {"10", "11", "13", "21 05"}},
        {{"--remote", "profile", "load", "3"}, {"30", "32", "33", "35", "38 03", "33", "35", "31"}},
        {{"--remote", "profile", "save", "2"}, {"30", "32", "33", "35", "39 02", "31"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        // --verbose is passed in every test here that reads the simulator's requests or codes.
        Bench bench({"--verbose"});
        ASSERT_TRUE(bench.sim->ok());
        const Outcome r = bench.Ctl(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared in full, so an extra, missing or reordered request fails.
        EXPECT_EQ(bench.sim->Requests(), c.requests);
    }
}

TEST(Km7ctlCommands, ProfileTextsAndStatuses)
{
    struct Case {
        std::vector<std::string> simArgs;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // The fault makes the simulator answer the given code with an error; the codes are those of
    // the load (20) and save (21) requests in RequestSequences. Both failures exit 1 with a
    // "km7ctl: " message and nothing on stdout.
    const Case cases[] = {
        {{}, {"profile", "load", "2"}, 0, "Load Profile OK.\n", ""},
        {{}, {"profile", "save", "0"}, 0, "Save Profile OK.\n", ""},
        {{}, {"--remote", "profile", "load", "1"}, 0, "Load Remote Profile OK.\n", ""},
        {{}, {"--remote", "profile", "save", "1"}, 0, "Save Remote Profile OK.\n", ""},
        {{"--fault", "error,param=11,code=20"}, {"profile", "load", "2"}, 1, "", "km7ctl: Load Profile ERROR!"},
        {{"--fault", "error,param=11,code=21"}, {"profile", "save", "2"}, 1, "", "km7ctl: Save Profile ERROR!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args) + " " + Joined(c.simArgs));
        Bench bench(c.simArgs);
        ASSERT_TRUE(bench.sim->ok());
        const Outcome r = bench.Ctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        // With no expected error text, stderr must be empty, not merely free of a message.
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(Km7ctlCommands, PortsListsTheAnnouncedSimulator)
{
    Bench bench({});
    ASSERT_TRUE(bench.sim->ok());
    const Outcome r = bench.Ctl({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    // Other ports of the machine may be listed too; only the simulator's name is required.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ttySIMT"), lines.end()) << r.out;
}

TEST(Km7ctlCommands, DefaultSettingsFileIsTheWindowsBesideTheProgram)
{
    Bench bench({});
    ASSERT_TRUE(bench.sim->ok());
    // A copy of the program in a folder of its own, with km7tl.ini beside it.
    const std::string bin = bench.dir.file("bin");
    std::filesystem::create_directories(bin);
    // KM7_CTL is the built program; the copy's own folder has no serial.so, so the library is
    // named with --library below.
    std::filesystem::copy_file(KM7_CTL, bin + "/km7ctl");
    // No --settings is passed, so the run reads its port from this file beside the copy, the
    // build-tree place for settings.
    WriteText(bin + "/km7tl.ini", "[Settings]\r\nCOMPort=ttySIMT\r\n");
    RunOptions o = bench.options;
    o.program = bin + "/km7ctl";
    // Taken before the run: a rewrite that puts a new file in place of the old would change the
    // inode even with the same bytes.
    const ino_t inode = InodeOf(bin + "/km7tl.ini");
    // The bench's options with only the program swapped for the copy.
    const Outcome r = RunCtl({"--library", KM7_SERIAL_LIB, "status"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Multiplexer : KM-7-TL-1"), std::string::npos) << r.out;
    // A command that only reads leaves the file alone: the same file, the
    // same bytes.
    EXPECT_EQ(InodeOf(bin + "/km7tl.ini"), inode);
    EXPECT_EQ(ReadText(bin + "/km7tl.ini"), "[Settings]\r\nCOMPort=ttySIMT\r\n");
}

// ------------------------------------------------------------ watch

TEST(Km7ctlWatch, EventLinesOfAScriptedLinkLoss)
{
    TempDir scriptDir;
    const std::string script = scriptDir.file("states.txt");
    WriteText(script, "3 link=0\n"); // the second poll's identification
    Bench bench({"--script", script});
    ASSERT_TRUE(bench.sim->ok());
    // Two polls 100 ms apart, after which the command ends by itself.
    const Outcome r = bench.Ctl({"watch", "--interval", "100", "--count", "2"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> expected = {
        "KM-7-TL_v2.09 started.",
        "Connection to local KM-7-TL-1 is established, FW version 3.05.209, interface UPI, cable DTE V.35, "
        "available modules FXS, E1, full time 1 d 2:03:0",
        "Link UP, bitrate 16,8 kbit/s (int), occupied 9500 bit/s, free 7300 bit/s",
        "Port 2 (UPI-2) status is changed to UP",
        "Link DOWN",
        "Connection to local KM-7-TL-1 is closed",
        "KM-7-TL_v2.09 stopped.",
    };
    const auto lines = Lines(r.out);
    // Seven log lines: start, the connection, link up, port 2 up, the link loss on the second
    // poll, and the two closing lines.
    ASSERT_EQ(lines.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto m = LogMessage(lines[i]);
        ASSERT_TRUE(m) << lines[i];
        // The bracketed numbers count the printed log lines from 1, with no gap.
        EXPECT_EQ(m->first, static_cast<int>(i + 1)) << lines[i];
        // The connection line ends with the ticking full time, so only its start is compared.
        if (i == 1)
            EXPECT_EQ(m->second.rfind(expected[i], 0), 0u) << m->second;
        else
            EXPECT_EQ(m->second, expected[i]);
    }
    // CreateLogFile is not set: the lines are printed, no file is written.
    for (const auto& entry : std::filesystem::directory_iterator(bench.dir.path()))
        EXPECT_NE(entry.path().extension(), ".log") << entry.path();
}

// A simulator that goes away and comes back under the same name: watch
// writes a line when the device is lost and one when it answers again,
// opening the new line behind the same port name.
TEST(Km7ctlWatch, DeviceThatGoesAwayAndComesBack)
{
    Bench bench({});
    ASSERT_TRUE(bench.sim->ok());
    // watch without --count runs until signalled; ReadUntil waits for the given text on the
    // child's stdout.
    Child child({"--settings", bench.settingsFile, "watch", "--interval", "100"}, bench.options);
    ASSERT_TRUE(child.ReadUntil("Port 2 (UPI-2) status is changed to UP\n")) << child.out;
    // The line goes away under the running watch.
    bench.sim->Kill();
    ASSERT_TRUE(child.ReadUntil("No connection to device over port 3\n")) << child.out;
    // A new simulator with no extra arguments, the same port-list path and the same name ttySIMT.
    bench.sim.emplace(std::vector<std::string>{}, bench.dir.file("run") + "/km7tl-ports", "ttySIMT");
    ASSERT_TRUE(bench.sim->ok());
    ASSERT_TRUE(child.ReadUntil("Connection to device over port 3 is restored\n")) << child.out;
    // SIGINT ends watch with exit 0, unlike the one-shot commands in Km7ctlExit, which exit 130.
    child.Signal(SIGINT);
    const Outcome r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> messages;
    // Lines that are not log lines are skipped.
    for (const auto& line : Lines(r.out))
        if (const auto m = LogMessage(line))
            messages.push_back(m->second);
    const auto lost = std::find(messages.begin(), messages.end(), "No connection to device over port 3");
    ASSERT_NE(lost, messages.end());
    // Printed once per outage, however many polls fail while the device is gone.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "No connection to device over port 3"), 1)
        << "one line per outage";
    // The log line right after the loss is the restoration.
    EXPECT_EQ(*std::next(lost), "Connection to device over port 3 is restored");
}

// The first Ctrl-C ends a command within a second, even while a request
// waits out its ten-second time-out; a remote way that was opened is
// closed with one 31.
TEST(Km7ctlExit, InterruptEndsAtOnce)
{
    // silent,code=32 leaves the request with code 32 unanswered, so km7ctl sits in its ten-second
    // wait.
    Bench bench({"--verbose", "--fault", "silent,code=32"});
    ASSERT_TRUE(bench.sim->ok());
    Child child({"--settings", bench.settingsFile, "--remote", "status"}, bench.options);
    // Wait until the remote connect request is on its way.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<int> codes;
    // Polls until 32 appears or five seconds pass; the ASSERT after the loop tells the two apart.
    while (std::find(codes.begin(), codes.end(), 32) == codes.end() && std::chrono::steady_clock::now() < giveUp)
        codes = bench.sim->Codes(50);
    ASSERT_NE(std::find(codes.begin(), codes.end(), 32), codes.end());
    // The clock starts at the signal, so the one-second bound measures only the way out.
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    const Outcome r = child.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
    // 130 is 128 plus SIGINT's number 2, the shell's convention for a command ended by that
    // signal.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.out, "");
    codes = bench.sim->Codes(200);
    // 30 and 32 went out before the signal, then one 31; no 32 is repeated.
    EXPECT_EQ(codes, (std::vector<int>{30, 32, 31})) << "one 31, no further attempt";
}

// Ctrl-C during a transfer stops it after the block under way: exit 130,
// also when the bootloader had answered 4 to an earlier block.
TEST(Km7ctlExit, InterruptedFlashIsNoSuccess)
{
    TempDir files;
    // 1200 bytes of 0x5A, with an eight-byte header written over the start.
    std::string image(1200, '\x5A');
    const char header[8] = {0, 0, 1, 0x23, 3, 5, 0, 0x41};
    image.replace(0, 8, header, 8);
    WriteText(files.file("fw.tqm"), image);
    // Block 0 answered 4; block 1 twice not at all: time to press Ctrl-C.
    Bench bench({"--boot-erase-ms", "0", "--boot-block", "0=4", "--boot-block", "1=none,none,1"});
    ASSERT_TRUE(bench.sim->ok());
    Child child({"--settings", bench.settingsFile, "flash", files.file("fw.tqm")}, bench.options);
    // Reads stderr until this line has been printed, and only then sends the signal.
    ASSERT_TRUE(child.ReadErrUntil("KM-7-TL software has been written successfully.")) << child.err;
    child.Signal(SIGINT);
    const Outcome r = child.Wait();
    EXPECT_EQ(r.status, 130) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    // The last stderr line is the termination message, not a success.
    EXPECT_EQ(lines.back(), "FLASH writing terminated by user!") << r.err;
}

// Conventions of a command-line tool: --version, the nearest command to a
// mistyped one, help that fits the terminal, and the default port.
TEST(Km7ctlUsage, VersionSuggestionsHelpWidthAndDefaultPort)
{
    // --version needs no device or settings and prints on stdout.
    const Outcome version = RunCtl({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "km7ctl KM-7-TL_v2.09\n");

    // A mistyped command exits 2; the nearest command is suggested, a two-word one such as "config
    // save" included, and with no command near it the full list is printed.
    const std::pair<std::vector<std::string>, std::string> slips[] = {
        {{"statu"}, "km7ctl: unknown command 'statu'; did you mean 'status'?\n"},
        {{"-p", "ttyS0", "wacth"}, "km7ctl: unknown command 'wacth'; did you mean 'watch'?\n"},
        {{"config", "sav", "a.cfg"}, "km7ctl: unknown command 'config sav'; did you mean 'config save'?\n"},
        {{"frobnicate"}, "km7ctl: unknown command 'frobnicate'; the commands: ports, status, watch, reset, clear, "
                         "test, profile, config, fwinfo, flash, exporter\n"},
    };
    for (const auto& [args, text] : slips) {
        SCOPED_TRACE(Joined(args));
        const Outcome r = RunCtl(args);
        EXPECT_EQ(r.status, 2);
        // Only the start of stderr is compared, so more text may follow.
        EXPECT_EQ(r.err.rfind(text, 0), 0u) << r.err;
    }

    // COLUMNS sets the terminal width the help is wrapped to; every line of both help texts must
    // fit in 50 and in 100 columns.
    for (const int width : {50, 100}) {
        RunOptions o;
        o.env["COLUMNS"] = std::to_string(width);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--help"}, std::vector<std::string>{"flash", "--help"}}) {
            const Outcome r = RunCtl(args, o);
            EXPECT_EQ(r.status, 0);
            for (const auto& line : Lines(r.out))
                EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << line;
            // The exit-status list ("  5    ...") keeps its layout at both widths.
            EXPECT_NE(r.out.find("\n  5    the firmware file is made for"), std::string::npos)
                << r.out;
        }
    }

    // Without COMPort in the settings: the only listed port, else a usage
    // error that lists them (never a port that is not there).
    Bench bench({});
    ASSERT_TRUE(bench.sim->ok());
    // Only the section, with CR LF and no COMPort.
    WriteText(bench.settingsFile, "[Settings]\r\n");
    // The ports km7ctl lists decide which outcome is right, so the test holds on a machine with
    // other serial ports.
    const auto listed = Lines(bench.Ctl({"ports"}).out);
    const Outcome r = bench.Ctl({"status"});
    if (listed.size() == 1) {
        EXPECT_EQ(r.status, 0) << r.err;
    } else {
        EXPECT_EQ(r.status, 2) << r.err;
        // The lambda is called at once, joining the listed ports with ", " into the expected
        // message.
        EXPECT_NE(r.err.find("no port given: choose one with -p PORT (the ports here: " + [&] {
            std::string all;
            for (const auto& name : listed)
                all += (all.empty() ? "" : ", ") + name;
            return all;
        }() + ")"),
                  std::string::npos)
            << r.err;
        // COM1 must not appear: only ports that are there may be named.
        EXPECT_EQ(r.err.find("COM1"), std::string::npos) << r.err;
    }
}

// A command writes no settings when it only reads, and no log file unless
// asked for one; no file at all lands in the current folder.
TEST(Km7ctlUsage, NoSideEffects)
{
    // The second argument adds CreateLogFile=yes to the settings; even so, no log file appears in
    // the bench folder unless --log-dir names it.
    Bench bench({}, "CreateLogFile=yes\r\n");
    ASSERT_TRUE(bench.sim->ok());
    const std::string settings = ReadText(bench.settingsFile);
    const ino_t inode = InodeOf(bench.settingsFile);
    // Sorted, so two listings compare equal whatever order the directory gives.
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(bench.dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = files();
    // config save - writes to stdout, so it too must leave the folder as it was.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, std::vector<std::string>{"watch", "--count", "2", "--interval", "100"},
          std::vector<std::string>{"-p", "/dev/null", "status"}, std::vector<std::string>{"config", "save", "-"}}) {
        SCOPED_TRACE(Joined(args));
        const Outcome r = bench.Ctl(args);
        // The /dev/null run exits 3, a port failure; the rest succeed.
        EXPECT_EQ(r.status, args[0] == "-p" ? 3 : 0) << r.err;
        EXPECT_EQ(files(), before);
        // The same inode and bytes: the settings file was neither rewritten nor replaced.
        EXPECT_EQ(InodeOf(bench.settingsFile), inode);
        EXPECT_EQ(ReadText(bench.settingsFile), settings);
    }
    // /dev/null is no serial port: refused with its reason, never opened.
    const Outcome null = bench.Ctl({"-p", "/dev/null", "status"});
    EXPECT_NE(null.err.find("/dev/null is not a serial port"), std::string::npos) << null.err;

    // --log-dir names the folder of the event log file.
    const std::string logs = bench.dir.file("logs");
    std::filesystem::create_directories(logs);
    ASSERT_EQ(bench.Ctl({"--log-dir", logs, "status"}).status, 0);
    // The log file is named with the version tag and the port in lower case, a blank between, and
    // ".log"; its lines end in CR LF.
    const std::string log = ReadText(logs + "/km-7-tl_v2.09 ttysimt.log");
    EXPECT_NE(log.find("] : KM-7-TL_v2.09 started.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] : Connection to local KM-7-TL-1 is closed\r\n"), std::string::npos) << log;
}

TEST(Km7ctlWatch, JsonObjectAPoll)
{
    TempDir scriptDir;
    const std::string script = scriptDir.file("states.txt");
    WriteText(script, "3 link=0\n");
    Bench bench({"--script", script});
    ASSERT_TRUE(bench.sim->ok());
    // --count 2 gives two polls and two lines, each a whole JSON object.
    const Outcome r = bench.Ctl({"watch", "--json", "--interval", "100", "--count", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const json first = ParseJson(lines[0]), second = ParseJson(lines[1]);
    // line.state carries an "up" flag beside its text and colour.
    EXPECT_EQ(first["line"]["state"], (json{{"up", true}, {"text", "Normal"}, {"colour", "windowtext"}}));
    EXPECT_EQ(second["line"]["state"], (json{{"up", false}, {"text", "Error"}, {"colour", "red"}}));
    // Free turns red once the link is down, though its number stays 7300; "bits_per_second"
    // carries it as a number.
    EXPECT_EQ(second["line"]["free"], (json{{"bits_per_second", 7300}, {"text", "7300 bit/s"}, {"colour", "red"}}));
    EXPECT_EQ(second["device"]["text"], "KM-7-TL-1");
}

// Ctrl-C (or a SIGTERM) ends a watch as the window's close does: remote
// mode sends 31 once, the port is closed and the log (in the folder named
// with --log-dir) gets its last lines.
TEST(Km7ctlWatch, SignalClosesTheConnectionAndTheLog)
{
    // Local with SIGINT and remote with SIGTERM, each against its own bench.
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote, SIGTERM" : "local, SIGINT");
        Bench bench({"--verbose"}, "CreateLogFile=yes\r\n");
        ASSERT_TRUE(bench.sim->ok());
        // --log-dir names the bench folder, so the log lands beside the settings file.
        std::vector<std::string> args = {"--settings", bench.settingsFile, "--log-dir", bench.dir.path(),
                                         "watch", "--interval", "100"};
        if (remote)
            args.insert(args.begin(), "--remote");
        Child child(args, bench.options);
        ASSERT_TRUE(child.ReadUntil("Port 2 (UPI-2) status is changed to UP\n")) << child.out;
        const auto signalled = std::chrono::steady_clock::now();
        child.Signal(remote ? SIGTERM : SIGINT);
        const Outcome r = child.Wait();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
        EXPECT_EQ(r.status, 0) << r.err;

        std::vector<std::string> logLines;
        for (std::string line : Lines(ReadText(bench.dir.file("km-7-tl_v2.09 ttysimt.log")))) {
            if (!line.empty() && line.back() == '\r') // the log's CR LF line ends
                line.pop_back();
            // Blank lines are dropped, so the last two entries are the closing lines.
            if (!line.empty())
                logLines.push_back(line);
        }
        // At least the start line and the two closing lines.
        ASSERT_GE(logLines.size(), 3u);
        const auto closed = LogMessage(logLines[logLines.size() - 2]);
        const auto stopped = LogMessage(logLines.back());
        ASSERT_TRUE(closed && stopped);
        EXPECT_EQ(closed->second, remote ? "Connection to remote KM-7-TL-1 is closed"
                                         : "Connection to local KM-7-TL-1 is closed");
        EXPECT_EQ(stopped->second, "KM-7-TL_v2.09 stopped.");
        const auto printed = Lines(r.out);
        ASSERT_FALSE(printed.empty());
        // The stopped line on stdout matches the log's, stamp and number included.
        EXPECT_EQ(printed.back(), logLines.back()) << "the same line on stdout";

        const auto requests = bench.sim->Requests();
        ASSERT_FALSE(requests.empty());
        // A local watch sends no 31; a remote one sends exactly one, as its last request.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "31"), remote ? 1 : 0);
        if (remote) {
            EXPECT_EQ(requests.back(), "31");
        }
    }
}

// ------------------------------------------------------------ failures

TEST(Km7ctlExit, DeviceAndPortFailures)
{
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        std::vector<std::string> args;
        int status;
        const char* stderrText; // the first line, or a part of it when `part`
        bool part;
    };
    // A path inside a folder that does not exist, for the runs where the serial library cannot
    // load.
    const std::string missingLib = "/nonexistent/km7/serial.so";
    // Device errors (silence, an error answer) exit 4 or 1 and are compared as the whole first
    // stderr line; port and library failures exit 3 and are matched as a part of stderr. The same
    // library message comes for a missing and an incomplete library, and for the port list.
    const Case cases[] = {
        {"silent device", {"--fault", "silent"}, {"status"}, 4, "No answer from local mux or firmware is loading!", false},
        {"remote way refused", {"--fault", "error,param=21,code=30"}, {"--remote", "status"}, 1,
         "Access disabled from remote multiplexer!", false},
        {"error response to connect", {"--fault", "error,param=20,code=10"}, {"status"}, 1,
         "Access disabled from local host!", false},
        {"error response to clear", {"--fault", "error,param=11,code=12"}, {"clear"}, 1, "Error execute command", false},
        {"error response to the test", {"--fault", "error,param=24,code=18"}, {"test", "start", "dl"}, 1,
         "Access denied from remote multiplexer!", false},
        {"missing port", {}, {"-p", "ttyNOPE", "status"}, 3, "ttyNOPE", true},
        {"missing device path", {}, {"-p", "/dev/km7-no-such-port", "clear"}, 3, "/dev/km7-no-such-port", true},
        {"no serial library", {}, {"--library", missingLib, "status"}, 3, "Can't load serial.dll", true},
        {"incomplete serial library", {}, {"--library", KM7_INCOMPLETE_LIB, "reset"}, 3, "Can't load serial.dll", true},
        {"port list without library", {}, {"--library", missingLib, "ports"}, 3, "Can't load serial.dll", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.simArgs);
        ASSERT_TRUE(bench.sim->ok());
        const Outcome r = bench.Ctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto lines = Lines(r.err);
        ASSERT_FALSE(lines.empty());
        if (c.part)
            EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << r.err;
        else
            EXPECT_EQ(lines[0], c.stderrText) << r.err;
        // A failure prints nothing on stdout.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(Km7ctlExit, WrongUsage)
{
    // No bench runs here. Limits shown: --count must be a positive number, --interval 50 is
    // refused where 100 is taken elsewhere, a number too large for any integer type is refused,
    // profile 0 and 5 are taken elsewhere but 6 and -1 are refused, and test takes --remote in
    // neither place.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"status", "--nope"},
        {"status", "extra"},
        {"--remote", "test", "start", "dl"},
        {"test", "--remote", "stop", "ll"},
        {"test", "start"},
        {"test", "start", "xx"},
        {"test", "begin", "dl"},
        {"watch", "--count", "0"},
        {"watch", "--count", "-3"},
        {"watch", "--count", "many"},
        {"watch", "--interval", "50"},
        {"watch", "--interval", "99999999999999999999"},
        {"-p"},
        {"profile", "load"},
        {"profile", "load", "6"},
        {"profile", "load", "-1"},
        {"profile", "keep", "1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(Joined(args));
        const Outcome r = RunCtl(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("km7ctl: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Each command's --help exits 0 and prints its own usage line on stdout.
    for (const char* command : {"ports", "status", "watch", "reset", "clear", "test"}) {
        const Outcome r = RunCtl({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: km7ctl ") + command), std::string::npos) << r.out;
    }
}

namespace {

// A folder and files that an unprivileged child can read.
void OpenForOthers(const std::string& path)
{
    ::chmod(path.c_str(), 0755);
}

} // namespace

TEST(Km7ctlExit, PortWithoutPermission)
{
    Bench bench({});
    ASSERT_TRUE(bench.sim->ok());
    // The bench folder opened so the unprivileged run can reach the settings file.
    OpenForOthers(bench.dir.path());
    ::chmod(bench.settingsFile.c_str(), 0644);
    ::chmod(bench.sim->pts().c_str(), 0600); // the simulator's line, its owner's alone
    RunOptions o = bench.options;
    // km7ctl runs as another user, to whom the simulator's line, left to its owner, must be
    // refused.
    o.unprivileged = true;
    const Outcome r = RunCtl({"--settings", bench.settingsFile, "-p", bench.sim->pts(), "status"}, o);
    // Either status means km7ctl could not run as another user here, and as root the permission
    // check would not apply.
    if (r.status == kCannotDropPrivileges || r.status == 127)
        GTEST_SKIP() << "km7ctl cannot run as an unprivileged user here, and permissions do not apply to root";
    EXPECT_EQ(r.status, 3) << r.err;
    // The message gives the reason and points to the dialout group.
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dialout"), std::string::npos) << r.err;
}

// A port another program holds is busy, also for root, and nothing is sent
// to it: held by a second km7ctl, or by a terminal program's flock (as
// picocom takes it) on the line.
TEST(Km7ctlExit, PortInUse)
{
    Bench bench({"--verbose"});
    ASSERT_TRUE(bench.sim->ok());
    {
        // A first km7ctl holds the port with a running watch.
        Child holder({"--settings", bench.settingsFile, "watch", "--interval", "100"}, bench.options);
        ASSERT_TRUE(holder.ReadUntil("Port 2 (UPI-2) status is changed to UP\n")) << holder.out;
        // The second run names the line by the path pts() gives, not by ttySIMT, and must still
        // find it busy.
        const Outcome r = bench.Ctl({"-p", bench.sim->pts(), "status"});
        // The holder is stopped only after the second run has finished.
        holder.Signal(SIGINT);
        EXPECT_EQ(holder.Wait().status, 0);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
    }
    // O_NOCTTY keeps the opened line from becoming the test's controlling terminal.
    const int fd = ::open(bench.sim->pts().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes flock fail at once instead of waiting if the lock were already taken; the test
    // needs it to succeed.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Forgets earlier requests, so Codes below sees only what the blocked run sent.
    bench.sim->ForgetRequests();
    const Outcome r = bench.Ctl({"status"});
    ::close(fd);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("is busy: "), std::string::npos) << r.err;
    EXPECT_TRUE(bench.sim->Codes().empty()) << "nothing reaches a held line";
}

// ------------------------------------------------------------ configuration files

TEST(Km7ctlConfig, ShowPrintsWhatALoadWouldSet)
{
    TempDir dir;
    const std::string file = dir.file("other.cfg");
    // Section names and values are matched whatever their case ("phone 1", "on", "external"),
    // "0x5" is read as hex, and the output prints values in upper case with decimal priorities.
    WriteText(file, "[INFO]\r\n_Type________= KM-7-TL   (3 channel)\r\n"
                    "[phone 1]\r\n_State=on\r\n_Priority=0x5\r\n_Acoust=ON\r\n_Signaling=TDN_1200\r\n"
                    "[Data port 2]\r\n_Mode=\r\n_BitRate,bit/s=19200\r\n"
                    "[Data port 3]\r\n_State=Clipped\r\n_Mode=TM\r\n_BitRate,bit/s=1200\r\n_Priority=12\r\n"
                    "[Ethernet]\r\n_State=ON\r\n_NomBitRate,kbit/s=40\r\n_Duplex=off\r\n_BitRate,Mbit/s=10\r\n"
                    "_Priority=11\r\n"
                    "[E1 port]\r\n_CRC16=ON\r\n"
                    "[UPI port]\r\n_Clock frequency,kHz=128\r\n_Clock mode=external\r\n"
                    "[Line Interface (LI)]\r\n_LI Type=E1\r\n_LI BitRate,kbit/s=50,4\r\n_LI BitRate Source=EXTERNAL\r\n");
    // A 2-channel device with an FXO module and TQR-100: no acoust, no 4TF
    // keys, no E1, 64 kHz, UPI line.
    const std::string expected = "Phone 1 : _State = ON\n"
                                 "Phone 1 : _Priority = 5\n"
                                 "Phone 1 : _Echo State = ON\n"
                                 "Phone 1 : _Echo NBS = ON\n"
                                 "Phone 2 : _State = OFF\n"
                                 "Phone 2 : _Priority = 10\n"
                                 "Phone 2 : _Echo State = ON\n"
                                 "Phone 2 : _Echo NBS = ON\n"
                                 "Phone 3 : _State = OFF\n"
                                 "Phone 3 : _Priority = 9\n"
                                 "Phone 3 : _Echo State = ON\n"
                                 "Phone 3 : _Echo NBS = ON\n"
                                 "Phone 4 : _State = OFF\n"
                                 "Phone 4 : _Priority = 8\n"
                                 "Phone 4 : _Echo State = ON\n"
                                 "Phone 4 : _Echo NBS = ON\n"
                                 "Data port 1 : _State = OFF\n"
                                 "Data port 1 : _Mode = TM\n"
                                 "Data port 1 : _Priority = 7\n"
                                 "Data port 1 : _BitRate,bit/s = 100\n"
                                 "Data port 1 : (loop) = OFF\n"
                                 "Data port 2 : _State = OFF\n"
                                 "Data port 2 : _Mode = MMO\n"
                                 "Data port 2 : _Priority = 6\n"
                                 "Data port 2 : _BitRate,bit/s = 19200\n"
                                 "Data port 2 : (loop) = OFF\n"
                                 "Data port 3 : _State = CLIPPED\n"
                                 "Data port 3 : _Mode = TM\n"
                                 "Data port 3 : _Priority = 5\n"
                                 "Data port 3 : _BitRate,bit/s = 1200\n"
                                 "Data port 3 : (loop) = OFF\n"
                                 "Data port 4 : _State = OFF\n"
                                 "Data port 4 : _Mode = TM\n"
                                 "Data port 4 : _Priority = 4\n"
                                 "Data port 4 : _BitRate,bit/s = 100\n"
                                 "Data port 4 : (loop) = OFF\n"
                                 "Data port 5 : _State = OFF\n"
                                 "Data port 5 : _Mode = TM\n"
                                 "Data port 5 : _Priority = 3\n"
                                 "Data port 5 : _BitRate,bit/s = 100\n"
                                 "Data port 5 : (loop) = OFF\n"
                                 "Data port 6 : _State = OFF\n"
                                 "Data port 6 : _Mode = TM\n"
                                 "Data port 6 : _Priority = 2\n"
                                 "Data port 6 : _BitRate,bit/s = 100\n"
                                 "Data port 6 : (loop) = OFF\n"
                                 "Ethernet : _State = ON\n"
                                 "Ethernet : _Priority = 11\n"
                                 "Ethernet : _NomBitRate,kbit/s = 40\n"
                                 "Ethernet : _Duplex = OFF\n"
                                 "Ethernet : _Filter = OFF\n"
                                 "Ethernet : _BitRate,Mbit/s = 10\n"
                                 "UPI port : _Clock frequency,kHz = 64\n"
                                 "UPI port : _Clock mode = EXTERNAL\n"
                                 "Line Interface (LI) : _LI Type = UPI\n"
                                 "Line Interface (LI) : _LI BitRate,kbit/s = 50,4\n"
                                 "Line Interface (LI) : _LI BitRate Source = EXTERNAL\n";
    // Besides the comment's points: "_Acoust" is not printed, the file's 12 for data port 3 shows
    // as 5 while Ethernet's 11 is kept, the empty _Mode of data port 2 shows MMO, and defaults
    // fill every key the file lacks.
    const Outcome r = RunCtl({"config", "show", file, "--type", "4", "--phone", "1", "--port1", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // A show of an existing file prints nothing on stderr.
    EXPECT_EQ(r.err, "");

    // With a 4TF module the tone generator is set too; a missing file is
    // shown with its defaults and not created.
    const Outcome fourWire = RunCtl({"config", "show", file, "--type", "2", "--phone", "2"});
    ASSERT_EQ(fourWire.status, 0) << fourWire.err;
    const auto lines = Lines(fourWire.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Phone 1 : _Signaling = TDN_1200"), lines.end()) << fourWire.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Phone 4 : (generator) = OFF"), lines.end()) << fourWire.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "E1 port : _CRC16 = ON"), lines.end()) << fourWire.out;
    const std::string missing = dir.file("missing.cfg");
    // A missing file still exits 0, with a warning on stderr and the defaults on stdout, "9,6"
    // kbit/s for type 3.
    const Outcome none = RunCtl({"config", "show", missing, "--type", "3"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("does not exist"), std::string::npos) << none.err;
    EXPECT_NE(none.out.find("Line Interface (LI) : _LI BitRate,kbit/s = 9,6\n"), std::string::npos) << none.out;
    // Showing never creates the file it was given.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Save writes the connected device's configuration; load sends an edited
// file at once, and the device keeps it.
TEST(Km7ctlConfig, SaveThenLoadAgainstTheSimulator)
{
    Bench bench({"--verbose"});
    ASSERT_TRUE(bench.sim->ok());
    const std::string file = bench.dir.file("vorx.cfg");

    const Outcome saved = bench.Ctl({"config", "save", file});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "Write config OK.\n");
    // Only the connection's 10, 11, 13: a save writes nothing to the device.
    EXPECT_EQ(bench.sim->Requests(), (std::vector<std::string>{"10", "11", "13"}));
    const std::string text = ReadText(file);
    // The file opens with [INFO], its names padded with underscores up to "=", then sections of
    // "_Key=Value" with a blank line between; the version prints as "3.5.209" here, while status
    // shows "3.05.209".
    EXPECT_EQ(text.rfind("[INFO]\r\n"
                         "_Type________= KM-7-TL-1 (1 channel)\r\n"
                         "_SW Version__= 3.5.209\r\n"
                         "_Modules_____= Phone module: FXS; Port 1 module: E1\r\n"
                         "_Vocoder_____= 7,0 kbit/s\r\n"
                         "_BitRate P2__= 16,8 Internal\r\n"
                         "___Occupied__= 9500 bit/s\r\n"
                         "___Free______= 7300 bit/s\r\n"
                         "\r\n"
                         "[Phone 1]\r\n"
                         "_State=ON\r\n"
                         "_Priority=1\r\n"
                         "_Echo State=OFF\r\n"
                         "_Echo NBS=OFF\r\n"
                         "_Acoust=OFF\r\n"
                         "\r\n"
                         "[Phone 2]\r\n"
                         "_State=OFF\r\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\n[Data port 1]\r\n_State=ON\r\n_Mode=MMO\r\n_Priority=6\r\n_BitRate,bit/s=2400\r\n"),
              std::string::npos)
        << text;
    // The UPI and LI sections close the file, so the text from "[UPI port]" is compared to the
    // end.
    const std::size_t tail = text.find("\r\n[UPI port]\r\n");
    ASSERT_NE(tail, std::string::npos) << text;
    EXPECT_EQ(text.substr(tail), "\r\n[UPI port]\r\n"
                                 "_Clock frequency,kHz=64\r\n"
                                 "_Clock mode=INTERNAL\r\n"
                                 "\r\n"
                                 "[Line Interface (LI)]\r\n"
                                 "_LI Type=UPI\r\n"
                                 "_LI BitRate,kbit/s=16,8\r\n"
                                 "_LI BitRate Source=INTERNAL\r\n");

    // Phone 2 on, and data port 3 in TM mode at 1200 bit/s.
    std::string edited = text;
    // Each edit replaces the first match; the whole section text must match, so a changed value in
    // the saved file fails the ASSERT below.
    const std::pair<std::string, std::string> edits[] = {
        {"[Phone 2]\r\n_State=OFF\r\n", "[Phone 2]\r\n_State=on\r\n"},
        {"[Data port 3]\r\n_State=OFF\r\n_Mode=MMO\r\n_Priority=8\r\n_BitRate,bit/s=9600\r\n",
         "[Data port 3]\r\n_State=OFF\r\n_Mode=TM\r\n_Priority=8\r\n_BitRate,bit/s=1200\r\n"},
    };
    for (const auto& [from, to] : edits) {
        const std::size_t at = edited.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        edited.replace(at, from.size(), to);
    }
    WriteText(file, edited);
    bench.sim->ForgetRequests();
    const Outcome loaded = bench.Ctl({"config", "load", file});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "Read and set config OK.\n");
    const auto requests = bench.sim->Requests();
    // Six requests: the connection's three, the set, then 11 and 13 again, as after a profile
    // load.
    ASSERT_EQ(requests.size(), 6u) << Joined(requests);
    EXPECT_EQ(requests[0], "10");
    EXPECT_EQ(requests[1], "11");
    EXPECT_EQ(requests[2], "13");
    EXPECT_EQ(requests[4], "11");
    EXPECT_EQ(requests[5], "13");
    // "15 " and 200 bytes: the bytes the tool does not interpret travel back
    // as the device sent them (0x5A first, 0xA5 last); phone 2's record
    // (byte 112) has its ON bit (byte 113, bit 2); data port 3 (byte 64) is
    // TM (bit 7) at rate index 4 (bits 4..6).
    const std::string& set = requests[3];
    // "15 " is three characters and each of the 200 bytes is two hex digits: 3 + 400. Byte n
    // starts at 3 + 2n.
    ASSERT_EQ(set.size(), 3u + 400u) << set;
    EXPECT_EQ(set.substr(0, 5), "15 5a");
    EXPECT_EQ(set.substr(set.size() - 2), "a5");
    // Byte 113 is 0x04, bit 2 alone: phone 2 is on.
    EXPECT_EQ(set.substr(3 + 2 * 113, 2), "04");
    // Byte 64: TM is bit 7 (0x80) and rate index 4 in bits 4..6 is 4 << 4 = 0x40, so 0x80 + 0x40 =
    // 0xc0, with the other bits clear.
    EXPECT_EQ(set.substr(3 + 2 * 64, 2), "c0");

    const std::string again = bench.dir.file("again.cfg");
    // A second save reads the device again, and the edits come back.
    ASSERT_EQ(bench.Ctl({"config", "save", again}).status, 0);
    const std::string after = ReadText(again);
    EXPECT_NE(after.find("[Phone 2]\r\n_State=ON\r\n"), std::string::npos) << after;
    EXPECT_NE(after.find("[Data port 3]\r\n_State=OFF\r\n_Mode=TM\r\n_Priority=8\r\n_BitRate,bit/s=1200\r\n"),
              std::string::npos)
        << after;
}

TEST(Km7ctlConfig, FailuresTellWhatHappened)
{
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        std::vector<std::string> args; // relative to the bench's folder
        int status;
        const char* stderrText;
        std::vector<int> codes; // the requests the simulator saw
    };
    // A folder given to load or show is refused as not a regular file, a load that cannot read its
    // file sends no 15, and show connects to nothing, so its codes are empty.
    const Case cases[] = {
        {"save into a missing folder", {"--verbose"}, {"config", "save", "no/such/folder/a.cfg"}, 1,
         "km7ctl: Unable to write to no/such/folder/a.cfg: cannot create no/such/folder/a.cfg: No such file or "
         "directory\n",
         {10, 11, 13}},
        {"load of a folder sends nothing", {"--verbose"}, {"config", "load", "."}, 1,
         "km7ctl: Unable to read from .: cannot open .: it is not a regular file; nothing was sent\n", {10, 11, 13}},
        {"load of a missing file sends nothing", {"--verbose"}, {"config", "load", "typo.cfg"}, 1,
         "km7ctl: Unable to read from typo.cfg: no such file; nothing was sent\n", {10, 11, 13}},
        {"device refuses the configuration", {"--verbose", "--fault", "error,param=11,code=15"},
         {"config", "load", "a.cfg"}, 1, "Error execute command", {10, 11, 13, 15, 11, 13}},
        {"show of a folder", {"--verbose"}, {"config", "show", ".", "--type", "2"}, 1,
         "km7ctl: Unable to read from .: cannot open .: it is not a regular file\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.simArgs);
        ASSERT_TRUE(bench.sim->ok());
        // Every run gets a small valid file, used by the case that loads a.cfg.
        WriteText(bench.dir.file("a.cfg"), "[Phone 2]\r\n_State=ON\r\n");
        const Outcome r = bench.Ctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << r.err;
        // One failure gives exactly one stderr line.
        EXPECT_EQ(Lines(r.err).size(), 1u) << "one line for one failure\n" << r.err;
        EXPECT_EQ(r.out, "");
        // The device's refusal comes after 15 and the usual read-back; the other failures stop
        // after the connection, or before it for show.
        EXPECT_EQ(bench.sim->Codes(), c.codes);
    }
}

// A configuration block is taken only from a whole 200-byte answer to the
// request that asked for it. Without one, nothing is saved or sent: the
// all-zero block would overwrite every byte the tool does not interpret.
TEST(Km7ctlConfig, NothingSavedOrSentWithoutABlockFromTheDevice)
{
    // Four faults on the answers to 13, each tried on a fresh bench; with each one, no whole block
    // arrives.
    const std::vector<std::string> faults = {"length,param=150,code=13", "length,param=0,code=13",
                                             "recode,param=14,code=13", "recode,param=40,code=13"};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault);
        Bench bench({"--verbose", "--fault", fault});
        ASSERT_TRUE(bench.sim->ok());
        WriteText(bench.dir.file("a.cfg"), "[Phone 2]\r\n_State=ON\r\n");

        // Fails with exit 1, writes no file, and the message says nothing was written.
        const Outcome saved = bench.Ctl({"config", "save", "b.cfg"});
        EXPECT_EQ(saved.status, 1) << saved.err;
        EXPECT_EQ(saved.out, "");
        EXPECT_NE(saved.err.find("km7ctl: no configuration block has come from the device in this connection: "
                                 "nothing was written\n"),
                  std::string::npos)
            << saved.err;
        EXPECT_FALSE(std::filesystem::exists(bench.dir.file("b.cfg")));
        // Saving to stdout fails the same way and prints nothing, not even part of a file.
        const Outcome stdoutSave = bench.Ctl({"config", "save", "-"});
        EXPECT_EQ(stdoutSave.status, 1) << stdoutSave.err;
        EXPECT_EQ(stdoutSave.out, "");

        bench.sim->ForgetRequests();
        const Outcome loaded = bench.Ctl({"config", "load", "a.cfg"});
        EXPECT_EQ(loaded.status, 1) << loaded.err;
        EXPECT_EQ(loaded.out, "");
        EXPECT_NE(loaded.err.find("nothing was sent"), std::string::npos) << loaded.err;
        // The load stops after the connection, before any 15.
        EXPECT_EQ(bench.sim->Codes(), (std::vector<int>{10, 11, 13})) << "no 15";

        const Outcome status = bench.Ctl({"status"});
        EXPECT_EQ(status.status, 1) << status.err;
        // Status refuses too, rather than showing a display built without a block.
        EXPECT_NE(status.err.find("No configuration block from device!"), std::string::npos) << status.err;
        EXPECT_EQ(status.out, "");
    }
    // The first answer cut, the next whole: the poll's block is the device's.
    Bench bench({"--fault", "length,param=150,code=13,count=1"});
    ASSERT_TRUE(bench.sim->ok());
    const Outcome status = bench.Ctl({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
}

// "-" is standard output for a save and standard input for a load; the
// file on stdout is exactly what a save into a new file writes.
TEST(Km7ctlConfig, StandardOutputAndInput)
{
    Bench bench({"--verbose"});
    ASSERT_TRUE(bench.sim->ok());
    const Outcome toFile = bench.Ctl({"config", "save", "a.cfg"});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    // "-" sends the saved file to stdout.
    const Outcome toStdout = bench.Ctl({"config", "save", "-"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    // Byte for byte the file the save to a.cfg wrote, CR LF included.
    EXPECT_EQ(toStdout.out, ReadText(bench.dir.file("a.cfg")));
    EXPECT_EQ(toStdout.out.rfind("[INFO]\r\n_Type________= KM-7-TL-1 (1 channel)\r\n", 0), 0u) << toStdout.out;

    bench.sim->ForgetRequests();
    RunOptions o = bench.options;
    // The file's contents become the child's standard input.
    o.stdinFile = bench.dir.file("in.cfg");
    WriteText(o.stdinFile, "[Phone 2]\r\n_State=ON\r\n");
    const Outcome fromStdin = RunCtl({"--settings", bench.settingsFile, "config", "load", "-"}, o);
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, "Read and set config OK.\n");
    const auto requests = bench.sim->Requests();
    // The same six requests as a load from a file.
    ASSERT_EQ(requests.size(), 6u) << Joined(requests);
    // Phone 2's ON bit (byte 113, bit 2) in the block sent with 15.
    EXPECT_EQ(std::stoi(requests[3].substr(3 + 2 * 113, 2), nullptr, 16) & 0x04, 0x04) << requests[3];

    // More than a configuration file may hold is refused whole.
    WriteText(o.stdinFile, "[Phone 2]\r\n_State=ON\r\n" + std::string(1048576, ';'));
    // Forgets the earlier load, so the codes below belong to this run.
    bench.sim->ForgetRequests();
    const Outcome tooBig = RunCtl({"--settings", bench.settingsFile, "config", "load", "-"}, o);
    // The whole input is refused: 1048576 semicolons plus the section text are over the
    // 1048576-byte limit.
    EXPECT_EQ(tooBig.status, 1);
    EXPECT_NE(tooBig.err.find("larger than 1048576 bytes"), std::string::npos) << tooBig.err;
    // km7ctl connected but sent no 15.
    EXPECT_EQ(bench.sim->Codes(), (std::vector<int>{10, 11, 13}));
}

TEST(Km7ctlConfig, WrongUsage)
{
    // Usage errors: config alone or with an unknown verb, save or load without a file or with two,
    // --remote before or after, show without --type, a type of 256, and a phone module that is not
    // a number.
    const std::vector<std::vector<std::string>> cases = {
        {"config"},
        {"config", "bogus"},
        {"config", "save"},
        {"config", "load"},
        {"--remote", "config", "save", "a.cfg"},
        {"config", "load", "a.cfg", "--remote"},
        {"config", "show", "a.cfg"},
        {"config", "show", "a.cfg", "--type", "256"},
        {"config", "show", "a.cfg", "--type", "2", "--phone", "x"},
        {"config", "save", "a.cfg", "b.cfg"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(Joined(args));
        const Outcome r = RunCtl(args);
        // Exit 2 with a "km7ctl: " prefix and nothing on stdout, as for the other usage errors.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("km7ctl: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}
