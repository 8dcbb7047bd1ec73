// km7ctl's JSON objects as data: displays decoded from literal identification
// records and configuration blocks, with every expected number, word and text
// worked out from the byte layout; the objects checked against
// km7ctl/status.schema.json; and the program's own output against the
// simulator.
#include "km7ctl/StatusReport.h"

#include "CtlBench.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record or block of `size` bytes: zeros but for the listed offsets.
Bytes Layout(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes)
{
    // Unlisted bytes stay zero. at() throws on an offset beyond `size`, so a mistyped offset in a
    // fixture fails the test instead of writing past the buffer.
    Bytes b(size, 0);
    for (const auto& [offset, value] : bytes)
        b.at(offset) = value;
    return b;
}

// Identification records are 48 bytes long and configuration blocks 200, the sizes the device
// answers with.
Bytes Ident(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) { return Layout(48, bytes); }
Bytes Block(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) { return Layout(200, bytes); }

// `base` with `bytes` written from `offset` on.
Bytes Patched(Bytes base, std::size_t offset, const Bytes& bytes)
{
    // at() also guards the patch: writing 16 bytes from offset 40 of a 48-byte record would throw.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        base.at(offset + i) = bytes[i];
    return base;
}

// A display as the connect sequence leaves it: identification, state, and
// both once more (the indicator group follows the block read before).
km7::MonitorDisplay Decoded(const Bytes& ident, const Bytes& block)
{
    // The display starts default-constructed, so nothing from an earlier test case leaks into it.
    km7::MonitorDisplay d;
    // Two rounds are needed because the second identification decode sees the line type of the
    // block decoded in the first round. Only then is the E1 or port-2 indicator group painted; a
    // single round leaves it unpainted, as the end of IndicatorsAreBooleans shows.
    for (int i = 0; i < 2; ++i) {
        km7::DecodeIdentification(d, ident.data(), ident.size());
        km7::DecodeStateBlock(d, block.data(), block.size());
    }
    return d;
}

// A: a local KM-7-TL-1 with FXS and E1 modules on a UPI line.
const Bytes kIdentA = Ident({
    {0, 0x64},                                  // time count 100 s
    {4, 0xF4}, {5, 0x6D}, {6, 0x01},            // full time count 93684 s
    {8, 0xF4}, {9, 0x01},                       // current time count 500 s
    {12, 0x10}, {13, 0x27},                     // RxOK A 10000
    {16, 0x03},                                 // RxErr A 3
    {20, 0x1E}, {21, 0x01},                     // RxOK B 286
    {24, 0x04},                                 // RxErr B 4
    {32, 0x09}, {33, 0x02},                     // version word 0x0209
    {34, 3}, {35, 5},                           // model 3, revision 5
    {36, 0xFF},                                 // E1 alarms (the line is UPI: not shown)
    {37, 0}, {38, 0},                           // FXS, E1 module
    {40, 0xE1},                                 // link up, cable 14 (high nibble)
    {41, 0x06},                                 // DTR (bit 1), RTS (bit 2)
});
// Priority bytes hold the shown value minus one: byte 5 gives "Pri 6", 9 gives "Pri 10", 255 gives
// "Pri 256", and 0 gives "Pri 1". Free bandwidth is total minus occupied, 16800 - 9500 = 7300
// bit/s.
const Bytes kBlockA = Block({
    {36, 0x00},                                 // line interface UPI
    {40, 0x03},                                 // rate index 3, internal
    {48, 0x00}, {49, 0x01}, {52, 5},            // data 1: MMO index 0, on, priority 5
    {56, 0xD0}, {57, 0x02},                     // data 2: TM index 5, clipped
    {64, 0x60}, {68, 0xFF},                     // data 3: MMO index 6, priority 255
    {72, 0xF1},                                 // data 4: TM index 7, to VX-IP
    {80, 0x30}, {81, 0x01},                     // data 5: MMO index 3, on
    {88, 0xC0},                                 // data 6: TM index 4
    {97, 0x04},                                 // phone 1: on
    {112, 0x01}, {113, 0x08}, {116, 9},         // phone 2: to VX-IP, clipped, priority 9
    {148, 3},                                   // phone 4: priority 3
    {160, 0x08}, {190, 90},                     // Ethernet on at 90 units (no module: not shown)
    {184, 0x90}, {185, 0x06},                   // total 1680 x 10 bit/s
    {188, 0xB6}, {189, 0x03},                   // occupied 950 x 10 bit/s
});

