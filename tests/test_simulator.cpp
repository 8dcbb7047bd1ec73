// The simulator's protocol engine, in process.
#include "simulator/SimEngine.h"

#include "link/Frame.h"

#include <gtest/gtest.h>

using namespace km7sim;

namespace {

// Builds one request frame with `code` and `payload` through km7::BuildFrame; the default payload
// is empty, as most of the commands tested carry no data.
std::vector<std::uint8_t> Request(std::uint8_t code, std::vector<std::uint8_t> payload = {})
{
    return km7::BuildFrame(code, payload.data(), payload.size());
}

// Sends one request to the engine and parses only its first answer frame; later frames, if any,
// are ignored. When the engine answers nothing, the result is a value-initialized ParsedFrame, so
// a dropped answer is seen through the fields the caller checks.
km7::ParsedFrame Ask(SimEngine& e, std::uint8_t code, std::vector<std::uint8_t> payload = {})
{
    auto req = Request(code, std::move(payload));
    auto out = e.Feed(req.data(), req.size());
    // A silenced or swallowed request yields no frames; parsing out[0] would then index an empty
    // vector.
    if (out.empty())
        return {};
    return km7::ParseFrame(out[0].bytes.data(), out[0].bytes.size());
}

} // namespace

// Local codes (11) read the local device; remote codes (33, 35) are refused with 255 until command
// 30 opens the remote side and again after 31 closes it. An unknown code (99) is also answered
// with 255, and here that refusal's first data byte is 11.
TEST(Simulator, AnswersLocalAndRemoteCodes)
{
    SimEngine e;
    // Different model bytes on the two sides show which device answered: byte 34 of the
    // identification is 3 locally and 4 remotely.
    e.local.Set("model", "3");
    e.remote->Set("model", "4");
    auto ident = Ask(e, 11);
    ASSERT_TRUE(ident.ok);
    EXPECT_EQ(ident.code, 11);
    EXPECT_EQ(ident.length, 48);
    EXPECT_EQ(ident.data[34], 3);
    EXPECT_EQ(Ask(e, 33).code, 255) << "the remote device needs command 30 first";
    EXPECT_EQ(Ask(e, 30).code, 30);
    auto remote = Ask(e, 33);
    ASSERT_TRUE(remote.ok);
    EXPECT_EQ(remote.code, 33);
    EXPECT_EQ(remote.data[34], 4);
    EXPECT_EQ(Ask(e, 35).length, 200);
    EXPECT_EQ(Ask(e, 31).code, 31);
    EXPECT_EQ(Ask(e, 35).code, 255) << "closed again by command 31";
    auto bad = Ask(e, 99);
    EXPECT_EQ(bad.code, 255);
    EXPECT_EQ(bad.data[0], 11);
}

TEST(Simulator, FramesSplitAcrossReadsAndJunkBetween)
{
    SimEngine e;
    auto req = Request(11);
    // Three junk bytes come before two back-to-back copies of the same request.
    std::vector<std::uint8_t> stream = {0x00, 0xE5, 0x13};
    stream.insert(stream.end(), req.begin(), req.end());
    stream.insert(stream.end(), req.begin(), req.end());
    // The first 5 bytes are the 3 junk bytes plus only 2 bytes of the first frame, so the engine
    // must keep the partial frame and complete it from the second read. Either read may produce
    // the answers; only their total is checked.
    auto first = e.Feed(stream.data(), 5);
    auto rest = e.Feed(stream.data() + 5, stream.size() - 5);
    EXPECT_EQ(first.size() + rest.size(), 2u);
    EXPECT_EQ(e.requests(), 2u);
}

