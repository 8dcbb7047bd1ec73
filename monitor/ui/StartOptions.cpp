/*
 * Reads the window program's own switches and gives the help and version texts that the caller
 * prints. Every argument after the program name is compared with the known switches. Any other
 * argument, such as Qt's -platform NAME, is passed over without error, and a repeated switch only
 * sets its flag again.
 */
#include "monitor/ui/StartOptions.h"

#include "monitor/Settings.h"

#include <string_view>

StartOptions ParseStartOptions(int argc, const char* const* argv)
{
    StartOptions o;
    // Starts at 1 so that argv[0], the program name, is never taken as a switch.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--connect")
            o.connect = true;
        else if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--version")
            o.version = true;
    }
    // Both --help and --version may be set together; the caller decides which one it prints.
    return o;
}

std::string StartHelp()
{
    return "Usage: km7tl [OPTION]...\n"
           "Watch, set up and update KM-7-TL multiplexers over a serial port: the window\n"
           "of the KM-7-TL management tool.\n"
           "\n"
           "Options:\n"
           "  --connect    connect at start to the port chosen in the window (COMPort of\n"
           "               the settings file)\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Qt's own options, such as -platform NAME, are taken as well.\n";
}

// The version text is "km7tl ", then kVersionString, then a newline.
std::string StartVersion()
{
    // Appended piece by piece: GCC 12 warns falsely (-Warray-bounds) about
    // a literal plus a string at -O2.
    std::string text = "km7tl ";
    text.append(km7::kVersionString).push_back('\n');
    return text;
}
