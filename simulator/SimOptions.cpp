/*
 * Reads the simulator's command line. ParseOptions walks the arguments once and applies each
 * option as it comes, either to the engine (devices, faults, script, bootloader options) or to the
 * program's own settings. It stops at the first bad one with a message. OptionsHelp builds the
 * usage text from its own list, the bootloader's and the device properties.
 */
#include "simulator/SimOptions.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace km7sim {

namespace {

// Splits at the first '=', so a value may itself contain '='. An empty key is accepted and left to
// the caller to judge.
bool SplitKeyValue(const std::string& s, std::string& k, std::string& v)
{
    const auto eq = s.find('=');
    if (eq == std::string::npos)
        return false;
    k = s.substr(0, eq);
    v = s.substr(eq + 1);
    return true;
}

} // namespace

std::string OptionsHelp(const std::string& program)
{
    return "Usage: " + program + " [options]\n" +
           std::string("  --name NAME          port name shown in the tool (default ttySIM0); a name that a\n"
                       "                       running simulator announces is refused (exit status 2)\n"
                       "  --announce-dir DIR   folder of announced ports (default: the tool's per-user folder)\n"
                       "  --no-announce        do not announce; just print the pty path\n"
                       "  --set KEY=VALUE      local device property (repeatable)\n"
                       "  --remote-set KEY=VALUE  remote device property (repeatable)\n"
                       "  --no-remote          no remote device: remote requests get no answer\n"
                       "  --fault FAULT        kind[,param=N][,code=N][,count=N][,skip=N] (repeatable)\n"
                       "                       kinds: silent garbage badcrc short slow error error-nodata chatter\n"
                       "                       length (a valid frame with param data bytes) recode (response code "
                       "param)\n"
                       "  --script FILE        lines \"N [remote] key=value ...\" applied at the Nth identification\n"
                       "  --dynamic            alarms, circuits and counters change while polled\n"
                       "  --verbose            print every request: \"request CODE [PAYLOAD HEX]\"\n"
                       "  --rate               send as a 115200 bit/s line would: answers after the request's\n"
                       "                       line time, 86.8 us a byte\n"
                       "  --process-us N       the device's processing time per frame before it answers\n") +
           BootHelp() + "device properties:\n" + SimDevice::Help();
}

bool ParseOptions(const std::vector<std::string>& args, SimEngine& engine, ProgramOptions& program,
                  std::string& error)
{
    // Options apply in order, so a repeated --name or --process-us keeps the last value, and a
    // property set twice keeps the later one.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string value;
        // Takes the following argument as the value and moves i past it, so the outer loop does
        // not read it as an option. At the end of the list it fails naming the option.
        auto next = [&]() {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        std::string k, v;
        if (a == "--name") {
            if (!next())
                return false;
            if (value.empty() || value.find('/') != std::string::npos) {
                error = "bad port name";
                return false;
            }
            program.name = value;
        } else if (a == "--announce-dir") {
            if (!next())
                return false;
            program.announceDir = value;
        } else if (a == "--no-announce") {
            program.announce = false;
        } else if (a == "--set" || a == "--remote-set") {
            if (!next())
                return false;
            // With no remote device, --remote-set checks only the key=value shape and sets
            // nothing. A --no-remote given later discards what earlier --remote-set options put on
            // the remote device.
            SimDevice* dev = a == "--set" ? &engine.local : (engine.remote ? &*engine.remote : nullptr);
            if (!SplitKeyValue(value, k, v) || (dev && !dev->Set(k, v))) {
                error = "bad property " + value;
                return false;
            }
        } else if (a == "--no-remote") {
            engine.remote.reset();
        } else if (a == "--fault") {
            if (!next())
                return false;
            auto f = ParseFault(value);
            if (!f) {
                error = "bad fault " + value;
                return false;
            }
            engine.faults.push_back(*f);
        } else if (a == "--script") {
            if (!next())
                return false;
            // The whole file is read and its steps appended to the engine's script, so several
            // --script options add up in order.
            std::ifstream in(value);
            if (!in) {
                error = "cannot read " + value;
                return false;
            }
            std::stringstream text;
            text << in.rdbuf();
            const std::string err = ParseScript(text.str(), engine.script);
            if (!err.empty()) {
                error = value + ": " + err;
                return false;
            }
        } else if (a == "--dynamic") {
            engine.animate = true;
        } else if (a == "--verbose") {
            program.verbose = true;
        } else if (a == "--rate") {
            program.rate = true;
        } else if (a == "--process-us") {
            if (!next())
                return false;
            char* end = nullptr;
            const long us = std::strtol(value.c_str(), &end, 10);
            // strtol leaves end on the first character it could not read, so "5ms" fails. An empty
            // value needs its own check, since it would read as 0. The range is 0 to 10,000,000
            // us, ten seconds.
            if (value.empty() || *end || us < 0 || us > 10000000) {
                error = "bad processing time " + value;
                return false;
            }
            program.processUs = static_cast<int>(us);
        } else if (IsBootOption(a)) {
            if (!next() || !ParseBootOption(a, value, engine.boot.options, error))
                return false;
        } else if (a == "--help" || a == "-h") {
            // Help only sets a flag; parsing goes on, so a later bad option still fails.
            program.help = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

} // namespace km7sim
