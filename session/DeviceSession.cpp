#include "session/DeviceSession.h"

#include "cfgfile/IniStore.h"
#include "monitor/InstallPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace km7 {

namespace {

const char* const kSetupFailureText = "Can`t enter Setup. Try again!";
const char* const kOutageLine = "No connection to device over port 3";
const char* const kRestoredLine = "Connection to device over port 3 is restored";
// Disconnecting after an interrupt: the closing request is sent once and
// awaited this long, so that the command ends within a second.
constexpr int kInterruptedCloseWaitMs = 500;

// Why a port that the serial library could not open stays shut, as the
// library tells it. Nothing here opens the device: a mistyped name must not
// open whatever device it happens to name.
PortProblem DiagnosePort(const SerialPort& port, const std::string& path, std::string& text)
{
    std::string detail;
    const int category = port.OpenError(&detail);
    // A terminal server that cannot be reached: what the network says.
    if (path.find("://") != std::string::npos && category != SERIAL_OPEN_OK) {
        text = detail.empty() ? "cannot reach " + path : detail;
        return category == SERIAL_OPEN_MISSING ? PortProblem::Missing : PortProblem::OpenFailed;
    }
    switch (category) {
    case SERIAL_OPEN_MISSING:
        text = "port " + path + " does not exist (unplugged, or a wrong name)";
        return PortProblem::Missing;
    case SERIAL_OPEN_PERMISSION_DENIED:
        text = "permission denied on " + path +
               ": join the group that owns the port (usually 'dialout': sudo usermod -aG dialout $USER) "
               "and log in again";
        return PortProblem::PermissionDenied;
    case SERIAL_OPEN_BUSY:
        text = "port " + path + " is busy: " + (detail.empty() ? "another program uses it" : detail);
        return PortProblem::Busy;
    case SERIAL_OPEN_NOT_SERIAL:
        text = path + " is not a serial port: name a port from the port list (km7ctl ports) or a serial device";
        return PortProblem::NotASerialPort;
    default:
        break;
    }
    // A library that cannot tell: what the file system says, without opening.
    struct stat st {};
    if (category < 0 && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        text = "port " + path + " does not exist (unplugged, or a wrong name)";
        return PortProblem::Missing;
    }
    text = "port " + path + " cannot be opened" + (detail.empty() ? "" : ": " + detail);
    return PortProblem::OpenFailed;
}

} // namespace

DeviceSession::DeviceSession(Environment env, WindowThread& window)
    : env_(std::move(env)), window_(window), port_(env_.port ? *env_.port : library_), link_(port_, window, *this)
{
}

DeviceSession::~DeviceSession()
{
    // Never pull the port or the library from under a reading worker.
    update_.reset(); // a transfer still running ends here, quietly
    link_.Abort();
    link_.WaitIdle();
    port_.Close();
    library_.Unload();
}

void DeviceSession::AddObserver(SessionObserver* o)
{
    if (o && std::find(observers_.begin(), observers_.end(), o) == observers_.end())
        observers_.push_back(o);
}

void DeviceSession::RemoveObserver(SessionObserver* o)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

template <typename F> void DeviceSession::Notify(F&& f)
{
    // A copy: an observer may remove itself while it is told.
    const std::vector<SessionObserver*> copy = observers_;
    for (SessionObserver* o : copy)
        f(*o);
}

void DeviceSession::Status(const std::string& text, Severity severity)
{
    Notify([&](SessionObserver& o) { o.OnStatus(text, severity); });
}

// ---------------------------------------------------------------- start and end

bool DeviceSession::LoadLibrary()
{
    // A refused library is not kept loaded; a port of the environment's
    // needs no library.
    libraryLoaded_ = env_.port || library_.Load(env_.libraryPath);
    if (libraryLoaded_) {
        // The network ports the settings file names are listed with the rest.
        env_.ports.network = ReadNetworkPorts(env_.settingsPath, &portListProblems_);
        ports_ = env_.ports.Enumerate();
    }
    return libraryLoaded_;
}

void DeviceSession::ReadSettings()
{
    settings_ = ReadMainSettings(env_.settingsPath);
    currentPortName_ = settings_.comPort;
}

std::string DeviceSession::Caption() const { return std::string(kVersionString) + " " + currentPortName_; }

