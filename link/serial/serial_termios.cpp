// The serial-port library over POSIX termios: one port at a time, raw 8N1,
// no flow control, no echo or line translation. Works on real serial ports
// and on pseudo-terminals. Reads and writes use poll() with the time-outs
// set through the library, so no call blocks longer than asked.
//
// A port is held alone: besides the terminal's exclusive mode (which root
// ignores) the open takes an flock() on the device, as picocom and pyserial
// do, and honours and writes the UUCP lock files of minicom, cu and others.
// Only serial ports are ever opened: a mistyped name such as /dev/watchdog
// is refused before anything touches it.
//
// A name rfc2217://HOST:PORT or socket://HOST:PORT opens a line that a
// terminal server offers over TCP instead (NetLine.h); it goes away like an
// unplugged adapter when the connection drops.
//
// Two environment variables move the system folders, for tests:
//   KM7_LOCK_DIR    the folder of UUCP lock files (default /run/lock, or
//                   /var/lock where /run/lock does not exist)
//   KM7_SYSFS_ROOT  where sysfs is mounted (default /sys)

#include "link/serial/NetLine.h"
#include "link/serial_api.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#define KM7_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;          // guards the settings below, not the I/O itself
int g_fd = -1;
std::shared_ptr<km7net::NetLine> g_net; // a network port, instead of g_fd
unsigned g_openCount = 0;    // tells one open of the port from the next
std::string g_lockFile;      // our UUCP lock file while the port is open
int g_readTotalMs = 100;
int g_writeTotalMs = 100;
int g_openError = SERIAL_OPEN_OK;
std::string g_openErrorText;

using Clock = std::chrono::steady_clock;

// The port and a time-out as they stand when an I/O call starts; the call
// itself runs without the lock.
struct IoSnapshot {
    int fd;
    std::shared_ptr<km7net::NetLine> net;
    unsigned openCount;
    int totalMs;
};

IoSnapshot Snapshot(const int& timeout)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return {g_fd, g_net, g_openCount, timeout};
}

int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

speed_t speedFor(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B115200;
    }
}

void applyRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return; // not a terminal: nothing to configure
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
}

// Asks the driver to hand over received bytes at once instead of after its
// usual few milliseconds of batching: a one-byte answer then reaches the
// reader as soon as it is on the line. Pseudo-terminals and drivers without
// the setting refuse the request; nothing else changes then.
void askLowLatency(int fd)
{
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY))
        return;
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &ss);
}

// --- which files are serial ports ------------------------------------------

std::string SysfsRoot()
{
    const char* root = std::getenv("KM7_SYSFS_ROOT");
    return root && *root ? root : "/sys";
}

std::string LinkTarget(const std::string& path)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A serial port is a character device that is either the slave side of a
// Unix98 pseudo-terminal or a terminal with a hardware driver behind it
// (sysfs files it under the tty subsystem and gives it device/driver, the
// same rule as the port list's). Consoles, /dev/tty, /dev/ptmx, /dev/null
// and every other device fail the test without being opened: opening some
// devices does something by itself (/dev/watchdog starts the watchdog).
bool IsSerialPort(const struct stat& st)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    const unsigned maj = major(st.st_rdev);
    if (maj >= 136 && maj <= 143)
        return true;
    const std::string entry =
        SysfsRoot() + "/dev/char/" + std::to_string(maj) + ":" + std::to_string(minor(st.st_rdev));
    const std::string subsystem = LinkTarget(entry + "/subsystem");
    if (subsystem != "tty" && (subsystem.size() < 4 || subsystem.compare(subsystem.size() - 4, 4, "/tty") != 0))
        return false;
    return ::access((entry + "/device/driver").c_str(), F_OK) == 0;
}

// --- UUCP lock files ---------------------------------------------------------
//
// "LCK.." and the base name of the device after its links are resolved, so
// /dev/ttyUSB0 gives LCK..ttyUSB0 and a pseudo-terminal /dev/pts/3 gives
// LCK..3. Programs that name a pty's file otherwise (LCK..pts_3) are not
// seen; they hold the flock all the same when they take one. The file holds
// the holder's PID in ASCII ("%10d\n", HDB style) or, in old files, as a
// four-byte binary int.

std::string LockFolder()
{
    if (const char* dir = std::getenv("KM7_LOCK_DIR"); dir && *dir)
        return dir;
    struct stat st {};
    if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode))
        return "/run/lock";
    return "/var/lock";
}

std::string LockFileFor(const std::string& devicePath)
{
    const auto slash = devicePath.rfind('/');
    return LockFolder() + "/LCK.." + (slash == std::string::npos ? devicePath : devicePath.substr(slash + 1));
}