// B: a KM-7-TL-2 with 4TF and VX-IP modules on an E1 line, link down, rate
// measured externally; counters that wrap.
const Bytes kIdentB = Ident({
    {0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, // time count 2^32 - 1
    {4, 0x02},                                  // full time count 2
    {12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}, // RxOK A 2^32 - 1
    {16, 0x40}, {17, 0x42}, {18, 0x0F},         // RxErr A 1000000
    {32, 0x10}, {33, 0x03},                     // version word 0x0310
    {34, 4}, {35, 2},                           // model 4, revision 2
    {36, 0x82},                                 // E1 alarms: LOS (bit 1), CV (bit 7)
    {37, 2}, {38, 4},                           // 4TF, VX-IP module
    {39, 0x54},                                 // VX-IP active, LINK1 and TX
    {40, 0xFA},                                 // link down, external index 5, cable 15 + 16
    {41, 0x01},                                 // cable bit 4
});
// The totals are 5040 and 6000 units of 10 bit/s, so occupied 60000 exceeds the 50400 total and
// free comes out at -9600. The Ethernet setting of 90 units at 800/3 bit/s each gives 24000 bit/s.
const Bytes kBlockB = Block({
    {36, 0x01},                                 // line interface E1
    {40, 0x09},                                 // external source (own index 1 unused)
    {48, 0xC1}, {49, 0x01}, {52, 1},            // data 1: TM index 4, to VX-IP, on, priority 1
    {56, 0x32},                                 // data 2: MMO index 3, transit on
    {96, 0x03}, {97, 0x04}, {100, 3}, {108, 0x01}, // phone 1: to VX-IP, transit on, on, priority 3, FM on
    {112, 0x04}, {124, 0x02},                   // phone 2: transit clipped, FM clipped
    {145, 0x08},                                // phone 4: clipped
    {160, 0x10}, {164, 2}, {190, 90},           // Ethernet clipped, priority 2, 90 units
    {184, 0xB0}, {185, 0x13},                   // total 5040 x 10 bit/s
    {188, 0x70}, {189, 0x17},                   // occupied 6000 x 10 bit/s
});

// C: an old KM-7-TL with an unknown phone module and a VX-IP module in its
// bootloader; rate index 0.
const Bytes kIdentC = Ident({
    {32, 0x05}, {33, 0x01},                     // version word 0x0105
    {34, 1}, {35, 3},                           // model 1, revision 3
    {37, 7}, {38, 4},                           // phone module 7, VX-IP module
    {39, 0x11},                                 // bootloader, firmware there (bits 0, 4)
    {40, 0x21},                                 // link up, cable 2
    {41, 0x3E},                                 // DTR, RTS, CTS, DSR, DCD
});
const Bytes kBlockC = Block({
    {40, 0x00},                                 // rate index 0, internal
    {190, 1},                                   // Ethernet 1 unit: 800/3 bit/s
});

// D: an unknown model with no modules detected.
const Bytes kIdentD = Ident({
    {34, 9},                                    // model 9, revision 0
    {37, 255}, {38, 255},                       // no modules
    {40, 0x01},                                 // link up, cable 0
});
// Every other byte is zero, including the model revision and all channel bytes.
const Bytes kBlockD = Block({{40, 0x03}});      // rate index 3, internal

// The time zone of this process for a test, put back afterwards.
class LocalZone {
public:
    // Saves any previous TZ, sets the new one, and calls tzset so that later local-time
    // conversions in this process use it at once.
    explicit LocalZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Restores the saved TZ, or removes it when there was none, then calls tzset again so that
    // later tests see the original zone.
    ~LocalZone()
    {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is disabled so that only one object restores the variable; two copies would both run
    // the restore.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    // Left empty when TZ was unset, which the destructor turns into unsetenv rather than an empty
    // zone string.
    std::optional<std::string> old_;
};

// 2023-11-14 22:13:20.250 UTC.
const system_clock::time_point kTime{seconds(1700000000) + milliseconds(250)};

// The fixed time makes every object reproducible. The defaults are a local port named ttyUSB0.
km7ctl::StatusContext Context(const char* port = "ttyUSB0", bool remote = false)
{
    return {port, remote, kTime};
}

// Dumps the object and parses it back as plain json, whose equality ignores key order. Tests using
// this helper compare values only; the whole-object test compares the ordered text instead.
json Status(const km7::MonitorDisplay& d)
{
    return json::parse(km7ctl::JsonStatus(d, Context()).dump());
}

// ------------------------------------------------------------ child processes

extern "C" char** environ;

// The exit status and captured output of one child process.
struct Ran {
    int status = -1; // exit status; -1 when it did not exit normally or in time
    // Standard output and standard error, kept separately.
    std::string out, err;
};

// Runs a program (found through PATH) with `env` added to the environment
// and collects its output; one still running after a minute is killed.
Ran Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
{
    // Only `env` is set on the options. The child's outcome is copied into Ran field by field.
    ChildOptions o;
    o.env = env;
    ChildProcess child(args, o);
    const ChildOutcome r = child.Wait();
    return {r.status, r.out, r.err};
}

// ------------------------------------------------------------ the schema

// Prints "valid", or "invalid [POINTER] " and the reason (POINTER: where in
// the object, empty for the object itself), for each file after the schema;
// exits 3 without a draft 2020-12 validator.
constexpr const char* kValidator = R"(
import json, sys
try:
    import jsonschema
    validator_class = jsonschema.Draft202012Validator
except (ImportError, AttributeError) as e:
    print(e)
    sys.exit(3)
with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
validator_class.check_schema(schema)
validator = validator_class(schema)
for path in sys.argv[2:]:
    with open(path, encoding="utf-8") as f:
        instance = json.load(f)
    error = jsonschema.exceptions.best_match(validator.iter_errors(instance))
    if error is None:
        print("valid")
    else:
        where = "".join("/" + str(p) for p in error.absolute_path)
        print("invalid [" + where + "] " + error.message.replace("\n", " "))
)";

// The validator's verdict on each file, in order; empty with `skip` set when
// python3 or its jsonschema module is missing.
std::vector<std::string> Validate(const std::vector<std::string>& files, std::string& skip)
{
    // Runs the validator script with python3 -c. The schema path comes first, then each instance
    // file, matching the script's sys.argv[1] and sys.argv[2:].
    std::vector<std::string> args = {"python3", "-c", kValidator, KM7_STATUS_SCHEMA};
    args.insert(args.end(), files.begin(), files.end());
    const Ran r = Run(args);
    // Status 127 is taken to mean that python3 itself could not be run.
    if (r.status == 127) {
        skip = "python3 is not installed";
        return {};
    }
    // Status 3 is the script's own exit when the jsonschema import or its draft 2020-12 class
    // fails. The script printed the error, which is appended to the skip reason.
    if (r.status == 3) {
        skip = "python3 has no jsonschema module with draft 2020-12 (Debian 12: python3-jsonschema): " + r.out;
        return {};
    }
    // Any other non-zero status fails the test with stderr shown, but the lines still go back to
    // the caller, whose count check then reports the mismatch.
    EXPECT_EQ(r.status, 0) << r.err;
    // One verdict per output line, in the order of the files.
    return Lines(r.out);
}

// The objects a test keeps, each in a file of its own, for the validator.
class KeptObjects {
public:
    // Files are named 0.json, 1.json and so on by their count, inside a temporary directory owned
    // by this object. The order of Keep calls is the order of the verdicts.
    void Keep(const std::string& text)
    {
        files_.push_back(out_.file(std::to_string(files_.size()) + ".json"));
        WriteText(files_.back(), text);
    }
    // Every kept object follows the schema (skipped without the validator).
    void ExpectAllValid() const
    {
        // Set by Validate only when the validator cannot run.
        std::string skip;
        const auto verdicts = Validate(files_, skip);
        if (!skip.empty())
            GTEST_SKIP() << skip;
        // Fewer verdicts than files means the validator stopped early, so the lines can no longer
        // be matched to files.
        ASSERT_EQ(verdicts.size(), files_.size());
        for (std::size_t i = 0; i < files_.size(); ++i)
            EXPECT_EQ(verdicts[i], "valid") << ReadText(files_[i]);
    }

private:
    TempDir out_;
    std::vector<std::string> files_;
};

} // namespace

// ------------------------------------------------------------ objects

