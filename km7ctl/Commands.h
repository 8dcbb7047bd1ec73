// km7ctl's command groups. Each adds its commands to the program's CLI11
// app; a command's callback runs it on the shared Context and leaves its
// exit status there.
#pragma once

#include "km7ctl/Context.h"

#include <string>

namespace CLI {
class App;
}

namespace km7ctl {

// Where a command leaves its exit status.
struct RunState {
    int status = 0;
};

// ports, status, watch
void AddMonitorCommands(CLI::App& app, Context& ctx, RunState& run);
// reset, clear, test, profile
void AddDeviceCommands(CLI::App& app, Context& ctx, RunState& run);
// config save | load | show
void AddConfigCommands(CLI::App& app, Context& ctx, RunState& run);
// fwinfo, flash
void AddFirmwareCommands(CLI::App& app, Context& ctx, RunState& run);
// exporter
void AddExporterCommand(CLI::App& app, Context& ctx, RunState& run);

// The lines under every command's help: the options it shares with the
// others and the exit statuses.
std::string CommandFooter();
std::string ExitStatusTable();

} // namespace km7ctl
