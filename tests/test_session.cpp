// The device session's sequences against the simulator in process, without
// a window: the codes each sequence sends, in order, and what it reports to
// its observers.
#include "session/DeviceSession.h"

#include "cfgfile/IniStore.h"

#include "InProcessSim.h"
#include "RealLibrarySession.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace km7;

namespace {

// Stands in both for an observer and for the poll timers: the fixture hands the same object to
// AddObserver and SetPollTimers, so one ordered list of strings holds both connection events and
// timer changes for the tests to compare.
struct SessionRecorder : SessionObserver, PollTimers {
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::vector<std::string> logLines;
    std::string lastPoll;
    int identifications = 0, blocks = 0;
    void OnStatus(const std::string& text, Severity severity) override
    {
        messages.push_back((severity == Severity::Error ? "red:" : "clear:") + text);
    }
    void OnIdentified(const MonitorDisplay&) override { ++identifications; }
    void OnConfigurationChanged(const MonitorDisplay&, ConfigurationChange change) override
    {
        // Only received blocks are counted; other kinds of configuration change leave blocks as it
        // is.
        if (change == ConfigurationChange::Received)
            ++blocks;
    }
    void OnConnectionChanged(ConnectionState s) override
    {
        // The array is indexed by the enum's integer value, so its order must follow
        // ConnectionState's declared order.
        static const char* names[] = {"disconnected", "connecting", "connected", "disconnecting"};
        events.push_back(names[static_cast<int>(s)]);
    }
    void OnLineInterface(LineInterface li) override
    {
        // Any interface other than E1 is recorded as "group:P2".
        events.push_back(li == LineInterface::E1 ? "group:E1" : "group:P2");
    }
    void OnRemoteWait(bool on) override { events.push_back(on ? "progress:on" : "progress:off"); }
    void Arm(PollKind kind, int intervalMs) override
    {
        // Holds only the latest arming, for example Arm(Statistics, 700) gives "statistics:700".
        // Disarm overwrites it with "stopped", and an empty string means the timers were never
        // touched.
        lastPoll = (kind == PollKind::Statistics ? "statistics:" : "linetest:") + std::to_string(intervalMs);
    }
    void Disarm() override { lastPoll = "stopped"; }
    void OnLineTestChanged(bool running) override { events.push_back(running ? "test:running" : "test:idle"); }
    void OnRemoteModeChanged(bool remote) override { events.push_back(remote ? "mode:remote" : "mode:local"); }
    void OnEvent(const std::string& line) override
    {
        // Cuts everything up to and including the four characters "] : " so that tests compare the
        // message without its prefix. A line without that marker is kept whole.
        const auto at = line.find("] : ");
        logLines.push_back(at == std::string::npos ? line : line.substr(at + 4));
    }
    // Checks only that the event occurred somewhere, not where it falls in the order.
    bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

// One session with the simulator in process, listed as the port "ttySIMs".
class SessionFixture {
public:
    // The settings text turns the log file on by default. The "ann" folder gets a symlink named
    // ttySIMs so that the port listing finds that name, while sysClassTty points at a folder that
    // is never created. Observers and timers are attached before LoadLibrary so that the recorder
    // also sees what loading, settings, port choice and log start report.
    explicit SessionFixture(const std::vector<std::string>& simArgs,
                            const std::string& settings = "[Settings]\r\nCOMPort=ttySIMs\r\nCreateLogFile=yes\r\n")
        : sim_(simArgs)
    {
        WriteText(dir_.file("km7tl.ini"), settings);
        std::filesystem::create_directories(dir_.file("ann"));
        std::filesystem::create_symlink("/dev/null", dir_.file("ann/ttySIMs"));
        DeviceSession::Environment env;
        env.settingsPath = dir_.file("km7tl.ini");
        // The session talks to the simulator's port through this pointer, so sim_ must outlive
        // session_.
        env.port = &sim_.port();
        env.ports.announceFolder = dir_.file("ann");
        env.ports.sysClassTty = dir_.file("nosys");
        env.logDirectory = dir_.path();
        session_ = std::make_unique<DeviceSession>(env, queue_);
        session_->AddObserver(&seen);
        session_->SetPollTimers(&seen);
        session_->LoadLibrary();
        session_->ReadSettings();
        session_->SelectPort("ttySIMs");
        session_->StartLog();
    }
    // The recorder is detached while the session is still whole, before any member is destroyed.
    ~SessionFixture() { session_->RemoveObserver(&seen); }