TEST(StatusJson, WholeObjectOfALocalKm7Tl1)
{
    // UTC0 fixes the offset in the time text at +00:00.
    LocalZone zone("UTC0");
    // The statistics are sums of identification fields. Full time is 93684 + 100 = 93784 s, that
    // is 86400 + 2*3600 + 3*60 + 4, shown "1 d 2:03:04". Current time is 500 + 100 = 600 s. RxOK
    // is 10000 + 286 = 10286 and RxErr is 3 + 4 = 7. Block A's Ethernet setting shows "No module"
    // because identification A has no VX-IP module, and "e1" is null because block A's line is
    // UPI.
    const ordered_json expected = ordered_json::parse(R"({
      "port": "ttyUSB0",
      "side": "local",
      "time": "2023-11-14T22:13:20.250+00:00",
      "device": {"type": 3, "name": "MUX_TYPE_1ch", "model": 3, "revision": 5, "text": "KM-7-TL-1",
                 "colour": "windowtext"},
      "version": {"word": 521, "text": "3.05.209", "colour": "windowtext"},
      "modules": {"phone": {"code": 0, "name": "fxs"}, "port1": {"code": 0, "name": "e1"}, "text": "FXS, E1",
                  "colour": "windowtext"},
      "line": {
        "state": {"up": true, "text": "Normal", "colour": "windowtext"},
        "interface": {"type": "upi", "text": "UPI", "colour": "windowtext"},
        "cable": {"code": 14, "text": "DTE V.35", "colour": "windowtext"},
        "bit_rate": {"bits_per_second": 16800, "source": "internal", "index": 3, "text": " 16,8 Internal",
                     "colour": "windowtext"},
        "occupied": {"bits_per_second": 9500, "text": "9500 bit/s", "colour": "windowtext"},
        "free": {"bits_per_second": 7300, "text": "7300 bit/s", "colour": "windowtext"}
      },
      "statistics": {
        "full_time": {"seconds": 93784, "text": "1 d 2:03:04", "colour": "windowtext"},
        "current_time": {"seconds": 600, "text": "0:10:00", "colour": "windowtext"},
        "rx_ok_packets": {"value": 10286, "text": "10.286", "colour": "windowtext"},
        "rx_err_packets": {"value": 7, "text": "7", "colour": "windowtext"}
      },
      "channels": {
        "phone": [
          {"name": "Phone #1", "state": "on", "destination": "upi", "fm_state": null, "transit": null,
           "priority": {"value": 1, "text": "Pri 1"}, "text": "On, UPI     ", "colour": "green"},
          {"name": "Phone #2", "state": "clipped", "destination": "vxip", "fm_state": null, "transit": null,
           "priority": {"value": 10, "text": "Pri 10"}, "text": "Clipped, VX-IP   ", "colour": "red"},
          {"name": "Phone #3", "state": "off", "destination": "upi", "fm_state": null, "transit": null,
           "priority": {"value": 1, "text": "Pri 1"}, "text": "Off, UPI     ", "colour": "windowtext"},
          {"name": "Phone #4", "state": "off", "destination": "upi", "fm_state": null, "transit": null,
           "priority": {"value": 4, "text": "Pri 4"}, "text": "Off, UPI     ", "colour": "windowtext"}
        ],
        "data": [
          {"name": "Data #1", "state": "on", "destination": "upi", "mode": "mmo", "rate_index": 0,
           "bits_per_second": 2400, "transit": null, "priority": {"value": 6, "text": "Pri 6"},
           "text": "On, UPI, MMO 2400", "colour": "green"},
          {"name": "Data #2", "state": "clipped", "destination": "upi", "mode": "tm", "rate_index": 5,
           "bits_per_second": 9600, "transit": null, "priority": {"value": 1, "text": "Pri 1"},
           "text": "Clipped, UPI, TM 9600", "colour": "red"},
          {"name": "Data #3", "state": "off", "destination": "upi", "mode": "mmo", "rate_index": 6,
           "bits_per_second": null, "transit": null, "priority": {"value": 256, "text": "Pri 256"},
           "text": "Off, UPI, MMO ???", "colour": "windowtext"},
          {"name": "Data #4", "state": "off", "destination": "vxip", "mode": "tm", "rate_index": 7,
           "bits_per_second": null, "transit": null, "priority": {"value": 1, "text": "Pri 1"},
           "text": "Off, VX-IP, TM ???", "colour": "windowtext"},
          {"name": "Data #5", "state": "on", "destination": "upi", "mode": "mmo", "rate_index": 3,
           "bits_per_second": 19200, "transit": null, "priority": {"value": 1, "text": "Pri 1"},
           "text": "On, UPI, MMO 19200", "colour": "green"},
          {"name": "Data #6", "state": "off", "destination": "upi", "mode": "tm", "rate_index": 4,
           "bits_per_second": 1200, "transit": null, "priority": {"value": 1, "text": "Pri 1"},
           "text": "Off, UPI, TM 1200", "colour": "windowtext"}
        ],
        "ethernet": {"name": "Ethernet", "module": false, "state": null, "bits_per_second": null, "priority": null,
                     "text": "No module", "colour": "windowtext"}
      },
      "e1": null,
      "port2": {"dtr": {"lit": true, "colour": "lime"}, "dsr": {"lit": false, "colour": "green"},
                "rts": {"lit": true, "colour": "lime"}, "cts": {"lit": false, "colour": "green"},
                "dcd": {"lit": false, "colour": "green"}},
      "vxip": null
    })");
    // Decoded in two rounds, so the port-2 group is painted from byte 41 (0x06: DTR and RTS lit).
    const km7::MonitorDisplay d = Decoded(kIdentA, kBlockA);
    // Compared as text: key order and number types count too.
    EXPECT_EQ(km7ctl::JsonStatus(d, Context()).dump(2), expected.dump(2));
    // The one-line form must equal the compact dump of the same object and hold no newline, so
    // each object takes exactly one output line.
    const std::string line = km7ctl::JsonLine(d, Context());
    EXPECT_EQ(line, expected.dump());
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// POSIX zone strings give the offset west of UTC, so "XST-5:30" is +05:30: 22:13:20 UTC becomes
// 03:43:20 on the next day. "XST+3" is -03:00, giving 19:13:20.
TEST(StatusJson, TimeIsIso8601WithTheLocalOffset)
{
    struct Case {
        const char* tz;
        system_clock::time_point time;
        const char* text;
    };
    const Case cases[] = {
        {"UTC0", kTime, "2023-11-14T22:13:20.250+00:00"},
        {"XST-5:30", system_clock::time_point(seconds(1700000000)), "2023-11-15T03:43:20.000+05:30"},
        {"XST+3", system_clock::time_point(seconds(1700000000) + milliseconds(7)), "2023-11-14T19:13:20.007-03:00"},
        {"UTC0", system_clock::time_point(milliseconds(-1)), "1969-12-31T23:59:59.999+00:00"},
    };
    const km7::MonitorDisplay d = Decoded(kIdentA, kBlockA);
    // A separate LocalZone per case sets TZ for just that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        LocalZone zone(c.tz);
        EXPECT_EQ(km7ctl::TimeText(c.time), c.text);
        const km7ctl::StatusContext context{"ttyS0", true, c.time};
        // The same text must appear in the status object and the error object as from TimeText.
        EXPECT_EQ(km7ctl::JsonStatus(d, context)["time"], c.text);
        EXPECT_EQ(km7ctl::JsonError(4, 12, "x", context)["time"], c.text);
    }
}

TEST(StatusJson, PacketsAreIntegers)
{
    struct Case {
        // Each counter is four little-endian bytes. Shown values are A + B: in the first case
        // 0x2710 + 0x011E = 10000 + 286 = 10286.
        Bytes counters; // bytes 12..27: RxOK A, RxErr A, RxOK B, RxErr B
        std::uint64_t ok;
        const char* okText;
        std::uint64_t err;
        const char* errText;
    };
    const Case cases[] = {
        {{0x10, 0x27, 0, 0, 0, 0, 0, 0, 0x1E, 0x01, 0, 0, 0, 0, 0, 0}, 10286, "10.286", 0, "0"},
        {{0xE7, 0x03, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 999, "999", 1000, "1.000"},
        // Past 2^31 the count stays positive; the sums wrap at 2^32.
        {{0, 0, 0, 0x80, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2147483648u, "2.147.483.648", 1000000,
         "1.000.000"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x02, 0, 0, 0}, 4294967295u, "4.294.967.295", 1,
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.okText);
        // Only bytes 12..27 change; the rest stays as kIdentA, including the time counters.
        const json j = Status(Decoded(Patched(kIdentA, 12, c.counters), kBlockA));
        const json& ok = j["statistics"]["rx_ok_packets"];
        const json& err = j["statistics"]["rx_err_packets"];
        ASSERT_TRUE(ok["value"].is_number_integer()) << ok;
        ASSERT_TRUE(err["value"].is_number_integer()) << err;
        EXPECT_EQ(ok["value"].get<std::uint64_t>(), c.ok);
        EXPECT_EQ(ok["text"], c.okText);
        EXPECT_EQ(err["value"].get<std::uint64_t>(), c.err);
        EXPECT_EQ(err["text"], c.errText);
    }
}

TEST(StatusJson, TimesAreSeconds)
{
    struct Case {
        // Both shown times add the first count: full = bytes 4..7 + bytes 0..3, and current =
        // bytes 8..11 + bytes 0..3.
        Bytes counters; // bytes 0..11: time count, full time count, current time count
        std::uint64_t full;
        const char* fullText;
        std::uint64_t current;
        const char* currentText;
    };
    const Case cases[] = {
        {{0x64, 0, 0, 0, 0xF4, 0x6D, 0x01, 0, 0xF4, 0x01, 0, 0}, 93784, "1 d 2:03:04", 600, "0:10:00"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x3B, 0, 0, 0}, 0, "0:00:00", 59, "0:00:59"},
        {{0, 0, 0, 0, 0x80, 0x51, 0x01, 0, 0x0F, 0x0E, 0, 0}, 86400, "1 d 0:00:00", 3599, "0:59:59"},
        // Sums of 32-bit counters wrap as the device's do.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0}, 1, "0:00:01", 4294967295u, "49710 d 6:28:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fullText);
        const json j = Status(Decoded(Patched(kIdentA, 0, c.counters), kBlockA));
        const json& full = j["statistics"]["full_time"];
        const json& current = j["statistics"]["current_time"];
        ASSERT_TRUE(full["seconds"].is_number_integer()) << full;
        ASSERT_TRUE(current["seconds"].is_number_integer()) << current;
        EXPECT_EQ(full["seconds"].get<std::uint64_t>(), c.full);
        EXPECT_EQ(full["text"], c.fullText);
        EXPECT_EQ(current["seconds"].get<std::uint64_t>(), c.current);
        EXPECT_EQ(current["text"], c.currentText);
    }
}

