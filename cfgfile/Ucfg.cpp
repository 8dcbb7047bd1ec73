/*
 * Translates a device configuration block to INI keys and back again. Free helpers build one
 * section's entries (section, key, value text) from a ConfigBlock, using FieldApplies on the
 * device context to leave out fields that don't apply. TCfg's writers pass these entries to its
 * IniFile store and mark it dirty; Commit saves the store once. TCfg's readers parse the same keys
 * back into the block, using defaults for missing keys and fallbacks for unknown texts. The
 * whole-file functions call writers and readers in file order, and ReadLineInterface must run
 * after ReadE1Port and ReadUpiPort because it depends on bits those two set.
 */
#include "cfgfile/Ucfg.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km7 {

namespace {

const char* const kInfo = "INFO";
const char* const kEthernet = "Ethernet";
const char* const kE1Port = "E1 port";
const char* const kUpiPort = "UPI port";
const char* const kLineInterface = "Line Interface (LI)";

// Section names are one-based: port 0 gives "Phone 1", and DataSection's port 5 gives "Data port
// 6".
std::string PhoneSection(int port) { return "Phone " + std::to_string(port + 1); }
std::string DataSection(int port) { return "Data port " + std::to_string(port + 1); }

// ---------------------------------------------------------------- value texts

const char* OnOff(unsigned bit) { return bit ? "ON" : "OFF"; }

// An index beyond its list has no text; "???" is in no list.
std::string ListText(const ValueList& list, unsigned index) { return list.Text(index).value_or("???"); }

// A priority is stored zero-based and written one-based, so stored 0 is written as "1";
// PriorityField undoes this when reading.
std::string PriorityText(unsigned priority) { return std::to_string(priority + 1); }

const char* PhoneModuleText(std::uint8_t type)
{
    switch (type) {
    case 0: return "FXS;";
    case 1: return "FXO;";
    case 2: return "4TF;";
    default: return "none;";
    }
}

// Code 3 and every code above 4 give "none".
const char* Port1ModuleText(std::uint8_t type)
{
    switch (type) {
    case 0: return "E1";
    case 1: return "TQR";
    case 2: return "TQR-100";
    case 4: return "VX-IP";
    default: return "none";
    }
}

// Code 3 is the one-channel type, 4 the two-channel type and 2 the three-channel type. Each text
// starts with a space, like the other INFO values.
const char* TypeText(std::uint8_t deviceType)
{
    switch (deviceType) {
    case 3: return " KM-7-TL-1 (1 channel)";
    case 4: return " KM-7-TL-2 (2 channel)";
    case 2: return " KM-7-TL   (3 channel)";
    default: return " KM-7-TL   ???";
    }
}

// Model and revision in decimal, then the three low digits of the version
// word, each in decimal and unpadded: 2, 5, 0x0209 give "2.5.209".
std::string SoftwareVersionText(const IdentificationRecord& r)
{
    const unsigned w = r.versionWord();
    return std::to_string(r.modelByte()) + "." + std::to_string(r.revisionByte()) + "." +
           std::to_string((w >> 8) & 0xFu) + std::to_string((w >> 4) & 0xFu) + std::to_string(w & 0xFu);
}

// The Ethernet section and the INFO Ethernet line both depend on this one test, and ReadEthernet
// uses it too, so writing and reading cover the same devices.
bool EthernetSection(const DeviceContext& device) { return FieldApplies(FieldGroup::EthStatePriorityRate, device); }

// ---------------------------------------------------------------- sections

using Entries = std::vector<CfgEntry>;

void Add(Entries& out, const std::string& section, const char* key, const std::string& value)
{
    out.push_back({section, key, value});
}

Entries InfoEntries(const MonitorDisplay& d)
{
    const DeviceContext device = DeviceContextOf(d);
    Entries e;
    Add(e, kInfo, "_Type________", TypeText(device.deviceType));
    Add(e, kInfo, "_SW Version__", " " + SoftwareVersionText(d.ident));
    Add(e, kInfo, "_Modules_____",
        std::string(" Phone module: ") + PhoneModuleText(device.phoneModule) + " Port 1 module: " +
            Port1ModuleText(device.port1Module));
    Add(e, kInfo, "_Vocoder_____", d.ident.vocoder59() ? " 5,9 kbit/s" : " 7,0 kbit/s");
    Add(e, kInfo, "_BitRate P2__", d.bitRatePx.text);
    Add(e, kInfo, "___Occupied__", " " + d.occupied.text);
    Add(e, kInfo, "___Free______", " " + d.freeRate.text);
    if (EthernetSection(device))
        Add(e, kInfo, "___Ethernet__", " " + std::to_string(d.block.ethBitRate() * 800u / 3u) + " bit/s");
    return e;
}

Entries PhonePortEntries(int port, ConfigBlock block, const DeviceContext& device)
{
    const std::string s = PhoneSection(port);
    const PhonePortRecord r = block.PhonePort(port + 1);
    Entries e;
    Add(e, s, "_State", ChannelStateText(r.state()));
    if (FieldApplies(FieldGroup::DestinationTransit, device)) {
        Add(e, s, "_Destination", r.destination() ? "VX-IP" : "UPI");
        Add(e, s, "_Transit port", ChannelStateText(r.transit()));
    }
    Add(e, s, "_Priority", PriorityText(r.priority()));
    Add(e, s, "_Echo State", OnOff(r.echoState()));
    Add(e, s, "_Echo NBS", OnOff(r.echoNbs()));
    if (FieldApplies(FieldGroup::PhoneAcoust, device))
        Add(e, s, "_Acoust", OnOff(r.acoust()));
    if (FieldApplies(FieldGroup::Phone4TF, device)) {
        Add(e, s, "_Echo Supression", OnOff(r.echoSuppression()));
        Add(e, s, "_Signaling", ListText(SignalingList, r.signaling()));
        // Bit 1 is written as "-19". The reader sets the bit only for "-19", so any other text
        // reads back as -13 dB.
        Add(e, s, "_Signaling level,dB", r.signalingLevel() ? "-19" : "-13");
        Add(e, s, "_Input level,dB", ListText(InputLevelList, r.inputLevel()));
        Add(e, s, "_Output level,dB", ListText(OutputLevelList, r.outputLevel()));
        Add(e, s, "_FM State", ChannelStateText(r.fmState()));
        Add(e, s, "_FM Level,dB", ListText(FmLevelList, r.fmLevel()));
        Add(e, s, "_FM BaudRate,B/s", ListText(FmBaudRateList, r.fmBaudRate()));
        Add(e, s, "_FM Carriers", ListText(FmCarrierList, r.fmCarriers()));
    }
    return e;
}

Entries DataPortEntries(int port, ConfigBlock block, const DeviceContext& device)
{
    const std::string s = DataSection(port);
    const DataPortRecord r = block.DataPort(port + 1);
    Entries e;
    Add(e, s, "_State", ChannelStateText(r.state()));
    if (FieldApplies(FieldGroup::DestinationTransit, device)) {
        Add(e, s, "_Destination", r.destination() ? "VX-IP" : "UPI");
        Add(e, s, "_Transit port", ChannelStateText(r.transit()));
    }
    Add(e, s, "_Mode", r.mode() ? "TM" : "MMO");
    Add(e, s, "_Priority", PriorityText(r.priority()));
    // The value list depends on the mode bit, so the same index means different rates. The reader
    // reads _Mode first for this reason.
    Add(e, s, "_BitRate,bit/s", ListText(r.mode() ? TmRateList : MmoRateList, r.bitRate()));
    return e;
}

Entries EthernetEntries(const ConfigBlock& b, const DeviceContext& device)
{
    Entries e;
    if (!EthernetSection(device))
        return e;
    // The module type is written for information only: ReadEthernet never reads it.
    Add(e, kEthernet, "_Eth module type", Port1ModuleText(device.port1Module));
    Add(e, kEthernet, "_State", ChannelStateText(b.ethState()));
    Add(e, kEthernet, "_Priority", PriorityText(b.ethPriority()));
    Add(e, kEthernet, "_NomBitRate,kbit/s", ListText(EthNomRateList, b.ethNomBitRate()));
    if (FieldApplies(FieldGroup::EthDuplexFilter, device)) {
        Add(e, kEthernet, "_Duplex", OnOff(b.ethDuplex()));
        Add(e, kEthernet, "_Filter", OnOff(b.ethFilter()));
    }
    if (FieldApplies(FieldGroup::EthCompression, device))
        Add(e, kEthernet, "_Compression", OnOff(b.ethCompressOrSpeed()));
    if (FieldApplies(FieldGroup::EthSpeed, device))
        Add(e, kEthernet, "_BitRate,Mbit/s", b.ethCompressOrSpeed() ? "10" : "100");
    return e;
}

Entries E1PortEntries(const ConfigBlock& b, const DeviceContext& device)
{
    Entries e;
    if (!FieldApplies(FieldGroup::E1Word, device))
        return e;
    Add(e, kE1Port, "_CRC16", OnOff(b.e1Crc()));
    Add(e, kE1Port, "_Jitter Att", ListText(JitterAttList, b.e1JitterAtt()));
    Add(e, kE1Port, "_Jitter Att Depth,bits", b.e1JitterDepth() ? "32" : "128");
    Add(e, kE1Port, "_RC Gain,dB", b.e1RcGain() ? "-43" : "-12");
    Add(e, kE1Port, "_AIS", OnOff(b.e1Ais()));
    Add(e, kE1Port, "_RAI", OnOff(b.e1Rai()));
    Add(e, kE1Port, "_Number of TS", b.e1TwoTs() ? "2" : "1");
    // Written as a plain decimal number; ReadE1Port clamps it back into range.
    Add(e, kE1Port, "_TS Mapping", std::to_string(b.e1TsMapping()));
    Add(e, kE1Port, "_Clock", b.e1Clock() ? "EXTERNAL" : "INTERNAL");
    return e;
}

// Written whatever the device; the reader decides what applies.
Entries UpiPortEntries(const ConfigBlock& b)
{
    Entries e;
    Add(e, kUpiPort, "_Clock frequency,kHz", b.upiClockFreq() ? "128" : "64");
    Add(e, kUpiPort, "_Clock mode", b.upiClockMode() ? "EXTERNAL" : "INTERNAL");
    return e;
}

Entries LineInterfaceEntries(const ConfigBlock& b, const DeviceContext& device)
{
    Entries e;
    Add(e, kLineInterface, "_LI Type", b.liType() ? "E1" : "UPI");
    // The list depends on the device type, so a value written by one type can have no match, or a
    // different index, in another type's list.
    Add(e, kLineInterface, "_LI BitRate,kbit/s", ListText(LiBitRateList(device.deviceType), b.liBitRate()));
    Add(e, kLineInterface, "_LI BitRate Source", b.liBitRateSource() ? "EXTERNAL" : "INTERNAL");
    return e;
}

// Only a to z are changed and other bytes stay as they are, so comparisons such as == "ON" are
// case-insensitive for ASCII.
std::string UpperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A priority key's value v in 1..11 is stored as v - 1; anything else gives
// the port's default priority.
unsigned PriorityField(long v, unsigned defaultPriority)
{
    // Example: _Priority=12 on phone port 2 is out of range, so the default 11 - 2 = 9 gives
    // stored 8, which is written back as "9".
    return v >= 1 && v <= 11 ? static_cast<unsigned>(v - 1) : defaultPriority - 1;
}

} // namespace

