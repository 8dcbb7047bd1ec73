/*
 * Turns SIGTERM, SIGINT and SIGHUP into a window close through a socket pair. The handler writes
 * one byte to one end, and a socket notifier on the window thread reads the other end and calls
 * close(). Inside the handler, only write() runs.
 */
#include "monitor/ui/QuitSignals.h"

#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler only writes a byte; the window thread reads it and closes.
int wakeFds[2] = {-1, -1};

extern "C" void WakeWindowThread(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
}

} // namespace

void CloseOnSignals(QWidget* window)
{
    // A second call returns at once, and so does a failed socketpair; in both cases the signals
    // keep their earlier handling.
    if (wakeFds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char bytes[16];
        // Up to 16 bytes are read, so signals that arrive together are drained by a single read.
        [[maybe_unused]] const ssize_t n = ::read(wakeFds[0], bytes, sizeof bytes);
        window->close();
    });
    struct sigaction action {};
    action.sa_handler = WakeWindowThread;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