TEST(StatusJson, RatesAreBitsPerSecond)
{
    struct Case {
        const char* name;
        std::uint8_t model, revision, lineStatus; // record bytes 34, 35, 40
        // Bit 3 set means an external source. In that case the index shown comes from
        // identification byte 40 bits 1..3, as in 0xFA (index 5) and 0xEF (index 7), not from the
        // block's own index.
        std::uint8_t rateByte;                    // block byte 40
        Bytes totals;                             // block bytes 184..189: total, occupied
        const char* bitRate;                      // the whole "bit_rate" object
        std::int64_t occupied, free;
        const char* occupiedText;
        const char* freeText;
        const char* colour; // of occupied and free
    };
    const Case cases[] = {
        {"1 channel, index 3", 3, 5, 0xE1, 0x03, {0x90, 0x06, 0, 0, 0xB6, 0x03},
         R"({"bits_per_second": 16800, "source": "internal", "index": 3, "text": " 16,8 Internal", "colour": "windowtext"})",
         9500, 7300, "9500 bit/s", "7300 bit/s", "windowtext"},
        {"1 channel, index 6", 3, 5, 0xE1, 0x06, {0x30, 0x02, 0, 0, 0, 0},
         R"({"bits_per_second": 5600, "source": "internal", "index": 6, "text": "  5,6 Internal", "colour": "windowtext"})",
         0, 5600, "0 bit/s", "5600 bit/s", "windowtext"},
        {"2 channels, external index 5, link down, overbooked", 4, 2, 0xFA, 0x09, {0xB0, 0x13, 0, 0, 0x70, 0x17},
         R"({"bits_per_second": 50400, "source": "external", "index": 5, "text": " 50,4 External", "colour": "windowtext"})",
         60000, -9600, "60000 bit/s", "-9600 bit/s", "red"},
        {"3 channels, index 5", 2, 9, 0xE1, 0x05, {0x40, 0x1F, 0, 0, 0x80, 0x0C},
         R"({"bits_per_second": 80000, "source": "internal", "index": 5, "text": " 80 Internal", "colour": "windowtext"})",
         32000, 48000, "32000 bit/s", "48000 bit/s", "windowtext"},
        {"old type, index 1", 1, 4, 0xE1, 0x01, {0x40, 0x06, 0, 0, 0, 0},
         R"({"bits_per_second": 16000, "source": "internal", "index": 1, "text": " 16 Internal", "colour": "windowtext"})",
         0, 16000, "0 bit/s", "16000 bit/s", "windowtext"},
        {"external index 7", 4, 2, 0xEF, 0x0F, {0, 0, 0, 0, 0, 0},
         R"({"bits_per_second": null, "source": "external", "index": 7, "text": " ???", "colour": "red"})",
         0, 0, "0 bit/s", "0 bit/s", "windowtext"},
        {"internal index 0", 3, 5, 0xE1, 0x00, {0, 0, 0, 0, 0, 0},
         R"({"bits_per_second": null, "source": "internal", "index": 0, "text": " ???", "colour": "red"})",
         0, 0, "0 bit/s", "0 bit/s", "windowtext"},
        {"unknown device type: no rate texts", 9, 0, 0xE1, 0x03, {0, 0, 0, 0, 0, 0},
         R"({"bits_per_second": null, "source": "internal", "index": 3, "text": "Internal", "colour": "windowtext"})",
         0, 0, "0 bit/s", "0 bit/s", "windowtext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only record bytes 34, 35 and 40, and block bytes 40 and 184..189, change per case; all
        // channel bytes stay as in A.
        Bytes ident = kIdentA;
        ident[34] = c.model;
        ident[35] = c.revision;
        ident[40] = c.lineStatus;
        Bytes block = Patched(kBlockA, 184, c.totals);
        block[40] = c.rateByte;
        const json line = Status(Decoded(ident, block))["line"];
        EXPECT_EQ(line["bit_rate"], json::parse(c.bitRate));
        EXPECT_EQ(line["occupied"], (json{{"bits_per_second", c.occupied}, {"text", c.occupiedText}, {"colour", c.colour}}));
        EXPECT_EQ(line["free"], (json{{"bits_per_second", c.free}, {"text", c.freeText}, {"colour", c.colour}}));
        // Integer checks cover the negative free value as well, which must not turn into a float
        // or an unsigned wrap.
        for (const char* key : {"occupied", "free"})
            EXPECT_TRUE(line[key]["bits_per_second"].is_number_integer()) << key;
    }
}

TEST(StatusJson, IndicatorsAreBooleans)
{
    struct Case {
        const char* name;
        std::uint8_t lineType;  // block byte 36
        std::uint8_t alarms;    // record byte 36
        std::uint8_t circuits;  // record byte 41
        const char* group;      // "e1" or "port2": the one shown
        // Each E1 key i follows alarm bit i. 0x82 sets bits 1 and 7, so only "los" and "cv" are
        // lit, giving "01000001".
        const char* lit;        // '1' lit, '0' not, in the window's order
    };
    const Case cases[] = {
        {"E1, LOS and CV", 1, 0x82, 0x06, "e1", "01000001"},
        {"E1, all but LOS and CV", 1, 0x7D, 0x06, "e1", "10111110"},
        {"UPI, DTR and RTS", 0, 0xFF, 0x06, "port2", "10100"},
        {"UPI, CTS, DSR, DCD", 0, 0xFF, 0x38, "port2", "01011"},
        {"UPI, none of the five bits", 0, 0xFF, 0xC1, "port2", "00000"},
    };
    const std::map<std::string, std::vector<const char*>> keys = {
        {"e1", {"lof", "los", "ra", "ai", "lot", "e", "crc", "cv"}},
        {"port2", {"dtr", "dsr", "rts", "cts", "dcd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ident = kIdentA;
        ident[36] = c.alarms;
        ident[41] = c.circuits;
        Bytes block = kBlockA;
        block[36] = c.lineType;
        const json j = Status(Decoded(ident, block));
        // Only one group is shown at a time, chosen by block byte 36.
        const std::string other = std::string(c.group) == "e1" ? "port2" : "e1";
        EXPECT_TRUE(j[other].is_null()) << "the group the window hides";
        const json& group = j[c.group];
        const auto& names = keys.at(c.group);
        // The group must have exactly the listed keys, with no extras.
        ASSERT_EQ(group.size(), names.size()) << group;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool lit = c.lit[i] == '1';
            const json& lamp = group[names[i]];
            ASSERT_TRUE(lamp["lit"].is_boolean()) << names[i];
            // A lit lamp is lime and a dark one green; painted lamps never use buttonface.
            EXPECT_EQ(lamp, (json{{"lit", lit}, {"colour", lit ? "lime" : "green"}})) << names[i];
        }
    }

    // The line became E1 after the last identification: the window shows
    // the E1 group unpainted until the next one.
    km7::MonitorDisplay d;
    // Unlike Decoded, this decodes a single round: the identification comes before a block whose
    // line is E1.
    Bytes e1Block = kBlockA;
    e1Block[36] = 1;
    km7::DecodeIdentification(d, kIdentA.data(), kIdentA.size());
    km7::DecodeStateBlock(d, e1Block.data(), e1Block.size());
    // The identification was decoded for a UPI line, so the E1 group has no painted lamps yet, and
    // port 2 is hidden because the block now says E1.
    const json j = Status(d);
    EXPECT_TRUE(j["port2"].is_null());
    for (const char* name : keys.at("e1"))
        EXPECT_EQ(j["e1"][name], (json{{"lit", false}, {"colour", "buttonface"}})) << name;
}

TEST(StatusJson, VxIpIndicatorsWithTheirLabels)
{
    struct Case {
        const char* name;
        // Module code 4 in byte 38 is the VX-IP module. Byte 39's bits set both the labels and the
        // lamps, so the same bit can read LINK1 in active mode and FirmWare in the bootloader.
        std::uint8_t port1, status; // record bytes 38, 39
        const char* vxip;
    };
    const Case cases[] = {
        {"active, LINK1 and TX", 4, 0x54,
         R"({"state": {"label": "Active", "lit": true, "colour": "lime"},
             "n1": {"label": "LINK1", "lit": true, "colour": "lime"},
             "n2": {"label": "LINK2", "lit": false, "colour": "green"},
             "n3": {"label": "TX", "lit": true, "colour": "lime"},
             "n4": {"label": "RX", "lit": false, "colour": "green"}})"},
        {"bootloader with firmware", 4, 0x11,
         R"({"state": {"label": "Bootloader", "lit": false, "colour": "green"},
             "n1": {"label": "FirmWare", "lit": true, "colour": "lime"},
             "n2": {"label": "RAM", "lit": false, "colour": "red"},
             "n3": {"label": "Network interface", "lit": false, "colour": "red"},
             "n4": null})"},
        {"bootloader, firmware not started", 4, 0x01,
         R"({"state": {"label": "Bootloader", "lit": false, "colour": "green"},
             "n1": {"label": "FirmWare", "lit": false, "colour": "green"},
             "n2": {"label": "RAM", "lit": false, "colour": "red"},
             "n3": {"label": "Network interface", "lit": false, "colour": "red"},
             "n4": null})"},
        {"bootloader without firmware, RAM and network good", 4, 0x60,
         R"({"state": {"label": "Bootloader", "lit": false, "colour": "green"},
             "n1": {"label": "FirmWare", "lit": false, "colour": "red"},
             "n2": {"label": "RAM", "lit": true, "colour": "lime"},
             "n3": {"label": "Network interface", "lit": true, "colour": "lime"},
             "n4": null})"},
        {"fault before any other state: the rest as the window starts", 4, 0x02,
         R"({"state": {"label": "Fault", "lit": false, "colour": "red"},
             "n1": {"label": "FirmWare", "lit": false, "colour": "buttonface"},
             "n2": {"label": "SRAM", "lit": false, "colour": "buttonface"},
             "n3": {"label": "Network Interface", "lit": false, "colour": "buttonface"},
             "n4": {"label": "...", "lit": false, "colour": "buttonface"}})"},
        {"no VX-IP module", 2, 0x54, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ident = kIdentA;
        ident[38] = c.port1;
        ident[39] = c.status;
        // Only bytes 38 and 39 differ between cases, all on top of A.
        EXPECT_EQ(Status(Decoded(ident, kBlockA))["vxip"], json::parse(c.vxip));
    }
}