// Command 15 stores a block that 13 reads back. 21 saves the current block to a profile and 20
// loads it. Profile 6 and a 3-byte block are refused, and 17 is refused unless 16 came first.
TEST(Simulator, StoresConfigurationAndProfiles)
{
    SimEngine e;
    auto block = Ask(e, 13).data;
    block[3] = 0x42;
    EXPECT_EQ(Ask(e, 15, block).code, 15);
    EXPECT_EQ(Ask(e, 13).data[3], 0x42);
    // Profile 2 is saved while byte 3 is 0x42. The later set to 0x43 then makes the load at the
    // next step visible as a return to 0x42.
    EXPECT_EQ(Ask(e, 21, {2}).code, 21);
    block[3] = 0x43;
    Ask(e, 15, block);
    EXPECT_EQ(Ask(e, 20, {2}).code, 20);
    EXPECT_EQ(Ask(e, 13).data[3], 0x42);
    EXPECT_EQ(Ask(e, 20, {6}).code, 255) << "profile 6 does not exist";
    EXPECT_EQ(Ask(e, 15, {1, 2, 3}).code, 255) << "a cut block is refused";
    EXPECT_EQ(Ask(e, 17).code, 255) << "reset needs its first step";
    EXPECT_EQ(Ask(e, 16).code, 16);
    EXPECT_EQ(Ask(e, 17).code, 17);
}

TEST(Simulator, FaultsAndScripts)
{
    // A fault needs a known kind and key=value options; "slow,param" has a bare option and is
    // rejected.
    EXPECT_FALSE(ParseFault("nonsense").has_value());
    EXPECT_FALSE(ParseFault("slow,param").has_value());
    auto f = ParseFault("error,param=15,code=13,count=2");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->param, 15);
    EXPECT_EQ(f->code, 13);
    EXPECT_EQ(f->count, 2);

    SimEngine e;
    // The silent fault drops exactly one answer to code 11 and then runs out, so the next code-11
    // request is answered.
    e.faults.push_back(*ParseFault("silent,count=1,code=11"));
    auto req = Request(11);
    EXPECT_TRUE(e.Feed(req.data(), req.size()).empty());
    EXPECT_TRUE(Ask(e, 11).ok) << "count used up";

    // A refused command leaves the device as it was.
    SimEngine r;
    auto block = Ask(r, 13).data;
    block[3] = 0x42;
    Ask(r, 15, block);
    Ask(r, 21, {1});
    block[3] = 0x43;
    Ask(r, 15, block);
    // Each fault refuses one request of its code (20 load, 21 save, 15 set). The final load at the
    // end shows the refused save left profile 1 at 0x42 rather than the current 0x43.
    r.faults.push_back(*ParseFault("error,param=11,code=20,count=1"));
    r.faults.push_back(*ParseFault("error,param=11,code=21,count=1"));
    r.faults.push_back(*ParseFault("error,param=11,code=15,count=1"));
    EXPECT_EQ(Ask(r, 20, {1}).code, 255);
    EXPECT_EQ(Ask(r, 13).data[3], 0x43) << "a refused load keeps the configuration";
    EXPECT_EQ(Ask(r, 21, {1}).code, 255);
    block[3] = 0x44;
    EXPECT_EQ(Ask(r, 15, block).code, 255);
    EXPECT_EQ(Ask(r, 13).data[3], 0x43) << "a refused set keeps the configuration";
    EXPECT_EQ(Ask(r, 20, {1}).code, 20);
    EXPECT_EQ(Ask(r, 13).data[3], 0x42) << "a refused save kept the profile";

    std::vector<ScriptStep> steps;
    // Script lines are "N key=value ..." with an optional "remote" after the number, and '#' lines
    // are skipped. The parser returns an empty string on success and a message otherwise.
    EXPECT_EQ(ParseScript("# states\n2 link=0 e1=0x02\n3 remote link=0\n", steps), "");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(steps[1].remote);
    EXPECT_NE(ParseScript("x link=0\n", steps), "");
    SimEngine s;
    // The step "2 link=0" clears bit 0 of identification byte 40. It is still set at the first
    // identification and cleared at the second.
    ParseScript("2 link=0\n", s.script);
    EXPECT_EQ(Ask(s, 11).data[40] & 1, 1);
    EXPECT_EQ(Ask(s, 11).data[40] & 1, 0) << "applied at the second identification";
}