DeviceContext DeviceContextOf(const MonitorDisplay& d)
{
    return DeviceContext{d.deviceType, d.ident.phoneModule(), d.ident.port1Module()};
}

std::vector<CfgEntry> BlockEntries(const ConfigBlock& block, const DeviceContext& device)
{
    Entries all;
    // Each section's entries are appended in call order, so the result keeps file order across
    // sections.
    auto append = [&all](Entries e) { all.insert(all.end(), e.begin(), e.end()); };
    for (int port = 0; port < 4; ++port)
        append(PhonePortEntries(port, block, device));
    for (int port = 0; port < 6; ++port)
        append(DataPortEntries(port, block, device));
    append(EthernetEntries(block, device));
    append(E1PortEntries(block, device));
    append(UpiPortEntries(block));
    append(LineInterfaceEntries(block, device));
    return all;
}

// ---------------------------------------------------------------- opening and closing

TCfg::TCfg(std::string fileName, Missing missing) : fileName_(std::move(fileName))
{
    struct stat st {};
    // stat follows links, so a dangling link fails with ENOENT and takes the missing-file path.
    if (::stat(fileName_.c_str(), &st) != 0) {
        // Any other error, such as no permission, leaves the TCfg without a store.
        if (errno != ENOENT) {
            openError_ = "cannot open " + fileName_ + ": " + std::strerror(errno);
            return;
        }
        wasMissing_ = true;
        if (missing == Missing::Leave) {
            // The store gets no Load, so it starts empty and nothing is created on disk.
            // wasMissing_ stays true for the caller.
            store_.emplace(fileName_); // read as empty
            return;
        }
        // Created empty and closed at once; a dangling link gets its target.
        const int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            openError_ = "cannot create " + fileName_ + ": " + std::strerror(errno);
            return;
        }
        ::close(fd);
        // Stat again so that st describes the new file for the regular-file check below.
        if (::stat(fileName_.c_str(), &st) != 0) {
            openError_ = "cannot create " + fileName_ + ": " + std::strerror(errno);
            return;
        }
        // An empty target means Commit has nothing to remove if it fails.
        createdTarget_ = WritableTarget(fileName_).value_or(std::string());
    }
    // A FIFO or a device would block or never end: only regular files.
    if (!S_ISREG(st.st_mode)) {
        openError_ = "cannot open " + fileName_ + ": it is not a regular file";
        return;
    }
    store_.emplace(fileName_);
    // Load enforces the size limit. On failure the store is dropped, so HasStore turns false and
    // every read and write then does nothing.
    if (!store_->Load(kMaxFileSize)) {
        openError_ = store_->Error();
        store_.reset();
        return;
    }
}

