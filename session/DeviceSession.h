// The device session: everything the operator does with a multiplexer,
// without a window. It owns the serial library binding, the link, the
// current identification record, configuration block and device type, the
// event log, remote mode and the connection state, and runs every sequence
// (connect, poll, disconnect, reset, line test, clear statistics, send the
// configuration). It reports what happened to its observers and never
// touches a widget; the windows and the command-line tool are its front
// ends. Window thread only: every wait for the device processes the
// window thread's messages through the WindowThread given at construction.
#pragma once

#include "cfgfile/Ucfg.h"
#include "link/SerialLibrary.h"
#include "link/ULink.h"
#include "log/Ulog.h"
#include "monitor/Decoders.h"
#include "monitor/PortList.h"
#include "monitor/Settings.h"
#include "update/UUpdate.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace km7 {

enum class PollKind { Statistics, LineTest };

enum class ConnectionState { Disconnected, Connecting, Connected, Disconnecting };

// Why a connection could not start before any request was sent.
enum class PortProblem { None, NoLibrary, NoPort, Missing, PermissionDenied, Busy, NotASerialPort, OpenFailed };

// What a front end lets the session write into the program settings file.
enum class SettingsWrites {
    All,         // the window: the settings at close, and what each identification writes
    DeviceTypes, // only the device type remembered for each port (a command that changes a device)
    None,        // nothing (a command that only reads)
};

// Whether the event log is written to a file.
enum class LogFile { FromSettings, Always, Never };

// What the operator is told when a configuration file is written or read.
struct ConfigFileOutcome {
    bool ok = false;
    std::string summary; // "Write config OK.", "Read config ERROR!", ... (may be empty)
    std::string detail;  // which file and why, for a failure (may be empty)
    bool sent = false;   // a read: the block went to the device
};

// What a configuration file read does with a missing file: create it empty
// and load every key's default (the setup window), or refuse it (a script's
// mistyped name must not send every default).
enum class MissingConfigFile { Create, Refuse };

// The line test types LineTestClick sends, by entry of the main window's
// test list: entry 0 "DL", entry 1 "LL"; no selection counts as LL.
inline constexpr std::uint8_t kLineTestDl = 0, kLineTestLl = 1;
constexpr std::uint8_t LineTestTypeOfEntry(int entry) { return entry == 0 ? kLineTestDl : kLineTestLl; }

// The section of the settings file where the device type of each port's
// local multiplexer is remembered, key: the port's device path.
constexpr const char* kPortTypesSection = "PortTypes";

// How the current configuration block came to be what it is.
enum class ConfigurationChange {
    Received, // a whole block came from the device
    Loaded,   // a configuration file was read into it (it goes to the device next)
    Cleared,  // a connection began and no block has come from the device yet
};

enum class LineInterface { Upi, E1 };

// What a session tells its front ends about the device and itself. Every
// call comes on the window thread; the default does nothing. Each front end
// decides what an event means for its own widgets or output.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // The status of the device link: an error with its text, or a Normal
    // (usually empty) text when the trouble is over.
    virtual void OnStatus(const std::string& text, Severity severity) { (void)text, (void)severity; }
    // The device identified itself (texts, indicators, VX-IP state decoded).
    virtual void OnIdentified(const MonitorDisplay&) {}
    // The current configuration block changed (its texts decoded).
    virtual void OnConfigurationChanged(const MonitorDisplay&, ConfigurationChange) {}
    // The device sent its setup block unasked (a response with that code):
    // whoever shows the setup shows it again.
    virtual void OnSetupRefresh() {}
    virtual void OnConnectionChanged(ConnectionState) {}
    // The line interface of the connected device, after a connect and after
    // every configuration sent or loaded on the local device.
    virtual void OnLineInterface(LineInterface) {}
    // Requests to the remote device are under way (true), or over.
    virtual void OnRemoteWait(bool waiting) { (void)waiting; }
    // The line test was started (true) or returned to idle (false).
    virtual void OnLineTestChanged(bool running) { (void)running; }
    // Remote mode changed (only while disconnected; a successful reset ends it).
    virtual void OnRemoteModeChanged(bool remote) { (void)remote; }
    // An event of the device or the session: the new event-log line with its
    // date, time and number, as it would stand in the file (also when no
    // file is written).
    virtual void OnEvent(const std::string& line) { (void)line; }
    // Setup began (the block for it has just been read), or ended: a
    // connection started or ended, a line test was switched.
    virtual void OnSetupBegan() {}
    virtual void OnSetupEnded() {}
};