void DeviceSession::SelectPort(const std::string& name)
{
    if (!libraryLoaded_)
        return;
    // A path or a URL names the port itself (the command line); a short name
    // is looked up among the network, announced and listed ports.
    portPath_ = name.find('/') != std::string::npos ? name : env_.ports.PathFor(name);
    if (name == currentPortName_)
        return;
    if (log_) {
        WriteLog(std::string(kVersionString) + " stopped.");
        log_.reset();
    }
    currentPortName_ = name;
    StartLog();
}

void DeviceSession::StartLog()
{
    log_.reset();
    const bool file = env_.logFile == LogFile::Always || (env_.logFile == LogFile::FromSettings && settings_.logEnabled);
    // A port given as a device path must not put folders into the file name.
    std::string caption = Caption();
    std::replace(caption.begin(), caption.end(), '/', '_');
    // The folder may not be there yet (an installed window's state folder).
    if (file)
        MakeFolder(env_.logDirectory);
    log_ = std::make_unique<TLog>(caption, file || env_.eventsWithoutLogFile, env_.logDirectory);
    log_->SetFileEnabled(file);
    log_->SetLineSink([this](const std::string& line) {
        Notify([&](SessionObserver& o) { o.OnEvent(line); });
    });
    WriteLog(std::string(kVersionString) + " started.");
}

void DeviceSession::ReportLogError()
{
    if (!log_)
        return;
    if (auto error = log_->TakeNewWriteError())
        Status(" " + *error, Severity::Error);
}

void DeviceSession::WriteLog(const std::string& message)
{
    if (!log_)
        return;
    log_->WriteLine(message);
    ReportLogError();
}

void DeviceSession::CheckStates()
{
    if (!log_)
        return;
    log_->CheckStates(display_, remote_);
    ReportLogError();
}

void DeviceSession::RequestClose()
{
    closing_ = true;
    StopPolls();
    link_.Abort();
}

void DeviceSession::Interrupt()
{
    interrupted_ = true;
    cancelConnect_ = true;
    StopPolls();
    link_.Abort();
}

std::string DeviceSession::Shutdown(const std::string& selectedPort)
{
    StopPolls();
    std::string error;
    if (env_.settingsWrites == SettingsWrites::All)
        WriteMainSettings(env_.settingsPath, settings_, runDeviceType_, selectedPort, &error);
    ClosePort();
    ports_.clear();
    if (libraryLoaded_) {
        library_.Unload();
        libraryLoaded_ = false;
    }
    WriteLog(std::string(kVersionString) + " stopped.");
    log_.reset();
    return error;
}

void DeviceSession::ClosePort()
{
    link_.WaitIdle(); // never pull the port from under a reading worker
    port_.Close();
    portOpen_ = false;
}

// ---------------------------------------------------------------- link

std::uint8_t DeviceSession::Issue(std::uint8_t code, const std::uint8_t* payload, std::uint8_t length)
{
    return IssueRequest(RequestSlots{code, payload, length});
}

std::uint8_t DeviceSession::IssueRequest(const RequestSlots& r)
{
    // A line that went away (an unplugged adapter, a simulator that ended)
    // was closed by the library: open it again for this request. Should
    // that fail, the request meets a closed line and is not answered.
    link_.WaitIdle();
    if (portOpen_ && libraryLoaded_ && !port_.Connected())
        port_.Open(portPath_);
    return link_.Issue(r);
}

void DeviceSession::OnErrorText(const std::string& text) { Status(text, Severity::Error); }

void DeviceSession::OnAnswer()
{
    if (!log_)
        return;
    // The device answers again after an outage line.
    if (!log_->answerFlag && state_ == ConnectionState::Connected)
        WriteLog(kRestoredLine);
    log_->answerFlag = true;
}

void DeviceSession::OnNoAnswer()
{
    if (log_ && log_->answerFlag) {
        WriteLog(kOutageLine);
        log_->answerFlag = false;
    }
}

