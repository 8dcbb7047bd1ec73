// Network ports of the serial library (rfc2217:// and socket://) against a
// terminal server of the test's own with the simulated devices behind it:
// addresses, 0xFF-heavy frames both ways, connections that drop, servers
// that go away and come back, servers that answer no control.
#include "link/Frame.h"
#include "link/SerialLibrary.h"
#include "link/ULink.h"
#include "link/serial/NetLine.h"
#include "session/DeviceSession.h"
#include "update/UUpdate.h"

#include "RealLibrarySession.h"
#include "SimProcess.h"
#include "TcpSimPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace km7;
using Clock = std::chrono::steady_clock;

namespace {

struct Answers : LinkClient {
    std::vector<Response> blocks, idents;
    int noAnswers = 0;
    void OnIdentification(const Response& r) override { idents.push_back(r); }
    void OnStateBlock(const Response& r) override { blocks.push_back(r); }
    void OnNoAnswer() override { ++noAnswers; }
};

// The serial library on a network port (one at a time in this process).
struct NetLink {
    explicit NetLink(const std::string& url) : link(lib, queue, client)
    {
        ok = lib.Load(KM7_SERIAL_LIB) && lib.Open(url);
    }
    ~NetLink() { lib.Close(); }
    SerialLibrary lib;
    MessageQueue queue;
    Answers client;
    TDeviceLink link;
    bool ok = false;
};

} // namespace

TEST(NetworkPort, Addresses)
{
    struct Case {
        const char* url;
        bool valid;
        bool telnet;
        const char* host;
        const char* port;
        int extraMs;
    };
    const Case cases[] = {
        {"rfc2217://site7.example:4001", true, true, "site7.example", "4001", 0},
        {"socket://10.1.2.3:2001", true, false, "10.1.2.3", "2001", 0},
        {"rfc2217://[::1]:4001?timeout=250", true, true, "::1", "4001", 250},
        {"socket://[fe80::1%eth0]:7000/", true, false, "fe80::1%eth0", "7000", 0},
        {"socket://host:telnet", true, false, "host", "telnet", 0},
        {"rfc2217://host", false, false, "", "", 0},
        {"rfc2217://::1:4001", false, false, "", "", 0},
        {"rfc2217://:4001", false, false, "", "", 0},
        {"socket://host:4001?timeout=-5", false, false, "", "", 0},
        {"socket://host:4001?speed=9600", false, false, "", "", 0},
        {"telnet://host:23", false, false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string error;
        const auto a = km7net::ParseNetAddress(c.url, &error);
        ASSERT_EQ(a.has_value(), c.valid) << error;
        if (!c.valid) {
            EXPECT_EQ(error.rfind(std::string(c.url) + ": ", 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(a->telnet, c.telnet);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->extraMs, c.extraMs);
    }
}

// Frames full of 0xFF cross a Telnet link whole, escaped on the wire both
// ways; over raw TCP the same bytes go as they are.
TEST(NetworkPort, FramesFullOf0xFFBothWays)
{
    for (const bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "socket");
        std::vector<std::string> args = {"--set", "fulltime=4294967295"};
        for (int b = 0; b < 28; ++b) // bytes the tool does not interpret
            args.insert(args.end(), {"--set", "byte" + std::to_string(b) + "=0xFF"});
        TcpSimPeer peer(telnet, args);
        ASSERT_TRUE(peer.ok());
        NetLink f(peer.Url());
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.link.Issue(cmd::Identification), 0);
        ASSERT_EQ(f.link.Issue(cmd::StateBlock), 0);
        ASSERT_EQ(f.client.blocks.size(), 1u);
        for (int b = 0; b < 28; ++b)
            EXPECT_EQ(f.client.blocks[0].data[static_cast<std::size_t>(b)], 0xFF) << b;
        for (std::size_t b = 4; b < 8; ++b)
            EXPECT_EQ(f.client.idents[0].data[b], 0xFF) << "full time counter byte " << b;

        // A block of 0xFF but for the bytes the device interprets goes back
        // and is read back as sent.
        std::array<std::uint8_t, 200> block{};
        std::copy_n(f.client.blocks[0].data.begin(), 200, block.begin());
        std::fill(block.begin() + 192, block.end(), 0xFF);
        const std::size_t before = peer.Wire().size();
        ASSERT_EQ(f.link.Issue(cmd::SetConfig, block.data(), 200), 0);
        // The request as it went over the wire: every 0xFF doubled on a
        // Telnet link, as it is on a raw one.
        std::vector<std::uint8_t> expected;
        for (auto b : BuildFrame(cmd::SetConfig, block.data(), 200)) {
            expected.push_back(b);
            if (telnet && b == 0xFF)
                expected.push_back(0xFF);
        }
        const auto wire = peer.Wire();
        ASSERT_GE(wire.size() - before, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wire.end() - static_cast<long>(expected.size())));
        EXPECT_GE(std::count(block.begin(), block.end(), 0xFF), 36);
        ASSERT_EQ(f.link.Issue(cmd::StateBlock), 0);
        ASSERT_EQ(f.client.blocks.size(), 2u);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), f.client.blocks[1].data.begin()));
        EXPECT_EQ(peer.Codes(), (std::vector<int>{11, 13, 15, 13}));
    }
}

