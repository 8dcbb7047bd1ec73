// The firmware transfer `TUpdate`: writes a firmware image into the local
// multiplexer's flash through its bootloader, on a worker thread of its own.
//
// The running firmware is asked to hand over to the bootloader with one
// command frame (code 100, E5 E5 00 64 5B 00). From then on the program
// sends bare data frames, E5 E5 <data> <CRC-16 of the data, high byte
// first>, that the bootloader tells apart by their length and answers with
// one result byte:
//   size frame   2 data bytes: the number of 256-byte blocks     6 bytes
//   block frame  block number (2 bytes) + the block's 256 bytes  262 bytes
//   end frame    FF FF                                           6 bytes
// After the size frame the bootloader erases the flash and sends one more
// byte when it is done (3, or an error value).
//
// Every report to the front end runs on the window thread (through the
// WindowThread the link uses) while the worker waits for it. While the
// transfer runs it holds the line as a transaction does, so no command can
// reach the port in between.
#pragma once

#include "link/SerialPort.h"
#include "link/WindowThread.h"
#include "common/Tone.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace km7 {

class TDeviceLink;

// The bootloader's result bytes.
namespace boot {
constexpr std::uint8_t NotYet = 0, Accepted = 1, Erasing = 2, Erased = 3, Written = 4, UnknownCommand = 10,
                       LengthError = 20, HeaderError = 21, CrcError = 22, TooLarge = 23, CannotOpen = 24,
                       CannotUnprotect = 25, CannotErase = 26, CannotWrite = 27;
constexpr std::uint8_t EntryCommand = 100;
constexpr int EntryTries = 16;
constexpr int FrameTries = 3; // for every block and for the end frame
} // namespace boot

// The frames, exactly as they go on the line.
std::vector<std::uint8_t> BootEntryRequest(); // E5 E5 00 64 5B 00
std::vector<std::uint8_t> DataFrame(const std::uint8_t* data, std::size_t n);
std::vector<std::uint8_t> SizeFrame(std::uint16_t blockCount);
// Block `k` of `image` (which holds at least (k + 1) * 256 bytes).
std::vector<std::uint8_t> BlockFrame(const std::uint8_t* image, std::uint16_t k);
std::vector<std::uint8_t> EndFrame(); // E5 E5 FF FF 00 00

// What a result byte means to the transfer, with its text and severity.
enum class BootAnswer { Success, TryAgain, Failure };
struct BootResult {
    BootAnswer answer = BootAnswer::Failure;
    Message text; // empty text: nothing to show
};
// The answer to the entry request (its texts are shown in red, and only
// after the last try or a stop).
BootResult EntryResult(std::uint8_t value);
// The answer to a data frame.
BootResult DataFrameResult(std::uint8_t value);

// The read time-outs and pauses of a transfer; the tests shorten them.
struct UpdateTimeouts {
    int entryMs = 330;        // each entry try, and the answer to the size frame
    int eraseMs = 30000;      // the erase-done byte
    int blockMs = 1000;       // each block frame and end frame try
    int erasedPauseMs = 1000; // after " FLASH erased OK."
    int eraseDotMs = 1000;    // period of OnEraseDot while the flash is erased
};

struct UpdateProgress {
    int percent = 0;            // k * 100 / block count after block k: the bar's value
    unsigned blocksDone = 0;    // blocks the bootloader has taken
    unsigned blockCount = 0;
    std::size_t bytesDone = 0;  // 256 per block taken
};

// Where a transfer ended.
enum class UpdateEnd {
    Finished,    // the end frame was answered, or a result 4 came during the blocks
    PortClosed,  // the port was not open, or went away
    EntryFailed, // the bootloader could not be entered in 16 tries
    SizeFailed,  // the size frame was refused or not answered
    EraseFailed, // no erase-done byte, or an error value
    BlockFailed, // a block failed three times
    EndFailed,   // the end frame failed three times
    Stopped,     // the stop request was honoured
    Aborted,     // Abort, or the link is closing
};