enum class LockState {
    None,  // no lock file
    Stale, // its holder is gone, or the file makes no sense
    Ours,  // written by this process
    Held,  // another living process holds the port (pid 0: one we cannot name)
};

pid_t ParseLockPid(const char* text, std::size_t size)
{
    std::size_t i = 0;
    while (i < size && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    long long value = 0;
    std::size_t digits = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9' && digits < 12) {
        value = value * 10 + (text[i] - '0');
        ++i;
        ++digits;
    }
    while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    if (digits > 0 && i == size)
        return value > 0 && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
    if (size == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? static_cast<pid_t>(binary) : 0;
    }
    return 0;
}

LockState InspectLock(const std::string& path, pid_t* holder)
{
    *holder = 0;
    // No file, or a folder we may not look into: there is no lock we could
    // honour (nor write).
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return LockState::None;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return LockState::None;
        // There, but not ours to read: someone holds the port.
        return errno == EACCES ? LockState::Held : LockState::Stale;
    }
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof text)
        return LockState::Stale;
    const pid_t pid = ParseLockPid(text, static_cast<std::size_t>(n));
    if (pid <= 0)
        return LockState::Stale;
    *holder = pid;
    if (pid == ::getpid())
        return LockState::Ours;
    if (::kill(pid, 0) == 0 || errno == EPERM)
        return LockState::Held;
    return LockState::Stale;
}

std::string ProcessName(pid_t pid)
{
    std::string name;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f))
            name = buf;
        std::fclose(f);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    return name;
}

std::string HeldText(const std::string& lockFile, pid_t holder)
{
    if (holder <= 0)
        return "locked by another program: " + lockFile;
    const std::string name = ProcessName(holder);
    return "locked by " + (name.empty() ? std::string("another program") : name) + " (pid " +
           std::to_string(holder) + "): " + lockFile;
}

// Writes our lock file. Returns false only when another program took the
// port in the meantime (its description in *heldText); a folder we may not
// write leaves *created empty and the port is used without a lock file.
bool WriteLockFile(const std::string& lockFile, std::string* created, std::string* heldText)
{
    created->clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644); // whatever the umask says: others must read it
            char text[16];
            const int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, text, static_cast<std::size_t>(len)) == len;
            ::close(fd);
            if (written)
                *created = lockFile;
            else
                ::unlink(lockFile.c_str());
            return true;
        }
        if (errno != EEXIST)
            return true;
        pid_t holder = 0;
        switch (InspectLock(lockFile, &holder)) {
        case LockState::Held:
            *heldText = HeldText(lockFile, holder);
            return false;
        case LockState::Stale:
        case LockState::Ours:
            ::unlink(lockFile.c_str());
            break;
        case LockState::None:
            break;
        }
    }
    return true;
}

void RemoveLockFile(const std::string& lockFile)
{
    pid_t holder = 0;
    if (!lockFile.empty() && InspectLock(lockFile, &holder) == LockState::Ours)
        ::unlink(lockFile.c_str());
}

// --- open and close ----------------------------------------------------------

void SetOpenError(int category, std::string text)
{
    g_openError = category;
    g_openErrorText = std::move(text);
}

void SetOpenErrno(int err, const std::string& name)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        SetOpenError(SERIAL_OPEN_MISSING, "no such device: " + name);
        break;
    case EACCES:
    case EPERM:
        SetOpenError(SERIAL_OPEN_PERMISSION_DENIED, "permission denied: " + name);
        break;
    case EBUSY:
        SetOpenError(SERIAL_OPEN_BUSY, name + ": another program holds it");
        break;
    default:
        SetOpenError(SERIAL_OPEN_OTHER, name + ": " + std::strerror(err));
        break;
    }
}

// Closes the port with the lock held: gives up the exclusive mode and the
// flock (a child forked since the open still shares our descriptor) and
// removes our lock file.
void ClosePortLocked()
{
    if (g_net) {
        g_net->Close();
        g_net.reset();
        return;
    }
    if (g_fd < 0)
        return;
    // The exclusive flag outlives our descriptor while another holds the
    // line open (a simulator keeps its pty): give it up first.
    ::ioctl(g_fd, TIOCNXCL);
    ::flock(g_fd, LOCK_UN);
    ::close(g_fd);
    g_fd = -1;
    RemoveLockFile(g_lockFile);
    g_lockFile.clear();
}

// The port does not outlive the library: unloading it, or the program's
// normal end, closes the port and removes our lock file.
struct CloseAtUnload {
    CloseAtUnload() = default;
    CloseAtUnload(const CloseAtUnload&) = delete;
    CloseAtUnload& operator=(const CloseAtUnload&) = delete;
    ~CloseAtUnload()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ClosePortLocked();
    }
} g_closeAtUnload;

