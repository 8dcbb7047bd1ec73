// The PC's serial ports: real ports that have a driver (ttyS*, ttyUSB*,
// ttyACM*, ...) shown by their short device name and opened as /dev/<name>,
// plus the ports that running device simulators announce as symlinks in a
// per-user folder.
#pragma once

#include <string>
#include <vector>

namespace km7 {

// The folder where simulators announce their ports:
// $XDG_RUNTIME_DIR/km7tl-ports, or /tmp/km7tl-ports-<uid> without it.
std::string AnnounceFolder();

// Sorts: shorter names first, equal lengths by the locale's collation.
void SortPortNames(std::vector<std::string>& names);

// A port a terminal server offers over TCP, named in the settings file.
struct NetworkPort {
    std::string name; // at most 7 characters: the caption and the log file name use it
    std::string url;  // rfc2217://HOST:PORT or socket://HOST:PORT, maybe with ?timeout=MS
    bool operator==(const NetworkPort&) const = default;
};

// The settings file's section of network ports: "NAME=URL" lines.
constexpr const char* kNetworkPortsSection = "NetworkPorts";
constexpr std::size_t kMaxPortNameLength = 7;

// The network ports of the settings file at `path`; an entry with a name
// longer than 7 characters, with a blank or a slash in it, or whose value
// is no rfc2217:// or socket:// address, is left out, with a line for it in
// `problems` when given.
std::vector<NetworkPort> ReadNetworkPorts(const std::string& path, std::vector<std::string>* problems = nullptr);

struct PortCatalog {
    std::string announceFolder;
    std::string sysClassTty = "/sys/class/tty";
    std::string devFolder = "/dev";
    std::vector<NetworkPort> network;

    // Names of the present ports and of the network ports, sorted.
    std::vector<std::string> Enumerate() const;
    // What to open for a listed name: a network port's URL, else the device
    // path (an announced port wins over /dev).
    std::string PathFor(const std::string& name) const;
    // The URL of a network port's name; empty for any other name.
    std::string UrlFor(const std::string& name) const;
};

} // namespace km7
