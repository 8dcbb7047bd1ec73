// The serial-port library over POSIX termios: one port at a time, raw 8N1,
// no flow control, no echo or line translation. Works on real serial ports
// and on pseudo-terminals. Reads and writes use poll() with the time-outs
// set through the library, so no call blocks longer than asked.
//
// Only serial ports are ever opened: a mistyped name such as /dev/watchdog
// is refused before anything touches it. For tests, KM7_SYSFS_ROOT says
// where sysfs is mounted (default /sys).

#include "link/serial_api.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <string>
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
int g_readTotalMs = 100;
int g_writeTotalMs = 100;
int g_openError = SERIAL_OPEN_OK;
std::string g_openErrorText;

using Clock = std::chrono::steady_clock;

// The port and a time-out as they stand when an I/O call starts; the call
// itself runs without the lock.
struct IoSnapshot {
    int fd;
    int totalMs;
};

IoSnapshot Snapshot(const int& timeout)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return {g_fd, timeout};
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

// Closes the port with the lock held.
void ClosePortLocked()
{
    if (g_fd < 0)
        return;
    // The exclusive flag outlives our descriptor while another holds the
    // line open (a simulator keeps its pty): give it up first.
    ::ioctl(g_fd, TIOCNXCL);
    ::close(g_fd);
    g_fd = -1;
}

// The port does not outlive the library: unloading it, or the program's
// normal end, closes the port.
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

void modemLine(int bit, int on)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd < 0)
        return;
    ioctl(g_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

} // namespace

KM7_EXPORT int _Connected(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fd >= 0 ? 1 : 0;
}

KM7_EXPORT void _Open(const char* portName, int /*flags*/)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd >= 0)
        return;
    if (!portName || !*portName) {
        SetOpenError(SERIAL_OPEN_MISSING, "no port name given");
        return;
    }
    const std::string name = portName;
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
    ::ioctl(fd, TIOCEXCL); // no second program on the same line
    applyRaw(fd);
    askLowLatency(fd);
    tcflush(fd, TCIOFLUSH);
    g_fd = fd;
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
    const auto [fd, totalMs] = Snapshot(g_writeTotalMs);
    if (fd < 0 || !bytes || count <= 0)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    const auto* p = static_cast<const unsigned char*>(bytes);
    int done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        pollfd pfd{fd, POLLOUT, 0};
        int left = remainingMs(deadline);
        if (left == 0 || ::poll(&pfd, 1, left) <= 0)
            break;
    }
    return done;
}

KM7_EXPORT int _Read(void* buffer, int count)
{
    const auto [fd, totalMs] = Snapshot(g_readTotalMs);
    if (!buffer || count <= 0)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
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

KM7_EXPORT int _InputCount(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd < 0)
        return 0;
    int n = 0;
    if (ioctl(g_fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}
