// Which editors and buttons the setup window shows, by mode, the Port 1
// module and the block's line type. The window only applies the result.
//
// The six data and four phone port editors, the profile group, Set config
// and Close always show; the port editors adapt themselves to the modules
// (ShowsDestinationTransit, PhoneLayoutFor).
#pragma once

#include <cstdint>

namespace km7 {

struct SetupLayout {
    // What a showing of the window decides.
    bool lineInterface = false; // line interface editor, configured for the module
    bool upi = false;           // UPI editor
    bool e1 = false;            // E1 editor (shares its place with the UPI editor)
    bool ethernet = false;      // Ethernet editor, configured for the module
    bool hundredMbit = false;   // the Ethernet editor as a TQR-100: speed list instead of compression
    bool resetVxIp = false;     // Reset VX-IP button
    bool configFiles = false;   // Write config and Read config buttons

    // What every refill from the block decides besides.
    // Without a module the line type comes from the block, and a new block
    // may bring another one: the UPI and E1 editors are shown again by it.
    bool lineEditorsFollowBlock = false;
    // The UPI editor fills when shown, and with any module also while
    // hidden in remote mode (the module's line is UPI). The other editors
    // fill when shown; the line interface editor always fills.
    bool upiFills = false;

    bool operator==(const SetupLayout&) const = default;
};

// `remote`: the window edits the remote multiplexer. `liType`: the block's
// line type (kLiTypeE1 is E1, anything else UPI); it matters only without a
// module on port 1, where the line interface offers both types.
SetupLayout SetupLayoutFor(bool remote, std::uint8_t port1Module, unsigned liType);

} // namespace km7
