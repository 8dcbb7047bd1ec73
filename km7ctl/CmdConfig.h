// km7ctl's configuration file commands: `config save FILE` and `config load
// FILE` on the connected local multiplexer, and `config show FILE` without a
// device. The file is the one the setup window's "Write config" and "Read
// config" buttons write and read.
#pragma once

#include "config/UConfigBlock.h"
#include "session/DeviceSession.h"

#include <functional>
#include <string>

namespace km7ctl {

// Prints one message line (km7ctl puts "km7ctl: " before it).
using MessageSink = std::function<void(const std::string&)>;

// `config save`: writes the connected device's configuration to `file`, as
// "Write config" does, and prints "Write config OK.". Returns the exit
// status: 1 when the file cannot be written (nothing was written then).
int ConfigSave(km7::DeviceSession& session, const std::string& file, const MessageSink& message);

// `config load`: reads `file` into the connected device's configuration, as
// "Read config" does, sends it at once and reads it back, and prints "Read
// and set config OK.". A missing file is refused (a mistyped name must not
// send every key's default), and so is a file that cannot be read: nothing
// is sent and the status is 1; a refused or unanswered send gives the
// status of its result.
int ConfigLoad(km7::DeviceSession& session, const std::string& file, const MessageSink& message);

// What loading a file sets on a device, field by field, one
// "SECTION : KEY = VALUE" line each, in file order; the fields a load clears
// without a key of their own show as "(loop)" and "(generator)". Fields that
// do not apply to the device are left out: a load leaves them as they are.
std::string LoadedFieldsText(const km7::ConfigBlock& loaded, const km7::DeviceContext& device);

// `config show`: prints LoadedFieldsText for `file` read on a device of the
// given kind, starting from an all-zero block; no file is created. Returns
// the exit status: 1 when the file cannot be read.
int ConfigShow(const std::string& file, const km7::DeviceContext& device, const MessageSink& message);

} // namespace km7ctl
