// The configuration file: whole files written for four device kinds and
// compared byte for byte with hand-written files (tests/data), the reader's
// defaults, fallbacks and rules, round trips, and files that cannot be
// written or are not what they should be.
#include "cfgfile/Ucfg.h"

#include "FilledBlock.h"
#include "SimProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace km7;

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ devices

struct Identity {
    // Model and revision bytes, handed unchanged to the ident setters in DisplayOf.
    std::uint8_t model, revision;
    std::uint16_t version;
    // phone, port1 and deviceType reach both sides of a test: DisplayOf gives them to the writer,
    // and ContextOf turns the same three values into the DeviceContext the reader gets.
    std::uint8_t circuits, phone, port1, deviceType;
    // Pointers to string literals, so an Identity can be a constant; DisplayOf copies each into
    // the text member of the matching display field.
    const char *bitRatePx, *occupied, *freeRate;
};

// Sets only the ident bytes and words, the device type, three text fields and the block; every
// other member of the display keeps what its default constructor gives, so a golden file shows
// only what these values produce.
MonitorDisplay DisplayOf(const Identity& id, const ConfigBlock& block)
{
    MonitorDisplay d;
    d.ident.setModelByte(id.model);
    d.ident.setRevisionByte(id.revision);
    d.ident.setVersionWord(id.version);
    d.ident.setCircuits(id.circuits);
    d.ident.setPhoneModule(id.phone);
    d.ident.setPort1Module(id.port1);
    d.deviceType = id.deviceType;
    d.bitRatePx.text = id.bitRatePx;
    d.occupied.text = id.occupied;
    d.freeRate.text = id.freeRate;
    d.block = block;
    return d;
}

// Raw bits of the block, by the byte map, without its accessors.
unsigned Bits(const ConfigBlock& b, std::size_t byte, int shift, int width)
{
    // Shifts the byte right and keeps the low `width` bits. For example, Bits(b, p + 1, 2, 2) on a
    // byte of 0x0C gives (0x0C >> 2) & 3 = 3. The mask comes from 1u << width, so width stays well
    // below 32.
    return (b.Bytes()[byte] >> shift) & ((1u << width) - 1u);
}

// ------------------------------------------------------------ golden files

// The expected files are kept byte for byte in tests/data, CR LF line ends
// and all (.gitattributes keeps git from touching them). An unreadable one
// fails the test that wanted it.
std::string GoldenFile(const std::string& name)
{
    // The file name is joined to KM7_TEST_DATA_DIR with a single slash.
    std::string path = KM7_TEST_DATA_DIR;
    path += '/';
    path += name;
    std::string text = ReadText(path);
    // EXPECT and not ASSERT: the caller still gets the empty text, so its own comparison fails
    // too. An empty golden file is reported the same way as an unreadable one.
    EXPECT_FALSE(text.empty()) << "cannot read " << path;
    return text;
}

// 3-channel device, 4TF phone module, E1 line (no plug-in module).
const Identity kFourWireE1 = {2, 5, 0x0209, 0x00, 2, 0, 2, " 80 External", "9500 bit/s", "70500 bit/s"};

// Sets fields that this device's modules do not use, and indices past their lists, so the golden
// file shows what the writer leaves out and how it writes values it has no entry for.
ConfigBlock FourWireE1Block()
{
    ConfigBlock b;
    auto p1 = b.PhonePort(1);
    p1.setState(ChannelState::ON);
    p1.setPriority(0);
    p1.setEchoState(1);
    p1.setEchoSuppression(1);
    p1.setSignaling(3);
    p1.setSignalingLevel(1);
    p1.setInputLevel(0);
    p1.setOutputLevel(19);
    p1.setFmState(ChannelState::CLIPPED);
    p1.setFmLevel(13);
    p1.setFmBaudRate(3);
    p1.setFmCarriers(5);
    p1.setAcoust(1);      // FXS only: not written
    p1.setDestination(1); // VX-IP only: not written
    p1.setGenerator(1);   // never written
    auto p2 = b.PhonePort(2);
    // Phone(2) + 1 = 96 + 16 + 1 = 113, and the phone state is the two bits at shift 2 of that
    // byte. 0x0C sets both of them, a state value of 3 that no setter call here produces.
    b.MutableBytes()[96 + 16 + 1] |= 0x0C; // ON and CLIPPED bits both set: ON
    p2.setPriority(10);
    p2.setEchoNbs(1);
    p2.setInputLevel(18);
    p2.setOutputLevel(7);
    p2.setFmLevel(14);   // beyond the list
    p2.setFmCarriers(6); // beyond the list
    auto p3 = b.PhonePort(3);
    p3.setState(ChannelState::CLIPPED);
    p3.setPriority(255);
    auto d1 = b.DataPort(1);
    d1.setState(ChannelState::ON);
    d1.setBitRate(3);
    d1.setPriority(5);
    d1.setLoop(1);
    d1.setDestination(1);
    auto d2 = b.DataPort(2);
    d2.setState(ChannelState::CLIPPED);
    d2.setMode(1);
    d2.setBitRate(5);
    auto d3 = b.DataPort(3);
    d3.setMode(1);
    d3.setBitRate(6); // beyond the TM list
    d3.setPriority(2);
    auto d4 = b.DataPort(4);
    d4.setBitRate(4); // beyond the MMO list
    d4.setPriority(3);
    b.setEthState(ChannelState::ON); // no Ethernet section without a module
    b.setEthBitRate(3);
    b.setE1Crc(1);
    b.setE1JitterAtt(2);
    b.setE1JitterDepth(1);
    b.setE1RcGain(1);
    b.setE1Rai(1);
    b.setE1TwoTs(1);
    b.setE1TsMapping(30);
    b.setE1Clock(1);
    b.setUpiClockFreq(2);
    b.setLiType(1);
    b.setLiBitRate(5);
    b.setLiBitRateSource(1);
    return b;
}

// Each call reads the file from disk again; an unreadable file is reported by GoldenFile.
std::string FourWireE1File() { return GoldenFile("four_wire_e1.cfg"); }

// Its [INFO] section, and the sections after [Phone 1].
std::string FourWireE1Info()
{
    const std::string file = FourWireE1File();
    // The search includes the CR LF before [Phone 1]. The cut therefore leaves that CR LF out, and
    // callers add one back where they join pieces.
    const std::size_t end = file.find("\r\n[Phone 1]\r\n");
    // A missing marker yields an empty string, so any comparison built from it fails and does not
    // pass by accident.
    return end == std::string::npos ? std::string() : file.substr(0, end);
}

std::string FourWireE1Rest()
{
    const std::string file = FourWireE1File();
    // Takes everything from the [Phone 2] header to the end of the file, trailing CR LF included.
    const std::size_t start = file.find("[Phone 2]\r\n");
    return start == std::string::npos ? std::string() : file.substr(start);
}

// 1-channel device, FXS phone module, VX-IP on port 1.
const Identity kVxIpFxs = {3, 5, 0x0ABC, 0x80, 0, 4, 3, " 16,8 Internal", "9500 bit/s", "7300 bit/s"};

// Mixes fields that VX-IP with FXS does write with a 4TF-only field, the Ethernet duplex and a
// full E1 word, so the golden file shows which of them the writer skips for this module set.
ConfigBlock VxIpFxsBlock()
{
    ConfigBlock b;
    auto p1 = b.PhonePort(1);
    p1.setState(ChannelState::ON);
    p1.setDestination(1);
    p1.setTransit(ChannelState::CLIPPED);
    p1.setPriority(3);
    p1.setEchoState(1);
    p1.setEchoNbs(1);
    p1.setAcoust(1);
    p1.setEchoSuppression(1); // 4TF only: not written
    p1.setSignaling(2);
    auto d1 = b.DataPort(1);
    d1.setState(ChannelState::ON);
    d1.setDestination(1);
    d1.setTransit(ChannelState::ON);
    d1.setMode(1);
    d1.setPriority(6);
    d1.setBitRate(4);
    b.setEthState(ChannelState::ON);
    b.setEthPriority(10);
    b.setEthNomBitRate(7);
    b.setEthDuplex(1); // TQR and TQR-100 only: not written
    b.setEthFilter(1);
    b.setEthBitRate(3);
    b.setE1Word(0x3FFF); // no E1 section with a module
    b.setUpiClockMode(1);
    b.setLiType(1); // written as it is; the reader decides
    b.setLiBitRate(6);
    return b;
}

// 2-channel device, no phone module, TQR-100 on port 1.
const Identity kTqr100 = {4, 1, 0x0000, 0x00, 255, 2, 4, " ???", "0 bit/s", "0 bit/s"};

