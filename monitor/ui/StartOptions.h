// The window program's own command line, read before Qt starts (so that
// --help and --version need no display). Qt's options (-platform NAME and
// the like) are left to Qt.
#pragma once

#include <string>

struct StartOptions {
    bool connect = false; // --connect: connect at start, as the first toolbar button does
    bool help = false;    // --help
    bool version = false; // --version
};

StartOptions ParseStartOptions(int argc, const char* const* argv);

// What --help prints.
std::string StartHelp();
// What --version prints: "km7tl KM-7-TL_v2.09".
std::string StartVersion();
