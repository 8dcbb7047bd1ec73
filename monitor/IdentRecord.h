// The identification record: the first 48 data bytes of the response to
// the identification request. Multi-byte fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace km7 {

// A plain 48-byte image with named getters and setters over fixed offsets; the setters write the
// same bytes the getters read.
class IdentificationRecord {
public:
    // Replace copies at most this many bytes; a longer response is cut here.
    static constexpr std::size_t kSize = 48;

    // Bytes beyond `size` read as zero.
    void Replace(const std::uint8_t* data, std::size_t size);
    // Points at all kSize bytes in wire order, including the bytes no getter names.
    const std::uint8_t* Bytes() const { return b_.data(); }

    // The seven counters fill bytes 0..27, four bytes each, decoded by U32.
    std::uint32_t timeCount0() const { return U32(0); }
    std::uint32_t fullTimeCount() const { return U32(4); }
    std::uint32_t currentTimeCount() const { return U32(8); }
    std::uint32_t rxOkA() const { return U32(12); }
    std::uint32_t rxErrA() const { return U32(16); }
    std::uint32_t rxOkB() const { return U32(20); }
    std::uint32_t rxErrB() const { return U32(24); }
    // Low byte first: bytes 0x34 then 0x12 give 0x1234.
    std::uint16_t versionWord() const { return static_cast<std::uint16_t>(b_[32] | (b_[33] << 8)); }
    std::uint8_t modelByte() const { return b_[34]; }
    std::uint8_t revisionByte() const { return b_[35]; }
    std::uint8_t e1Alarms() const { return b_[36]; }
    std::uint8_t phoneModule() const { return b_[37]; }
    std::uint8_t port1Module() const { return b_[38]; }
    std::uint8_t vxIpStatus() const { return b_[39]; }
    std::uint8_t lineStatus() const { return b_[40]; }
    std::uint8_t circuits() const { return b_[41]; }
    std::uint8_t ethLink() const { return b_[42]; }

    // Line status byte: bit 0 is the link state, bits 1..3 the external rate index, bits 4..7 the
    // low four bits of the cable code.
    bool linkUp() const { return lineStatus() & 1u; }
    unsigned externalRateIndex() const { return (lineStatus() >> 1) & 7u; }
    // The cable code's fifth bit comes from circuit byte bit 0: line status 0x53 with circuits
    // 0x01 gives 1 * 16 + 5 = 21, in the range 0..31.
    unsigned cableCode() const { return (circuits() & 1u) * 16u + (lineStatus() >> 4); }
    // Circuit byte bit 7: the vocoder runs at 5,9 kbit/s (else 7,0 kbit/s).
    bool vocoder59() const { return (circuits() & 0x80u) != 0; }

    void setTimeCount0(std::uint32_t v) { SetU32(0, v); }
    void setFullTimeCount(std::uint32_t v) { SetU32(4, v); }
    void setCurrentTimeCount(std::uint32_t v) { SetU32(8, v); }
    void setRxOkA(std::uint32_t v) { SetU32(12, v); }
    void setRxErrA(std::uint32_t v) { SetU32(16, v); }
    void setRxOkB(std::uint32_t v) { SetU32(20, v); }
    void setRxErrB(std::uint32_t v) { SetU32(24, v); }
    // Stores the word low byte first, so versionWord reads back the value given.
    void setVersionWord(std::uint16_t v)
    {
        b_[32] = static_cast<std::uint8_t>(v & 0xFF);
        b_[33] = static_cast<std::uint8_t>(v >> 8);
    }
    void setModelByte(std::uint8_t v) { b_[34] = v; }
    void setRevisionByte(std::uint8_t v) { b_[35] = v; }
    void setE1Alarms(std::uint8_t v) { b_[36] = v; }
    void setPhoneModule(std::uint8_t v) { b_[37] = v; }
    void setPort1Module(std::uint8_t v) { b_[38] = v; }
    void setVxIpStatus(std::uint8_t v) { b_[39] = v; }
    void setLineStatus(std::uint8_t v) { b_[40] = v; }
    void setCircuits(std::uint8_t v) { b_[41] = v; }
    void setEthLink(std::uint8_t v) { b_[42] = v; }

private:
    void SetU32(std::size_t offset, std::uint32_t v);
    // Reads four bytes with the first as the lowest; the offsets the getters pass all end within
    // the record.
    std::uint32_t U32(std::size_t o) const
    {
        return static_cast<std::uint32_t>(b_[o]) | (static_cast<std::uint32_t>(b_[o + 1]) << 8) |
               (static_cast<std::uint32_t>(b_[o + 2]) << 16) | (static_cast<std::uint32_t>(b_[o + 3]) << 24);
    }
    // Value-initialised, so a record that was never replaced reads as all zero.
    std::array<std::uint8_t, kSize> b_{};
};

} // namespace km7