// The line behind `fd` has gone (an unplugged adapter, a simulator that
// ended): close the port, unless it was closed or opened anew meanwhile.
void LineGone(int fd, unsigned openCount)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd == fd && g_openCount == openCount)
        ClosePortLocked();
}

void NetGone(const std::shared_ptr<km7net::NetLine>& net, unsigned openCount)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_net == net && g_openCount == openCount)
        ClosePortLocked();
}

// A network port: connected, the line set once (a late answer is not
// waited for). The connection's own time-out grows with the port's extra.
void OpenNetLocked(const std::string& name)
{
    std::string text;
    const auto address = km7net::ParseNetAddress(name, &text);
    if (!address) {
        SetOpenError(SERIAL_OPEN_OTHER, text);
        return;
    }
    auto line = std::make_shared<km7net::NetLine>();
    bool missing = false;
    if (!line->Open(*address, 5000 + address->extraMs, text, missing)) {
        SetOpenError(missing ? SERIAL_OPEN_MISSING : SERIAL_OPEN_OTHER, text);
        return;
    }
    g_net = std::move(line);
    ++g_openCount;
    SetOpenError(SERIAL_OPEN_OK, {});
}

void changeFlags(tcflag_t clear, tcflag_t set)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd < 0)
        return;
    termios tio{};
    if (tcgetattr(g_fd, &tio) != 0)
        return;
    tio.c_cflag = (tio.c_cflag & ~clear) | set;
    tcsetattr(g_fd, TCSANOW, &tio);
}

// DTR or RTS: on a network port through the server's SET-CONTROL.
void modemLine(int bit, int on)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_net) {
        using km7net::NetLine;
        if (bit == TIOCM_DTR)
            g_net->SetControl(on ? NetLine::kDtrOn : NetLine::kDtrOff);
        else
            g_net->SetControl(on ? NetLine::kRtsOn : NetLine::kRtsOff);
        return;
    }
    if (g_fd < 0)
        return;
    ioctl(g_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

} // namespace

KM7_EXPORT int _Connected(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fd >= 0 || g_net ? 1 : 0;
}

KM7_EXPORT void _Open(const char* portName, int /*flags*/)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd >= 0 || g_net)
        return;
    if (!portName || !*portName) {
        SetOpenError(SERIAL_OPEN_MISSING, "no port name given");
        return;
    }
    const std::string name = portName;
    if (km7net::IsNetName(name)) {
        OpenNetLocked(name);
        return;
    }
    char resolved[PATH_MAX];
    struct stat st {};
    if (!::realpath(portName, resolved) || ::stat(resolved, &st) != 0) {
        SetOpenErrno(errno, name);
        return;
    }
    if (!IsSerialPort(st)) {
        SetOpenError(SERIAL_OPEN_NOT_SERIAL, name + " is not a serial port");
        return;
    }

    const std::string lockFile = LockFileFor(resolved);
    pid_t holder = 0;
    switch (InspectLock(lockFile, &holder)) {
    case LockState::Held:
        SetOpenError(SERIAL_OPEN_BUSY, HeldText(lockFile, holder));
        return;
    case LockState::Stale:
        ::unlink(lockFile.c_str()); // as minicom does; where we may not, it stays
        break;
    case LockState::Ours:
    case LockState::None:
        break;
    }

    const int fd = ::open(resolved, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetOpenErrno(errno, name);
        return;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_rdev != st.st_rdev || !isatty(fd)) {
        ::close(fd); // not the device we looked at: replaced in between
        SetOpenError(SERIAL_OPEN_NOT_SERIAL, name + " is not a serial port");
        return;
    }
    // Another holder's flock makes the port busy; a device that cannot be
    // locked at all is used as it is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        SetOpenError(SERIAL_OPEN_BUSY, name + ": another program holds it");
        return;
    }
    std::string ownLock, heldText;
    if (!WriteLockFile(lockFile, &ownLock, &heldText)) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        SetOpenError(SERIAL_OPEN_BUSY, heldText);
        return;
    }
    ::ioctl(fd, TIOCEXCL); // no second program on the same line
    applyRaw(fd);
    askLowLatency(fd);
    tcflush(fd, TCIOFLUSH);
    g_fd = fd;
    ++g_openCount;
    g_lockFile = ownLock;
    SetOpenError(SERIAL_OPEN_OK, {});
}

KM7_EXPORT void _Close(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ClosePortLocked();
}

KM7_EXPORT int _OpenError(char* text, int size)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (text && size > 0) {
        const std::size_t n = std::min(g_openErrorText.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(text, g_openErrorText.data(), n);
        text[n] = '\0';
    }
    return g_openError;
}

