// The firmware image file: header texts, type code, checksum, blocks, the
// compatibility decision and the file errors.
#include "update/FirmwareImage.h"

#include "SimProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace km7;

namespace {

// The bytes are copied into a std::string sized by its iterators, so zero bytes reach the file
// unchanged.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

} // namespace

// The text is built from header bytes 2 to 7: board major and minor, firmware major and minor,
// then the build word. The first two bytes make no difference, as 0xAA 0x55 and zeros both show.
TEST(FirmwareHeader, VersionTexts)
{
    struct Case {
        std::vector<std::uint8_t> header;
        const char* text;
    };
    const Case cases[] = {
        {{0xAA, 0x55, 0x01, 0x23, 0x02, 0x05, 0x00, 0x41}, " PCB ver 1.23, SW ver 2.05.041"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, " PCB ver 0.00, SW ver 0.00.000"},
        // Minor board digits above 9 are written as decimal numbers, a
        // two-digit firmware minor keeps its two digits.
        {{0x00, 0x00, 0x0C, 0x1C, 0x03, 0x12, 0x12, 0x34}, " PCB ver 12.112, SW ver 3.18.1234"},
        {{0x00, 0x00, 0xFF, 0xAB, 0xFF, 0xFF, 0x01, 0x00}, " PCB ver 255.1011, SW ver 255.255.100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageVersionText(c.header.data()), c.text);
}

// A hex digit above 9 becomes its decimal value, so 0xAB 0xCD gives 10111213. The texts keep at
// least three characters, and 0x0F 0x00 gives 1500 while 0x00 0xF0 gives 150.
TEST(FirmwareHeader, BuildNumbers)
{
    struct Case {
        std::uint8_t high, low;
        const char* text;
    };
    const Case cases[] = {
        {0x12, 0x34, "1234"}, {0x00, 0x00, "000"}, {0x00, 0x0C, "012"}, {0x01, 0x00, "100"},
        {0x00, 0x05, "005"},  {0x00, 0x50, "050"}, {0x00, 0x41, "041"}, {0xAB, 0xCD, "10111213"},
        {0x0F, 0x00, "1500"}, {0x00, 0xF0, "150"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildNumberText(c.high, c.low), c.text) << int(c.high) << " " << int(c.low);
}

// The rule matches the device type table: major 1 is known only with minor 3 or 4, majors 2 to 4
// with any minor, and all else gives 255.
TEST(FirmwareHeader, TypeCodes)
{
    struct Case {
        std::uint8_t major, minor, code;
    };
    const Case cases[] = {
        {1, 3, 1}, {1, 4, 1}, {1, 2, 255}, {1, 5, 255}, {2, 0, 2}, {2, 77, 2},
        {3, 5, 3}, {4, 1, 4}, {0, 3, 255}, {5, 3, 255}, {255, 255, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirmwareTypeCode(c.major, c.minor), c.code) << int(c.major) << "." << int(c.minor);
}

TEST(FirmwareCompatibility, ReferenceAndVerdict)
{
    struct Case {
        std::uint8_t identified, saved, major, minor;
        bool accepted;
        const char* message;
    };
    const char* const ok = " You can update the firmware! ";
    const Case cases[] = {
        {3, 0, 2, 5, false, " SW 2.5.xx can't be load into 3.xx KM-7-TL !"},
        {3, 0, 3, 5, true, ok},
        {0, 0, 9, 9, true, ok},     // nothing known: every file, even one of type 255
        {255, 0, 9, 9, true, ok},   // unknown device, unknown file
        {255, 0, 3, 1, false, " SW 3.1.xx can't be load into 255.xx KM-7-TL !"},
        {0, 4, 4, 0, true, ok},     // the saved type when nothing was identified
        {0, 4, 3, 5, false, " SW 3.5.xx can't be load into 4.xx KM-7-TL !"},
        {3, 4, 3, 5, true, ok},     // the identified type goes before the saved one
        {3, 4, 4, 5, false, " SW 4.5.xx can't be load into 3.xx KM-7-TL !"},
        {1, 0, 1, 4, true, ok},
        {1, 0, 1, 5, false, " SW 1.5.xx can't be load into 1.xx KM-7-TL !"},
    };
    for (const auto& c : cases) {
        // ReferenceTypeCode takes the identified code when it is nonzero, else the saved one. A
        // reference of 0 accepts every file. Otherwise the file's FirmwareTypeCode must equal the
        // reference, so a 9.9 file (type 255) passes against 255 while 1.5 (also 255) fails
        // against 1. The refusal quotes the file's major and minor and the reference code.
        const Compatibility v = CheckCompatibility(c.major, c.minor, ReferenceTypeCode(c.identified, c.saved));
        EXPECT_EQ(v.accepted, c.accepted) << int(c.identified) << "/" << int(c.saved) << " " << c.message;
        EXPECT_EQ(v.message, c.message);
    }
}

TEST(FirmwareFile, AbcHasItsChecksumAndOneBlock)
{
    TempDir dir;
    WriteText(dir.file("abc.tqm"), "abc");
    FirmwareImage image;
    // Three bytes fit in one 256-byte block. An accepted file does not beep, and the CRC is
    // printed as four uppercase hex digits.
    const ImageCheck c = image.ReadAndCheck(dir.file("abc.tqm"), "abc.tqm", 0, 0);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.state, ImageState::Acceptable);
    EXPECT_EQ(c.fileText, " abc.tqm - CRC16: 0x5749");
    EXPECT_EQ(image.Checksum(), 0x5749);
    EXPECT_EQ(image.Length(), 3u);
    EXPECT_EQ(image.BlockCount(), 1);
    EXPECT_EQ(c.message, " You can update the firmware! ");
    EXPECT_FALSE(c.beep);
}

TEST(FirmwareFile, BlocksAndZeroFill)
{
    TempDir dir;
    struct Case {
        std::size_t size;
        int blocks;
    };
    // The block count is the size rounded up to whole 256-byte blocks: 257 bytes give 2 and 513
    // give 3.
    const Case cases[] = {{1, 1}, {255, 1}, {256, 1}, {257, 2}, {512, 2}, {513, 3}};
    FirmwareImage image;
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(c.size, 0xEE);
        WriteBytes(dir.file("f.tqm"), bytes);
        ASSERT_TRUE(image.Read(dir.file("f.tqm"), "f.tqm"));
        EXPECT_EQ(image.Length(), c.size);
        EXPECT_EQ(image.BlockCount(), c.blocks) << c.size;
        // The last block is completed with zeros.
        EXPECT_EQ(image.Data()[c.size - 1], 0xEE);
        // Data() is read past Length(), even at index 512 after a 512-byte file, so the buffer
        // reaches beyond the last block.
        EXPECT_EQ(image.Data()[c.size], 0x00) << c.size;
        // The last byte of the last block is file data only when the size is a multiple of 256, as
        // with 256 and 512.
        EXPECT_EQ(image.Data()[static_cast<std::size_t>(c.blocks) * 256 - 1], c.size % 256 == 0 ? 0xEE : 0x00);
    }
    // A shorter file read after a longer one leaves no old bytes behind.
    WriteBytes(dir.file("f.tqm"), {0x11});
    ASSERT_TRUE(image.Read(dir.file("f.tqm"), "f.tqm"));
    EXPECT_EQ(image.Data()[0], 0x11);
    EXPECT_EQ(image.Data()[1], 0x00);
    // Byte 512 last held data from the 513-byte file, so a zero here shows that the whole buffer
    // was cleared.
    EXPECT_EQ(image.Data()[512], 0x00);
}

TEST(FirmwareFile, RefusedFileKeepsItsData)
{
    TempDir dir;
    WriteBytes(dir.file("km7-2.tqm"), {0x00, 0x00, 0x01, 0x23, 0x02, 0x05, 0x00, 0x41, 0x99});
    FirmwareImage image;
    // The header's 2.05 gives type 2 against the identified 3. The state is Incompatible, yet ok
    // stays true and byte 8 is still readable.
    const ImageCheck c = image.ReadAndCheck(dir.file("km7-2.tqm"), "km7-2.tqm", 3, 0);
    EXPECT_TRUE(c.ok) << "a refused file is read all the same";
    EXPECT_EQ(c.state, ImageState::Incompatible);
    EXPECT_EQ(c.message, " SW 2.5.xx can't be load into 3.xx KM-7-TL !");
    EXPECT_EQ(c.versionText, " PCB ver 1.23, SW ver 2.05.041");
    EXPECT_EQ(image.TypeCode(), 2);
    EXPECT_EQ(image.Data()[8], 0x99);
}

TEST(FirmwareFile, FileErrors)
{
    TempDir dir;
    WriteText(dir.file("empty.tqm"), "");
    std::filesystem::create_directory(dir.file("folder.tqm"));
    struct Case {
        std::string path, name;
        const char* text;
    };
    // A path whose folder is missing reports "not exist" like a missing file, while a directory
    // reports "Can't open".
    const Case cases[] = {
        {dir.file("missing.tqm"), "missing.tqm", " File \"missing.tqm\" not exist!"},
        {dir.file("nofolder/x.tqm"), "x.tqm", " File \"x.tqm\" not exist!"},
        {dir.file("empty.tqm"), "empty.tqm", " File \"empty.tqm\" is empty!"},
        {dir.file("folder.tqm"), "folder.tqm", " Can't open file \"folder.tqm\" !"},
    };
    FirmwareImage image;
    for (const auto& c : cases) {
        // A good file first: the error must clear what it left.
        WriteText(dir.file("good.tqm"), "abc");
        ASSERT_TRUE(image.Read(dir.file("good.tqm"), "good.tqm"));
        const ImageCheck check = image.ReadAndCheck(c.path, c.name, 0, 0);
        EXPECT_FALSE(check.ok) << c.name;
        EXPECT_EQ(check.state, ImageState::FileError);
        EXPECT_EQ(check.message, c.text);
        EXPECT_EQ(image.ErrorText(), c.text);
        EXPECT_TRUE(check.beep);
        // After an error, fileText stays empty, the error beeps, and ErrorText repeats the
        // message.
        EXPECT_TRUE(check.fileText.empty());
        EXPECT_EQ(image.Length(), 0u);
        EXPECT_EQ(image.BlockCount(), 0);
        EXPECT_EQ(image.Data()[0], 0x00) << "the buffer holds zeros after a file error";
    }
}

TEST(FirmwareFile, UnreadableFile)
{
    TempDir dir;
    WriteText(dir.file("locked.tqm"), "abc");
    ASSERT_TRUE(GiveToNobody(dir.path()));
    ::chmod(dir.file("locked.tqm").c_str(), 0);
    // The checks report through Findings instead of gtest macros. When the test cannot switch to
    // nobody, it is skipped below.
    const AsNobody run = CheckUnprivileged([&dir](Findings& f) {
        FirmwareImage image;
        const ImageCheck c = image.ReadAndCheck(dir.file("locked.tqm"), "locked.tqm", 0, 0);
        f.Expect(!c.ok, "the unreadable file passed the check");
        f.ExpectEq(c.message, " Can't open file \"locked.tqm\" !", "message");
        f.ExpectEq(image.Length(), 0u, "length");
        f.ExpectEq(int(image.Data()[0]), 0, "first data byte");
    });
    if (run == AsNobody::CannotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: a file without read permission can be read";
}

TEST(FirmwareFile, OnlyTheFirstTwoMebibytesOfALargerFile)
{
    TempDir dir;
    // 2097152 bytes is 8192 blocks of 256, and the 100 bytes beyond it are dropped without an
    // error. The pattern varies each byte, so a cut at the wrong place would change the checksum.
    std::vector<std::uint8_t> bytes(2097152 + 100);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    WriteBytes(dir.file("big.tqm"), bytes);
    FirmwareImage image;
    const ImageCheck c = image.ReadAndCheck(dir.file("big.tqm"), "big.tqm", 0, 0);
    EXPECT_TRUE(c.ok) << "a larger file is not refused";
    EXPECT_EQ(image.Length(), 2097152u);
    EXPECT_EQ(image.BlockCount(), 8192);
    EXPECT_EQ(c.fileText, " big.tqm - CRC16: 0xCD0B");
    EXPECT_EQ(image.Data()[2097151], bytes[2097151]);
}
