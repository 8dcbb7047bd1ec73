// km7sim: a KM-7-TL device simulator on a pseudo-terminal. It announces the
// port in the tool's port list and answers the tool's frames as a local
// multiplexer with a remote one behind it.

#include "monitor/PortList.h"
#include "simulator/SimEngine.h"
#include "simulator/SimOptions.h"
#include "simulator/SimPacer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }


void MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return;
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// The hold on an announced name: an flock on "<folder>/.<name>.lock" that
// lasts as long as the simulator, so that a second simulator started with
// the same name leaves the first one's link alone.
class NameLock {
public:
    enum class Result { Taken, HeldByAnother, Failed };

    NameLock() = default;
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;
    ~NameLock() { Release(); }

    // Takes the name. HeldByAnother: a running simulator holds it (its PID
    // in *holder, 0 when it cannot be read). Failed: the lock file cannot
    // be made (*error says why).
    Result Take(const std::string& path, pid_t* holder, std::string* error)
    {
        *holder = 0;
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                *error = std::strerror(errno);
                return Result::Failed;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                Result result = Result::Failed;
                if (err == EWOULDBLOCK) {
                    char text[32] = {};
                    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
                    *holder = n > 0 ? static_cast<pid_t>(std::atoi(text)) : 0;
                    result = Result::HeldByAnother;
                }
                ::close(fd);
                *error = std::strerror(err);
                return result;
            }
            // The holder before us may have removed the file between our
            // open and our lock: then the lock guards nothing, start again.
            struct stat held {}, named {};
            if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev) {
                char text[32];
                const int len = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
                if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<std::size_t>(len), 0) != len)
                    std::fprintf(stderr, "km7sim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
                fd_ = fd;
                path_ = path;
                return Result::Taken;
            }
            ::close(fd);
        }
    }
    // Removes the lock file while still holding it, then lets go.
    void Release()
    {
        if (fd_ < 0)
            return;
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace

int main(int argc, char** argv)
{
    const std::string self = argc > 0 ? fs::path(argv[0]).filename().string() : "km7sim";
    km7sim::SimEngine engine;
    km7sim::ProgramOptions program;
    program.announceDir = km7::AnnounceFolder();
    {
        std::string error;
        if (!km7sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), engine, program, error)) {
            std::fprintf(stderr, "km7sim: %s\n%s", error.c_str(), km7sim::OptionsHelp(self).c_str());
            return 2;
        }
    }
    if (program.help) {
        std::fputs(km7sim::OptionsHelp(self).c_str(), stderr);
        return 0;
    }
    const std::string& name = program.name;
    const std::string& announceDir = program.announceDir;
    bool announce = program.announce;
    const bool verbose = program.verbose;
    const bool rate = program.rate;
    const int processUs = program.processUs;

    // The name first: a simulator that may not announce leaves before it
    // makes anything.
    NameLock nameLock;
    if (announce) {
        std::error_code ec;
        fs::create_directories(announceDir, ec);
        ::chmod(announceDir.c_str(), 0700);
        const std::string lockPath = (fs::path(announceDir) / ("." + name + ".lock")).string();
        pid_t holder = 0;
        std::string error;
        switch (nameLock.Take(lockPath, &holder, &error)) {
        case NameLock::Result::Taken:
            break;
        case NameLock::Result::HeldByAnother:
            if (holder > 0)
                std::fprintf(stderr,
                             "km7sim: %s is announced by a running simulator (pid %d); choose another --name\n",
                             name.c_str(), static_cast<int>(holder));
            else
                std::fprintf(stderr, "km7sim: %s is announced by a running simulator; choose another --name\n",
                             name.c_str());
            return 2;
        case NameLock::Result::Failed:
            // As when the link cannot be made: run, unannounced.
            std::fprintf(stderr, "km7sim: cannot announce %s: %s\n", lockPath.c_str(), error.c_str());
            announce = false;
            break;
        }
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("km7sim: pseudo-terminal");
        return 1;
    }
    const char* slaveName = ::ptsname(master);
    if (!slaveName) {
        std::perror("km7sim: ptsname");
        return 1;
    }
    const std::string slavePath = slaveName;
    // Holding the slave open keeps the pty alive between the tool's sessions,
    // and raw mode keeps the line discipline from echoing our answers.
    const int keepSlave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keepSlave >= 0)
        MakeRaw(keepSlave);
    MakeRaw(master);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    std::string linkPath;
    if (announce) {
        std::error_code ec;
        linkPath = (fs::path(announceDir) / name).string();
        fs::remove(linkPath, ec); // left by a simulator that was killed: the name is ours now
        if (::symlink(slavePath.c_str(), linkPath.c_str()) != 0) {
            std::fprintf(stderr, "km7sim: cannot announce %s: %s\n", linkPath.c_str(), std::strerror(errno));
            linkPath.clear();
        }
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("PORT %s %s %s\n", name.c_str(), slavePath.c_str(), linkPath.c_str());
    std::fflush(stdout);

    km7sim::SimPacer line(
        [master](const std::uint8_t* bytes, std::size_t size) { WriteAll(master, {bytes, bytes + size}); }, rate,
        processUs);
    auto lastTick = std::chrono::steady_clock::now();
    std::uint8_t buf[512];
    while (!g_stop) {
        if (engine.chattering) {
            // A talkative neighbour on the line: bytes without end, some of
            // them frame starts with nothing sensible behind them.
            static const std::uint8_t noise[16] = {0x55, 0xE5, 0xE5, 0x40, 0x0B, 0x13, 0x55, 0xAA,
                                                   0xE5, 0x00, 0xE5, 0xE5, 0x02, 0x0D, 0x77, 0x12};
            [[maybe_unused]] const ssize_t sent = ::write(master, noise, sizeof noise);
        }
        pollfd p{master, POLLIN, 0};
        int waitMs = engine.chattering ? 1 : 200;
        if (const auto event = engine.boot.NextEvent()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*event - std::chrono::steady_clock::now());
            waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, waitMs));
        }
        const int r = ::poll(&p, 1, waitMs);
        const auto now = std::chrono::steady_clock::now();
        line.Send(engine.boot.Timed(now)); // the erase-done byte, a cut frame's answer
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - lastTick).count();
        if (secs > 0) {
            engine.local.Tick(static_cast<unsigned>(secs));
            if (engine.remote)
                engine.remote->Tick(static_cast<unsigned>(secs));
            lastTick += std::chrono::seconds(secs);
        }
        if (r <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            continue;
        line.Received(static_cast<std::size_t>(n), now);
        engine.lastCodes.clear();
        engine.lastPayloads.clear();
        const auto chunks = engine.Feed(buf, static_cast<std::size_t>(n));
        if (verbose)
            for (std::size_t i = 0; i < engine.lastCodes.size(); ++i) {
                std::printf("request %u", engine.lastCodes[i]);
                if (!engine.lastPayloads[i].empty())
                    std::printf(" ");
                for (auto b : engine.lastPayloads[i])
                    std::printf("%02x", b);
                std::printf("\n");
            }
        for (const auto& c : chunks)
            line.Answer(c.bytes, c.delayMs);
        if (verbose)
            std::fflush(stdout);
    }

    if (!linkPath.empty()) {
        std::error_code ec;
        fs::remove(linkPath, ec);
    }
    nameLock.Release();
    if (keepSlave >= 0)
        ::close(keepSlave);
    ::close(master);
    return 0;
}
