// km7sim: a KM-7-TL device simulator on a pseudo-terminal. It announces the
// port in the tool's port list and answers the tool's frames as a local
// multiplexer with a remote one behind it.

#include "monitor/PortList.h"
#include "simulator/SimEngine.h"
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

void Usage()
{
    std::fprintf(stderr,
                 "usage: km7sim [options]\n"
                 "  --name NAME          port name shown in the tool (default ttySIM0); a name that a\n"
                 "                       running simulator announces is refused (exit status 2)\n"
                 "  --announce-dir DIR   folder of announced ports (default: the tool's per-user folder)\n"
                 "  --no-announce        do not announce; just print the pty path\n"
                 "  --set KEY=VALUE      local device property (repeatable)\n"
                 "  --remote-set KEY=VALUE  remote device property (repeatable)\n"
                 "  --no-remote          no remote device: remote requests get no answer\n"
                 "  --fault FAULT        kind[,param=N][,code=N][,count=N][,skip=N] (repeatable)\n"
                 "                       kinds: silent garbage badcrc short slow error error-nodata chatter\n"
                 "                       length (a valid frame with param data bytes) recode (response code param)\n"
                 "  --script FILE        lines \"N [remote] key=value ...\" applied at the Nth identification\n"
                 "  --dynamic            alarms, circuits and counters change while polled\n"
                 "  --verbose            print every request: \"request CODE [PAYLOAD HEX]\"\n"
                 "  --rate               send as a 115200 bit/s line would: answers after the request's\n"
                 "                       line time, 86.8 us a byte\n"
                 "  --process-us N       the device's processing time per frame before it answers\n"
                 "%s"
                 "device properties:\n%s",
                 km7sim::BootHelp(), km7sim::SimDevice::Help());
}

bool SplitKeyValue(const std::string& s, std::string& k, std::string& v)
{
    const auto eq = s.find('=');
    if (eq == std::string::npos)
        return false;
    k = s.substr(0, eq);
    v = s.substr(eq + 1);
    return true;
}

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
    km7sim::SimEngine engine;
    std::string name = "ttySIM0";
    std::string announceDir = km7::AnnounceFolder();
    bool announce = true;
    bool verbose = false;
    bool rate = false;
    int processUs = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "km7sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        std::string k, v;
        if (a == "--name") {
            name = next();
            if (name.empty() || name.find('/') != std::string::npos) {
                std::fprintf(stderr, "km7sim: bad port name\n");
                return 2;
            }
        } else if (a == "--announce-dir") {
            announceDir = next();
        } else if (a == "--no-announce") {
            announce = false;
        } else if (a == "--set" || a == "--remote-set") {
            const std::string kv = next();
            km7sim::SimDevice* dev = a == "--set" ? &engine.local : (engine.remote ? &*engine.remote : nullptr);
            if (!SplitKeyValue(kv, k, v) || (dev && !dev->Set(k, v))) {
                std::fprintf(stderr, "km7sim: bad property %s\n", kv.c_str());
                return 2;
            }
        } else if (a == "--no-remote") {
            engine.remote.reset();
        } else if (a == "--fault") {
            const std::string faultText = next();
            auto f = km7sim::ParseFault(faultText);
            if (!f) {
                std::fprintf(stderr, "km7sim: bad fault %s\n", faultText.c_str());
                return 2;
            }
            engine.faults.push_back(*f);
        } else if (a == "--script") {
            const std::string file = next();
            std::ifstream in(file);
            if (!in) {
                std::fprintf(stderr, "km7sim: cannot read %s\n", file.c_str());
                return 2;
            }
            std::stringstream text;
            text << in.rdbuf();
            const std::string err = km7sim::ParseScript(text.str(), engine.script);
            if (!err.empty()) {
                std::fprintf(stderr, "km7sim: %s: %s\n", file.c_str(), err.c_str());
                return 2;
            }
        } else if (a == "--dynamic") {
            engine.animate = true;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--rate") {
            rate = true;
        } else if (a == "--process-us") {
            const std::string us = next();
            char* end = nullptr;
            const long value = std::strtol(us.c_str(), &end, 10);
            if (us.empty() || *end || value < 0 || value > 10000000) {
                std::fprintf(stderr, "km7sim: bad processing time %s\n", us.c_str());
                return 2;
            }
            processUs = static_cast<int>(value);
        } else if (km7sim::IsBootOption(a)) {
            std::string error;
            if (!km7sim::ParseBootOption(a, next(), engine.boot.options, error)) {
                std::fprintf(stderr, "km7sim: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            std::fprintf(stderr, "km7sim: unknown option %s\n", a.c_str());
            Usage();
            return 2;
        }
    }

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
