// km7ctl exporter against simulators: the metrics of every port, Prometheus's
// own check of the text, the HTTP side's answers to requests it does not
// serve, one log line per change of a port, and the end on a signal.
#include "ExporterProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace {

using Clock = std::chrono::steady_clock;

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// What a raw connection got back for `request`, read until the server
// closed it or `giveUp` passed, and how long that took.
struct RawReply {
    std::string text;
    double firstByte = -1; // seconds to the first byte of the answer
    double seconds = 0;    // to the end of the reading
    bool closed = false;
};

// `headersOnly`: stop once the answer's head is there.
RawReply Raw(int port, const std::string& request, bool headersOnly,
             std::chrono::seconds giveUp = std::chrono::seconds(10))
{
    RawReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return reply;
    }
    const auto start = Clock::now();
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may close before it has read it all
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = start + giveUp;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            reply.closed = true;
            break;
        }
        if (reply.text.empty())
            reply.firstByte = std::chrono::duration<double>(Clock::now() - start).count();
        reply.text.append(buf, static_cast<std::size_t>(n));
        if (headersOnly && reply.text.find("\r\n\r\n") != std::string::npos)
            break;
    }
    reply.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return reply;
}

// promtool's verdict on a metrics text: its output (empty when it has
// nothing to say) and exit status; status 127 when it is not installed.
ChildOutcome PromtoolCheck(const std::string& text)
{
    TempDir dir;
    WriteText(dir.file("metrics.txt"), text);
    ChildOptions o;
    o.stdinFile = dir.file("metrics.txt");
    ChildProcess promtool({"promtool", "check", "metrics"}, o);
    return promtool.Wait();
}

} // namespace

