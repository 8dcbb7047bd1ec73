/*
 * Runs a firmware transfer to the bootloader on a worker thread and reports each step to an
 * observer on the window thread. Start copies the padded image and reserves the line, then spawns
 * Run, which calls Transfer. Transfer goes through these steps: the entry request (with retries),
 * the size frame, a wait for the erase result byte, each 256-byte block frame (with retries) and
 * the end frame. current_ is written only by the worker until Run posts a copy. Report hands each
 * callback to the window thread and blocks until it has run, so observer calls happen in order and
 * the worker never outruns the display. Run's final post frees the line, clears running_ and calls
 * OnFinished, which lets Wait and the destructor return.
 */
#include "update/UUpdate.h"

#include "link/Frame.h"
#include "link/ULink.h"
#include "update/FirmwareImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

namespace km7 {

namespace {

using TimePoint = LinkClock::time_point;

const char* const kAttemptText = " Attempting to write KM-7-TL software";
const char* const kCannotEnterText = " Can't enter bootloader mode!";
const char* const kWriteErrorText = " Error write buffer to COM-port!";
const char* const kNoAnswerText = " No answer from COM-port!";
const char* const kTerminatedText = " Terminated by user!";
const char* const kErasedText = " FLASH erased OK.";
const char* const kNotErasedNoAnswerText = " FLASH not erased (no answer)!";
const char* const kWritingText = " FLASH writing ...";
const char* const kWritingTerminatedText = " FLASH writing terminated by user!";
const char* const kNotWrittenText = " KM-7-TL software has NOT been written!";

// A read is cut into slices this long, so that an abort is noticed soon.
constexpr int kReadSliceMs = 100;

// The buffer holds two hex digits and the terminator. Every uint8_t value fits.
std::string Hex2(std::uint8_t v)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(v));
    return text;
}

// The table text of a result byte, empty for the values without one.
std::string TableText(std::uint8_t v)
{
    switch (v) {
    case boot::Erasing: return " FLASH erasing .";
    case boot::Erased: return kErasedText;
    case boot::Written: return " KM-7-TL software has been written successfully.";
    case boot::UnknownCommand: return " Unknown command!";
    case boot::LengthError: return " Write buffer: error in length!";
    case boot::HeaderError: return " Write buffer: error in header!";
    case boot::CrcError: return " Write buffer: error in CRC16!";
    case boot::TooLarge: return " Can't fit software to FLASH!";
    case boot::CannotOpen: return " Can't open FLASH!";
    case boot::CannotUnprotect: return " Can't unprotect FLASH!";
    case boot::CannotErase: return " Can't erase FLASH!";
    case boot::CannotWrite: return " Can't write FLASH!";
    default: return "";
    }
}

std::string UnknownResultText(std::uint8_t v) { return " Unknown result: 0x" + Hex2(v) + "!"; }

} // namespace

// ---------------------------------------------------------------- frames

std::vector<std::uint8_t> BootEntryRequest() { return BuildFrame(boot::EntryCommand, nullptr, 0); }

// Layout: two start bytes, the payload, then the CRC-16 of the payload alone, high byte first. A
// frame is therefore always n + 4 bytes long.
std::vector<std::uint8_t> DataFrame(const std::uint8_t* data, std::size_t n)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(n + 4);
    frame.push_back(kFrameStart);
    frame.push_back(kFrameStart);
    frame.insert(frame.end(), data, data + n);
    const std::uint16_t crc = Crc16(data, n);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

// Sends the block count high byte first, so 4 blocks go as 00 04.
std::vector<std::uint8_t> SizeFrame(std::uint16_t blockCount)
{
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(blockCount >> 8),
                                  static_cast<std::uint8_t>(blockCount & 0xFF)};
    return DataFrame(data, 2);
}

// The payload is the 16-bit block index, high byte first, followed by 256 image bytes starting at
// k * 256. The caller must supply at least (k + 1) * 256 bytes.
std::vector<std::uint8_t> BlockFrame(const std::uint8_t* image, std::uint16_t k)
{
    std::uint8_t data[2 + kImageBlockSize];
    data[0] = static_cast<std::uint8_t>(k >> 8);
    data[1] = static_cast<std::uint8_t>(k & 0xFF);
    std::copy_n(image + static_cast<std::size_t>(k) * kImageBlockSize, kImageBlockSize, data + 2);
    return DataFrame(data, sizeof data);
}