void DeviceSession::OnIdentification(const Response& r)
{
    Status("", Severity::Normal);
    DecodeIdentification(display_, r.data.data(), r.length);
    runDeviceType_ = display_.deviceType;
    if (!remote_)
        RememberLocalType(display_.deviceType);
    // The stored values change only with the device; write them when they do.
    const std::string type = DeviceTypeName(display_.deviceType);
    std::string error;
    // (The command line writes no more than the port's device type.)
    const bool write = env_.settingsWrites == SettingsWrites::All;
    if (write && type != lastVorxType_) {
        if (WriteProfileString(env_.settingsPath, kSettingsSection, "VORXType", type, &error))
            lastVorxType_ = type;
    }
    if (write && error.empty() && display_.version.text != lastVorxVersion_) {
        if (WriteProfileString(env_.settingsPath, kSettingsSection, "VORXVersion", display_.version.text, &error))
            lastVorxVersion_ = display_.version.text;
    }
    Notify([&](SessionObserver& o) { o.OnIdentified(display_); });
    // A settings file that cannot be written is said once, not at every poll.
    if (!error.empty() && !settingsErrorShown_) {
        settingsErrorShown_ = true;
        Status(" " + error, Severity::Error);
    }
}

void DeviceSession::OnStateBlock(const Response& r)
{
    if (r.length != ConfigBlock::kSize) {
        // Anything but a whole block would replace the configuration with
        // zeros (or with what is no block), and a later send would write it
        // into the device: keep the block we have. The request says so.
        shortBlock_ = true;
        return;
    }
    Status("", Severity::Normal);
    DecodeStateBlock(display_, r.data.data(), r.length);
    blockReceived_ = true;
    ++blockSerial_;
    Notify([&](SessionObserver& o) { o.OnConfigurationChanged(display_, ConfigurationChange::Received); });
}

void DeviceSession::RememberLocalType(std::uint8_t type)
{
    if (portPath_.empty())
        return;
    localTypes_[portPath_] = type;
    if (env_.settingsWrites == SettingsWrites::None)
        return;
    // A key cannot hold these; such a port is remembered for this run only.
    if (portPath_.find_first_of("=[];\r\n") != std::string::npos)
        return;
    const std::string value = std::to_string(type);
    if (ReadProfileString(env_.settingsPath, kPortTypesSection, portPath_, "") == value)
        return;
    std::string error;
    if (!WriteProfileString(env_.settingsPath, kPortTypesSection, portPath_, value, &error) && !settingsErrorShown_) {
        settingsErrorShown_ = true;
        Status(" " + error, Severity::Error);
    }
}