// The timers of the two polls, kept by a front end. The session arms one of
// them (one shot) and disarms both; when the armed one runs out, the front
// end calls PollStatistics or PollLineTest, which arm it again.
class PollTimers {
public:
    virtual ~PollTimers() = default;
    virtual void Arm(PollKind kind, int intervalMs) = 0;
    virtual void Disarm() = 0;
};

class DeviceSession : private LinkClient {
public:
    struct Environment {
        std::string settingsPath;
        std::string libraryPath;
        // A port that stands in for the serial library (a simulator in
        // process); it lives longer than the session. Null: the library.
        SerialPort* port = nullptr;
        PortCatalog ports;
        std::string logDirectory; // empty: the current directory
        // Event lines go to observers even when the settings do not ask for
        // a log file (the command-line tool prints them).
        bool eventsWithoutLogFile = false;
        SettingsWrites settingsWrites = SettingsWrites::All;
        LogFile logFile = LogFile::FromSettings;
    };

    DeviceSession(Environment env, WindowThread& window);
    ~DeviceSession() override;
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    void AddObserver(SessionObserver* o);
    void RemoveObserver(SessionObserver* o);
    // The front end's poll timers (none: no poll is scheduled).
    void SetPollTimers(PollTimers* timers) { timers_ = timers; }

    // ---- start and end
    // Loads the serial library and lists the ports. False without a usable
    // library (LibraryError says why).
    bool LoadLibrary();
    bool LibraryLoaded() const { return libraryLoaded_; }
    const std::string& LibraryError() const { return library_.Error(); }
    const std::vector<std::string>& Ports() const { return ports_; }
    // The URL of a network port named in the settings file, empty for any
    // other port.
    std::string PortUrl(const std::string& name) const { return env_.ports.UrlFor(name); }
    // Entries of the settings file's network ports that were left out, and why.
    const std::vector<std::string>& PortListProblems() const { return portListProblems_; }
    // Reads the program settings (the window does this when it is shown).
    void ReadSettings();
    const MainSettings& Settings() const { return settings_; }
    const std::string& SettingsPath() const { return env_.settingsPath; }
    // Port change: `name` is the listed short name, a device path, or empty.
    // Releases the old log object with its " stopped." line and starts a new
    // one when the name changes.
    void SelectPort(const std::string& name);
    const std::string& CurrentPortName() const { return currentPortName_; }
    const std::string& PortPath() const { return portPath_; }
    std::string Caption() const; // version string, blank, current port name
    // A new log object for the current port with its " started." line.
    void StartLog();
    // Program end: stops polling, writes the settings (`selectedPort` empty
    // keeps the stored port), closes the port after the running transaction,
    // unloads the library and writes the " stopped." line. Returns the
    // settings write error, empty on success.
    std::string Shutdown(const std::string& selectedPort);
    // A close was asked for: no further command is issued and the running
    // transaction stops after the read under way.
    void RequestClose();
    bool Closing() const { return closing_; }
    // The operator interrupted (Ctrl-C): the read under way is abandoned, no
    // further attempt is made and the sequence under way fails. Disconnect
    // then sends no line-test stop and, when a remote connection was opened,
    // 31 once with a short wait.
    void Interrupt();
    bool Interrupted() const { return interrupted_; }
    // The serial port is open (a connection, or an update, holds it).
    bool PortOpen() const { return port_.Connected(); }
    // A transaction is running or the line is still reserved.
    bool Busy() { return link_.Busy(); }
    void WaitIdle() { link_.WaitIdle(); }

    // ---- connection
    bool Remote() const { return remote_; }
    // Refused (false) unless disconnected.
    bool SetRemote(bool remote);
    ConnectionState State() const { return state_; }
    bool Connected() const { return state_ == ConnectionState::Connected; }
    // The connect sequence; true when every request succeeded.
    bool Connect();
    // Stops the connect sequence under way (the operator changed his mind).
    void CancelConnect();
    // Closes the connection; a running line test is stopped first when
    // `stopLineTest` (the window does; `km7ctl test start` leaves it running).
    void Disconnect(bool stopLineTest = true);
    PortProblem LastPortProblem() const { return portProblem_; }
    const std::string& LastPortProblemText() const { return portProblemText_; }
    // The result code of the last request (0, 12 no answer, device error).
    std::uint8_t LastResult() const { return link_.ResultCode(); }