// Left mostly at the block's defaults; only the TQR-100 Ethernet fields, the UPI frequency and an
// out-of-group line rate are set.
ConfigBlock Tqr100Block()
{
    ConfigBlock b;
    b.PhonePort(1).setEchoNbs(1);
    b.PhonePort(1).setAcoust(1); // no module: nothing after _Echo NBS
    b.setEthNomBitRate(2);
    b.setEthDuplex(1);
    b.setEthCompressOrSpeed(1);
    b.setUpiClockFreq(3);
    b.setLiBitRate(7); // beyond the group
    return b;
}

// A device of unknown type, FXO phone module, TQR on port 1.
const Identity kFxoUnknown = {9, 0, 0x0123, 0x80, 1, 1, 255, " ???", "1000 bit/s", "-1000 bit/s"};

// Uses the last phone port and the last data port, and an Ethernet bit rate of 300, on a device
// type (255) that none of the other cases use.
ConfigBlock FxoUnknownBlock()
{
    ConfigBlock b;
    auto p4 = b.PhonePort(4);
    p4.setState(ChannelState::ON);
    p4.setPriority(7);
    p4.setEchoState(1);
    p4.setEchoNbs(1);
    auto d6 = b.DataPort(6);
    d6.setState(ChannelState::ON);
    d6.setMode(1);
    d6.setPriority(10);
    b.setEthState(ChannelState::CLIPPED);
    b.setEthPriority(1);
    b.setEthFilter(1);
    b.setEthCompressOrSpeed(1);
    b.setEthBitRate(300);
    b.setUpiClockFreq(1);
    b.setLiBitRate(1);
    b.setLiBitRateSource(1);
    return b;
}

// One golden case: a trace name, the device identity, a factory for its block, and the expected
// file text.
struct Golden {
    const char* name;
    Identity id;
    // A factory rather than a block, so that each use builds a fresh block from the functions
    // above.
    std::function<ConfigBlock()> block;
    // Read when Goldens() builds the list, so every call to Goldens() reads the four files again.
    std::string file;
};

std::vector<Golden> Goldens()
{
    return {
        {"4TF with E1", kFourWireE1, FourWireE1Block, FourWireE1File()},
        {"VX-IP with FXS", kVxIpFxs, VxIpFxsBlock, GoldenFile("vxip_fxs.cfg")},
        {"TQR-100 on a 2-channel device", kTqr100, Tqr100Block, GoldenFile("tqr100.cfg")},
        {"FXO on an unknown device type", kFxoUnknown, FxoUnknownBlock, GoldenFile("fxo_unknown.cfg")},
    };
}

// Aggregate order is deviceType, phoneModule, port1Module, matching the members that
// CanonicalBlock reads from a DeviceContext.
DeviceContext ContextOf(const Identity& id) { return DeviceContext{id.deviceType, id.phone, id.port1}; }

// Counts regular files and symlinks but not folders, so a leftover temporary file shows up in the
// count and a subfolder does not.
int FilesIn(const std::string& dir)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.is_regular_file() || e.is_symlink();
    return n;
}

} // namespace

// ------------------------------------------------------------ writing

TEST(CfgWriter, WholeFilesForFourDeviceKinds)
{
    for (const auto& g : Goldens()) {
        SCOPED_TRACE(g.name);
        // A fresh directory for each case, so the file count afterwards covers only this write.
        TempDir dir;
        const std::string path = dir.file("vorx.cfg");
        // The target does not exist yet; WriteConfigFile creates it from the display alone.
        const CfgFileResult r = WriteConfigFile(path, DisplayOf(g.id, g.block()));
        ASSERT_TRUE(r.ok) << r.error << ": " << r.reason;
        // Compared byte for byte, CR LF line ends included, with the file kept in tests/data.
        EXPECT_EQ(ReadText(path), g.file);
        // Exactly one file may remain: the target. Any temporary file used on the way must be gone
        // once the call returns.
        EXPECT_EQ(FilesIn(dir.path()), 1) << "no temporary file left";
    }
}

// The window's way: one operation per section, then the end of the object.
TEST(CfgWriter, SectionOperationsWriteTheFileOnceAtTheEnd)
{
    TempDir dir;
    const std::string path = dir.file("vorx.cfg");
    const MonitorDisplay d = DisplayOf(kTqr100, Tqr100Block());
    {
        // The constructor opens the store and creates the file; the inner braces end the object
        // before the final comparison.
        TCfg cfg(path);
        // HasStore() false means opening failed, and OpenError() gives the reason for the failure
        // message.
        ASSERT_TRUE(cfg.HasStore()) << cfg.OpenError();
        EXPECT_TRUE(fs::exists(path)) << "opening creates the file";
        cfg.WriteInfo(d);
        // Ports are counted from 0 here (0..3 and 0..5), while PhonePort and DataPort count from
        // 1.
        for (int port = 0; port < 4; ++port)
            cfg.WritePhonePort(port, d);
        for (int port = 0; port < 6; ++port)
            cfg.WriteDataPort(port, d);
        cfg.WriteEthernet(d);
        cfg.WriteE1Port(d);
        cfg.WriteUpiPort(d);
        cfg.WriteLineInterface(d);
        // The file exists but is still empty after every section operation; its content appears
        // only once the object ends.
        EXPECT_EQ(ReadText(path), "") << "nothing reaches the file before the end";
    }
    // After the object ends, the file must equal the same golden file that WriteConfigFile
    // produces for this device, so both ways of writing give identical bytes.
    EXPECT_EQ(ReadText(path), GoldenFile("tqr100.cfg"));
}

// The old file's byte order mark is dropped and its LF ends become CR LF. Its section and key
// names keep their spelling, and keys the device does not use (_Acoust, the TQR Ethernet section)
// stay where they were.
TEST(CfgWriter, RewriteKeepsStaleKeysAndSectionsInPlace)
{
    // An older file with a byte order mark and LF line ends, from a device
    // with an FXS phone module and a TQR module; names in other cases.
    const std::string old = "\xEF\xBB\xBF"
                            "[phone 1]\n"
                            "_state=OFF\n"
                            "_Acoust=ON\n"
                            "_PRIORITY=9\n"
                            "\n"
                            "[Ethernet]\n"
                            "_Eth module type=TQR\n"
                            "_Duplex=ON\n";
    // Existing keys keep their place with new values, and missing keys of the section follow them.
    // The [Ethernet] section from the old file is kept as it was. Then come the new sections,
    // [INFO] first and then everything from [Phone 2] on. The [INFO] section sits after the old
    // sections, not at the top of the file.
    const std::string expected = std::string("[phone 1]\r\n"
                                             "_state=ON\r\n"
                                             "_Acoust=ON\r\n"
                                             "_PRIORITY=1\r\n"
                                             "_Echo State=ON\r\n"
                                             "_Echo NBS=OFF\r\n"
                                             "_Echo Supression=ON\r\n"
                                             "_Signaling=TDN_1200\r\n"
                                             "_Signaling level,dB=-19\r\n"
                                             "_Input level,dB=-22,0\r\n"
                                             "_Output level,dB=+7,0\r\n"
                                             "_FM State=CLIPPED\r\n"
                                             "_FM Level,dB=-17\r\n"
                                             "_FM BaudRate,B/s=600\r\n"
                                             "_FM Carriers=2640+3120\r\n"
                                             "\r\n"
                                             "[Ethernet]\r\n"
                                             "_Eth module type=TQR\r\n"
                                             "_Duplex=ON\r\n"
                                             "\r\n") +
                                 FourWireE1Info() + "\r\n" + FourWireE1Rest();
    TempDir dir;
    const std::string path = dir.file("old.cfg");
    // WriteText stores the bytes exactly as given, BOM and LF ends included, so the writer sees
    // them unchanged.
    WriteText(path, old);
    const CfgFileResult r = WriteConfigFile(path, DisplayOf(kFourWireE1, FourWireE1Block()));
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(ReadText(path), expected);
}

