// exporter: the devices' state for Prometheus. A worker per port polls its
// device (the serial library holds one port per process) and reports every
// poll on a line; the exporter keeps the last report of each port and
// serves the metrics over HTTP from those records. A scrape never waits for
// a serial port and no request reaches a device.
#include "km7ctl/Commands.h"
#include "km7ctl/Fleet.h"
#include "km7ctl/Metrics.h"
#include "km7ctl/Outcome.h"
#include "km7ctl/StatusReport.h"
#include "monitor/Settings.h"

#include <CLI/CLI.hpp>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace km7ctl {

namespace {

using Clock = std::chrono::steady_clock;

struct ExporterOptions {
    std::string listen = "127.0.0.1:9717";
    int interval = 0; // 0: StatInterval of the settings file
};

// The HTTP side's limits: a client that sends half a request, or nothing,
// is dropped after kReadTimeoutS; no request carries a body.
constexpr int kReadTimeoutS = 3;
constexpr int kWriteTimeoutS = 5;
constexpr std::size_t kMaxPayload = 4096;
constexpr int kHttpThreads = 4;
constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// "ADDR:PORT", "[ADDR]:PORT" or "PORT" (on 127.0.0.1).
bool ParseListen(const std::string& text, std::string& host, int& port)
{
    std::string portText = text;
    host = "127.0.0.1";
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    if (host.empty() || portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(portText);
    return port <= 65535;
}

double UnixNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- the worker of one port

class Reporter {
public:
    explicit Reporter(Context& w) : w_(w) {}

    StatusContext Where() const
    {
        return {w_.Port().empty() ? w_.options.port : w_.Port(), w_.options.remote, std::chrono::system_clock::now()};
    }
    void State(Clock::time_point start)
    {
        Send(start, JsonStatus(w_.Session().Display(), Where()));
    }
    void Error(Clock::time_point start, int status, int result)
    {
        const std::string text = w_.LastFailure().empty() ? "the device state could not be read" : w_.LastFailure();
        Send(start, JsonError(status, result, text, Where()));
    }

private:
    void Send(Clock::time_point start, const nlohmann::ordered_json& state)
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        w_.Out(PollReport(seconds, state) + "\n");
    }
    Context& w_;
};

// Waits until `until` (or a signal). Between polls nothing but a signal
// comes through the queue: it is looked at every quarter of a second, not
// at the queue's own pace, so that eight idle workers cost next to nothing.
void Pause(Context& w, Clock::time_point until)
{
    constexpr auto kSlice = std::chrono::milliseconds(250);
    while (!w.Interrupted()) {
        w.Queue().ProcessMessages(0);
        const auto now = Clock::now();
        if (now >= until || w.Interrupted())
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kSlice));
    }
}

// Polls one port until a signal: a report a poll (a connection attempt
// while the device has not answered yet counts as one). Says nothing on
// stderr: what goes wrong travels in the reports.
int ExporterWorker(Context& w, int intervalMs)
{
    w.Quiet();
    w.pollOverrideMs = intervalMs;
    Reporter report(w);
    if (const int status = w.Prepare(Access::ReadOnly)) {
        // Nothing to poll with (no serial library, say): told once, then
        // the worker waits for the end.
        report.Error(Clock::now(), status, -1);
        while (!w.Interrupted())
            Pause(w, Clock::now() + std::chrono::seconds(1));
        return w.Finish(kSuccess);
    }
    const int period = intervalMs > 0 ? intervalMs : w.Session().Settings().StatPeriodMs();
    km7::DeviceSession& s = w.Session();
    while (!w.Interrupted()) {
        if (!s.Connected()) {
            const auto start = Clock::now();
            const unsigned failures = w.Failures();
            const int status = w.Connect();
            if (w.Interrupted())
                break;
            if (status == kSuccess && w.Failures() == failures)
                report.State(start);
            else
                report.Error(start, status == kSuccess ? kDeviceError : status,
                             s.LastResult() != 0 ? s.LastResult() : -1);
            if (!s.Connected())
                Pause(w, Clock::now() + std::chrono::milliseconds(period));
            continue;
        }
        if (!w.pollDue) {
            s.Disconnect(false); // the session polls no more (the device was reset): start again
            continue;
        }
        if (Clock::now() < *w.pollDue) {
            Pause(w, *w.pollDue);
            continue;
        }
        w.pollDue.reset();
        const auto start = Clock::now();
        const unsigned failures = w.Failures();
        s.PollStatistics();
        if (w.Interrupted())
            break;
        if (w.Failures() == failures && s.LastResult() == 0) {
            report.State(start);
        } else {
            const std::uint8_t r = w.Failures() != failures ? w.FailureResult() : s.LastResult();
            report.Error(start, r == 0 ? kDeviceError : ExitForResult(r), r == 0 ? -1 : r);
        }
    }
    return w.Finish(kSuccess);
}

// ---------------------------------------------------------------- the exporter

// The ports' records, shared by the workers' reader and the HTTP threads.
class Records : public FleetSink {
public:
    Records(const std::vector<std::string>& ports, bool remote, const Fleet& fleet) : fleet_(fleet)
    {
        for (const auto& p : ports) {
            PortRecord r;
            r.port = p;
            r.side = remote ? "remote" : "local";
            records_.push_back(r);
        }
    }

