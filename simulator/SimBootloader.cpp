/*
 * Runs the simulated bootloader as a state machine over BootOptions. Enter moves it from Firmware
 * to AwaitSize. Feed adds bytes to buffer_, and TakeFrames cuts them into fixed-length frames (6
 * bytes for size and end frames, 262 for blocks). HandleFrame and HandleBlock judge each frame,
 * and Reply logs the result byte and queues it. An accepted size frame starts Erasing, and input
 * is dropped during the erase. Timed, called at the start of Feed or by the caller at NextEvent's
 * time, sends the erase-done byte and answers a buffer left incomplete after the gap.
 */
#include "simulator/SimBootloader.h"

#include "link/Frame.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace km7sim {

namespace {

constexpr std::size_t kBlockBytes = 256;
constexpr std::size_t kBlockFrameSize = 2 + 2 + kBlockBytes + 2; // start, number, data, CRC
constexpr std::size_t kShortFrameSize = 6;                        // size and end frames
constexpr unsigned kMaxBlocks = 8192;                             // 2 MiB of flash

// Two upper-case digits per byte, high nibble first; {0x4B, 0x07} gives "4B07".
std::string Hex(const std::uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0x0F];
    }
    return s;
}

// A negative answer sends no byte and is logged as "none"; 20 is logged as "14".
std::string AnswerText(int answer)
{
    if (answer < 0)
        return "none";
    const std::uint8_t b = static_cast<std::uint8_t>(answer);
    return Hex(&b, 1);
}

bool StartsFrame(const std::vector<std::uint8_t>& f)
{
    // Both leading bytes must be kFrameStart; a vector shorter than two bytes fails.
    return f.size() >= 2 && f[0] == km7::kFrameStart && f[1] == km7::kFrameStart;
}

// The CRC at the end of a data frame matches its data.
bool CrcOk(const std::vector<std::uint8_t>& f)
{
    // Callers pass only 6- or 262-byte frames, so this cannot wrap. For a block, n is 258: the
    // number plus 256 data bytes. The CRC is stored high byte first.
    const std::size_t n = f.size() - 4;
    const std::uint16_t crc = km7::Crc16(f.data() + 2, n);
    return f[2 + n] == (crc >> 8) && f[3 + n] == (crc & 0xFF);
}

// "none" or a byte value.
bool ParseAnswer(const std::string& text, int& value)
{
    if (text == "none") {
        value = -1;
        return true;
    }
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    // The empty check matters because strtol on "" leaves end at the terminator, which would
    // otherwise pass.
    if (text.empty() || !end || *end || v < 0 || v > 255)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Comma-separated answers; one bad part fails the whole list. An empty string yields no parts and
// returns false. A trailing comma adds nothing. On failure the list may be left partly filled.
bool ParseAnswers(const std::string& text, std::vector<int>& values)
{
    values.clear();
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        int v = 0;
        if (!ParseAnswer(part, v))
            return false;
        values.push_back(v);
    }
    return !values.empty();
}

// Decimal only, unlike answers. Empty text is rejected for the same reason as in ParseAnswer.
bool ParseCount(const std::string& text, int& value, long low, long high)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || !end || *end || v < low || v > high)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

// rfind at position 0 is a prefix test.
bool IsBootOption(const std::string& name) { return name.rfind("--boot-", 0) == 0; }

