#include "km7ctl/CmdFirmware.h"

#include "km7ctl/Outcome.h"
#include "link/WindowThread.h"
#include "monitor/PortList.h"
#include "monitor/Settings.h"
#include "session/DeviceSession.h"
#include "update/FirmwareImage.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace km7ctl {

namespace {

using SteadyClock = std::chrono::steady_clock;

void Note(const std::string& text) { std::fprintf(stderr, "km7ctl: %s\n", text.c_str()); }

// SIGINT and SIGTERM (blocked in every thread by km7ctl's start), handed to
// the window thread as a count.
class Signals {
public:
    Signals(km7::WindowThread& window, std::function<void(int)> onSignal)
        : window_(window), onSignal_(std::move(onSignal))
    {
        thread_ = std::thread([this] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            sigaddset(&set, SIGTERM);
            const timespec step{0, 100 * 1000 * 1000};
            while (!quit_) {
                if (::sigtimedwait(&set, nullptr, &step) > 0) {
                    const int n = ++count_;
                    window_.Post([this, n] { onSignal_(n); });
                }
            }
        });
    }
    ~Signals()
    {
        quit_ = true;
        thread_.join();
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

private:
    km7::WindowThread& window_;
    std::function<void(int)> onSignal_;
    std::atomic<bool> quit_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

// stderr while a transfer runs: the message line (dots are added to the
// line last printed) and, on a terminal, a progress bar kept on the last
// line; elsewhere a progress line at every tenth.
class FlashConsole : public km7::UpdateObserver {
public:
    FlashConsole() : tty_(::isatty(STDERR_FILENO) == 1) {}

    void OnMessage(const std::string& text, km7::Colour) override
    {
        HideBar();
        CloseLine();
        std::fputs(WithoutLeadingBlank(text).c_str(), stderr);
        lineOpen_ = true;
        std::fflush(stderr);
    }
    void OnAppendDot() override { Dot(); }
    void OnEraseDot() override { Dot(); }
    // Reported right before the first block: the rate counts from here.
    void OnProgressReset() override { started_ = SteadyClock::now(); }
    void OnProgress(const km7::UpdateProgress& p) override
    {
        const auto elapsed = SteadyClock::now() - started_;
        const unsigned percent = p.blockCount ? p.blocksDone * 100u / p.blockCount : 0;
        if (tty_) {
            CloseLine();
            const std::string line = ProgressLine(p, elapsed, true);
            std::fprintf(stderr, "\r%s", line.c_str());
            if (line.size() < barWidth_)
                std::fprintf(stderr, "%*s", static_cast<int>(barWidth_ - line.size()), "");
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
    // A text of km7ctl's own between the transfer's lines.
    void Say(const std::string& text)
    {
        HideBar();
        CloseLine();
        Note(text);
    }

private:
    void Dot()
    {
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
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(barWidth_), "");
            barShown_ = false;
        }
    }

    bool tty_;
    bool lineOpen_ = false;
    bool barShown_ = false;
    std::size_t barWidth_ = 0;
    unsigned lastTenth_ = 0;
    SteadyClock::time_point started_ = SteadyClock::now();
};

// Red session texts (a failed connect), each once.
class SessionMessages : public km7::SessionObserver {
public:
    bool quiet = false;
    void OnMessage(const std::string& text, km7::Colour colour) override
    {
        const std::string shown = WithoutLeadingBlank(text);
        if (quiet || colour != km7::Colour::Red || shown.empty() || shown == last_)
            return;
        last_ = shown;
        std::fprintf(stderr, "%s\n", shown.c_str());
    }

private:
    std::string last_;
};

class FirmwareTool {
public:
    FirmwareTool(const FirmwareOptions& options, const CommonOptions& common) : options_(options), common_(common)
    {
        km7::DeviceSession::Environment env;
        env.settingsPath = common.settings.empty()
                               ? km7::SettingsPathFor((fs::path(common.exeDir) / "km7tl").string())
                               : common.settings;
        env.libraryPath = common.library.empty() ? (fs::path(common.exeDir) / "serial.so").string() : common.library;
        env.ports.announceFolder = km7::AnnounceFolder();
        session_ = std::make_unique<km7::DeviceSession>(std::move(env), queue_);
        session_->AddObserver(&messages_);
    }
    ~FirmwareTool() { session_->RemoveObserver(&messages_); }
    FirmwareTool(const FirmwareTool&) = delete;
    FirmwareTool& operator=(const FirmwareTool&) = delete;

    int Info()
    {
        Signals signals(queue_, [this](int) { Interrupt(); });
        km7::FirmwareImage image;
        const std::string name = fs::path(options_.file).filename().string();
        if (!image.Read(options_.file, name)) {
            Note(WithoutLeadingBlank(image.ErrorText()));
            return kUsage;
        }
        std::string reference;
        std::uint8_t type = 0;
        if (options_.type >= 0) {
            type = static_cast<std::uint8_t>(options_.type);
            reference = std::to_string(type) + " (given)";
        } else {
            messages_.quiet = true;
            const std::optional<std::uint8_t> identified = Identify();
            if (interrupted_)
                return Finish(kInterrupted);
            if (identified) {
                type = *identified;
                reference = std::to_string(type) + " (identified)";
            } else {
                type = session_->Settings().savedDeviceType;
                reference = type ? std::to_string(type) + " (saved in the settings)" : "none (every file fits)";
            }
        }
        const km7::Compatibility c = km7::CheckCompatibility(image.Major(), image.Minor(), type);
        std::string text;
        text += "File : " + name + "\n";
        text += "Size : " + std::to_string(image.Length()) + " bytes\n";
        text += "Blocks : " + std::to_string(image.BlockCount()) + "\n";
        text += "CRC16 : 0x" + image.ChecksumText() + "\n";
        text += "Version :" + image.VersionText() + "\n";
        text += "Type : " + std::to_string(image.TypeCode()) + " (" + km7::DeviceTypeName(image.TypeCode()) + ")\n";
        text += "Device type : " + reference + "\n";
        text += "Verdict :" + c.message + "\n";
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
        const int status = !written ? kDeviceError : c.accepted ? kSuccess : kUsage;
        return Finish(status);
    }

    int Flash()
    {
        Signals signals(queue_, [this](int n) {
            if (n == 1)
                Interrupt();
            else if (update_)
                update_->Abort();
        });
        if (common_.remote) {
            Note("the remote multiplexer cannot be updated: flash works on the local one only");
            return kUsage;
        }
        km7::FirmwareImage image;
        const std::string name = fs::path(options_.file).filename().string();
        if (!image.Read(options_.file, name)) {
            Note(WithoutLeadingBlank(image.ErrorText()));
            return kUsage;
        }

        const std::optional<std::uint8_t> identified = Identify();
        if (interrupted_)
            return Finish(kInterrupted);
        if (!session_->LibraryLoaded() || session_->LastPortProblem() != km7::PortProblem::None)
            return Finish(kCannotOpen);
        km7::DeviceSession& s = *session_;
        if (identified) {
            s.BeginUpdate();
        } else {
            const std::uint8_t saved = s.Settings().savedDeviceType;
            Note("no answer to the identification (is the device in its bootloader already?); the file is checked " +
                 std::string(saved ? "against the saved device type " + std::to_string(saved)
                                   : "against no device type"));
            // The port is opened as the update window opens it.
            if (s.Library().OpenPort(s.PortPath()) != 0) {
                Note("the port " + port_ + " cannot be opened");
                return Finish(kCannotOpen);
            }
        }

        const km7::ImageCheck check =
            image.ReadAndCheck(options_.file, name, identified.value_or(0), s.Settings().savedDeviceType);
        if (!check.ok) { // changed since the first read
            Note(WithoutLeadingBlank(check.message));
            return Finish(kUsage);
        }
        console_.Say(WithoutLeadingBlank(check.fileText) + "," + check.versionText);
        if (check.state == km7::ImageState::Incompatible) {
            if (!options_.forceType) {
                Note(WithoutLeadingBlank(check.message) + " (--force-type writes it all the same)");
                return Finish(kUsage);
            }
            Note(WithoutLeadingBlank(check.message) + " Written all the same (--force-type).");
        }

        km7::TUpdate update(s.Library(), queue_, console_, &s.Link());
        update_ = &update;
        if (!update.Start(image.Data(), image.BlockCount())) {
            update_ = nullptr;
            Note("the transfer cannot start");
            return Finish(kDeviceError);
        }
        if (identified)
            s.MarkTransferStarted();
        if (interrupted_)
            update.Stop(); // Ctrl-C while the line was awaited
        update.Wait();
        update_ = nullptr;
        console_.End();
        const km7::UpdateResult result = update.Result();
        if (identified)
            s.EndUpdate(); // closes the connection: the device has left its firmware
        return Finish(ExitForUpdate(result));
    }

private:
    void Interrupt()
    {
        interrupted_ = true;
        if (session_->State() == km7::ConnectionState::Connecting)
            session_->CancelConnect();
        if (update_) {
            update_->Stop();
            console_.Say("stopping after the block under way (Ctrl-C again ends at once)");
        }
    }

    // Connects to read the device type; nothing when the device does not
    // answer or the port cannot be opened (a note says why).
    std::optional<std::uint8_t> Identify()
    {
        km7::DeviceSession& s = *session_;
        s.ReadSettings();
        if (!s.LoadLibrary()) {
            Note("Can't load serial.dll: " + s.LibraryError());
            return std::nullopt;
        }
        port_ = common_.port.empty() ? s.Settings().comPort : common_.port;
        s.SelectPort(port_);
        if (!s.Log())
            s.StartLog();
        if (common_.remote && !s.SetRemote(true))
            return std::nullopt;
        if (s.Connect())
            return s.DeviceTypeCode();
        if (s.LastPortProblem() != km7::PortProblem::None)
            Note(PortProblemMessage(s.LastPortProblem(), s.LastPortProblemText(), port_, s.Ports()));
        return std::nullopt;
    }

    // Ends the session as the window ends: connection closed, settings
    // written, port closed.
    int Finish(int status)
    {
        km7::DeviceSession& s = *session_;
        if (s.Connected())
            s.Disconnect(false);
        if (s.LibraryLoaded()) {
            const std::string error = s.Shutdown({});
            if (!error.empty())
                Note("warning: " + WithoutLeadingBlank(error));
        }
        return status;
    }

    const FirmwareOptions& options_;
    const CommonOptions& common_;
    km7::MessageQueue queue_;
    FlashConsole console_;
    SessionMessages messages_;
    std::unique_ptr<km7::DeviceSession> session_;
    km7::TUpdate* update_ = nullptr;
    std::string port_;
    bool interrupted_ = false;
};

} // namespace

bool FirmwareCommands::Parsed() const { return (info && info->parsed()) || (flash && flash->parsed()); }

FirmwareCommands AddFirmwareCommands(CLI::App& app, FirmwareOptions& options, const std::string& footer)
{
    FirmwareCommands c;
    c.info = app.add_subcommand(
        "fwinfo", "Show a firmware file's version, CRC-16, blocks and type, and whether it fits a device type: the "
                  "one given, else the device's (identified on the port), else the saved one.");
    c.info->add_option("file", options.file, "firmware file (usually *.tqm)")->required()->type_name("FILE");
    c.info->add_option("--type", options.type,
                       "device type code to check against: 1, 2 (3 channels), 3 (1 channel), 4 (2 channels), 255")
        ->type_name("N")
        ->check(CLI::Range(0, 255));
    c.info->footer(footer + "\nfwinfo: 0 the file fits, 2 it cannot be read or does not fit.");

    c.flash = app.add_subcommand(
        "flash", "Write a firmware file into the local multiplexer through its bootloader, as the update window "
                 "does; progress on stderr. The connection ends afterwards: the device then runs its new firmware "
                 "or, after a failure, stays in its bootloader (flash again).");
    c.flash->add_option("file", options.file, "firmware file (usually *.tqm)")->required()->type_name("FILE");
    c.flash->add_flag("--force-type", options.forceType, "write a file made for another device type all the same");
    c.flash->footer(footer +
                    "\nflash: 0 only when the device reports the firmware written, 1 the transfer failed, 2 the "
                    "file cannot be read or does not fit the device type, 3 no port or serial library, 4 no answer, "
                    "130 stopped by Ctrl-C (after the block under way; a second Ctrl-C ends at once).");
    return c;
}

int RunFirmwareCommand(const FirmwareCommands& commands, const FirmwareOptions& options, const CommonOptions& common)
{
    FirmwareTool tool(options, common);
    if (commands.flash && commands.flash->parsed())
        return tool.Flash();
    return tool.Info();
}

int ExitForUpdate(const km7::UpdateResult& r)
{
    if (r.written)
        return kSuccess;
    switch (r.end) {
    case km7::UpdateEnd::Stopped:
    case km7::UpdateEnd::Aborted: return kInterrupted;
    case km7::UpdateEnd::PortClosed: return kCannotOpen;
    default: return r.noAnswer ? kNoAnswer : kDeviceError;
    }
}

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
    if (p.blocksDone > 0 && p.blocksDone < p.blockCount && seconds > 0) {
        const long left = std::lround(seconds * (p.blockCount - p.blocksDone) / p.blocksDone);
        std::snprintf(text, sizeof text, "  %ld:%02ld left", left / 60, left % 60);
        line += text;
    }
    return line;
}

} // namespace km7ctl
