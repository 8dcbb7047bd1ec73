// ports, status, watch: what the main window shows, without changing the
// device or the settings.
#include "km7ctl/Commands.h"
#include "km7ctl/Fleet.h"
#include "km7ctl/Outcome.h"
#include "km7ctl/StatusReport.h"
#include "monitor/Settings.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <limits>
#include <memory>

namespace km7ctl {

namespace {

// The watch options. The callback reads them through a shared_ptr, so the values CLI11 parsed
// outlive AddMonitorCommands. interval 0 leaves the settings' poll intervals in force; count 0
// means no limit (the loop checks count > 0).
struct WatchOptions {
    bool json = false;
    int interval = 0;
    int count = 0;
};

// Prepare with deviceCommand false builds the session and loads the library but chooses no port
// and does not connect. A failed Prepare still goes through Finish, so a session that was built is
// shut down.
int RunPorts(Context& ctx)
{
    if (const int status = ctx.Prepare(Access::ReadOnly, false))
        return ctx.Finish(status);
    std::string text;
    for (const auto& name : ctx.Session().Ports())
        text += name + "\n";
    if (!ctx.Out(text)) {
        ctx.Note("cannot write the port list");
        return ctx.Finish(kDeviceError);
    }
    return ctx.Finish(kSuccess);
}

// The port named in JSON: the chosen port once Prepare picked one, else the -p option, which stays
// empty when no port was ever chosen.
StatusContext JsonContext(Context& ctx)
{
    return {ctx.Port().empty() ? ctx.options.port : ctx.Port(), ctx.options.remote, std::chrono::system_clock::now()};
}

// Indented by two spaces; invalid UTF-8 in a text is replaced instead of making dump throw.
std::string Dump(const nlohmann::ordered_json& j)
{
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Leaves Finish to RunStatus, which needs the session still open to build its error object.
// Connect marks a step of its own; MarkStep again before the poll, so Told reports only what the
// poll printed.
int ReadStatus(Context& ctx, bool json, bool oneLine)
{
    if (const int status = ctx.Prepare(Access::ReadOnly))
        return status;
    if (const int status = ctx.Connect())
        return status;
    km7::DeviceSession& s = ctx.Session();
    ctx.MarkStep();
    s.PollStatistics();
    // Checked before the result, so Ctrl-C during the poll exits as interrupted, not as a device
    // error.
    if (ctx.Interrupted())
        return kInterrupted;
    if (const std::uint8_t r = s.LastResult(); r != 0)
        return ctx.ResultStatus(r, "the device state could not be read");
    // Answered, but not everything arrived (no configuration block): what
    // is printed would not be the device's state.
    if (ctx.Told())
        return kDeviceError;
    const auto& d = s.Display();
    // Three forms: plain "label : text" lines, one JSON line for a worker of several ports, or
    // indented JSON.
    const std::string text = !json ? PlainStatus(d) : oneLine ? JsonLine(d, JsonContext(ctx)) + "\n"
                                                             : Dump(JsonStatus(d, JsonContext(ctx)));
    if (!ctx.Out(text)) {
        ctx.Note("cannot write the device state");
        return kDeviceError;
    }
    return kSuccess;
}

// `oneLine`: the JSON object on one line (a worker of several ports).
int RunStatus(Context& ctx, bool json, bool oneLine = false)
{
    const int status = ReadStatus(ctx, json, oneLine);
    // A script reading JSON gets an object on a failure too, with the text
    // last shown on stderr.
    if (json && status != kSuccess) {
        // With no session, or no failed result, the object's result is -1.
        const bool session = ctx.HasSession();
        const int result = session && ctx.Session().LastResult() != 0 ? ctx.Session().LastResult() : -1;
        const std::string text = status == kInterrupted ? "interrupted" : ctx.LastFailure();
        const auto error = JsonError(status, result, text, JsonContext(ctx));
        // Whether this write succeeds does not change the exit status: the failure is already the
        // status.
        ctx.Out(oneLine ? JsonLine(error) + "\n" : Dump(error));
    }
    return ctx.Finish(status);
}

int RunWatch(Context& ctx, const WatchOptions& o)
{
    // Without --json, events reach stdout through OnEvent; with --json, only the poll objects
    // written below go there.
    ctx.printEvents = !o.json;
    ctx.pollOverrideMs = o.interval;
    // With --json, a start that fails prints its error object as status does.
    const auto failed = [&ctx, &o](int status) {
        // An interrupted start prints no error object and still exits 0, as watching ends by
        // Ctrl-C.
        if (o.json && status != kSuccess && status != kInterrupted) {
            const int result = ctx.HasSession() && ctx.Session().LastResult() != 0 ? ctx.Session().LastResult() : -1;
            ctx.Out(JsonLine(JsonError(status, result, ctx.LastFailure(), JsonContext(ctx))) + "\n");
        }
        return ctx.Finish(status == kInterrupted ? kSuccess : status);
    };
    if (const int status = ctx.Prepare(Access::ReadOnly))
        return failed(status);
    if (const int status = ctx.Connect())
        return failed(status);
    km7::DeviceSession& s = ctx.Session();
    int polls = 0;
    // The session arms pollDue through Arm after each poll. Until it is due, the queue runs for
    // the time left, at least 1 ms: 0.3 ms left casts to 0 and is raised to 1.
    while (!ctx.Interrupted() && !ctx.outputLost) {
        if (o.count > 0 && polls >= o.count)
            break;
        if (!ctx.pollDue)
            break; // the session polls no more (the device was reset)
        const auto now = std::chrono::steady_clock::now();
        if (now < *ctx.pollDue) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.pollDue - now);
            ctx.Queue().ProcessMessages(static_cast<int>(std::max<long long>(1, left.count())));
            continue;
        }
        // Cleared before polling: if the session does not arm it again, the check above ends the
        // loop.
        ctx.pollDue.reset();
        // The count before the poll, so an error reported during this poll is seen even when it
        // repeats one already printed.
        const unsigned failures = ctx.Failures();
        if (ctx.pollKind == km7::PollKind::LineTest)
            s.PollLineTest();
        else
            s.PollStatistics();
        ++polls;
        if (!o.json || ctx.Interrupted())
            continue;
        // A poll that did not get every answer shows no state: what the
        // display still holds is partly the last poll's.
        std::string line;
        if (ctx.Failures() == failures && s.LastResult() == 0) {
            line = JsonLine(s.Display(), JsonContext(ctx));
        } else {
            // A reported failure gives that request's result, otherwise LastResult; 0 means the
            // answer was incomplete, so the status is kDeviceError and the object's result is -1.
            const std::uint8_t r = ctx.Failures() != failures ? ctx.FailureResult() : s.LastResult();
            const int status = r == 0 ? kDeviceError : ExitForResult(r);
            line = JsonLine(JsonError(status, r == 0 ? -1 : r, ctx.LastFailure(), JsonContext(ctx)));
        }
        // A lost stdout ends the loop at its next check.
        if (!ctx.Out(line + "\n"))
            ctx.outputLost = true;
    }
    // Watching ends with Ctrl-C: that is its way to end, not a failure.
    return ctx.Finish(kSuccess);
}

} // namespace

