/*
 * Runs one command on several ports at once, one forked worker process per port, and merges what
 * the workers print. Start forks a worker for each port with its stdout and stderr on pipes; in
 * the child Start returns false, after the work has run on a Context of its own bound to that
 * port, so the caller returns the worker's status instead of going on as the parent. Run then
 * polls the pipes and a signalfd, splits the output into lines for a FleetSink, passes each SIGINT
 * or SIGTERM on to the workers, and reaps a worker once both its pipes are closed. Gathering is
 * the sink of status and watch: it prints lines as they come, prefixed with the port, or holds
 * each port's lines and prints whole blocks in -p order.
 */
#include "km7ctl/Fleet.h"

#include "km7ctl/Outcome.h"
#include "km7ctl/StatusReport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace km7ctl {

// ---------------------------------------------------------------- workers

namespace {

// Sets -1 after closing, so a second call does nothing; Run and Drain take -1 to mean closed.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

Fleet::~Fleet()
{
    // Run has not gathered them (a failure on the way): they end with us.
    Signal(SIGTERM);
    for (auto& w : workers_) {
        CloseFd(w.out);
        CloseFd(w.err);
        if (w.pid > 0 && !w.ended)
            ::waitpid(w.pid, nullptr, 0);
    }
}

bool Fleet::Start(const Context& parent, const std::vector<std::string>& ports, const Work& work, int& workerStatus)
{
    ports_ = ports;
    // A null stream flushes every stdio stream; otherwise each child would hold a copy of the
    // parent's buffered output.
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t self = ::getpid();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        Worker w;
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        // A port whose pipes cannot be made is marked ended with kDeviceError, and Run reports it
        // like any other ended worker.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            for (int* fd : {&out[0], &out[1], &err[0], &err[1]})
                CloseFd(*fd);
            w.ended = true;
            w.status = kDeviceError;
            std::fprintf(stderr, "km7ctl: %s: no worker can be started for this port\n", ports[i].c_str());
            workers_.push_back(w);
            continue;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A worker ends with its parent. Ctrl-C on the terminal reaches
            // the parent alone, which passes each signal on once: in a
            // process group of its own, the worker does not get it twice.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The parent may have died before prctl took effect, in which case no SIGTERM would
            // ever come.
            if (::getppid() != self)
                std::_Exit(kInterrupted);
            ::setpgid(0, 0);
            // Only the descriptors this worker needs stay open in it.
            for (auto& other : workers_) {
                CloseFd(other.out);
                CloseFd(other.err);
            }
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (int* fd : {&out[0], &out[1], &err[0], &err[1]})
                CloseFd(*fd);
            // The child's copy of this Fleet must not signal or wait for its sibling workers when
            // it is destroyed.
            workers_.clear();
            ports_.clear();
            Context worker(ExecutableDir(nullptr));
            worker.options = parent.options;
            worker.options.port = ports[i];
            worker.options.ports = {ports[i]};
            // The work runs in the child; returning false tells RunOnEveryPort to return this
            // status at once.
            workerStatus = work(worker);
            return false;
        }
        // The parent keeps only the read ends, so a pipe reaches end of file when its worker is
        // done with it.
        CloseFd(out[1]);
        CloseFd(err[1]);
        if (pid < 0) {
            CloseFd(out[0]);
            CloseFd(err[0]);
            w.ended = true;
            w.status = kDeviceError;
            std::fprintf(stderr, "km7ctl: %s: no worker can be started for this port\n", ports[i].c_str());
        } else {
            w.pid = pid;
            w.out = out[0];
            w.err = err[0];
        }
        workers_.push_back(w);
    }
    return true;
}

std::vector<pid_t> Fleet::Pids() const
{
    std::vector<pid_t> pids;
    for (const auto& w : workers_)
        pids.push_back(w.pid);
    return pids;
}

// Skips ports that never started (no pid) and workers already reaped.
void Fleet::Signal(int sig)
{
    for (const auto& w : workers_)
        if (w.pid > 0 && !w.ended)
            ::kill(w.pid, sig);
}