    // ---- polls: the front end's timers call these when they run out
    void PollStatistics() { Poll(PollKind::Statistics); }
    void PollLineTest() { Poll(PollKind::LineTest); }
    // Arms the poll that should run now (after Setup ends, say).
    void StartRightPoll();
    void StopPolls();

    // ---- operator actions; each returns the result code (0 success)
    std::uint8_t Reset();
    std::uint8_t ClearStatistics();
    // The test button went down (`start`) or up; `type` 0 "DL", 1 "LL".
    std::uint8_t LineTestClick(bool start, std::uint8_t type);
    bool LineTestDown() const { return testDown_; }
    bool LineTestRunning() const { return testRunning_; }
    // Reads the block for setup and begins it; false with the setup failure
    // text.
    bool OpenSetup();
    // Setup ends with its Close button: polling starts again.
    void CloseSetup();
    // Setup ended some other way (the window's close box, Esc): polling
    // stays stopped, but the next action that polls may start it.
    void SetupHidden() { setupOpen_ = false; }
    bool SetupOpen() const { return setupOpen_; }
    // Sends the block (15/37) and reads it back; the result of the send.
    // Refused (kNoBlockResult, nothing sent) while no configuration block
    // has come from the device in this connection.
    std::uint8_t SendConfiguration();
    // A whole configuration block has come from the device in this
    // connection: only then may it be sent, saved or loaded into.
    bool BlockReceived() const { return blockReceived_; }
    // Write config / `config save`: the current block as a configuration
    // file (local multiplexer only, and only once a block has come).
    ConfigFileOutcome SaveConfigFile(const std::string& path);
    // The same for a file that is not on the disk: the content, or nothing
    // (with the outcome's texts) when refused.
    std::optional<std::string> ConfigFileText(ConfigFileOutcome& outcome);
    // Read config / `config load`: the file into a copy of the block, which
    // is sent at once when the whole file was read; nothing is sent
    // otherwise. Observers hear OnConfigurationChanged (Loaded) when the
    // file's block is in place, before it is sent.
    ConfigFileOutcome LoadConfigFile(const std::string& path, MissingConfigFile missing);
    // The same for a file's content that is not on the disk; `name` names it.
    ConfigFileOutcome LoadConfigText(const std::string& name, const std::string& text);
    // Profiles 0 ("Default") to 5 stored in the device. Load re-reads the
    // identification and the block and refills the setup window; the
    // returned text is the one the operator sees ("Load Profile OK." ...).
    struct ProfileResult {
        bool ok = false;
        std::string text;
    };
    ProfileResult LoadProfile(std::uint8_t profile);
    ProfileResult SaveProfile(std::uint8_t profile);
    // Command 22: the IP module back to its defaults (result code, 0 success).
    std::uint8_t ResetVxIp();
    // The update window opens (polls stop) and closes; a firmware transfer
    // started in between ends the connection (the device is in its
    // bootloader then), and a port opened for the update alone closes.
    void BeginUpdate();
    bool TransferStarted() const { return transferStarted_; }
    void EndUpdate();

    // ---- firmware
    // Opens the port for a transfer when no connection holds it open
    // already (after the transaction under way); true when it is open.
    bool OpenPortForUpdate();
    // Closes a port that was opened for an update alone (no connection, no
    // transfer running); the update window does this when it closes.
    void ReleaseUpdatePort();
    // Starts writing `blocks` blocks of `image` into the local multiplexer
    // through its bootloader; the transfer's reports go to `observer` on the
    // window thread, and it holds the line until it ends. False (nothing
    // started, nothing reported) while a transfer runs, for a bad image, or
    // when the program closes.
    bool StartFirmwareTransfer(const std::uint8_t* image, std::uint16_t blocks, UpdateObserver& observer,
                               const UpdateTimeouts& timeouts = {});
    // Stop: honoured after the block under way. Abort: at once (closing).
    void StopFirmwareTransfer();
    void AbortFirmwareTransfer();
    bool FirmwareTransferRunning() const { return update_ && update_->Running(); }
    // Processes messages until the transfer has ended.
    void WaitFirmwareTransfer();
    // How the last transfer ended.
    UpdateResult FirmwareResult() const { return update_ ? update_->Result() : UpdateResult{}; }
    // The device type a firmware file for this port's local multiplexer is
    // checked against: the one identified on this port in this run (local
    // side only), else the one remembered for this port in the settings
    // file; nothing when neither is known.
    std::optional<std::uint8_t> LocalDeviceType() const;