void AddMonitorCommands(CLI::App& app, Context& ctx, RunState& run)
{
    auto* ports = app.add_subcommand("ports", "List the serial ports, one name a line, as the window lists them.");
    ports->callback([&ctx, &run] { run.status = RunPorts(ctx); });

    // Shared so the lambda below keeps the flag alive; CLI11 writes it when parsing.
    auto json = std::make_shared<bool>(false);
    auto* status = app.add_subcommand(
        "status", "Connect, read the device state once, print every text of the main window, disconnect. With "
                  "several -p, every port at once: the ports' results in the order of the -p options, each port's "
                  "lines under a \"Port : NAME\" line (with --json: one object a line, an error object for a port "
                  "that failed).");
    status->add_flag("--json", *json, "one JSON object instead of \"label : text\" lines");
    status->callback([&ctx, &run, json] {
        // With several -p each worker runs RunStatus with one-line JSON, and the output is held
        // back and printed port by port in -p order.
        run.status = ctx.options.ports.size() > 1
                         ? RunOnEveryPort(ctx, [json](Context& one) { return RunStatus(one, *json, true); }, true, *json)
                         : RunStatus(ctx, *json);
    });

    auto w = std::make_shared<WatchOptions>();
    auto* watch = app.add_subcommand(
        "watch", "Connect and poll until Ctrl-C, printing each event-log line as it happens (a line when the device "
                 "stops answering and one when it answers again; a port that went away is opened again). With "
                 "several -p, every port at once: the lines as they come, each after \"NAME: \" (with --json: "
                 "the objects, each with its port).");
    // Out-of-range values are rejected by CLI11 before the callback runs.
    watch->add_option("--interval", w->interval, "poll period in ms (default: StatInterval of the settings file)")
        ->type_name("MS")
        ->check(CLI::Range(km7::kMinPollPeriodMs, km7::kMaxPollPeriodMs));
    watch->add_option("--count", w->count, "stop after N polls")
        ->type_name("N")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    watch->add_flag("--json", w->json,
                    "one JSON object a poll (as `status --json`, an error object for a poll that got no answer) a "
                    "line instead");
    watch->callback([&ctx, &run, w] {
        // Here inPortOrder is false: each worker's lines are printed as they arrive, since watch
        // may never end.
        run.status = ctx.options.ports.size() > 1
                         ? RunOnEveryPort(ctx, [w](Context& one) { return RunWatch(one, *w); }, false, w->json)
                         : RunWatch(ctx, *w);
    });
}

} // namespace km7ctl
