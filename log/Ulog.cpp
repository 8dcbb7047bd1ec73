/*
 * Keeps the per-port event log file and turns successive device displays into event lines.
 * WriteLine stamps each message with the clock and the line counter, hands it to the sink, then
 * passes it to Store. Store uses the cached copy of the file (content_) only while the file's
 * stamp still matches contentStamp_; otherwise it reads the file again, and it rewrites lines that
 * lack CR LF. Store then either appends through Append or drops the oldest lines and replaces the
 * whole file. CheckStates compares the display with states_ (1 after ResetStates, 2 up or lit, 3
 * down or dark) and writes a line through Change or Alarm whenever a state moves.
 */
#include "log/Ulog.h"

#include "common/SafeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace km7 {

namespace fs = std::filesystem;

namespace {

// The default clock; localtime_r fills the caller's own struct, so nothing static is shared
// between calls.
std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 out of std::tolower's undefined negative
    // range.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Reads the log file. A file far over the limit is read from its tail
// only: the head would be dropped anyway, and `cut` tells that the first
// piece read is the tail of a cut line. False when the file cannot be read
// (then it must not be rewritten).
bool ReadLog(const std::string& path, std::string& data, bool& cut, std::string& error)
{
    data.clear();
    cut = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    off_t at = 0;
    // Only a file more than twice the limit is read from its tail; a file between one and two
    // limits is read whole. With the 524288 limit, a 1,200,000-byte file gives at = 675,712, and
    // 524,288 bytes are read.
    if (static_cast<std::size_t>(st.st_size) > 2 * TLog::kSizeLimit) {
        at = st.st_size - static_cast<off_t>(TLog::kSizeLimit);
        cut = true;
    }
    data.resize(static_cast<std::size_t>(st.st_size - at) + 1); // one more: a file that grew shows here
    std::size_t got = 0;
    // Reads until pread returns 0. The buffer doubles whenever it fills, so growth after fstat is
    // still read in full.
    for (;;) {
        if (got == data.size())
            data.resize(data.size() * 2);
        // pread reads at an explicit offset, so the descriptor's file position plays no part.
        const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Shrinks the buffer back to the bytes that were actually read.
    data.resize(got);
    return true;
}

// The lines of `data` (without the first when `cut`), each ended by CR LF:
// what rewriting them leaves.
std::string Normalised(const std::string& data, bool cut)
{
    const std::vector<std::string> lines = SplitLines(data);
    std::string out;
    out.reserve(data.size() + lines.size() + 2);
    // With `cut`, the first piece is the tail of a line whose head was not read, so it is skipped.
    for (std::size_t i = cut ? 1 : 0; i < lines.size(); ++i) {
        out += lines[i];
        out += "\r\n";
    }
    return out;
}

// Whether rewriting the lines of `text` gives `text` again: empty, or every
// LF preceded by a CR and the last character an LF.
bool EveryLineEndsInCrLf(const std::string& text)
{
    if (text.empty())
        return true;
    // For example, "a\r\nb" fails here because it does not end in LF, and "a\r\nb\n" fails in the
    // loop because its second LF has no CR before it.
    if (text.back() != '\n')
        return false;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r')
            return false;
    return true;
}

} // namespace

TLog::TLog(const std::string& caption, bool enabled, const std::string& directory, Clock clock)
    : enabled_(enabled), clock_(clock ? std::move(clock) : Clock(LocalNow))
{
    std::error_code ec;
    // If the current directory cannot be found, current_path(ec) returns an empty path and the
    // file name becomes a bare relative "<caption>.log".
    const fs::path dir = directory.empty() ? fs::current_path(ec) : fs::path(directory);
    fileName_ = (dir / (Lower(caption) + ".log")).string();
    // Sets every tracked state to 1 (neither up nor down), so the first CheckStates writes a line
    // for each state it sees.
    ResetStates();
}

std::string TLog::FormatLine(const std::tm& t, std::int32_t counter, const std::string& message)
{
    char stamp[64];
    // tm_mon counts from 0 and tm_year from 1900, hence +1 and +1900.
    std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(stamp) + " [" + std::to_string(counter) + "] : " + message;
}

void TLog::WriteLine(const std::string& message)
{
    if (!enabled_)
        return;
    // The counter only moves on after a line is stored, or when the file is off. So a failed first
    // line keeps its number and its two leading empty lines for the next attempt.
    const bool first = lineCounter_ == 1;
    const std::string line = FormatLine(clock_(), lineCounter_, message);
    if (sink_)
        sink_(line); // shown even when the file cannot take it
    if (!fileEnabled_) {
        ++lineCounter_;
        return;
    }
    // The four bytes of "\r\n\r\n" are the two empty lines; Store is told about them through the
    // separator count of 4.
    std::string piece = first ? "\r\n\r\n" : "";
    piece += line;
    piece += "\r\n";
    std::string error;
    if (Store(piece, first ? 4 : 0, error)) {
        ++lineCounter_;
        lastError_.clear();
        failing_ = false;
        return;
    }
    lastError_ = "Event log not written: " + error;
    // newError_ is set only on the move from success to failure. failing_ suppresses repeats until
    // a later line is written.
    if (!failing_)
        newError_ = lastError_;
    failing_ = true;
}

std::optional<std::string> TLog::TakeNewWriteError()
{
    // A moved-from optional still holds a (moved-from) value, so reset() is needed to leave it
    // empty.
    std::optional<std::string> e = std::move(newError_);
    newError_.reset();
    return e;
}

bool TLog::Store(const std::string& piece, std::size_t separators, std::string& error)
{
    // A retry happens only when Append sees the file changed underneath it. From the third try
    // (attempt 2) the append path is skipped and the file is replaced outright.
    for (int attempt = 0;; ++attempt) {
        std::optional<FileStamp> stamp;
        const auto target = WritableTarget(fileName_, &stamp, &error);
        if (!target) {
            contentStamp_.reset();
            return false;
        }
        // What the file holds now, as its lines would be rewritten, and
        // whether its bytes are exactly that.
        bool exact = true;
        // No stamp is taken to mean that no file exists: the content is empty, and Append will
        // create the file exclusively.
        if (!stamp) {
            content_.clear();
        } else if (!contentStamp_ || *contentStamp_ != *stamp) {
            contentStamp_.reset();
            std::string data;
            bool cut = false;
            if (!ReadLog(*target, data, cut, error))
                return false; // leave an unreadable log alone rather than lose it
            // A cut read, or any line without CR LF, makes content_ the normalised text rather
            // than the bytes on disk. This forces the replace path below.
            exact = !cut && EveryLineEndsInCrLf(data);
            content_ = exact ? std::move(data) : Normalised(data, cut);
        }

        // Appending is allowed only when the cache equals the file byte for byte and the result
        // stays within the limit.
        if (exact && content_.size() + piece.size() <= kSizeLimit && attempt < 2) {
            bool changed = false;
            if (Append(*target, stamp, piece, changed, error))
                return true;
            // Append has already dropped contentStamp_, so the next pass reads the file again.
            if (changed)
                continue; // somebody wrote the file in between: look again
            return false;
        }

        // Old lines must go (or the file's line ends must be rewritten):
        // drop the fewest oldest lines that make room, then replace the file.
        // Inside `piece` only the empty lines and the whole new line count.
        const std::size_t contentSize = content_.size();
        content_ += piece;
        std::size_t keepFrom = 0;
        if (content_.size() > kSizeLimit) {
            const std::size_t excess = content_.size() - kSizeLimit;
            if (excess <= contentSize) {
                // Drops up to the end of the line that holds byte excess-1, so only whole old
                // lines go. Example: 524,000 old bytes plus a 500-byte piece gives excess 212; if
                // the LF after index 211 is at 250, keepFrom becomes 251.
                const std::size_t lf = content_.find('\n', excess - 1);
                // If that LF lies inside the new piece, all old content goes.
                keepFrom = lf < contentSize ? lf + 1 : contentSize;
            }
            // Runs only when the old content alone is not enough. It drops the first empty line,
            // then the second (end 2 and 4 when separators is 4), then the whole new line. So a
            // line longer than the limit leaves the file empty.
            for (std::size_t end = 2; keepFrom < excess; end += 2)
                keepFrom = contentSize + (end <= separators ? end : piece.size());
        }
        content_.erase(0, keepFrom);
        FileStamp written;
        AtomicWriteOptions options;
        options.sync = false; // every line would pay a disk flush of up to 512 KiB
        options.written = &written;
        // On failure the cache no longer matches the file, so the stamp is dropped to force a
        // reread.
        if (!WriteFileAtomically(*target, content_, &error, options)) {
            contentStamp_.reset();
            return false;
        }
        if (EveryLineEndsInCrLf(piece))
            contentStamp_ = written;
        else
            contentStamp_.reset(); // a message with line breaks: read them back as lines
        return true;
    }
}

bool TLog::Append(const std::string& target, const std::optional<FileStamp>& expected, const std::string& piece,
                  bool& changed, std::string& error)
{
    changed = false;
    // A missing file is made with O_EXCL, which tells whether somebody else
    // made it in between.
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (expected ? 0 : O_CREAT | O_EXCL), 0666);
    if (fd < 0) {
        const int err = errno;
        // Both cases mean the file changed since its stamp was taken, so the caller retries. Any
        // other open error is a plain failure.
        if ((expected && err == ENOENT) || (!expected && err == EEXIST)) {
            changed = true;
            contentStamp_.reset();
            return false;
        }
        error = "cannot write " + fileName_ + ": " + std::strerror(err);
        return false;
    }
    struct stat st {};
    const std::uint64_t before = expected ? expected->size : 0;
    // Appending is safe only if the open file is still the stamped one and its size is still the
    // cached size (0 for a new file). Otherwise content_ would no longer mirror the file.
    if (::fstat(fd, &st) != 0 || (expected && StampOfStatus(st) != *expected) ||
        static_cast<std::uint64_t>(st.st_size) != before) {
        ::close(fd);
        changed = true;
        contentStamp_.reset();
        return false;
    }
    std::size_t done = 0;
    while (done < piece.size()) {
        const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is treated as EIO so the loop cannot spin without making progress.
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            // Take back a part line; a file made here goes again.
            if (expected) {
                // Cuts the file back to its old length so no partial line stays. The result is
                // ignored because the write error is already being reported.
                const int undone = ::ftruncate(fd, static_cast<off_t>(before));
                (void)undone;
            } else {
                ::unlink(target.c_str());
            }
            ::close(fd);
            contentStamp_.reset();
            error = "cannot write " + fileName_ + ": " + std::strerror(err);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The stamp is taken after the write so the next Store can trust content_ without reading the
    // file again.
    const bool stamped = ::fstat(fd, &st) == 0;
    // close can report a delayed write error, which counts as a failed line.
    if (::close(fd) != 0) {
        contentStamp_.reset();
        error = "cannot write " + fileName_ + ": " + std::strerror(errno);
        return false;
    }
    content_ += piece;
    // Somebody appending at the same moment makes the size differ: the file
    // is then read again at the next line.
    if (stamped && static_cast<std::uint64_t>(st.st_size) == before + piece.size() && EveryLineEndsInCrLf(piece))
        contentStamp_ = StampOfStatus(st);
    else
        contentStamp_.reset();
    return true;
}

void TLog::ResetStates()
{
    connectionLineFlag = false;
    // Link's reset value of 1 never equals 2 or 3, so the first CheckStates writes Link DOWN or
    // forces the Link UP line.
    answerFlag = true;
    states_.fill(1);
    // A single space is unlikely to match any shown text, so the first check after a reset writes
    // the Link UP line.
    rateText_ = occupiedText_ = freeText_ = " ";
}

void TLog::Change(State s, std::uint8_t value, const char* upLine, const char* downLine)
{
    // A state leaving 1 always counts as a change, so after a reset even a down state writes its
    // down line.
    if (value == states_[s])
        return;
    // Value 2 picks the up line; any other value picks the down line.
    WriteLine(value == 2 ? upLine : downLine);
    states_[s] = value;
}

void TLog::Alarm(bool lit, State s, const char* line, std::uint8_t& result)
{
    // A cleared alarm is recorded silently; only a newly lit alarm writes a line.
    if (!lit) {
        states_[s] = 3;
        return;
    }
    if (states_[s] != 2)
        WriteLine(line);
    states_[s] = 2;
    // result is only ever lowered to 3, so several Alarm calls combine: any one lit alarm marks
    // the port down.
    result = 3;
}

void TLog::CheckStates(const MonitorDisplay& d, bool remoteMode)
{
    if (!enabled_)
        return;
    const IdentificationRecord& r = d.ident;
    const ConfigBlock& b = d.block;

    // CheckStates only reads this flag; while it is false, every call writes the connection line
    // again.
    if (!connectionLineFlag) {
        std::string line = std::string("Connection to ") + (remoteMode ? "remote " : "local ") + d.mux.text +
                           " is established";
        line += ", FW version " + d.version.text;
        line += ", interface " + d.interface.text;
        // The cable is reported only for interface type 0 (UPI).
        if (b.liType() == 0)
            line += ", cable " + d.cable.text;
        line += ", available modules ";
        switch (r.phoneModule()) {
        case 0: line += "FXS"; break;
        case 1: line += "FXO"; break;
        case 2: line += "4TF"; break;
        default: line += "???"; break;
        }
        switch (r.port1Module()) {
        case 0: line += ", E1"; break;
        case 1: line += ", Ethernet TQR"; break;
        case 2: line += ", Ethernet TQR-100"; break;
        case 4: line += ", VX-IP"; break;
        default: break;
        }
        line += ", full time " + d.fillTime.text + ", curr time " + d.currTime.text;
        line += ", Rx OK packets " + d.rxOk.text + ", Rx Err packets " + d.rxErr.text;
        WriteLine(line);
    }

    const std::uint8_t link = r.linkUp() ? 2 : 3;
    if (link != states_[Link]) {
        // Two spaces can never equal the one-space reset value, which forces the Link UP line
        // below on the same call.
        if (link == 2)
            rateText_ = "  ";
        else
            WriteLine("Link DOWN");
        states_[Link] = link;
    }

    // The Link UP line is written again whenever the bit rate, occupied or free text changes while
    // the link is up.
    if (states_[Link] == 2 &&
        (d.bitRatePx.text != rateText_ || d.occupied.text != occupiedText_ || d.freeRate.text != freeText_)) {
        std::string line = "Link UP, bitrate";
        const bool external = b.liBitRateSource() == 1;
        const unsigned index = external ? r.externalRateIndex() : b.liBitRate();
        // rateTexts has seven entries; only indexes 1 to 6 are named. Its texts carry their own
        // spaces, for example " 64 " gives "bitrate 64 kbit/s".
        if (index >= 1 && index <= 6)
            line += d.rateTexts[index] + "kbit/s";
        else
            line += " ???";
        line += external ? " (ext)" : " (int)";
        line += ", occupied " + d.occupied.text + ", free " + d.freeRate.text;
        WriteLine(line);
        rateText_ = d.bitRatePx.text;
        occupiedText_ = d.occupied.text;
        freeText_ = d.freeRate.text;
    }

    auto lit = [](Tone t) { return t == Tone::Lit; };
    // Type 1 is the E1 interface. Port 2 cannot be in use then, so a Port 2 that was up is
    // reported down.
    if (b.liType() == 1) {
        if (states_[Port2] == 2) {
            WriteLine("Port 2 (UPI-2) status is changed to DOWN");
            states_[Port2] = 3;
        }
        std::uint8_t result = 2;
        // While LOS is lit, LOF, AI and RA are not checked and keep their last states; LOT is
        // checked either way.
        if (lit(d.e1[E1Indicator::LOS])) {
            if (states_[SLOS] != 2)
                WriteLine("E1 port is detected alarm: Loss Of Signal");
            states_[SLOS] = 2;
            result = 3;
        } else {
            states_[SLOS] = 3;
            Alarm(lit(d.e1[E1Indicator::LOF]), SLOF, "E1 port is detected alarm: Loss Of Frame", result);
            Alarm(lit(d.e1[E1Indicator::AI]), SAI, "E1 port is detected alarm: Alarm Indication signal", result);
            Alarm(lit(d.e1[E1Indicator::RA]), SRA, "E1 port is detected alarm: Remote Alarm", result);
        }
        Alarm(lit(d.e1[E1Indicator::LOT]), SLOT, "E1 port is detected alarm: Loss Of Transmitter", result);
        Change(E1Status, result, "E1 port status is changed to UP", "E1 port status is changed to DOWN");
    } else {
        if (states_[E1Status] == 2) {
            WriteLine("E1 port status is changed to DOWN");
            states_[E1Status] = 3;
        }
        // Port 2 is up only when all of its circuit indicators (DTR, DSR, RTS, CTS, DCD) are lit.
        const bool all = std::all_of(d.p2.begin(), d.p2.end(), lit);
        Change(Port2, all ? 2 : 3, "Port 2 (UPI-2) status is changed to UP",
               "Port 2 (UPI-2) status is changed to DOWN");
    }

    switch (r.port1Module()) {
    case 1:
    case 2:
        // For Ethernet modules 1 and 2, bit 0 of ethLink gives the link.
        Change(Eth1, (r.ethLink() & 1u) ? 2 : 3, "Ethernet port link status is changed to UP",
               "Ethernet port link status is changed to DOWN");
        break;
    case 4: {
        const std::uint8_t module = lit(d.vxip.state.tone) ? 2 : 3;
        Change(VxIpModule, module, "VX-IP module status is changed to UP", "VX-IP module status is changed to DOWN");
        // With the VX-IP module down, its two port states are left as they were.
        if (module == 3)
            break;
        // Only a Dark indicator means down; Lit and Alarm both count as up.
        Change(Eth1, d.vxip.n1.tone == Tone::Dark ? 3 : 2, "Ethernet port 1 link status is changed to UP",
               "Ethernet port 1 link status is changed to DOWN");
        Change(Eth2, d.vxip.n2.tone == Tone::Dark ? 3 : 2, "Ethernet port 2 link status is changed to UP",
               "Ethernet port 2 link status is changed to DOWN");
        break;
    }
    default:
        break;
    }
}

} // namespace km7
