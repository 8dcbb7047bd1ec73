/*
 * Maps device result codes and per-port outcomes to km7ctl's exit statuses, and builds the message
 * shown when a port cannot be opened. WorstStatus uses StatusRank to fold the statuses of several
 * ports into one. PortProblemMessage turns a session's port problem and the list of present ports
 * into advice for the operator.
 */
#include "km7ctl/Outcome.h"

#include <vector>

namespace km7ctl {

int ExitForResult(std::uint8_t result)
{
    if (result == 0)
        return kSuccess;
    // Any nonzero code other than 12 counts as a device error; for example, 7 gives kDeviceError.
    return result == 12 ? kNoAnswer : kDeviceError;
}

int StatusRank(int status)
{
    // Higher is worse.
    switch (status) {
    case kInterrupted: return 6;
    case kCannotOpen: return 5;
    case kNoAnswer: return 4;
    case kDeviceError: return 3;
    case kDoesNotFit: return 2;
    case kUsage: return 1;
    case kSuccess: return 0;
    default: return 3;
    }
}

int WorstStatus(const std::vector<int>& statuses)
{
    int worst = kSuccess;
    for (const int s : statuses)
        if (StatusRank(s) > StatusRank(worst))
            worst = StatusRank(s) == StatusRank(kDeviceError) ? kDeviceError : s;
    return worst;
}

std::string WithoutLeadingBlank(const std::string& text)
{
    // Only one leading blank is removed, so a text starting with two blanks keeps one.
    return !text.empty() && text.front() == ' ' ? text.substr(1) : text;
}

std::string PortProblemMessage(km7::PortProblem problem, const std::string& detail, const std::string& port,
                               const std::vector<std::string>& listed)
{
    using km7::PortProblem;
    std::string text = detail;
    // A non-empty detail from the session is used as it is; the built-in texts are used only when
    // the detail is empty.
    if (text.empty()) {
        switch (problem) {
        case PortProblem::None: return {};
        case PortProblem::NoLibrary: text = "the serial library cannot be loaded"; break;
        case PortProblem::NoPort: text = "no serial port is chosen"; break;
        case PortProblem::Missing: text = "port " + port + " does not exist"; break;
        case PortProblem::PermissionDenied: text = "permission denied on port " + port; break;
        case PortProblem::Busy: text = "port " + port + " is busy: another program uses it"; break;
        case PortProblem::NotASerialPort: text = port + " is not a serial port"; break;
        case PortProblem::OpenFailed: text = "port " + port + " cannot be opened"; break;
        }
    }
    // Both cases append the listed ports, for example "; present ports: A, B (choose one with
    // -p)", or a note that none were found.
    if (problem == PortProblem::Missing || problem == PortProblem::NoPort) {
        std::string present;
        for (const auto& name : listed)
            present += (present.empty() ? "" : ", ") + name;
        text += present.empty() ? "; no serial ports were found" : "; present ports: " + present + " (choose one with -p)";
    }
    // The hint is skipped when the text already names the group, so a session detail that mentions
    // it is not repeated.
    if (problem == PortProblem::PermissionDenied && text.find("dialout") == std::string::npos)
        text += "; join the group that owns the port (usually 'dialout': sudo usermod -aG dialout $USER) and log in again";
    return text;
}

} // namespace km7ctl
