// The serial library's hold on its port, as the other programs on the
// machine see it: a port that another program holds (flock, UUCP lock file)
// is left alone, only serial ports are ever opened, a line that went away
// closes the port, and a failed open says why. Also the simulators' hold on
// their announced names. The ports are pseudo-terminals.
#include "link/SerialLibrary.h"
#include "monitor/PortList.h"

#include "ChildProcess.h"
#include "SimProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace km7;
namespace fs = std::filesystem;

namespace {

// An identification request; the simulator answers 48 data bytes in a
// 54-byte frame.
const std::uint8_t kIdentify[6] = {0xE5, 0xE5, 0x00, 0x0B, 0x77, 0x40};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// A pseudo-terminal: the library opens its slave as the port, the test
// keeps the master, the far end of the line.
class Pty {
public:
    Pty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            if (const char* name = ::ptsname(master_))
                slave_ = name;
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return !slave_.empty(); }
    const std::string& slave() const { return slave_; }
    // The slave's base name, "3" for /dev/pts/3.
    std::string Number() const { return slave_.substr(slave_.rfind('/') + 1); }
    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    // What reached the master: everything that arrives until `quietMs`
    // pass without a byte.
    std::string Received(int quietMs)
    {
        std::string got;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN))
                return got;
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int master_ = -1;
    std::string slave_;
};

// The files opened under a folder (or the one file) it watches, by inotify.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            wd_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool ok() const { return fd_ >= 0 && wd_ >= 0; }
    // The opens since the last call: a name in the watched folder each, or
    // "." for the watched file itself.
    std::vector<std::string> Opened()
    {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (char* at = buf; at < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                if (!(e->mask & IN_ISDIR))
                    names.push_back(e->len ? std::string(e->name) : std::string("."));
                at += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int fd_ = -1;
    int wd_ = -1;
};

// The text of a lock file as HDB UUCP writes it.
std::string HdbLock(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string BinaryLock(pid_t pid)
{
    const int value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A process that lives until it is killed, under the name `comm`.
class OtherProgram {
public:
    explicit OtherProgram(const char* comm)
        : child_(
              [comm]() -> int {
                  ::prctl(PR_SET_NAME, comm);
                  [[maybe_unused]] const ssize_t w = ::write(STDOUT_FILENO, "r", 1);
                  for (;;)
                      ::pause();
              },
              ChildOptions{})
    {
        char ready;
        if (!child_.Started() || ::read(child_.OutFd(), &ready, 1) != 1)
            Kill();
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    pid_t pid() const { return killed_ ? -1 : child_.Pid(); }
    void Kill()
    {
        child_.Stop(SIGKILL);
        killed_ = true;
    }

private:
    ChildProcess child_;
    bool killed_ = false;
};

// The PID of a process that has ended.
pid_t DeadPid()
{
    ChildProcess child([] { return 0; }, ChildOptions{});
    child.Wait();
    return child.Pid();
}

// Whether a descriptor of this process still refers to `path`.
bool HoldsOpen(const std::string& path)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ec2;
        const std::string target = fs::read_symlink(e.path(), ec2).string();
        if (!ec2 && target.rfind(path, 0) == 0 && (target.size() == path.size() || target[path.size()] == ' '))
            return true;
    }
    return false;
}

// Bytes of the simulator's answer to an identification request.
int IdentificationAnswer(SerialLibrary& lib)
{
    if (lib.Write(kIdentify, 6) != 6)
        return -1;
    lib.SetReadTimeout(1000);
    std::uint8_t buf[64] = {};
    const int n = lib.Read(buf, 54);
    return n == 54 && buf[0] == 0xE5 && buf[2] == 48 ? n : -n;
}

// The library, with the lock files in a folder of the test's own. Every
// test leaves the port closed: the library's state is the process's.
class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(locks_.path().empty());
        ASSERT_TRUE(lib_.Load(KM7_SERIAL_LIB)) << lib_.Error();
        ASSERT_FALSE(lib_.Connected()) << "a port left open by an earlier test";
    }
    void TearDown() override { lib_.Close(); }

    std::string LockFile(const std::string& base) const { return locks_.file("LCK.." + base); }
    int Category(std::string* detail = nullptr) const
    {
        std::string text;
        const int c = lib_.OpenError(&text);
        if (detail)
            *detail = text;
        return c;
    }

    TempDir locks_;
    ScopedEnv lockEnv_{"KM7_LOCK_DIR", locks_.path()};
    SerialLibrary lib_;
};

} // namespace