TEST(Km7ctlExporter, MetricsOfEveryPort)
{
    FleetBench bench;
    ASSERT_TRUE(bench.Add("ttyEA"));
    ASSERT_TRUE(bench.Add("ttyEB", {"--set", "li=e1", "--set", "e1=0x02", "--set", "port1=4", "--set", "vxip=0x34"}));
    ExporterProcess exporter(bench, {"-p", "ttyEA", "-p", "ttyEB", "-p", "ttyNOPE"});
    ASSERT_TRUE(exporter.ok()) << exporter.child->err;
    ASSERT_TRUE(exporter.WaitFor("km7_up{port=\"ttyEA\",side=\"local\"}", 1));
    ASSERT_TRUE(exporter.WaitFor("km7_up{port=\"ttyEB\",side=\"local\"}", 1));
    ASSERT_TRUE(exporter.WaitFor("km7_poll_failures_total{port=\"ttyNOPE\",side=\"local\"}", 3));
    const std::string text = exporter.Metrics();

    const char* present[] = {
        "# TYPE km7_up gauge\n",
        "km7_up{port=\"ttyNOPE\",side=\"local\"} 0\n",
        "km7_device_identified{port=\"ttyEA\",side=\"local\"} 1\n",
        "km7_device_identified{port=\"ttyNOPE\",side=\"local\"} 0\n",
        "km7_device_info{port=\"ttyEA\",side=\"local\",type=\"3\",name=\"MUX_TYPE_1ch\",model=\"KM-7-TL-1\","
        "version=\"3.05.209\"} 1\n",
        "km7_line_up{port=\"ttyEA\",side=\"local\"} 1\n",
        // 16,8 kbit/s, 9500 bit/s occupied, 7300 bit/s free; data 1 at 2400 bit/s.
        "km7_line_bytes_per_second{port=\"ttyEA\",side=\"local\"} 2100\n",
        "km7_line_occupied_bytes_per_second{port=\"ttyEA\",side=\"local\"} 1187.5\n",
        "km7_line_free_bytes_per_second{port=\"ttyEA\",side=\"local\"} 912.5\n",
        "km7_channel_bytes_per_second{port=\"ttyEA\",side=\"local\",channel=\"data1\"} 300\n",
        "km7_channel_state{port=\"ttyEA\",side=\"local\",channel=\"data1\",state=\"on\"} 1\n",
        "km7_channel_state{port=\"ttyEA\",side=\"local\",channel=\"phone4\",state=\"off\"} 1\n",
        "km7_channel_state{port=\"ttyEB\",side=\"local\",channel=\"ethernet\",state=\"on\"} 1\n",
        "km7_e1_alarm{port=\"ttyEB\",side=\"local\",alarm=\"los\"} 1\n",
        "km7_e1_alarm{port=\"ttyEB\",side=\"local\",alarm=\"lof\"} 0\n",
        "km7_port2_circuit{port=\"ttyEA\",side=\"local\",circuit=\"dcd\"} 1\n",
        "km7_vxip_indicator{port=\"ttyEB\",side=\"local\",indicator=\"state\",label=\"Active\"} 1\n",
        "km7_vxip_indicator{port=\"ttyEB\",side=\"local\",indicator=\"n3\",label=\"TX\"} 0\n",
        "# TYPE km7_rx_ok_packets_total counter\n",
        "km7_rx_error_packets_total{port=\"ttyEA\",side=\"local\"} 0\n",
        "km7_poll_failures_total{port=\"ttyEA\",side=\"local\"} 0\n",
        "km7_exporter_build_info{version=\"KM-7-TL_v2.09\"} 1\n",
    };
    for (const char* line : present)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const char* absent[] = {
        "km7_e1_alarm{port=\"ttyEA\"",       // a UPI line has no E1 group
        "km7_port2_circuit{port=\"ttyEB\"",  // an E1 line has no Port 2 group
        "km7_vxip_indicator{port=\"ttyEA\"", // no VX-IP module
        "km7_channel_state{port=\"ttyEA\",side=\"local\",channel=\"ethernet\"", // no Ethernet module
        "km7_device_info{port=\"ttyNOPE\"",  // nothing of a device that never answered
        "km7_line_up{port=\"ttyNOPE\"",
    };
    for (const char* part : absent)
        EXPECT_EQ(text.find(part), std::string::npos) << part;
    const auto rxOk = ExporterProcess::Sample(text, "km7_rx_ok_packets_total{port=\"ttyEA\",side=\"local\"}");
    ASSERT_TRUE(rxOk);
    EXPECT_GE(*rxOk, 1234);
    const auto polls = ExporterProcess::Sample(text, "km7_polls_total{port=\"ttyNOPE\",side=\"local\"}");
    EXPECT_EQ(polls, ExporterProcess::Sample(text, "km7_poll_failures_total{port=\"ttyNOPE\",side=\"local\"}"));

    // One line for each port when it is first heard of, none per poll.
    exporter.child->Signal(SIGTERM);
    const ChildOutcome ended = exporter.child->Wait();
    EXPECT_EQ(ended.status, 0);
    const std::string& log = ended.err;
    EXPECT_EQ(Count(log, "km7ctl: exporter: ttyEA local: up, KM-7-TL-1 3.05.209\n"), 1u) << log;
    EXPECT_EQ(Count(log, "km7ctl: exporter: ttyNOPE local: down: port /dev/ttyNOPE does not exist"), 1u) << log;
    EXPECT_EQ(Count(log, "\n"), 4u) << "serving, and one line for each port: " << log;

    const ChildOutcome check = PromtoolCheck(text);
    if (check.status == 127)
        GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "") << "promtool has something to say about the metrics";
}

