/*
 * Reads files under a size cap, and writes a file by creating a uniquely named file beside its
 * target, filling it, optionally syncing it and renaming it over the target. The private Target
 * function is the common gate: it follows symbolic links to their end and rejects an existing file
 * that is not regular or not writable, so WritableTarget and WriteFileAtomically refuse exactly
 * the same files. ReadWholeFile is ReadFileHead plus a refusal when bytes remain past the cap.
 * Failures come back as an empty optional or false, with a text through an optional error pointer
 * that names the file and the strerror reason.
 */
#include "common/SafeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace km7 {

namespace {

// The strerror text of an errno value; callers save errno before any further call, since later
// calls may overwrite it.
std::string Reason(int err)
{
    return std::strerror(err);
}

// "path", or "path (link to target)" when a link was followed.
std::string Naming(const std::string& path, const std::string& target)
{
    // Example: "a.ini" linking to "/srv/x.ini" gives "a.ini (link to /srv/x.ini)"; a path that is
    // no link gives just "a.ini".
    return target == path ? path : path + " (link to " + target + ")";
}

// `path` with its symbolic links followed to the end.
std::optional<std::string> FollowLinks(const std::string& path, std::string* error)
{
    namespace fs = std::filesystem;
    std::string p = path;
    // At most 40 links are followed; a longer chain, or a loop such as a to b to a, falls out of
    // the loop into the ELOOP error.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A missing path also ends the walk, so a dangling link yields its final target, which a
        // write can then create.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::error_code ec;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) {
            if (error)
                *error = "cannot follow the link " + p + ": " + ec.message();
            return std::nullopt;
        }
        // A relative link is read from the link's own folder: link "/d/cfg" holding "x/c.ini"
        // continues at "/d/x/c.ini".
        if (next.is_relative())
            next = fs::path(p).parent_path() / next;
        p = next.string();
    }
    if (error)
        *error = "cannot write " + path + ": " + Reason(ELOOP);
    return std::nullopt;
}

// WritableTarget with the target's whole status; `exists` false when the
// target is missing.
std::optional<std::string> Target(const std::string& path, struct stat& st, bool& exists, std::string* error)
{
    // Cleared first so that every failure before the successful stat leaves the caller seeing a
    // missing file.
    exists = false;
    auto target = FollowLinks(path, error);
    if (!target)
        return std::nullopt;
    // Only ENOENT counts as missing and returns the target; any other stat error, such as EACCES
    // on a folder on the way, fails.
    if (::stat(target->c_str(), &st) != 0) {
        if (errno == ENOENT)
            return target;
        if (error)
            *error = "cannot write " + Naming(path, *target) + ": " + Reason(errno);
        return std::nullopt;
    }
    exists = true;
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = "cannot write " + Naming(path, *target) + ": it is not a regular file";
        return std::nullopt;
    }
    // A mode with no write bit for anyone is refused even when faccessat below would allow the
    // write, as it does for the superuser.
    if ((st.st_mode & 0222) == 0) {
        if (error)
            *error = "cannot write " + Naming(path, *target) + ": the file is read-only";
        return std::nullopt;
    }
    // AT_EACCESS checks with the effective user and group, the same ones open will use later.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) {
        if (error)
            *error = "cannot write " + Naming(path, *target) + ": " +
                     (errno == EACCES || errno == EPERM ? std::string("the file is read-only") : Reason(errno));
        return std::nullopt;
    }
    return target;
}

} // namespace

// Both parts of st_mtim are kept, so two writes within one second still give different stamps
// where the file system records nanoseconds.
FileStamp StampOfStatus(const struct stat& st)
{
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modifiedSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    s.modifiedNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return s;
}

std::optional<std::string> WritableTarget(const std::string& path, std::optional<FileStamp>* stamp, std::string* error)
{
    struct stat st {};
    bool exists = false;
    auto target = Target(path, st, exists, error);
    // On failure the stamp is left as the caller had it; on success a missing target stores an
    // empty stamp.
    if (target && stamp)
        *stamp = exists ? std::optional<FileStamp>(StampOfStatus(st)) : std::nullopt;
    return target;
}

