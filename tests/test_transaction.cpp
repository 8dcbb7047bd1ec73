// The issue operation and its transactions against the device simulator in
// process, on its clock: time-outs and pauses are the clock's, not waited.
#include "link/CSWMRG.h"
#include "link/ULink.h"

#include "InProcessSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace km7;

namespace {

// Records every link callback so the checks can compare routing by value: identification and
// state-block responses become "ident:N" and "block:N" tagged with the response length, error
// texts are kept in order, and answers and no-answer reports are counted.
struct Recorder : LinkClient {
    std::vector<std::string> events;
    std::vector<std::string> errors;
    int noAnswers = 0;
    int answers = 0;
    // A copy of the most recent identification or state-block response; PayloadReachesTheDevice
    // builds a configuration block from its data and reads the write back through it.
    Response last;
    void OnIdentification(const Response& r) override
    {
        events.push_back("ident:" + std::to_string(r.length));
        last = r;
    }
    void OnStateBlock(const Response& r) override
    {
        events.push_back("block:" + std::to_string(r.length));
        last = r;
    }
    void OnErrorText(const std::string& t) override { errors.push_back(t); }
    void OnAnswer() override { ++answers; }
    // The count is raised before the hook runs, so a hook that aborts the link sees this attempt
    // already counted; AbortStopsTheRunningTransactionAndRefusesMore expects exactly one.
    void OnNoAnswer() override
    {
        ++noAnswers;
        if (onNoAnswer)
            onNoAnswer();
    }
    // Empty unless a check sets it; it then runs inside the link's report, in the middle of a
    // transaction.
    std::function<void()> onNoAnswer;
};

// The fields are built in declaration order, so sim, queue and client exist before the link's
// constructor receives them; moving `link` above them would hand it unbuilt objects.
struct LinkFixture {
    explicit LinkFixture(const std::vector<std::string>& simArgs) : sim(simArgs), link(sim.port(), queue, client)
    {
        // The port is opened after the link is built. `ok` is true only if the simulator took its
        // arguments and the open succeeded, and each check asserts it before issuing.
        ok = sim.ok() && sim.port().Open("ttySIM");
    }
    // The time the link's clock has moved on since `from`.
    std::chrono::milliseconds Since(std::chrono::milliseconds from) { return sim.clock().Elapsed() - from; }
    InProcessSim sim;
    MessageQueue queue;
    Recorder client;
    TDeviceLink link;
    // Stays false when the simulator or the port failed, so no transaction runs on a half-built
    // bench.
    bool ok = false;
};

} // namespace

// With no fault, each issue returns 0 and counts as an answer. Only identification and state block
// reach their handlers, with lengths 48 and 200. Connect is answered but routed to no handler.
TEST(Transaction, GoodResponsesAreRoutedByCode)
{
    LinkFixture f({});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::Identification), 0);
    EXPECT_EQ(f.link.Issue(cmd::StateBlock), 0);
    EXPECT_EQ(f.link.Issue(cmd::Connect), 0) << "no routing, still success";
    EXPECT_EQ(f.client.events, (std::vector<std::string>{"ident:48", "block:200"}));
    EXPECT_TRUE(f.client.errors.empty());
    EXPECT_EQ(f.client.answers, 3);
    EXPECT_FALSE(f.link.Busy());
}

// A silent device gets three attempts, each with its own no-answer report and error text, and the
// issue returns 12.
TEST(Transaction, SilentDeviceGivesThreeReportsAndResult12)
{
    LinkFixture f({"--fault", "silent"});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::Identification), 12);
    // Worked number: 3 × 250 + 33 = 783 ms of simulated time, exact, so each attempt runs to its
    // full time-out and nothing else may move the clock.
    EXPECT_EQ(f.Since(std::chrono::milliseconds(0)), std::chrono::milliseconds(3 * 250 + 33))
        << "three attempts of 250 ms and the pause after the transaction";
    EXPECT_EQ(f.client.noAnswers, 3);
    ASSERT_EQ(f.client.errors.size(), 3u);
    EXPECT_EQ(f.client.errors[0], " No answer from local mux or firmware is loading!");
    EXPECT_EQ(f.client.answers, 0);
}