// Each name sets one BootOptions field. A failed --boot-entry can leave entryAnswers cleared or
// partial, while the single-answer and count parsers leave their field unchanged.
bool ParseBootOption(const std::string& name, const std::string& value, BootOptions& o, std::string& error)
{
    bool ok = true;
    if (name == "--boot-entry") {
        ok = ParseAnswers(value, o.entryAnswers);
    } else if (name == "--boot-size") {
        ok = ParseAnswer(value, o.sizeAnswer);
    } else if (name == "--boot-erase-ms") {
        ok = ParseCount(value, o.eraseMs, 0, 3600000);
    } else if (name == "--boot-erase") {
        ok = ParseAnswer(value, o.eraseDone);
    } else if (name == "--boot-block") {
        // For example, "5=22,1" answers block 5's first try with 22 and checks later tries as
        // usual. Giving the same K again replaces its list.
        const auto eq = value.find('=');
        int block = 0;
        std::vector<int> answers;
        ok = eq != std::string::npos && ParseCount(value.substr(0, eq), block, 0, kMaxBlocks - 1) &&
             ParseAnswers(value.substr(eq + 1), answers);
        if (ok)
            o.blockAnswers[static_cast<unsigned>(block)] = answers;
    } else if (name == "--boot-end") {
        ok = ParseAnswer(value, o.endAnswer);
    } else if (name == "--boot-silent-from") {
        ok = ParseCount(value, o.silentFrom, 0, kMaxBlocks - 1);
    } else if (name == "--boot-gap-ms") {
        ok = ParseCount(value, o.gapMs, 1, 60000);
    } else if (name == "--boot-image") {
        o.imagePath = value;
    } else if (name == "--boot-log") {
        o.logPath = value;
    } else {
        error = "unknown option " + name;
        return false;
    }
    if (!ok)
        error = "bad value for " + name + ": " + value;
    return ok;
}

const char* BootHelp()
{
    return "bootloader (entered by command 100; ANSWER is a byte value or \"none\"):\n"
           "  --boot-entry A[,A...]   answers to successive entry requests, the last repeats (default 1)\n"
           "  --boot-size ANSWER      answer to the size frame (default 2: erasing starts)\n"
           "  --boot-erase-ms N       erase time (default 2000)\n"
           "  --boot-erase ANSWER     the erase-done byte (default 3)\n"
           "  --boot-block K=A[,A...] answers to the tries of block K, the last repeats; 1 = check as usual\n"
           "  --boot-end ANSWER       answer to the end frame after all blocks (default 4)\n"
           "  --boot-silent-from K    no answer from block K on\n"
           "  --boot-gap-ms N         a pause that ends a cut frame, answered 20 (default 50)\n"
           "  --boot-image FILE       write the received image here when the flash is written (4)\n"
           "  --boot-log FILE         one line per frame: \"entry|frame HEX -> ANSWER\", \"erase-done -> ANSWER\"\n"
           "  A block out of order is answered 21, a bad CRC 22, a block beyond the size 23, an end\n"
           "  frame before every block 20. After an end frame answered 1 or 4 the firmware runs again;\n"
           "  until then an entry request on its own starts the bootloader's reception again.\n";
}

// Closes the log that Log opened on first use.
SimBootloader::~SimBootloader()
{
    if (log_)
        std::fclose(log_);
}

// The log opens lazily in append mode, so runs add to an existing file. A failed open is retried
// on every later line. The flush after each line keeps the file readable while the simulator runs.
void SimBootloader::Log(const std::string& line)
{
    if (options.logPath.empty())
        return;
    if (!log_)
        log_ = std::fopen(options.logPath.c_str(), "a");
    if (!log_)
        return;
    std::fprintf(log_, "%s\n", line.c_str());
    std::fflush(log_);
}

// A negative answer is still logged but adds no byte to out.
void SimBootloader::Reply(const std::string& what, int answer, std::vector<std::uint8_t>& out)
{
    Log(what + " -> " + AnswerText(answer));
    if (answer >= 0)
        out.push_back(static_cast<std::uint8_t>(answer));
}

// Overwrites the file with the whole image, zeros where no block came. A failed open is ignored. A
// later answer of 4 writes the file again.
void SimBootloader::WriteImage()
{
    if (options.imagePath.empty())
        return;
    if (std::FILE* f = std::fopen(options.imagePath.c_str(), "wb")) {
        std::fwrite(image_.data(), 1, image_.size(), f);
        std::fclose(f);
    }
}

