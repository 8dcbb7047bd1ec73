// km7ctl at fleet size on one PC (not a test): eight simulators in rate mode
// (every byte paced as on a 115200 bit/s line, N us of processing a frame).
//
//   (a) `km7ctl exporter` polls all eight at StatInterval 1000: the CPU
//       share of the exporter and its workers (utime + stime from /proc)
//       over the measuring time, and each port's poll period against
//       StatInterval plus the poll's wire time and processing.
//   (b) eight `km7ctl flash` runs of a 2 MiB image at once, one per
//       simulator: each one's time against its own wire-time limit (the
//       frames of its connection and of the transfer, as km7bench_flash
//       counts them).
//
//   km7bench_fleet [seconds=30] [blocks=8192] [process-us=200]
//   (blocks 0: part (a) only; seconds 0: part (b) only)

#include "WireTime.h"
#include "link/ULink.h"

#include "../tests/ExporterProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPorts = 8;
constexpr int kStatIntervalMs = 1000;

std::string PortName(int i) { return "ttyFLEET" + std::to_string(i); }

// utime + stime of a process, in seconds; its parent's pid beside.
bool CpuOf(pid_t pid, double& seconds, pid_t& parent)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return false;
    // The command may hold blanks: the fields after it start past the ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string word; fields >> word;)
        f.push_back(word);
    if (f.size() < 13)
        return false;
    parent = static_cast<pid_t>(std::stol(f[1])); // field 4
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    seconds = (std::stod(f[11]) + std::stod(f[12])) / ticks; // fields 14, 15
    return true;
}

// The CPU time of `pid` and of its children.
double TreeCpu(pid_t pid)
{
    double total = 0;
    pid_t parent = 0;
    double own = 0;
    if (CpuOf(pid, own, parent))
        total += own;
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) {
            char* end = nullptr;
            const long child = std::strtol(e->d_name, &end, 10);
            double cpu = 0;
            if (*end == '\0' && child > 0 && CpuOf(static_cast<pid_t>(child), cpu, parent) && parent == pid)
                total += cpu;
        }
        ::closedir(d);
    }
    return total;
}

struct Snapshot {
    double cpu = 0;
    Clock::time_point at;
    std::map<std::string, double> polls, lastPoll, failures;
};

Snapshot Take(const ExporterProcess& exporter)
{
    Snapshot s;
    s.cpu = TreeCpu(exporter.child->Pid());
    s.at = Clock::now();
    const std::string text = exporter.Metrics();
    for (int i = 0; i < kPorts; ++i) {
        const std::string labels = "{port=\"" + PortName(i) + "\",side=\"local\"}";
        s.polls[PortName(i)] = ExporterProcess::Sample(text, "km7_polls_total" + labels).value_or(-1);
        s.lastPoll[PortName(i)] = ExporterProcess::Sample(text, "km7_last_poll_timestamp_seconds" + labels).value_or(-1);
        s.failures[PortName(i)] = ExporterProcess::Sample(text, "km7_poll_failures_total" + labels).value_or(-1);
    }
    return s;
}

int Polling(FleetBench& bench, int seconds, int processUs)
{
    std::vector<std::string> args;
    for (int i = 0; i < kPorts; ++i)
        args.insert(args.end(), {"-p", PortName(i)});
    ExporterProcess exporter(bench, args, {});
    if (!exporter.ok()) {
        std::fprintf(stderr, "the exporter did not start\n");
        return 1;
    }
    for (int i = 0; i < kPorts; ++i)
        if (!exporter.WaitFor("km7_up{port=\"" + PortName(i) + "\",side=\"local\"}", 1, 20)) {
            std::fprintf(stderr, "%s does not answer\n", PortName(i).c_str());
            return 1;
        }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // every worker past its start
    Snapshot a = Take(exporter);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Snapshot b = Take(exporter);

    const double wall = std::chrono::duration<double>(b.at - a.at).count();
    const double share = (b.cpu - a.cpu) / wall;
    const double expected = kStatIntervalMs / 1000.0 + km7bench::PollWireSeconds() + 2 * processUs / 1e6;
    // The link keeps the line at rest for a while after each transaction,
    // as the window's does: two of them a poll.
    const double rest = 2 * std::chrono::duration<double>(km7::kPauseAfterTransaction).count();
    std::printf("(a) exporter polling %d simulators at StatInterval %d ms for %.1f s\n", kPorts, kStatIntervalMs, wall);
    std::printf("    CPU: %.3f s of the exporter and its %d workers = %.2f %% of one core (target: under 2 %%)\n",
                b.cpu - a.cpu, kPorts, 100 * share);
    std::printf("    poll period against StatInterval + wire time %.1f ms + processing 2 x %d us = %.1f ms, and against "
                "that + the link's rest after each of the two transactions (2 x %.0f ms) = %.1f ms:\n",
                1000 * km7bench::PollWireSeconds(), processUs, 1000 * expected, 500 * rest, 1000 * (expected + rest));
    bool periodsOk = true;
    for (int i = 0; i < kPorts; ++i) {
        const std::string p = PortName(i);
        const double polls = b.polls[p] - a.polls[p];
        const double period = polls > 0 ? (b.lastPoll[p] - a.lastPoll[p]) / polls : 0;
        const double failed = b.failures[p] - a.failures[p];
        std::printf("    %-10s %3.0f polls, period %7.1f ms, ratio %.4f (with the rest %.4f), %.0f failed\n",
                    p.c_str(), polls, 1000 * period, period / expected, period / (expected + rest), failed);
        periodsOk = periodsOk && polls > 0 && failed == 0;
    }
    exporter.child->Signal(SIGTERM);
    const ChildOutcome end = exporter.child->Wait();
    if (end.status != 0)
        std::fprintf(stderr, "the exporter ended with %d\n", end.status);
    return share < 0.02 && periodsOk && end.status == 0 ? 0 : 3;
}

