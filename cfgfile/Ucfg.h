// The configuration file: a device configuration as INI text, so that an
// operator can store the configuration of one device and later load it into
// the same or another one.
//
// The file holds one section per port or interface, plus an INFO section
// that describes the device and is never read back. `TCfg` owns the file for
// one operation: the writers put their keys into memory and Commit replaces
// the file once, atomically (the old content stays whole or the new one is
// complete); the readers change the interpreted fields of a configuration
// block in place and never reject a file: a missing key takes its default,
// an unknown text its fallback.
//
// Files are written as ASCII with CR LF line ends; they are read with CR LF
// or LF line ends, with or without a UTF-8 byte order mark. A configuration
// file is a few kilobytes: one larger than kMaxFileSize is refused, read or
// written, and no write makes a file larger than that, so a file this
// program wrote always reads back whole.
#pragma once

#include "cfgfile/IniStore.h"
#include "config/UConfigBlock.h"
#include "monitor/Decoders.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace km7 {

// The device type code and module types of the monitored device.
DeviceContext DeviceContextOf(const MonitorDisplay& d);

// One key of the file with its value text.
struct CfgEntry {
    std::string section, key, value;
    bool operator==(const CfgEntry&) const = default;
};

// What the writer writes for a block on a device, INFO left out: the
// sections and keys in file order, with the writer's value texts. An index
// beyond its value list is written as "???", which no list holds, so a read
// gives that key's fallback.
std::vector<CfgEntry> BlockEntries(const ConfigBlock& block, const DeviceContext& device);

class TCfg {
public:
    // The most a configuration file may hold, for reading and for writing.
    static constexpr std::size_t kMaxFileSize = 1024 * 1024;

    // What opening does with a missing file: create it empty (the writer's
    // and the reader's way), or leave it missing and read it as empty.
    enum class Missing { Create, Leave };

    // Opens the store on `fileName`: an existing file is read; a missing one
    // is created empty first (Missing::Create). The TCfg has no store when
    // the file can neither be found nor created, or cannot be read (then
    // OpenError tells why); every operation then does nothing.
    explicit TCfg(std::string fileName, Missing missing = Missing::Create);
    // A file that is no file on the disk: `text` is its content (a file
    // read from standard input, or one to be written there); `name` is what
    // the texts call it. Commit writes nothing; Text gives the content.
    struct InMemory {};
    TCfg(InMemory, std::string name, const std::string& text);
    // Commits written keys that were not committed yet; errors are swallowed.
    ~TCfg();
    TCfg(const TCfg&) = delete;
    TCfg& operator=(const TCfg&) = delete;

    const std::string& FileName() const { return fileName_; }
    bool HasStore() const { return store_.has_value(); }
    const std::string& OpenError() const { return openError_; }
    // The file did not exist: it was created empty (or, with Missing::Leave,
    // is read as empty).
    bool WasMissing() const { return wasMissing_; }

    // ---- writing: each puts one section's keys into memory. A key that
    // exists keeps its place and gets the new value, a new key goes to the
    // end of its section, a new section to the end of the file; keys and
    // sections not written keep their places and values.
    void WriteInfo(const MonitorDisplay& d);
    void WritePhonePort(int port, const MonitorDisplay& d); // port 0..3
    void WriteDataPort(int port, const MonitorDisplay& d);  // port 0..5
    void WriteEthernet(const MonitorDisplay& d);
    void WriteE1Port(const MonitorDisplay& d);
    void WriteUpiPort(const MonitorDisplay& d);
    void WriteLineInterface(const MonitorDisplay& d);
    // Replaces the file with the store's content. False with `error`
    // "Unable to write to <file name>" and `reason` when it fails; the old
    // file is then untouched, and a file that opening created empty is
    // removed again.
    bool Commit(std::string* error = nullptr, std::string* reason = nullptr);
    // The file's content as a commit would write it.
    std::string Text() const { return store_ ? store_->Text() : std::string(); }

    // ---- reading: each sets the fields of one section that apply to
    // `device` and leaves every other bit of the block alone.
    void ReadPhonePort(int port, ConfigBlock& block, const DeviceContext& device) const; // port 0..3
    void ReadDataPort(int port, ConfigBlock& block, const DeviceContext& device) const;  // port 0..5
    void ReadEthernet(ConfigBlock& block, const DeviceContext& device) const;
    void ReadE1Port(ConfigBlock& block, const DeviceContext& device) const;
    void ReadUpiPort(ConfigBlock& block, const DeviceContext& device) const;
    // Uses e1TwoTs and upiClockFreq as ReadE1Port and ReadUpiPort left them.
    void ReadLineInterface(ConfigBlock& block, const DeviceContext& device) const;

private:
    void Put(const std::vector<CfgEntry>& entries);
    std::string Text(const std::string& section, const std::string& key, const std::string& def) const;
    std::string Upper(const std::string& section, const std::string& key, const std::string& def) const;
    long Integer(const std::string& section, const std::string& key, long def) const;
    ChannelState State(const std::string& section, const std::string& key) const;

    std::string fileName_;
    std::optional<IniFile> store_;
    std::string openError_;
    bool wasMissing_ = false;
    bool inMemory_ = false;
    bool dirty_ = false;
    // The file opening created, as the path it really is at (links
    // followed); removed again when the first commit fails.
    std::string createdTarget_;
};

// The outcome of writing or reading a whole file.
struct CfgFileResult {
    bool ok = false;
    std::string error;      // "Unable to write to <file name>" or "Unable to read from <file name>"
    std::string reason;     // why, as the file system tells it
    bool opened = false;     // the file was found or created (the file object could be made)
    bool wasMissing = false; // read: there was no file; every key took its default
};

// Write config: the whole file in the order INFO, phone ports 1-4, data
// ports 1-6, Ethernet, E1 port, UPI port, line interface, from the
// display's block, identification record, device type and rate texts. The
// file is replaced once, at the end. A file that can neither be found nor
// created fails as an unwritable one does: nothing was written.
CfgFileResult WriteConfigFile(const std::string& path, const MonitorDisplay& d);

// Read config: phone ports 1-4, data ports 1-6, Ethernet, E1 port, UPI port,
// line interface, into `block` for `device`. A missing file is created empty
// (Missing::Create) and every key takes its default. A file that can neither
// be found nor created, or cannot be read, fails and leaves `block` as it
// was: nothing was read, so nothing should be sent.
CfgFileResult ReadConfigFile(const std::string& path, ConfigBlock& block, const DeviceContext& device,
                             TCfg::Missing missing = TCfg::Missing::Create);

// The same for a file's content that is not on the disk (standard input):
// `name` stands for the file in the texts. Content over kMaxFileSize fails.
CfgFileResult ReadConfigText(const std::string& name, const std::string& text, ConfigBlock& block,
                             const DeviceContext& device);
// What Write config puts into a new, empty file.
std::string ConfigFileText(const MonitorDisplay& d);

} // namespace km7
