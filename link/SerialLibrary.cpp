/*
 * Loads the serial port library at run time with dlopen and calls it through function pointers.
 * Load resolves fourteen required entry points by name and fails as a whole if any is missing; it
 * also looks up two optional ones that may stay null. Unload releases the handle and clears every
 * pointer. Open, Close and OpenError all check the handle first, so before a successful Load they
 * do nothing. SteadyLinkClock supplies one process-wide clock backed by the steady clock and real
 * sleeps.
 */
#include "link/SerialLibrary.h"

#include <dlfcn.h>

#include <thread>

namespace km7 {

namespace {

class SteadyClock final : public LinkClock {
public:
    time_point Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds ms) override { std::this_thread::sleep_for(ms); }
};

} // namespace

LinkClock& SteadyLinkClock()
{
    // A function-local static is built once on the first call, is thread-safe under C++11 rules,
    // and is shared by every caller.
    static SteadyClock clock;
    return clock;
}

// Each name's index is its slot in found[] below. Reordering this table without changing the
// assignments binds the wrong functions.
const char* const SerialLibrary::kOperationNames[14] = {
    "_Connected",    "_Open",     "_Close", "_ClearBuffers", "_SetBaudrate",
    "_WriteTimeouts", "_ReadTimeouts", "_Write", "_Read", "_SetTwoStopBits",
    "_SetParity",    "_SetDTR",   "_SetRTS", "_InputCount",
};

SerialLibrary::~SerialLibrary() { Unload(); }

bool SerialLibrary::Load(const std::string& path)
{
    // Unloading first lets Load be called again. A failed load then leaves the object empty rather
    // than still holding the old library.
    Unload();
    error_.clear();
    // RTLD_NOW makes unresolved symbols fail here instead of at the first call. RTLD_LOCAL keeps
    // this library's symbols out of later symbol lookups.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        error_ = why ? why : ("cannot load " + path);
        return false;
    }
    void* found[14] = {};
    for (int i = 0; i < 14; ++i) {
        // Clears any earlier error so that a dlerror call afterwards reports only this lookup.
        dlerror();
        found[i] = dlsym(h, kOperationNames[i]);
        if (!found[i]) {
            error_ = std::string("operation ") + kOperationNames[i] + " missing in " + path;
            dlclose(h);
            return false;
        }
    }
    connected_ = reinterpret_cast<SerialConnectedFn>(found[0]);
    open_ = reinterpret_cast<SerialOpenFn>(found[1]);
    close_ = reinterpret_cast<SerialCloseFn>(found[2]);
    clearBuffers_ = reinterpret_cast<SerialClearBuffersFn>(found[3]);
    setBaudrate_ = reinterpret_cast<SerialSetBaudrateFn>(found[4]);
    writeTimeouts_ = reinterpret_cast<SerialWriteTimeoutsFn>(found[5]);
    readTimeouts_ = reinterpret_cast<SerialReadTimeoutsFn>(found[6]);
    write_ = reinterpret_cast<SerialWriteFn>(found[7]);
    read_ = reinterpret_cast<SerialReadFn>(found[8]);
    setTwoStopBits_ = reinterpret_cast<SerialSetTwoStopBitsFn>(found[9]);
    setParity_ = reinterpret_cast<SerialSetParityFn>(found[10]);
    setDTR_ = reinterpret_cast<SerialSetDTRFn>(found[11]);
    setRTS_ = reinterpret_cast<SerialSetRTSFn>(found[12]);
    inputCount_ = reinterpret_cast<SerialInputCountFn>(found[13]);
    // The two optional entry points are looked up without a check; if the library lacks them,
    // their pointers stay null.
    dlerror();
    openError_ = reinterpret_cast<SerialOpenErrorFn>(dlsym(h, "_OpenError"));
    extraTimeout_ = reinterpret_cast<SerialExtraTimeoutFn>(dlsym(h, "_ExtraTimeout"));
    handle_ = h;
    return true;
}

void SerialLibrary::Unload()
{
    if (!handle_)
        return;
    dlclose(handle_);
    handle_ = nullptr;
    connected_ = nullptr;
    open_ = nullptr;
    close_ = nullptr;
    clearBuffers_ = nullptr;
    setBaudrate_ = nullptr;
    writeTimeouts_ = nullptr;
    readTimeouts_ = nullptr;
    write_ = nullptr;
    read_ = nullptr;
    setTwoStopBits_ = nullptr;
    setParity_ = nullptr;
    setDTR_ = nullptr;
    setRTS_ = nullptr;
    inputCount_ = nullptr;
    openError_ = nullptr;
    extraTimeout_ = nullptr;
}

bool SerialLibrary::Open(const std::string& portName)
{
    if (!handle_)
        return false;
    // open_ is called only when no connection exists, so a second Open keeps the current
    // connection and just reapplies the settings below.
    if (!connected_())
        open_(portName.c_str(), 0);
    if (!connected_())
        return false;
    writeTimeouts_(0, 100);
    readTimeouts_(0, 0, 100);
    setBaudrate_(115200);
    clearBuffers_(1, 1);
    return true;
}

void SerialLibrary::Close()
{
    if (handle_ && connected_())
        close_();
}

int SerialLibrary::OpenError(std::string* detail) const
{
    if (detail)
        detail->clear();
    // Returns −1 when no library is loaded or the library lacks _OpenError; detail then stays
    // empty.
    if (!handle_ || !openError_)
        return -1;
    // The buffer is zeroed so the text is terminated even if the library writes nothing.
    char text[512] = {};
    const int category = openError_(text, static_cast<int>(sizeof text));
    if (detail)
        *detail = text;
    return category;
}

} // namespace km7
