// fwinfo, flash: the firmware file and its transfer into the local
// multiplexer's bootloader, as the update window does them.
#include "km7ctl/CmdFirmware.h"

#include "km7ctl/Commands.h"
#include "km7ctl/Outcome.h"
#include "update/FirmwareImage.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace km7ctl {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One instance backs both fwinfo and flash; only the subcommand that runs reads it.
struct FirmwareOptions {
    std::string file;
    // fwinfo accepts 0 to 255 and flash accepts 1 to 255; -1 can only mean the option was not
    // given.
    int type = -1; // --type; -1: none given
    bool forceType = false;
};

// stderr while a transfer runs: the message line (dots are added to the
// line last printed) and, on a terminal, a progress bar kept on the last
// line; elsewhere a progress line at every tenth.
class FlashConsole : public km7::UpdateObserver {
public:
    // Decided once: the carriage-return bar is drawn only when stderr is a terminal.
    FlashConsole() : tty_(::isatty(STDERR_FILENO) == 1) {}

    void OnMessage(const std::string& text, km7::Severity) override
    {
        // A message first wipes the bar and ends any open message line, so its text always starts
        // at column zero.
        HideBar();
        CloseLine();
        std::fputs(WithoutLeadingBlank(text).c_str(), stderr);
        // The line stays open so that later dots join it; the next message, progress line or End
        // closes it with a newline.
        lineOpen_ = true;
        std::fflush(stderr);
    }
    // Erasing and writing are both shown as a dot on the open message line.
    void OnAppendDot() override { Dot(); }
    void OnEraseDot() override { Dot(); }
    // Reported right before the first block: the rate counts from here.
    void OnProgressReset() override { started_ = SteadyClock::now(); }
    void OnProgress(const km7::UpdateProgress& p) override
    {
        const auto elapsed = SteadyClock::now() - started_;
        // A block count of zero gives 0% rather than a division by zero.
        const unsigned percent = p.blockCount ? p.blocksDone * 100u / p.blockCount : 0;
        if (tty_) {
            CloseLine();
            const std::string line = ProgressLine(p, elapsed, true);
            // The carriage return redraws over the previous bar, and the padding blanks the tail
            // of a longer earlier line.
            std::fprintf(stderr, "\r%s", line.c_str());
            if (line.size() < barWidth_)
                std::fprintf(stderr, "%*s", static_cast<int>(barWidth_ - line.size()), "");
            // The widest bar so far is remembered, so HideBar blanks all of it.
            barWidth_ = std::max(barWidth_, line.size());
            barShown_ = true;
            std::fflush(stderr);
        } else if (percent / 10 > lastTenth_) {
            lastTenth_ = percent / 10;
            CloseLine();
            std::fprintf(stderr, "%s\n", ProgressLine(p, elapsed, false).c_str());
            std::fflush(stderr);
        }
    }
    void OnFinished(const km7::UpdateResult&) override { End(); }

    // Leaves stderr at the start of a fresh line.
    void End()
    {
        if (barShown_) {
            std::fputc('\n', stderr);
            barShown_ = false;
        }
        CloseLine();
        std::fflush(stderr);
    }
    // Makes room for a line of km7ctl's own between the transfer's lines.
    void Break()
    {
        HideBar();
        CloseLine();
        std::fflush(stderr);
    }

private:
    void Dot()
    {
        // A dot with no open message line is dropped, so dots never land after a bar or a line
        // already ended.
        if (!lineOpen_)
            return;
        std::fputc('.', stderr);
        std::fflush(stderr);
    }
    void CloseLine()
    {
        if (lineOpen_) {
            std::fputc('\n', stderr);
            lineOpen_ = false;
        }
    }
    void HideBar()
    {
        if (barShown_) {
            // Spaces as wide as the widest bar, framed by carriage returns, leave the cursor at
            // the start of a cleared line.
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(barWidth_), "");
            barShown_ = false;
        }
    }

    bool tty_;
    bool lineOpen_ = false;
    bool barShown_ = false;
    std::size_t barWidth_ = 0;
    unsigned lastTenth_ = 0;
    // Set at construction, so the rate has a base even before OnProgressReset.
    SteadyClock::time_point started_ = SteadyClock::now();
};