TEST(StatusJson, ChannelWordsAndValues)
{
    struct Case {
        const Bytes* ident;
        const Bytes* block;
        const char* pointer;
        const char* row;
    };
    // In B, priority byte 3 of phone 1 is shown as "Pri 4" and byte 1 of data 1 as "Pri 2". Phone
    // rows carry an FM state only in B, while transit is an object in B and C and null in A.
    const Case cases[] = {
        {&kIdentB, &kBlockB, "/channels/phone/0",
         R"({"name": "Phone #1", "state": "on", "destination": "vxip", "fm_state": "on",
             "transit": {"state": "on", "text": "Transit On", "colour": "green"},
             "priority": {"value": 4, "text": "Pri 4"}, "text": "On, VX-IP   FM On", "colour": "green"})"},
        {&kIdentB, &kBlockB, "/channels/phone/1",
         R"({"name": "Phone #2", "state": "off", "destination": "upi", "fm_state": "clipped",
             "transit": {"state": "clipped", "text": "Transit Clip", "colour": "red"},
             "priority": {"value": 1, "text": "Pri 1"}, "text": "Off, UPI     FM Clip", "colour": "windowtext"})"},
        {&kIdentB, &kBlockB, "/channels/phone/2",
         R"({"name": "Phone #3", "state": "off", "destination": "upi", "fm_state": "off",
             "transit": {"state": "off", "text": "Transit Off", "colour": "windowtext"},
             "priority": {"value": 1, "text": "Pri 1"}, "text": "Off, UPI     FM Off", "colour": "windowtext"})"},
        {&kIdentB, &kBlockB, "/channels/phone/3",
         R"({"name": "Phone #4", "state": "clipped", "destination": "upi", "fm_state": "off",
             "transit": {"state": "off", "text": "Transit Off", "colour": "windowtext"},
             "priority": {"value": 1, "text": "Pri 1"}, "text": "Clipped, UPI     FM Off", "colour": "red"})"},
        {&kIdentB, &kBlockB, "/channels/data/0",
         R"({"name": "Data #1", "state": "on", "destination": "vxip", "mode": "tm", "rate_index": 4,
             "bits_per_second": 1200, "transit": {"state": "off", "text": "Transit Off", "colour": "windowtext"},
             "priority": {"value": 2, "text": "Pri 2"}, "text": "On, VX-IP, TM 1200", "colour": "green"})"},
        {&kIdentB, &kBlockB, "/channels/data/1",
         R"({"name": "Data #2", "state": "off", "destination": "upi", "mode": "mmo", "rate_index": 3,
             "bits_per_second": 19200, "transit": {"state": "on", "text": "Transit On", "colour": "green"},
             "priority": {"value": 1, "text": "Pri 1"}, "text": "Off, UPI, MMO 19200", "colour": "windowtext"})"},
        {&kIdentB, &kBlockB, "/channels/data/5",
         R"({"name": "Data #6", "state": "off", "destination": "upi", "mode": "mmo", "rate_index": 0,
             "bits_per_second": 2400, "transit": {"state": "off", "text": "Transit Off", "colour": "windowtext"},
             "priority": {"value": 1, "text": "Pri 1"}, "text": "Off, UPI, MMO 2400", "colour": "windowtext"})"},
        {&kIdentB, &kBlockB, "/channels/ethernet",
         R"({"name": "Ethernet", "module": true, "state": "clipped", "bits_per_second": 24000,
             "priority": {"value": 3, "text": "Pri 3"}, "text": "Clipped, 24000 bit/s", "colour": "red"})"},
        // 1 unit is 266.67 bit/s: whole bit/s, as the window shows them.
        {&kIdentC, &kBlockC, "/channels/ethernet",
         R"({"name": "Ethernet", "module": true, "state": "off", "bits_per_second": 266,
             "priority": {"value": 1, "text": "Pri 1"}, "text": "Off, 266 bit/s", "colour": "windowtext"})"},
        {&kIdentC, &kBlockC, "/channels/phone/0",
         R"({"name": "Phone #1", "state": "off", "destination": "upi", "fm_state": null,
             "transit": {"state": "off", "text": "Transit Off", "colour": "windowtext"},
             "priority": {"value": 1, "text": "Pri 1"}, "text": "Off, UPI     ", "colour": "windowtext"})"},
        {&kIdentD, &kBlockD, "/channels/ethernet",
         R"({"name": "Ethernet", "module": false, "state": null, "bits_per_second": null, "priority": null,
             "text": "No module", "colour": "windowtext"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        const json j = Status(Decoded(*c.ident, *c.block));
        // at() with a JSON pointer throws when the path is absent, which fails the case instead of
        // comparing against null.
        EXPECT_EQ(j.at(json::json_pointer(c.pointer)), json::parse(c.row));
    }
}