// picocom and pyserial hold a port by flock; so do we, and a port held so
// is busy: the open fails before a byte is sent. As root too, where the
// terminal's exclusive mode counts for nothing.
TEST_F(SerialLine, PortHeldByFlockIsBusyUntilReleased)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const int holder = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    EXPECT_FALSE(lib_.Open(pty.slave()));
    EXPECT_FALSE(lib_.Connected());
    std::string detail;
    EXPECT_EQ(Category(&detail), SERIAL_OPEN_BUSY);
    EXPECT_EQ(detail, pty.slave() + ": another program holds it");
    EXPECT_EQ(lib_.Write(kIdentify, 6), 0);
    EXPECT_EQ(pty.Received(200), "") << "not a byte reaches the line";
    EXPECT_FALSE(fs::exists(LockFile(pty.Number()))) << "no lock file for a port we do not hold";

    ASSERT_EQ(::flock(holder, LOCK_UN), 0);
    ASSERT_TRUE(lib_.Open(pty.slave()));
    EXPECT_EQ(Category(&detail), SERIAL_OPEN_OK);
    EXPECT_EQ(detail, "");
    EXPECT_EQ(lib_.Write(kIdentify, 6), 6);
    EXPECT_EQ(pty.Received(300), std::string(reinterpret_cast<const char*>(kIdentify), 6));
    EXPECT_NE(::flock(holder, LOCK_EX | LOCK_NB), 0) << "the open port is ours alone";

    // A child forked meanwhile shares our descriptor; closing gives the port
    // up all the same.
    OtherProgram child("child");
    ASSERT_GT(child.pid(), 0);
    lib_.Close();
    EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0) << "closing gives the port up";
    ::close(holder);
}

// minicom, cu and others mark a port with a UUCP lock file holding their
// PID, in text or (old files) as a binary int. A living holder keeps the
// port busy, named in the detail; the device is not even opened.
TEST_F(SerialLine, LockFileOfALivingProgramKeepsThePortBusy)
{
    struct Case {
        const char* format;
        std::string (*text)(pid_t);
    };
    const Case cases[] = {{"HDB text", HdbLock}, {"binary", BinaryLock}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        OtherProgram minicom("minicom");
        ASSERT_GT(minicom.pid(), 0);
        const std::string lock = LockFile(pty.Number());
        WriteText(lock, c.text(minicom.pid()));
        OpenWatch watch(pty.slave());
        ASSERT_TRUE(watch.ok());

        EXPECT_FALSE(lib_.Open(pty.slave()));
        EXPECT_FALSE(lib_.Connected());
        std::string detail;
        EXPECT_EQ(Category(&detail), SERIAL_OPEN_BUSY);
        EXPECT_EQ(detail, "locked by minicom (pid " + std::to_string(minicom.pid()) + "): " + lock);
        EXPECT_EQ(watch.Opened(), std::vector<std::string>{}) << "the device was opened";
        EXPECT_EQ(ReadText(lock), c.text(minicom.pid())) << "another program's lock stays as it was";

        // Its holder ended without removing it: a stale lock, taken over.
        minicom.Kill();
        ASSERT_TRUE(lib_.Open(pty.slave()));
        EXPECT_EQ(watch.Opened(), std::vector<std::string>{"."});
        EXPECT_EQ(ReadText(lock), HdbLock(::getpid()));
        EXPECT_EQ(ModeOf(lock), 0644u);
        lib_.Close();
        EXPECT_FALSE(fs::exists(lock)) << "our lock file goes with the port";
    }
}