// Index 0xFFFF can never be a block index, since blockCount is at most 8192. Transfer sends this
// frame after the last block.
std::vector<std::uint8_t> EndFrame()
{
    const std::uint8_t data[2] = {0xFF, 0xFF};
    return DataFrame(data, 2);
}

// ---------------------------------------------------------------- result bytes

BootResult EntryResult(std::uint8_t v)
{
    // Only Accepted lets Enter proceed. Every other byte, including error codes, asks for another
    // try.
    if (v == boot::Accepted)
        return {BootAnswer::Success, {}};
    if (v == boot::NotYet)
        return {BootAnswer::TryAgain, {}};
    // Only the values the entry request can mean have their table text.
    const bool known = v == boot::Erasing || v == boot::Erased || v == boot::Written || v == boot::UnknownCommand ||
                       v == boot::LengthError || v == boot::HeaderError || v == boot::CrcError;
    return {BootAnswer::TryAgain, {known ? TableText(v) : UnknownResultText(v), Severity::Error}};
}

BootResult DataFrameResult(std::uint8_t v)
{
    switch (v) {
    case boot::Accepted: return {BootAnswer::Success, {}};
    case boot::Erasing:
    case boot::Written: return {BootAnswer::Success, {TableText(v), Severity::Success}};
    default: break;
    }
    // 0 and 10 belong to the entry request, 3 comes only as the erase-done
    // byte: to a data frame they are results like any unknown one.
    const bool known = v >= boot::LengthError && v <= boot::CannotWrite;
    return {BootAnswer::Failure, {known ? TableText(v) : UnknownResultText(v), Severity::Error}};
}

// ---------------------------------------------------------------- TUpdate

TUpdate::TUpdate(SerialPort& port, WindowThread& window, UpdateObserver& observer, TDeviceLink* line)
    : port_(port), window_(window), observer_(observer), line_(line)
{
}

// quiet_ is set first, so that no observer callback runs while the object is being torn down. Wait
// then keeps handling window messages, so pending Report calls and Run's final post can still
// complete.
TUpdate::~TUpdate()
{
    quiet_ = true;
    Abort();
    Wait();
    if (thread_.joinable())
        thread_.join();
}

bool TUpdate::Start(const std::uint8_t* image, std::uint16_t blockCount, const UpdateTimeouts& timeouts)
{
    // Refuses a second start while a transfer runs, and refuses counts outside 1..8192, the most
    // blocks the 2 MiB buffer holds.
    if (running_ || !image || blockCount == 0 || blockCount > kMaxImageBlocks)
        return false;
    if (thread_.joinable())
        thread_.join(); // the last transfer's worker, ended already
    // Keeps a private copy, so the caller's buffer may change or go away while the worker runs.
    image_.assign(image, image + static_cast<std::size_t>(blockCount) * kImageBlockSize);
    blockCount_ = blockCount;
    timeouts_ = timeouts;
    current_ = UpdateResult{};
    // Running from here on: a message processed while the line is awaited
    // cannot start a second transfer, and a stop asked for meanwhile holds.
    running_ = true;
    stop_ = false;
    abort_ = false;
    // When ReserveLine fails, running_ is cleared again and no thread is started, so the caller
    // may try again later.
    if (line_ && !line_->ReserveLine()) {
        running_ = false;
        return false;
    }
    lineHeld_ = line_ != nullptr;
    // The worker uses this object until its final post runs. That is why the destructor waits for
    // running_ to clear before joining.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TUpdate::Abort()
{
    {
        // Setting the flag under the mutex ensures that a Pause already inside wait_for sees it
        // when woken, rather than missing the notification.
        std::lock_guard<std::mutex> lock(pauseMutex_);
        abort_ = true;
    }
    pauseCv_.notify_all();
}

void TUpdate::Wait()
{
    // Returns once Run's final post has executed on the window thread.
    while (running_)
        window_.ProcessMessages();
}

bool TUpdate::Aborting() const { return abort_ || (line_ && line_->Aborting()); }

void TUpdate::Report(const std::function<void(UpdateObserver&)>& fn)
{
    // The promise is shared with the posted closure, so it stays alive however long the post
    // waits. fn may be captured by reference because this call blocks until the closure has
    // finished with it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    window_.Post([this, &fn, done] {
        // The worker goes on even when the handler throws.
        struct Release {
            std::shared_ptr<std::promise<void>> p;
            ~Release() { p->set_value(); }
        } release{done};
        // While quiet_ is set, the closure still runs and releases the worker, but the observer is
        // skipped.
        if (!quiet_)
            fn(observer_);
    });
    finished.wait();
}