void Fleet::StopAll()
{
    // Asked once: later calls send nothing more.
    if (stopAsked_)
        return;
    stopAsked_ = true;
    Signal(SIGTERM);
}

void Fleet::Drain(std::size_t index, bool error, FleetSink& sink)
{
    Worker& w = workers_[index];
    int& fd = error ? w.err : w.out;
    std::string& pending = error ? w.errPending : w.outPending;
    std::array<char, 65536> buf;
    // One read of up to 64 KiB per call; an incomplete last line waits in `pending`, so "a\nb"
    // gives the line "a" and keeps "b".
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n > 0)
        pending.append(buf.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = pending.substr(start, end - start);
        if (error)
            sink.OnError(index, line);
        else
            sink.OnOutput(index, line);
    }
    pending.erase(0, start);
    // End of file or a read error both flush what is left and close this pipe.
    if (n <= 0) {
        // The end: a last line without its '\n' is a line all the same.
        if (!pending.empty()) {
            if (error)
                sink.OnError(index, pending);
            else
                sink.OnOutput(index, pending);
            pending.clear();
        }
        CloseFd(fd);
    }
}

void Fleet::Reap(std::size_t index, FleetSink& sink)
{
    Worker& w = workers_[index];
    int st = 0;
    pid_t got;
    // waitpid blocks until the worker has ended, retrying when a signal interrupts it.
    do
        got = ::waitpid(w.pid, &st, 0);
    while (got < 0 && errno == EINTR);
    w.ended = true;
    // A normal exit keeps the worker's own status; a signal gives kDeviceError and a line such as
    // "ended with signal 9".
    if (got == w.pid && WIFEXITED(st)) {
        w.status = WEXITSTATUS(st);
    } else {
        w.status = kDeviceError;
        const std::string why = got == w.pid && WIFSIGNALED(st)
                                    ? "the worker for this port ended with signal " + std::to_string(WTERMSIG(st))
                                    : std::string("the worker for this port was lost");
        sink.OnError(index, why);
    }
    sink.OnEnded(index, w.status);
}

std::vector<int> Fleet::Run(FleetSink& sink)
{
    // SIGINT and SIGTERM are blocked in every thread (BlockSignals): they
    // come through a descriptor here.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Without a signalfd Run still reads the workers, but no signal is passed on.
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);

    // Workers that never started have ended already.
    for (std::size_t i = 0; i < workers_.size(); ++i)
        if (workers_[i].ended)
            sink.OnEnded(i, workers_[i].status);

    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, bool>> owners; // worker, stderr
        if (signals >= 0)
            fds.push_back({signals, POLLIN, 0});
        bool running = false;
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            Worker& w = workers_[i];
            if (w.ended)
                continue;
            // Both pipes closed: the worker is reaped here and takes no place in this round's
            // poll.
            if (w.out < 0 && w.err < 0) {
                Reap(i, sink);
                continue;
            }
            running = true;
            for (const bool error : {false, true}) {
                const int fd = error ? w.err : w.out;
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                    owners.emplace_back(i, error);
                }
            }
        }
        // Ends once every worker has been reaped.
        if (!running)
            break;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        std::size_t first = 0;
        if (signals >= 0) {
            first = 1;
            // Each signal is passed on as it comes; the workers keep their own count, so a second
            // Ctrl-C is a second signal to each.
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    ++signals_;
                    Signal(static_cast<int>(info.ssi_signo));
                }
            }
        }
        // Entries after the signalfd line up with `owners`, shifted by `first`.
        for (std::size_t k = first; k < fds.size(); ++k)
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR))
                Drain(owners[k - first].first, owners[k - first].second, sink);
    }
    if (signals >= 0)
        ::close(signals);
    std::vector<int> statuses;
    // The statuses come back in the order of the ports.
    for (const auto& w : workers_)
        statuses.push_back(w.status);
    return statuses;
}

// ---------------------------------------------------------------- status and watch on every port

