// Files written safely: replaced atomically (written beside, then renamed
// over), so a crash never leaves a half-written file; the new file keeps the
// old one's permission bits (and owner, where the process may set it); a
// symbolic link is written through (the link's final target is replaced and
// the link stays a link; a dangling link gets its target created); a
// read-only file is never replaced: the write fails with an error text and
// the file stays as it is. A file counts as read-only when the process may
// not write it, or when its mode has no write bit at all (so the superuser,
// who may write anything, leaves it alone too). And files read with a limit
// on their size. Used by the INI store, the configuration file and the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace km7 {

// What identifies one state of a file: which file it is, its size and the
// time of its last change. Two equal stamps mean nobody wrote in between
// (as far as the file system's clock can tell).
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedSec = 0, modifiedNsec = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of a file status from stat or fstat.
FileStamp StampOfStatus(const struct stat& st);

// The file a write to `path` must go to: `path` with its symbolic links
// followed to the end. Fails (empty optional, `error` set) on a link loop,
// or when that file exists but is no regular file or is read-only (see
// above). `stamp` receives the file's stamp, or nothing when it is missing.
std::optional<std::string> WritableTarget(const std::string& path, std::optional<FileStamp>* stamp = nullptr,
                                          std::string* error = nullptr);

struct AtomicWriteOptions {
    // Flush the new file to the disk before it replaces the old one. Without
    // it the rename still shows readers either the old or the new content,
    // but a power loss may lose the newest writes.
    bool sync = true;
    // Receives the stamp of the file as written.
    FileStamp* written = nullptr;
};

// Writes `content` to `path` atomically, through links, refusing read-only
// files (see above). False on failure, `error` naming the file and the
// reason; the old file is then untouched.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error = nullptr,
                         const AtomicWriteOptions& options = {});

// Reads a whole file of at most `maxSize` bytes. Empty optional when the
// file is missing, unreadable or larger; `error` then tells which and why.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxSize, bool* missing = nullptr,
                                         std::string* error = nullptr);
// Reads the first `maxSize` bytes of a file; `more` tells whether the file
// goes on beyond them. Empty optional when the file is missing or
// unreadable, as for ReadWholeFile.
std::optional<std::string> ReadFileHead(const std::string& path, std::size_t maxSize, bool& more,
                                        bool* missing = nullptr, std::string* error = nullptr);

// Splits text into lines at LF, dropping a CR before it; a last line
// without an end counts, an empty tail after the last LF does not.
std::vector<std::string> SplitLines(const std::string& text);

} // namespace km7