    DeviceSession* operator->() { return session_.get(); }
    DeviceSession& session() { return *session_; }
    InProcessSim& sim() { return sim_; }
    bool ok() const { return sim_.ok(); }
    // The file name the session is expected to give its log in the log directory, with the port
    // name in lower case.
    std::string logText() const { return ReadText(dir_.file("km-7-tl_v2.09 ttysims.log")); }
    std::string settingsPath() const { return dir_.file("km7tl.ini"); }

    SessionRecorder seen;

private:
    TempDir dir_;
    InProcessSim sim_;
    MessageQueue queue_;
    // Members are destroyed in reverse order, so the session goes first, before the queue, the
    // simulator and the folder it uses.
    std::unique_ptr<DeviceSession> session_;
};

using Codes = std::vector<int>;

} // namespace

// Local connect, then a manual poll, then disconnect: StatInterval=700 from the settings must
// reach the statistics timer, and each poll is expected to arm it again.
TEST(Session, ConnectLocalPollAndDisconnect)
{
    SessionFixture s({"--set", "model=3"},
                     "[Settings]\r\nCOMPort=ttySIMs\r\nCreateLogFile=yes\r\nStatInterval=700\r\n");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->Connect());
    EXPECT_EQ(s.sim().Codes(), (Codes{10, 11, 13}));
    EXPECT_EQ(s.seen.events, (std::vector<std::string>{"connecting", "progress:off", "connected", "group:P2"}));
    EXPECT_EQ(s.seen.lastPoll, "statistics:700");
    EXPECT_EQ(s->Display().mux.text, "KM-7-TL-1");

    s.sim().ForgetRequests();
    s->PollStatistics();
    EXPECT_EQ(s.sim().Codes(), (Codes{11, 13}));
    EXPECT_EQ(s.seen.lastPoll, "statistics:700") << "the poll starts itself again";

    s.sim().ForgetRequests();
    s->Disconnect();
    EXPECT_TRUE(s.sim().Codes().empty()) << "no 31 in local mode";
    EXPECT_EQ(s->State(), ConnectionState::Disconnected);
    EXPECT_EQ(s.seen.lastPoll, "stopped");
    ASSERT_FALSE(s.seen.logLines.empty());
    EXPECT_EQ(s.seen.logLines.back(), "Connection to local KM-7-TL-1 is closed");
    // The same closing line must reach both the observer and the log file, in the file after the
    // "] : " prefix and with CRLF line ends.
    EXPECT_NE(s.logText().find("] : Connection to local KM-7-TL-1 is closed\r\n"), std::string::npos);
}

TEST(Session, ConnectRemoteAndDisconnectSends31)
{
    // The simulator is given a remote-side setting, and the test expects the mux text read in
    // remote mode to differ from the local one.
    SessionFixture s({"--remote-set", "model=4"});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->SetRemote(true));
    ASSERT_TRUE(s->Connect());
    EXPECT_EQ(s.sim().Codes(), (Codes{30, 32, 33, 35}));
    EXPECT_TRUE(s.seen.Has("progress:on"));
    EXPECT_EQ(s->Display().mux.text, "KM-7-TL-2");
    // The test expects SetRemote to return false and leave the mode unchanged while a connection
    // is open.
    EXPECT_FALSE(s->SetRemote(false)) << "the mode stays while connected";
    s.sim().ForgetRequests();
    s->PollStatistics();
    EXPECT_EQ(s.sim().Codes(), (Codes{33, 35}));
    s.sim().ForgetRequests();
    s->Disconnect();
    EXPECT_EQ(s.sim().Codes(), (Codes{31}));
    EXPECT_EQ(s.seen.logLines.back(), "Connection to remote KM-7-TL-2 is closed");
}

