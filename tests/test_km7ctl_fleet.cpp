// km7ctl on several ports at once: a worker per port, the objects in the
// order of the ports (status) or as they come (watch), each line whole, the
// worst exit status, Ctrl-C to every worker once.
#include "km7ctl/Outcome.h"

#include "FleetBench.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

using nlohmann::json;

namespace {

json Parse(const std::string& line) { return json::parse(line, nullptr, false); }

} // namespace

TEST(Km7ctlFleet, WorstExitStatusOrder)
{
    struct Case {
        std::vector<int> statuses;
        int worst;
    };
    const Case cases[] = {
        {{}, 0},
        {{0, 0}, 0},
        {{0, 2}, 2},
        {{2, 5}, 5},
        {{5, 1, 0}, 1},
        {{1, 4}, 4},
        {{4, 3, 1}, 3},
        {{3, 130, 4}, 130},
        {{0, 130}, 130},
        {{0, 134}, 1}, // a worker that crashed counts as a failed request
        {{134, 4}, 4},
    };
    for (const auto& c : cases) {
        std::string list;
        for (const int s : c.statuses)
            list += std::to_string(s) + " ";
        EXPECT_EQ(km7ctl::WorstStatus(c.statuses), c.worst) << list;
    }
}

// One object a line in the order of the -p options, whatever order the
// workers end in; a port that fails has its error object and the others go
// on; the exit status is the worst.
TEST(Km7ctlFleet, StatusJsonInPortOrder)
{
    FleetBench bench;
    ASSERT_TRUE(bench.Add("ttyFA"));
    ASSERT_TRUE(bench.Add("ttyFB", {"--set", "li=e1", "--set", "e1=0x02"}));
    ASSERT_TRUE(bench.Add("ttyFS", {"--fault", "silent"}));

    struct Case {
        std::vector<std::string> ports;
        int status;
        std::vector<int> errors; // exit_status of each line's error object, 0 for a state
    };
    const Case cases[] = {
        {{"ttyFB", "ttyFA"}, 0, {0, 0}},
        {{"ttyFA", "ttyNOPE", "ttyFB"}, 3, {0, 3, 0}},
        // The silent device's worker ends last, and its line still comes first.
        {{"ttyFS", "ttyFB"}, 4, {4, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const auto& p : c.ports)
            args.insert(args.end(), {"-p", p});
        args.insert(args.end(), {"status", "--json"});
        SCOPED_TRACE(args[1] + " " + args[3]);
        const ChildOutcome r = bench.Ctl(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), c.ports.size()) << r.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const json j = Parse(lines[i]);
            ASSERT_TRUE(j.is_object()) << lines[i];
            EXPECT_EQ(j["port"], c.ports[i]);
            EXPECT_EQ(j["side"], "local");
            if (c.errors[i] == 0) {
                EXPECT_FALSE(j.contains("error")) << lines[i];
                EXPECT_EQ(j["device"]["text"], "KM-7-TL-1");
                const bool e1 = c.ports[i] == "ttyFB";
                EXPECT_EQ(j["e1"].is_object(), e1) << lines[i];
                if (e1) {
                    EXPECT_EQ(j["e1"]["los"]["lit"], true);
                }
            } else {
                EXPECT_EQ(j["error"]["exit_status"], c.errors[i]) << lines[i];
            }
        }
    }
    // The failing port's stderr lines name it.
    const ChildOutcome r = bench.Ctl({"-p", "ttyFA", "-p", "ttyNOPE", "status"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("km7ctl: ttyNOPE: port /dev/ttyNOPE does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("km7ctl: ttyFA: "), std::string::npos) << "nothing to say about ttyFA: " << r.err;
}

TEST(Km7ctlFleet, PlainStatusUnderAHeadingPerPort)
{
    FleetBench bench;
    ASSERT_TRUE(bench.Add("ttyFA"));
    ASSERT_TRUE(bench.Add("ttyFB", {"--set", "model=4"}));
    const ChildOutcome r = bench.Ctl({"-p", "ttyFB", "--port", "ttyFA", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    // 25 lines each, a heading each, a blank line between.
    ASSERT_EQ(lines.size(), 2u * 26u + 1u) << r.out;
    EXPECT_EQ(lines[0], "Port : ttyFB");
    EXPECT_EQ(lines[1], "Multiplexer : KM-7-TL-2");
    EXPECT_EQ(lines[26], "");
    EXPECT_EQ(lines[27], "Port : ttyFA");
    EXPECT_EQ(lines[28], "Multiplexer : KM-7-TL-1");
    EXPECT_EQ(lines.back(), "Port 2 : DTR lime, DSR lime, RTS lime, CTS lime, DCD lime");
}

// Commands that change a device, or read one file, take one port.
TEST(Km7ctlFleet, OtherCommandsRefuseSeveralPorts)
{
    FleetBench bench;
    SimProcess* a = bench.Add("ttyFA", {"--verbose"});
    ASSERT_TRUE(a);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"reset"}, std::vector<std::string>{"clear"},
          std::vector<std::string>{"config", "save", "-"}, std::vector<std::string>{"profile", "load", "1"}}) {
        std::vector<std::string> args = {"-p", "ttyFA", "-p", "ttyFA"};
        args.insert(args.end(), command.begin(), command.end());
        SCOPED_TRACE(command[0]);
        const ChildOutcome r = bench.Ctl(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "km7ctl: this command works on one port: only status, watch and exporter take several -p\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(a->Codes().empty()) << "nothing was sent";
    // One value a -p: a second word is no second port.
    EXPECT_EQ(bench.Ctl({"-p", "ttyFA", "ttyFB", "status"}).status, 2);
    EXPECT_EQ(bench.Ctl({"-p", "", "status"}).status, 2);
}

// watch --json on three ports: whole lines as they come, each with its port;
// a port that cannot be opened has its error object and the others go on;
// a poll without an answer is an error object, not the last state again;
// the exit status is the worst (the port that could not be opened).
TEST(Km7ctlFleet, WatchJsonOnEveryPort)
{
    FleetBench bench;
    ASSERT_TRUE(bench.Add("ttyFA"));
    ASSERT_TRUE(bench.Add("ttyFB", {"--fault", "silent,code=11,skip=3"}));
    ChildProcess child(
        bench.Args({"-p", "ttyFA", "-p", "ttyFB", "-p", "ttyNOPE", "watch", "--json", "--interval", "100"}),
        bench.options);
    // The fourth identification of B gets no answer.
    ASSERT_TRUE(child.ReadUntil("\"exit_status\":4")) << child.out;
    child.Signal(SIGINT);
    const ChildOutcome r = child.Wait();
    EXPECT_EQ(r.status, 3) << r.err;

    std::map<std::string, std::vector<json>> byPort;
    for (const auto& line : Lines(r.out)) {
        const json j = Parse(line);
        ASSERT_TRUE(j.is_object()) << "a line mixed from two workers? " << line;
        EXPECT_EQ(j["side"], "local");
        byPort[j["port"].get<std::string>()].push_back(j);
    }
    ASSERT_EQ(byPort.size(), 3u) << r.out;
    ASSERT_EQ(byPort["ttyNOPE"].size(), 1u);
    EXPECT_EQ(byPort["ttyNOPE"][0]["error"]["exit_status"], 3);
    EXPECT_GE(byPort["ttyFA"].size(), 3u);
    for (const json& j : byPort["ttyFA"])
        EXPECT_EQ(j["device"]["text"], "KM-7-TL-1") << j;
    // B: the states of polls 1 and 2 (the connection's identification was
    // the first), then the poll that got no answer.
    const auto& b = byPort["ttyFB"];
    ASSERT_GE(b.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(b[i].contains("device")) << b[i];
    EXPECT_EQ(b[2]["error"]["exit_status"], 4) << b[2];
    EXPECT_EQ(b[2]["error"]["result_code"], 12) << b[2];
    EXPECT_EQ(b[2]["error"]["text"], "No answer from local mux or firmware is loading!") << b[2];
    EXPECT_FALSE(b[2].contains("device"));
}

// Ctrl-C ends every worker within a second or two, each closing its remote
// way with one 31.
TEST(Km7ctlFleet, CtrlCEndsEveryWorkerWithOne31Each)
{
    FleetBench bench;
    SimProcess* a = bench.Add("ttyFA", {"--verbose"});
    SimProcess* b = bench.Add("ttyFB", {"--verbose"});
    ASSERT_TRUE(a && b);
    ChildProcess child(bench.Args({"--remote", "-p", "ttyFA", "-p", "ttyFB", "watch", "--json", "--interval", "100"}),
                       bench.options);
    ASSERT_TRUE(child.ReadUntil("{\"port\":\"ttyFA\"")) << child.out;
    ASSERT_TRUE(child.ReadUntil("{\"port\":\"ttyFB\"")) << child.out;
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    const ChildOutcome r = child.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& line : Lines(r.out))
        EXPECT_TRUE(Parse(line).is_object()) << line;
    for (SimProcess* sim : {a, b}) {
        const auto codes = sim->Codes(200);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 31), 1);
        EXPECT_EQ(codes.back(), 31);
    }
}

// Plain watch: the event lines of each port after its name.
TEST(Km7ctlFleet, PlainWatchLinesAfterThePortName)
{
    FleetBench bench;
    ASSERT_TRUE(bench.Add("ttyFA"));
    ASSERT_TRUE(bench.Add("ttyFB"));
    const ChildOutcome r =
        bench.Ctl({"-p", "ttyFA", "-p", "ttyFB", "watch", "--interval", "100", "--count", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> byPort;
    for (const auto& line : Lines(r.out)) {
        const auto colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        byPort[line.substr(0, colon)].push_back(line.substr(colon + 2));
    }
    ASSERT_EQ(byPort.size(), 2u) << r.out;
    for (const char* port : {"ttyFA", "ttyFB"}) {
        const auto& lines = byPort[port];
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_NE(lines.front().find("] : KM-7-TL_v2.09 started."), std::string::npos) << lines.front();
        EXPECT_NE(lines.back().find("] : KM-7-TL_v2.09 stopped."), std::string::npos) << lines.back();
    }
}
