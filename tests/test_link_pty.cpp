// The link end to end: the run-time-loaded serial library on a real
// pseudo-terminal, against the simulator program, in real time.
#include "link/SerialLibrary.h"
#include "link/ULink.h"

#include "SimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace km7;

namespace {

struct Counter : LinkClient {
    int identifications = 0, blocks = 0, noAnswers = 0;
    void OnIdentification(const Response&) override { ++identifications; }
    void OnStateBlock(const Response& r) override { blocks += r.length == 200 ? 1 : 0; }
    void OnNoAnswer() override { ++noAnswers; }
};

struct PtyLink {
    explicit PtyLink(std::vector<std::string> simArgs) : sim(std::move(simArgs)), link(lib, queue, client)
    {
        ok = sim.ok() && lib.Load(KM7_SERIAL_LIB) && lib.Open(sim.pts());
    }
    ~PtyLink() { lib.Close(); }
    SimProcess sim;
    SerialLibrary lib;
    MessageQueue queue;
    Counter client;
    TDeviceLink link;
    bool ok = false;
};

} // namespace

TEST(LinkOverPty, AnswersReachTheirHandlers)
{
    PtyLink f({});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::Connect), 0);
    EXPECT_EQ(f.link.Issue(cmd::Identification), 0);
    EXPECT_EQ(f.link.Issue(cmd::StateBlock), 0);
    EXPECT_EQ(f.client.identifications, 1);
    EXPECT_EQ(f.client.blocks, 1);
}

// An abort ends the read under way on the real line within one read slice,
// not at the end of the remote code's ten-second time-out.
TEST(LinkOverPty, AbortEndsTheReadUnderWay)
{
    PtyLink f({"--fault", "silent"});
    ASSERT_TRUE(f.ok);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        f.link.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.link.Issue(cmd::RemoteOpen), 12);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(f.client.noAnswers, 0) << "abandoned, not reported as silence";
}

// An answer that arrives after its attempt gave up is flushed from the
// port before the next request: the next transaction does not take it.
TEST(LinkOverPty, LateAnswerIsDiscardedByTheBufferClear)
{
    PtyLink f({"--fault", "slow,param=400,code=10,count=1"});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.link.Issue(cmd::Connect), 0) << "answered within the second attempt";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(f.link.Issue(cmd::StateBlock), 0);
    EXPECT_EQ(f.client.blocks, 1);
}
