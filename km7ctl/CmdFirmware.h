// What km7ctl's firmware commands make of a transfer: its exit status and
// its progress line.
#pragma once

#include "update/UUpdate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace km7ctl {

// The exit status of a finished transfer: 0 only when it ended as it should
// and the bootloader answered 4 (the image is in the flash).
int ExitForUpdate(const km7::UpdateResult& result);

// One progress line: "[#####...]  48%  3932/8192 blocks  11.2 KiB/s  0:23 left"
// (`bar` false: without the bar).
std::string ProgressLine(const km7::UpdateProgress& p, std::chrono::steady_clock::duration elapsed, bool bar);

} // namespace km7ctl