    // ---- what the front ends read
    const MonitorDisplay& Display() const { return display_; }
    ConfigBlock& Block() { return display_.block; }
    std::uint8_t DeviceTypeCode() const { return display_.deviceType; }
    TLog* Log() { return log_.get(); }
    std::string SideWord() const { return remote_ ? "remote" : "local"; }
    // The text for a session that has no block yet.
    static constexpr const char* kNoBlockText = " No configuration block from device!";

private:
    // LinkClient
    void OnIdentification(const Response& r) override;
    void OnStateBlock(const Response& r) override;
    void OnSetupBlock(const Response& r) override;
    void OnErrorText(const std::string& text) override;
    void OnAnswer() override;
    void OnNoAnswer() override;

    template <typename F> void Notify(F&& f);
    void Status(const std::string& text, Severity severity);
    std::uint8_t Issue(std::uint8_t code, const std::uint8_t* payload = nullptr, std::uint8_t length = 0);
    void WriteLog(const std::string& message);
    void CheckStates();
    void Poll(PollKind kind);
    void StartPoll(PollKind kind);
    // Connected, and neither the setup nor the update window holds the polls.
    bool PollMayRun() const;
    void CloseSetupWindow();
    void RemoteProgress(bool on);
    void TellLineInterface(); // E1 or UPI, from the current block
    void ClosePort();
    void SetState(ConnectionState s);
    void ResetLineTest();
    bool OpenPort();
    std::uint8_t BlockRequestCode() const;
    // Issues a block request and gives its result; `arrived` tells whether
    // it brought a whole block (a status text says so when it did not).
    std::uint8_t RequestBlock(std::uint8_t code, bool* arrived = nullptr);
    // After a block request that brought no block: the status text.
    void NoBlock();
    void ReportLogError();
    std::uint8_t IssueRequest(const RequestSlots& r);
    void RememberLocalType(std::uint8_t type);
    void SendRemoteCloseOnce();
    ConfigFileOutcome LoadInto(const CfgFileResult& read, const ConfigBlock& block);

    Environment env_;
    WindowThread& window_;
    SerialLibrary library_;
    SerialPort& port_; // the library, or the environment's port
    TDeviceLink link_;
    std::vector<SessionObserver*> observers_;
    PollTimers* timers_ = nullptr;

    bool libraryLoaded_ = false;
    std::vector<std::string> ports_;
    std::vector<std::string> portListProblems_;
    MainSettings settings_;
    std::string currentPortName_;
    std::string portPath_;
    MonitorDisplay display_;
    std::unique_ptr<TLog> log_;
    std::string lastVorxType_, lastVorxVersion_;
    bool settingsErrorShown_ = false;

    bool remote_ = false;
    ConnectionState state_ = ConnectionState::Disconnected;
    bool cancelConnect_ = false;
    bool testDown_ = false, testRunning_ = false;
    std::uint8_t testType_ = 0;
    bool setupOpen_ = false, updateOpen_ = false, transferStarted_ = false;
    unsigned pollEpoch_ = 0; // changes with every start or stop of a poll
    bool closing_ = false;
    PortProblem portProblem_ = PortProblem::None;
    std::string portProblemText_;
    bool portOpen_ = false;       // the session opened the port and has not closed it
    bool interrupted_ = false;
    bool remoteOpened_ = false;   // 30 was answered in this connection
    bool blockReceived_ = false;  // a whole block came in this connection
    unsigned blockSerial_ = 0;    // counts the blocks taken
    bool shortBlock_ = false;     // the last block answer was cut
    std::uint8_t runDeviceType_ = 0; // the type last identified in this run (FMTMode)
    std::map<std::string, std::uint8_t> localTypes_; // port path -> local type identified in this run
    std::unique_ptr<TUpdate> update_;
    UpdateObserver* updateObserver_ = nullptr;
};

// The result SendConfiguration gives when it refuses to send a block that
// never came from the device (no device sends it: it is no error code of
// theirs that the program knows).
constexpr std::uint8_t kNoBlockResult = 254;

} // namespace km7