// Requests the exporter does not serve get an HTTP error; a client that
// sends half a request is dropped after the read time-out; the polls go on
// meanwhile.
TEST(Km7ctlExporter, MalformedRequestsGetErrorsAndThePollsGoOn)
{
    FleetBench bench;
    ASSERT_TRUE(bench.Add("ttyEA"));
    ExporterProcess exporter(bench, {"-p", "ttyEA"});
    ASSERT_TRUE(exporter.ok()) << exporter.child->err;
    ASSERT_TRUE(exporter.WaitFor("km7_up{port=\"ttyEA\",side=\"local\"}", 1));
    const std::string series = "km7_polls_total{port=\"ttyEA\",side=\"local\"}";
    const auto pollsBefore = ExporterProcess::Sample(exporter.Metrics(), series);
    ASSERT_TRUE(pollsBefore);

    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/nope", 404}, {"GET", "/metrics/x", 404}, {"GET", "/../etc/passwd", 404},
        {"POST", "/metrics", 405}, {"POST", "/reset", 404}, {"GET", "/", 200},
    };
    for (const auto& c : cases) {
        const auto reply = exporter.Request(c.method, c.path);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        if (c.status == 405) {
            EXPECT_EQ(reply.allow, "GET, HEAD");
        }
    }

    // A half request, held open: it is answered 400 after the read time-out
    // (3 s) and the connection closed after the keep-alive time (3 s more);
    // a scrape meanwhile is answered at once.
    RawReply half;
    std::thread slow([&] { half = Raw(exporter.port, "GET /metrics HTTP/1.1\r\nHost: x\r\n", false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto scrapeStart = Clock::now();
    EXPECT_NE(exporter.Metrics(), "");
    EXPECT_LT(Clock::now() - scrapeStart, std::chrono::seconds(1));
    slow.join();
    EXPECT_TRUE(half.closed);
    EXPECT_GE(half.firstByte, 2.5);
    EXPECT_LT(half.firstByte, 4.5);
    EXPECT_LT(half.seconds, 8.5);
    EXPECT_EQ(half.text.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << half.text;

    const struct {
        const char* name;
        std::string request;
    } raws[] = {
        {"a header line of 100 KiB", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 * 1024, 'a') +
                                         "\r\n\r\n"},
        {"a path of 20 KiB", "GET /" + std::string(20 * 1024, 'm') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"no request line", "GARBAGE\r\n\r\n"},
        {"a body of 100 MB announced", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nabc"},
    };
    for (const auto& r : raws) {
        const RawReply reply = Raw(exporter.port, r.request, true);
        const std::string statusLine = reply.text.substr(0, reply.text.find("\r\n"));
        EXPECT_TRUE(statusLine == "HTTP/1.1 400 Bad Request" || statusLine == "HTTP/1.1 431 Request Header Fields Too Large" ||
                    statusLine == "HTTP/1.1 414 URI Too Long" || statusLine == "HTTP/1.1 413 Payload Too Large")
            << r.name << ": " << statusLine;
    }

    // The polls went on all along, and a later scrape shows them.
    const auto pollsAfter = ExporterProcess::Sample(exporter.Metrics(), series);
    ASSERT_TRUE(pollsAfter);
    EXPECT_GE(*pollsAfter, *pollsBefore + 10) << "6 s and more at a poll each 200 ms";
    EXPECT_TRUE(exporter.WaitFor("km7_up{port=\"ttyEA\",side=\"local\"}", 1, 1));
}

// A device that goes away and comes back: one line when it is lost, one
// when it is back, none per poll; the other port is not disturbed; SIGTERM
// ends the exporter with 0.
TEST(Km7ctlExporter, LostAndBackOneLineEach)
{
    FleetBench bench;
    ASSERT_TRUE(bench.Add("ttyEA"));
    ASSERT_TRUE(bench.Add("ttyEB"));
    ExporterProcess exporter(bench, {"-p", "ttyEA", "-p", "ttyEB"});
    ASSERT_TRUE(exporter.ok()) << exporter.child->err;
    const std::string upB = "km7_up{port=\"ttyEB\",side=\"local\"}";
    ASSERT_TRUE(exporter.WaitFor(upB, 1));
    bench.sims["ttyEB"]->Kill();
    ASSERT_TRUE(exporter.WaitFor(upB, 0));
    ASSERT_TRUE(exporter.child->ReadErrUntil("ttyEB local: lost: ")) << exporter.child->err;
    // Polls go on failing for a while: no more lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ExporterProcess::Sample(exporter.Metrics(), "km7_up{port=\"ttyEA\",side=\"local\"}"), 1);
    ASSERT_TRUE(bench.Add("ttyEB"));
    ASSERT_TRUE(exporter.WaitFor(upB, 1));
    ASSERT_TRUE(exporter.child->ReadErrUntil("ttyEB local: back, KM-7-TL-1 3.05.209\n")) << exporter.child->err;

    const auto signalled = Clock::now();
    exporter.child->Signal(SIGTERM);
    const ChildOutcome r = exporter.child->Wait();
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(3));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 5u) << r.err;
    EXPECT_EQ(lines[0].rfind("km7ctl: exporter: serving http://127.0.0.1:", 0), 0u) << lines[0];
    EXPECT_EQ(Count(r.err, "km7ctl: exporter: ttyEA local: up, KM-7-TL-1 3.05.209\n"), 1u);
    EXPECT_EQ(Count(r.err, "km7ctl: exporter: ttyEB local: up, KM-7-TL-1 3.05.209\n"), 1u);
    EXPECT_EQ(Count(r.err, "km7ctl: exporter: ttyEB local: lost: "), 1u);
    EXPECT_EQ(lines[4], "km7ctl: exporter: ttyEB local: back, KM-7-TL-1 3.05.209");
}

// Remote devices: the side label says so, and SIGINT closes each remote way
// with one 31.
TEST(Km7ctlExporter, RemoteSidesAndCtrlC)
{
    FleetBench bench;
    SimProcess* a = bench.Add("ttyEA", {"--verbose"});
    SimProcess* b = bench.Add("ttyEB", {"--verbose", "--remote-set", "model=4"});
    ASSERT_TRUE(a && b);
    ExporterProcess exporter(bench, {"--remote", "-p", "ttyEA", "-p", "ttyEB"});
    ASSERT_TRUE(exporter.ok()) << exporter.child->err;
    ASSERT_TRUE(exporter.WaitFor("km7_up{port=\"ttyEA\",side=\"remote\"}", 1));
    ASSERT_TRUE(exporter.WaitFor(
        "km7_device_info{port=\"ttyEB\",side=\"remote\",type=\"4\",name=\"MUX_TYPE_2ch\",model=\"KM-7-TL-2\","
        "version=\"4.05.209\"}",
        1));
    exporter.child->Signal(SIGINT);
    const ChildOutcome r = exporter.child->Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    for (SimProcess* sim : {a, b}) {
        const auto codes = sim->Codes(200);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 31), 1);
        EXPECT_EQ(codes.back(), 31);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 12), 0) << "nothing but reads";
    }
}