KM7_EXPORT void _ClearBuffers(int rx, int tx)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_net) {
        g_net->Purge();
        return;
    }
    if (g_fd < 0)
        return;
    if (rx && tx)
        tcflush(g_fd, TCIOFLUSH);
    else if (rx)
        tcflush(g_fd, TCIFLUSH);
    else if (tx)
        tcflush(g_fd, TCOFLUSH);
}

KM7_EXPORT void _SetBaudrate(int baud)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd < 0)
        return;
    termios tio{};
    if (tcgetattr(g_fd, &tio) != 0)
        return;
    cfsetispeed(&tio, speedFor(baud));
    cfsetospeed(&tio, speedFor(baud));
    tcsetattr(g_fd, TCSANOW, &tio);
}

KM7_EXPORT void _WriteTimeouts(int /*multiplier*/, int constantMs)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_writeTotalMs = constantMs > 0 ? constantMs : 0;
}

KM7_EXPORT void _ReadTimeouts(int /*intervalMs*/, int /*multiplier*/, int totalMs)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_readTotalMs = totalMs > 0 ? totalMs : 0;
}

KM7_EXPORT int _Write(const void* bytes, int count)
{
    const auto [fd, net, openCount, totalMs] = Snapshot(g_writeTotalMs);
    if (net) {
        const int written = net->Write(static_cast<const std::uint8_t*>(bytes), count, totalMs);
        if (net->Gone())
            NetGone(net, openCount);
        return written;
    }
    if (fd < 0 || !bytes || count <= 0)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    const auto* p = static_cast<const unsigned char*>(bytes);
    int done = 0;
    bool gone = false;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone = errno == EIO || errno == ENXIO || errno == ENODEV;
            break;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int left = remainingMs(deadline);
        if (left == 0)
            break;
        const int r = ::poll(&pfd, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (pfd.revents & (POLLERR | POLLNVAL | POLLHUP)) {
            gone = true;
            break;
        }
    }
    if (gone)
        LineGone(fd, openCount);
    return done;
}

KM7_EXPORT int _Read(void* buffer, int count)
{
    const auto [fd, net, openCount, totalMs] = Snapshot(g_readTotalMs);
    if (!buffer || count <= 0)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    if (net) {
        const int got = net->Read(static_cast<std::uint8_t*>(buffer), count, totalMs);
        if (net->Gone()) {
            NetGone(net, openCount);
            // Gone, it answers nothing: the read takes its time-out, as on a
            // serial line that went away.
            const int left = remainingMs(deadline);
            if (got < count && left > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(left));
        }
        return got;
    }
    auto* p = static_cast<unsigned char*>(buffer);
    int done = 0;
    bool gone = fd < 0;
    while (!gone && done < count) {
        ssize_t n = ::read(fd, p + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone = true; // the device went away (unplugged adapter, closed pty)
            break;
        }
        pollfd pfd{fd, POLLIN, 0};
        int left = remainingMs(deadline);
        if (left == 0)
            break;
        int r = ::poll(&pfd, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            break;
        if (r < 0 || (pfd.revents & (POLLERR | POLLNVAL)) || ((pfd.revents & POLLHUP) && !(pfd.revents & POLLIN))) {
            gone = true;
            break;
        }
    }
    // The port is closed for good: _Connected says so from now on, and the
    // next open finds whatever device now stands behind the name.
    if (gone && fd >= 0)
        LineGone(fd, openCount);
    // A line that is gone answers nothing, like a silent device: the read
    // still takes its time-out, so that a caller reading in a loop until
    // its deadline waits instead of spinning.
    if (gone && done < count) {
        const int left = remainingMs(deadline);
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(left));
    }
    return done;
}

KM7_EXPORT void _SetTwoStopBits(int on)
{
    changeFlags(CSTOPB, on ? CSTOPB : 0);
}

KM7_EXPORT void _SetParity(int parity)
{
    // 0 none, 1 odd, 2 even
    tcflag_t set = 0;
    if (parity == 1)
        set = PARENB | PARODD;
    else if (parity == 2)
        set = PARENB;
    changeFlags(PARENB | PARODD, set);
}

KM7_EXPORT void _SetDTR(int on) { modemLine(TIOCM_DTR, on); }

KM7_EXPORT void _SetRTS(int on) { modemLine(TIOCM_RTS, on); }

KM7_EXPORT int _ExtraTimeout(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_net ? g_net->ExtraMs() : 0;
}

KM7_EXPORT int _InputCount(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_net)
        return g_net->Pending();
    if (g_fd < 0)
        return 0;
    int n = 0;
    if (ioctl(g_fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}
