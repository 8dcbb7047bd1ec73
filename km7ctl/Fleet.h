// Several ports in one command. The serial library holds one port per
// process, so every port gets a worker: a forked copy of km7ctl that runs
// the command on that port alone, with a Context of its own and its
// standard output and error on pipes. The parent takes their lines whole
// (never two workers' bytes in one line), passes Ctrl-C and SIGTERM on to
// them and ends with the worst of their exit statuses.
#pragma once

#include "km7ctl/Context.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace km7ctl {

// What the parent hears from its workers, on its own thread.
class FleetSink {
public:
    virtual ~FleetSink() = default;
    // A whole line of a worker's standard output, without its '\n'.
    virtual void OnOutput(std::size_t worker, const std::string& line) = 0;
    // A whole line of its standard error.
    virtual void OnError(std::size_t worker, const std::string& line) = 0;
    // It ended (both pipes closed) with this exit status.
    virtual void OnEnded(std::size_t worker, int status) { (void)worker, (void)status; }
};

class Fleet {
public:
    using Work = std::function<int(Context& worker)>;

    Fleet() = default;
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Forks a worker per port that runs `work` on a Context with the options
    // of `parent`, cut to that port. Call it before this process starts any
    // thread. Returns true in the parent. In a worker it returns false with
    // `workerStatus` set: the caller hands that status back as the program's,
    // so the worker ends as km7ctl always does.
    bool Start(const Context& parent, const std::vector<std::string>& ports, const Work& work, int& workerStatus);

    // Takes the workers' lines until all have ended, passing SIGINT and
    // SIGTERM on to them (a second Ctrl-C a second time); their exit
    // statuses in the order of the ports.
    std::vector<int> Run(FleetSink& sink);
    // Asks every worker still running to end (SIGTERM), as a signal to the
    // parent would; Run returns once they have.
    void StopAll();
    // A signal came to the parent.
    bool Interrupted() const { return signals_ > 0; }

    const std::vector<std::string>& Ports() const { return ports_; }
    std::vector<pid_t> Pids() const;

private:
    struct Worker {
        pid_t pid = -1;
        int out = -1, err = -1;
        std::string outPending, errPending;
        int status = 0;
        bool ended = false;
    };
    void Signal(int sig);
    void Drain(std::size_t index, bool error, FleetSink& sink);
    void Reap(std::size_t index, FleetSink& sink);

    std::vector<std::string> ports_;
    std::vector<Worker> workers_;
    int signals_ = 0;
    bool stopAsked_ = false;
};

// status or watch on every port of `ctx.options.ports`: `work` runs in a
// worker per port. `inPortOrder`: each worker's output is printed when it
// has ended, in the order of the ports (status), under a "Port : NAME"
// heading unless `json`; otherwise the lines as they come (watch), each
// after "NAME: " unless `json`. Their stderr lines as they come, after
// "km7ctl: NAME: ". A JSON worker that ended without an object gets an
// error object of its own. Returns the worst exit status (or, in a worker,
// that worker's).
int RunOnEveryPort(Context& ctx, const Fleet::Work& work, bool inPortOrder, bool json);

} // namespace km7ctl
