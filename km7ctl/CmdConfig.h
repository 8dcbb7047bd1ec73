// What `km7ctl config show` prints: the fields a configuration file sets.
#pragma once

#include "config/UConfigBlock.h"

#include <string>

namespace km7ctl {

// What loading a file sets on a device, field by field, one
// "SECTION : KEY = VALUE" line each, in file order; the fields a load clears
// without a key of their own show as "(loop)" and "(generator)". Fields that
// do not apply to the device are left out: a load leaves them as they are.
std::string LoadedFieldsText(const km7::ConfigBlock& loaded, const km7::DeviceContext& device);

} // namespace km7ctl
