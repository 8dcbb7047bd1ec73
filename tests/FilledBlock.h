// A configuration block of one byte value throughout: the bits that a rule,
// a reader or a decoder does not own keep it, so a test sees what it changed.
#pragma once

#include "config/UConfigBlock.h"

#include <array>
#include <cstdint>

inline km7::ConfigBlock FilledBlock(std::uint8_t fill)
{
    std::array<std::uint8_t, km7::ConfigBlock::kSize> raw{};
    raw.fill(fill);
    km7::ConfigBlock b;
    b.Replace(raw.data(), raw.size());
    return b;
}