// With count=2 the first two requests are faulted and the third is answered cleanly.
TEST(Transaction, DeviceThatAnswersOnlyTheThirdRequest)
{
    {
        LinkFixture silentFirst({"--fault", "silent,count=2"});
        ASSERT_TRUE(silentFirst.ok);
        EXPECT_EQ(silentFirst.link.Issue(cmd::Identification), 0);
        // Each silent attempt gives its report before the third attempt succeeds.
        EXPECT_EQ(silentFirst.client.noAnswers, 2);
        EXPECT_EQ(silentFirst.client.events.size(), 1u);
    }
    {
        LinkFixture garbledFirst({"--fault", "badcrc,count=2"});
        ASSERT_TRUE(garbledFirst.ok);
        EXPECT_EQ(garbledFirst.link.Issue(cmd::Identification), 0);
        // Garbled attempts followed by a good one give no report and no text, unlike silent ones.
        EXPECT_EQ(garbledFirst.client.noAnswers, 0);
        EXPECT_TRUE(garbledFirst.client.errors.empty());
        EXPECT_EQ(garbledFirst.client.events.size(), 1u);
    }
}

// `param` is the number of stray bytes put before the response frame.
TEST(Transaction, GarbageIsSkippedInSixByteSteps)
{
    {
        // Worked number: 12 stray bytes are two six-byte steps, so the frame is still found on the
        // grid in the first attempt.
        LinkFixture aligned({"--fault", "garbage,param=12,count=1"});
        ASSERT_TRUE(aligned.ok);
        EXPECT_EQ(aligned.link.Issue(cmd::StateBlock), 0);
        EXPECT_EQ(aligned.client.events, (std::vector<std::string>{"block:200"}));
        EXPECT_EQ(aligned.client.noAnswers, 0) << "found in the first attempt";
    }
    {
        // Three stray bytes put the frame off the six-byte grid: that attempt
        // ends in silence and the next one is answered cleanly.
        LinkFixture misaligned({"--fault", "garbage,param=3,count=1"});
        ASSERT_TRUE(misaligned.ok);
        EXPECT_EQ(misaligned.link.Issue(cmd::Identification), 0);
        EXPECT_EQ(misaligned.client.noAnswers, 1);
        EXPECT_EQ(misaligned.client.events.size(), 1u);
    }
}

TEST(Transaction, ShortFrameIsSentAgain)
{
    // The first response arrives cut short; the request is sent again and the second response is
    // routed with no error text.
    LinkFixture f({"--fault", "short,count=1"});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::StateBlock), 0);
    EXPECT_EQ(f.client.events, (std::vector<std::string>{"block:200"}));
    EXPECT_TRUE(f.client.errors.empty());
}

// The fault is tied to code 13. As the results show, it hits the state-block request and leaves
// identification clean, so one transaction is garbled in all three attempts.
TEST(Transaction, GarbledInAllAttemptsIsAFailure)
{
    LinkFixture f({"--fault", "badcrc,code=13"});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::Identification), 0);
    // Bytes came back, yet no response was accepted, so the result is 12 as for silence.
    EXPECT_EQ(f.link.Issue(cmd::StateBlock), 12) << "no response accepted: not a success";
    EXPECT_EQ(f.client.events, (std::vector<std::string>{"ident:48"}));
    EXPECT_EQ(f.client.errors,
              (std::vector<std::string>{" Damaged answers from local mux: check the port and the cable!"}));
    // One report for the whole failed transaction, where a silent device gives one per attempt.
    EXPECT_EQ(f.client.noAnswers, 1) << "counts as an outage for the log";
    // The failure does not stick: the next clean answer returns 0.
    EXPECT_EQ(f.link.Issue(cmd::Identification), 0) << "the next good answer is a success again";
}