std::optional<std::string> ReadFileHead(const std::string& path, std::size_t maxSize, bool& more, bool* missing,
                                        std::string* error)
{
    // The out-flags are reset first so a reused flag never carries a value from an earlier call.
    more = false;
    if (missing)
        *missing = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const int err = errno;
        if (missing)
            *missing = (err == ENOENT);
        if (error)
            *error = "cannot read " + path + ": " + Reason(err);
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        // One byte beyond the limit tells whether the file goes on.
        const std::size_t want = std::min(sizeof buf, maxSize + 1 - data.size());
        // Example: maxSize 10 and a 20-byte file ask for 11 bytes, get 11, keep 10 and set `more`;
        // a file of exactly 10 bytes reads 10, then gets 0 on the next read, and `more` stays
        // false.
        const std::size_t n = std::fread(buf, 1, want, f);
        // A zero count means end of file or a read error; ferror below tells the two apart.
        if (n == 0)
            break;
        if (data.size() + n > maxSize) {
            data.append(buf, maxSize - data.size());
            more = true;
            break;
        }
        data.append(buf, n);
    }
    const bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which may change it.
    const int err = errno;
    std::fclose(f);
    if (failed) {
        if (error)
            *error = "cannot read " + path + ": " + Reason(err);
        return std::nullopt;
    }
    return data;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxSize, bool* missing,
                                         std::string* error)
{
    bool more = false;
    auto data = ReadFileHead(path, maxSize, more, missing, error);
    // A read error has already returned empty with its text; only a successful read that was cut
    // off turns into the size failure here.
    if (data && more) {
        if (error)
            *error = "cannot read " + path + ": the file is larger than " + std::to_string(maxSize) + " bytes";
        return std::nullopt;
    }
    return data;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error,
                         const AtomicWriteOptions& options)
{
    struct stat old {};
    bool exists = false;
    // The same checks as WritableTarget; `old` keeps the existing file's status for the owner and
    // mode copied below.
    const auto target = Target(path, old, exists, error);
    if (!target)
        return false;
    const std::string name = Naming(path, *target);
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "cannot write " + name + ": " + why;
        return false;
    };

    // A fresh name beside the target; O_EXCL never follows a planted link.
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    int fd = -1;
    // The temporary name lies beside the target, so the rename stays within one file system. Each
    // attempt takes a new serial; only EEXIST tries again, any other error stops at once, and
    // after 100 taken names fd stays negative.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = *target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        const std::string dir = std::filesystem::path(*target).parent_path().string();
        // The folder is empty when the target has no slash, and is then shown as ".".
        if (err == EACCES || err == EPERM)
            return fail("the folder " + (dir.empty() ? std::string(".") : dir) + " is not writable");
        return fail("cannot create a file beside it: " + Reason(err));
    }
    // Every failure once the temporary file exists goes through here: the file is closed and
    // removed, and the target stays untouched.
    auto abandon = [&](const std::string& why) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(why);
    };
    if (exists) {
        // The replacement keeps the owner (where allowed) and the mode.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Only the superuser may give the file back to its owner; for
            // anyone else the new file is the writer's, as with any save.
            const int given = ::fchown(fd, old.st_uid, old.st_gid);
            (void)given;
        }
        // Masking with 0777 carries over only the permission bits; the set-id and sticky bits are
        // dropped. A new target keeps the 0666 given to open, narrowed by the umask.
        if (::fchmod(fd, old.st_mode & 0777) != 0)
            return abandon("cannot set the permissions of the new file: " + Reason(errno));
    }
    std::size_t done = 0;
    while (done < content.size()) {
        // A partial write continues from `done`; EINTR retries, and a write of 0 bytes is reported
        // as EIO so the loop cannot spin.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon(Reason(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    if (options.sync && ::fsync(fd) != 0)
        return abandon(Reason(errno));
    struct stat written {};
    // The stamp is taken from the open temporary file before close; rename keeps its device,
    // inode, size and modification time, so the stamp describes the target afterwards.
    const bool haveStamp = ::fstat(fd, &written) == 0;
    // A failing close can report a deferred write error, so it aborts before the rename and
    // removes the temporary file.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(Reason(err));
    }
    // The rename replaces the target in one step: readers see either the old content or the new.
    if (::rename(tmp.c_str(), target->c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail("cannot replace it: " + Reason(err));
    }
    // An fstat failure reports an all-zero stamp.
    if (options.written)
        *options.written = haveStamp ? StampOfStatus(written) : FileStamp{};
    return true;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Example: "a\r\n\nb" gives "a", "" and "b"; an empty text gives no lines; a CR anywhere but
    // just before an LF or at the very end is kept.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        // Start moves past the LF, so "a\n" ends with start equal to the size and no empty last
        // line is added.
        start = end + 1;
    }
    return lines;
}

} // namespace km7
