/*
 * Builds and ends the device session for one run of a command, and turns what the session reports
 * into stderr lines and exit statuses. Prepare creates the DeviceSession on queue_, registers the
 * Context as its observer and poll timer and, for a device command, chooses the port; Connect, the
 * command's requests and Finish follow in that order. Two threads feed queue_: one turns SIGINT
 * and SIGTERM into OnSignal calls with a running count, the other posts console ticks while a
 * remote wait is on. OnStatus counts every error report but prints one only when it differs from
 * the last one printed; Fail prints only when nothing was told since MarkStep.
 */
#include "km7ctl/Context.h"

#include "cfgfile/IniStore.h"
#include "km7ctl/Outcome.h"
#include "monitor/InstallPaths.h"
#include "monitor/PortList.h"
#include "monitor/Settings.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace km7ctl {

namespace {

// The one set both BlockSignals and the signal thread use; a signal in only one of them would
// either keep its default action or never be taken.
sigset_t Signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// HideProgress derives the width it erases from this text's length.
constexpr const char* kProgressText = "Waiting for the remote multiplexer";

} // namespace

// Threads inherit the mask of the thread that creates them, so this must come before StartThreads
// and any fork.
void BlockSignals()
{
    sigset_t set = Signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Reads /proc/self/exe; failing that, makes argv0 absolute, or "km7ctl" when argv0 is null, so the
// folder is then the working directory.
std::string ExecutableDir(const char* argv0)
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        exe = fs::absolute(argv0 ? argv0 : "km7ctl", ec);
    return exe.parent_path().string();
}

// ---------------------------------------------------------------- console

Console::Console() : tty_(::isatty(STDERR_FILENO) == 1) {}

// The progress line is erased first so the text does not land on it, then drawn again below the
// text.
void Console::Line(const std::string& text)
{
    if (quiet)
        return;
    HideProgress();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    ShowProgress();
}

void Console::Progress(bool on)
{
    // Each wait starts again from 0%.
    progressOn_ = on;
    percent_ = 0;
    if (on)
        ShowProgress();
    else
        HideProgress();
}

void Console::Tick()
{
    if (!progressOn_)
        return;
    // Capped: after 100 ticks of 100 ms the line stays at 100%.
    percent_ = std::min(percent_ + 1, 100);
    ShowProgress();
}

void Console::ShowProgress()
{
    // Draws only on a terminal; shown_ records that there is a line for HideProgress to erase.
    if (!tty_ || !progressOn_ || quiet)
        return;
    std::fprintf(stderr, "\r%s %3d%%", kProgressText, percent_);
    std::fflush(stderr);
    shown_ = true;
}

void Console::HideProgress()
{
    if (!shown_)
        return;
    // The text plus 5 columns for " %3d%%": a space, three digits and the percent sign, as in "
    // 100%".
    const int width = static_cast<int>(std::char_traits<char>::length(kProgressText)) + 5;
    std::fprintf(stderr, "\r%*s\r", width, "");
    std::fflush(stderr);
    shown_ = false;
}

// ---------------------------------------------------------------- context

Context::Context(std::string exeDir) : exeDir_(std::move(exeDir)) {}

Context::~Context()
{
    // The session goes before the threads: nothing is left to hand a signal
    // or a tick to.
    if (session_) {
        session_->RemoveObserver(this);
        session_->SetPollTimers(nullptr);
        session_.reset();
    }
    StopThreads();
}

// Starts the threads once; a later call returns at once.
void Context::StartThreads()
{
    if (signalThread_.joinable())
        return;
    signalThread_ = std::thread([this] {
        const sigset_t set = Signals();
        // sigtimedwait returns after at most 100 ms, so quit_ is checked at least that often and
        // StopThreads waits about that long.
        const timespec step{0, 100 * 1000 * 1000};
        int count = 0;
        while (!quit_) {
            if (::sigtimedwait(&set, nullptr, &step) > 0) {
                // The count is taken here and posted with the message, so OnSignal sees 1 for the
                // first signal, 2 for the second.
                const int n = ++count;
                queue_.Post([this, n] { OnSignal(n); });
            }
        }
    });
    tickThread_ = std::thread([this] {
        while (!quit_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (ticking_)
                queue_.Post([this] { console_.Tick(); });
        }
    });
}