TEST(Session, SilentDeviceFailsTheConnect)
{
    SessionFixture s({"--fault", "silent"});
    ASSERT_TRUE(s.ok());
    // With a silent device Connect fails, the state ends Disconnected and LastResult is expected
    // to be 12.
    EXPECT_FALSE(s->Connect());
    EXPECT_EQ(s->State(), ConnectionState::Disconnected);
    EXPECT_EQ(s.seen.events.back(), "disconnected");
    EXPECT_EQ(s.seen.messages.back(), "red: No answer from local mux or firmware is loading!");
    EXPECT_EQ(s->LastResult(), 12);
    // One outage line for the whole silent connect.
    const std::string log = s.logText();
    const auto first = log.find("No connection to device over port 3");
    ASSERT_NE(first, std::string::npos);
    // Searching again from one character past the first match fails if the outage line was written
    // more than once.
    EXPECT_EQ(log.find("No connection to device over port 3", first + 1), std::string::npos);
}

TEST(Session, FailurePartWayThroughConnect)
{
    // Identification answers, the block request is refused.
    SessionFixture s({"--set", "port1=4", "--set", "vxip=0x34", "--fault", "error,param=23,code=13"});
    ASSERT_TRUE(s.ok());
    // Only the third code of the connect sequence is refused. The session must then report the
    // error, must not report "connected" and must never arm a poll.
    EXPECT_FALSE(s->Connect());
    EXPECT_EQ(s.sim().Codes(), (Codes{10, 11, 13}));
    EXPECT_FALSE(s.seen.Has("connected"));
    EXPECT_EQ(s.seen.messages.back(), "red: Access denied from local multiplexer!");
    EXPECT_EQ(s.seen.lastPoll, "") << "no poll started";
}

TEST(Session, EveryAnswerDamagedIsNotAConnection)
{
    SessionFixture s({"--fault", "badcrc"});
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s->Connect());
    // Every answer has a bad checksum, so the test expects the first code to be tried three times
    // before the connect gives up.
    EXPECT_EQ(s.sim().Codes(), (Codes{10, 10, 10}));
    EXPECT_EQ(s.seen.messages.back(), "red: Damaged answers from local mux: check the port and the cable!");
    EXPECT_EQ(s.logText().find("is established"), std::string::npos);
}

TEST(Session, ModeCannotChangeWhileConnecting)
{
    // The slow answer to code 32 keeps the connect waiting long enough for the observer to run
    // while the remote wait is on.
    SessionFixture s({"--fault", "slow,param=300,code=32"});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->SetRemote(true));
    struct Flipper : SessionObserver {
        DeviceSession* session = nullptr;
        bool refused = false;
        // Tries to leave remote mode from inside the callback, during the connect, and records
        // whether the session refused.
        void OnRemoteWait(bool on) override
        {
            if (on)
                refused = !session->SetRemote(false);
        }
    } flipper;
    flipper.session = &s.session();
    s->AddObserver(&flipper);
    ASSERT_TRUE(s->Connect());
    s->RemoveObserver(&flipper);
    EXPECT_TRUE(flipper.refused);
    EXPECT_TRUE(s->Remote());
    s.sim().ForgetRequests();
    s->Disconnect();
    // Code 31 on disconnect shows that the session really stayed in remote mode.
    EXPECT_EQ(s.sim().Codes(), (Codes{31}));
}

TEST(Session, ResetInRemoteModeEndsLocalAndDisconnected)
{
    SessionFixture s({});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->SetRemote(true));
    ASSERT_TRUE(s->Connect());
    s.sim().ForgetRequests();
    EXPECT_EQ(s->Reset(), 0);
    // The test expects the reset to leave remote mode and close the connection.
    EXPECT_EQ(s.sim().Codes(), (Codes{16, 17})) << "no 31: remote mode is over";
    EXPECT_FALSE(s->Remote());
    EXPECT_TRUE(s.seen.Has("mode:local"));
    EXPECT_EQ(s->State(), ConnectionState::Disconnected);
    // rfind with position 0 matches only at the start, so this checks that the line starts with
    // "Connection to local ".
    EXPECT_EQ(s.seen.logLines.back().rfind("Connection to local ", 0), 0u) << s.seen.logLines.back();
}