// Every case must fail with the same error text and some reason, and the case's own check confirms
// that what was at the path is unchanged.
TEST(CfgWriter, UnwritableTargetsKeepWhatWasThere)
{
    const std::string old = "[Phone 1]\r\n_State=ON\r\n";
    struct Case {
        const char* name;
        // Prepares the case in the given directory and returns the path to write to.
        std::function<std::string(const TempDir&)> prepare; // the path to write
        std::function<void(const TempDir&, const std::string&)> check;
    };
    const Case cases[] = {
        {"read-only file",
         [&](const TempDir& d) {
             // The file exists with content before its write bit is cleared.
             WriteText(d.file("a.cfg"), old);
             ::chmod(d.file("a.cfg").c_str(), 0444);
             return d.file("a.cfg");
         },
         [&](const TempDir&, const std::string& path) {
             EXPECT_EQ(ReadText(path), old);
             // The mode must still be 0444 afterwards, so a failed write may not change the
             // permissions.
             EXPECT_EQ(ModeOf(path), 0444u);
         }},
        {"missing folder", [](const TempDir& d) { return d.file("no/such/folder/a.cfg"); },
         [](const TempDir& d, const std::string&) { EXPECT_FALSE(fs::exists(d.file("no"))); }},
        {"a folder of that name",
         [](const TempDir& d) {
             // The folder holds an entry, so the check can see that the folder was neither removed
             // nor replaced.
             fs::create_directories(d.file("a.cfg/keep"));
             return d.file("a.cfg");
         },
         [](const TempDir&, const std::string& path) { EXPECT_TRUE(fs::is_directory(path + "/keep")); }},
        {"file larger than a configuration file can be",
         [&](const TempDir& d) {
             // The file is larger than kMaxFileSize by the length of `old`, so its size alone puts
             // it past the limit.
             WriteText(d.file("big.cfg"), old + std::string(TCfg::kMaxFileSize, ';'));
             return d.file("big.cfg");
         },
         [&](const TempDir&, const std::string& path) {
             // The oversized file is neither truncated nor rewritten.
             EXPECT_EQ(ReadText(path), old + std::string(TCfg::kMaxFileSize, ';'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.prepare(dir);
        const CfgFileResult r = WriteConfigFile(path, DisplayOf(kFourWireE1, FourWireE1Block()));
        EXPECT_FALSE(r.ok);
        // The error text names the path exactly as it was passed in.
        EXPECT_EQ(r.error, "Unable to write to " + path);
        EXPECT_FALSE(r.reason.empty());
        c.check(dir, path);
    }
}

// Runs twice, once with no file at the path and once with an old file, into a folder whose write
// bit is cleared.
TEST(CfgWriter, ReadOnlyFolderKeepsWhatWasThere)
{
    const std::string old = "[Phone 1]\r\n_State=ON\r\n";
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "old file" : "new file");
        TempDir dir;
        fs::create_directory(dir.file("ro"));
        const std::string path = dir.file("ro/a.cfg");
        if (existing)
            WriteText(path, old);
        // Ownership is handed over first so that the unprivileged run acts on this directory; if
        // that fails, nothing below is meaningful.
        ASSERT_TRUE(GiveToNobody(dir.path()));
        ::chmod(dir.file("ro").c_str(), 0555);
        // The checks inside run without privileges and report through Findings rather than through
        // gtest macros.
        const AsNobody run = CheckUnprivileged([&](Findings& f) {
            const CfgFileResult r = WriteConfigFile(path, DisplayOf(kFourWireE1, FourWireE1Block()));
            f.Expect(!r.ok, "the write into a read-only folder succeeded");
            f.ExpectEq(r.error, "Unable to write to " + path, "error");
        });
        // Without a way to drop root privileges the write could succeed, so the test is skipped
        // rather than failed.
        if (run == AsNobody::CannotDrop)
            GTEST_SKIP() << "running as root and cannot become nobody: the superuser writes into read-only folders";
        // These checks run with the test's own rights, after the unprivileged attempt.
        if (existing)
            EXPECT_EQ(ReadText(path), old);
        else
            EXPECT_FALSE(fs::exists(path));
        // No temporary file may be left in the read-only folder: either the old file alone or
        // nothing.
        EXPECT_EQ(FilesIn(dir.file("ro")), existing ? 1 : 0) << "no temporary file left";
        ::chmod(dir.file("ro").c_str(), 0755);
    }
}

// A file that opening created and that then could not be written is taken
// away again: no empty file where there was none.
TEST(CfgWriter, FailedFirstWriteLeavesNoEmptyFile)
{
    // Shows that the commit removes a file that the constructor created when the first write then
    // fails.
    TempDir dir;
    const std::string path = dir.file("new.cfg");
    TCfg cfg(path);
    ASSERT_TRUE(cfg.HasStore());
    // Opening must have created the file, or the check at the end would prove nothing.
    ASSERT_TRUE(fs::exists(path));
    ::chmod(path.c_str(), 0444); // no write bit: refused even for the superuser
    // The section goes to the store and not to disk; the file is touched only by Commit.
    cfg.WriteInfo(DisplayOf(kFourWireE1, FourWireE1Block()));
    std::string error, reason;
    // Commit reports failure through its result and two out-parameters, the error text and the
    // reason.
    EXPECT_FALSE(cfg.Commit(&error, &reason));
    EXPECT_EQ(error, "Unable to write to " + path);
    // The reason must mention the read-only state, not just any failure.
    EXPECT_NE(reason.find("read-only"), std::string::npos) << reason;
    // The file that opening created is gone, so the failure leaves the folder as it was before the
    // object existed.
    EXPECT_FALSE(fs::exists(path));
}

// ------------------------------------------------------------ reading

namespace {

// Device type 2 (3-channel), phone module 2 (4TF), port 1 module 0 (no plug-in module), matching
// kFourWireE1.
const DeviceContext k3chFourWireE1{2, 2, 0};

// Phone and data port records by the byte map.
constexpr std::size_t Phone(int n) { return 96 + 16 * static_cast<std::size_t>(n - 1); }
// Data(1) = 48 up to Data(6) = 88, and Phone(1) = 96 up to Phone(4) = 144. The six 8-byte data
// records end at 95, and the four 16-byte phone records end at 159, just before Ethernet byte 160.
constexpr std::size_t Data(int n) { return 48 + 8 * static_cast<std::size_t>(n - 1); }

// The block is taken by value: the file is read into this copy and the copy is returned. A failed
// read is only an EXPECT, so the test goes on with whatever the copy holds.
ConfigBlock ReadInto(ConfigBlock start, const std::string& fileText, const DeviceContext& device)
{
    TempDir dir;
    WriteText(dir.file("a.cfg"), fileText);
    const CfgFileResult r = ReadConfigFile(dir.file("a.cfg"), start, device);
    EXPECT_TRUE(r.ok) << r.error << ": " << r.reason;
    return start;
}

} // namespace

// An empty file on a 3-channel device with a 4TF module and no plug-in
// module: every key takes its default; what does not apply stays as it was.
TEST(CfgReader, EmptyFileGivesTheDefaults)
{
    // Starting from all 0xFF makes every bit the reader leaves alone show as 1, so "untouched" can
    // be checked field by field.
    const ConfigBlock b = ReadInto(FilledBlock(0xFF), "", k3chFourWireE1);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("phone " + std::to_string(n));
        const std::size_t p = Phone(n);
        EXPECT_EQ(Bits(b, p + 1, 2, 2), 0u) << "state OFF";
        // Phone n's default priority is 12 - n and is stored one less: phone 1 stores 10 for
        // priority 11, phone 4 stores 7 for priority 8.
        EXPECT_EQ(b.Bytes()[p + 4], 11 - n) << "priority " << 12 - n;
        EXPECT_EQ(Bits(b, p, 7, 1), 1u) << "echo canceller on";
        EXPECT_EQ(Bits(b, p + 1, 0, 1), 1u) << "NBS on";
        EXPECT_EQ(Bits(b, p + 1, 1, 1), 0u) << "echo suppression off";
        EXPECT_EQ(Bits(b, p, 3, 2), 1u) << "ADASE_PS";
        EXPECT_EQ(Bits(b, p, 5, 1), 1u) << "-19 dB";
        // The levels are stored as list indices: 6 for an input of -13,0 and 17 for an output of
        // +4,0.
        EXPECT_EQ(b.Bytes()[p + 5], 6) << "input -13,0";
        EXPECT_EQ(b.Bytes()[p + 6], 17) << "output +4,0";
        EXPECT_EQ(Bits(b, p + 12, 0, 2), 0u) << "FM off";
        EXPECT_EQ(Bits(b, p + 12, 2, 4), 3u) << "FM -27 dB";
        EXPECT_EQ(Bits(b, p + 12, 6, 2), 0u) << "100 Bd";
        EXPECT_EQ(Bits(b, p + 13, 0, 3), 0u) << "2640 Hz";
        EXPECT_EQ(Bits(b, p + 1, 4, 2), 0u) << "generator off";
        // The low three bits keep their 0xFF value, 7, because no VX-IP module is present.
        EXPECT_EQ(Bits(b, p, 0, 3), 7u) << "destination and transit apply only with VX-IP";
        EXPECT_EQ(Bits(b, p, 6, 1), 1u) << "acoust applies only with FXS";
        // The top five bits of byte p + 13 are never written by the reader.
        EXPECT_EQ(Bits(b, p + 13, 3, 5), 31u) << "not interpreted";
    }
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE("data " + std::to_string(n));
        const std::size_t p = Data(n);
        EXPECT_EQ(Bits(b, p + 1, 0, 2), 0u) << "state OFF";
        EXPECT_EQ(Bits(b, p, 7, 1), 1u) << "mode TM";
        // Data port n defaults to priority 8 - n, stored as 7 - n: data 1 stores 6.
        EXPECT_EQ(b.Bytes()[p + 4], 7 - n) << "priority " << 8 - n;
        EXPECT_EQ(Bits(b, p, 4, 3), 0u) << "100 bit/s";
        EXPECT_EQ(Bits(b, p, 3, 1), 0u) << "loop off";
        EXPECT_EQ(Bits(b, p, 0, 3), 7u) << "destination and transit apply only with VX-IP";
    }
    // E1: all off, jitter attenuator off, 128 bits, -12 dB, one timeslot,
    // timeslot 1, internal clock; bits 14 and 15 not interpreted.
    EXPECT_EQ(b.Bytes()[168], 0x80);
    EXPECT_EQ(b.Bytes()[169], 0xC0);
    // The low three bits are cleared (frequency index 0 and clock bit 0); the upper five keep the
    // fill.
    EXPECT_EQ(b.Bytes()[176], 0xF8) << "UPI 64 kHz, internal";
    EXPECT_EQ(b.Bytes()[36], 0xFE) << "line interface UPI";
    // Bits 0 to 2 hold rate index 1 and bit 3 holds the source; bits 4 to 7 keep the fill.
    EXPECT_EQ(b.Bytes()[40], 0xF1) << "rate index 1 (16 kbit/s), internal source";
    EXPECT_EQ(b.Bytes()[160], 0xFF) << "no Ethernet module: untouched";
    EXPECT_EQ(b.Bytes()[164], 0xFF);
    // Sampled bytes outside every field the reader sets; each must keep the 0xFF fill.
    for (std::size_t i : {0u, 27u, 28u, 35u, 47u, 161u, 170u, 183u, 184u, 191u, 199u})
        EXPECT_EQ(b.Bytes()[i], 0xFF) << "byte " << i;
}

