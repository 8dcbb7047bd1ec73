// config save | load | show: the configuration file as the setup window's
// Write config and Read config handle it, and what a file would set.
#include "km7ctl/CmdConfig.h"
#include "km7ctl/Commands.h"

#include "cfgfile/Ucfg.h"
#include "km7ctl/Outcome.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>

namespace km7ctl {

namespace {

// One instance is shared by all three subcommands through a shared_ptr that each callback
// captures. CLI11 writes the parsed values into it before the chosen callback runs. type, phone
// and port1 are read only by show.
struct ConfigOptions {
    std::string file;
    int type = 0, phone = 0, port1 = 0; // config show
};

// A failure in one line: the file and why, else the short text.
std::string FailureLine(const km7::ConfigFileOutcome& o) { return o.detail.empty() ? o.summary : o.detail; }

// Standard input, whole, up to one byte more than a configuration file
// may hold (so that a larger one is refused rather than cut).
std::optional<std::string> ReadStandardInput(std::string& error)
{
    // Reads in 64 KiB chunks until a short read. A short read is either end of input or an error,
    // and ferror tells the two apart. A full chunk that happens to end the input is followed by a
    // zero-length read that ends the loop.
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        text.append(buffer, n);
        // Once more than kMaxFileSize bytes have arrived, the text is cut to exactly one byte over
        // the limit. The file reader can then refuse it as too large without the rest being read.
        if (text.size() > km7::TCfg::kMaxFileSize) {
            text.resize(km7::TCfg::kMaxFileSize + 1);
            break;
        }
        if (n < sizeof buffer) {
            if (std::ferror(stdin)) {
                error = "Unable to read from standard input";
                return std::nullopt;
            }
            break;
        }
    }
    return text;
}

int RunSave(Context& ctx, const std::string& file)
{
    // Refused during parsing, before any preparation or connection.
    if (ctx.options.remote)
        throw CLI::ValidationError("--remote", "configuration files are for the local multiplexer only");
    // A nonzero status from preparation or connecting ends the command through Finish with that
    // status.
    if (const int status = ctx.Prepare(Access::ReadOnly))
        return ctx.Finish(status);
    if (const int status = ctx.Connect())
        return ctx.Finish(status);
    km7::DeviceSession& s = ctx.Session();
    ctx.MarkStep();
    km7::ConfigFileOutcome o;
    // With "-", only the file text reaches standard output, so it can be piped unchanged.
    if (file == "-") {
        // The file itself goes to stdout; nothing else does.
        const std::optional<std::string> text = s.ConfigFileText(o);
        if (!text) {
            ctx.Fail(FailureLine(o));
            return ctx.Finish(kDeviceError);
        }
        // A failed write to standard output counts as kDeviceError.
        return ctx.Finish(ctx.Out(*text) ? kSuccess : kDeviceError);
    }
    o = s.SaveConfigFile(file);
    if (!o.ok) {
        ctx.Fail(FailureLine(o));
        return ctx.Finish(kDeviceError);
    }
    if (!ctx.Out(o.summary + "\n"))
        return ctx.Finish(kDeviceError);
    return ctx.Finish(kSuccess);
}

int RunLoad(Context& ctx, const std::string& file)
{
    if (ctx.options.remote)
        throw CLI::ValidationError("--remote", "configuration files are for the local multiplexer only");
    std::optional<std::string> text;
    // Standard input is read before preparing or connecting, so a read failure opens no connection
    // and sends nothing. It returns without Finish.
    if (file == "-") {
        std::string error;
        text = ReadStandardInput(error);
        if (!text) {
            ctx.Note(error + "; nothing was sent");
            return kDeviceError;
        }
    }
    if (const int status = ctx.Prepare(Access::ChangesDevice))
        return ctx.Finish(status);
    if (const int status = ctx.Connect())
        return ctx.Finish(status);
    km7::DeviceSession& s = ctx.Session();
    ctx.MarkStep();
    // Unlike the window's Read config, a missing file is refused: a mistyped
    // name in a script must not send every key's default to the device.
    const km7::ConfigFileOutcome o = text ? s.LoadConfigText("standard input", *text)
                                          : s.LoadConfigFile(file, km7::MissingConfigFile::Refuse);
    // An interruption is reported as kInterrupted before the outcome is judged.
    if (ctx.Interrupted())
        return ctx.Finish(kInterrupted);
    if (!o.ok) {
        // A refused or unanswered send was told by the session already.
        ctx.Fail(FailureLine(o));
        // Once the text was sent, the exit status follows the device's last result. A load that
        // failed still never exits with kSuccess: if the result maps to kSuccess, kDeviceError is
        // used instead.
        const int status = o.sent ? ExitForResult(s.LastResult()) : kDeviceError;
        return ctx.Finish(status == kSuccess ? kDeviceError : status);
    }
    if (!ctx.Out(o.summary + "\n"))
        return ctx.Finish(kDeviceError);
    return ctx.Finish(kSuccess);
}

} // namespace