TEST(Session, RefusedResetKeepsTheConnectionAndPolls)
{
    SessionFixture s({"--fault", "error,param=11,code=16"});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->Connect());
    s.sim().ForgetRequests();
    // Reset returns the device's refusal code, 11, and the test expects the connection and the
    // statistics poll at its default 1000 ms to stay as they were.
    EXPECT_EQ(s->Reset(), 11);
    EXPECT_EQ(s.sim().Codes(), (Codes{16}));
    EXPECT_TRUE(s->Connected());
    EXPECT_EQ(s.seen.lastPoll, "statistics:1000");
}

TEST(Session, LineTestRefusedThenStopped)
{
    SessionFixture s({"--fault", "error,param=11,code=18"});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->Connect());
    s.sim().ForgetRequests();
    // A refused start leaves the button down while the test itself is not running. Only a later
    // Clear, while the button is still down, switches the timer to the line-test poll.
    EXPECT_EQ(s->LineTestClick(true, 1), 11);
    EXPECT_TRUE(s->LineTestDown());
    EXPECT_FALSE(s->LineTestRunning());
    EXPECT_EQ(s.seen.lastPoll, "statistics:1000");
    // Clear while the button is down starts the line-test poll.
    EXPECT_EQ(s->ClearStatistics(), 0);
    EXPECT_EQ(s.seen.lastPoll, "linetest:1000");
    EXPECT_EQ(s->LineTestClick(false, 1), 0);
    // Requests shows the codes with their parameter bytes in hex, so the second argument of
    // LineTestClick appears as the 01 after 18 and 19.
    EXPECT_EQ(s.sim().Requests(), (std::vector<std::string>{"18 01", "12", "19 01"}));
    EXPECT_EQ(s.seen.lastPoll, "statistics:1000");
}

TEST(Session, DisconnectStopsARunningLineTestAndReturnsToIdle)
{
    // LoopInterval=400 sets the line-test poll period. This settings text has no CreateLogFile.
    SessionFixture s({}, "[Settings]\r\nCOMPort=ttySIMs\r\nLoopInterval=400\r\n");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->Connect());
    ASSERT_EQ(s->LineTestClick(true, 0), 0);
    EXPECT_TRUE(s->LineTestRunning());
    EXPECT_EQ(s.seen.lastPoll, "linetest:400");
    s.sim().ForgetRequests();
    s->PollLineTest();
    EXPECT_EQ(s.sim().Codes(), (Codes{11, 13}));
    s.sim().ForgetRequests();
    s->Disconnect();
    // Disconnect first stops the running test, with parameter 00, the entry the test was started
    // with.
    EXPECT_EQ(s.sim().Requests(), (std::vector<std::string>{"19 00"}));
    EXPECT_FALSE(s->LineTestDown());
    EXPECT_FALSE(s->LineTestRunning());
    EXPECT_TRUE(s.seen.Has("test:idle"));
    // The next connection polls statistics, and Clear restarts that poll.
    ASSERT_TRUE(s->Connect());
    EXPECT_EQ(s->ClearStatistics(), 0);
    EXPECT_EQ(s.seen.lastPoll, "statistics:1000");
}

TEST(Session, ClearInBothModes)
{
    SessionFixture s({});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->Connect());
    s.sim().ForgetRequests();
    // Clear sends 12 in local mode and 34 in remote mode, and each time it arms the statistics
    // poll again.
    EXPECT_EQ(s->ClearStatistics(), 0);
    EXPECT_EQ(s.sim().Codes(), (Codes{12}));
    EXPECT_EQ(s.seen.lastPoll, "statistics:1000");
    s->Disconnect();
    ASSERT_TRUE(s->SetRemote(true));
    ASSERT_TRUE(s->Connect());
    s.sim().ForgetRequests();
    EXPECT_EQ(s->ClearStatistics(), 0);
    EXPECT_EQ(s.sim().Codes(), (Codes{34}));
    EXPECT_EQ(s.seen.lastPoll, "statistics:1000");
}