// Each case reads a short file into a block of 0xFF and checks one field. This covers how a value
// is matched (case-insensitive, exact or from a list), what a miss falls back to, and which keys
// depend on the device context.
TEST(CfgReader, MatchingDefaultsAndFallbacks)
{
    using Get = std::function<unsigned(const ConfigBlock&)>;
    const Get phone1State = [](const ConfigBlock& b) { return Bits(b, Phone(1) + 1, 2, 2); };
    const Get phone1FmState = [](const ConfigBlock& b) { return Bits(b, Phone(1) + 12, 0, 2); };
    const Get signaling = [](const ConfigBlock& b) { return Bits(b, Phone(1), 3, 2); };
    const Get input = [](const ConfigBlock& b) { return unsigned{b.Bytes()[Phone(1) + 5]}; };
    const Get output = [](const ConfigBlock& b) { return unsigned{b.Bytes()[Phone(1) + 6]}; };
    const Get fmLevel = [](const ConfigBlock& b) { return Bits(b, Phone(1) + 12, 2, 4); };
    const Get acoust = [](const ConfigBlock& b) { return Bits(b, Phone(1), 6, 1); };
    const Get generator = [](const ConfigBlock& b) { return Bits(b, Phone(1) + 1, 4, 2); };
    const Get phoneDestination = [](const ConfigBlock& b) { return Bits(b, Phone(1), 0, 1); };
    const Get phoneTransit = [](const ConfigBlock& b) { return Bits(b, Phone(1), 1, 2); };
    const Get phone2Priority = [](const ConfigBlock& b) { return unsigned{b.Bytes()[Phone(2) + 4]}; };
    const Get data1Mode = [](const ConfigBlock& b) { return Bits(b, Data(1), 7, 1); };
    const Get data1Rate = [](const ConfigBlock& b) { return Bits(b, Data(1), 4, 3); };
    const Get data3Priority = [](const ConfigBlock& b) { return unsigned{b.Bytes()[Data(3) + 4]}; };
    const Get ethPriority = [](const ConfigBlock& b) { return unsigned{b.Bytes()[164]}; };
    const Get ethNom = [](const ConfigBlock& b) { return Bits(b, 160, 5, 3); };
    const Get ethDuplex = [](const ConfigBlock& b) { return Bits(b, 160, 0, 1); };
    const Get ethFilter = [](const ConfigBlock& b) { return Bits(b, 160, 1, 1); };
    const Get ethCompressOrSpeed = [](const ConfigBlock& b) { return Bits(b, 160, 2, 1); };
    // A 16-bit little-endian word: byte 168 is the low byte and byte 169 the high byte.
    const Get e1Word = [](const ConfigBlock& b) { return unsigned{b.Bytes()[168]} | (b.Bytes()[169] << 8); };
    // The lambdas below capture e1Word by copy and take their bit fields out of the whole word.
    const Get jitter = [=](const ConfigBlock& b) { return (e1Word(b) >> 1) & 3u; };
    const Get depth = [=](const ConfigBlock& b) { return (e1Word(b) >> 3) & 1u; };
    const Get gain = [=](const ConfigBlock& b) { return (e1Word(b) >> 4) & 1u; };
    const Get mapping = [=](const ConfigBlock& b) { return (e1Word(b) >> 7) & 31u; };
    const Get e1Clock = [=](const ConfigBlock& b) { return (e1Word(b) >> 12) & 1u; };
    const Get twoTs = [=](const ConfigBlock& b) { return (e1Word(b) >> 13) & 1u; };
    const Get upiFreq = [](const ConfigBlock& b) { return Bits(b, 176, 0, 2); };
    const Get liType = [](const ConfigBlock& b) { return Bits(b, 36, 0, 1); };
    const Get liRate = [](const ConfigBlock& b) { return Bits(b, 40, 0, 3); };

    // fxs3ch: type 2, phone 0 (FXS), no plug-in module. oneCh and twoCh: types 3 and 4 with a 4TF
    // module. oldType: type 1.
    const DeviceContext fxs3ch{2, 0, 0}, oneCh{3, 2, 0}, twoCh{4, 2, 0}, oldType{1, 2, 0};
    // Phone 0 with port 1 modules 1 (TQR), 2 (TQR-100) and 4 (VX-IP), all on device type 2.
    const DeviceContext tqr{2, 0, 1}, tqr100{2, 0, 2}, vxip{2, 0, 4};
    const std::string li = "[Line Interface (LI)]\r\n";
    // Sections that set one or two timeslots; cases append their own _TS Mapping key to them.
    const std::string e1Two = "[E1 port]\r\n_Number of TS=2\r\n", e1One = "[E1 port]\r\n_Number of TS=1\r\n";

    struct Case {
        const char* name;
        DeviceContext device;
        std::string file;
        Get field;
        // The raw value the getter returns, not the value shown in the file.
        unsigned expected;
    };
    // A miss falls back to the port's default: phone 2 stores 9 for "0", "12", "-1", "" and "5.0",
    // while "0x5" stores 4 and "$B" stores 10. With two timeslots the mapping is even and within
    // 2..30: 0 and 1 give 2, 7 gives 6, and 40 or -1 give 30. With one timeslot, 0 gives 1 and 40
    // or -1 give 31.
    const Case cases[] = {
        // Upper-matched keys take any case; names of sections and keys too.
        {"state in lower case", k3chFourWireE1, "[phone 1]\r\n_STATE=on\r\n", phone1State, 1},
        {"state in mixed case", k3chFourWireE1, "[Phone 1]\r\n_State=Clipped\r\n", phone1State, 2},
        {"unknown state", k3chFourWireE1, "[Phone 1]\r\n_State=yes\r\n", phone1State, 0},
        {"FM state in lower case", k3chFourWireE1, "[Phone 1]\r\n_FM State=clipped\r\n", phone1FmState, 2},
        {"signaling in lower case", k3chFourWireE1, "[Phone 1]\r\n_Signaling=tdn_1200\r\n", signaling, 3},
        {"unknown signaling", k3chFourWireE1, "[Phone 1]\r\n_Signaling=ADASE\r\n", signaling, 1},
        {"E1 clock in lower case", k3chFourWireE1, "[E1 port]\r\n_Clock=external\r\n", e1Clock, 1},
        {"jitter receiver", k3chFourWireE1, "[E1 port]\r\n_Jitter Att=Receiver\r\n", jitter, 1},
        {"jitter transmitter", k3chFourWireE1, "[E1 port]\r\n_Jitter Att=transmitter\r\n", jitter, 2},
        {"unknown jitter", k3chFourWireE1, "[E1 port]\r\n_Jitter Att=both\r\n", jitter, 0},
        {"line type in lower case", k3chFourWireE1, li + "_LI Type=e1\r\n", liType, 1},
        // Exact and list matches: a decimal point is no decimal comma.
        {"input level", k3chFourWireE1, "[Phone 1]\r\n_Input level,dB=-7,0\r\n", input, 10},
        {"input level with a point", k3chFourWireE1, "[Phone 1]\r\n_Input level,dB=-7.0\r\n", input, 6},
        {"output level", k3chFourWireE1, "[Phone 1]\r\n_Output level,dB=+1,0\r\n", output, 15},
        {"output level with a point", k3chFourWireE1, "[Phone 1]\r\n_Output level,dB=+1.0\r\n", output, 17},
        {"FM level", k3chFourWireE1, "[Phone 1]\r\n_FM Level,dB=-20\r\n", fmLevel, 10},
        {"FM level with a fraction", k3chFourWireE1, "[Phone 1]\r\n_FM Level,dB=-20,0\r\n", fmLevel, 3},
        {"line rate on a 1-channel device", {3, 2, 0}, li + "_LI BitRate,kbit/s=14,4\r\n", liRate, 2},
        {"line rate with a point", {3, 2, 0}, li + "_LI BitRate,kbit/s=14.4\r\n", liRate, 1},
        {"jitter depth 32", k3chFourWireE1, "[E1 port]\r\n_Jitter Att Depth,bits=32\r\n", depth, 1},
        {"jitter depth other", k3chFourWireE1, "[E1 port]\r\n_Jitter Att Depth,bits=64\r\n", depth, 0},
        {"receiver gain -43", k3chFourWireE1, "[E1 port]\r\n_RC Gain,dB=-43\r\n", gain, 1},
        // Mode: a missing key is TM, an empty one is not "TM".
        {"missing mode", k3chFourWireE1, "[Data port 1]\r\n", data1Mode, 1},
        {"empty mode", k3chFourWireE1, "[Data port 1]\r\n_Mode=\r\n", data1Mode, 0},
        {"empty mode takes an MMO rate", k3chFourWireE1, "[Data port 1]\r\n_Mode=\r\n_BitRate,bit/s=19200\r\n",
         data1Rate, 3},
        {"TM rate", k3chFourWireE1, "[Data port 1]\r\n_Mode=tm\r\n_BitRate,bit/s=9600\r\n", data1Rate, 5},
        {"MMO rate", k3chFourWireE1, "[Data port 1]\r\n_Mode=MMO\r\n_BitRate,bit/s=9600\r\n", data1Rate, 2},
        {"TM rate in MMO mode", k3chFourWireE1, "[Data port 1]\r\n_Mode=MMO\r\n_BitRate,bit/s=100\r\n", data1Rate, 0},
        // Priorities: 1..11 stored less one; anything else the port's default.
        {"priority 1", k3chFourWireE1, "[Phone 2]\r\n_Priority=1\r\n", phone2Priority, 0},
        {"priority 11", k3chFourWireE1, "[Phone 2]\r\n_Priority=11\r\n", phone2Priority, 10},
        {"priority 0", k3chFourWireE1, "[Phone 2]\r\n_Priority=0\r\n", phone2Priority, 9},
        {"priority 12", k3chFourWireE1, "[Phone 2]\r\n_Priority=12\r\n", phone2Priority, 9},
        {"priority -1", k3chFourWireE1, "[Phone 2]\r\n_Priority=-1\r\n", phone2Priority, 9},
        {"priority empty", k3chFourWireE1, "[Phone 2]\r\n_Priority=\r\n", phone2Priority, 9},
        {"priority 5.0", k3chFourWireE1, "[Phone 2]\r\n_Priority=5.0\r\n", phone2Priority, 9},
        {"priority 0x5", k3chFourWireE1, "[Phone 2]\r\n_Priority=0x5\r\n", phone2Priority, 4},
        {"priority $B", k3chFourWireE1, "[Phone 2]\r\n_Priority=$B\r\n", phone2Priority, 10},
        {"data priority 12", k3chFourWireE1, "[Data port 3]\r\n_Priority=12\r\n", data3Priority, 4},
        {"data priority 2", k3chFourWireE1, "[Data port 3]\r\n_Priority=2\r\n", data3Priority, 1},
        {"Ethernet priority 0", tqr, "[Ethernet]\r\n_Priority=0\r\n", ethPriority, 0},
        {"Ethernet priority 3", tqr, "[Ethernet]\r\n_Priority=3\r\n", ethPriority, 2},
        // Timeslot mapping with two timeslots, and with one.
        {"two timeslots", k3chFourWireE1, e1Two, twoTs, 1},
        {"two timeslots in hexadecimal", k3chFourWireE1, "[E1 port]\r\n_Number of TS=0x2\r\n", twoTs, 1},
        {"two timeslots, 0", k3chFourWireE1, e1Two + "_TS Mapping=0\r\n", mapping, 2},
        {"two timeslots, 1", k3chFourWireE1, e1Two + "_TS Mapping=1\r\n", mapping, 2},
        {"two timeslots, 7", k3chFourWireE1, e1Two + "_TS Mapping=7\r\n", mapping, 6},
        {"two timeslots, 31", k3chFourWireE1, e1Two + "_TS Mapping=31\r\n", mapping, 30},
        {"two timeslots, 40", k3chFourWireE1, e1Two + "_TS Mapping=40\r\n", mapping, 30},
        {"two timeslots, -1", k3chFourWireE1, e1Two + "_TS Mapping=-1\r\n", mapping, 30},
        {"one timeslot, 0", k3chFourWireE1, e1One + "_TS Mapping=0\r\n", mapping, 1},
        {"one timeslot, 7", k3chFourWireE1, e1One + "_TS Mapping=7\r\n", mapping, 7},
        {"one timeslot, 40", k3chFourWireE1, e1One + "_TS Mapping=40\r\n", mapping, 31},
        {"one timeslot, -1", k3chFourWireE1, e1One + "_TS Mapping=-1\r\n", mapping, 31},
        {"one timeslot, missing", k3chFourWireE1, e1One, mapping, 1},
        {"1-channel device: one timeslot", oneCh, e1Two + "_TS Mapping=7\r\n", twoTs, 0},
        {"1-channel device: odd timeslot kept", oneCh, e1Two + "_TS Mapping=7\r\n", mapping, 7},
        {"2-channel device: one timeslot", twoCh, e1Two, twoTs, 0},
        {"old device: two timeslots", oldType, e1Two, twoTs, 1},
        // Nominal Ethernet rates the device type offers.
        {"24 kbit/s on a 1-channel device", {3, 0, 1}, "[Ethernet]\r\n_NomBitRate,kbit/s=24\r\n", ethNom, 0},
        {"16 kbit/s on a 1-channel device", {3, 0, 1}, "[Ethernet]\r\n_NomBitRate,kbit/s=16\r\n", ethNom, 1},
        {"24 kbit/s on a 2-channel device", {4, 0, 1}, "[Ethernet]\r\n_NomBitRate,kbit/s=24\r\n", ethNom, 2},
        {"64 kbit/s on a 2-channel device", {4, 0, 1}, "[Ethernet]\r\n_NomBitRate,kbit/s=64\r\n", ethNom, 0},
        {"24 kbit/s on a 3-channel device", {2, 0, 4}, "[Ethernet]\r\n_NomBitRate,kbit/s=24\r\n", ethNom, 2},
        {"$40 kbit/s on a 3-channel device", {2, 0, 2}, "[Ethernet]\r\n_NomBitRate,kbit/s=$40\r\n", ethNom, 7},
        {"missing nominal rate", {2, 0, 2}, "[Ethernet]\r\n", ethNom, 0},
        // Line rate: the group of the device type, limited on a restricted line.
        {"80 on a UPI line at 64 kHz", fxs3ch, li + "_LI BitRate,kbit/s=80\r\n", liRate, 3},
        {"80 on a UPI line at 128 kHz", fxs3ch, "[UPI port]\r\n_Clock frequency,kHz=128\r\n" + li + "_LI BitRate,kbit/s=80\r\n",
         liRate, 5},
        {"80 on an E1 line with one timeslot", fxs3ch, li + "_LI Type=E1\r\n_LI BitRate,kbit/s=80\r\n", liRate, 3},
        {"80 on an E1 line with two timeslots", fxs3ch, e1Two + li + "_LI Type=E1\r\n_LI BitRate,kbit/s=80\r\n",
         liRate, 5},
        {"64 on a restricted line", fxs3ch, li + "_LI BitRate,kbit/s=64\r\n", liRate, 3},
        {"32 on a restricted line", fxs3ch, li + "_LI BitRate,kbit/s=32\r\n", liRate, 2},
        {"16 on a restricted line", fxs3ch, li + "_LI BitRate,kbit/s=16\r\n", liRate, 1},
        {"--- means no rate", fxs3ch, li + "_LI BitRate,kbit/s=---\r\n", liRate, 0},
        {"missing rate on a 3-channel device", fxs3ch, li, liRate, 1},
        {"missing rate on a 1-channel device", oneCh, li, liRate, 1},
        {"5,6 on a 1-channel device", oneCh, li + "_LI BitRate,kbit/s=5,6\r\n", liRate, 6},
        {"80 on a 2-channel device", twoCh, li + "_LI BitRate,kbit/s=80\r\n", liRate, 1},
        {"12,0 on a 2-channel device asking 128 kHz", twoCh,
         "[UPI port]\r\n_Clock frequency,kHz=128\r\n" + li + "_LI BitRate,kbit/s=12,0\r\n", liRate, 6},
        {"line type with a plug-in module", tqr, li + "_LI Type=E1\r\n", liType, 0},
        {"80 with a plug-in module at 64 kHz", tqr, li + "_LI Type=E1\r\n_LI BitRate,kbit/s=80\r\n", liRate, 3},
        // UPI clock frequency: exact "128", and only where it applies.
        {"128 kHz", fxs3ch, "[UPI port]\r\n_Clock frequency,kHz=128\r\n", upiFreq, 1},
        {"128,0 kHz", fxs3ch, "[UPI port]\r\n_Clock frequency,kHz=128,0\r\n", upiFreq, 0},
        {"128 kHz on a 1-channel device", oneCh, "[UPI port]\r\n_Clock frequency,kHz=128\r\n", upiFreq, 0},
        // Ethernet keys by module.
        {"TQR-100 at 10 Mbit/s", tqr100, "[Ethernet]\r\n_BitRate,Mbit/s=10\r\n", ethCompressOrSpeed, 1},
        {"TQR-100 at $A Mbit/s", tqr100, "[Ethernet]\r\n_BitRate,Mbit/s=$A\r\n", ethCompressOrSpeed, 1},
        {"TQR-100 at 100 Mbit/s", tqr100, "[Ethernet]\r\n_BitRate,Mbit/s=100\r\n", ethCompressOrSpeed, 0},
        {"TQR-100 compression key ignored", tqr100, "[Ethernet]\r\n_Compression=ON\r\n", ethCompressOrSpeed, 0},
        {"TQR compression", tqr, "[Ethernet]\r\n_Compression=on\r\n", ethCompressOrSpeed, 1},
        {"TQR speed key ignored", tqr, "[Ethernet]\r\n_BitRate,Mbit/s=10\r\n", ethCompressOrSpeed, 0},
        {"TQR missing duplex", tqr, "[Ethernet]\r\n", ethDuplex, 1},
        {"TQR missing filter", tqr, "[Ethernet]\r\n", ethFilter, 0},
        {"VX-IP duplex not read", vxip, "[Ethernet]\r\n_Duplex=OFF\r\n", ethDuplex, 1},
        {"no module: Ethernet not read", fxs3ch, "[Ethernet]\r\n_Priority=3\r\n", ethPriority, 255},
        // Keys by module of the connected device.
        {"destination with VX-IP", vxip, "[Phone 1]\r\n_Destination=vx-ip\r\n", phoneDestination, 1},
        {"destination UPI with VX-IP", vxip, "[Phone 1]\r\n_Destination=UPI\r\n", phoneDestination, 0},
        {"transit with VX-IP", vxip, "[Phone 1]\r\n_Transit port=clipped\r\n", phoneTransit, 2},
        {"destination without VX-IP", fxs3ch, "[Phone 1]\r\n_Destination=UPI\r\n", phoneDestination, 1},
        {"acoust missing with FXS", fxs3ch, "[Phone 1]\r\n", acoust, 0},
        {"acoust with FXS", fxs3ch, "[Phone 1]\r\n_Acoust=On\r\n", acoust, 1},
        {"acoust with 4TF", k3chFourWireE1, "[Phone 1]\r\n_Acoust=OFF\r\n", acoust, 1},
        {"generator with 4TF", k3chFourWireE1, "[Phone 1]\r\n", generator, 0},
        {"generator with FXS", fxs3ch, "[Phone 1]\r\n", generator, 3},
        {"generator with FXO", {2, 1, 0}, "[Phone 1]\r\n", generator, 3},
        {"E1 with a plug-in module", tqr, "[E1 port]\r\n_Jitter Att=RECEIVER\r\n", jitter, 3},
    };
    // Each case reads into a fresh 0xFF block, so fields from earlier cases cannot leak in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.field(ReadInto(FilledBlock(0xFF), c.file, c.device)), c.expected);
    }
}