int RunInfo(Context& ctx, const FirmwareOptions& o)
{
    km7::FirmwareImage image;
    const std::string name = fs::path(o.file).filename().string();
    if (!image.Read(o.file, name)) {
        ctx.Note(WithoutLeadingBlank(image.ErrorText()));
        // A file that cannot be read ends the command before any device access.
        return kDeviceError;
    }
    std::optional<std::uint8_t> type;
    std::string reference;
    // With --type given, no device is contacted at all.
    if (o.type >= 0) {
        type = static_cast<std::uint8_t>(o.type);
        reference = std::to_string(*type) + " (given)";
    } else {
        // The local multiplexer on the port: identified now, else as
        // remembered for the port.
        if (const int status = ctx.Prepare(Access::ReadOnly))
            return ctx.Finish(status);
        const int connected = ctx.Connect();
        // Only an interrupt stops here; any other connect failure falls back to the type
        // remembered for the port.
        if (connected == kInterrupted)
            return ctx.Finish(kInterrupted);
        type = ctx.Session().LocalDeviceType();
        if (type)
            reference = std::to_string(*type) + (connected == kSuccess ? " (identified)" : " (remembered for the port)");
        else
            reference = "none known for the port (give one with --type N)";
    }
    // With no type known, the file is treated as accepted and the verdict line is left out, so the
    // exit is success.
    const km7::Compatibility c =
        type ? km7::CheckCompatibility(image.Major(), image.Minor(), *type) : km7::Compatibility{true, ""};
    std::string text;
    text += "File : " + name + "\n";
    text += "Size : " + std::to_string(image.Length()) + " bytes\n";
    text += "Blocks : " + std::to_string(image.BlockCount()) + "\n";
    text += "CRC16 : 0x" + image.ChecksumText() + "\n";
    text += "Version :" + image.VersionText() + "\n";
    text += "Type : " + std::to_string(image.TypeCode()) + " (" + km7::DeviceTypeName(image.TypeCode()) + ")\n";
    text += "Device type : " + reference + "\n";
    if (type)
        text += "Verdict :" + c.message + "\n";
    if (!ctx.Out(text))
        return ctx.Finish(kDeviceError);
    // kDoesNotFit reports a file made for another device type, after the text has still been
    // shown.
    return ctx.Finish(c.accepted ? kSuccess : kDoesNotFit);
}

int RunFlash(Context& ctx, const FirmwareOptions& o)
{
    // Refused before the file is read or the port is touched.
    if (ctx.options.remote) {
        ctx.Note("the remote multiplexer cannot be updated: flash works on the local one only");
        return kUsage;
    }
    km7::FirmwareImage image;
    const std::string name = fs::path(o.file).filename().string();
    if (!image.Read(o.file, name)) {
        ctx.Note(WithoutLeadingBlank(image.ErrorText()));
        return kDeviceError;
    }
    if (const int status = ctx.Prepare(Access::ChangesDevice))
        return ctx.Finish(status);
    km7::DeviceSession& s = ctx.Session();
    FlashConsole console;
    // Ctrl-C: before the transfer it ends the command; during it the
    // transfer stops after the block under way, and a second one ends it
    // at once.
    ctx.SetSignalHandler([&ctx, &s, &console](int count) {
        // Outside the transfer, the first signal interrupts the session and the second asks it to
        // close.
        if (!s.FirmwareTransferRunning()) {
            if (count == 1)
                s.Interrupt();
            else
                s.RequestClose();
            return;
        }
        if (count == 1) {
            s.StopFirmwareTransfer();
            console.Break();
            ctx.Note("stopping after the block under way (Ctrl-C again ends at once)");
        } else {
            s.AbortFirmwareTransfer();
        }
    });

    const int connected = ctx.Connect();
    // Only these three statuses stop the command; a device with no answer goes on, because a
    // device already in its bootloader does not answer the identification.
    if (connected == kInterrupted || connected == kCannotOpen || connected == kUsage)
        return ctx.Finish(connected);
    if (connected != kSuccess)
        ctx.Note("no answer to the identification: is the device in its bootloader already?");

    // Only the local multiplexer on this port can be written, so only its
    // own type is the reference: identified now, else remembered for the
    // port, else the one the operator names.
    const std::optional<std::uint8_t> known = s.LocalDeviceType();
    // A --type that contradicts the known type is a usage error; --type never overrides the
    // identified or remembered type.
    if (known && o.type >= 0 && *known != o.type) {
        ctx.Note("--type " + std::to_string(o.type) + " does not match the device type " + std::to_string(*known) +
                 " known for " + ctx.Port());
        return ctx.Finish(kUsage);
    }
    if (!known && o.type < 0) {
        ctx.Note("no device type is known for " + ctx.Port() +
                 " (no identification on this port, now or before): name it with --type N");
        return ctx.Finish(kUsage);
    }
    // For example, with nothing known and --type 3, the reference is 3.
    const std::uint8_t reference = known ? *known : static_cast<std::uint8_t>(o.type);

    // Read again, as the update window does before it writes.
    const km7::ImageCheck check = image.ReadAndCheck(o.file, name, reference, 0);
    if (!check.ok) {
        ctx.Note(WithoutLeadingBlank(check.message));
        return ctx.Finish(kDeviceError);
    }
    ctx.Note(WithoutLeadingBlank(check.fileText) + "," + check.versionText);
    // An incompatible file stops with kDoesNotFit unless --force-type was given.
    if (check.state == km7::ImageState::Incompatible) {
        if (!o.forceType) {
            ctx.Note(WithoutLeadingBlank(check.message) + " (--force-type writes it all the same)");
            return ctx.Finish(kDoesNotFit);
        }
        ctx.Note(WithoutLeadingBlank(check.message) + " Written all the same (--force-type).");
    }

    // From here on, every path calls EndUpdate before Finish.
    s.BeginUpdate();
    if (!s.OpenPortForUpdate()) {
        s.EndUpdate();
        ctx.Note("the port " + ctx.Port() + " cannot be opened");
        return ctx.Finish(kCannotOpen);
    }
    // Checked before the start, so a Ctrl-C during the checks or the port opening never begins
    // writing.
    if (ctx.Interrupted() || !s.StartFirmwareTransfer(image.Data(), image.BlockCount(), console)) {
        s.EndUpdate();
        if (!ctx.Interrupted())
            ctx.Note("the transfer cannot start");
        return ctx.Finish(ctx.Interrupted() ? kInterrupted : kDeviceError);
    }
    // Blocks until the transfer ends; meanwhile the signal handler may stop or abort it.
    s.WaitFirmwareTransfer();
    // Puts stderr at the start of a fresh line before Finish writes anything of its own.
    console.End();
    const km7::UpdateResult result = s.FirmwareResult();
    s.EndUpdate(); // closes the connection: the device has left its firmware
    return ctx.Finish(ExitForUpdate(result), false);
}

} // namespace

