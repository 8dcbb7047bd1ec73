// The simulator's side of the serial line: sends the answers, at once or, in
// rate mode, as a real 115200 bit/s 8N1 line would carry them: an answer
// starts no earlier than the last byte of its request would have arrived,
// plus the device's processing time, and each byte takes 86.8 us.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace km7sim {

class SimPacer {
public:
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

    // `processUs`: the device's time per frame before it answers.
    SimPacer(Writer writer, bool rate, int processUs);

    // Line time of `bytes` bytes at 115200 bit/s, 10 bits a byte.
    static Clock::duration ByteTime(std::size_t bytes);

    // `size` bytes were read at `now`.
    void Received(std::size_t size, Clock::time_point now);
    // The answer to what was received last, `delayMs` later still.
    void Answer(const std::vector<std::uint8_t>& bytes, int delayMs = 0);
    // Bytes of the device's own accord (the erase-done byte), sent now.
    void Send(const std::vector<std::uint8_t>& bytes);

private:
    void SendFrom(const std::vector<std::uint8_t>& bytes, Clock::time_point start);

    Writer writer_;
    bool rate_;
    Clock::duration process_;
    Clock::time_point rxDone_{}; // when the last byte received would have arrived
    Clock::time_point txFree_{}; // when the line is free for the next byte sent
};

} // namespace km7sim