void TUpdate::Show(const std::string& text, Severity severity)
{
    // The last message is stored before it is shown, so the result that Run posts carries it.
    current_.last = {text, severity};
    Report([&](UpdateObserver& o) { o.OnMessage(text, severity); });
}

void TUpdate::Fail(UpdateEnd end, bool noAnswer)
{
    current_.end = end;
    current_.noAnswer = noAnswer;
}

void TUpdate::Pause(int ms)
{
    // On a virtual clock, the sleep is taken on that clock and an abort does not cut it short.
    if (port_.Clock().Virtual()) {
        port_.Clock().Sleep(std::chrono::milliseconds(std::max(ms, 0)));
        return;
    }
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // A negative ms is clamped to 0. The wait ends early as soon as abort_ is set.
    pauseCv_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [this] { return abort_.load(); });
}

int TUpdate::ReadByte(int timeoutMs, bool eraseDots)
{
    LinkClock& clock = port_.Clock();
    const TimePoint start = clock.Now();
    // A port with a long round trip adds its extra to every wait.
    const TimePoint deadline = start + std::chrono::milliseconds(std::max(timeoutMs, 0) + port_.ExtraTimeoutMs());
    // A dot period of 0 or less is raised to 1 ms, so nextDot always advances.
    const auto dotPeriod = std::chrono::milliseconds(std::max(timeouts_.eraseDotMs, 1));
    TimePoint nextDot = start + dotPeriod;
    for (;;) {
        const TimePoint now = clock.Now();
        // A line that went away answers nothing more.
        if (now >= deadline || Aborting() || !port_.Connected())
            return -1;
        if (eraseDots && now >= nextDot) {
            Report([](UpdateObserver& o) { o.OnEraseDot(); });
            nextDot += dotPeriod;
            continue;
        }
        // Each slice is the shortest of: the time left, 100 ms, and (when printing dots) the time
        // to the next dot. With a 250 ms dot period, the slices run 100, 100 and 50 ms, then the
        // dot is reported.
        TimePoint sliceEnd = std::min(deadline, now + std::chrono::milliseconds(kReadSliceMs));
        if (eraseDots)
            sliceEnd = std::min(sliceEnd, nextDot);
        // Rounds up and never goes below 1 ms, so a short remainder does not turn into a zero
        // timeout.
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(sliceEnd - now).count();
        port_.SetReadTimeout(static_cast<int>(std::max<long long>(slice, 1)));
        std::uint8_t b = 0;
        if (port_.Read(&b, 1) == 1)
            return b;
    }
}

