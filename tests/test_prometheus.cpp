// The exporter scraped by a real Prometheus (Debian's prometheus): two
// simulators, one of whose E1 line loses its signal after a while and the
// other goes away; Prometheus's query API shows both changes, and the
// example alert rule for the E1 alarm becomes pending.
#include "ExporterProcess.h"
#include "Loopback.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class Prometheus {
public:
    Prometheus(const TempDir& dir, int exporterPort)
    {
        port_ = FreeLoopbackPort();
        const std::string config = dir.file("prometheus.yml");
        WriteText(config, "global:\n"
                          "  scrape_interval: 1s\n"
                          "  evaluation_interval: 1s\n"
                          "rule_files:\n"
                          "  - " KM7_MONITORING_DIR "/km7tl.rules.yml\n"
                          "scrape_configs:\n"
                          "  - job_name: km7\n"
                          "    static_configs:\n"
                          "      - targets: ['127.0.0.1:" +
                              std::to_string(exporterPort) + "']\n");
        ChildOptions o;
        o.captureErr = false;
        child_.emplace(std::vector<std::string>{"prometheus", "--config.file=" + config,
                                                "--storage.tsdb.path=" + dir.file("data"),
                                                "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                                "--log.level=warn"},
                       o);
    }
    ~Prometheus()
    {
        if (child_)
            child_->Stop(SIGTERM);
    }

    // Ready to answer queries within `seconds`.
    bool Ready(int seconds)
    {
        const auto giveUp = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < giveUp) {
            httplib::Client client("127.0.0.1", port_);
            client.set_connection_timeout(1, 0);
            if (const auto r = client.Get("/-/ready"); r && r->status == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // The results of an instant query: each series' labels and value.
    nlohmann::json Query(const std::string& promql)
    {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(5, 0);
        const auto r = client.Get("/api/v1/query", httplib::Params{{"query", promql}}, httplib::Headers{});
        if (!r || r->status != 200)
            return nlohmann::json::array();
        const auto j = nlohmann::json::parse(r->body, nullptr, false);
        if (!j.is_object() || j.value("status", "") != "success")
            return nlohmann::json::array();
        return j["data"]["result"];
    }
    // The single value of a query (as Prometheus writes it), if it has one.
    std::optional<std::string> Value(const std::string& promql)
    {
        const auto result = Query(promql);
        if (!result.is_array() || result.size() != 1)
            return std::nullopt;
        return result[0]["value"][1].get<std::string>();
    }
    // Queries until the value is `want` (true) or `seconds` have passed.
    bool WaitFor(const std::string& promql, const std::string& want, int seconds = 30)
    {
        const auto giveUp = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < giveUp) {
            if (Value(promql) == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }

private:
    std::optional<ChildProcess> child_;
    int port_ = 0;
};

} // namespace

TEST(Prometheus, ScrapesTheExporterAndSeesTheChanges)
{
    if (ChildProcess({"prometheus", "--version"}).Wait().status == 127)
        GTEST_SKIP() << "prometheus is not installed (Debian: prometheus)";
    FleetBench bench;
    // E1 loses its signal at the 75th identification: some 15 s of polls
    // each 200 ms after the start, when Prometheus has seen it clear.
    WriteText(bench.dir.file("script.txt"), "75 e1=0x02\n");
    ASSERT_TRUE(bench.Add("ttyPA", {"--set", "li=e1", "--set", "e1=0x00", "--script", bench.dir.file("script.txt")}));
    ASSERT_TRUE(bench.Add("ttyPB"));
    ExporterProcess exporter(bench, {"-p", "ttyPA", "-p", "ttyPB"});
    ASSERT_TRUE(exporter.ok()) << exporter.child->err;

    TempDir promDir;
    Prometheus prometheus(promDir, exporter.port);
    ASSERT_TRUE(prometheus.Ready(20)) << "Prometheus did not start";
    const std::string los = "km7_e1_alarm{job=\"km7\",port=\"ttyPA\",alarm=\"los\"}";
    EXPECT_TRUE(prometheus.WaitFor("up{job=\"km7\"}", "1"));
    ASSERT_TRUE(prometheus.WaitFor(los, "0")) << "the alarm clear first";
    ASSERT_TRUE(prometheus.WaitFor("km7_up{port=\"ttyPB\"}", "1"));

    // B goes away; A's line loses its signal.
    bench.sims["ttyPB"]->Kill();
    EXPECT_TRUE(prometheus.WaitFor("km7_up{port=\"ttyPB\"}", "0"));
    EXPECT_TRUE(prometheus.WaitFor(los, "1"));
    EXPECT_EQ(prometheus.Value("km7_e1_alarm{port=\"ttyPA\",alarm=\"lof\"}"), "0");
    EXPECT_EQ(prometheus.Value("km7_up{port=\"ttyPA\"}"), "1");
    EXPECT_EQ(prometheus.Value("up{job=\"km7\"}"), "1") << "the exporter itself is scraped all along";
    // The example rule for the E1 alarm is waiting out its 30 s.
    EXPECT_TRUE(prometheus.WaitFor(
        "ALERTS{alertname=\"Km7E1SignalOrFrameLost\",alertstate=\"pending\",port=\"ttyPA\",alarm=\"los\"}", "1", 10));
}
