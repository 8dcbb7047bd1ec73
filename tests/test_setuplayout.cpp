// Which editors and buttons the setup window shows, by mode, Port 1 module
// and line type.
#include "config/SetupLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>

namespace km7 {

// The names of the set fields, for failure messages.
static void PrintTo(const SetupLayout& l, std::ostream* os)
{
    *os << "{";
    const std::pair<bool, const char*> fields[] = {
        {l.lineInterface, "lineInterface"},
        {l.upi, "upi"},
        {l.e1, "e1"},
        {l.ethernet, "ethernet"},
        {l.hundredMbit, "hundredMbit"},
        {l.resetVxIp, "resetVxIp"},
        {l.configFiles, "configFiles"},
        {l.lineEditorsFollowBlock, "lineEditorsFollowBlock"},
        {l.upiFills, "upiFills"},
    };
    for (const auto& [set, name] : fields)
        if (set)
            *os << " " << name;
    *os << " }";
}

} // namespace km7

using km7::SetupLayout;

TEST(SetupLayout, EditorsAndButtonsByModeModuleAndLineType)
{
    constexpr bool kLocal = false, kRemote = true;
    // Port 1 modules: 0 none, 1 TQR, 2 TQR-100, 4 VX-IP; 3 is no known
    // module, 255 none detected. liType: 0 UPI, 1 E1.
    struct Case {
        bool remote;
        std::uint8_t module;
        unsigned liType;
        SetupLayout expected;
    } cases[] = {
        // Local: the line interface and the file buttons always show; E1
        // only without a module and with an E1 line.
        {kLocal, 0, 0,
         {.lineInterface = true, .upi = true, .configFiles = true, .lineEditorsFollowBlock = true, .upiFills = true}},
        {kLocal, 0, 1, {.lineInterface = true, .e1 = true, .configFiles = true, .lineEditorsFollowBlock = true}},
        {kLocal, 1, 0, {.lineInterface = true, .upi = true, .ethernet = true, .configFiles = true, .upiFills = true}},
        {kLocal, 1, 1, {.lineInterface = true, .upi = true, .ethernet = true, .configFiles = true, .upiFills = true}},
        {kLocal, 2, 0,
         {.lineInterface = true, .upi = true, .ethernet = true, .hundredMbit = true, .configFiles = true,
          .upiFills = true}},
        {kLocal, 4, 0,
         {.lineInterface = true, .upi = true, .ethernet = true, .resetVxIp = true, .configFiles = true,
          .upiFills = true}},
        {kLocal, 4, 1,
         {.lineInterface = true, .upi = true, .ethernet = true, .resetVxIp = true, .configFiles = true,
          .upiFills = true}},
        {kLocal, 3, 0, {.lineInterface = true, .upi = true, .configFiles = true, .upiFills = true}},
        {kLocal, 255, 1, {.lineInterface = true, .upi = true, .configFiles = true, .upiFills = true}},
        // Remote: no line editors, no reset, no files; the Ethernet editor
        // with a module; the UPI editor still fills, hidden, with a module.
        {kRemote, 0, 0, {.lineEditorsFollowBlock = true}},
        {kRemote, 0, 1, {.lineEditorsFollowBlock = true}},
        {kRemote, 1, 0, {.ethernet = true, .upiFills = true}},
        {kRemote, 2, 1, {.ethernet = true, .hundredMbit = true, .upiFills = true}},
        {kRemote, 4, 0, {.ethernet = true, .upiFills = true}},
        {kRemote, 3, 0, {.upiFills = true}},
        {kRemote, 255, 0, {.upiFills = true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(km7::SetupLayoutFor(c.remote, c.module, c.liType), c.expected)
            << (c.remote ? "remote" : "local") << ", module " << int{c.module} << ", liType " << c.liType;
}