std::vector<std::uint8_t> SimBootloader::Enter(const std::vector<std::uint8_t>& frame, SimClock::time_point)
{
    const auto& list = options.entryAnswers;
    // The count of requests picks the answer, and the last answer repeats: with "5,1" the first
    // request gets 5 and every later one gets 1. entryRequests_ is never reset. An empty list
    // falls back to 1.
    const int answer = list.empty() ? 1 : list[std::min<std::size_t>(entryRequests_, list.size() - 1)];
    ++entryRequests_;
    std::vector<std::uint8_t> out;
    Reply("entry " + Hex(frame.data(), frame.size()), answer, out);
    // Only 1 restarts reception. blockCount_, nextBlock_ and image_ stay as they are until the
    // next accepted size frame.
    if (answer == 1) {
        state_ = State::AwaitSize;
        buffer_.clear();
        tries_.clear();
        silent_ = false;
    }
    return out;
}

std::vector<std::uint8_t> SimBootloader::Feed(const std::uint8_t* data, std::size_t size, SimClock::time_point now)
{
    // Timed runs first so that an erase which ended before these bytes lets them count as blocks.
    std::vector<std::uint8_t> out = Timed(now);
    if (state_ == State::Firmware || state_ == State::Erasing)
        return out; // an erasing flash hears nothing
    buffer_.insert(buffer_.end(), data, data + size);
    // Restarts the gap timer that NextEvent and Timed measure from.
    lastByte_ = now;
    TakeFrames(now, out);
    return out;
}

void SimBootloader::TakeFrames(SimClock::time_point now, std::vector<std::uint8_t>& out)
{
    // Stops on an incomplete frame, keeping the rest for the next Feed, or when a frame moves the
    // state out of reception.
    while (state_ == State::AwaitSize || state_ == State::Blocks) {
        std::size_t need = kShortFrameSize;
        if (state_ == State::Blocks) {
            if (buffer_.size() < 4)
                return;
            // In Blocks the first four bytes decide the length: start bytes followed by block
            // number 0xFFFF mean a 6-byte end frame, and anything else means 262 bytes.
            const bool endFrame = StartsFrame(buffer_) && buffer_[2] == 0xFF && buffer_[3] == 0xFF;
            need = endFrame ? kShortFrameSize : kBlockFrameSize;
        }
        if (buffer_.size() < need)
            return;
        const std::vector<std::uint8_t> frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(need));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(need));
        const std::string hex = Hex(frame.data(), frame.size());
        const std::vector<std::uint8_t> entry = km7::BuildFrame(100, nullptr, 0);
        Reply((frame == entry ? "entry " : "frame ") + hex, HandleFrame(frame, now), out);
    }
    buffer_.clear(); // the firmware runs again or the flash is erased: the rest is lost
}

int SimBootloader::HandleFrame(const std::vector<std::uint8_t>& f, SimClock::time_point now)
{
    if (silent_)
        return -1;
    // In AwaitSize, a repeated entry request is answered 1. Otherwise the frame needs start bytes,
    // a good CRC and 1..kMaxBlocks blocks.
    if (state_ == State::AwaitSize) {
        if (f == km7::BuildFrame(100, nullptr, 0))
            return 1; // asked again: still ready
        if (!StartsFrame(f))
            return 21;
        if (!CrcOk(f))
            return 22;
        // Big-endian count: bytes 01 00 mean 256 blocks, a 65536-byte image.
        const unsigned count = (static_cast<unsigned>(f[2]) << 8) | f[3];
        if (count == 0 || count > kMaxBlocks)
            return 23;
        // Any other sizeAnswer is sent, but the state stays AwaitSize, so a new size frame is
        // expected.
        if (options.sizeAnswer == 2) {
            state_ = State::Erasing;
            eraseDoneAt_ = now + std::chrono::milliseconds(options.eraseMs);
            blockCount_ = count;
            nextBlock_ = 0;
            image_.assign(static_cast<std::size_t>(count) * kBlockBytes, 0);
        }
        return options.sizeAnswer;
    }
    // TakeFrames gives 6 bytes in Blocks only for start bytes followed by number 0xFFFF.
    if (f.size() == kShortFrameSize) { // the end frame
        if (!CrcOk(f))
            return 22;
        if (nextBlock_ < blockCount_)
            return 20; // not every block has arrived
        const int answer = options.endAnswer;
        if (answer == 4)
            WriteImage();
        // Other answers leave the state in Blocks, so the end frame can be sent again.
        if (answer == 1 || answer == 4)
            state_ = State::Firmware; // the new firmware starts
        return answer;
    }
    return HandleBlock(f);
}