// DTR and RTS on a Telnet port go to the server as the COM-PORT-OPTION's
// SET-CONTROL (IAC SB 44 5 value IAC SE: 8/9 DTR on/off, 11/12 RTS on/off);
// a raw port has no way to say them and sends nothing.
TEST(NetworkPort, ModemLinesAsSetControl)
{
    for (const bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "socket");
        TcpSimPeer peer(telnet, {});
        ASSERT_TRUE(peer.ok());
        NetLink f(peer.Url());
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.link.Issue(cmd::Identification), 0); // the option is taken up by now
        // The library the link loaded: the same handle, the same open port.
        void* lib = ::dlopen(KM7_SERIAL_LIB, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        const auto setDtr = reinterpret_cast<SerialSetDTRFn>(::dlsym(lib, "_SetDTR"));
        const auto setRts = reinterpret_cast<SerialSetRTSFn>(::dlsym(lib, "_SetRTS"));
        ASSERT_TRUE(setDtr && setRts);
        const std::size_t before = peer.Wire().size();
        setDtr(1);
        setRts(0);
        setDtr(0);
        setRts(1);
        ::dlclose(lib);
        // Answered only once the server has read what came before it.
        ASSERT_EQ(f.link.Issue(cmd::Identification), 0);
        const auto all = peer.Wire();
        const std::vector<std::uint8_t> wire(all.begin() + static_cast<long>(before), all.end());
        std::vector<std::uint8_t> controls;
        if (telnet)
            controls = {255, 250, 44, 5, 8, 255, 240, 255, 250, 44, 5, 12, 255, 240,
                        255, 250, 44, 5, 9, 255, 240, 255, 250, 44, 5, 11, 255, 240};
        std::vector<std::uint8_t> request;
        for (auto b : BuildFrame(cmd::Identification, nullptr, 0)) {
            request.push_back(b);
            if (telnet && b == 0xFF)
                request.push_back(0xFF);
        }
        // The controls, then the request (on a Telnet port after the
        // link's PURGE-DATA).
        ASSERT_GE(wire.size(), controls.size() + request.size());
        EXPECT_TRUE(std::equal(controls.begin(), controls.end(), wire.begin()));
        EXPECT_TRUE(std::equal(request.begin(), request.end(), wire.end() - static_cast<long>(request.size())));
        if (!telnet) {
            EXPECT_EQ(wire, request);
        }
    }
}

