#include "km7ctl/CmdConfig.h"

#include "cfgfile/Ucfg.h"
#include "km7ctl/Outcome.h"

#include <cstdio>
#include <filesystem>

namespace km7ctl {

namespace {

bool Print(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        return false;
    return std::fflush(stdout) == 0;
}

// The failure's text, and why when the file system said so.
void Report(const km7::CfgFileResult& r, const MessageSink& message)
{
    message(r.error);
    if (!r.reason.empty())
        message(r.reason);
}

// Catches the error texts the session reports while the configuration goes
// out and comes back.
class ErrorWatch : public km7::SessionObserver {
public:
    bool seen = false;
    void OnMessage(const std::string& text, km7::Colour colour) override
    {
        if (colour == km7::Colour::Red && !text.empty())
            seen = true;
    }
};

} // namespace

int ConfigSave(km7::DeviceSession& session, const std::string& file, const MessageSink& message)
{
    const km7::CfgFileResult r = km7::WriteConfigFile(file, session.Display());
    if (!r.ok) {
        Report(r, message);
        return kDeviceError;
    }
    if (!Print("Write config OK.\n")) {
        message("cannot write the confirmation");
        return kDeviceError;
    }
    return kSuccess;
}

int ConfigLoad(km7::DeviceSession& session, const std::string& file, const MessageSink& message)
{
    // Unlike the window's Read config, a missing file is refused: a mistyped
    // name in a script must not send every key's default to the device.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        message("Unable to read from " + file + ": no such file; nothing was sent");
        return kDeviceError;
    }
    km7::ConfigBlock block = session.Block();
    const km7::CfgFileResult r = km7::ReadConfigFile(file, block, km7::DeviceContextOf(session.Display()));
    if (!r.ok) {
        Report(r, message);
        return kDeviceError;
    }
    session.Block() = block;

    ErrorWatch watch;
    session.AddObserver(&watch);
    const std::uint8_t sent = session.SendConfiguration();
    session.RemoveObserver(&watch);
    const std::uint8_t result = sent != 0 ? sent : session.LastResult();
    if (watch.seen || result != 0) {
        // The session printed its text already when it had one.
        if (!watch.seen)
            message("the configuration could not be sent: error response " + std::to_string(result));
        const int status = ExitForResult(result);
        return status == kSuccess ? kDeviceError : status;
    }
    if (!Print("Read and set config OK.\n")) {
        message("cannot write the confirmation");
        return kDeviceError;
    }
    return kSuccess;
}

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
        for (int n = 1; n <= 6; ++n)
            if (section == "Data port " + std::to_string(n))
                line(section, "(loop)", block.DataPort(n).loop() ? "ON" : "OFF");
        if (!km7::FieldApplies(km7::FieldGroup::Phone4TF, device))
            return;
        for (int n = 1; n <= 4; ++n)
            if (section == "Phone " + std::to_string(n)) {
                const unsigned g = block.PhonePort(n).generator();
                line(section, "(generator)", g == 0 ? "OFF" : (g & 2u) ? "1600 Hz" : "1200 Hz");
            }
    };
    const auto entries = km7::BlockEntries(block, device);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.key != "_Eth module type") // written for the reader's eyes, never read
            line(e.section, e.key, e.value);
        if (i + 1 == entries.size() || entries[i + 1].section != e.section)
            keyless(e.section);
    }
    return text;
}

int ConfigShow(const std::string& file, const km7::DeviceContext& device, const MessageSink& message)
{
    km7::ConfigBlock block;
    const km7::CfgFileResult r = km7::ReadConfigFile(file, block, device, km7::TCfg::Missing::Leave);
    if (!r.ok) {
        Report(r, message);
        return kDeviceError;
    }
    if (r.wasMissing)
        message("note: " + file + " does not exist; every key takes its default");
    if (!Print(LoadedFieldsText(block, device))) {
        message("cannot write the fields");
        return kDeviceError;
    }
    return kSuccess;
}

} // namespace km7ctl
