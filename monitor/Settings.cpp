/*
 * Reads and writes the main window's settings and window placement in an INI file, and picks where
 * that file lies. Each read and write opens its own IniFile and loads it first. A write therefore
 * changes only its own keys and keeps everything else in the file. Missing keys fall back to fixed
 * defaults or to the caller's current values.
 */
#include "monitor/Settings.h"

#include "cfgfile/IniStore.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace km7 {

namespace fs = std::filesystem;

// Prefers the file beside the program when it exists or its folder is writable; else a km7tl
// folder under $XDG_CONFIG_HOME or ~/.config, created here with errors ignored.
std::string SettingsPathFor(const std::string& executablePath)
{
    const fs::path exe(executablePath);
    const fs::path name = exe.filename().replace_extension(".ini");
    const fs::path dir = exe.parent_path().empty() ? fs::path(".") : exe.parent_path();
    const fs::path beside = dir / name;
    std::error_code ec;
    // Any file of that name counts, read-only or a link (even a dangling one).
    if (fs::exists(fs::symlink_status(beside, ec)) || ::access(dir.c_str(), W_OK) == 0)
        return beside.string();
    fs::path config;
    // Any non-empty value is taken here, a relative one included.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = fs::path(home) / ".config";
    else
        return beside.string();
    config /= "km7tl";
    fs::create_directories(config, ec);
    return (config / name).string();
}

MainSettings ReadMainSettings(const std::string& path)
{
    IniFile ini(path);
    ini.Load();
    auto integer = [&](const char* key, long def) { return ini.GetInteger(kSettingsSection, key, def); };
    MainSettings s;
    // FMTMode holds seven times the device type code, as WriteMainSettings stores it: 21 reads as
    // type 3, and 20 also reads as 2 since the division truncates.
    s.savedDeviceType = static_cast<std::uint8_t>((integer("FMTMode", 0) / 7) & 0xFF);
    s.statInterval = static_cast<int>(integer("StatInterval", 1000));
    s.loopInterval = static_cast<int>(integer("LoopInterval", 1000));
    s.comPort = ini.GetString(kSettingsSection, "COMPort", "COM1");
    std::string log = ini.GetString(kSettingsSection, "CreateLogFile", "no");
    // Lower-casing makes "YES" or "Yes" count as enabled; any other value, and the missing key,
    // means disabled.
    std::transform(log.begin(), log.end(), log.begin(), [](unsigned char c) { return std::tolower(c); });
    s.logEnabled = log == "yes";
    return s;
}

int BoundedPollPeriod(int ms)
{
    // Any period outside the two limits is raised or lowered to the nearer one.
    return std::clamp(ms, kMinPollPeriodMs, kMaxPollPeriodMs);
}

namespace {

// Copies the store's reason into `error` only when the caller passed somewhere to put it.
bool Save(const IniFile& ini, std::string* error)
{
    if (ini.Save())
        return true;
    if (error)
        *error = ini.Error();
    return false;
}

} // namespace

bool WriteMainSettings(const std::string& path, const MainSettings& read, std::uint8_t deviceType,
                       const std::string& selectedPort, std::string* error)
{
    IniFile ini(path);
    ini.Load(); // an unreadable file makes Save fail with the reason
    // A device type of 0 means none is known, so the type read earlier is written back instead of
    // clearing it.
    const int type = deviceType != 0 ? deviceType : read.savedDeviceType;
    ini.Set(kSettingsSection, "StatInterval", std::to_string(read.statInterval));
    ini.Set(kSettingsSection, "LoopInterval", std::to_string(read.loopInterval));
    ini.Set(kSettingsSection, "CreateLogFile", read.logEnabled ? "yes" : "no");
    ini.Set(kSettingsSection, "FMTMode", std::to_string(7 * type));
    // An empty selection leaves the stored COMPort as it was.
    if (!selectedPort.empty())
        ini.Set(kSettingsSection, "COMPort", selectedPort);
    return Save(ini, error);
}

const char* DeviceTypeName(std::uint8_t code)
{
    switch (code) {
    case 1: return "MUX_TYPE_OLD";
    case 2: return "MUX_TYPE_3ch";
    case 3: return "MUX_TYPE_1ch";
    case 4: return "MUX_TYPE_2ch";
    default: return "MUX_TYPE_UNKNOWN";
    }
}

WindowPlacement ReadPlacement(const std::string& path, const std::string& section, bool resizable,
                              const WindowPlacement& current)
{
    IniFile ini(path);
    ini.Load();
    auto integer = [&](const char* key, int def) { return static_cast<int>(ini.GetInteger(section, key, def)); };
    // Starting from `current` keeps every field the file does not name as the caller had it.
    WindowPlacement p = current;
    p.left = integer("Left", current.left);
    p.top = integer("Top", current.top);
    if (resizable) {
        p.right = integer("Right", current.right);
        p.bottom = integer("Bottom", current.bottom);
    } else {
        // A fixed-size window keeps its size wherever it goes.
        p.right = p.left + (current.right - current.left);
        p.bottom = p.top + (current.bottom - current.top);
    }
    // Only the value 1 means maximized; any other number reads as not maximized.
    p.maximized = integer("Maximized", current.maximized ? 1 : 0) == 1;
    return p;
}

bool WritePlacement(const std::string& path, const std::string& section, bool resizable, const WindowPlacement& p,
                    std::string* error)
{
    IniFile ini(path);
    ini.Load(); // an unreadable file makes Save fail with the reason
    ini.Set(section, "Left", std::to_string(p.left));
    ini.Set(section, "Top", std::to_string(p.top));
    // A fixed-size window stores only its corner, matching ReadPlacement, which rebuilds the size
    // from the current one.
    if (resizable) {
        ini.Set(section, "Right", std::to_string(p.right));
        ini.Set(section, "Bottom", std::to_string(p.bottom));
    }
    ini.Set(section, "Maximized", p.maximized ? "1" : "0");
    // Written on every save, next to the placement keys.
    ini.Set(section, "Saved", "1");
    return Save(ini, error);
}

} // namespace km7
