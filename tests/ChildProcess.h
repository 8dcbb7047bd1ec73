// A child process for a test: a program run with its arguments, or a
// function run in a forked copy of the test, with its standard output and
// error on pipes the test reads. Optionally in another folder, with more
// environment, standard input from a file, and as nobody when the test runs
// as root. A child still running when its object goes is killed; a test
// that dies takes its children with it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" char** environ;

// The user and group a child gives up root for.
inline constexpr uid_t kNobody = 65534;
// The exit status of a child that could not become nobody.
inline constexpr int kCannotDropPrivileges = 126;

struct ChildOptions {
    std::string cwd;                         // empty: the test's folder
    std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
    std::string stdinFile;                   // empty: the test's standard input
    bool unprivileged = false;               // as root: become nobody first
    bool captureErr = true;                  // standard error on a pipe (else the test's)
};

struct ChildOutcome {
    int status = -1; // exit status; -1 when it did not exit normally (or hung and was killed)
    std::string out, err;
};

class ChildProcess {
public:
    // Runs the program argv[0] (a name without a folder: from PATH) with the
    // rest as its arguments.
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& o = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!o.env.count(entry.substr(0, entry.find('='))))
                env.push_back(entry);
        }
        for (const auto& [k, v] : o.env)
            env.push_back(k + "=" + v);
        std::vector<std::string> args = argv;
        Start(o, [&args, &env]() -> int {
            std::vector<char*> cargv, cenv;
            for (auto& a : args)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            for (auto& e : env)
                cenv.push_back(e.data());
            cenv.push_back(nullptr);
            // A name without a folder is looked up in PATH.
            ::execvpe(cargv[0], cargv.data(), cenv.data());
            return 127;
        });
    }
    // Runs `body` in a forked copy of the test; its result is the exit
    // status. The copy runs only `body` and leaves with _Exit, so forking a
    // test process that has threads is safe as long as `body` starts none.
    ChildProcess(const std::function<int()>& body, const ChildOptions& o) { Start(o, body); }

    ~ChildProcess()
    {
        Stop(SIGKILL);
        for (int fd : {out_, err_})
            if (fd >= 0)
                ::close(fd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // The read end of its standard output, for a caller that reads itself.
    int OutFd() const { return out_; }
    void Signal(int sig)
    {
        if (pid_ > 0 && !waited_)
            ::kill(pid_, sig);
    }
    // Ends it with `sig` (unless it ended already) and waits for it.
    void Stop(int sig)
    {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, sig);
            ::waitpid(pid_, nullptr, 0);
            waited_ = true;
        }
    }

    // Reads standard output (or error) until `text` has arrived (true) or
    // it closed.
    bool ReadUntil(const std::string& text)
    {
        while (out.find(text) == std::string::npos)
            if (!Pump(Deadline(std::chrono::seconds(60))))
                return false;
        return true;
    }
    bool ReadErrUntil(const std::string& text)
    {
        while (err.find(text) == std::string::npos)
            if (!Pump(Deadline(std::chrono::seconds(60))))
                return false;
        return true;
    }

    // Collects all output and the exit status. A child still running after
    // `giveUp` is killed: that is a hang, reported as status -1.
    ChildOutcome Wait(std::chrono::seconds giveUp = std::chrono::seconds(60))
    {
        const auto deadline = Deadline(giveUp);
        while (Pump(deadline)) {
        }
        ChildOutcome r;
        if (pid_ > 0 && !waited_) {
            if (std::chrono::steady_clock::now() >= deadline)
                ::kill(pid_, SIGKILL);
            int st = 0;
            if (::waitpid(pid_, &st, 0) == pid_ && WIFEXITED(st))
                r.status = WEXITSTATUS(st);
            waited_ = true;
        }
        r.out = out;
        r.err = err;
        return r;
    }

    std::string out, err;

private:
    static std::chrono::steady_clock::time_point Deadline(std::chrono::seconds s)
    {
        return std::chrono::steady_clock::now() + s;
    }

    void Start(const ChildOptions& o, const std::function<int()>& body)
    {
        int outPipe[2], errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0)
            return;
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            return;
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that dies (a sanitizer abort, say) takes its child with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                std::_Exit(125);
            ::dup2(outPipe[1], STDOUT_FILENO);
            if (o.captureErr)
                ::dup2(errPipe[1], STDERR_FILENO);
            if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0)
                std::_Exit(125);
            if (!o.stdinFile.empty()) {
                const int in = ::open(o.stdinFile.c_str(), O_RDONLY);
                if (in < 0 || ::dup2(in, STDIN_FILENO) < 0)
                    std::_Exit(125);
            }
            if (o.unprivileged && ::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                std::_Exit(kCannotDropPrivileges);
            std::_Exit(body());
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
        if (pid_ < 0) {
            ::close(out_);
            ::close(err_);
            out_ = err_ = -1;
        }
    }

    // One read from whichever pipe has data; false once both are closed or
    // the time is up.
    bool Pump(std::chrono::steady_clock::time_point deadline)
    {
        while (out_ >= 0 || err_ >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (::poll(p, 2, static_cast<int>(left.count())) <= 0)
                return false;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                int& fd = i == 0 ? out_ : err_;
                char buf[4096];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) {
                    ::close(fd);
                    fd = -1;
                    continue;
                }
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
                return true;
            }
        }
        return false;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool waited_ = false;
};
