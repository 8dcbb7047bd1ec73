// The simulator in process: the simulated devices behind the serial port
// interface, on a clock that moves only when the link waits on it. A
// transaction against it takes no real time: an answer is there at once,
// silence moves the clock on by the read time-out, the pause after a
// transaction by its length. Tests drive the clock and look at the requests.
// In real time instead, reads wait as on a line, for tests that watch what
// happens while a request is under way.
#pragma once

#include "link/SerialPort.h"
#include "simulator/SimEngine.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace km7sim {

// A clock that stands still until it is moved on.
class VirtualClock : public km7::LinkClock {
public:
    time_point Now() override;
    bool Virtual() const override { return true; }
    void Sleep(std::chrono::milliseconds ms) override { Advance(ms); }
    void Advance(std::chrono::nanoseconds d);
    // Moves it on to `t` (a time already past leaves it as it is).
    void AdvanceTo(time_point t);
    // The time passed since the clock was made.
    std::chrono::milliseconds Elapsed();

private:
    std::mutex mutex_;
    const time_point start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds offset_{0};
};

class SimPort : public km7::SerialPort {
public:
    enum class Time { Virtual, Real };
    explicit SimPort(SimEngine& engine, Time time = Time::Virtual);

    bool Open(const std::string& name) override;
    void Close() override;
    bool Connected() const override;
    void ClearBuffers() override;
    void SetReadTimeout(int totalMs) override;
    int Write(const void* bytes, int count) override;
    int Read(void* buffer, int count) override;
    int OpenError(std::string* detail) const override;
    km7::LinkClock& Clock() override;
    // The virtual clock (it stands still in real time).
    VirtualClock& VirtualTime() { return clock_; }

    // The device goes away (the port closes, as the serial library closes a
    // line that went away, and it cannot be opened again), and comes back.
    void Unplug();
    void Replug();
    // Another program holds the port: it cannot be opened.
    void SetBusy(bool busy);

    // Every request received, "CODE" or "CODE PAYLOADHEX" (as km7sim
    // --verbose prints them), oldest first.
    std::vector<std::string> Requests();
    void ForgetRequests();
    // The name the port was last opened with.
    std::string OpenedName();

private:
    struct Due {
        km7::LinkClock::time_point at;
        std::vector<std::uint8_t> bytes;
    };
    // What is due by `now` moves to the received bytes.
    void Collect(km7::LinkClock::time_point now);
    // The next time something becomes due, if any.
    bool NextDue(km7::LinkClock::time_point& at);
    // Until `t`: the virtual clock moves on to it, in real time the read
    // sleeps (without the lock).
    void WaitUntil(std::unique_lock<std::mutex>& lock, km7::LinkClock::time_point t);

    SimEngine& engine_;
    const bool real_;
    VirtualClock clock_;
    mutable std::mutex mutex_;
    bool open_ = false, unplugged_ = false, busy_ = false;
    int readTimeoutMs_ = 100;
    std::string openedName_;
    std::deque<Due> due_;
    std::deque<std::uint8_t> received_;
    std::vector<std::string> requests_;
    km7::LinkClock::time_point lastTick_;
};

} // namespace km7sim