TEST(Session, SendConfigurationInRemoteModeSendsTheWholeBlock)
{
    SessionFixture s({});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->SetRemote(true));
    ASSERT_TRUE(s->Connect());
    s->Block().setLiType(1);
    // A copy is taken so that the expected hex is fixed before sending.
    const ConfigBlock sent = s->Block();
    std::string hex;
    char b[3];
    for (std::size_t i = 0; i < ConfigBlock::kSize; ++i) {
        // Each byte becomes two lower-case hex digits. The three-byte buffer holds two digits and
        // the terminating NUL.
        std::snprintf(b, sizeof b, "%02x", sent.Bytes()[i]);
        hex += b;
    }
    s.sim().ForgetRequests();
    s->SendConfiguration();
    const auto requests = s.sim().Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The whole block goes after code 37, followed by 33 and 35. The test expects the block read
    // back to keep liType 1 and the interface to be reported as E1.
    EXPECT_EQ(requests[0], "37 " + hex);
    EXPECT_EQ(requests[1], "33");
    EXPECT_EQ(requests[2], "35");
    EXPECT_EQ(s->Block().liType(), 1u) << "the device took the block";
    EXPECT_EQ(s.seen.events.back(), "group:E1");
}

TEST(Session, OutageLineOncePerOutageAcrossPolls)
{
    // Every attempt of the next two identification requests goes unanswered.
    SessionFixture s({"--fault", "silent,code=11,skip=1,count=6"});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->Connect());
    s->PollStatistics(); // 11 silent, 13 answered: the answer flag is set again
    s->PollStatistics(); // 11 silent again: a new outage
    s->PollStatistics(); // answered
    const std::string log = s.logText();
    std::size_t count = 0;
    // at is moved one past each match, so the next search starts after that match's first
    // character and each line is counted once.
    for (std::size_t at = 0; (at = log.find("No connection to device over port 3", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 2u) << log;
}

TEST(Session, ShortBlockKeepsTheCurrentBlock)
{
    // The simulator answers the second request with code 13 too short, and the block from the
    // connect must stay byte for byte the same.
    SessionFixture s({"--fault", "short,code=13,skip=1"});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->Connect());
    const ConfigBlock before = s->Block();
    s->PollStatistics();
    EXPECT_EQ(std::memcmp(before.Bytes(), s->Block().Bytes(), ConfigBlock::kSize), 0);
}

TEST(Session, ClosingRefusesFurtherCommands)
{
    SessionFixture s({});
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->Connect());
    s.sim().ForgetRequests();
    // After RequestClose the test expects polls to send nothing and Clear to return 12 without
    // reaching the device.
    s->RequestClose();
    s->PollStatistics();
    EXPECT_EQ(s->ClearStatistics(), 12);
    EXPECT_TRUE(s.sim().Codes().empty());
    // Shutdown with an empty argument returns an empty string. The log must then end with the
    // stopped line, and COMPort in the settings file must still be ttySIMs.
    EXPECT_EQ(s->Shutdown(""), "");
    EXPECT_NE(s.logText().find("] : KM-7-TL_v2.09 stopped.\r\n"), std::string::npos);
    EXPECT_EQ(ReadProfileString(s.settingsPath(), "Settings", "COMPort", ""), "ttySIMs")
        << "nothing selected keeps the stored port";
}

// With the serial library: why a port cannot be opened, as the library
// tells it.
TEST(Session, PortProblemsAreNamed)
{
    // This test uses no simulator or fixture. The environment from RealLibraryEnvironment loads
    // the serial library itself, so the problem and its text come from a real attempt to open the
    // port.
    TempDir dir;
    MessageQueue queue;
    DeviceSession s(RealLibraryEnvironment(dir), queue);
    SessionRecorder seen;
    s.AddObserver(&seen);
    ASSERT_TRUE(s.LoadLibrary());
    s.ReadSettings();
    s.SelectPort("/nonexistent/ttyNONE");
    EXPECT_FALSE(s.Connect());
    EXPECT_EQ(s.LastPortProblem(), PortProblem::Missing);
    EXPECT_NE(s.LastPortProblemText().find("/nonexistent/ttyNONE"), std::string::npos);
    EXPECT_EQ(seen.messages.back(), "red: Can't open port /nonexistent/ttyNONE");
    s.RemoveObserver(&seen);
}

TEST(Session, LineTestTypeOfTheTestListEntry)
{
    const struct {
        int entry;
        std::uint8_t type;
    } cases[] = {{0, 0}, {1, 1}, {-1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(LineTestTypeOfEntry(c.entry), c.type) << "entry " << c.entry;
}