    std::string Metrics()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return MetricsText(records_, km7::kVersionString);
    }

    // A report line: the record takes it; a change of state is one line on
    // stderr.
    void OnOutput(std::size_t worker, const std::string& line) override
    {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bool ok = false;
            const PortChange change = ApplyReport(records_.at(worker), line, UnixNow(), ok);
            text = ok ? ChangeText(records_.at(worker), change) : "unexpected output: " + line;
            if (!ok)
                text = records_.at(worker).port + ": " + text;
        }
        if (!text.empty())
            Log(text);
    }
    // A worker says nothing on stderr itself; whatever comes (a crash
    // report) is passed on with its port.
    void OnError(std::size_t worker, const std::string& line) override
    {
        Log(records_.at(worker).port + ": " + line);
    }
    void OnEnded(std::size_t worker, int status) override
    {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            PortRecord& r = records_.at(worker);
            r.up = false;
            r.state = nullptr;
            r.error = "the worker of this port ended with status " + std::to_string(status);
            text = r.port + " " + r.side + ": " + r.error;
        }
        if (!fleet_.Interrupted())
            Log(text);
    }

private:
    static void Log(const std::string& text)
    {
        std::fprintf(stderr, "km7ctl: exporter: %s\n", text.c_str());
        std::fflush(stderr);
    }

    std::mutex mutex_;
    std::vector<PortRecord> records_;
    const Fleet& fleet_;
};

const char* StatusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

void Configure(httplib::Server& http, Records& records)
{
    http.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    http.set_read_timeout(kReadTimeoutS, 0);
    http.set_write_timeout(kWriteTimeoutS, 0);
    http.set_keep_alive_timeout(kReadTimeoutS);
    http.set_keep_alive_max_count(100);
    http.set_payload_max_length(kMaxPayload);

    http.Get("/metrics", [&records](const httplib::Request&, httplib::Response& res) {
        res.set_content(records.Metrics(), kContentType);
    });
    http.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>km7ctl exporter</title></head><body><h1>km7ctl exporter</h1>"
                        "<p><a href=\"/metrics\">Metrics</a></p></body></html>\n",
                        "text/html; charset=utf-8");
    });
    // Nothing here takes anything but GET (and HEAD).
    const auto notAllowed = [](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/metrics" || req.path == "/") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
        } else {
            res.status = 404;
        }
    };
    http.Post(".*", notAllowed);
    http.Put(".*", notAllowed);
    http.Patch(".*", notAllowed);
    http.Delete(".*", notAllowed);
    http.Options(".*", notAllowed);
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::to_string(res.status) + " " + StatusText(res.status) + "\n", "text/plain; charset=utf-8");
    });
    // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, with which
    // a second exporter would share the port silently.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

int RunExporter(Context& ctx, const ExporterOptions& o)
{
    const std::vector<std::string> ports = ctx.options.ports;
    if (ports.empty()) {
        ctx.Note("exporter: name the ports to poll, one -p PORT each");
        return kUsage;
    }
    std::string host;
    int tcpPort = 0;
    if (!ParseListen(o.listen, host, tcpPort)) {
        ctx.Note("exporter: --listen takes ADDR:PORT, [ADDR]:PORT or PORT, not '" + o.listen + "'");
        return kUsage;
    }

    // The workers first: they are forked before this process starts a
    // thread.
    Fleet fleet;
    int workerStatus = kSuccess;
    if (!fleet.Start(ctx, ports, [&o](Context& w) { return ExporterWorker(w, o.interval); }, workerStatus))
        return workerStatus;

    Records records(ports, ctx.options.remote, fleet);
    httplib::Server http;
    Configure(http, records);
    const int bound = tcpPort == 0 ? http.bind_to_any_port(host) : (http.bind_to_port(host, tcpPort) ? tcpPort : -1);
    if (bound < 0) {
        ctx.Note("exporter: cannot listen on " + o.listen);
        fleet.StopAll();
        class Quiet : public FleetSink {
            void OnOutput(std::size_t, const std::string&) override {}
            void OnError(std::size_t, const std::string&) override {}
        } quiet;
        fleet.Run(quiet);
        return kCannotOpen;
    }
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    ctx.Note("exporter: serving http://" + shown + ":" + std::to_string(bound) + "/metrics for " +
             std::to_string(ports.size()) + (ports.size() == 1 ? " port" : " ports"));
    std::thread server([&http] { http.listen_after_bind(); });

    fleet.Run(records); // until a signal has ended every worker
    http.stop();
    server.join();
    return fleet.Interrupted() ? kSuccess : kDeviceError;
}

} // namespace

void AddExporterCommand(CLI::App& app, Context& ctx, RunState& run)
{
    auto o = std::make_shared<ExporterOptions>();
    auto* exporter = app.add_subcommand(
        "exporter",
        "Poll every port named with -p (a worker process each) and serve the devices' state for Prometheus at "
        "/metrics (its text format) until Ctrl-C or SIGTERM (exit 0). Only GET /metrics and / are served; no "
        "request reaches a device. One stderr line per port when its device answers at first, is lost or is back.");
    exporter->add_option("--listen", o->listen, "address and TCP port to serve on; port 0: any free one")
        ->type_name("ADDR:PORT")
        ->capture_default_str();
    exporter->add_option("--interval", o->interval, "poll period in ms (default: StatInterval of the settings file)")
        ->type_name("MS")
        ->check(CLI::Range(km7::kMinPollPeriodMs, km7::kMaxPollPeriodMs));
    exporter->callback([&ctx, &run, o] { run.status = RunExporter(ctx, *o); });
}

} // namespace km7ctl