void Context::StopThreads()
{
    // Set before joining: both loops see it within one 100 ms step.
    quit_ = true;
    if (signalThread_.joinable())
        signalThread_.join();
    if (tickThread_.joinable())
        tickThread_.join();
}

void Context::OnSignal(int count)
{
    // Recorded before any handler runs, so Interrupted() is true even when a command's handler
    // takes over.
    signals_ = count;
    if (signalHandler_) {
        signalHandler_(count);
        return;
    }
    if (!session_)
        return;
    if (count == 1)
        session_->Interrupt();
    else
        session_->RequestClose(); // asked twice: no more requests, not even the closing one
}

// COMPort from the settings, else the only listed port; no port or several give nullopt, with
// `why` naming them, such as "no port given: choose one with -p PORT (the ports here: ttyS0,
// ttyUSB0)".
std::optional<std::string> Context::DefaultPort(std::string& why)
{
    // The port the window would use: COMPort, when the settings file has it.
    const std::string unset = "\n";
    // "\n" is the default so a missing key can be told apart; a key stored empty falls through to
    // the port list as well.
    const std::string stored = km7::ReadProfileString(session_->SettingsPath(), km7::kSettingsSection, "COMPort", unset);
    if (stored != unset && !stored.empty())
        return stored;
    const auto& ports = session_->Ports();
    if (ports.size() == 1)
        return ports.front();
    std::string listed;
    for (const auto& name : ports)
        listed += (listed.empty() ? "" : ", ") + name;
    why = "no port given: choose one with -p PORT (" +
          (listed.empty() ? std::string("no serial port is listed here") : "the ports here: " + listed) + ")";
    return std::nullopt;
}

int Context::Prepare(Access access, bool deviceCommand)
{
    // Refused before any thread or session exists.
    if (deviceCommand && options.ports.size() > 1) {
        Note("this command works on one port: only status, watch and exporter take several -p");
        return kUsage;
    }
    StartThreads();
    km7::DeviceSession::Environment env;
    // The window's files: km7ctl lies beside the window's program.
    const km7::ProgramFiles files = km7::ProgramFilesFor((fs::path(exeDir_) / "km7tl").string());
    env.settingsPath = options.settings.empty() ? files.settingsPath : options.settings;
    env.libraryPath = options.library.empty() ? files.libraryPath : options.library;
    // An installed program's settings folder may not exist yet; a command
    // that only reads makes nothing.
    if (options.settings.empty() && files.installed && access != Access::ReadOnly)
        km7::MakeFolderFor(files.settingsPath);
    env.ports.announceFolder = km7::AnnounceFolder();
    env.eventsWithoutLogFile = printEvents;
    env.settingsWrites = access == Access::ReadOnly ? km7::SettingsWrites::None : km7::SettingsWrites::DeviceTypes;
    // An event log file only where the operator asks for one.
    env.logFile = options.logDir.empty() ? km7::LogFile::Never : km7::LogFile::Always;
    env.logDirectory = options.logDir;
    session_ = std::make_unique<km7::DeviceSession>(std::move(env), queue_);
    session_->AddObserver(this);
    session_->SetPollTimers(this);

    // Checked for every command, ports included.
    if (!session_->LoadLibrary()) {
        Note("Can't load serial.dll: " + session_->LibraryError());
        return kCannotOpen;
    }
    // A command that needs no device stops here: no settings are read and no port is chosen.
    if (!deviceCommand)
        return kSuccess;
    session_->ReadSettings();
    std::string why;
    const std::optional<std::string> port = options.port.empty() ? DefaultPort(why) : options.port;
    if (!port) {
        Note(why);
        return kUsage;
    }
    port_ = *port;
    session_->SelectPort(port_);
    if (!session_->Log())
        session_->StartLog();
    if (options.remote && !session_->SetRemote(true)) {
        Note("remote mode cannot be set");
        return kDeviceError;
    }
    return kSuccess;
}