// A 4TF file on a device with an FXS module: state, priority, echo, NBS and
// acoust of each phone port, nothing of the 4TF fields.
TEST(CfgReader, FileOfAnotherModuleSetReadsAsFarAsItFits)
{
    // The 4TF golden file is read on device type 2 with an FXS phone module (phone 0) and no
    // plug-in module.
    const ConfigBlock b = ReadInto(FilledBlock(0xFF), FourWireE1File(), {2, 0, 0});
    const std::size_t p = Phone(1);
    EXPECT_EQ(Bits(b, p + 1, 2, 2), 1u) << "state ON";
    EXPECT_EQ(b.Bytes()[p + 4], 0) << "priority 1";
    EXPECT_EQ(Bits(b, p, 7, 1), 1u) << "echo ON";
    EXPECT_EQ(Bits(b, p + 1, 0, 1), 0u) << "NBS OFF";
    // The golden file has no _Acoust key, so the FXS default 0 replaces the fill.
    EXPECT_EQ(Bits(b, p, 6, 1), 0u) << "acoust from its default";
    // Bits 3 and 4 keep the 0xFF fill (3), because signaling applies only with 4TF.
    EXPECT_EQ(Bits(b, p, 3, 2), 3u) << "signaling untouched";
    EXPECT_EQ(Bits(b, p + 1, 1, 1), 1u) << "echo suppression untouched";
    // The whole byte keeps the 0xFF fill, so the input level is not written at all.
    EXPECT_EQ(b.Bytes()[p + 5], 0xFF) << "input level untouched";
    EXPECT_EQ(b.Bytes()[p + 12], 0xFF) << "FM untouched";
    EXPECT_EQ(Bits(b, p + 1, 4, 2), 3u) << "generator untouched";
}

