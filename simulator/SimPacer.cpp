#include "simulator/SimPacer.h"

#include <algorithm>
#include <sys/prctl.h>
#include <thread>

namespace km7sim {

SimPacer::SimPacer(Writer writer, bool rate, int processUs)
    : writer_(std::move(writer)), rate_(rate), process_(std::chrono::microseconds(std::max(processUs, 0)))
{
    // Sleeps of a byte's time want a timer that does not round them up by
    // the default 50 us of slack.
    if (rate_)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

SimPacer::Clock::duration SimPacer::ByteTime(std::size_t bytes)
{
    // 10 bits a byte (start, 8 data, stop) at 115200 bit/s: 86805.6 ns each.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<long long>(bytes) * 10'000'000'000LL / 115200));
}

void SimPacer::Received(std::size_t size, Clock::time_point now)
{
    rxDone_ = rate_ ? std::max(rxDone_, now) + ByteTime(size) : now;
}

void SimPacer::Answer(const std::vector<std::uint8_t>& bytes, int delayMs)
{
    if (bytes.empty())
        return;
    const Clock::time_point heard = rate_ ? rxDone_ : Clock::now();
    SendFrom(bytes, heard + process_ + std::chrono::milliseconds(std::max(delayMs, 0)));
}

void SimPacer::Send(const std::vector<std::uint8_t>& bytes)
{
    if (!bytes.empty())
        SendFrom(bytes, Clock::now());
}

void SimPacer::SendFrom(const std::vector<std::uint8_t>& bytes, Clock::time_point start)
{
    if (!rate_) {
        if (start > Clock::now())
            std::this_thread::sleep_until(start);
        writer_(bytes.data(), bytes.size());
        return;
    }
    // A byte is handed over when its stop bit would have ended.
    start = std::max(start, txFree_);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::this_thread::sleep_until(start + ByteTime(i + 1));
        writer_(&bytes[i], 1);
    }
    txFree_ = start + ByteTime(bytes.size());
}

} // namespace km7sim
