/*
 * Keeps the identification record as a fixed 48-byte array that a whole response replaces at once,
 * and writes 32-bit fields byte by byte in little-endian order.
 */
#include "monitor/IdentRecord.h"

#include <algorithm>
#include <cstring>

namespace km7 {

void IdentificationRecord::Replace(const std::uint8_t* data, std::size_t size)
{
    // Zeroing first means a short response, or a null pointer, leaves every byte it does not cover
    // at zero rather than at its previous value.
    b_.fill(0);
    if (data)
        std::memcpy(b_.data(), data, std::min(size, kSize));
}

void IdentificationRecord::SetU32(std::size_t offset, std::uint32_t v)
{
    // at() throws std::out_of_range when offset + 3 reaches past byte 47, so a bad offset cannot
    // write outside the record.
    for (std::size_t i = 0; i < 4; ++i)
        b_.at(offset + i) = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

} // namespace km7
