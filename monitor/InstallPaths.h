// Where the programs find their serial library, their settings file and the
// window's event log, told from where the program itself lies. Two layouts:
//
//  * the build tree: the serial library beside the program (build/bin); the
//    settings file is the one SettingsPathFor picks, beside the program;
//  * installed: the programs in <prefix>/bin and the serial library in the
//    private folder <prefix>/<libdir>/km7tl, not beside them. The install
//    folder is not the operator's to write (root could, which is why the
//    layout and not the folder's mode decides): the settings file is
//    $XDG_CONFIG_HOME/km7tl/km7tl.ini (~/.config/km7tl/km7tl.ini).
#pragma once

#include <string>

namespace km7 {

// The private library folder relative to the programs' folder, as the build
// installs it (e.g. "../lib/x86_64-linux-gnu/km7tl").
const char* InstalledLibraryFolder();

struct ProgramFiles {
    bool installed = false;   // the library is in the private folder and not beside the program
    std::string libraryPath;  // the serial library
    std::string settingsPath; // the settings file
};

// The files of the program at `programPath`, whose name names the settings
// file ("km7tl" reads km7tl.ini; km7ctl passes the window's program path to
// share its settings). The serial library beside the program means the
// build tree; else the one in the private folder means installed. With
// neither, the program is taken as a build tree whose library is missing:
// it fails to load, naming the path beside the program. Makes no folder.
ProgramFiles ProgramFilesFor(const std::string& programPath);

// An XDG base folder: the variable's value when it is an absolute path (a
// relative one is ignored, as the XDG rules say), else `fallback` under the
// home folder ($HOME, else the user's entry in the password database).
// Empty when there is no home folder either.
std::string XdgFolder(const char* variable, const char* fallback);

// $XDG_CONFIG_HOME/km7tl/<name>, by default ~/.config/km7tl/<name>; the
// name alone (the current folder) without a home folder.
std::string UserConfigPath(const std::string& name);

// The folder the window writes its event log into: `workingFolder` when
// this user may write there, else $XDG_STATE_HOME/km7tl (by default
// ~/.local/state/km7tl; the session makes it when it starts a log file).
// Empty `workingFolder`: the current folder.
std::string WindowLogFolder(const std::string& workingFolder = {});

// Makes `folder`, with its parents, when it is missing. False, with the
// reason in `error` when given, when it cannot be made.
bool MakeFolder(const std::string& folder, std::string* error = nullptr);

// Makes the folder that holds `path`, with its parents, when it is missing.
// False, with the reason in `error` when given, when it cannot be made.
bool MakeFolderFor(const std::string& path, std::string* error = nullptr);

} // namespace km7