TEST(Km7ctlExporter, WrongUsageAndAPortInUse)
{
    FleetBench bench;
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"exporter"}, "km7ctl: exporter: name the ports to poll, one -p PORT each\n"},
        {{"-p", "ttyEA", "exporter", "--listen", "nowhere"},
         "km7ctl: exporter: --listen takes ADDR:PORT, [ADDR]:PORT or PORT, not 'nowhere'\n"},
        {{"-p", "ttyEA", "exporter", "--listen", "127.0.0.1:70000"},
         "km7ctl: exporter: --listen takes ADDR:PORT, [ADDR]:PORT or PORT, not '127.0.0.1:70000'\n"},
    };
    for (const auto& c : cases) {
        const ChildOutcome r = bench.Ctl(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(bench.Ctl({"-p", "ttyEA", "exporter", "--interval", "10"}).status, 2);

    ASSERT_TRUE(bench.Add("ttyEA"));
    ExporterProcess first(bench, {"-p", "ttyEA"});
    ASSERT_TRUE(first.ok());
    const ChildOutcome second =
        bench.Ctl({"-p", "ttyEB", "exporter", "--listen", "127.0.0.1:" + std::to_string(first.port)});
    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_NE(second.err.find("km7ctl: exporter: cannot listen on 127.0.0.1:" + std::to_string(first.port)),
              std::string::npos)
        << second.err;
}
