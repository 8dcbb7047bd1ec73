// INI text files with private-profile semantics: sections and keys compare
// case-insensitively, a written key keeps its place, a new key goes to the
// end of its section, a new section to the end of the file.
//
// Writing a file goes through common/SafeFile: replaced atomically,
// through links, never over a read-only file.
//
// Line breaks: a section, key or value given to Set never puts a line
// break into the file: each CR and each LF in it is replaced by a blank.
// A value read from an untrusted place (a port name, a device text) thus
// cannot add lines of its own.
//
// Reading a file: lines end with CR LF or with LF alone; a UTF-8 byte order
// mark at the start is skipped (and not written back: a saved file is plain
// text without one).
#pragma once

#include "common/SafeFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace km7 {

class IniFile {
public:
    // Files larger than this are not read, and never overwritten; no write
    // makes a file larger than the limit it was loaded with, so whatever
    // the store writes reads back whole.
    static constexpr std::size_t kMaxFileSize = 4u * 1024u * 1024u;

    explicit IniFile(std::string path) : path_(std::move(path)) {}

    // Reads the file. A missing file is an empty store (true); an unreadable
    // one, or one larger than `maxSize` bytes, is refused (false) and blocks
    // Save. `maxSize` is also the most that Save will write.
    bool Load(std::size_t maxSize = kMaxFileSize);
    // Takes `text` as the file's content instead of reading the file (a file
    // on standard input, say); false, with Error(), for text over `maxSize`.
    bool LoadText(const std::string& text, std::size_t maxSize = kMaxFileSize);
    // The content Save would write.
    std::string Text() const;
    // Atomically replaces the file with the current lines. False on failure,
    // with Error() telling which file and why; the old file is then untouched.
    // Content larger than the limit of Load is refused the same way.
    bool Save() const;

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // Every key of a section with its value, in file order.
    std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;
    std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;
    // The key's value read by ParseIniInteger; `def` when missing or invalid.
    long GetInteger(const std::string& section, const std::string& key, long def) const;
    // CR and LF in any of the three texts become blanks (see above).
    void Set(const std::string& section, const std::string& key, const std::string& value);
    bool HasSection(const std::string& section) const;

    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

private:
    // Index range [begin, end) of the section's lines after its header; begin
    // is the header's index + 1. npos when missing.
    bool FindSection(const std::string& section, std::size_t& header, std::size_t& end) const;

    std::string path_;
    std::vector<std::string> lines_;
    bool refused_ = false;
    std::size_t limit_ = kMaxFileSize;
    std::string readError_;
    mutable std::string error_;
};

// Reads an integer of the 32-bit signed range: optional sign, then decimal
// digits, or hexadecimal digits after "0x", "0X" or "$". The sign applies to
// the number written, so "-0x80000000" is -2147483648. Anything else, and
// any number outside -2147483648 .. 2147483647 (such as "0x80000000",
// "2147483648" or "-0x80000001"), gives `def`.
long ParseIniInteger(const std::string& text, long def);

// One-call helpers that read the file on every call and write at once.
// The write returns false on failure and, when `error` is given, puts there
// a text naming the file and the reason.
std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key,
                              const std::string& def);
long ReadProfileInteger(const std::string& path, const std::string& section, const std::string& key, long def);
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value, std::string* error = nullptr);


} // namespace km7
