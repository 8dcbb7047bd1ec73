/*
 * Keeps an INI file as a vector of its text lines and answers every query by scanning them afresh:
 * FindSection finds a header and the lines up to the next header, and Get, Entries and Set search
 * that range with KeyName. Load or LoadText fill the lines and record both the size limit and
 * whether the file was refused; Save checks both before writing Text() atomically, so a refused or
 * oversized store never reaches the file. Names compare case-insensitively, and each profile
 * helper builds a fresh store, loads it and reads or writes it in one call.
 */
#include "cfgfile/IniStore.h"

#include "common/SafeFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace km7 {

namespace {

std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Strings of different lengths never match; otherwise each byte is compared after tolower, taken
// as unsigned char so bytes above 127 stay valid arguments.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "[name]" -> name; empty optional for other lines.
std::optional<std::string> SectionName(const std::string& line)
{
    // Most lines are no header: tell without copying them.
    const auto first =
        std::find_if(line.begin(), line.end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
    if (first == line.end() || *first != '[')
        return std::nullopt;
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return std::nullopt;
    // The first ']' ends the name and anything after it is ignored, so "[ A ] x" gives "A"; "[]"
    // gives an empty name, and a lone "[" is no header.
    const std::size_t close = t.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

// "key=value" -> key; empty optional for comments and other lines.
std::optional<std::string> KeyName(const std::string& line)
{
    const std::string t = Trim(line);
    // A line starting with ';' is a comment and one starting with '[' is a header; a line without
    // '=' is no key, while "=x" gives an empty key.
    if (t.empty() || t[0] == ';' || t[0] == '[')
        return std::nullopt;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    return Trim(t.substr(0, eq));
}

std::string ValueOf(const std::string& line)
{
    // Callers use this only on lines KeyName accepted, so an '=' is present; the first '=' splits,
    // so "a=b=c" has the value "b=c".
    const std::size_t eq = line.find('=');
    std::string v = Trim(line.substr(eq + 1));
    // One matching pair of outer quotes is removed: "\"a b\"" gives a b, but "'x\"" stays as
    // written.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    return v;
}

// Each CR and LF becomes a blank: a written text stays on its line.
std::string OneLine(std::string s)
{
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

} // namespace


namespace {
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
} // namespace

bool IniFile::Load(std::size_t maxSize)
{
    lines_.clear();
    refused_ = false;
    limit_ = maxSize;
    readError_.clear();
    error_.clear();
    bool missing = false;
    // A missing file is an empty store and clears the error; any other failure sets refused_ and
    // keeps its reason in readError_, so Save can still quote it after error_ is overwritten.
    const auto data = ReadWholeFile(path_, maxSize, &missing, &error_);
    if (!data) {
        if (missing) {
            error_.clear();
            return true;
        }
        refused_ = true;
        readError_ = error_;
        return false;
    }
    // Only a mark at the very start is dropped (its three bytes), before the text is split into
    // lines.
    lines_ = SplitLines(data->starts_with(kByteOrderMark) ? data->substr(3) : *data);
    return true;
}

bool IniFile::LoadText(const std::string& text, std::size_t maxSize)
{
    lines_.clear();
    refused_ = false;
    limit_ = maxSize;
    readError_.clear();
    error_.clear();
    // The limit is checked on the whole text, mark included, before anything is split.
    if (text.size() > maxSize) {
        error_ = "cannot read " + path_ + ": it is larger than " + std::to_string(maxSize) + " bytes";
        refused_ = true;
        readError_ = error_;
        return false;
    }
    lines_ = SplitLines(text.starts_with(kByteOrderMark) ? text.substr(3) : text);
    return true;
}

std::string IniFile::Text() const
{
    std::string out;
    // Every line, the last included, ends with CR LF, so an empty store gives empty text.
    for (const auto& l : lines_) {
        out += l;
        out += "\r\n";
    }
    return out;
}

bool IniFile::Save() const
{
    if (refused_) {
        error_ = "cannot write " + path_ + ": it could not be read, so it is left as it is (" + readError_ + ")";
        return false;
    }
    const std::string out = Text();
    // limit_ is the maxSize of the last Load or LoadText, or kMaxFileSize for a store never
    // loaded.
    if (out.size() > limit_) {
        error_ = "cannot write " + path_ + ": it would grow to " + std::to_string(out.size()) +
                 " bytes, more than the " + std::to_string(limit_) + " bytes it may hold";
        return false;
    }
    std::string err;
    if (!WriteFileAtomically(path_, out, &err)) {
        error_ = err;
        return false;
    }
    return true;
}

bool IniFile::FindSection(const std::string& section, std::size_t& header, std::size_t& end) const
{
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i]);
        if (!name || !EqualNoCase(*name, section))
            continue;
        header = i;
        end = i + 1;
        // The range runs to the next header or the end; only the first header with the name is
        // used, so keys of a later duplicate section are neither read nor changed.
        while (end < lines_.size() && !SectionName(lines_[end]))
            ++end;
        return true;
    }
    return false;
}