// A lock file whose holder is gone or that makes no sense is removed, as
// minicom does; one that names this very process is ours already.
TEST_F(SerialLine, StaleOrOwnLockFilesAreTakenOver)
{
    const pid_t dead = DeadPid();
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"dead PID as text", HdbLock(dead)},
        {"dead PID as binary", BinaryLock(dead)},
        {"no PID at all", "hello\n"},
        {"empty", ""},
        {"our own PID", HdbLock(::getpid())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const std::string lock = LockFile(pty.Number());
        WriteText(lock, c.text);
        EXPECT_TRUE(lib_.Open(pty.slave()));
        EXPECT_TRUE(lib_.Connected());
        EXPECT_EQ(ReadText(lock), HdbLock(::getpid()));
        lib_.Close();
        EXPECT_FALSE(fs::exists(lock));
    }
}

// Where the lock folder is not ours to write (a root-owned 0755 /run/lock,
// as some systems have it) or even to look into, the port is used without
// a lock file.
TEST_F(SerialLine, LockFolderWeMayNotWriteLeavesThePortUsable)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        mode_t mode;
    } cases[] = {{"readable", root ? 0755u : 0555u}, {"closed", root ? 0700u : 0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        if (root) {
            ASSERT_EQ(::chown(pty.slave().c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(::chmod(locks_.path().c_str(), c.mode), 0);
        const std::string slave = pty.slave();
        const std::string lock = LockFile(pty.Number());
        SerialLibrary& lib = lib_;
        const AsNobody result = CheckUnprivileged([&](Findings& f) {
            f.ExpectEq(lib.Open(slave) ? 0 : 1, 0, "the open");
            f.Expect(lib.Connected(), "the port is open");
            f.ExpectEq(lib.Write(kIdentify, 6), 6, "bytes written");
            lib.Close();
        });
        ASSERT_EQ(::chmod(locks_.path().c_str(), 0700), 0);
        if (result == AsNobody::CannotDrop)
            GTEST_SKIP() << "root cannot become nobody here";
        EXPECT_EQ(pty.Received(300).size(), 6u) << "the check did not reach the line";
        EXPECT_FALSE(fs::exists(lock));
    }
}

// Only serial ports are opened: anything else under a port's name is
// refused before it is opened (as root, opening the wrong device can do
// harm by itself, /dev/watchdog arms the watchdog).
TEST_F(SerialLine, FilesThatAreNotSerialPortsAreNeverOpened)
{
    TempDir dir;
    WriteText(dir.file("km7tl.ini"), "[Settings]\r\n");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
    fs::create_symlink(dir.file("fifo"), dir.file("ttyUSB0"));
    fs::create_directory(dir.file("ttyS0"));
    OpenWatch watch(dir.path());
    ASSERT_TRUE(watch.ok());

    for (const char* name : {"km7tl.ini", "fifo", "ttyUSB0", "ttyS0"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        EXPECT_FALSE(lib_.Open(path));
        EXPECT_FALSE(lib_.Connected());
        std::string detail;
        EXPECT_EQ(Category(&detail), SERIAL_OPEN_NOT_SERIAL);
        EXPECT_EQ(detail, path + " is not a serial port");
        EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
    }
    // The watch does see an open.
    ::close(::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK));
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{"fifo"});
}

// Devices that are not serial ports, terminals among them: the null device,
// a virtual console, the pty multiplexer, the controlling terminal.
TEST_F(SerialLine, DevicesThatAreNotSerialPortsAreNeverOpened)
{
    TempDir dir;
    const struct {
        const char* name;
        unsigned major, minor;
    } nodes[] = {{"null", 1, 3}, {"tty1", 4, 1}, {"ptmx", 5, 2}, {"tty", 5, 0}};
    for (const auto& n : nodes)
        if (::mknod(dir.file(n.name).c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0)
            GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    OpenWatch watch(dir.path());
    ASSERT_TRUE(watch.ok());

    for (const auto& n : nodes) {
        SCOPED_TRACE(n.name);
        const std::string path = dir.file(n.name);
        EXPECT_FALSE(lib_.Open(path));
        EXPECT_FALSE(lib_.Connected());
        std::string detail;
        EXPECT_EQ(Category(&detail), SERIAL_OPEN_NOT_SERIAL);
        EXPECT_EQ(detail, path + " is not a serial port");
        EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
    }
    ::close(::open(dir.file("null").c_str(), O_RDONLY));
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{"null"});
}

// The same for the system's own device files.
TEST_F(SerialLine, SystemDevicesThatAreNotSerialPortsAreRefused)
{
    for (const char* path : {"/dev/null", "/dev/zero", "/dev/ptmx", "/dev/tty", "/dev/console"}) {
        SCOPED_TRACE(path);
        if (!fs::exists(path))
            continue;
        EXPECT_FALSE(lib_.Open(path));
        EXPECT_FALSE(lib_.Connected());
        EXPECT_EQ(Category(), SERIAL_OPEN_NOT_SERIAL);
    }
}

// A terminal other than a pty counts as a serial port when sysfs files it
// under the tty subsystem with a hardware driver (as ttyS0 or ttyUSB0), the
// rule of the port list. /dev/ptmx stands in for such a device here, with a
// made-up sysfs saying what it is.
TEST_F(SerialLine, TerminalWithAHardwareDriverInSysfsIsASerialPort)
{
    struct stat st {};
    ASSERT_EQ(::stat("/dev/ptmx", &st), 0);
    const std::string entry =
        "dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    const struct {
        const char* what;
        const char* subsystem; // a link target, or none
        bool driver;
        int opened;
    } cases[] = {
        {"a tty with a driver", "../../../class/tty", true, 0},
        {"a tty without a driver", "../../../class/tty", false, 1},
        {"another subsystem, with a driver", "../../../class/misc", true, 1},
        {"a device sysfs does not know", nullptr, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir sys;
        fs::create_directories(fs::path(sys.path()) / entry / "device");
        fs::create_directories(sys.file("bus/serial/drivers/port"));
        if (c.subsystem)
            fs::create_symlink(c.subsystem, fs::path(sys.path()) / entry / "subsystem");
        if (c.driver)
            fs::create_symlink(sys.file("bus/serial/drivers/port"), fs::path(sys.path()) / entry / "device/driver");
        if (!c.subsystem && !c.driver)
            fs::remove_all(sys.file("dev"));
        ScopedEnv sysfs("KM7_SYSFS_ROOT", sys.path());

        EXPECT_EQ(lib_.Open("/dev/ptmx") ? 0 : 1, c.opened);
        EXPECT_EQ(lib_.Connected(), c.opened == 0);
        EXPECT_EQ(Category(), c.opened == 0 ? SERIAL_OPEN_OK : SERIAL_OPEN_NOT_SERIAL);
        lib_.Close();
    }
}

TEST_F(SerialLine, MissingPortsAreReportedAsMissing)
{
    TempDir dir;
    fs::create_symlink(dir.file("pts-of-a-simulator-that-ended"), dir.file("ttySIM0"));
    const struct {
        std::string path;
        std::string detail;
    } cases[] = {
        {"/nonexistent/ttyUSB9", "no such device: /nonexistent/ttyUSB9"},
        {dir.file("ttySIM0"), "no such device: " + dir.file("ttySIM0")},
        {"", "no port name given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(lib_.Open(c.path));
        std::string detail;
        EXPECT_EQ(Category(&detail), SERIAL_OPEN_MISSING);
        EXPECT_EQ(detail, c.detail);
    }
}

TEST_F(SerialLine, PortTheUserMayNotOpenIsReportedAsPermissionDenied)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::chmod(pty.slave().c_str(), 0), 0);
    const std::string slave = pty.slave();
    SerialLibrary& lib = lib_;
    const AsNobody result = CheckUnprivileged([&](Findings& f) {
        f.ExpectEq(lib.Open(slave) ? 0 : 1, 1, "the open");
        std::string detail;
        f.ExpectEq(lib.OpenError(&detail), static_cast<int>(SERIAL_OPEN_PERMISSION_DENIED), "the category");
        f.ExpectEq(detail, "permission denied: " + slave, "the detail");
    });
    if (result == AsNobody::CannotDrop)
        GTEST_SKIP() << "root cannot become nobody here";
}

// The detail is cut to the caller's buffer and always ends in a zero.
TEST_F(SerialLine, OpenErrorTextIsCutToTheBuffer)
{
    void* handle = ::dlopen(KM7_SERIAL_LIB, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const auto openError = reinterpret_cast<SerialOpenErrorFn>(::dlsym(handle, "_OpenError"));
    ASSERT_NE(openError, nullptr);
    EXPECT_FALSE(lib_.Open("/nonexistent/ttyUSB9"));

    std::array<char, 16> buf;
    buf.fill('#');
    EXPECT_EQ(openError(buf.data(), 8), SERIAL_OPEN_MISSING);
    EXPECT_EQ(std::string(buf.data()), "no such");
    EXPECT_EQ(buf[8], '#');
    buf.fill('#');
    EXPECT_EQ(openError(buf.data(), 0), SERIAL_OPEN_MISSING);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(openError(nullptr, 100), SERIAL_OPEN_MISSING);
    ::dlclose(handle);
}

TEST(SerialLibrary, LibraryWithoutOpenErrorIsAcceptedAndCannotTell)
{
    SerialLibrary lib;
    ASSERT_TRUE(lib.Load(KM7_FOURTEEN_LIB)) << lib.Error();
    std::string detail = "stale";
    EXPECT_EQ(lib.OpenError(&detail), -1);
    EXPECT_EQ(detail, "");
}

// A line that went away (the simulator ended, the adapter was pulled) closes
// the port when a read or a write finds it gone: the port reads as closed
// and gives up its descriptor and lock file, and the next open is free to
// take whatever device now has the name.
TEST_F(SerialLine, LineThatWentAwayClosesThePort)
{
    for (const bool byWrite : {false, true}) {
        SCOPED_TRACE(byWrite ? "found by a write" : "found by a read");
        Pty pty;
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(lib_.Open(pty.slave()));
        const std::string lock = LockFile(pty.Number());
        EXPECT_TRUE(fs::exists(lock));
        pty.CloseMaster();

        std::uint8_t buf[6];
        lib_.SetReadTimeout(100);
        EXPECT_EQ(byWrite ? lib_.Write(kIdentify, 6) : lib_.Read(buf, 6), 0);
        EXPECT_FALSE(lib_.Connected());
        EXPECT_FALSE(fs::exists(lock)) << "the lock file goes with the port";
        EXPECT_FALSE(HoldsOpen(pty.slave())) << "the descriptor (and its flock) is given up";

        Pty next;
        ASSERT_TRUE(next.ok());
        ASSERT_TRUE(lib_.Open(next.slave()));
        EXPECT_EQ(lib_.Write(kIdentify, 6), 6);
        EXPECT_EQ(next.Received(300).size(), 6u);
        lib_.Close();
    }
}

// The same with simulators: the one behind the announced name ends while
// we poll, a new one starts under the name, and the port opens it.
TEST_F(SerialLine, NewSimulatorUnderTheSameNameIsReachedAfterTheOldOneEnded)
{
    TempDir ann;
    const std::string link = ann.file("ttySIMr");
    std::optional<SimProcess> sim;
    sim.emplace(std::vector<std::string>{}, ann.path(), "ttySIMr");
    ASSERT_TRUE(sim->ok());
    ASSERT_TRUE(lib_.Open(link));
    EXPECT_EQ(IdentificationAnswer(lib_), 54);

    sim.reset();
    lib_.SetReadTimeout(100);
    std::uint8_t buf[6];
    for (int poll = 0; poll < 3; ++poll)
        EXPECT_EQ(lib_.Write(kIdentify, 6) + lib_.Read(buf, 6), 0);
    EXPECT_FALSE(lib_.Connected());

    sim.emplace(std::vector<std::string>{}, ann.path(), "ttySIMr");
    ASSERT_TRUE(sim->ok());
    ASSERT_TRUE(lib_.Open(link));
    EXPECT_EQ(IdentificationAnswer(lib_), 54);
    lib_.Close();
}

namespace {

struct SimRun {
    int status = -1; // the exit status, -1 while it still ran after 5 s
    std::string out, err;
};

// Runs a simulator that is expected to leave at once.
SimRun RunSimulator(std::vector<std::string> args)
{
    args.insert(args.begin(), KM7_SIM);
    ChildProcess child(args, ChildOptions{});
    const ChildOutcome r = child.Wait(std::chrono::seconds(5));
    return {r.status, r.out, r.err};
}

} // namespace

// A second simulator under a running one's name leaves the name alone; the
// name is free again once the first has ended.
TEST(SimulatorName, NameOfARunningSimulatorIsRefused)
{
    TempDir ann;
    const std::string link = ann.file("ttySIMn");
    std::optional<SimProcess> first;
    first.emplace(std::vector<std::string>{}, ann.path(), "ttySIMn");
    ASSERT_TRUE(first->ok());
    ASSERT_EQ(fs::read_symlink(link).string(), first->pts());

    const SimRun second = RunSimulator({"--name", "ttySIMn", "--announce-dir", ann.path()});
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "km7sim: ttySIMn is announced by a running simulator (pid " +
                              std::to_string(first->pid()) + "); choose another --name\n");
    EXPECT_EQ(fs::read_symlink(link).string(), first->pts()) << "the first one's link is left alone";

    PortCatalog catalog{ann.path(), "/nonexistent/sys", "/nonexistent/dev", {}};
    EXPECT_EQ(catalog.Enumerate(), std::vector<std::string>{"ttySIMn"});
    {
        SerialLibrary lib;
        ASSERT_TRUE(lib.Load(KM7_SERIAL_LIB));
        ASSERT_TRUE(lib.Open(catalog.PathFor("ttySIMn")));
        EXPECT_EQ(IdentificationAnswer(lib), 54) << "the first simulator still answers";
        lib.Close();
    }

    first.reset();
    EXPECT_TRUE(fs::is_empty(ann.path())) << "the link and the name's lock file are gone";
    SimProcess third({}, ann.path(), "ttySIMn");
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(fs::read_symlink(link).string(), third.pts());
}

// A simulator that was killed leaves its link and lock file behind, but
// holds the name no more.
TEST(SimulatorName, NameOfAKilledSimulatorIsFreeAgain)
{
    TempDir ann;
    const std::string link = ann.file("ttySIMk");
    {
        SimProcess killed({}, ann.path(), "ttySIMk");
        ASSERT_TRUE(killed.ok());
        ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
        ::waitpid(killed.pid(), nullptr, 0);
    }
    ASSERT_TRUE(fs::is_symlink(link));
    PortCatalog catalog{ann.path(), "/nonexistent/sys", "/nonexistent/dev", {}};
    EXPECT_EQ(catalog.Enumerate(), std::vector<std::string>{}) << "a dangling link is not a port";

    SimProcess next({}, ann.path(), "ttySIMk");
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(fs::read_symlink(link).string(), next.pts());
    EXPECT_EQ(catalog.Enumerate(), std::vector<std::string>{"ttySIMk"});
}

// Without announcing, a simulator holds no name.
TEST(SimulatorName, UnannouncedSimulatorsShareAName)
{
    SimProcess first({}, {}, "ttySIMu");
    SimProcess second({}, {}, "ttySIMu");
    EXPECT_TRUE(first.ok());
    EXPECT_TRUE(second.ok());
}