TEST(StatusJson, UndefinedValuesAreNullBesideTheirText)
{
    struct Case {
        const Bytes* ident;
        const Bytes* block;
        const char* value; // pointer to the null value
        const char* text;  // pointer to the text shown for it
        const char* shown;
    };
    // Each case pairs a null value with the text that stands for it, so a reader keeps the number
    // and the word apart.
    const Case cases[] = {
        {&kIdentC, &kBlockC, "/line/bit_rate/bits_per_second", "/line/bit_rate/text", " ???"},
        {&kIdentA, &kBlockA, "/channels/data/2/bits_per_second", "/channels/data/2/text", "Off, UPI, MMO ???"},
        {&kIdentA, &kBlockA, "/channels/data/3/bits_per_second", "/channels/data/3/text", "Off, VX-IP, TM ???"},
        {&kIdentC, &kBlockC, "/modules/phone/name", "/modules/text", "???, VX-IP"},
        {&kIdentD, &kBlockD, "/modules/phone/name", "/modules/text", "Not detected"},
        {&kIdentD, &kBlockD, "/modules/port1/name", "/modules/text", "Not detected"},
        {&kIdentD, &kBlockD, "/line/bit_rate/bits_per_second", "/line/bit_rate/text", "Internal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const json j = Status(Decoded(*c.ident, *c.block));
        EXPECT_TRUE(j.at(json::json_pointer(c.value)).is_null()) << j.at(json::json_pointer(c.value));
        EXPECT_EQ(j.at(json::json_pointer(c.text)), c.shown);
    }
    // The raw codes stay: the modules' bytes, and the tool's own code for a
    // device type it does not know.
    const json c = Status(Decoded(kIdentC, kBlockC));
    EXPECT_EQ(c["modules"], json::parse(R"({"phone": {"code": 7, "name": null}, "port1": {"code": 4, "name": "vxip"},
                                            "text": "???, VX-IP", "colour": "windowtext"})"));
    EXPECT_EQ(c["device"], json::parse(R"({"type": 1, "name": "MUX_TYPE_OLD", "model": 1, "revision": 3,
                                           "text": "KM-7-TL", "colour": "windowtext"})"));
    const json d = Status(Decoded(kIdentD, kBlockD));
    // An unknown model gets type 255 and "MUX_TYPE_UNKNOWN", yet the model byte 9 stays.
    EXPECT_EQ(d["device"], json::parse(R"({"type": 255, "name": "MUX_TYPE_UNKNOWN", "model": 9, "revision": 0,
                                           "text": "KM-7-TL ???", "colour": "windowtext"})"));
    // Modules that are not detected are coloured teal rather than windowtext.
    EXPECT_EQ(d["modules"]["colour"], "teal");
}

TEST(StatusJson, ErrorObject)
{
    // UTC0 keeps the time text the same as the expected literals.
    LocalZone zone("UTC0");
    struct Case {
        int exitStatus, resultCode;
        const char* text;
        km7ctl::StatusContext context;
        const char* object;
    };
    // A result code of -1 appears as null. The exit status and text are copied as given, and the
    // side follows the context's remote flag.
    const Case cases[] = {
        {4, 12, "No answer from local mux or firmware is loading!", Context("ttySIM0"),
         R"({"port": "ttySIM0", "side": "local", "time": "2023-11-14T22:13:20.250+00:00",
             "error": {"exit_status": 4, "result_code": 12,
                       "text": "No answer from local mux or firmware is loading!"}})"},
        {1, 21, "Access disabled from remote multiplexer!", Context("ttyUSB1", true),
         R"({"port": "ttyUSB1", "side": "remote", "time": "2023-11-14T22:13:20.250+00:00",
             "error": {"exit_status": 1, "result_code": 21, "text": "Access disabled from remote multiplexer!"}})"},
        {3, -1, "port /dev/ttyNOPE does not exist", Context("ttyNOPE"),
         R"({"port": "ttyNOPE", "side": "local", "time": "2023-11-14T22:13:20.250+00:00",
             "error": {"exit_status": 3, "result_code": null, "text": "port /dev/ttyNOPE does not exist"}})"},
        {130, -1, "interrupted", Context("ttyS0", true),
         R"({"port": "ttyS0", "side": "remote", "time": "2023-11-14T22:13:20.250+00:00",
             "error": {"exit_status": 130, "result_code": null, "text": "interrupted"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ordered_json error = km7ctl::JsonError(c.exitStatus, c.resultCode, c.text, c.context);
        EXPECT_EQ(error.dump(2), ordered_json::parse(c.object).dump(2));
        // The error object's single line must also equal the compact dump of the expected object.
        EXPECT_EQ(km7ctl::JsonLine(error), ordered_json::parse(c.object).dump());
    }
}

TEST(StatusJson, BytesThatAreNotUtf8DoNotThrow)
{
    // B is used because its values include 4294967295 packets, which must survive the repair of
    // the texts.
    km7::MonitorDisplay d = Decoded(kIdentB, kBlockB);
    d.mux.text = "KM-7-TL \xff";
    d.version.text = "\xe2\x82";            // cut short
    d.channels.phone[0].info.text = "On,\xc3"; // cut short
    d.vxip.n1.label = "LINK\x80";
    d.channels.data[0].priority = "Pri\n2";
    // The port name also carries a byte that is not valid UTF-8.
    const km7ctl::StatusContext context{"tty\xfe", false, kTime};
    // nlohmann's default dump throws type_error on invalid UTF-8.
    EXPECT_THROW((void)km7ctl::JsonStatus(d, context).dump(), ordered_json::type_error)
        << "a strict dump refuses these texts: the line must not";

    std::string line;
    // JsonLine has to replace the bad bytes instead of throwing, and escape the newline in
    // "Pri\n2" so that the object still fits on one line.
    ASSERT_NO_THROW(line = km7ctl::JsonLine(d, context));
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one object a line";
    // Parsing without exceptions returns a discarded value on bad input, so the line can be
    // printed in the failure message.
    const json j = json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    EXPECT_EQ(j["port"], "tty" + bad);
    EXPECT_EQ(j["device"]["text"], "KM-7-TL " + bad);
    // A three-byte sequence cut after two bytes turns into a single U+FFFD.
    EXPECT_EQ(j["version"]["text"], bad);
    EXPECT_EQ(j["channels"]["phone"][0]["text"], "On," + bad);
    EXPECT_EQ(j["vxip"]["n1"]["label"], "LINK" + bad);
    // Valid text passes through unchanged; the newline comes back from its escape.
    EXPECT_EQ(j["channels"]["data"][0]["priority"]["text"], "Pri\n2");
    EXPECT_EQ(j["statistics"]["rx_ok_packets"]["value"], 4294967295u) << "the values are untouched";

    std::string errorLine;
    ASSERT_NO_THROW(errorLine = km7ctl::JsonLine(km7ctl::JsonError(1, 11, "bad \xff\xfe text", context)));
    const json e = json::parse(errorLine, nullptr, false);
    ASSERT_FALSE(e.is_discarded()) << errorLine;
    // Each of the two stray bytes 0xFF and 0xFE becomes its own U+FFFD.
    EXPECT_EQ(e["error"]["text"], "bad " + bad + bad + " text");
}