namespace {

class Gathering : public FleetSink {
public:
    Gathering(Context& ctx, Fleet& fleet, bool inPortOrder, bool json)
        : ctx_(ctx), fleet_(fleet), inPortOrder_(inPortOrder), json_(json), lines_(fleet.Ports().size()),
          ended_(fleet.Ports().size(), false), statuses_(fleet.Ports().size(), 0), printed_(fleet.Ports().size(), 0)
    {
    }

    void OnOutput(std::size_t worker, const std::string& line) override
    {
        // Counted so OnEnded can tell a worker that printed nothing.
        ++printed_[worker];
        if (inPortOrder_)
            lines_[worker].push_back(line);
        else
            Print((json_ ? std::string() : fleet_.Ports()[worker] + ": ") + line + "\n");
    }

    void OnError(std::size_t worker, const std::string& line) override
    {
        const std::string prefix = "km7ctl: ";
        // The worker's own "km7ctl: " is dropped, so "km7ctl: remote mode cannot be set" from
        // ttyS1 becomes "km7ctl: ttyS1: remote mode cannot be set".
        const std::string text = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
        std::fprintf(stderr, "km7ctl: %s: %s\n", fleet_.Ports()[worker].c_str(), text.c_str());
        std::fflush(stderr);
    }

    void OnEnded(std::size_t worker, int status) override
    {
        ended_[worker] = true;
        statuses_[worker] = status;
        // Printing as lines come (watch): a failed worker that printed nothing still leaves one
        // error object in the JSON.
        if (!inPortOrder_ && json_ && status != kSuccess && printed_[worker] == 0)
            Print(Missing(worker, status) + "\n");
        // A block prints only when its port and every port before it have ended: with A, B, C and
        // B ending first nothing prints until A ends, then A and B.
        while (inPortOrder_ && next_ < ended_.size() && ended_[next_])
            PrintBlock(next_++);
    }

private:
    // The object of a worker that printed none (it crashed, say).
    std::string Missing(std::size_t worker, int status) const
    {
        const StatusContext c{fleet_.Ports()[worker], ctx_.options.remote, std::chrono::system_clock::now()};
        return JsonLine(JsonError(status, -1, "the worker for this port ended without a result", c));
    }

    void PrintBlock(std::size_t worker)
    {
        std::string text;
        if (json_) {
            for (const auto& line : lines_[worker])
                text += line + "\n";
            // Every port has an object in JSON; a worker that printed nothing yet exited 0 is
            // shown as a device error.
            if (lines_[worker].empty())
                text = Missing(worker, statuses_[worker] == kSuccess ? kDeviceError : statuses_[worker]) + "\n";
        } else {
            // A blank line separates blocks, except before the first port's.
            text = std::string(worker == 0 ? "" : "\n") + "Port : " + fleet_.Ports()[worker] + "\n";
            for (const auto& line : lines_[worker])
                text += line + "\n";
        }
        lines_[worker].clear();
        Print(text);
    }

    void Print(const std::string& text)
    {
        if (lost_)
            return;
        // After one failed write nothing more is written, and the workers are stopped once.
        if (!ctx_.Out(text)) {
            // Nobody reads any more: the workers have nothing left to do.
            lost_ = true;
            fleet_.StopAll();
        }
    }

    Context& ctx_;
    Fleet& fleet_;
    bool inPortOrder_, json_;
    std::vector<std::vector<std::string>> lines_;
    std::vector<bool> ended_;
    std::vector<int> statuses_;
    std::vector<std::size_t> printed_;
    std::size_t next_ = 0;
    bool lost_ = false;
};

} // namespace

int RunOnEveryPort(Context& ctx, const Fleet::Work& work, bool inPortOrder, bool json)
{
    Fleet fleet;
    int workerStatus = kSuccess;
    // In a worker, Start returns false and the worker's own status ends it; the parent returns the
    // worst status of all ports.
    if (!fleet.Start(ctx, ctx.options.ports, work, workerStatus))
        return workerStatus;
    Gathering gathering(ctx, fleet, inPortOrder, json);
    return WorstStatus(fleet.Run(gathering));
}

} // namespace km7ctl
