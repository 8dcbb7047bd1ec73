// How close a firmware transfer comes to the line's own limit (not a test):
// a 2 MiB image flashed into the simulator in rate mode (every byte paced as
// on a 115200 bit/s 8N1 line, no processing time, no erase time), against
// the time the frames and their answers need on the wire.
//
//   km7bench_flash [blocks=8192]

#include "link/SerialLibrary.h"
#include "link/WindowThread.h"
#include "update/FirmwareImage.h"
#include "update/UUpdate.h"

#include "../tests/Ser2Net.h"
#include "../tests/SimProcess.h"
#include "WireTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Watch : km7::UpdateObserver {
    Clock::time_point firstBlock{};
    Clock::time_point finished{};
    km7::UpdateResult result;
    void OnProgressReset() override
    {
        if (firstBlock == Clock::time_point{})
            firstBlock = Clock::now();
    }
    void OnFinished(const km7::UpdateResult& r) override
    {
        finished = Clock::now();
        result = r;
    }
};

double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    bool ok = false;
    double elapsed = 0, blocksOnly = 0, cpu = 0;
};

// One transfer of `image` through `port` (a pseudo-terminal path or a
// network URL) into a simulator that writes what it took to `received`.
Run Transfer(const km7::FirmwareImage& image, const std::string& port, const std::string& received,
             const std::string& expected)
{
    Run run;
    km7::SerialLibrary lib;
    if (!lib.Load(KM7_SERIAL_LIB) || !lib.Open(port)) {
        std::fprintf(stderr, "cannot open %s\n", port.c_str());
        return run;
    }
    km7::MessageQueue queue;
    Watch watch;
    km7::TUpdate update(lib, queue, watch);
    km7::UpdateTimeouts timeouts;
    timeouts.erasedPauseMs = 0; // the pause after the erase is no line time
    const double cpu0 = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (!update.Start(image.Data(), image.BlockCount(), timeouts)) {
        std::fprintf(stderr, "the transfer did not start\n");
        return run;
    }
    update.Wait();
    run.cpu = CpuSeconds() - cpu0;
    lib.Close();
    const bool same = ReadText(received) == expected;
    if (!watch.result.Confirmed() || !same) {
        std::fprintf(stderr, "the transfer through %s failed (written %d, image %s)\n", port.c_str(),
                     watch.result.written ? 1 : 0, same ? "equal" : "different");
        return run;
    }
    run.elapsed = std::chrono::duration<double>(watch.finished - start).count();
    run.blocksOnly = std::chrono::duration<double>(watch.finished - watch.firstBlock).count();
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const long blocks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 8192;
    if (blocks < 1 || blocks > 8192) {
        std::fprintf(stderr, "usage: km7bench_flash [blocks 1..8192]\n");
        return 2;
    }
    const std::size_t size = static_cast<std::size_t>(blocks) * 256;

    TempDir dir;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 131 + i / 256);
    WriteText(dir.file("bench.tqm"), bytes);
    km7::FirmwareImage image;
    if (!image.Read(dir.file("bench.tqm"), "bench.tqm")) {
        std::fprintf(stderr, "cannot read the image: %s\n", image.ErrorText().c_str());
        return 1;
    }

    // On the wire, 10 bits a byte: the size frame and its answer, every block
    // frame and its answer, the end frame and its answer.
    const double limit = km7bench::TransferWireSeconds(blocks);
    const double blockLimit = km7bench::BlockPhaseWireSeconds(blocks);

    std::printf("image            %zu bytes, %ld blocks of 256\n", size, blocks);
    std::printf("wire-time limit  %.3f s  (size frame 6+1, %ld x (262+1), end frame 6+1 bytes, 86.8 us a byte)\n",
                limit, blocks);
    auto report = [&](const char* name, const Run& r) {
        std::printf("%-8s elapsed %.3f s  ratio %.4f (target: at most 1.03)  blocks %.4f  CPU %.3f s\n", name,
                    r.elapsed, r.elapsed / limit, r.blocksOnly / blockLimit, r.cpu);
    };

    // Over the pseudo-terminal.
    Run direct;
    {
        SimProcess sim({"--rate", "--process-us", "0", "--boot-erase-ms", "0", "--boot-image",
                        dir.file("direct.bin")});
        if (!sim.ok()) {
            std::fprintf(stderr, "cannot start the simulator\n");
            return 1;
        }
        direct = Transfer(image, sim.pts(), dir.file("direct.bin"), bytes);
    }
    if (!direct.ok)
        return 1;
    report("pty", direct);
    bool met = direct.elapsed / limit <= 1.03;

    // The same through ser2net on loopback (Telnet with RFC 2217), in the
    // same run.
    if (Ser2Net::Binary().empty()) {
        std::printf("ser2net  not installed (Debian package ser2net): the network run is left out\n");
    } else {
        SimProcess sim({"--rate", "--process-us", "0", "--boot-erase-ms", "0", "--boot-image",
                        dir.file("net.bin")});
        Ser2Net server(sim.pts());
        if (!sim.ok() || !server.ok()) {
            std::fprintf(stderr, "cannot start the simulator behind ser2net\n");
            return 1;
        }
        const Run net = Transfer(image, server.TelnetUrl(), dir.file("net.bin"), bytes);
        if (!net.ok)
            return 1;
        report("ser2net", net);
        const double slower = net.elapsed / direct.elapsed - 1.0;
        std::printf("network run      %.2f %% slower than the direct one (target: at most 1 %%)\n", 100 * slower);
        met = met && net.elapsed / limit <= 1.03 && slower <= 0.01;
    }
    return met ? 0 : 3;
}