TEST(Transaction, ChatteringPortEndsTheTransaction)
{
    // From the first request on, the port never stops sending bytes.
    LinkFixture f({"--fault", "chatter"});
    ASSERT_TRUE(f.ok);
    // Both issues fail with 12. The link stays usable after each one, and Busy is false at the
    // end.
    EXPECT_EQ(f.link.Issue(cmd::Connect), 12);
    EXPECT_EQ(f.link.Issue(cmd::Identification), 12);
    EXPECT_FALSE(f.link.Busy());
    ASSERT_FALSE(f.client.errors.empty());
    EXPECT_EQ(f.client.errors.back(), " Damaged answers from local mux: check the port and the cable!");
    EXPECT_TRUE(f.client.events.empty());
    // Each attempt ends at its time-out (to the millisecond) however many
    // bytes keep coming: 2 x 3 x 250 ms and two pauses.
    const auto took = f.Since(std::chrono::milliseconds(0));
    // Worked bounds: 2 × 3 × 249 + 66 = 1560 ms and 2 × 3 × 251 + 66 = 1572 ms. Each of the six
    // attempts may be off by 1 ms, but the stream of bytes must not stretch any of them.
    EXPECT_GE(took, std::chrono::milliseconds(2 * 3 * 249 + 2 * 33));
    EXPECT_LE(took, std::chrono::milliseconds(2 * 3 * 251 + 2 * 33));
}

TEST(Transaction, AbortStopsTheRunningTransactionAndRefusesMore)
{
    LinkFixture f({"--fault", "silent"});
    ASSERT_TRUE(f.ok);
    // The remote code waits 10 s per attempt; the abort comes with the
    // first attempt's report.
    f.client.onNoAnswer = [&] { f.link.Abort(); };
    // RemoteOpen ends with 12 after that one attempt, and the report count stays at 1.
    EXPECT_EQ(f.link.Issue(cmd::RemoteOpen), 12);
    EXPECT_EQ(f.client.noAnswers, 1) << "one attempt, not three";
    // 10100 ms is one 10 s attempt plus a little, so a second attempt cannot have started.
    EXPECT_LT(f.Since(std::chrono::milliseconds(0)), std::chrono::milliseconds(10100));
    f.client.onNoAnswer = nullptr;
    // After an abort the link refuses at once. The issue returns 12, gives no report and sends
    // nothing, and Codes lists only the RemoteOpen request, code 30.
    EXPECT_EQ(f.link.Issue(cmd::Identification), 12);
    EXPECT_EQ(f.client.noAnswers, 1) << "refused at once, nothing sent";
    EXPECT_EQ(f.sim.Codes(), (std::vector<int>{30}));
    // Reopen lifts the refusal. The next issue runs its three attempts against the still silent
    // device, so the count goes from 1 to 4.
    f.link.Reopen();
    EXPECT_EQ(f.link.Issue(cmd::Identification), 12);
    EXPECT_EQ(f.client.noAnswers, 4);
}

TEST(Transaction, LateAnswerIsDiscardedByTheBufferClear)
{
    // The first answer comes 400 ms late, after its attempt has given up:
    // the second attempt takes it, and the answer to the second request
    // arrives behind it. The next transaction must not take that stale
    // answer for its own.
    LinkFixture f({"--fault", "slow,param=400,code=10,count=1"});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::Connect), 0) << "answered within the second attempt";
    // Moving the clock on 500 ms lets the answer to the second Connect request arrive and sit in
    // the receive buffer before the state-block issue starts.
    f.sim.clock().Advance(std::chrono::milliseconds(500));
    EXPECT_EQ(f.link.Issue(cmd::StateBlock), 0);
    // Only the block is routed, so the stale Connect answer was dropped and not taken as the state
    // block's response.
    EXPECT_EQ(f.client.events, (std::vector<std::string>{"block:200"}));
}

// Each fault makes the device send an error response. The issue returns the response's error byte,
// and one text, from the same table as ErrorText, is reported.
TEST(Transaction, ErrorResponsesGiveTheirTextsAndCodes)
{
    struct Case {
        const char* fault;
        std::uint8_t result;
        const char* text;
    };
    // Code 10 still gives one error report, but with an empty text.
    const Case cases[] = {
        {"error,param=15", 15, " Unknown error!"},
        {"error,param=10", 10, ""},
        {"error,param=11", 11, " Error execute command"},
        {"error,param=23", 23, " Access denied from local multiplexer!"},
        {"error-nodata", 0, " Unknown error!"}, // a fresh data area reads 0
    };
    for (const auto& c : cases) {
        LinkFixture f({"--fault", c.fault});
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.link.Issue(cmd::Identification), c.result) << c.fault;
        ASSERT_EQ(f.client.errors.size(), 1u) << c.fault;
        EXPECT_EQ(f.client.errors[0], c.text) << c.fault;
        // An error response counts neither as an answer nor as a routed response.
        EXPECT_EQ(f.client.answers, 0) << "an error response is not an answer";
        EXPECT_TRUE(f.client.events.empty());
    }
}

