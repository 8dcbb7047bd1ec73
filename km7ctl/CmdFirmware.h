// km7ctl's firmware commands: `fwinfo FILE [--type N]` shows what a firmware
// file holds and whether it fits a device type; `flash FILE [--force-type]`
// writes it into the local multiplexer through its bootloader, as the update
// window does, with its progress on stderr.
#pragma once

#include "update/UUpdate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace km7ctl {

struct FirmwareOptions {
    std::string file;
    int type = -1; // fwinfo --type; -1: identify the device
    bool forceType = false;
};

// The options every command has (before or after its name).
struct CommonOptions {
    std::string port;
    bool remote = false;
    std::string settings;
    std::string library;
    std::string exeDir; // the folder of km7ctl: serial.so and km7tl.ini
};

struct FirmwareCommands {
    CLI::App* info = nullptr;
    CLI::App* flash = nullptr;
    bool Parsed() const;
};

// Adds `fwinfo` and `flash` to `app`, their options stored in `options`;
// `footer` goes under each command's help.
FirmwareCommands AddFirmwareCommands(CLI::App& app, FirmwareOptions& options, const std::string& footer);

// Runs the parsed command; returns the exit status.
int RunFirmwareCommand(const FirmwareCommands& commands, const FirmwareOptions& options,
                       const CommonOptions& common);

// The exit status of a finished transfer: 0 only when the bootloader
// answered 4 (the image is in the flash).
int ExitForUpdate(const km7::UpdateResult& result);

// One progress line: "[#####...]  48%  3932/8192 blocks  11.2 KiB/s  0:23 left"
// (`bar` false: without the bar).
std::string ProgressLine(const km7::UpdateProgress& p, std::chrono::steady_clock::duration elapsed, bool bar);

} // namespace km7ctl