void AddFirmwareCommands(CLI::App& app, Context& ctx, RunState& run)
{
    // Shared by both subcommands; CLI11 fills it only for the one that is parsed.
    auto o = std::make_shared<FirmwareOptions>();
    auto* info = app.add_subcommand(
        "fwinfo", "Show a firmware file's version, CRC-16, blocks and type, and whether it fits a device type: the "
                  "one given, else the local multiplexer's on the port (identified, or remembered for the port).");
    info->add_option("file", o->file, "firmware file (usually *.tqm)")->required()->type_name("FILE");
    info->add_option("--type", o->type,
                     "device type code to check against: 1, 2 (3 channels), 3 (1 channel), 4 (2 channels), 255")
        ->type_name("N")
        ->check(CLI::Range(0, 255));
    info->callback([&ctx, &run, o] { run.status = RunInfo(ctx, *o); });

    auto* flash = app.add_subcommand(
        "flash", "Write a firmware file into the local multiplexer through its bootloader, as the update window "
                 "does; progress on stderr. The file is checked against the device type of the port's local "
                 "multiplexer (identified now, or remembered from an earlier identification on the port); a device "
                 "that does not answer and was never identified on the port needs --type. The connection ends "
                 "afterwards: the device then runs its new firmware or, after a failure, stays in its bootloader "
                 "(flash again).");
    flash->add_option("file", o->file, "firmware file (usually *.tqm)")->required()->type_name("FILE");
    flash->add_option("--type", o->type,
                      "the device type when none is known for the port: 1, 2 (3 channels), 3 (1 channel), "
                      "4 (2 channels), 255")
        ->type_name("N")
        ->check(CLI::Range(1, 255));
    flash->add_flag("--force-type", o->forceType, "write a file made for another device type all the same");
    flash->callback([&ctx, &run, o] { run.status = RunFlash(ctx, *o); });
}

// A confirmed result is success; a stop or an abort counts as interrupted; a closed port counts as
// cannot-open; any other end is split between no answer and device error.
int ExitForUpdate(const km7::UpdateResult& r)
{
    if (r.Confirmed())
        return kSuccess;
    switch (r.end) {
    case km7::UpdateEnd::Stopped:
    case km7::UpdateEnd::Aborted: return kInterrupted;
    case km7::UpdateEnd::PortClosed: return kCannotOpen;
    default: return r.noAnswer ? kNoAnswer : kDeviceError;
    }
}

// Example: 200 blocks, 50 done, 51200 bytes in 20 s give 25%, 7 of 30 '#' (25*30/100), 2.5 KiB/s
// and "1:00 left" (20*150/50 = 60 s).
std::string ProgressLine(const km7::UpdateProgress& p, SteadyClock::duration elapsed, bool bar)
{
    const unsigned percent = p.blockCount ? p.blocksDone * 100u / p.blockCount : 0;
    std::string line;
    if (bar) {
        constexpr unsigned kWidth = 30;
        const unsigned filled = percent * kWidth / 100;
        line = "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
    }
    char text[128];
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(p.bytesDone) / seconds : 0;
    std::snprintf(text, sizeof text, "%3u%%  %u/%u blocks  %.1f KiB/s", percent, p.blocksDone, p.blockCount,
                  rate / 1024);
    line += text;
    // Time left is shown only mid-transfer: with no block done it cannot be estimated, and at the
    // end nothing is left.
    if (p.blocksDone > 0 && p.blocksDone < p.blockCount && seconds > 0) {
        // Extrapolates the average time per block so far over the remaining blocks, rounded to
        // whole seconds.
        const long left = std::lround(seconds * (p.blockCount - p.blocksDone) / p.blocksDone);
        std::snprintf(text, sizeof text, "  %ld:%02ld left", left / 60, left % 60);
        line += text;
    }
    return line;
}

} // namespace km7ctl