std::optional<std::uint8_t> DeviceSession::LocalDeviceType() const
{
    if (portPath_.empty())
        return std::nullopt;
    if (const auto it = localTypes_.find(portPath_); it != localTypes_.end())
        return it->second;
    const long stored = ReadProfileInteger(env_.settingsPath, kPortTypesSection, portPath_, 0);
    if (stored <= 0 || stored > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(stored);
}

std::uint8_t DeviceSession::RequestBlock(std::uint8_t code, bool* arrived)
{
    const unsigned before = blockSerial_;
    shortBlock_ = false;
    const std::uint8_t result = Issue(code);
    const bool got = blockSerial_ != before;
    if (!got && result == 0)
        NoBlock();
    if (arrived)
        *arrived = got;
    return result;
}

void DeviceSession::NoBlock() { Status(kNoBlockText, Severity::Error); }

void DeviceSession::OnSetupBlock(const Response&)
{
    Notify([](SessionObserver& o) { o.OnSetupRefresh(); });
}

// ---------------------------------------------------------------- connection

void DeviceSession::CloseSetupWindow()
{
    setupOpen_ = false;
    Notify([](SessionObserver& o) { o.OnSetupEnded(); });
}

void DeviceSession::RemoteProgress(bool on)
{
    Notify([on](SessionObserver& o) { o.OnRemoteWait(on); });
}

void DeviceSession::TellLineInterface()
{
    const LineInterface li = display_.block.liType() == 1 ? LineInterface::E1 : LineInterface::Upi;
    Notify([li](SessionObserver& o) { o.OnLineInterface(li); });
}

void DeviceSession::SetState(ConnectionState s)
{
    state_ = s;
    Notify([s](SessionObserver& o) { o.OnConnectionChanged(s); });
}

bool DeviceSession::SetRemote(bool remote)
{
    if (state_ != ConnectionState::Disconnected)
        return false;
    remote_ = remote;
    Notify([remote](SessionObserver& o) { o.OnRemoteModeChanged(remote); });
    return true;
}

std::uint8_t DeviceSession::BlockRequestCode() const
{
    // In remote mode the polls and Setup ask the remote device for its own
    // block, as the connect sequence does.
    return remote_ ? cmd::RemoteStateBlock : cmd::StateBlock;
}

bool DeviceSession::OpenPort()
{
    portProblem_ = PortProblem::None;
    portProblemText_.clear();
    if (!libraryLoaded_) {
        portProblem_ = PortProblem::NoLibrary;
        portProblemText_ = "serial library " + env_.libraryPath + " cannot be loaded" +
                           (library_.Error().empty() ? "" : ": " + library_.Error());
        Status(" Can't load serial.dll", Severity::Error);
        return false;
    }
    if (portPath_.empty()) {
        portProblem_ = PortProblem::NoPort;
        portProblemText_ = "no serial port selected";
        Status(" No serial port selected", Severity::Error);
        return false;
    }
    if (port_.Open(portPath_)) {
        portOpen_ = true;
        return true;
    }
    portProblem_ = DiagnosePort(port_, portPath_, portProblemText_);
    Status(" Can't open port " + currentPortName_, Severity::Error);
    return false;
}

bool DeviceSession::Connect()
{
    if (state_ != ConnectionState::Disconnected || closing_)
        return false;
    CloseSetupWindow();
    // From here on the port and the mode stay as they are.
    SetState(ConnectionState::Connecting);
    cancelConnect_ = interrupted_;
    remoteOpened_ = false;
    // What a connection shows and sends comes from this device only.
    blockReceived_ = false;
    display_ = MonitorDisplay{};
    if (log_)
        log_->ResetStates();
    bool ok = !interrupted_ && OpenPort();
    if (ok) {
        const std::vector<std::uint8_t> sequence =
            remote_ ? std::vector<std::uint8_t>{cmd::RemoteOpen, cmd::RemoteConnect, cmd::RemoteIdentification,
                                                cmd::RemoteStateBlock}
                    : std::vector<std::uint8_t>{cmd::Connect, cmd::Identification, cmd::StateBlock};
        if (remote_)
            RemoteProgress(true);
        for (std::uint8_t code : sequence) {
            const bool block = code == cmd::StateBlock || code == cmd::RemoteStateBlock;
            const std::uint8_t result = block ? RequestBlock(code) : Issue(code);
            if (code == cmd::RemoteOpen && result == 0)
                remoteOpened_ = true;
            if (result != 0 || cancelConnect_ || closing_) {
                ok = false;
                break;
            }
        }
    }
    RemoteProgress(false);
    if (ok) {
        SetState(ConnectionState::Connected);
        // Without a block the block's texts stay empty, not another
        // device's: the observers see the cleared display.
        if (!blockReceived_)
            Notify([&](SessionObserver& o) { o.OnConfigurationChanged(display_, ConfigurationChange::Cleared); });
        TellLineInterface();
        if (log_) {
            CheckStates();
            log_->connectionLineFlag = true;
        }
        StartPoll(PollKind::Statistics);
    } else {
        if (interrupted_ && remoteOpened_)
            SendRemoteCloseOnce();
        ClosePort();
        SetState(ConnectionState::Disconnected);
    }
    return ok;
}

void DeviceSession::SendRemoteCloseOnce()
{
    link_.Reopen();
    RequestSlots close{cmd::RemoteClose};
    close.attempts = 1;
    close.timeoutMs = kInterruptedCloseWaitMs;
    IssueRequest(close);
    remoteOpened_ = false;
}

void DeviceSession::CancelConnect()
{
    if (state_ == ConnectionState::Connecting)
        cancelConnect_ = true;
}

void DeviceSession::ResetLineTest()
{
    const bool was = testDown_ || testRunning_;
    testDown_ = false;
    testRunning_ = false;
    if (was)
        Notify([](SessionObserver& o) { o.OnLineTestChanged(false); });
}

void DeviceSession::Disconnect(bool stopLineTest)
{
    if (state_ != ConnectionState::Connected)
        return;
    CloseSetupWindow();
    SetState(ConnectionState::Disconnecting);
    StopPolls();
    // A line test left running would keep the line out of service with
    // nobody watching it: stop it first. Its result does not matter.
    if (stopLineTest && testRunning_ && !remote_ && !interrupted_) {
        std::uint8_t type = testType_;
        Issue(cmd::TestStop, &type, 1);
    }
    if (remote_ && interrupted_) {
        // Interrupted: the way to the remote device is closed with one
        // short try, and only when it was opened.
        if (remoteOpened_)
            SendRemoteCloseOnce();
    } else if (remote_) {
        RemoteProgress(true);
        Issue(cmd::RemoteClose);
    }
    RemoteProgress(false);
    ClosePort();
    ResetLineTest();
    SetState(ConnectionState::Disconnected);
    Status("", Severity::Normal);
    WriteLog("Connection to " + SideWord() + " " + display_.mux.text + " is closed");
}

// ---------------------------------------------------------------- polls

void DeviceSession::StartPoll(PollKind kind)
{
    ++pollEpoch_;
    const int interval = kind == PollKind::Statistics ? settings_.StatPeriodMs() : settings_.LoopPeriodMs();
    if (timers_)
        timers_->Arm(kind, interval);
}

void DeviceSession::StopPolls()
{
    ++pollEpoch_;
    if (timers_)
        timers_->Disarm();
}

bool DeviceSession::PollMayRun() const { return Connected() && !setupOpen_ && !updateOpen_ && !closing_; }

void DeviceSession::StartRightPoll()
{
    if (PollMayRun())
        StartPoll(testDown_ ? PollKind::LineTest : PollKind::Statistics);
}

void DeviceSession::Poll(PollKind kind)
{
    if (!Connected() || closing_)
        return; // no poll on a closed port
    // Anything the operator does while the requests wait (Setup, a line
    // test, Clear) decides the next poll itself.
    const unsigned epoch = pollEpoch_;
    // The line test runs on the local device only.
    const bool remote = remote_ && kind == PollKind::Statistics;
    Issue(remote ? cmd::RemoteIdentification : cmd::Identification);
    if (!Connected())
        return;
    RequestBlock(remote ? cmd::RemoteStateBlock : cmd::StateBlock);
    if (!Connected())
        return;
    if (log_ && log_->answerFlag)
        CheckStates();
    if (epoch == pollEpoch_ && PollMayRun() && (kind == PollKind::Statistics || testDown_))
        StartPoll(kind);
}

// ---------------------------------------------------------------- actions

std::uint8_t DeviceSession::Reset()
{
    StopPolls();
    std::uint8_t r = Issue(cmd::Reset1);
    if (r == 0)
        r = Issue(cmd::Reset2);
    if (r == 0) {
        // The device starts again: the connection is gone, and so is remote
        // mode; a running test ends with the reset.
        remote_ = false;
        Notify([](SessionObserver& o) { o.OnRemoteModeChanged(false); });
        Disconnect(false);
    } else {
        StartRightPoll();
    }
    return r;
}

std::uint8_t DeviceSession::ClearStatistics()
{
    StopPolls();
    const std::uint8_t r = Issue(remote_ ? cmd::RemoteClearStatistics : cmd::ClearStatistics);
    StartRightPoll();
    return r;
}

std::uint8_t DeviceSession::LineTestClick(bool start, std::uint8_t type)
{
    CloseSetupWindow();
    StopPolls();
    testDown_ = start;
    std::uint8_t payload = type;
    if (start) {
        const std::uint8_t r = Issue(cmd::TestStart, &payload, 1);
        if (r == 0) {
            testType_ = type;
            testRunning_ = true;
            Notify([](SessionObserver& o) { o.OnLineTestChanged(true); });
            if (Connected())
                StartPoll(PollKind::LineTest);
        } else if (Connected()) {
            StartPoll(PollKind::Statistics);
        }
        return r;
    }
    const std::uint8_t r = Issue(cmd::TestStop, &payload, 1);
    if (r == 0) {
        testRunning_ = false;
        display_.block.setTestFlags(0);
        Notify([](SessionObserver& o) { o.OnLineTestChanged(false); });
        if (Connected())
            StartPoll(PollKind::Statistics);
    } else if (Connected()) {
        StartPoll(PollKind::LineTest);
    }
    return r;
}

bool DeviceSession::OpenSetup()
{
    StopPolls();
    bool arrived = false;
    if (RequestBlock(BlockRequestCode(), &arrived) != 0 || !arrived) {
        // The colour stays as the error report left it.
        Status(kSetupFailureText, Severity::Error);
        return false;
    }
    setupOpen_ = true;
    Notify([](SessionObserver& o) { o.OnSetupBegan(); });
    return true;
}

void DeviceSession::CloseSetup()
{
    setupOpen_ = false;
    StartRightPoll();
}

std::uint8_t DeviceSession::SendConfiguration()
{
    // Every block that is sent started as one the device sent: the bytes the
    // program does not interpret go back as they came.
    if (!blockReceived_) {
        NoBlock();
        return kNoBlockResult;
    }
    const ConfigBlock payload = display_.block; // stays put while the window processes messages
    const std::uint8_t result = Issue(remote_ ? cmd::RemoteSetConfig : cmd::SetConfig, payload.Bytes(),
                                      static_cast<std::uint8_t>(ConfigBlock::kSize));
    Issue(remote_ ? cmd::RemoteIdentification : cmd::Identification);
    RequestBlock(remote_ ? cmd::RemoteStateBlock : cmd::StateBlock);
    if (Connected())
        TellLineInterface();
    return result;
}

DeviceSession::ProfileResult DeviceSession::LoadProfile(std::uint8_t profile)
{
    const bool remote = remote_; // the texts name the side the command went to
    if (Issue(remote ? cmd::RemoteLoadProfile : cmd::LoadProfile, &profile, 1) != 0)
        return {false, remote ? "Load Remote Profile ERROR!" : "Load Profile ERROR!"};
    Issue(remote ? cmd::RemoteIdentification : cmd::Identification);
    RequestBlock(remote ? cmd::RemoteStateBlock : cmd::StateBlock);
    // The main window's E1 / Port 2 group follows the local device only.
    if (!remote && Connected())
        TellLineInterface();
    return {true, remote ? "Load Remote Profile OK." : "Load Profile OK."};
}

DeviceSession::ProfileResult DeviceSession::SaveProfile(std::uint8_t profile)
{
    const bool remote = remote_;
    const bool ok = Issue(remote ? cmd::RemoteSaveProfile : cmd::SaveProfile, &profile, 1) == 0;
    if (remote)
        return {ok, ok ? "Save Remote Profile OK." : "Save Remote Profile ERROR!"};
    return {ok, ok ? "Save Profile OK." : "Save Profile ERROR!"};
}

std::uint8_t DeviceSession::ResetVxIp() { return Issue(cmd::ResetVxIp); }

// ---------------------------------------------------------------- configuration files

namespace {

std::string Detail(const CfgFileResult& r) { return r.error + (r.reason.empty() ? "" : ": " + r.reason); }

std::string Trimmed(const std::string& text) { return text.starts_with(' ') ? text.substr(1) : text; }

// Whether a configuration file may be written or read now; the outcome's
// texts say why not.
bool ConfigFilesAllowed(bool remote, bool connected, bool blockReceived, const char* summary,
                               const char* nothing, ConfigFileOutcome& o)
{
    o.summary = summary;
    if (remote)
        o.detail = std::string("configuration files are for the local multiplexer only: ") + nothing;
    else if (!connected)
        o.detail = std::string("no connection to the multiplexer: ") + nothing;
    else if (!blockReceived)
        o.detail = std::string("no configuration block has come from the device in this connection: ") + nothing;
    else
        return true;
    return false;
}

} // namespace

ConfigFileOutcome DeviceSession::SaveConfigFile(const std::string& path)
{
    ConfigFileOutcome o;
    if (!ConfigFilesAllowed(remote_, Connected(), blockReceived_, "Write config ERROR!", "nothing was written", o))
        return o;
    const CfgFileResult r = WriteConfigFile(path, display_);
    if (r.ok) {
        o.ok = true;
        o.summary = "Write config OK.";
        return o;
    }
    // The short ERROR text only for a file that can neither be found nor
    // created; "Unable to write to <file>" and why in every case.
    o.summary = r.opened ? "" : "Write config ERROR!";
    o.detail = Detail(r);
    return o;
}

std::optional<std::string> DeviceSession::ConfigFileText(ConfigFileOutcome& o)
{
    if (!ConfigFilesAllowed(remote_, Connected(), blockReceived_, "Write config ERROR!", "nothing was written", o))
        return std::nullopt;
    o.ok = true;
    o.summary = "Write config OK.";
    return km7::ConfigFileText(display_);
}

ConfigFileOutcome DeviceSession::LoadConfigFile(const std::string& path, MissingConfigFile missing)
{
    ConfigFileOutcome o;
    if (!ConfigFilesAllowed(remote_, Connected(), blockReceived_, "Read config ERROR!", "nothing was sent", o))
        return o;
    if (missing == MissingConfigFile::Refuse) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
            o.detail = "Unable to read from " + path + ": no such file; nothing was sent";
            return o;
        }
    }
    ConfigBlock block = display_.block;
    return LoadInto(ReadConfigFile(path, block, DeviceContextOf(display_)), block);
}