// Formats each field of the loaded block as "section : key = value", one per line. After the last
// entry of each section it adds the lines a load sets without a key, for example "Data port 3 :
// (loop) = ON".
std::string LoadedFieldsText(const km7::ConfigBlock& loaded, const km7::DeviceContext& device)
{
    km7::ConfigBlock block = loaded;
    std::string text;
    auto line = [&text](const std::string& section, const std::string& key, const std::string& value) {
        text += section + " : " + key + " = " + value + "\n";
    };
    // The fields a load sets without a key: loop on every data port, the
    // tone generator on the phone ports of a 4TF module.
    auto keyless = [&](const std::string& section) {
        // Only sections named exactly "Data port 1" to "Data port 6" get a loop line.
        for (int n = 1; n <= 6; ++n)
            if (section == "Data port " + std::to_string(n))
                line(section, "(loop)", block.DataPort(n).loop() ? "ON" : "OFF");
        // Generator lines appear only when the 4TF field group applies to the given device.
        if (!km7::FieldApplies(km7::FieldGroup::Phone4TF, device))
            return;
        for (int n = 1; n <= 4; ++n)
            if (section == "Phone " + std::to_string(n)) {
                const unsigned g = block.PhonePort(n).generator();
                // 0 shows OFF. A value with bit 1 set, such as 2 or 3, shows 1600 Hz; any other
                // nonzero value, such as 1, shows 1200 Hz.
                line(section, "(generator)", g == 0 ? "OFF" : (g & 2u) ? "1600 Hz" : "1200 Hz");
            }
    };
    const auto entries = km7::BlockEntries(block, device);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.key != "_Eth module type") // written for the reader's eyes, never read
            line(e.section, e.key, e.value);
        // A section ends at the last entry or where the next entry's section differs. A section
        // split into separate runs gets its keyless lines after each run.
        if (i + 1 == entries.size() || entries[i + 1].section != e.section)
            keyless(e.section);
    }
    return text;
}

namespace {

// Needs no device. It reads standard input or the file into a default block for the given device
// kind and prints what it would set.
int ConfigShow(const std::string& file, const km7::DeviceContext& device, Context& ctx)
{
    km7::ConfigBlock block;
    km7::CfgFileResult r;
    if (file == "-") {
        std::string error;
        const std::optional<std::string> text = ReadStandardInput(error);
        if (!text) {
            ctx.Note(error);
            return kDeviceError;
        }
        r = km7::ReadConfigText("standard input", *text, block, device);
    } else {
        // With Missing::Leave, a missing file is not an error. The block keeps its defaults and
        // wasMissing is set.
        r = km7::ReadConfigFile(file, block, device, km7::TCfg::Missing::Leave);
    }
    if (!r.ok) {
        // The error text, followed by ": reason" when a reason is given.
        ctx.Note(r.error + (r.reason.empty() ? "" : ": " + r.reason));
        return kDeviceError;
    }
    if (r.wasMissing)
        ctx.Note("note: " + file + " does not exist; every key takes its default");
    if (!ctx.Out(LoadedFieldsText(block, device))) {
        ctx.Note("cannot write the fields");
        return kDeviceError;
    }
    return kSuccess;
}

} // namespace

void AddConfigCommands(CLI::App& app, Context& ctx, RunState& run)
{
    auto o = std::make_shared<ConfigOptions>();
    auto* config = app.add_subcommand("config", "Save, load or show a configuration file (local multiplexer only).");
    // Exactly one of save, load or show must follow config.
    config->require_subcommand(1);
    auto* save = config->add_subcommand(
        "save", "Connect and write the device's configuration to FILE (- for standard output), as the setup "
                "window's Write config does.");
    auto* load = config->add_subcommand(
        "load", "Connect, read FILE (- for standard input) into the device's configuration, send it at once and "
                "read it back, as the setup window's Read config does. A missing FILE is refused and nothing is "
                "sent.");
    auto* show = config->add_subcommand(
        "show", "Print, without a device, what loading FILE (- for standard input) would set on a device of the "
                "given kind, field by field.");
    // The same positional FILE for all three, stored in the one shared options object.
    for (CLI::App* sub : {save, load, show})
        sub->add_option("file", o->file, "configuration file (usually *.cfg), or - ")->required()->type_name("FILE");
    // The range check keeps the value inside what the uint8_t cast below holds unchanged.
    show->add_option("--type", o->type, "device type code: 1, 2 (3 channels), 3 (1 channel), 4 (2 channels)")
        ->required()
        ->type_name("N")
        ->check(CLI::Range(0, 255));
    show->add_option("--phone", o->phone, "phone module: 0 FXS (default), 1 FXO, 2 4TF, 255 none")
        ->type_name("M")
        ->check(CLI::Range(0, 255));
    show->add_option("--port1", o->port1, "Port 1 module: 0 E1 (default), 1 TQR, 2 TQR-100, 4 VX-IP, 255 none")
        ->type_name("M")
        ->check(CLI::Range(0, 255));
    // ctx and run are captured by reference, so both must outlive the parse. The shared options
    // object stays alive through the captured pointer.
    save->callback([&ctx, &run, o] { run.status = RunSave(ctx, o->file); });
    load->callback([&ctx, &run, o] { run.status = RunLoad(ctx, o->file); });
    show->callback([&ctx, &run, o] {
        // show refuses --remote as well, although it opens no connection.
        if (ctx.options.remote)
            throw CLI::ValidationError("--remote", "configuration files are for the local multiplexer only");
        // phone and port1 default to 0, which the help text lists as FXS and E1.
        const km7::DeviceContext device{static_cast<std::uint8_t>(o->type), static_cast<std::uint8_t>(o->phone),
                                        static_cast<std::uint8_t>(o->port1)};
        run.status = ConfigShow(o->file, device, ctx);
    });
}

} // namespace km7ctl
