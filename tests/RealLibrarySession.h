// The surroundings of a session on the serial library that the build made,
// in a test's own folder: its settings file there, and a port list with no
// announced simulators and no serial drivers, so that only the ports a test
// names are reached.
#pragma once

#include "session/DeviceSession.h"

#include "SimProcess.h"

inline km7::DeviceSession::Environment RealLibraryEnvironment(const TempDir& dir)
{
    km7::DeviceSession::Environment env;
    env.settingsPath = dir.file("km7tl.ini");
    env.libraryPath = KM7_SERIAL_LIB;
    env.ports.announceFolder = dir.file("ann");
    env.ports.sysClassTty = dir.file("nosys");
    return env;
}
