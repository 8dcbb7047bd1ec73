// A firmware image file: the whole flash content of a multiplexer, read into
// a 2 MiB buffer, with its header rendered as a version text, its CRC-16,
// its block count and the decision whether it may be written into a device
// of a given type.
//
// Header (the first eight bytes; the rest is not interpreted):
//   0..1  not interpreted
//   2     board version, major          decimal
//   3     board version, minor          two 4-bit digits, each in decimal
//   4     firmware major (model byte)   decimal
//   5     firmware minor (revision)     decimal, two digits at least
//   6..7  build number                  four 4-bit digits (see BuildNumberText)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace km7 {

constexpr std::size_t kImageBufferSize = 2097152; // 2 MiB: what is read of a file
constexpr std::size_t kImageBlockSize = 256;      // one block frame carries this much
constexpr std::size_t kMaxImageBlocks = kImageBufferSize / kImageBlockSize; // 8192

// The firmware type code of header bytes 4 and 5; the same rule that gives
// a device's type code from its model and revision bytes (1..4, else 255).
std::uint8_t FirmwareTypeCode(std::uint8_t major, std::uint8_t minor);

// "1234" from 12 34; leading zero digits dropped (the last one kept), then
// zeros in front up to three characters: 00 00 -> "000", 00 0C -> "012".
std::string BuildNumberText(std::uint8_t high, std::uint8_t low);

// " PCB ver 1.23, SW ver 2.05.041" from the first eight bytes of an image.
std::string ImageVersionText(const std::uint8_t* header8);

// The type a file is checked against: the type identified in this run when
// there is one (not 0), else the saved type; 0 means every file fits.
std::uint8_t ReferenceTypeCode(std::uint8_t identifiedType, std::uint8_t savedType);

struct Compatibility {
    bool accepted = false;
    std::string message; // " You can update the firmware! " or the refusal
};

// Whether a file with header bytes 4 and 5 may be written into a device of
// `referenceType` (0: any).
Compatibility CheckCompatibility(std::uint8_t major, std::uint8_t minor, std::uint8_t referenceType);

// How a file read ended, and what the update window shows for it.
enum class ImageState {
    FileError,    // missing, unopenable or empty: the buffer holds zeros
    Acceptable,   // read, and fits the reference type
    Incompatible, // read (the data stay in the buffer), but refused
};

struct ImageCheck {
    bool ok = false; // the file was read (acceptable or incompatible)
    ImageState state = ImageState::FileError;
    std::string fileText;    // " name - CRC16: 0x5749" (empty on a file error)
    std::string versionText; // ImageVersionText (empty on a file error)
    std::string message;     // the file error text or the compatibility message
    bool beep = false;       // file errors beep
};

class FirmwareImage {
public:
    FirmwareImage();
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;

    // Clears the buffer and reads at most 2 MiB of `path` into it; bytes
    // beyond are ignored. `bareName` is the name used in the texts. A
    // missing file, one that cannot be opened or read (also a folder or any
    // other non-regular file) and an empty one give their file error text
    // and leave the buffer cleared.
    bool Read(const std::string& path, const std::string& bareName);

    // Read, then the texts and the compatibility decision against the type
    // identified in this run (0: none) or else the saved type.
    ImageCheck ReadAndCheck(const std::string& path, const std::string& bareName, std::uint8_t identifiedType,
                            std::uint8_t savedType);

    // The file error text of the last Read (empty after a good one).
    const std::string& ErrorText() const { return errorText_; }

    // The whole buffer, kImageBufferSize bytes, zero beyond Length().
    const std::uint8_t* Data() const { return data_.get(); }
    std::size_t Length() const { return length_; }
    // Length / 256 rounded up: the last block is completed with zeros.
    std::uint16_t BlockCount() const;
    // CRC-16 of the Length() bytes read (the zero fill not included).
    std::uint16_t Checksum() const { return checksum_; }
    // The checksum as four upper-case hexadecimal digits.
    std::string ChecksumText() const;
    std::string VersionText() const { return ImageVersionText(data_.get()); }
    std::uint8_t Major() const { return data_[4]; }
    std::uint8_t Minor() const { return data_[5]; }
    std::uint8_t TypeCode() const { return FirmwareTypeCode(Major(), Minor()); }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t length_ = 0;
    std::uint16_t checksum_ = 0xFFFF;
    std::string errorText_;
};

} // namespace km7
