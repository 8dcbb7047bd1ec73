/*
 * Reads a firmware file into a fixed zero-filled buffer and keeps its length, CRC-16 and an error
 * text for the window to show. It also turns header bytes into display text and decides whether
 * the image suits a device type. ReadAndCheck is the single entry point for the window: it calls
 * Read, then ChecksumText, VersionText and CheckCompatibility, and packs the outcome into an
 * ImageCheck. A failed Read stops there, so the texts and the decision stay empty. The buffer
 * keeps its full size for the object's lifetime, so the last block of a short image is padded with
 * the zeros already there.
 */
#include "update/FirmwareImage.h"

#include "link/Frame.h"
#include "monitor/Decoders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km7 {

std::uint8_t FirmwareTypeCode(std::uint8_t major, std::uint8_t minor) { return DecodeDeviceType(major, minor).code; }

std::string BuildNumberText(std::uint8_t high, std::uint8_t low)
{
    // Each byte gives two 4-bit digits, and each digit is printed in decimal, so a nibble of 0x0C
    // becomes "12". For 01 05 the digits are 0,1,0,5, and the result is "105".
    const int digits[4] = {high >> 4, high & 0x0F, low >> 4, low & 0x0F};
    int first = 0;
    // Stops at index 3 so that an all-zero build number still keeps one digit.
    while (first < 3 && digits[first] == 0)
        ++first;
    std::string text;
    for (int i = first; i < 4; ++i)
        text += std::to_string(digits[i]);
    if (text.size() < 3)
        text.insert(0, 3 - text.size(), '0');
    return text;
}

std::string ImageVersionText(const std::uint8_t* h)
{
    // A revision of 5 becomes "05", while 123 stays "123".
    std::string minor = std::to_string(h[5]);
    if (minor.size() == 1)
        minor.insert(0, "0");
    return " PCB ver " + std::to_string(h[2]) + "." + std::to_string(h[3] >> 4) + std::to_string(h[3] & 0x0F) +
           ", SW ver " + std::to_string(h[4]) + "." + minor + "." + BuildNumberText(h[6], h[7]);
}

std::uint8_t ReferenceTypeCode(std::uint8_t identifiedType, std::uint8_t savedType)
{
    return identifiedType != 0 ? identifiedType : savedType;
}

Compatibility CheckCompatibility(std::uint8_t major, std::uint8_t minor, std::uint8_t referenceType)
{
    // A reference type of 0 accepts any file, whatever type code its header bytes give.
    if (referenceType == 0 || FirmwareTypeCode(major, minor) == referenceType)
        return {true, " You can update the firmware! "};
    return {false, " SW " + std::to_string(major) + "." + std::to_string(minor) + ".xx can't be load into " +
                       std::to_string(referenceType) + ".xx KM-7-TL !"};
}

// The trailing () value-initialises the buffer, so Data() reads as zeros before any Read.
FirmwareImage::FirmwareImage() : data_(new std::uint8_t[kImageBufferSize]()) {}

std::uint16_t FirmwareImage::BlockCount() const
{
    // Rounds up: a length of 1000 gives (1000 + 255) / 256 = 4 blocks. The largest length,
    // 2097152, gives 8192, which fits the 16-bit result.
    return static_cast<std::uint16_t>((length_ + kImageBlockSize - 1) / kImageBlockSize);
}

std::string FirmwareImage::ChecksumText() const
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(checksum_));
    return text;
}

bool FirmwareImage::Read(const std::string& path, const std::string& bareName)
{
    // Every call starts from a cleared state, so a failed read never leaves the data, length or
    // checksum of an earlier file behind.
    std::memset(data_.get(), 0, kImageBufferSize);
    length_ = 0;
    checksum_ = 0xFFFF;
    errorText_.clear();
    const std::string quoted = "\"" + bareName + "\"";
    const std::string cannotOpen = " Can't open file " + quoted + " !";

    struct stat st {};
    // Only a missing path or a missing directory component counts as "not exist". Any other stat
    // failure is left to open and fstat, which report it as unopenable.
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        errorText_ = " File " + quoted + " not exist!";
        return false;
    }
    // Non-blocking, so that a pipe without a writer cannot hold the reader;
    // only a regular file is an image.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        errorText_ = cannotOpen;
        return false;
    }
    // This check uses the descriptor's own type, so a path that is swapped after stat is still
    // judged by what was actually opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errorText_ = cannotOpen;
        return false;
    }
    std::size_t got = 0;
    bool failed = false;
    // Stops at a full buffer even if the file continues, so longer files are silently cut to 2
    // MiB.
    while (got < kImageBufferSize) {
        const ssize_t n = ::read(fd, data_.get() + got, kImageBufferSize - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    if (failed) {
        // Half an image is no image: the buffer goes back to zeros.
        std::memset(data_.get(), 0, kImageBufferSize);
        errorText_ = cannotOpen;
        return false;
    }
    // An empty file keeps length 0 and checksum 0xFFFF from the reset above.
    if (got == 0) {
        errorText_ = " File " + quoted + " is empty!";
        return false;
    }
    length_ = got;
    // The CRC covers only the bytes actually read, not the zero padding.
    checksum_ = Crc16(data_.get(), length_);
    return true;
}

ImageCheck FirmwareImage::ReadAndCheck(const std::string& path, const std::string& bareName,
                                       std::uint8_t identifiedType, std::uint8_t savedType)
{
    ImageCheck check;
    if (!Read(path, bareName)) {
        check.state = ImageState::FileError;
        check.message = errorText_;
        check.beep = true;
        return check;
    }
    check.ok = true;
    check.fileText = " " + bareName + " - CRC16: 0x" + ChecksumText();
    check.versionText = VersionText();
    const Compatibility c = CheckCompatibility(Major(), Minor(), ReferenceTypeCode(identifiedType, savedType));
    check.state = c.accepted ? ImageState::Acceptable : ImageState::Incompatible;
    check.message = c.message;
    return check;
}

} // namespace km7
