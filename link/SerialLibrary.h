// Run-time binding of the serial-port library: the serial port of real
// ports, with the link's fixed settings applied at open.
#pragma once

#include "link/SerialPort.h"
#include "link/serial_api.h"

#include <string>

namespace km7 {

class SerialLibrary : public SerialPort {
public:
    SerialLibrary() = default;
    ~SerialLibrary() override;
    SerialLibrary(const SerialLibrary&) = delete;
    SerialLibrary& operator=(const SerialLibrary&) = delete;

    // Loads the library at `path` and resolves all fourteen operations.
    // Returns false (and leaves nothing loaded) when the file cannot be
    // loaded or any operation is missing; `Error()` then says why. The
    // optional _OpenError is taken when the library has it.
    bool Load(const std::string& path);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }

    // SerialPort. Without a loaded library the port is never open. Why the
    // last open failed comes from the library's _OpenError (SERIAL_OPEN_OK
    // after a successful open); -1 when it has none.
    bool Open(const std::string& portName) override;
    void Close() override;
    bool Connected() const override { return handle_ && connected_() != 0; }
    void ClearBuffers() override { if (handle_) clearBuffers_(1, 1); }
    void SetReadTimeout(int totalMs) override { if (handle_) readTimeouts_(0, 0, totalMs); }
    int Write(const void* bytes, int count) override { return handle_ ? write_(bytes, count) : 0; }
    int Read(void* buffer, int count) override { return handle_ ? read_(buffer, count) : 0; }
    int OpenError(std::string* detail) const override;
    LinkClock& Clock() override { return SteadyLinkClock(); }
    int ExtraTimeoutMs() const override { return handle_ && extraTimeout_ ? extraTimeout_() : 0; }

    // The names the library must export, in the order they are resolved.
    static const char* const kOperationNames[14];

private:
    void* handle_ = nullptr;
    std::string error_;
    SerialConnectedFn connected_ = nullptr;
    SerialOpenFn open_ = nullptr;
    SerialCloseFn close_ = nullptr;
    SerialClearBuffersFn clearBuffers_ = nullptr;
    SerialSetBaudrateFn setBaudrate_ = nullptr;
    SerialWriteTimeoutsFn writeTimeouts_ = nullptr;
    SerialReadTimeoutsFn readTimeouts_ = nullptr;
    SerialWriteFn write_ = nullptr;
    SerialReadFn read_ = nullptr;
    SerialSetTwoStopBitsFn setTwoStopBits_ = nullptr;
    SerialSetParityFn setParity_ = nullptr;
    SerialSetDTRFn setDTR_ = nullptr;
    SerialSetRTSFn setRTS_ = nullptr;
    SerialInputCountFn inputCount_ = nullptr;
    SerialOpenErrorFn openError_ = nullptr;
    SerialExtraTimeoutFn extraTimeout_ = nullptr; // optional
};

} // namespace km7