// INFO is never read: a file of a 1-channel device reads on a 2-channel
// device by that device's rules, as if INFO were not there.
TEST(CfgReader, InfoSectionHasNoEffect)
{
    // "40" is a nominal rate, and "50,4" a line rate, that the test expects the 2-channel device
    // to offer.
    const std::string body = "[Ethernet]\r\n_NomBitRate,kbit/s=40\r\n"
                             "[Line Interface (LI)]\r\n_LI BitRate,kbit/s=50,4\r\n";
    // An [INFO] section describing a 1-channel device with FXS and TQR, at odds with the context
    // used for the read.
    const std::string info = "[INFO]\r\n_Type________= KM-7-TL-1 (1 channel)\r\n"
                             "_Modules_____= Phone module: FXS; Port 1 module: TQR\r\n";
    const DeviceContext twoChTqr{4, 0, 1};
    // Starts from 0x00 this time; both reads start from the same block, so any difference can only
    // come from [INFO].
    const ConfigBlock with = ReadInto(FilledBlock(0x00), info + body, twoChTqr);
    const ConfigBlock without = ReadInto(FilledBlock(0x00), body, twoChTqr);
    EXPECT_TRUE(with == without);
    // 40 kbit/s reads as nominal index 4, which falls within the five nominal indices
    // CanonicalBlock allows for type 4.
    EXPECT_EQ(Bits(with, 160, 5, 3), 4u) << "40 kbit/s is offered on a 2-channel device";
    // "50,4" reads as line rate index 5.
    EXPECT_EQ(Bits(with, 40, 0, 3), 5u) << "50,4 is in the 2-channel group";
}

TEST(CfgReader, LineEndsByteOrderMarkAndBlanks)
{
    // LF only; a byte order mark with CR LF; mixed ends with a blank line and no final line end;
    // blanks around brackets, keys and values, with a quoted value.
    const std::string texts[] = {
        "[Phone 1]\n_State=ON\n[Data port 1]\n_Mode=MMO\n",
        "\xEF\xBB\xBF[Phone 1]\r\n_State=ON\r\n[Data port 1]\r\n_Mode=MMO\r\n",
        "\xEF\xBB\xBF[Phone 1]\n_State=ON\r\n\r\n[Data port 1]\n_Mode=MMO",
        "  [ Phone 1 ]  \r\n  _State = ON  \r\n[Data port 1]\r\n_Mode = \"MMO\"\r\n",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const ConfigBlock b = ReadInto(FilledBlock(0xFF), text, k3chFourWireE1);
        // Phone 1 state ON (1) in every variant.
        EXPECT_EQ(Bits(b, Phone(1) + 1, 2, 2), 1u);
        // Data port 1 mode MMO, stored as 0, in every variant.
        EXPECT_EQ(Bits(b, Data(1), 7, 1), 0u);
    }
}

// ------------------------------------------------------------ round trip