int Context::Connect()
{
    MarkStep();
    // Connected but interrupted meanwhile still exits as interrupted.
    if (session_->Connect())
        return Interrupted() ? kInterrupted : kSuccess;
    if (Interrupted())
        return kInterrupted;
    const km7::PortProblem problem = session_->LastPortProblem();
    if (problem != km7::PortProblem::None) {
        Note(PortProblemMessage(problem, session_->LastPortProblemText(), port_, session_->Ports()));
        return kCannotOpen;
    }
    return ResultStatus(session_->LastResult(), "the connection could not be opened");
}

bool Context::Out(const std::string& text)
{
    // A short write or a failed flush both count as nobody reading.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        return false;
    return std::fflush(stdout) == 0;
}

void Context::Note(const std::string& text)
{
    lastFailure_ = text;
    console_.Line("km7ctl: " + text);
}

void Context::Fail(const std::string& text)
{
    if (told_)
        return;
    told_ = true;
    Note(text);
}

void Context::MarkStep()
{
    lastRed_.clear();
    told_ = false;
}

int Context::ResultStatus(std::uint8_t result, const std::string& what)
{
    const int status = ExitForResult(result);
    // Result 0 and kNoBlockResult print `what` alone; any other adds the code, so 5 gives "what:
    // error response 5".
    if (result != 0 && result != km7::kNoBlockResult)
        Fail(what + ": error response " + std::to_string(result));
    else
        Fail(what);
    // A failure never exits 0: a result that maps to success becomes kDeviceError.
    return status == kSuccess ? kDeviceError : status;
}

int Context::Finish(int status, bool stopLineTest)
{
    if (!session_)
        return status;
    km7::DeviceSession& s = *session_;
    if (s.Connected())
        s.Disconnect(stopLineTest);
    if (s.LibraryLoaded() || s.Log()) {
        const std::string settingsError = s.Shutdown({});
        // A settings write that failed is only a warning: the status passed in is returned
        // unchanged.
        if (!settingsError.empty())
            Note("warning: " + WithoutLeadingBlank(settingsError));
    }
    return status;
}

// ---------------------------------------------------------------- what the session reports

void Context::OnStatus(const std::string& text, km7::Severity severity)
{
    if (severity != km7::Severity::Error) {
        // A report that is not an error ends the outage, so the next error is printed again.
        lastRed_.clear();
        return;
    }
    // A device that stays silent reports after every attempt: one line
    // per outage.
    const std::string shown = WithoutLeadingBlank(text);
    if (!shown.empty()) {
        // Counted even when not printed again; watch compares this count around a poll.
        ++failures_;
        failureResult_ = session_ ? session_->LastResult() : 0;
    }
    if (shown.empty() || shown == lastRed_)
        return;
    lastRed_ = shown;
    lastFailure_ = shown;
    told_ = true;
    console_.Line(shown);
}

void Context::OnRemoteWait(bool on)
{
    console_.Progress(on);
    ticking_ = on;
}

void Context::Arm(km7::PollKind kind, int intervalMs)
{
    pollKind = kind;
    // --interval wins over the session's interval: with 500 the poll is due in 500 ms whatever
    // intervalMs is.
    pollDue = std::chrono::steady_clock::now() +
              std::chrono::milliseconds(pollOverrideMs > 0 ? pollOverrideMs : intervalMs);
}

void Context::Disarm() { pollDue.reset(); }

void Context::OnEvent(const std::string& line)
{
    // Once a write fails, no further events are written.
    if (printEvents && !outputLost && !Out(line + "\n"))
        outputLost = true;
}

} // namespace km7ctl
