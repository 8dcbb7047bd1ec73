// The example alerting rules (monitoring/km7tl.rules.yml): promtool checks
// them and runs their unit tests, which fail for rules that are changed the
// wrong way.
#include "ChildProcess.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The rules and their unit tests are read from the folder that KM7_MONITORING_DIR names at build
// time.
const std::string kRules = std::string(KM7_MONITORING_DIR) + "/km7tl.rules.yml";
const std::string kRuleTests = std::string(KM7_MONITORING_DIR) + "/km7tl.rules.test.yml";

// Runs promtool, found by name, with the given arguments and waits for it; the tests read status
// 127 as promtool not being installed.
ChildOutcome Promtool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"promtool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv);
    return p.Wait();
}

} // namespace

TEST(AlertRules, PromtoolChecksAndTestsThem)
{
    const ChildOutcome check = Promtool({"check", "rules", kRules});
    if (check.status == 127)
        GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The count must match the rules in the file, so adding or removing a rule means changing this
    // expected text.
    EXPECT_NE(check.out.find("SUCCESS: 4 rules found"), std::string::npos) << check.out;

    const ChildOutcome test = Promtool({"test", "rules", kRuleTests});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_NE(test.out.find("SUCCESS"), std::string::npos) << test.out;
}

// Each change makes a rule fire when it should not, or not when it should:
// the unit tests must find every one.
TEST(AlertRules, TheirTestsFindWrongRules)
{
    if (Promtool({"--version"}).status == 127)
        GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
    const std::string rules = ReadText(kRules);
    ASSERT_FALSE(rules.empty());
    // Each pair swaps the first occurrence of the first text for the second in a fresh copy of the
    // original rules; for example, the first pair turns the wait of one minute into 0s, so the
    // line alert would fire at once.
    const std::pair<const char*, const char*> changes[] = {
        {"expr: km7_line_up == 0\n        for: 1m", "expr: km7_line_up == 0\n        for: 0s"},
        {"km7_line_up == 0", "km7_line_up < 1 or km7_line_up > 0"},
        {"alarm=~\"los|lof\"", "alarm=~\"los|lof|crc\""},
        {"expr: km7_up == 0\n        for: 3m", "expr: km7_up == 0\n        for: 1m"},
        {"rate(km7_rx_error_packets_total[5m]) > 0", "rate(km7_rx_error_packets_total[5m]) >= 0"},
        {"rate(km7_rx_error_packets_total[5m]) > 0", "delta(km7_rx_error_packets_total[5m]) != 0"},
    };
    for (const auto& [from, to] : changes) {
        SCOPED_TRACE(to);
        const std::size_t at = rules.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        std::string changed = rules;
        changed.replace(at, std::string(from).size(), to);
        // Both files are written side by side under the names they have in the monitoring folder.
        TempDir dir;
        WriteText(dir.file("km7tl.rules.yml"), changed);
        WriteText(dir.file("km7tl.rules.test.yml"), ReadText(kRuleTests));
        // The changed rules must still pass the check, so a failing unit test means the tests
        // caught the changed meaning, not a syntax error.
        ASSERT_EQ(Promtool({"check", "rules", dir.file("km7tl.rules.yml")}).status, 0);
        const ChildOutcome test = Promtool({"test", "rules", dir.file("km7tl.rules.test.yml")});
        EXPECT_NE(test.status, 0) << test.out;
    }
}