bool IniFile::HasSection(const std::string& section) const
{
    std::size_t h, e;
    return FindSection(section, h, e);
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const
{
    std::size_t header, end;
    if (!FindSection(section, header, end))
        return std::nullopt;
    // The first matching key in the section wins.
    for (std::size_t i = header + 1; i < end; ++i) {
        const auto k = KeyName(lines_[i]);
        if (k && EqualNoCase(*k, key))
            return ValueOf(lines_[i]);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t header, end;
    if (!FindSection(section, header, end))
        return entries;
    for (std::size_t i = header + 1; i < end; ++i)
        if (const auto k = KeyName(lines_[i]))
            entries.emplace_back(*k, ValueOf(lines_[i]));
    return entries;
}

std::string IniFile::GetString(const std::string& section, const std::string& key, const std::string& def) const
{
    auto v = Get(section, key);
    return v ? *v : def;
}

void IniFile::Set(const std::string& sectionText, const std::string& keyText, const std::string& valueText)
{
    const std::string section = OneLine(sectionText), key = OneLine(keyText), value = OneLine(valueText);
    std::size_t header, end;
    if (!FindSection(section, header, end)) {
        // A new section is set apart by one blank line, unless the store is empty or already ends
        // in a blank line.
        if (!lines_.empty() && !Trim(lines_.back()).empty())
            lines_.emplace_back();
        lines_.push_back("[" + section + "]");
        lines_.push_back(key + "=" + value);
        return;
    }
    // lastContent follows the last non-blank line: with the header at 0, "A=1" at 1 and a blank at
    // 2, the new key goes in at 2, ahead of the blank that separates the next section; a section
    // of blank lines only gets it right after the header.
    std::size_t lastContent = header;
    for (std::size_t i = header + 1; i < end; ++i) {
        const auto k = KeyName(lines_[i]);
        if (k && EqualNoCase(*k, key)) {
            // The key keeps the spelling found in the file; its old indentation, quotes and
            // comment-free value text are replaced by "key=value".
            lines_[i] = *k + "=" + value;
            return;
        }
        if (!Trim(lines_[i]).empty())
            lastContent = i;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), key + "=" + value);
}

long IniFile::GetInteger(const std::string& section, const std::string& key, long def) const
{
    const auto v = Get(section, key);
    return v ? ParseIniInteger(*v, def) : def;
}

long ParseIniInteger(const std::string& text, long def)
{
    const std::string t = Trim(text);
    if (t.empty())
        return def;
    std::size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') {
        negative = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (t.compare(i, 2, "0x") == 0 || t.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (i < t.size() && t[i] == '$') {
        base = 16;
        i += 1;
    }
    if (i >= t.size())
        return def;
    constexpr long long kLowest = -2147483648LL, kHighest = 2147483647LL;
    long long magnitude = 0;
    for (; i < t.size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(t[i]));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return def;
        magnitude = magnitude * base + digit;
        // Stopping as soon as the magnitude passes 2147483648 keeps the next multiply far from
        // long long overflow; 2147483648 itself passes, so "-0x80000000" reads as -2147483648
        // while "2147483648" fails the range check below.
        if (magnitude > -kLowest)
            return def; // no 32-bit value, whatever its sign
    }
    const long long v = negative ? -magnitude : magnitude;
    if (v < kLowest || v > kHighest)
        return def;
    return static_cast<long>(v);
}

std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key,
                              const std::string& def)
{
    IniFile ini(path);
    // The result of Load is not checked: a missing or refused file reads as empty, so every key
    // gives def.
    ini.Load();
    return ini.GetString(section, key, def);
}

long ReadProfileInteger(const std::string& path, const std::string& section, const std::string& key, long def)
{
    IniFile ini(path);
    ini.Load();
    return ini.GetInteger(section, key, def);
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value, std::string* error)
{
    IniFile ini(path);
    // On a refused file Set still changes the lines in memory, but Save then fails and puts the
    // read failure into the error text.
    ini.Load();
    ini.Set(section, key, value);
    if (ini.Save())
        return true;
    if (error)
        *error = ini.Error();
    return false;
}

} // namespace km7
