// The simulator's command line: what configures the simulated devices and
// their faults (shared by km7sim and the simulator in process), and what
// only the program on its pseudo-terminal uses.
#pragma once

#include "simulator/SimEngine.h"

#include <string>
#include <vector>

namespace km7sim {

// The program's own options.
struct ProgramOptions {
    std::string name = "ttySIM0";
    std::string announceDir; // empty: the tool's per-user folder
    bool announce = true;
    bool verbose = false;
    bool rate = false;
    int processUs = 0;
    bool help = false;
};

// Applies `args` (without the program name) to `engine` and `program`.
// False with `error` set for an unknown option or a bad value.
bool ParseOptions(const std::vector<std::string>& args, SimEngine& engine, ProgramOptions& program,
                  std::string& error);

// The option list for --help, with `program` (the name the simulator was
// started by: installed, it is km7tl-simulator) in the usage line.
std::string OptionsHelp(const std::string& program = "km7sim");

} // namespace km7sim