TEST(Transaction, SlowAnswerWithinTheLongTimeoutOfRemoteCodes)
{
    // 600 ms is beyond the 250 ms attempt of ordinary codes. The remote codes wait longer (10 s
    // per attempt, see the abort check), so they get no report.
    LinkFixture f({"--fault", "slow,param=600"});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::RemoteOpen), 0);
    EXPECT_EQ(f.link.Issue(cmd::RemoteIdentification), 0);
    // RemoteIdentification is routed to the identification handler with length 48.
    EXPECT_EQ(f.client.events, (std::vector<std::string>{"ident:48"}));
    EXPECT_EQ(f.client.noAnswers, 0);
}

TEST(Transaction, PayloadReachesTheDevice)
{
    LinkFixture f({});
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.link.Issue(cmd::StateBlock), 0);
    std::array<std::uint8_t, 200> block{};
    // Relies on `last` holding the 200-byte state block read just before.
    std::copy(f.client.last.data.begin(), f.client.last.data.begin() + 200, block.begin());
    // XOR changes bit 0 whatever the byte holds, so the read-back at 160 proves the new value
    // arrived and is not a leftover.
    block[160] ^= 0x01;
    block[5] = 0x77;
    // SetConfig carries the 200 edited bytes, and the following StateBlock reads them back from
    // the simulator.
    ASSERT_EQ(f.link.Issue(cmd::SetConfig, block.data(), 200), 0);
    ASSERT_EQ(f.link.Issue(cmd::StateBlock), 0);
    EXPECT_EQ(f.client.last.data[5], 0x77);
    EXPECT_EQ(f.client.last.data[160], block[160]);
    const std::uint8_t bad = 9;
    // A one-byte payload: the device rejects type 9 with error 11.
    EXPECT_EQ(f.link.Issue(cmd::TestStart, &bad, 1), 11) << "the device refuses a bad test type";
}

TEST(Transaction, NestedIssueWaitsForTheRunningTransaction)
{
    // The state-block answer comes 150 ms late, within one attempt, so the outer issue is still
    // waiting when the posted message runs.
    LinkFixture f({"--fault", "slow,param=150,code=13"});
    ASSERT_TRUE(f.ok);
    // 99 is no result any check here expects, so a value left at 99 would show that the nested
    // issue never ran.
    std::uint8_t nestedResult = 99;
    // A "timer" that fires while the outer issue waits.
    f.queue.Post([&] { nestedResult = f.link.Issue(cmd::Identification); });
    // The outer issue's wait runs the queued message. Its nested Issue must hold back until the
    // outer transaction ends.
    EXPECT_EQ(f.link.Issue(cmd::StateBlock), 0);
    EXPECT_EQ(nestedResult, 0);
    // The block comes before the identification, so the nested request went out only after the
    // outer one finished.
    EXPECT_EQ(f.client.events, (std::vector<std::string>{"block:200", "ident:48"}));
}

// The port is never opened. The issue still makes three attempts with reports and returns 12, and
// no request reaches the simulator.
TEST(Transaction, ClosedPortAnswersNothing)
{
    InProcessSim sim;
    MessageQueue queue;
    Recorder client;
    TDeviceLink link(sim.port(), queue, client);
    EXPECT_EQ(link.Issue(cmd::Identification), 12);
    EXPECT_EQ(client.noAnswers, 3);
    EXPECT_TRUE(sim.Requests().empty());
}

// A message that waits in a nested loop (an issue waiting for the line
// while a firmware transfer holds it) must let that loop run the messages
// queued behind it: the transfer's worker waits for one of them.
TEST(MessageQueue, NestedLoopRunsTheMessagesQueuedBehind)
{
    MessageQueue queue;
    std::vector<std::string> order;
    // The first message stands in for an issue waiting for the line: it spins the queue itself
    // until the report has run.
    queue.Post([&] {
        order.push_back("waiting");
        // At most five rounds keep the check from hanging. If the nested loop does not run the
        // queued message, the order ends as waiting, waited, report.
        for (int i = 0; i < 5 && order.back() != "report"; ++i)
            queue.ProcessMessages(10);
        order.push_back("waited");
    });
    queue.Post([&] { order.push_back("report"); });
    // Two outer calls let the order hold whether a call runs one queued message or all of them.
    queue.ProcessMessages(0);
    queue.ProcessMessages(0);
    EXPECT_EQ(order, (std::vector<std::string>{"waiting", "report", "waited"}));
}