int SimBootloader::HandleBlock(const std::vector<std::uint8_t>& f)
{
    // The checks run in this order: start bytes, silence, forced answer, CRC, range, sequence. A
    // forced answer therefore overrides the CRC and order checks.
    if (!StartsFrame(f))
        return 21;
    const unsigned k = (static_cast<unsigned>(f[2]) << 8) | f[3];
    if (options.silentFrom >= 0 && k >= static_cast<unsigned>(options.silentFrom)) {
        // silent_ also mutes Timed's answers. Only an Enter answered 1 clears it.
        silent_ = true;
        return -1;
    }
    int forced = 1;
    if (auto it = options.blockAnswers.find(k); it != options.blockAnswers.end() && !it->second.empty()) {
        const auto& list = it->second;
        // Every arrival of block k uses up one try; Enter clears the counts.
        forced = list[std::min<std::size_t>(tries_[k]++, list.size() - 1)];
    }
    if (forced != 1 && forced != 4)
        return forced; // the block is not taken
    if (!CrcOk(f))
        return 22;
    if (k >= blockCount_)
        return 23;
    // Accepts the next block or a resend of the previous one. With nextBlock_ 5, blocks 5 and 4
    // pass, and 4 only overwrites its data.
    if (k != nextBlock_ && k + 1 != nextBlock_)
        return 21; // neither the next block nor the last one again
    // Copies the 256 data bytes after the start and number bytes; k < blockCount_ keeps this
    // inside image_.
    std::copy(f.begin() + 4, f.begin() + 4 + kBlockBytes, image_.begin() + static_cast<std::ptrdiff_t>(k * kBlockBytes));
    if (k == nextBlock_)
        ++nextBlock_;
    if (forced == 4)
        WriteImage(); // the program may still send the blocks it has left
    return forced;
}

std::vector<std::uint8_t> SimBootloader::Timed(SimClock::time_point now)
{
    std::vector<std::uint8_t> out;
    if (state_ == State::Erasing && now >= eraseDoneAt_) {
        // Only 3 opens the blocks; any other byte sends the program back to needing a size frame.
        const int v = silent_ ? -1 : options.eraseDone;
        Reply("erase-done", v, out);
        state_ = v == 3 ? State::Blocks : State::AwaitSize;
        buffer_.clear();
    }
    // After gapMs with no new bytes, the partial buffer counts as one frame. With the default 50
    // ms, bytes that arrive at t are judged at t+50 ms.
    if ((state_ == State::AwaitSize || state_ == State::Blocks) && !buffer_.empty() &&
        now - lastByte_ >= std::chrono::milliseconds(options.gapMs)) {
        const std::vector<std::uint8_t> frame = std::move(buffer_);
        // A moved-from vector is valid but unspecified, so it is cleared.
        buffer_.clear();
        if (frame == km7::BuildFrame(100, nullptr, 0)) {
            // The entry request on its own, amid the blocks: the program
            // starts again.
            Reply("entry " + Hex(frame.data(), frame.size()), silent_ ? -1 : 1, out);
            // tries_ and the received blocks are kept, unlike in Enter.
            if (!silent_)
                state_ = State::AwaitSize;
        } else {
            Reply("frame " + Hex(frame.data(), frame.size()) + " (cut)", silent_ ? -1 : 20, out);
        }
    }
    return out;
}

// Returns the erase deadline while Erasing, or the gap deadline while bytes wait, so the caller
// need not poll. It returns nothing otherwise.
std::optional<SimClock::time_point> SimBootloader::NextEvent() const
{
    if (state_ == State::Erasing)
        return eraseDoneAt_;
    if ((state_ == State::AwaitSize || state_ == State::Blocks) && !buffer_.empty())
        return lastByte_ + std::chrono::milliseconds(options.gapMs);
    return std::nullopt;
}

} // namespace km7sim
