/*
 * Puts the simulation engine behind the serial port interface. Write feeds the engine and queues
 * its answer chunks with the time each is due. Read moves due bytes, plus the bootloader's timed
 * output, into the received queue until its count or time-out. Waiting either jumps the virtual
 * clock straight to the next due time or, in real time, sleeps in short steps with the lock
 * released. One mutex guards the port state and every call into the engine.
 */
#include "simulator/SimPort.h"

#include "link/serial_api.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace km7sim {

using TimePoint = km7::LinkClock::time_point;

namespace {

// A byte's time on a 115200 bit/s line (10 bits).
constexpr std::chrono::nanoseconds kByteTime{86806};

// What a talkative neighbour on the line sends (as km7sim's chatter).
constexpr std::uint8_t kNoise[16] = {0x55, 0xE5, 0xE5, 0x40, 0x0B, 0x13, 0x55, 0xAA,
                                     0xE5, 0x00, 0xE5, 0xE5, 0x02, 0x0D, 0x77, 0x12};

// Gives "11" for an empty payload and "33 0a1f" otherwise, with the payload in lower-case hex.
std::string RequestText(std::uint8_t code, const std::vector<std::uint8_t>& payload)
{
    std::string text = std::to_string(code);
    if (!payload.empty())
        text += ' ';
    char hex[3];
    for (auto b : payload) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------- clock

TimePoint VirtualClock::Now()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return start_ + std::chrono::duration_cast<TimePoint::duration>(offset_);
}

void VirtualClock::Advance(std::chrono::nanoseconds d)
{
    if (d.count() <= 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    offset_ += d;
}

// offset_ only grows, so Now never goes back.
void VirtualClock::AdvanceTo(time_point t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto target = t - start_;
    if (target > offset_)
        offset_ = std::chrono::duration_cast<std::chrono::nanoseconds>(target);
}

std::chrono::milliseconds VirtualClock::Elapsed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(offset_);
}

// ---------------------------------------------------------------- port

SimPort::SimPort(SimEngine& engine, Time time) : engine_(engine), real_(time == Time::Real)
{
    // The engine's clock captures this port, so bootloader timing follows the same clock as the
    // reads. The engine must not ask for the time once the port is gone.
    engine_.now = [this] { return Clock().Now(); };
    lastTick_ = Clock().Now();
}

km7::LinkClock& SimPort::Clock()
{
    if (real_)
        return km7::SteadyLinkClock();
    return clock_;
}

void SimPort::WaitUntil(std::unique_lock<std::mutex>& lock, TimePoint t)
{
    if (!real_) {
        clock_.AdvanceTo(t);
        return;
    }
    const auto left = t - Clock().Now();
    if (left <= TimePoint::duration::zero())
        return;
    lock.unlock();
    // Sleeps at most 5 ms before retaking the lock, so the read loop soon notices a write, a close
    // or bytes coming due.
    std::this_thread::sleep_for(std::min<TimePoint::duration>(left, std::chrono::milliseconds(5)));
    lock.lock();
}

bool SimPort::Open(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Opening an open port skips the unplugged and busy checks but still resets its state. Pending
    // answers and received bytes are dropped, and the time-out returns to 100 ms.
    if (!open_) {
        if (unplugged_ || busy_)
            return false;
        open_ = true;
        openedName_ = name;
    }
    readTimeoutMs_ = 100;
    received_.clear();
    due_.clear();
    return true;
}

void SimPort::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
}

bool SimPort::Connected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

int SimPort::OpenError(std::string* detail) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (detail)
        *detail = unplugged_ ? "no such device" : busy_ ? "another program holds it" : "";
    return unplugged_ ? SERIAL_OPEN_MISSING : busy_ ? SERIAL_OPEN_BUSY : SERIAL_OPEN_OK;
}

void SimPort::ClearBuffers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers already due are moved in and dropped with the rest. Those not yet due stay queued
    // and still arrive later.
    Collect(Clock().Now());
    received_.clear();
}

void SimPort::SetReadTimeout(int totalMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    readTimeoutMs_ = std::max(totalMs, 0);
}

int SimPort::Write(const void* bytes, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || !bytes || count <= 0)
        return 0;
    const TimePoint now = Clock().Now();
    // The counters move with the clock.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - lastTick_).count();
    if (secs > 0) {
        engine_.local.Tick(static_cast<unsigned>(secs));
        if (engine_.remote)
            engine_.remote->Tick(static_cast<unsigned>(secs));
        lastTick_ += std::chrono::seconds(secs);
    }
    // Cleared first so only this write's requests are copied into the log.
    engine_.lastCodes.clear();
    engine_.lastPayloads.clear();
    const auto chunks = engine_.Feed(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < engine_.lastCodes.size(); ++i)
        requests_.push_back(RequestText(engine_.lastCodes[i], engine_.lastPayloads[i]));
    for (const auto& c : chunks)
        due_.push_back({now + std::chrono::milliseconds(c.delayMs), c.bytes});
    // Stable, so chunks due at the same time keep the engine's order.
    std::stable_sort(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
    return count;
}

void SimPort::Collect(TimePoint now)
{
    while (!due_.empty() && due_.front().at <= now) {
        received_.insert(received_.end(), due_.front().bytes.begin(), due_.front().bytes.end());
        due_.pop_front();
    }
    const auto timed = engine_.boot.Timed(now);
    received_.insert(received_.end(), timed.begin(), timed.end());
}

bool SimPort::NextDue(TimePoint& at)
{
    bool any = false;
    if (!due_.empty()) {
        at = due_.front().at;
        any = true;
    }
    // Takes the earlier of the first queued answer and the bootloader's next event.
    if (const auto event = engine_.boot.NextEvent(); event && (!any || *event < at)) {
        at = *event;
        any = true;
    }
    return any;
}

int SimPort::Read(void* buffer, int count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!buffer || count <= 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // The deadline is fixed once, so it bounds the whole read, not the gap between bytes.
    const TimePoint deadline = Clock().Now() + std::chrono::milliseconds(readTimeoutMs_);
    int got = 0;
    while (got < count) {
        const TimePoint now = Clock().Now();
        if (!open_) {
            // A line that is gone answers nothing, and takes its time-out.
            if (now >= deadline)
                return got;
            WaitUntil(lock, deadline);
            continue;
        }
        if (engine_.chattering) {
            // Bytes without end, at the line's rate.
            out[got] = kNoise[static_cast<std::size_t>(got) % sizeof kNoise];
            ++got;
            WaitUntil(lock, now + kByteTime);
            if (Clock().Now() >= deadline)
                return got;
            continue;
        }
        Collect(now);
        while (got < count && !received_.empty()) {
            out[got++] = received_.front();
            received_.pop_front();
        }
        if (got == count || now >= deadline)
            break;
        TimePoint next;
        // In virtual time this jumps the clock. A silent device therefore costs exactly the read
        // time-out, e.g. 100 ms, and the next pass returns what was gathered.
        WaitUntil(lock, NextDue(next) && next <= deadline ? next : deadline);
    }
    return got;
}

void SimPort::Unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = true;
    // Unplug also closes the port; Replug only allows it to be opened again.
    open_ = false;
}

void SimPort::Replug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = false;
}

void SimPort::SetBusy(bool busy)
{
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = busy;
}

std::vector<std::string> SimPort::Requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void SimPort::ForgetRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

std::string SimPort::OpenedName()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return openedName_;
}

} // namespace km7sim