// HandleResult is driven directly, with a response and a second code. Routing happens only when
// the two match, and an error response sets ResultCode from its first data byte.
TEST(ResultHandler, RoutingTable)
{
    InProcessSim sim;
    MessageQueue queue;
    Recorder client;
    TDeviceLink link(sim.port(), queue, client);
    Response r;
    r.code = 40;
    // Code 40 is routed nowhere. It is still counted as an answer and leaves result 0.
    link.HandleResult(r, 13);
    EXPECT_EQ(link.ResultCode(), 0);
    EXPECT_TRUE(client.events.empty());
    EXPECT_EQ(client.answers, 1);
    r.code = 33;
    r.length = 48;
    link.HandleResult(r, 33);
    r.code = 35;
    r.length = 200;
    link.HandleResult(r, 35);
    EXPECT_EQ(client.events, (std::vector<std::string>{"ident:48", "block:200"}));
    // An answer that another request asked for is no answer to this one.
    r.code = 13;
    // Three mismatches: each response code differs from the second argument, so nothing is routed
    // and the result stays 0.
    link.HandleResult(r, 11);
    r.code = 35;
    link.HandleResult(r, 13);
    r.code = 11;
    r.length = 48;
    link.HandleResult(r, 13);
    EXPECT_EQ(client.events, (std::vector<std::string>{"ident:48", "block:200"}));
    EXPECT_EQ(link.ResultCode(), 0);
    // Code 255 is handled as an error response even against 11. data[0] = 21 becomes ResultCode
    // and picks its text.
    r.code = 255;
    r.data[0] = 21;
    link.HandleResult(r, 11);
    EXPECT_EQ(link.ResultCode(), 21);
    EXPECT_EQ(client.errors.back(), " Access disabled from remote multiplexer!");
}

TEST(ErrorTexts, Table)
{
    // Codes 10 to 12 and 20 to 25 have their own texts, and 10's text is empty. Other codes, tried
    // here at 0, 13 and 255, give " Unknown error!".
    const std::pair<int, const char*> table[] = {
        {10, ""},
        {11, " Error execute command"},
        {12, " No answer from local mux or firmware is loading!"},
        {20, " Access disabled from local host!"},
        {21, " Access disabled from remote multiplexer!"},
        {22, " Access disabled from remote host!"},
        {23, " Access denied from local multiplexer!"},
        {24, " Access denied from remote multiplexer!"},
        {25, " Access denied from remote host!"},
        {0, " Unknown error!"},
        {13, " Unknown error!"},
        {255, " Unknown error!"},
    };
    // The cast matches ErrorText's byte parameter, and 255 tests the top of that range.
    for (auto [code, text] : table)
        EXPECT_EQ(ErrorText(static_cast<std::uint8_t>(code)), text) << code;
}

TEST(CSWMRG, WaitingWriterGoesBeforeNewReaders)
{
    CSWMRG g;
    // The main thread holds the guard shared, so the writer and the later reader both have to
    // wait.
    g.AcquireShared();
    std::atomic<int> order{0};
    int writerAt = 0, readerAt = 0;
    std::thread writer([&] {
        g.AcquireExclusive();
        // Written under the guard and read only after join, so the main thread reads a settled
        // value.
        writerAt = ++order;
        g.Release();
    });
    // The reader starts only once the writer is counted as waiting. Otherwise the reader could get
    // in first and the order would prove nothing.
    while (g.WaitingWriters() == 0)
        std::this_thread::yield();
    std::thread reader([&] {
        g.AcquireShared();
        readerAt = ++order;
        g.Release();
    });
    // Both threads are blocked once the reader is counted too. The reader waits even though only a
    // reader holds the guard.
    while (g.WaitingReaders() == 0)
        std::this_thread::yield();
    EXPECT_EQ(order.load(), 0) << "both wait while the first reader holds the guard";
    // The release frees the guard for the waiting writer first, then for the reader, which the 1
    // and 2 below confirm.
    g.Release();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt, 1);
    EXPECT_EQ(readerAt, 2);
}