struct UpdateResult {
    UpdateEnd end = UpdateEnd::Finished;
    bool written = false;  // the bootloader answered 4 at some point
    bool noAnswer = false; // the failure was the device's silence
    Message last;          // the message line at the end
    unsigned blocksDone = 0;

    // The transfer ended as it should and the bootloader confirmed the
    // image: a 4 followed by a failure, a stop or an abort is no success.
    bool Confirmed() const { return written && end == UpdateEnd::Finished; }
};

// What the transfer tells its front end; every call comes on the window
// thread while the worker waits. A handler must not issue commands (the
// line is held until the transfer has ended). The default does nothing.
class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;
    // Set the message line's text and severity.
    virtual void OnMessage(const std::string& text, Severity severity) { (void)text, (void)severity; }
    // Add "." to the message line (once per bootloader entry try).
    virtual void OnAppendDot() {}
    // The flash erase wait begins (true) and ends (false): the window's
    // erase timer appends a dot a second meanwhile.
    virtual void OnEraseWait(bool on) { (void)on; }
    // Once per UpdateTimeouts::eraseDotMs of the erase wait, for a front end
    // without a timer of its own: add "." to the message line.
    virtual void OnEraseDot() {}
    // The progress bar goes to 0.
    virtual void OnProgressReset() {}
    // A block was taken.
    virtual void OnProgress(const UpdateProgress& p) { (void)p; }
    // The worker has ended (the line is free again); a new transfer may be
    // started from here.
    virtual void OnFinished(const UpdateResult& r) { (void)r; }
};

class TUpdate {
public:
    // `line`: the link whose line the transfer holds while it runs (null:
    // nobody else uses the port). Everything lives longer than this object.
    TUpdate(SerialPort& port, WindowThread& window, UpdateObserver& observer, TDeviceLink* line = nullptr);
    // Aborts a running transfer and waits for it, telling the observer
    // nothing more. Window thread.
    ~TUpdate();
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;

    // Window thread. Waits for the transaction under way (processing
    // messages), takes the line and starts the worker with a copy of the
    // first `blockCount` blocks of `image`. False (and nothing started, no
    // OnFinished) while a transfer runs, for 0 or more than 8192 blocks, or
    // when the link is closing.
    bool Start(const std::uint8_t* image, std::uint16_t blockCount, const UpdateTimeouts& timeouts = {});
    // The Stop button: honoured after an entry try that got no answer or an
    // error, and after each block. Any thread.
    void Stop() { stop_ = true; }
    // Ends the transfer at the next read slice (within 100 ms), for closing
    // the program. Any thread.
    void Abort();
    // From Start until OnFinished has run. Window thread.
    bool Running() const { return running_; }
    // Processes messages until the transfer has ended. Window thread.
    void Wait();
    // The result of the last finished transfer.
    const UpdateResult& Result() const { return result_; }

private:
    void Run();
    void Transfer();
    bool Enter();
    bool Exchange(const std::vector<std::uint8_t>& frame, int timeoutMs);
    // One byte within `timeoutMs`, -1 for none; while `eraseDots`, an
    // OnEraseDot every eraseDotMs.
    int ReadByte(int timeoutMs, bool eraseDots = false);
    bool Aborting() const;
    // When aborting: the abort's end and text. True when aborting.
    bool CheckAbort();
    // After a frame failed all its tries: `end`, unless the port was closed
    // or an abort came.
    void FrameFailed(UpdateEnd end);
    // The port was found closed: the red text that nothing was written.
    void PortLost();
    void Pause(int ms);
    void Report(const std::function<void(UpdateObserver&)>& fn);
    void Show(const std::string& text, Severity severity);
    void Fail(UpdateEnd end, bool noAnswer = false);

    SerialPort& port_;
    WindowThread& window_;
    UpdateObserver& observer_;
    TDeviceLink* line_;

    // Worker state, set up by Start.
    std::vector<std::uint8_t> image_;
    std::uint16_t blockCount_ = 0;
    UpdateTimeouts timeouts_;
    UpdateResult current_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> abort_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> quiet_{false};
    bool lineHeld_ = false;
    UpdateResult result_;
    std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
    std::thread thread_;
};

} // namespace km7
