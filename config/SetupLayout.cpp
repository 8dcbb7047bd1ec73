#include "config/SetupLayout.h"

#include "config/LineRules.h"
#include "config/PortRules.h"

namespace km7 {

SetupLayout SetupLayoutFor(bool remote, std::uint8_t port1Module, unsigned liType)
{
    const bool noModule = port1Module == kPort1ModuleNone;
    SetupLayout l;
    // The Ethernet port comes with each of the three known modules.
    l.ethernet =
        port1Module == kPort1ModuleTqr || port1Module == kPort1ModuleTqr100 || port1Module == kPort1ModuleVxIp;
    l.hundredMbit = port1Module == kPort1ModuleTqr100;
    l.lineEditorsFollowBlock = noModule;
    if (remote) {
        // The line side, the module reset and the files are for the local
        // multiplexer only.
        l.upiFills = !noModule;
        return l;
    }
    l.lineInterface = true;
    l.configFiles = true;
    // With a module (or an unknown value) the line is UPI whatever liType says.
    l.e1 = noModule && liType == kLiTypeE1;
    l.upi = !l.e1;
    l.upiFills = l.upi;
    l.resetVxIp = port1Module == kPort1ModuleVxIp;
    return l;
}

} // namespace km7