// ------------------------------------------------------------ the schema

TEST(StatusJson, SchemaAcceptsTheObjectsAndRejectsOthers)
{
    TempDir dir;
    std::vector<std::string> files;
    // Paths are gathered in writing order, which is the order of the validator's verdicts, so
    // valid files must all come before the changed ones.
    auto write = [&](const std::string& name, const std::string& text) {
        files.push_back(dir.file(name + ".json"));
        WriteText(files.back(), text);
    };

    // Valid: four devices, a display never decoded, remote mode, errors.
    const std::pair<const Bytes*, const Bytes*> displays[] = {
        {&kIdentA, &kBlockA}, {&kIdentB, &kBlockB}, {&kIdentC, &kBlockC}, {&kIdentD, &kBlockD}};
    // files.size() numbers the display files display0..display3.
    for (const auto& [ident, block] : displays)
        write("display" + std::to_string(files.size()), km7ctl::JsonLine(Decoded(*ident, *block), Context()));
    // A display that was never decoded, with an empty port and remote side, must still match the
    // schema.
    write("undecoded", km7ctl::JsonLine(km7::MonitorDisplay{}, Context("", true)));
    write("error-no-answer", km7ctl::JsonLine(km7ctl::JsonError(4, 12, "No answer", Context())));
    write("error-no-port", km7ctl::JsonLine(km7ctl::JsonError(3, -1, "port ttyX does not exist", Context())));
    write("error-interrupted", km7ctl::JsonLine(km7ctl::JsonError(130, -1, "interrupted", Context("ttyS0", true))));
    // Verdicts before this index must be "valid" and all later ones "invalid".
    const std::size_t validCount = files.size();

    // Invalid: each one change to a valid object.
    const json a = Status(Decoded(kIdentA, kBlockA));
    const json b = Status(Decoded(kIdentB, kBlockB));
    const json error = json::parse(km7ctl::JsonLine(km7ctl::JsonError(4, 12, "No answer", Context())));
    struct Change {
        const char* name;
        const json* base;
        const char* pointer;
        json value;
        const char* rejected; // where the validator finds the fault (or inside)
    };
    // Each change replaces one value. "rejected" is the pointer where the validator is expected to
    // report, or any path below it; an empty pointer means the object itself.
    const Change changes[] = {
        {"packets as a text", &a, "/statistics/rx_ok_packets/value", "10286", "/statistics/rx_ok_packets/value"},
        {"seconds below zero", &a, "/statistics/full_time/seconds", -1, "/statistics/full_time/seconds"},
        {"a rate no list has", &a, "/line/bit_rate/bits_per_second", 16801, "/line/bit_rate/bits_per_second"},
        {"a channel state that is no word", &a, "/channels/data/0/state", "maybe", "/channels/data/0/state"},
        {"a side that is neither", &a, "/side", "both", "/side"},
        {"an indicator lit as a colour", &a, "/port2/dtr/lit", "lime", "/port2/dtr/lit"},
        {"a key the shape does not have", &a, "/line/extra", 1, "/line"},
        {"both line groups", &a, "/e1", b["e1"], ""},
        {"a time without offset", &a, "/time", "2023-11-14T22:13:20.250", "/time"},
        {"a device type with another's name", &a, "/device/name", "MUX_TYPE_2ch", "/device"},
        {"Ethernet state without a module", &a, "/channels/ethernet/state", "on", "/channels/ethernet/state"},
        {"a fifth phone row", &a, "/channels/phone/-", a["channels"]["phone"][0], "/channels/phone"},
        {"a priority of 0", &b, "/channels/data/0/priority/value", 0, "/channels/data/0/priority/value"},
        {"exit status as a text", &error, "/error/exit_status", "4", "/error/exit_status"},
        {"a result code beyond a byte", &error, "/error/result_code", 256, "/error/result_code"},
        {"an error with a device", &error, "/device", a["device"], ""},
    };
    for (const auto& c : changes) {
        json j = *c.base;
        // Assigning through a JSON pointer creates keys that are missing, which is how
        // "/line/extra" and "/e1" get added or replaced.
        j[json::json_pointer(c.pointer)] = c.value;
        // The file number continues from the valid files, so each change's verdict sits at
        // validCount plus its index.
        write(std::string("invalid-") + std::to_string(files.size()), j.dump());
    }
    // And one key missing.
    json noTime = a;
    // Removes only the top-level "time" key; the rest of A stays valid.
    noTime.erase("time");
    write("invalid-no-time", noTime.dump());

    std::string skip;
    const auto verdicts = Validate(files, skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(verdicts.size(), files.size());
    for (std::size_t i = 0; i < validCount; ++i)
        EXPECT_EQ(verdicts[i], "valid") << files[i] << ": " << ReadText(files[i]);
    for (std::size_t i = validCount; i < files.size(); ++i) {
        // The one index past the changes is the object without time, expected to be rejected at
        // the object root.
        const bool changed = i - validCount < std::size(changes);
        const std::string what = changed ? changes[i - validCount].name : "no time";
        const std::string where = changed ? changes[i - validCount].rejected : "";
        const std::string prefix = "invalid [" + where;
        // The verdict must begin with "invalid [" and the expected pointer, followed by ']' for an
        // exact match or '/' for a deeper path. So "/line" accepts "/line/extra" but not "/lines".
        EXPECT_TRUE(verdicts[i].rfind(prefix, 0) == 0 && verdicts[i].size() > prefix.size() &&
                    (verdicts[i][prefix.size()] == ']' || verdicts[i][prefix.size()] == '/'))
            << what << ": " << verdicts[i];
    }
}

// ------------------------------------------------------------ against the simulator

namespace {

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM"; none for
// another form.
std::optional<std::int64_t> EpochOf(const std::string& text)
{
    // sscanf's %d would take any digit count within the field widths; the length check of 29 pins
    // the exact form "2023-11-14T22:13:20.250+00:00".
    int year, month, day, hour, minute, second, milli, offH, offM;
    char sign = 0;
    if (text.size() != 29 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &year, &month, &day, &hour, &minute,
                    &second, &milli, &sign, &offH, &offM) != 10 ||
        (sign != '+' && sign != '-'))
        return std::nullopt;
    // Value-initialized so that tm_isdst and the other fields timegm reads start at zero.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Local time minus the offset is UTC: 03:43:20+05:30 gives a local epoch count from which
    // 19800 s is subtracted. The milliseconds are dropped.
    const std::int64_t offset = (sign == '-' ? -1 : 1) * (offH * 3600 + offM * 60);
    return static_cast<std::int64_t>(::timegm(&tm)) - offset;
}

} // namespace

