// `km7ctl exporter` as a child process of a test on a free TCP port of the
// loopback, and the scrapes of its /metrics.
#pragma once

#include "FleetBench.h"

#include <httplib.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

class ExporterProcess {
public:
    // `args`: what comes before "exporter" (the ports), then `more` after it.
    ExporterProcess(const FleetBench& bench, const std::vector<std::string>& args,
                    const std::vector<std::string>& more = {"--interval", "200"})
    {
        std::vector<std::string> all = args;
        all.push_back("exporter");
        all.insert(all.end(), {"--listen", "127.0.0.1:0"});
        all.insert(all.end(), more.begin(), more.end());
        child.emplace(bench.Args(all), bench.options);
        if (!child->ReadErrUntil("/metrics for "))
            return;
        std::smatch m;
        static const std::regex served("serving http://127\\.0\\.0\\.1:([0-9]+)/metrics");
        if (std::regex_search(child->err, m, served))
            port = std::stoi(m[1]);
    }
    bool ok() const { return port > 0; }

    struct Reply {
        int status = 0; // 0: no answer
        std::string body, allow;
    };
    Reply Request(const std::string& method, const std::string& path) const
    {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(5, 0);
        const auto r = method == "POST" ? client.Post(path.c_str(), "", "text/plain") : client.Get(path.c_str());
        Reply reply;
        if (r) {
            reply.status = r->status;
            reply.body = r->body;
            reply.allow = r->get_header_value("Allow");
        }
        return reply;
    }
    std::string Metrics() const
    {
        const Reply r = Request("GET", "/metrics");
        return r.status == 200 ? r.body : std::string();
    }
    // The value of the sample whose line starts with `series` ("name{labels}"),
    // or nothing when the text has none.
    static std::optional<double> Sample(const std::string& text, const std::string& series)
    {
        for (const auto& line : Lines(text))
            if (line.rfind(series + " ", 0) == 0)
                return std::stod(line.substr(series.size() + 1));
        return std::nullopt;
    }
    // Scrapes until `series` has `value` (true) or `seconds` have passed.
    bool WaitFor(const std::string& series, double value, int seconds = 15) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (Sample(Metrics(), series) == value)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::optional<ChildProcess> child;
    int port = 0;
};