TCfg::TCfg(InMemory, std::string name, const std::string& text) : fileName_(std::move(name)), inMemory_(true)
{
    store_.emplace(fileName_);
    // No disk access happens here; text longer than kMaxFileSize makes LoadText fail, and then
    // there is no store.
    if (!store_->LoadText(text, kMaxFileSize)) {
        openError_ = store_->Error();
        store_.reset();
    }
}

TCfg::~TCfg()
{
    // Commit clears dirty_ first, so the destructor saves only keys put after the last Commit.
    if (dirty_)
        Commit();
}

bool TCfg::Commit(std::string* error, std::string* reason)
{
    // Cleared even when the save fails, so the destructor never retries a failed commit.
    dirty_ = false;
    // An in-memory TCfg reports success without writing. One without a store goes on to the
    // failure path below.
    if (inMemory_ && store_)
        return true;
    std::string why;
    if (!store_)
        why = openError_.empty() ? "cannot open " + fileName_ : openError_;
    else if (store_->Save()) {
        // Once saved, the created file holds the operator's data, so a later failing commit must
        // not delete it.
        createdTarget_.clear();
        return true;
    } else
        why = store_->Error();

    // A file that opening created and nobody wrote is no file of the operator's.
    if (!createdTarget_.empty()) {
        struct stat st {};
        // lstat does not follow a link. The file is removed only while it is still an empty
        // regular file, so content written to it in the meantime is kept.
        if (::lstat(createdTarget_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            ::unlink(createdTarget_.c_str());
        createdTarget_.clear();
    }
    if (error)
        *error = "Unable to write to " + fileName_;
    if (reason)
        *reason = why;
    return false;
}

// ---------------------------------------------------------------- writing

void TCfg::Put(const std::vector<CfgEntry>& entries)
{
    // Without a store the entries are dropped and dirty_ stays false, so the destructor commits
    // nothing.
    if (!store_)
        return;
    for (const auto& e : entries)
        store_->Set(e.section, e.key, e.value);
    dirty_ = true;
}

void TCfg::WriteInfo(const MonitorDisplay& d) { Put(InfoEntries(d)); }

void TCfg::WritePhonePort(int port, const MonitorDisplay& d)
{
    // Port numbers outside 0..3 are ignored without any report; WriteDataPort does the same for
    // 0..5.
    if (port >= 0 && port < 4)
        Put(PhonePortEntries(port, d.block, DeviceContextOf(d)));
}

void TCfg::WriteDataPort(int port, const MonitorDisplay& d)
{
    if (port >= 0 && port < 6)
        Put(DataPortEntries(port, d.block, DeviceContextOf(d)));
}

void TCfg::WriteEthernet(const MonitorDisplay& d) { Put(EthernetEntries(d.block, DeviceContextOf(d))); }
void TCfg::WriteE1Port(const MonitorDisplay& d) { Put(E1PortEntries(d.block, DeviceContextOf(d))); }
void TCfg::WriteUpiPort(const MonitorDisplay& d) { Put(UpiPortEntries(d.block)); }
void TCfg::WriteLineInterface(const MonitorDisplay& d) { Put(LineInterfaceEntries(d.block, DeviceContextOf(d))); }

// ---------------------------------------------------------------- reading

std::string TCfg::Text(const std::string& section, const std::string& key, const std::string& def) const
{
    // store_ is dereferenced without a check. Every Read method tests store_ before it calls this.
    return store_->GetString(section, key, def);
}

std::string TCfg::Upper(const std::string& section, const std::string& key, const std::string& def) const
{
    return UpperAscii(Text(section, key, def));
}

long TCfg::Integer(const std::string& section, const std::string& key, long def) const
{
    return store_->GetInteger(section, key, def);
}

ChannelState TCfg::State(const std::string& section, const std::string& key) const
{
    // A missing key, and any text other than ON or CLIPPED in any letter case, gives OFF.
    const std::string v = Upper(section, key, "OFF");
    return v == "ON" ? ChannelState::ON : v == "CLIPPED" ? ChannelState::CLIPPED : ChannelState::OFF;
}

void TCfg::ReadPhonePort(int port, ConfigBlock& block, const DeviceContext& device) const
{
    if (!store_ || port < 0 || port >= 4)
        return;
    const std::string s = PhoneSection(port);
    PhonePortRecord r = block.PhonePort(port + 1);
    r.setState(State(s, "_State"));
    if (FieldApplies(FieldGroup::DestinationTransit, device)) {
        r.setDestination(Upper(s, "_Destination", "UPI") == "VX-IP");
        r.setTransit(State(s, "_Transit port"));
    }
    // The default priority falls by port: port 0 gets 11 (stored 10) and port 3 gets 8 (stored 7).
    // The same value serves as Integer's default and as the out-of-range fallback.
    r.setPriority(PriorityField(Integer(s, "_Priority", 11 - port), static_cast<unsigned>(11 - port)));
    r.setEchoState(Upper(s, "_Echo State", "ON") == "ON");
    r.setEchoNbs(Upper(s, "_Echo NBS", "ON") == "ON");
    if (FieldApplies(FieldGroup::PhoneAcoust, device))
        r.setAcoust(Upper(s, "_Acoust", "OFF") == "ON");
    // The remaining fields exist only on 4TF phone modules. Other devices keep those bits of the
    // block as they were.
    if (!FieldApplies(FieldGroup::Phone4TF, device))
        return;
    r.setEchoSuppression(Upper(s, "_Echo Supression", "OFF") == "ON");
    r.setSignaling(SignalingList.Index(Upper(s, "_Signaling", "ADASE_PS")).value_or(1));
    r.setSignalingLevel(Upper(s, "_Signaling level,dB", "-19") == "-19");
    // Compared exactly, not upper-cased. Level texts use a comma as the decimal sign, as in
    // "-13,0".
    r.setInputLevel(InputLevelList.Index(Text(s, "_Input level,dB", "-13,0")).value_or(6));
    r.setOutputLevel(OutputLevelList.Index(Text(s, "_Output level,dB", "+4,0")).value_or(17));
    // The generator has no key in the file and is reset to 0 on every read; ReadDataPort does the
    // same for the loop field.
    r.setGenerator(0);
    r.setFmState(State(s, "_FM State"));
    // "-27,0" is no entry of the list: a missing key ends at the fallback.
    r.setFmLevel(FmLevelList.Index(Text(s, "_FM Level,dB", "-27,0")).value_or(3));
    r.setFmBaudRate(FmBaudRateList.Index(Text(s, "_FM BaudRate,B/s", "100")).value_or(0));
    r.setFmCarriers(FmCarrierList.Index(Text(s, "_FM Carriers", "2640")).value_or(0));
}

void TCfg::ReadDataPort(int port, ConfigBlock& block, const DeviceContext& device) const
{
    if (!store_ || port < 0 || port >= 6)
        return;
    const std::string s = DataSection(port);
    DataPortRecord r = block.DataPort(port + 1);
    r.setState(State(s, "_State"));
    if (FieldApplies(FieldGroup::DestinationTransit, device)) {
        r.setDestination(Upper(s, "_Destination", "UPI") == "VX-IP");
        r.setTransit(State(s, "_Transit port"));
    }
    // A missing _Mode reads as TM; an empty one is not "TM" and reads as MMO.
    const bool tm = Upper(s, "_Mode", "TM") == "TM";
    r.setMode(tm);
    // Data port defaults run from 7 on port 0 down to 2 on port 5.
    r.setPriority(PriorityField(Integer(s, "_Priority", 7 - port), static_cast<unsigned>(7 - port)));
    r.setLoop(0);
    const ValueList& rates = tm ? TmRateList : MmoRateList;
    // The default text depends on the mode. A text not in the list gives index 0.
    r.setBitRate(rates.Index(Text(s, "_BitRate,bit/s", tm ? "100" : "2400")).value_or(0));
}

void TCfg::ReadEthernet(ConfigBlock& block, const DeviceContext& device) const
{
    if (!store_ || !EthernetSection(device))
        return;
    const std::string s = kEthernet;
    block.setEthState(State(s, "_State"));
    // A missing or out-of-range priority gives 1, stored as 0.
    block.setEthPriority(PriorityField(Integer(s, "_Priority", 1), 1));
    // The rates the device type offers: 8 and 16 (code 3), up to 40
    // (code 4), all eight otherwise.
    const long rate = Integer(s, "_NomBitRate,kbit/s", 8);
    // Rates are matched as numbers, not as texts. Example: _NomBitRate=40 on a code-3 device is
    // not among the first two entries, so the loop finds nothing and the index stays 0.
    const std::size_t offered = device.deviceType == 3 ? 2 : device.deviceType == 4 ? 5 : EthNomRateList.count;
    unsigned index = 0;
    for (std::size_t i = 0; i < offered; ++i)
        if (ParseIniInteger(EthNomRateList.items[i], -1) == rate) {
            index = static_cast<unsigned>(i);
            break;
        }
    block.setEthNomBitRate(index);
    if (!FieldApplies(FieldGroup::EthDuplexFilter, device))
        return; // VX-IP
    block.setEthDuplex(Upper(s, "_Duplex", "ON") == "ON");
    block.setEthFilter(Upper(s, "_Filter", "OFF") == "ON");
    if (FieldApplies(FieldGroup::EthCompression, device))
        block.setEthCompressOrSpeed(Upper(s, "_Compression", "OFF") == "ON");
    // When both groups apply, the speed key is read last and decides the shared bit.
    if (FieldApplies(FieldGroup::EthSpeed, device))
        block.setEthCompressOrSpeed(Integer(s, "_BitRate,Mbit/s", 100) == 10);
}

void TCfg::ReadE1Port(ConfigBlock& block, const DeviceContext& device) const
{
    if (!store_ || !FieldApplies(FieldGroup::E1Word, device))
        return;
    const std::string s = kE1Port;
    block.setE1Crc(Upper(s, "_CRC16", "OFF") == "ON");
    const std::string jitter = Upper(s, "_Jitter Att", "OFF");
    // Any other text, OFF included, gives 0.
    block.setE1JitterAtt(jitter == "RECEIVER" ? 1 : jitter == "TRANSMITTER" ? 2 : 0);
    // Exact text comparison: only "32" sets the bit, and anything else means 128.
    block.setE1JitterDepth(Text(s, "_Jitter Att Depth,bits", "128") == "32");
    block.setE1RcGain(Text(s, "_RC Gain,dB", "-12") == "-43");
    block.setE1Ais(Upper(s, "_AIS", "OFF") == "ON");
    block.setE1Rai(Upper(s, "_RAI", "OFF") == "ON");
    // A one- or two-channel device always uses one timeslot.
    const bool two = FieldApplies(FieldGroup::E1TwoTs, device) && Integer(s, "_Number of TS", 1) == 2;
    block.setE1TwoTs(two);
    // Taken as unsigned 32-bit: a negative value is very large.
    const auto v = static_cast<std::uint32_t>(Integer(s, "_TS Mapping", 1));
    unsigned mapping;
    if (two)
        mapping = v < 2 ? 2u : v < 32 ? (v & ~1u) : 30u;
    else
        mapping = v == 0 ? 1u : v < 32 ? v : 31u;
    block.setE1TsMapping(mapping);
    block.setE1Clock(Upper(s, "_Clock", "INTERNAL") == "EXTERNAL");
}

void TCfg::ReadUpiPort(ConfigBlock& block, const DeviceContext& device) const
{
    if (!store_)
        return;
    const std::string s = kUpiPort;
    // One- and two-channel devices always run at 64 kHz.
    block.setUpiClockFreq(FieldApplies(FieldGroup::UpiClockFreq, device) &&
                          Text(s, "_Clock frequency,kHz", "64") == "128");
    block.setUpiClockMode(Upper(s, "_Clock mode", "INTERNAL") == "EXTERNAL");
}

void TCfg::ReadLineInterface(ConfigBlock& block, const DeviceContext& device) const
{
    if (!store_)
        return;
    const std::string s = kLineInterface;
    // With a plug-in module on port 1 the line interface is always UPI.
    block.setLiType(FieldApplies(FieldGroup::LiType, device) && Upper(s, "_LI Type", "UPI") == "E1");
    // Restricted means E1 with one timeslot, or UPI at 64 kHz. The limit on the index is 4 only
    // for three-channel devices that are restricted.
    const bool restricted = block.liType() == 1 ? block.e1TwoTs() == 0 : block.upiClockFreq() == 0;
    const bool smallType = device.deviceType == 3 || device.deviceType == 4;
    const unsigned limit = !smallType && restricted ? 4 : 7;
    // "9,6" is only in the group of code 3: elsewhere a missing key gives 1.
    const auto index = LiBitRateList(device.deviceType).Index(Text(s, "_LI BitRate,kbit/s", "9,6"));
    // No match gives index 1, and an index at or above the limit gives 3. Example: a three-channel
    // device on UPI at 64 kHz reading index 5 gets 3.
    block.setLiBitRate(!index ? 1u : *index < limit ? *index : 3u);
    block.setLiBitRateSource(Upper(s, "_LI BitRate Source", "INTERNAL") == "EXTERNAL");
}

// ---------------------------------------------------------------- whole files

namespace {

void WriteAll(TCfg& cfg, const MonitorDisplay& d)
{
    // Writers run in the file order the header lists. Sections already in the file keep their
    // places, and new ones are appended in this order.
    cfg.WriteInfo(d);
    for (int port = 0; port < 4; ++port)
        cfg.WritePhonePort(port, d);
    for (int port = 0; port < 6; ++port)
        cfg.WriteDataPort(port, d);
    cfg.WriteEthernet(d);
    cfg.WriteE1Port(d);
    cfg.WriteUpiPort(d);
    cfg.WriteLineInterface(d);
}

CfgFileResult ReadAll(const TCfg& cfg, const std::string& name, ConfigBlock& block, const DeviceContext& device)
{
    CfgFileResult result;
    // opened reports whether the file was found or created, even when the read fails.
    result.opened = cfg.HasStore();
    if (!cfg.HasStore()) {
        result.error = "Unable to read from " + name;
        result.reason = cfg.OpenError();
        return result;
    }
    // Into a copy: the block changes only when the whole file was read.
    ConfigBlock read = block;
    for (int port = 0; port < 4; ++port)
        cfg.ReadPhonePort(port, read, device);
    for (int port = 0; port < 6; ++port)
        cfg.ReadDataPort(port, read, device);
    cfg.ReadEthernet(read, device);
    cfg.ReadE1Port(read, device);
    cfg.ReadUpiPort(read, device);
    cfg.ReadLineInterface(read, device);
    // Reached only when a store exists, and the section readers never fail, so a read with a store
    // always replaces the block.
    block = read;
    result.ok = true;
    result.wasMissing = cfg.WasMissing();
    return result;
}

} // namespace

CfgFileResult WriteConfigFile(const std::string& path, const MonitorDisplay& d)
{
    CfgFileResult result;
    // The default Missing::Create makes a missing file here. If Commit then fails, the new empty
    // file is removed again.
    TCfg cfg(path);
    WriteAll(cfg, d);
    result.opened = cfg.HasStore();
    // Committing explicitly clears dirty_, so the destructor does not save a second time; its
    // errors come back through result.
    result.ok = cfg.Commit(&result.error, &result.reason);
    return result;
}

std::string ConfigFileText(const MonitorDisplay& d)
{
    // Starting from empty text, every key appears in writer order with no earlier keys mixed in.
    TCfg cfg(TCfg::InMemory{}, "-", std::string());
    WriteAll(cfg, d);
    return cfg.Text();
}

CfgFileResult ReadConfigText(const std::string& name, const std::string& text, ConfigBlock& block,
                             const DeviceContext& device)
{
    // A missing key in the text takes its default just as it would from a file. An oversized text
    // leaves no store, and ReadAll then fails.
    const TCfg cfg(TCfg::InMemory{}, name, text);
    return ReadAll(cfg, name, block, device);
}

CfgFileResult ReadConfigFile(const std::string& path, ConfigBlock& block, const DeviceContext& device,
                             TCfg::Missing missing)
{
    const TCfg cfg(path, missing);
    return ReadAll(cfg, path, block, device);
}

} // namespace km7