namespace {

// A device kind and, byte by byte, the bits its file holds: one mask for every phone record, one
// for every data record, and one for each of seven other bytes.
struct RoundTripCase {
    const char* name;
    Identity id;
    std::array<std::uint8_t, 16> phoneMask; // bits of each phone record the file holds
    std::array<std::uint8_t, 8> dataMask;   // bits of each data port record the file holds
    // Bytes 36, 40, 160, 164, 168, 169, 176.
    std::array<std::uint8_t, 7> otherMask;
};

// A block with random bytes whose fields that the file holds have values a
// read gives back: list indices in their lists, priorities 1..11, states
// that are not both ON and CLIPPED, timeslots that fit, a line rate within
// the line's limit, and the fields a read sets to fixed values at those.
ConfigBlock CanonicalBlock(std::mt19937& rng, const DeviceContext& dev)
{
    // A value in 0..n-1 from the shared generator, so one seed fixes every block that is drawn.
    auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    // Only 0..2, never the state 3 in which the ON and CLIPPED bits are both set.
    auto state = [&pick] { return static_cast<ChannelState>(pick(3)); };
    ConfigBlock b;
    // Every byte is random first; the fields below are then narrowed to values that a read gives
    // back.
    for (std::size_t i = 0; i < ConfigBlock::kSize; ++i)
        b.MutableBytes()[i] = static_cast<std::uint8_t>(rng());
    // Device types 3 and 4, the 1- and 2-channel devices in the reader cases.
    const bool smallType = dev.deviceType == 3 || dev.deviceType == 4;
    for (int n = 1; n <= 4; ++n) {
        auto p = b.PhonePort(n);
        p.setState(state());
        p.setTransit(state());
        // 0..10, the stored form of priorities 1..11.
        p.setPriority(pick(11));
        // Phone module 2 is 4TF; only then does the file hold signaling, levels, FM and generator.
        if (dev.phoneModule == 2) {
            p.setSignaling(pick(4));
            // Input indices 0..18, output 0..19, FM level 0..13 and carriers 0..5, matching the
            // entries that FourWireE1Block calls beyond the list (FM level 14, carriers 6).
            p.setInputLevel(pick(19));
            p.setOutputLevel(pick(20));
            p.setFmState(state());
            p.setFmLevel(pick(14));
            p.setFmCarriers(pick(6));
            // With 4TF a read sets the generator to 0 ("generator with 4TF" expects 0), so only 0
            // survives a round trip.
            p.setGenerator(0);
        }
    }
    for (int n = 1; n <= 6; ++n) {
        auto d = b.DataPort(n);
        d.setState(state());
        d.setTransit(state());
        d.setPriority(pick(11));
        // Mode 1 is TM with six rates (0..5) and mode 0 is MMO with four (0..3); the random mode
        // bit picks the list.
        d.setBitRate(pick(d.mode() ? 6 : 4));
        // The loop bit lies inside the data mask, and a read from these files gives 0, so only 0
        // survives.
        d.setLoop(0);
    }
    b.setEthState(state());
    b.setEthPriority(pick(11));
    // Nominal rate count by type: 2 on type 3, 5 on type 4 and 8 otherwise, the same counts as the
    // reader cases.
    b.setEthNomBitRate(pick(dev.deviceType == 3 ? 2 : dev.deviceType == 4 ? 5 : 8));
    // Indices 0..2; an index of 3 does not survive a round trip.
    b.setE1JitterAtt(pick(3));
    if (smallType) {
        // A read on types 3 and 4 forces one timeslot and 64 kHz, so those values are set here.
        b.setE1TwoTs(0);
        b.setUpiClockFreq(0);
    } else {
        b.setUpiClockFreq(pick(2));
    }
    // Two timeslots: even values 2..30 (2 + 2 * 0..14). One timeslot: 1..31. Both match what the
    // reader keeps.
    b.setE1TsMapping(b.e1TwoTs() ? 2 + 2 * pick(15) : 1 + pick(31));
    // With a plug-in module a read gives line type 0 ("line type with a plug-in module").
    if (dev.port1Module != 0)
        b.setLiType(0);
    // A line is restricted when it is E1 with one timeslot, or UPI at 64 kHz.
    const bool restricted = b.liType() ? b.e1TwoTs() == 0 : b.upiClockFreq() == 0;
    // The last entry of the others' group, "16", reads as its first.
    b.setLiBitRate(pick(smallType ? 7 : restricted ? 4 : 6));
    return b;
}

} // namespace

// Write a block, read the file into a block whose every bit differs: the
// fields the file holds come back, every other bit stays as it was.
TEST(CfgRoundTrip, FieldsInTheFileComeBackOtherBitsStay)
{
    // Masks per device kind, in the layout of RoundTripCase.
    const RoundTripCase cases[] = {
        {"4TF with E1", kFourWireE1,
         {0xB8, 0x3F, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0x07, 0, 0},
         {0xF8, 0x03, 0, 0, 0xFF, 0, 0, 0},
         {0x01, 0x0F, 0x00, 0x00, 0xFF, 0x3F, 0x07}},
        {"VX-IP with FXS", kVxIpFxs,
         {0xC7, 0x0D, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x03, 0, 0, 0xFF, 0, 0, 0},
         {0x01, 0x0F, 0xF8, 0xFF, 0x00, 0x00, 0x07}},
        {"TQR-100 on a 2-channel device", kTqr100,
         {0x80, 0x0D, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0xF8, 0x03, 0, 0, 0xFF, 0, 0, 0},
         {0x01, 0x0F, 0xFF, 0xFF, 0x00, 0x00, 0x07}},
        {"FXO on an unknown device type", kFxoUnknown,
         {0x80, 0x0D, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0xF8, 0x03, 0, 0, 0xFF, 0, 0, 0},
         {0x01, 0x0F, 0xFF, 0xFF, 0x00, 0x00, 0x07}},
    };
    // A fixed seed, so a failing round shows the same block and file on every run.
    std::mt19937 rng(20240611);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero outside the records and the seven bytes, so those bytes are expected to keep the
        // start values.
        std::array<std::uint8_t, ConfigBlock::kSize> mask{};
        for (int n = 1; n <= 4; ++n)
            for (std::size_t i = 0; i < 16; ++i)
                mask[Phone(n) + i] = c.phoneMask[i];
        for (int n = 1; n <= 6; ++n)
            for (std::size_t i = 0; i < 8; ++i)
                mask[Data(n) + i] = c.dataMask[i];
        const std::size_t others[] = {36, 40, 160, 164, 168, 169, 176};
        for (std::size_t i = 0; i < 7; ++i)
            mask[others[i]] = c.otherMask[i];

        // Twenty random blocks per device kind, each written to and read from its own directory.
        for (int round = 0; round < 20; ++round) {
            const ConfigBlock written = CanonicalBlock(rng, ContextOf(c.id));
            TempDir dir;
            const std::string path = dir.file("trip.cfg");
            ASSERT_TRUE(WriteConfigFile(path, DisplayOf(c.id, written)).ok);
            ConfigBlock start;
            for (std::size_t i = 0; i < ConfigBlock::kSize; ++i)
                start.MutableBytes()[i] = static_cast<std::uint8_t>(~written.Bytes()[i]);
            ConfigBlock read = start;
            ASSERT_TRUE(ReadConfigFile(path, read, ContextOf(c.id)).ok);
            for (std::size_t i = 0; i < ConfigBlock::kSize; ++i) {
                // Written bits under the mask, start bits elsewhere. With written 0xA5, start 0x5A
                // and mask 0xF0 this gives 0xA0 | 0x0A = 0xAA.
                const auto expected =
                    static_cast<std::uint8_t>((written.Bytes()[i] & mask[i]) | (start.Bytes()[i] & ~mask[i]));
                // Stops at the first wrong byte and prints the file, which shows the text behind
                // the mismatch.
                ASSERT_EQ(read.Bytes()[i], expected) << "byte " << i << " in round " << round << "\n"
                                                       << ReadText(path);
            }
        }
    }
}

// ------------------------------------------------------------ files that are not what they should be

TEST(CfgFiles, MissingFileReadsAsDefaults)
{
    // A path that does not exist yet in an existing directory.
    TempDir dir;
    const std::string path = dir.file("new.cfg");
    ConfigBlock b = FilledBlock(0xFF);
    const CfgFileResult r = ReadConfigFile(path, b, k3chFourWireE1);
    ASSERT_TRUE(r.ok);
    // ok together with wasMissing: a missing file is not an error.
    EXPECT_TRUE(r.wasMissing);
    // Byte 40 gets the same default, 0xF1, as an empty file gives.
    EXPECT_EQ(b.Bytes()[40], 0xF1) << "defaults applied";
    // The default handling creates the missing file, with no content.
    EXPECT_TRUE(fs::exists(path)) << "the file is created empty";
    EXPECT_EQ(ReadText(path), "");

    ConfigBlock c = FilledBlock(0xFF);
    // Missing::Leave applies the same defaults but creates no file.
    const CfgFileResult left = ReadConfigFile(dir.file("other.cfg"), c, k3chFourWireE1, TCfg::Missing::Leave);
    ASSERT_TRUE(left.ok);
    EXPECT_TRUE(left.wasMissing);
    // Both blocks started from 0xFF on the same device, so equal blocks show that the defaults are
    // the same either way.
    EXPECT_TRUE(c == b);
    EXPECT_FALSE(fs::exists(dir.file("other.cfg")));
}