// An IPv6 address in brackets and a host name reach their servers.
TEST(NetworkPort, Ipv6AndHostNames)
{
    TcpSimPeer v6(true, {}, true);
    if (!v6.ok())
        GTEST_SKIP() << "no IPv6 loopback here";
    {
        NetLink f(v6.Url());
        ASSERT_TRUE(f.ok) << v6.Url();
        EXPECT_EQ(f.link.Issue(cmd::Identification), 0);
    }
    TcpSimPeer v4(false, {});
    ASSERT_TRUE(v4.ok());
    NetLink f("socket://localhost:" + std::to_string(v4.Port()));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::Identification), 0);
}

// A server that takes up the COM-PORT-OPTION but answers none of the
// settings (as ser2net on a pseudo-terminal answers no control) opens at
// once; one that says nothing to the offer at all costs the negotiation
// wait once, at the open.
TEST(NetworkPort, ServerThatAnswersNoControlDoesNotStallTheOpen)
{
    TcpSimPeer peer(true, {});
    ASSERT_TRUE(peer.ok());
    const auto start = Clock::now();
    NetLink f(peer.Url());
    ASSERT_TRUE(f.ok);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    f.lib.ClearBuffers();
    EXPECT_EQ(f.link.Issue(cmd::Identification), 0);
    f.lib.Close();

    // A raw TCP server named as a Telnet one: the offer goes unanswered.
    TcpSimPeer raw(false, {});
    ASSERT_TRUE(raw.ok());
    std::string url = raw.Url();
    url.replace(0, 6, "rfc2217");
    const auto rawStart = Clock::now();
    NetLink g(url);
    EXPECT_TRUE(g.ok);
    EXPECT_LT(Clock::now() - rawStart, std::chrono::milliseconds(2500));
}

// The extra time-out of a long link is added to every attempt's.
TEST(NetworkPort, ExtraTimeoutLengthensEveryAttempt)
{
    TcpSimPeer peer(false, {"--fault", "silent"});
    ASSERT_TRUE(peer.ok());
    NetLink f(peer.Url() + "?timeout=200");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.lib.ExtraTimeoutMs(), 200);
    const auto start = Clock::now();
    EXPECT_EQ(f.link.Issue(cmd::Identification), 12);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(3 * (250 + 200)));
    EXPECT_LT(took, std::chrono::milliseconds(3 * (250 + 200) + 500));
}

TEST(NetworkPort, UnreachableServersAreCleanFailures)
{
    TempDir dir;
    MessageQueue queue;
    const DeviceSession::Environment env = RealLibraryEnvironment(dir);
    DeviceSession s(env, queue);
    ASSERT_TRUE(s.LoadLibrary());
    s.ReadSettings();

    TcpSimPeer gone(false, {});
    const std::string url = gone.Url();
    gone.StopListening();
    s.SelectPort(url);
    const auto start = Clock::now();
    EXPECT_FALSE(s.Connect());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(s.LastPortProblem(), PortProblem::OpenFailed);
    EXPECT_EQ(s.LastPortProblemText(), "cannot connect to 127.0.0.1:" + std::to_string(gone.Port()) +
                                           ": Connection refused");

    s.SelectPort("rfc2217://no-such-host.invalid:4001");
    EXPECT_FALSE(s.Connect());
    EXPECT_EQ(s.LastPortProblem(), PortProblem::Missing);
    EXPECT_EQ(s.LastPortProblemText().rfind("cannot find no-such-host.invalid:4001: ", 0), 0u)
        << s.LastPortProblemText();
}

namespace {

// A session over the real library on a network port, with the event lines.
class NetSession : public SessionObserver {
public:
    explicit NetSession(const std::string& url)
    {
        DeviceSession::Environment env = RealLibraryEnvironment(dir_);
        env.eventsWithoutLogFile = true;
        env.logFile = LogFile::Never;
        session_ = std::make_unique<DeviceSession>(env, queue_);
        session_->AddObserver(this);
        session_->LoadLibrary();
        session_->ReadSettings();
        session_->SelectPort(url);
        session_->StartLog();
    }
    ~NetSession() override
    {
        session_->RemoveObserver(this);
        session_.reset();
    }
    DeviceSession* operator->() { return session_.get(); }
    bool Has(const std::string& line) const { return std::find(events.begin(), events.end(), line) != events.end(); }
    void OnEvent(const std::string& line) override { events.push_back(line.substr(line.find("] : ") + 4)); }
    std::vector<std::string> events;

private:
    TempDir dir_;
    MessageQueue queue_;
    std::unique_ptr<DeviceSession> session_;
};

} // namespace