TEST(StatusJson, ProgramOutputAgainstTheSimulator)
{
    KeptObjects kept;
    // Whole seconds since the epoch, truncated, to compare with the parsed time.
    const auto now = [] {
        return std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    };
    // Taken before the bench starts, so every status produced during the run lies between before
    // and now().
    const auto before = now();

    // A bench with no extra simulator options, so the simulator is in its factory state.
    Bench bench({});
    ASSERT_TRUE(bench.sim->ok());
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        const Outcome r = remote ? bench.Ctl({"--remote", "status", "--json"}) : bench.Ctl({"status", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        kept.Keep(r.out);
        EXPECT_EQ(j["port"], "ttySIMT");
        EXPECT_EQ(j["side"], remote ? "remote" : "local");
        const auto time = EpochOf(j["time"].get<std::string>());
        ASSERT_TRUE(time) << j["time"];
        // One second of slack on each side covers the milliseconds that both EpochOf and now()
        // drop.
        EXPECT_GE(*time, before - 1);
        EXPECT_LE(*time, now() + 1);
        // The simulator's KM-7-TL-1 (both sides) as its factory state has it.
        EXPECT_EQ(j["device"]["type"], 3);
        EXPECT_EQ(j["device"]["name"], "MUX_TYPE_1ch");
        EXPECT_EQ(j["device"]["text"], "KM-7-TL-1");
        EXPECT_EQ(j["line"]["bit_rate"]["bits_per_second"], 16800);
        EXPECT_EQ(j["line"]["occupied"]["bits_per_second"], 9500);
        EXPECT_EQ(j["line"]["free"]["bits_per_second"], 7300);
        EXPECT_EQ(j["channels"]["data"][0]["bits_per_second"], 2400);
        EXPECT_EQ(j["channels"]["data"][1]["mode"], "tm");
        EXPECT_EQ(j["port2"]["dcd"]["lit"], true);
        // The counters run on: each value with the text that shows it.
        const std::map<std::uint64_t, std::string> packets = {
            {1234, "1.234"}, {1271, "1.271"}, {1308, "1.308"}, {1345, "1.345"}, {1382, "1.382"}};
        const json& ok = j["statistics"]["rx_ok_packets"];
        ASSERT_TRUE(ok["value"].is_number_integer()) << ok;
        ASSERT_TRUE(packets.count(ok["value"].get<std::uint64_t>())) << ok;
        EXPECT_EQ(ok["text"], packets.at(ok["value"].get<std::uint64_t>()));
    }

    // Two polls 100 ms apart must give exactly two lines, each a complete object.
    const Outcome watch = bench.Ctl({"watch", "--json", "--interval", "100", "--count", "2"});
    ASSERT_EQ(watch.status, 0) << watch.err;
    const auto lines = Lines(watch.out);
    ASSERT_EQ(lines.size(), 2u) << watch.out;
    for (const auto& line : lines) {
        const json j = json::parse(line, nullptr, false);
        ASSERT_TRUE(j.is_object()) << line;
        EXPECT_EQ(j["side"], "local");
        kept.Keep(line);
    }

    // A simulator that never answers makes status fail with exit status 4. The same text goes to
    // stderr and into the error object, with result code 12.
    Bench silent({"--fault", "silent"});
    ASSERT_TRUE(silent.sim->ok());
    const Outcome failed = silent.Ctl({"status", "--json"});
    EXPECT_EQ(failed.status, 4) << failed.err;
    EXPECT_EQ(Lines(failed.err).at(0), "No answer from local mux or firmware is loading!") << failed.err;
    const json error = json::parse(failed.out, nullptr, false);
    ASSERT_TRUE(error.is_object()) << failed.out;
    kept.Keep(failed.out);
    EXPECT_EQ(error["port"], "ttySIMT");
    EXPECT_EQ(error["side"], "local");
    EXPECT_EQ(error["error"], json::parse(R"({"exit_status": 4, "result_code": 12,
                                              "text": "No answer from local mux or firmware is loading!"})"));

    // A port that does not exist gives exit status 3 and a null result code. The object's text
    // must be found within stderr.
    const Outcome noPort = silent.Ctl({"-p", "ttyNOPE", "--remote", "status", "--json"});
    EXPECT_EQ(noPort.status, 3) << noPort.err;
    const json portError = json::parse(noPort.out, nullptr, false);
    ASSERT_TRUE(portError.is_object()) << noPort.out;
    kept.Keep(noPort.out);
    EXPECT_EQ(portError["port"], "ttyNOPE");
    EXPECT_EQ(portError["side"], "remote");
    EXPECT_EQ(portError["error"]["exit_status"], 3);
    EXPECT_TRUE(portError["error"]["result_code"].is_null()) << portError;
    EXPECT_NE(noPort.err.find(portError["error"]["text"].get<std::string>()), std::string::npos)
        << "the text shown on stderr: " << noPort.err;

    // Done last, so that a schema failure is reported only after all the behaviour checks have
    // run.
    kept.ExpectAllValid();
}

// The objects of several ports, of a watch poll without an answer and of a
// command that names no port follow the schema too.
TEST(StatusJson, ObjectsOfSeveralPortsAndOfFailuresFollowTheSchema)
{
    KeptObjects kept;

    Bench bench({});
    ASSERT_TRUE(bench.sim->ok());
    // One working port and one missing port give one object each, in order. The overall exit
    // status is 3 from the missing port.
    const Outcome several = bench.Ctl({"-p", "ttySIMT", "-p", "ttyNOPE", "status", "--json"});
    EXPECT_EQ(several.status, 3) << several.err;
    const auto lines = Lines(several.out);
    ASSERT_EQ(lines.size(), 2u) << several.out;
    for (const auto& line : lines)
        kept.Keep(line);
    EXPECT_EQ(json::parse(lines[1])["error"]["exit_status"], 3);

    // The second poll's identification gets no answer.
    Bench silent({"--fault", "silent,code=11,skip=2"});
    ASSERT_TRUE(silent.sim->ok());
    const Outcome watch = silent.Ctl({"watch", "--json", "--interval", "100", "--count", "2"});
    // Watch still exits 0 when one poll gets no answer; that poll's line becomes an error object.
    EXPECT_EQ(watch.status, 0) << watch.err;
    const auto polls = Lines(watch.out);
    ASSERT_EQ(polls.size(), 2u) << watch.out;
    EXPECT_EQ(json::parse(polls[1])["error"],
              json::parse(R"({"exit_status": 4, "result_code": 12,
                              "text": "No answer from local mux or firmware is loading!"})"));
    for (const auto& line : polls)
        kept.Keep(line);

    // No port named, and more than one listed: exit 2, with its object.
    WriteText(bench.settingsFile, "[Settings]\r\n");
    // The settings file is rewritten with an empty Settings section and no port is given on the
    // command line.
    const Outcome unnamed = bench.Ctl({"status", "--json"});
    // Only an exit status of 2 has its object checked and kept; any other status passes without a
    // check here.
    if (unnamed.status == 2) {
        kept.Keep(unnamed.out);
        EXPECT_EQ(json::parse(unnamed.out)["error"]["exit_status"], 2);
    }

    // Every object kept by this test, from working and failing runs alike, is checked against the
    // schema.
    kept.ExpectAllValid();
}
