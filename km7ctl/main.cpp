// km7ctl: the KM-7-TL management tool on the command line. It is a front end
// of the device session, as the main window is: the same settings file, port
// list, serial library, request sequences, texts and event log. The command
// groups register themselves (Cmd*.cpp) and run on one shared Context.

#include "km7ctl/Commands.h"
#include "km7ctl/Context.h"
#include "km7ctl/Help.h"
#include "km7ctl/Outcome.h"
#include "monitor/Settings.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace km7ctl;

namespace km7ctl {

// Used both as the top-level help footer and inside every command's footer, so the exit status
// list exists in one place.
std::string ExitStatusTable()
{
    return "Exit status:\n"
           "  0    success\n"
           "  1    the device refused or failed the request, the configuration block never came, a file cannot be "
           "read or written, or the firmware transfer failed\n"
           "  2    wrong usage (the command line, or a port or device type that must be named)\n"
           "  3    the port or the serial library cannot be opened (missing, busy with another program, no "
           "permission, not a serial port)\n"
           "  4    no answer from the device\n"
           "  5    the firmware file is made for another device type\n"
           "  130  interrupted by SIGINT or SIGTERM before the command was done (watch and exporter end with 0)\n"
           "With several ports (-p A -p B): the status of the port that fared worst, in the order 130, 3, 4, 1, 5, "
           "2, 0.";
}

std::string CommandFooter()
{
    return "Options of every command (before or after its name): -p PORT, --remote, --settings FILE, --library "
           "PATH, --log-dir DIR; see `km7ctl --help`.\n\n" +
           ExitStatusTable();
}

} // namespace km7ctl

int main(int argc, char** argv)
{
    BlockSignals();
    // With SIGPIPE ignored, writing to a closed pipe fails with an error instead of ending the
    // process. This happens, for example, when output is piped to a reader that exits early.
    std::signal(SIGPIPE, SIG_IGN);

    // argv[0] may be absent when argc is 0; a null pointer is passed in that case.
    Context ctx(ExecutableDir(argc > 0 ? argv[0] : nullptr));
    RunState run;
    GlobalOptions& g = ctx.options;

    CLI::App app{"km7ctl: manage a KM-7-TL multiplexer from the command line.\n"
                 "Uses the settings file, serial library and port list of the km7tl window. Commands that only "
                 "read (ports, status, watch, fwinfo, config save, config show) write no settings; the others "
                 "remember the device type of the port. No event log file is written unless --log-dir names a "
                 "folder for it.",
                 "km7ctl"};
    app.formatter(std::make_shared<WrappingFormatter>(HelpWidth()));
    app.footer(ExitStatusTable());
    // Exactly one command must be named. With none, parsing throws and the usage branch below
    // returns 2.
    app.require_subcommand(1);
    // Lets the global options follow the command name, as the command footer tells users.
    app.fallthrough();
    app.set_version_flag("--version", std::string("km7ctl ") + km7::kVersionString);
    // Each -p takes one name; status, watch and exporter take it again for
    // more ports (the others refuse more than one).
    app.add_option("-p,--port", g.ports,
                   "serial port: a name from `km7ctl ports` or a device path (default: COMPort of the settings "
                   "file, else the only listed port); status, watch and exporter take several, one -p each")
        ->type_name("PORT")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string& name) { return name.empty() ? std::string("the port name is empty") : std::string(); },
            "", ""))
        ->each([&g](const std::string& name) { g.port = name; });
    app.add_flag("--remote", g.remote, "address the remote multiplexer through the local one");
    app.add_option("--settings", g.settings,
                   "settings file (default: km7tl.ini beside the program; installed, the one in the user's "
                   "configuration folder: see FILES in km7ctl(1))")
        ->type_name("FILE");
    app.add_option("--library", g.library,
                   "serial library (default: serial.so beside the program; installed, the one in the package's "
                   "library folder)")
        ->type_name("PATH");
    app.add_option("--log-dir", g.logDir,
                   "write the event log file into DIR, named as the window names it (default: no file; watch "
                   "prints the events)")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);

    // Every command group receives the same Context and RunState. The value returned at the end is
    // the status the groups leave in run.
    AddMonitorCommands(app, ctx, run);
    AddDeviceCommands(app, ctx, run);
    AddConfigCommands(app, ctx, run);
    AddFirmwareCommands(app, ctx, run);
    AddExporterCommand(app, ctx, run);
    // Two levels are covered so that nested commands, such as those under config, also list the
    // shared options and exit statuses.
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        sub->footer(CommandFooter());
        for (CLI::App* inner : sub->get_subcommands([](const CLI::App*) { return true; }))
            inner->footer(CommandFooter());
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // An exit code of 0 marks --help and --version, which CLI11 signals by exception; app.exit
        // prints their output and returns 0.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::vector<std::string> args(argv + 1, argv + argc);
        // When UnknownCommandText has nothing to say, CLI11's own parse message is printed
        // instead. Either way the status is 2.
        std::string text = UnknownCommandText(app, args, {"-p", "--port", "--settings", "--library", "--log-dir"});
        if (text.empty())
            text = e.what();
        std::fprintf(stderr, "km7ctl: %s\nRun `km7ctl --help` for more information.\n", text.c_str());
        return kUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "km7ctl: %s\n", e.what());
        return kDeviceError;
    }
    // A successful parse returns the status kept in run rather than a fixed 0.
    return run.status;
}