bool TUpdate::Enter()
{
    if (!port_.Connected()) {
        Fail(UpdateEnd::PortClosed);
        return false;
    }
    // The same request bytes are sent on every try.
    const std::vector<std::uint8_t> request = BootEntryRequest();
    std::string message = kCannotEnterText; // shown only after the last try
    bool silent = false;
    // Each try shows a dot, writes the request and waits entryMs for one result byte. A short
    // write ends at once, with no further tries.
    for (int attempt = 0; attempt < boot::EntryTries; ++attempt) {
        if (!port_.Connected()) {
            Fail(UpdateEnd::PortClosed);
            return false;
        }
        if (Aborting()) {
            Fail(UpdateEnd::Aborted);
            Show(kTerminatedText, Severity::Error);
            return false;
        }
        Report([](UpdateObserver& o) { o.OnAppendDot(); });
        if (port_.Write(request.data(), static_cast<int>(request.size())) < static_cast<int>(request.size())) {
            Fail(UpdateEnd::EntryFailed);
            Show(kWriteErrorText, Severity::Error);
            return false;
        }
        // After the last try, only the most recent failure is shown. A missing answer marks the
        // end as noAnswer, and an error byte shows its text.
        const int v = ReadByte(timeouts_.entryMs);
        if (v < 0) {
            message = kNoAnswerText;
            silent = true;
        } else {
            const BootResult r = EntryResult(static_cast<std::uint8_t>(v));
            if (r.answer == BootAnswer::Success)
                return true;
            if (v == boot::NotYet)
                continue; // the firmware is not ready yet: no stop honoured here
            message = r.text.text;
            silent = false;
        }
        // A stop asked for is honoured only after a try that got no answer or an error byte.
        if (stop_) {
            Fail(UpdateEnd::Stopped);
            Show(kTerminatedText, Severity::Error);
            return false;
        }
    }
    Fail(UpdateEnd::EntryFailed, silent);
    Show(message, Severity::Error);
    return false;
}

bool TUpdate::Exchange(const std::vector<std::uint8_t>& frame, int timeoutMs)
{
    if (!port_.Connected()) {
        Fail(UpdateEnd::PortClosed);
        return false;
    }
    // A short write is reported as a port close when the port is gone. Otherwise it is a write
    // error, and the caller's retry loop may send the frame again.
    if (port_.Write(frame.data(), static_cast<int>(frame.size())) < static_cast<int>(frame.size())) {
        if (!port_.Connected()) {
            Fail(UpdateEnd::PortClosed);
            return false;
        }
        current_.noAnswer = false;
        Show(kWriteErrorText, Severity::Error);
        return false;
    }
    const int v = ReadByte(timeoutMs);
    // A lost port takes precedence, so Run can report it through PortLost.
    if (v < 0 && !port_.Connected()) {
        Fail(UpdateEnd::PortClosed);
        return false;
    }
    if (v < 0) {
        // A read that ended because of an abort is not counted as a missing answer and shows
        // nothing.
        current_.noAnswer = !Aborting();
        if (!Aborting())
            Show(kNoAnswerText, Severity::Error);
        return false;
    }
    current_.noAnswer = false;
    const BootResult r = DataFrameResult(static_cast<std::uint8_t>(v));
    if (!r.text.text.empty())
        Show(r.text.text, r.text.severity);
    // Recorded even if another frame follows, so Transfer can skip the end frame once the
    // bootloader has confirmed the image.
    if (v == boot::Written)
        current_.written = true;
    return r.answer == BootAnswer::Success;
}

bool TUpdate::CheckAbort()
{
    if (!Aborting())
        return false;
    Fail(UpdateEnd::Aborted);
    Show(kTerminatedText, Severity::Error);
    return true;
}

void TUpdate::FrameFailed(UpdateEnd end)
{
    // Keeps an earlier port close or an abort as the end. Otherwise it records the given end,
    // together with whether the last exchange got no answer.
    if (current_.end == UpdateEnd::PortClosed || CheckAbort())
        return;
    Fail(end, current_.noAnswer);
}

void TUpdate::PortLost()
{
    // Whatever went before, nothing is confirmed now: say so.
    Show(kNotWrittenText, Severity::Error);
}

