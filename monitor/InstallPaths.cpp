/*
 * Works out where the library, the settings file and the window log go from the program's own path
 * and the XDG variables. ProgramFilesFor tests two candidate library paths and picks the layout
 * from which of them exists; the installed layout routes the settings through UserConfigPath,
 * which rests on XdgFolder and HomeFolder. Only MakeFolder and MakeFolderFor create anything on
 * disk.
 */
#include "monitor/InstallPaths.h"

#include "monitor/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

// The build passes the folder it installs the library into; a build
// without install rules gets the plain GNU layout.
#ifndef KM7_INSTALLED_LIBRARY_FOLDER
#define KM7_INSTALLED_LIBRARY_FOLDER "../lib/km7tl"
#endif

namespace km7 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryName = "serial.so";
constexpr const char* kFolderName = "km7tl";

// An error while checking, such as a denied search, counts as absent instead of throwing.
bool Present(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

// Empty when neither a non-empty $HOME nor a password entry with a non-empty home folder exists.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system gives no size hint, so a 16384-byte buffer is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return {};
}

} // namespace

const char* InstalledLibraryFolder()
{
    return KM7_INSTALLED_LIBRARY_FOLDER;
}

ProgramFiles ProgramFilesFor(const std::string& programPath)
{
    const fs::path program(programPath);
    // A bare name such as "km7tl" has no parent path; "." keeps the library and settings paths
    // relative to the current folder.
    const fs::path dir = program.parent_path().empty() ? fs::path(".") : program.parent_path();
    const fs::path beside = dir / kLibraryName;
    const fs::path privateLibrary = (dir / InstalledLibraryFolder() / kLibraryName).lexically_normal();
    ProgramFiles files;
    // The library beside the program wins even when the private one also exists, so a build tree
    // is never taken as installed.
    files.installed = !Present(beside) && Present(privateLibrary);
    if (files.installed) {
        files.libraryPath = privateLibrary.string();
        // Only the file name goes into the settings name: "/usr/bin/km7tl" gives "km7tl.ini" under
        // the user config folder.
        files.settingsPath = UserConfigPath(program.filename().replace_extension(".ini").string());
    } else {
        files.libraryPath = beside.string();
        files.settingsPath = SettingsPathFor(programPath);
    }
    return files;
}

std::string XdgFolder(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && fs::path(value).is_absolute())
        return value;
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    return (fs::path(home) / fallback).string();
}

std::string UserConfigPath(const std::string& name)
{
    const std::string config = XdgFolder("XDG_CONFIG_HOME", ".config");
    if (config.empty())
        return name;
    return (fs::path(config) / kFolderName / name).string();
}

std::string WindowLogFolder(const std::string& workingFolder)
{
    const std::string here = workingFolder.empty() ? std::string(".") : workingFolder;
    // The test runs on "." for an empty folder, but the empty string is what is returned, which
    // the callers read as the current folder.
    if (::access(here.c_str(), W_OK) == 0)
        return workingFolder;
    const std::string state = XdgFolder("XDG_STATE_HOME", ".local/state");
    if (state.empty())
        return workingFolder;
    // When there is no home folder either, the working folder is kept even though it is not
    // writable.
    return (fs::path(state) / kFolderName).string();
}

bool MakeFolder(const std::string& folder, std::string* error)
{
    if (folder.empty())
        return true;
    std::error_code ec;
    // create_directories reports an error for an existing path that is not a directory, and can
    // report one in races.
    fs::create_directories(folder, ec);
    std::error_code notFolder;
    // An existing folder counts as success whatever ec says; only a path that still is no folder
    // fails.
    if (!ec || fs::is_directory(folder, notFolder))
        return true;
    if (error)
        *error = "cannot make the folder " + folder + ": " + ec.message();
    return false;
}

bool MakeFolderFor(const std::string& path, std::string* error)
{
    // A bare file name has an empty parent, which MakeFolder takes as nothing to make.
    return MakeFolder(fs::path(path).parent_path().string(), error);
}

} // namespace km7