// Nothing to read: the block stays as it was, and the caller learns it.
TEST(CfgFiles, UnreadableFilesFailAndLeaveTheBlock)
{
    // Paths that exist in a form the reader cannot read, or lead through a folder that does not
    // exist.
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> prepare;
    };
    const Case cases[] = {
        {"missing folder", [](const TempDir& d) { return d.file("no/such/a.cfg"); }},
        {"a folder", [](const TempDir& d) {
             // A folder in place of the file, empty this time.
             fs::create_directory(d.file("a.cfg"));
             return d.file("a.cfg");
         }},
        {"a FIFO (would never end)", [](const TempDir& d) {
             ::mkfifo(d.file("a.cfg").c_str(), 0644);
             return d.file("a.cfg");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.prepare(dir);
        // 0x33 is a fill that no default produces across whole bytes, so any write into the block
        // shows.
        ConfigBlock b = FilledBlock(0x33);
        const CfgFileResult r = ReadConfigFile(path, b, k3chFourWireE1);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Unable to read from " + path);
        EXPECT_FALSE(r.reason.empty());
        // A failed read leaves the block as it was, even with no file at all to read.
        EXPECT_TRUE(b == FilledBlock(0x33));
        // Writing to the same path fails too, and the fifo case shows that the writer also does
        // not wait on a pipe.
        const CfgFileResult w = WriteConfigFile(path, DisplayOf(kFourWireE1, FourWireE1Block()));
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.error, "Unable to write to " + path);
    }
}

// Write-only permission: the file exists, but an unprivileged user cannot read it.
TEST(CfgFiles, UnreadableByPermissionFails)
{
    TempDir dir;
    const std::string path = dir.file("a.cfg");
    WriteText(path, "[Phone 1]\r\n_State=ON\r\n");
    ASSERT_TRUE(GiveToNobody(dir.path()));
    ::chmod(path.c_str(), 0200);
    const AsNobody run = CheckUnprivileged([&](Findings& f) {
        ConfigBlock b = FilledBlock(0x33);
        const CfgFileResult r = ReadConfigFile(path, b, k3chFourWireE1);
        f.Expect(!r.ok, "the unreadable file was read");
        f.ExpectEq(r.error, "Unable to read from " + path, "error");
        // The read fails before anything is applied to the block.
        f.Expect(b == FilledBlock(0x33), "the block was changed");
    });
    // As root the read could succeed, so the test is skipped rather than failed.
    if (run == AsNobody::CannotDrop)
        GTEST_SKIP() << "running as root and cannot become nobody: the superuser reads every file";
}

// A file over one megabyte is refused whole: nothing of it is read (a key
// past the limit would otherwise take its default, and the block would be
// sent with it), and it is never overwritten.
TEST(CfgFiles, HugeFileIsRefusedAndReadsNothing)
{
    TempDir dir;
    const std::string path = dir.file("huge.cfg");
    std::string text = "[Phone 1]\r\n_State=ON\r\n";
    // A 101-byte comment line: "; ", 97 letters and CR LF.
    const std::string filler = "; " + std::string(97, 'x') + "\r\n";
    // Stops when the text reaches at least 1048556 bytes and is still below 1048657.
    while (text.size() < 1048576 - 20)
        text += filler;
    // 22 bytes, so the file ends at 1048578 bytes or more, past 1048576.
    text += "[Phone 2]\r\n_State=ON\r\n"; // crosses the limit
    WriteText(path, text);
    ConfigBlock b = FilledBlock(0xFF);
    const CfgFileResult r = ReadConfigFile(path, b, k3chFourWireE1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Unable to read from " + path);
    EXPECT_NE(r.reason.find("larger than 1048576 bytes"), std::string::npos) << r.reason;
    // Even [Phone 1] at the very start of the file is not applied.
    EXPECT_EQ(b, FilledBlock(0xFF)) << "nothing was read into the block";
    // The writer refuses the oversized file as well.
    EXPECT_FALSE(WriteConfigFile(path, DisplayOf(kFourWireE1, FourWireE1Block())).ok);
    // Compared with == rather than EXPECT_EQ, so a failure does not print a megabyte of text.
    EXPECT_TRUE(ReadText(path) == text) << "the file stays as it was";
}

// A save keeps what the file held besides its keys; where that would take
// the file past the limit, the save is refused and the file left as it was,
// so that every file this program wrote reads back whole.
TEST(CfgFiles, SaveThatWouldPassTheLimitIsRefusedAndWhatItWritesReadsBackWhole)
{
    const MonitorDisplay d = DisplayOf(kFourWireE1, FourWireE1Block());
    TempDir dir;
    // How much a save adds to a file that holds comment lines.
    const std::string filler = "; " + std::string(97, 'x') + "\r\n";
    const std::string keysOnly = dir.file("keys.cfg");
    WriteText(keysOnly, filler);
    // A file with one comment line, saved once, gives the size of everything a save writes.
    ASSERT_TRUE(WriteConfigFile(keysOnly, d).ok);
    // Bytes the save adds to the file besides the comment line.
    const std::size_t keys = ReadText(keysOnly).size() - filler.size();

    for (const bool fits : {true, false}) {
        SCOPED_TRACE(fits ? "fits" : "too big");
        const std::string path = dir.file(fits ? "fits.cfg" : "big.cfg");
        // Comments the operator keeps at the top of the file.
        std::string text;
        // With `fits`, the saved file comes to exactly 1048576 bytes; without it, one byte more.
        const std::size_t room = 1048576 - keys + (fits ? 0 : 1);
        // Whole comment lines while they still fit into the room.
        while (text.size() + filler.size() <= room)
            text += filler;
        // The last comment line fills the rest exactly: 4 bytes go to "; " and CR LF, the rest to
        // letters.
        text += "; " + std::string(room - text.size() - 4, 'y') + "\r\n";
        ASSERT_EQ(text.size(), room);
        WriteText(path, text);
        // Saving rewrites the file in place, keeping the comment lines at its top.
        const CfgFileResult w = WriteConfigFile(path, d);
        if (!fits) {
            EXPECT_FALSE(w.ok);
            EXPECT_EQ(w.error, "Unable to write to " + path);
            // The refused save leaves the file byte for byte as it was.
            EXPECT_TRUE(ReadText(path) == text) << "the file stays as it was";
            continue;
        }
        ASSERT_TRUE(w.ok) << w.reason;
        // Exactly at the limit: a file of 1048576 bytes is written and, as the next read shows,
        // also read.
        EXPECT_EQ(ReadText(path).size(), 1048576u);
        ConfigBlock back = FilledBlock(0x00);
        ASSERT_TRUE(ReadConfigFile(path, back, k3chFourWireE1).ok);
        ConfigBlock expected = FilledBlock(0x00);
        ASSERT_TRUE(ReadConfigFile(keysOnly, expected, k3chFourWireE1).ok);
        // Neither the comments nor the full size change what the keys give.
        EXPECT_EQ(back, expected) << "the file reads back as the keys alone do";
    }
}

// Random bytes around one valid section; the read must still succeed and find the key.
TEST(CfgFiles, BinaryFileReadsWithoutHarm)
{
    TempDir dir;
    const std::string path = dir.file("binary.cfg");
    std::mt19937 rng(7);
    std::string text;
    // 200000 random bytes, some of which may be NUL, CR, LF or brackets.
    for (int i = 0; i < 200000; ++i)
        text += static_cast<char>(rng() & 0xFF);
    // The leading LF ends whatever partial line the random bytes left, so the header starts a line
    // of its own.
    text += "\n[Data port 2]\n_Mode=MMO\n";
    for (int i = 0; i < 100000; ++i)
        text += static_cast<char>(rng() % 4 == 0 ? '[' : rng() & 0xFF);
    WriteText(path, text);
    ConfigBlock b = FilledBlock(0xFF);
    const CfgFileResult r = ReadConfigFile(path, b, k3chFourWireE1);
    // 300000 bytes in total, far below the 1048576-byte limit, so the read is not refused for
    // size.
    ASSERT_TRUE(r.ok);
    // Data port 2 mode MMO, stored as 0, in spite of the noise before and after it.
    EXPECT_EQ(Bits(b, Data(2), 7, 1), 0u);
}
