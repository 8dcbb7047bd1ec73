// The serial port as the device link, the firmware transfer and the session
// use it, and the clock its time-outs run on. The run-time-loaded serial
// library implements it for real ports (SerialLibrary); the simulator's
// engine implements it in process, on a clock that tests drive.
#pragma once

#include <chrono>
#include <string>

namespace km7 {

// The time the link measures its deadlines and pauses on.
class LinkClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~LinkClock() = default;
    virtual time_point Now() = 0;
    // A clock that moves only when something waits on it (a test's): a
    // pause is then taken by moving it on, not by waiting.
    virtual bool Virtual() const { return false; }
    // Moves a virtual clock on by `ms`; a real one sleeps.
    virtual void Sleep(std::chrono::milliseconds ms) = 0;
};

// The machine's steady clock.
LinkClock& SteadyLinkClock();

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens `name` when it is not open yet, then applies the link's
    // settings: write time-out 100 ms, read time-out 100 ms, 115200 bit/s,
    // both buffers cleared. True when the port is open.
    virtual bool Open(const std::string& name) = 0;
    // Closes the port if it is open.
    virtual void Close() = 0;
    // The port is open (a line that went away is closed by the port).
    virtual bool Connected() const = 0;
    // Discards what was received and not read, and what is not sent yet.
    virtual void ClearBuffers() = 0;
    // A following Read waits at most `totalMs` in all for its bytes.
    virtual void SetReadTimeout(int totalMs) = 0;
    // Sends the bytes in order; the count written.
    virtual int Write(const void* bytes, int count) = 0;
    // Returns as soon as `count` bytes have arrived, or with fewer (0 when
    // none) once the read time-out ends.
    virtual int Read(void* buffer, int count) = 0;
    // Why the last Open failed: a SERIAL_OPEN_* category of serial_api.h
    // with a text, or -1 when the port cannot tell.
    virtual int OpenError(std::string* detail) const = 0;
    // The clock of the port's time-outs.
    virtual LinkClock& Clock() = 0;
    // What the open port adds to every read time-out of the link and the
    // firmware transfer (a network port with a long round trip).
    virtual int ExtraTimeoutMs() const { return 0; }
};

} // namespace km7