int Flashing(FleetBench& bench, long blocks, int processUs)
{
    const std::string image = bench.dir.file("fleet.tqm");
    {
        ChildProcess mk({KM7_MKFW, "--model", "3", "--revision", "5", "--size", std::to_string(blocks * 256), image});
        if (mk.Wait().status != 0) {
            std::fprintf(stderr, "cannot make the image\n");
            return 1;
        }
    }
    struct Run {
        std::unique_ptr<ChildProcess> child;
        Clock::time_point start;
        double seconds = 0;
        int status = -1;
    };
    std::vector<Run> runs(kPorts);
    for (int i = 0; i < kPorts; ++i) {
        // A settings file each: every flash remembers its port's device type.
        const std::string settings = bench.dir.file("flash" + std::to_string(i) + ".ini");
        WriteText(settings, "[Settings]\r\n");
        ChildOptions o = bench.options;
        runs[i].start = Clock::now();
        runs[i].child = std::make_unique<ChildProcess>(
            std::vector<std::string>{KM7_CTL, "--settings", settings, "-p", PortName(i), "flash", image}, o);
    }
    // Each one's end, as it comes (the children's output is read meanwhile).
    std::vector<std::thread> waiters;
    for (auto& r : runs)
        waiters.emplace_back([&r] {
            const ChildOutcome out = r.child->Wait(std::chrono::seconds(1200));
            r.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
            r.status = out.status;
        });
    for (auto& w : waiters)
        w.join();

    const double limit = km7bench::ConnectWireSeconds() + km7bench::TransferWireSeconds(blocks);
    std::printf("(b) %d km7ctl flash runs at once, %ld blocks (%ld bytes) each, %d us processing a frame\n", kPorts,
                blocks, blocks * 256, processUs);
    std::printf("    wire-time limit %.3f s each: the connection (10, 11, 13) and the transfer (size frame 6+1, %ld x "
                "(262+1), end frame 6+1 bytes); not in it: the bootloader entry, 1 s pause after the erase, "
                "processing\n",
                limit, blocks);
    bool ok = true;
    for (int i = 0; i < kPorts; ++i) {
        const double ratio = runs[i].seconds / limit;
        std::printf("    %-10s exit %d, %.3f s, ratio %.4f (target: at most 1.05)\n", PortName(i).c_str(),
                    runs[i].status, runs[i].seconds, ratio);
        ok = ok && runs[i].status == 0 && ratio <= 1.05;
    }
    return ok ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 30;
    const long blocks = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 8192;
    const long processUs = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 200;
    if (seconds < 0 || seconds > 3600 || blocks < 0 || blocks > 8192 || processUs < 0 || processUs > 100000) {
        std::fprintf(stderr, "usage: km7bench_fleet [seconds=30] [blocks 0..8192, 8192] [process-us=200]\n");
        return 2;
    }
    FleetBench bench("StatInterval=" + std::to_string(kStatIntervalMs) + "\r\n");
    for (int i = 0; i < kPorts; ++i)
        if (!bench.Add(PortName(i), {"--rate", "--process-us", std::to_string(processUs), "--boot-erase-ms", "0"})) {
            std::fprintf(stderr, "simulator %d did not start\n", i);
            return 1;
        }
    int status = 0;
    if (seconds > 0)
        status = std::max(status, Polling(bench, static_cast<int>(seconds), static_cast<int>(processUs)));
    if (blocks > 0)
        status = std::max(status, Flashing(bench, blocks, static_cast<int>(processUs)));
    std::printf("(the machine's own load counts in every figure: run it on an idle machine)\n");
    return status;
}
