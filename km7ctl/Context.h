// What every km7ctl command shares: the options that come before or after
// any command name, the device session built from them, the window-thread
// queue it waits on, Ctrl-C, the console on stderr, the failure lines and
// the end of a run. One Context lives for one run of the program.
#pragma once

#include "link/WindowThread.h"
#include "session/DeviceSession.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace km7ctl {

// The options every command takes.
struct GlobalOptions {
    std::string port;     // -p: a listed name or a device path; empty: the default port
    // Every -p in order. Only status, watch and exporter take more than one:
    // they run a worker process per port, each with this list cut to its port.
    std::vector<std::string> ports;
    bool remote = false;  // --remote
    std::string settings; // --settings; empty: the window's km7tl.ini (ProgramFilesFor)
    std::string library;  // --library; empty: the window's serial.so (ProgramFilesFor)
    std::string logDir;   // --log-dir; empty: no event log file
};

// What a command may change. A command that only reads writes no settings;
// one that changes a device remembers the device type of the port.
enum class Access { ReadOnly, ChangesDevice };

// stderr: failure lines, and the remote progress line while remote requests
// run (only on a terminal).
class Console {
public:
    Console();
    // Nothing on stderr at all: a worker that reports through its output.
    bool quiet = false;
    void Line(const std::string& text);
    void Progress(bool on);
    // One step of 100 ms: the line fills in ten seconds, as the window's bar.
    void Tick();

private:
    void ShowProgress();
    void HideProgress();
    bool tty_;
    bool progressOn_ = false;
    bool shown_ = false;
    int percent_ = 0;
};

class Context : private km7::SessionObserver, private km7::PollTimers {
public:
    // `exeDir`: the folder of the program (its serial library and settings).
    explicit Context(std::string exeDir);
    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    GlobalOptions options;

    // ---- a device command
    // Builds the session, loads the serial library and reads the settings;
    // for a device command also chooses the port (the -p port, else COMPort
    // of the settings file, else the only listed port) and starts the log.
    // 0, or the exit status after its line was printed.
    int Prepare(Access access, bool deviceCommand = true);
    // Connects to the device: 0, or the exit status after its line.
    int Connect();
    km7::DeviceSession& Session() { return *session_; }
    bool HasSession() const { return session_ != nullptr; }
    km7::MessageQueue& Queue() { return queue_; }
    // The port as the operator named it.
    const std::string& Port() const { return port_; }

    // ---- output
    // stdout, at once; false when nobody reads it any more.
    bool Out(const std::string& text);
    // "km7ctl: text" on stderr, unless the session already told this
    // failure since the last MarkStep (one line per failure).
    void Fail(const std::string& text);
    // "km7ctl: text" on stderr, always.
    void Note(const std::string& text);
    // A new step starts: its failure has not been told yet.
    void MarkStep();
    // Failures are still noted (LastFailure, Told) but no longer printed.
    void Quiet() { console_.quiet = true; }
    // The session printed a failure of its own since MarkStep.
    bool Told() const { return told_; }
    // The last failure line on stderr, without its "km7ctl: ".
    const std::string& LastFailure() const { return lastFailure_; }
    // Failures the session reported so far, each (also one it repeats, which
    // is not printed again), and the result code of the request that failed
    // last (0: no request failed, the answer was incomplete).
    unsigned Failures() const { return failures_; }
    std::uint8_t FailureResult() const { return failureResult_; }
    // The exit status of a request's failed result, with `what` when the
    // session told nothing.
    int ResultStatus(std::uint8_t result, const std::string& what);

    // ---- signals (SIGINT, SIGTERM)
    // By default the first interrupts the session (the read under way is
    // abandoned) and a second asks it to close at once. A command may put
    // its own rule in place (a firmware transfer stops after its block).
    void SetSignalHandler(std::function<void(int count)> handler) { signalHandler_ = std::move(handler); }
    bool Interrupted() const { return signals_ > 0; }

    // ---- watch: event lines on stdout, and the poll schedule
    bool printEvents = false;
    int pollOverrideMs = 0; // --interval; 0: the settings' intervals
    bool outputLost = false;
    std::optional<std::chrono::steady_clock::time_point> pollDue;
    km7::PollKind pollKind = km7::PollKind::Statistics;

    // Closes the connection (when open) and ends the session as the window
    // ends; returns `status`.
    int Finish(int status, bool stopLineTest = true);

private:
    // SessionObserver
    void OnStatus(const std::string& text, km7::Severity severity) override;
    void OnRemoteWait(bool waiting) override;
    void OnEvent(const std::string& line) override;
    // PollTimers: the due time of the next poll, which watch waits for
    void Arm(km7::PollKind kind, int intervalMs) override;
    void Disarm() override;

    void StartThreads();
    void StopThreads();
    void OnSignal(int count);
    std::optional<std::string> DefaultPort(std::string& why);

    std::string exeDir_;
    km7::MessageQueue queue_;
    Console console_;
    std::unique_ptr<km7::DeviceSession> session_;
    std::string port_;
    std::string lastRed_;
    std::string lastFailure_;
    bool told_ = false;
    unsigned failures_ = 0;
    std::uint8_t failureResult_ = 0;
    int signals_ = 0;
    std::function<void(int)> signalHandler_;

    // The signal thread and the remote progress ticker.
    std::atomic<bool> quit_{false};
    std::atomic<bool> ticking_{false};
    std::thread signalThread_, tickThread_;
};

// The folder of the running program.
std::string ExecutableDir(const char* argv0);

// Blocks SIGINT and SIGTERM in every thread (before any thread starts):
// the Context's signal thread takes them.
void BlockSignals();

} // namespace km7ctl