ConfigFileOutcome DeviceSession::LoadConfigText(const std::string& name, const std::string& text)
{
    ConfigFileOutcome o;
    if (!ConfigFilesAllowed(remote_, Connected(), blockReceived_, "Read config ERROR!", "nothing was sent", o))
        return o;
    ConfigBlock block = display_.block;
    return LoadInto(ReadConfigText(name, text, block, DeviceContextOf(display_)), block);
}

ConfigFileOutcome DeviceSession::LoadInto(const CfgFileResult& read, const ConfigBlock& block)
{
    ConfigFileOutcome o;
    if (!read.ok) {
        o.summary = "Read config ERROR!";
        o.detail = Detail(read) + "; nothing was sent";
        return o;
    }
    display_.block = block;
    Notify([&](SessionObserver& ob) { ob.OnConfigurationChanged(display_, ConfigurationChange::Loaded); });
    const unsigned before = blockSerial_;
    const std::uint8_t result = SendConfiguration();
    o.sent = result != kNoBlockResult;
    if (result != 0) {
        o.summary = "Read and set config ERROR!";
        o.detail = result == kNoBlockResult ? Trimmed(kNoBlockText) : Trimmed(ErrorText(result));
        return o;
    }
    // Taken by the device; what it runs now is what it sends back.
    if (blockSerial_ == before) {
        o.summary = "Read and set config ERROR!";
        const std::uint8_t last = link_.ResultCode();
        o.detail = "the device took the configuration, but it could not be read back: " +
                   (last != 0 ? Trimmed(ErrorText(last)) : Trimmed(kNoBlockText));
        return o;
    }
    o.ok = true;
    o.summary = "Read and set config OK.";
    return o;
}

