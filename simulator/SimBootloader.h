// The simulated device's bootloader: entered by command 100, it takes the
// size frame (and erases for a while), the block frames and the end frame of
// a firmware transfer, checks them and answers each with one result byte.
// The received image can be written to a file, every frame to a log file,
// and the answers can be replaced from the command line to inject faults.
//
// Every call takes the current time, so that the timed parts (the erase,
// the pause that ends a cut frame) can be driven without a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace km7sim {

using SimClock = std::chrono::steady_clock;

// An answer of -1 means no answer at all.
struct BootOptions {
    std::vector<int> entryAnswers{1}; // answers to successive entry requests; the last one repeats
    int sizeAnswer = 2;               // 2: erasing starts; anything else replaces the answer
    int eraseMs = 2000;               // how long the erase takes
    int eraseDone = 3;                // the erase-done byte
    // Per block number: answers to its successive tries (the last repeats);
    // 1 means "check the frame as usual".
    std::map<unsigned, std::vector<int>> blockAnswers;
    int endAnswer = 4;      // answer to the end frame when every block arrived
    int silentFrom = -1;    // from the block frame with this number on, nothing is answered
    int gapMs = 50;         // a pause this long ends a cut frame (answered 20)
    std::string imagePath;  // the received image is written here when 4 is answered
    std::string logPath;    // one line per frame and answer
};

// Recognises the --boot-* options; `value` is the option's argument.
bool IsBootOption(const std::string& name);
// False with `error` set for a bad value.
bool ParseBootOption(const std::string& name, const std::string& value, BootOptions& options, std::string& error);
const char* BootHelp();

class SimBootloader {
public:
    SimBootloader() = default;
    ~SimBootloader();
    SimBootloader(const SimBootloader&) = delete;
    SimBootloader& operator=(const SimBootloader&) = delete;

    BootOptions options;

    // The running firmware got the entry request (command 100): the bytes
    // to send back; the bootloader is active when it answered 1.
    // `frame` is the request as it came, for the log.
    std::vector<std::uint8_t> Enter(const std::vector<std::uint8_t>& frame, SimClock::time_point now);
    // Bytes received while active: the bytes to send back.
    std::vector<std::uint8_t> Feed(const std::uint8_t* data, std::size_t size, SimClock::time_point now);
    // What is due by `now` (the erase-done byte, a cut frame's answer).
    std::vector<std::uint8_t> Timed(SimClock::time_point now);
    // When Timed next has something to do.
    std::optional<SimClock::time_point> NextEvent() const;

    bool Active() const { return state_ != State::Firmware; }
    // The blocks received so far (block count * 256 bytes, zeros where none came).
    const std::vector<std::uint8_t>& Image() const { return image_; }

private:
    enum class State { Firmware, AwaitSize, Erasing, Blocks };

    // Answers every whole frame in the buffer.
    void TakeFrames(SimClock::time_point now, std::vector<std::uint8_t>& out);
    int HandleFrame(const std::vector<std::uint8_t>& frame, SimClock::time_point now);
    int HandleBlock(const std::vector<std::uint8_t>& frame);
    // Logs the frame with its answer and adds the answer to `out`.
    void Reply(const std::string& what, int answer, std::vector<std::uint8_t>& out);
    void Log(const std::string& line);
    void WriteImage();

    State state_ = State::Firmware;
    unsigned entryRequests_ = 0;
    std::vector<std::uint8_t> buffer_;
    SimClock::time_point lastByte_{};
    SimClock::time_point eraseDoneAt_{};
    unsigned blockCount_ = 0;
    unsigned nextBlock_ = 0;
    std::map<unsigned, unsigned> tries_;
    bool silent_ = false;
    std::vector<std::uint8_t> image_;
    std::FILE* log_ = nullptr;
};

} // namespace km7sim
