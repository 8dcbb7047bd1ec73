// reset, clear, test, profile: the main window's and the setup window's
// actions on the device.
#include "km7ctl/Commands.h"
#include "km7ctl/Outcome.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

namespace km7ctl {

namespace {

// Both fields are filled by CLI11 before the callback runs, and each is already limited to its
// allowed set; `type` keeps the user's own letter case.
struct TestOptions {
    std::string action, type;
};

// `number` is range-checked to 0..5, so the cast to std::uint8_t in RunProfile never wraps.
struct ProfileOptions {
    std::string action;
    int number = 0;
};

// Connects, runs `action` and ends; the status follows its result.
int RunAction(Context& ctx, const std::function<std::uint8_t(km7::DeviceSession&)>& action, bool stopLineTest = true)
{
    // Any nonzero status from Prepare or Connect ends the command through Finish, so every early
    // exit takes the same closing path.
    if (const int status = ctx.Prepare(Access::ChangesDevice))
        return ctx.Finish(status);
    if (const int status = ctx.Connect())
        return ctx.Finish(status);
    ctx.MarkStep();
    const std::uint8_t r = action(ctx.Session());
    // A signal during the action wins over the action's own result: the command ends as
    // interrupted whatever the device answered.
    if (ctx.Interrupted())
        return ctx.Finish(kInterrupted, stopLineTest);
    // Zero is the device's acceptance; any other code is mapped by ResultStatus, with the text
    // used when the code says nothing more.
    const int status = r == 0 ? kSuccess : ctx.ResultStatus(r, "the device refused the request");
    // Only `test` passes false here; every other caller keeps the default of true.
    return ctx.Finish(status, stopLineTest);
}

// The session's text goes to stdout on success and to stderr on failure.
int RunProfile(Context& ctx, const ProfileOptions& o)
{
    if (const int status = ctx.Prepare(Access::ChangesDevice))
        return ctx.Finish(status);
    if (const int status = ctx.Connect())
        return ctx.Finish(status);
    ctx.MarkStep();
    km7::DeviceSession& s = ctx.Session();
    // Lossless because the option is checked against Range(0, 5).
    const auto profile = static_cast<std::uint8_t>(o.number);
    // IsMember limits the action to "load" or "save", so anything other than "load" means save.
    const auto result = o.action == "load" ? s.LoadProfile(profile) : s.SaveProfile(profile);
    if (ctx.Interrupted())
        return ctx.Finish(kInterrupted);
    if (!result.ok) {
        ctx.Note(result.text);
        // When ExitForResult finds nothing wrong in the last result code, the command still
        // failed, so kDeviceError takes the place of kSuccess.
        const int status = ExitForResult(s.LastResult());
        return ctx.Finish(status == kSuccess ? kDeviceError : status);
    }
    // A failed write of the result to stdout also makes the command fail.
    if (!ctx.Out(result.text + "\n"))
        return ctx.Finish(kDeviceError);
    return ctx.Finish(kSuccess);
}

} // namespace

void AddDeviceCommands(CLI::App& app, Context& ctx, RunState& run)
{
    auto* reset = app.add_subcommand("reset", "Reset the multiplexer.");
    // ctx and run are captured by reference, so both must outlive the parse that fires the
    // callbacks.
    reset->callback([&ctx, &run] { run.status = RunAction(ctx, [](km7::DeviceSession& s) { return s.Reset(); }); });

    auto* clear = app.add_subcommand("clear", "Clear the link statistics.");
    clear->callback(
        [&ctx, &run] { run.status = RunAction(ctx, [](km7::DeviceSession& s) { return s.ClearStatistics(); }); });

    // CLI11 writes into the object through the references given to add_option; the shared_ptr
    // copied into the callback keeps it alive after this function returns.
    auto t = std::make_shared<TestOptions>();
    auto* test = app.add_subcommand(
        "test", "Start or stop a line test on the local multiplexer; a started test runs on after km7ctl ends.");
    test->add_option("action", t->action, "start or stop")->required()->check(CLI::IsMember({"start", "stop"}));
    test->add_option("type", t->type, "DL or LL")->required()->check(CLI::IsMember({"dl", "ll"}, CLI::ignore_case));
    test->callback([&ctx, &run, t] {
        // Checked in the callback, before Prepare or Connect, so a remote line test is refused
        // without touching the port.
        if (ctx.options.remote)
            throw CLI::ValidationError("--remote", "the line test runs on the local multiplexer only");
        const bool start = t->action == "start";
        std::string type = t->type;
        // The cast to unsigned char keeps std::tolower defined for bytes above 127; ignore_case
        // accepted any spelling, so "Ll" must become "ll" here.
        std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
        // "ll" sends code 1 and "dl" sends 0; for example "LL" is lowered to "ll" and sends 1.
        const std::uint8_t code = type == "ll" ? 1 : 0;
        // A started test goes on after km7ctl has ended.
        run.status = RunAction(
            ctx, [start, code](km7::DeviceSession& s) { return s.LineTestClick(start, code); }, false);
    });

    auto p = std::make_shared<ProfileOptions>();
    auto* profile = app.add_subcommand(
        "profile", "Load or save one of the profiles stored in the multiplexer (0 is \"Default\").");
    profile->add_option("action", p->action, "load or save")->required()->check(CLI::IsMember({"load", "save"}));
    profile->add_option("number", p->number, "profile 0 to 5; 0 means \"Default\"")
        ->required()
        ->type_name("N")
        ->check(CLI::Range(0, 5));
    profile->callback([&ctx, &run, p] { run.status = RunProfile(ctx, *p); });
}

} // namespace km7ctl