// A connection that drops in the middle of a poll reads as a line that went
// away: that poll gets no answer, the next one connects again.
TEST(NetworkPort, ConnectionDroppedMidPollIsALostLineAndTheNextPollConnectsAgain)
{
    TcpSimPeer peer(true, {});
    ASSERT_TRUE(peer.ok());
    NetSession s(peer.Url());
    ASSERT_TRUE(s->Connect());
    EXPECT_EQ(peer.Connections(), 1);
    // The poll's identification request goes (after the purge), its block
    // request does not.
    peer.DropAfterBytes(7 + 6);
    const auto start = Clock::now();
    s->PollStatistics();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "no hang";
    EXPECT_FALSE(s->PortOpen()) << "the line went away";
    EXPECT_TRUE(s.Has("No connection to device over port 3"));
    s->PollStatistics();
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_TRUE(s.Has("Connection to device over port 3 is restored"));
    EXPECT_EQ(s->LastResult(), 0);
    s->Disconnect();
}

// The server goes away and comes back: polls fail meanwhile and pick the
// device up again once it listens.
TEST(NetworkPort, ServerThatGoesAwayAndComesBack)
{
    TcpSimPeer peer(false, {});
    ASSERT_TRUE(peer.ok());
    NetSession s(peer.Url());
    ASSERT_TRUE(s->Connect());
    peer.StopListening();
    s->PollStatistics();
    EXPECT_EQ(s->LastResult(), 12);
    s->PollStatistics();
    EXPECT_EQ(s->LastResult(), 12) << "nobody listens yet";
    ASSERT_TRUE(peer.Listen());
    s->PollStatistics();
    EXPECT_EQ(s->LastResult(), 0);
    EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "No connection to device over port 3"), 1);
    EXPECT_TRUE(s.Has("Connection to device over port 3 is restored"));
    s->Disconnect();
}

namespace {

struct TransferEnd : UpdateObserver {
    UpdateResult result;
    void OnFinished(const UpdateResult& r) override { result = r; }
};

} // namespace

// A connection that drops during the blocks ends the transfer at once with
// the text that nothing was written.
TEST(NetworkPort, ConnectionDroppedMidTransfer)
{
    TcpSimPeer peer(true, {"--boot-erase-ms", "0"});
    ASSERT_TRUE(peer.ok());
    NetLink f(peer.Url());
    ASSERT_TRUE(f.ok);
    std::vector<std::uint8_t> image(20 * 256, 0xFF); // every byte escaped on the way
    TransferEnd end;
    TUpdate update(f.lib, f.queue, end, &f.link);
    UpdateTimeouts t;
    t.erasedPauseMs = 0;
    // The purge, the entry request, the size frame and five whole blocks
    // arrive, then half of the sixth.
    auto escaped = [](const std::vector<std::uint8_t>& frame) {
        return static_cast<long>(frame.size() + static_cast<std::size_t>(std::count(frame.begin(), frame.end(), 0xFF)));
    };
    long bytes = 7 + escaped(BootEntryRequest()) + escaped(SizeFrame(20));
    for (std::uint16_t k = 0; k < 5; ++k)
        bytes += escaped(BlockFrame(image.data(), k));
    peer.DropAfterBytes(bytes + escaped(BlockFrame(image.data(), 5)) / 2);
    const auto start = Clock::now();
    ASSERT_TRUE(update.Start(image.data(), 20, t));
    update.Wait();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(end.result.end, UpdateEnd::PortClosed);
    EXPECT_EQ(end.result.last.text, " KM-7-TL software has NOT been written!");
    EXPECT_EQ(end.result.blocksDone, 5u);
}