void TUpdate::Transfer()
{
    Show(kAttemptText, Severity::Progress);
    port_.ClearBuffers();

    // Enter records its own failure. CheckAbort catches an abort asked for just after a successful
    // entry.
    if (!Enter() || CheckAbort())
        return;
    // The size frame's answer uses the entry timeout, not the block timeout.
    if (!Exchange(SizeFrame(blockCount_), timeouts_.entryMs)) {
        FrameFailed(UpdateEnd::SizeFailed);
        return;
    }

    Report([](UpdateObserver& o) { o.OnEraseWait(true); });
    // The observer is told both when the erase wait starts and when it ends, whatever byte
    // arrives. Dots are reported while the wait lasts.
    const int erased = ReadByte(timeouts_.eraseMs, true);
    Report([](UpdateObserver& o) { o.OnEraseWait(false); });
    if (CheckAbort())
        return;
    if (erased < 0 && !port_.Connected()) {
        Fail(UpdateEnd::PortClosed);
        return;
    }
    if (erased < 0) {
        Fail(UpdateEnd::EraseFailed, true);
        Show(kNotErasedNoAnswerText, Severity::Error);
        return;
    }
    // Any answer byte other than Erased, Erasing included, counts as a failed erase and is shown
    // in hex.
    if (erased != boot::Erased) {
        Fail(UpdateEnd::EraseFailed);
        Show(" FLASH not erased (error 0x" + Hex2(static_cast<std::uint8_t>(erased)) + ")!", Severity::Error);
        return;
    }
    Show(kErasedText, Severity::Success);
    // Waits erasedPauseMs before the first block, ending early on an abort.
    Pause(timeouts_.erasedPauseMs);
    Show(kWritingText, Severity::Success);
    Report([](UpdateObserver& o) { o.OnProgressReset(); });

    for (std::uint16_t k = 0; k < blockCount_; ++k) {
        if (CheckAbort())
            return;
        const std::vector<std::uint8_t> frame = BlockFrame(image_.data(), k);
        bool taken = false;
        // Each block gets up to FrameTries exchanges. Retries stop at once when an abort is asked
        // for.
        for (int attempt = 0; attempt < boot::FrameTries && !taken && !Aborting(); ++attempt)
            taken = Exchange(frame, timeouts_.blockMs);
        if (!taken) {
            FrameFailed(UpdateEnd::BlockFailed);
            return;
        }
        current_.blocksDone = k + 1u;
        UpdateProgress p;
        p.percent = static_cast<int>(static_cast<unsigned>(k) * 100u / blockCount_);
        p.blocksDone = k + 1u;
        p.blockCount = blockCount_;
        // Counts whole 256-byte blocks, so the last value can exceed Length() by the padding.
        p.bytesDone = (k + 1u) * kImageBlockSize;
        Report([&p](UpdateObserver& o) { o.OnProgress(p); });
        // A stop is checked only after a block has been confirmed, so no block is left half-sent.
        if (stop_) {
            Report([](UpdateObserver& o) { o.OnProgressReset(); });
            Fail(UpdateEnd::Stopped);
            Show(kWritingTerminatedText, Severity::Error);
            return;
        }
    }

    // A result 4 during the blocks: the bootloader has the whole image.
    if (current_.written || CheckAbort())
        return;
    const std::vector<std::uint8_t> frame = EndFrame();
    bool taken = false;
    // The end frame is retried like a block.
    for (int attempt = 0; attempt < boot::FrameTries && !taken && !Aborting(); ++attempt)
        taken = Exchange(frame, timeouts_.blockMs);
    if (!taken) {
        FrameFailed(UpdateEnd::EndFailed);
        // Only a plain end-frame failure shows the not-written text here. A port close shows it
        // through PortLost in Run, and an abort has already shown its own text.
        if (current_.end == UpdateEnd::EndFailed)
            Show(kNotWrittenText, Severity::Error);
    } else if (!current_.written) {
        // Taken without a 4: the image is not confirmed to be in the flash.
        Show(kNotWrittenText, Severity::Error);
    }
}

void TUpdate::Run()
{
    // Transfer's early returns leave current_.end set by Fail. A transfer that completes leaves it
    // at its default.
    Transfer();
    if (current_.end == UpdateEnd::PortClosed)
        PortLost();

    // The end notification: the line is free before the front end hears of
    // it, so that it may start again or issue commands from there.
    const UpdateResult result = current_;
    // The result is copied, so the window thread never reads current_ while it is changing.
    window_.Post([this, result] {
        result_ = result;
        if (lineHeld_) {
            lineHeld_ = false;
            line_->ReleaseLine();
        }
        // running_ is cleared before OnFinished, so the observer may call Start again from inside
        // its handler.
        running_ = false;
        if (!quiet_)
            observer_.OnFinished(result);
    });
}

} // namespace km7