void DeviceSession::BeginUpdate()
{
    StopPolls();
    updateOpen_ = true;
    transferStarted_ = false;
}


void DeviceSession::EndUpdate()
{
    updateOpen_ = false;
    if (FirmwareTransferRunning())
        AbortFirmwareTransfer();
    WaitFirmwareTransfer();
    if (!Connected()) {
        ReleaseUpdatePort();
        return;
    }
    if (transferStarted_)
        Disconnect(false); // the device is in its bootloader now
    else
        StartRightPoll();
}

void DeviceSession::ReleaseUpdatePort()
{
    if (!Connected() && state_ == ConnectionState::Disconnected && !FirmwareTransferRunning())
        ClosePort();
}

bool DeviceSession::OpenPortForUpdate()
{
    // The worker has the port: opening it again would reset its time-out
    // and drop the bytes under way.
    if (FirmwareTransferRunning())
        return port_.Connected();
    // Nor is the port set up again under a transaction still running.
    link_.WaitIdle();
    if (Connected() && port_.Connected())
        return true;
    return OpenPort();
}

bool DeviceSession::StartFirmwareTransfer(const std::uint8_t* image, std::uint16_t blocks, UpdateObserver& observer,
                                          const UpdateTimeouts& timeouts)
{
    if (FirmwareTransferRunning() || closing_)
        return false;
    if (!update_ || updateObserver_ != &observer) {
        update_.reset();
        update_ = std::make_unique<TUpdate>(port_, window_, observer, &link_);
        updateObserver_ = &observer;
    }
    if (!update_->Start(image, blocks, timeouts))
        return false;
    transferStarted_ = true;
    return true;
}

void DeviceSession::StopFirmwareTransfer()
{
    if (update_)
        update_->Stop();
}

void DeviceSession::AbortFirmwareTransfer()
{
    if (update_)
        update_->Abort();
}

void DeviceSession::WaitFirmwareTransfer()
{
    if (update_)
        update_->Wait();
}

} // namespace km7
