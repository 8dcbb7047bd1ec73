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

    SimProcess sim({"--rate", "--process-us", "0", "--boot-erase-ms", "0", "--boot-image", dir.file("received.bin")});
    km7::SerialLibrary lib;
    if (!sim.ok() || !lib.Load(KM7_SERIAL_LIB) || !lib.Open(sim.pts())) {
        std::fprintf(stderr, "cannot start the simulator or open its port\n");
        return 1;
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
        return 1;
    }
    update.Wait();
    const double cpu = CpuSeconds() - cpu0;

    const bool same = ReadText(dir.file("received.bin")) == bytes;
    if (!watch.result.written || !same) {
        std::fprintf(stderr, "the transfer failed (written %d, image %s)\n", watch.result.written ? 1 : 0,
                     same ? "equal" : "different");
        return 1;
    }

    // On the wire, 10 bits a byte: the size frame and its answer, every block
    // frame and its answer, the end frame and its answer.
    const double limit = km7bench::TransferWireSeconds(blocks);
    const double elapsed = std::chrono::duration<double>(watch.finished - start).count();
    const double blocksOnly = std::chrono::duration<double>(watch.finished - watch.firstBlock).count();
    const double blockLimit = km7bench::BlockPhaseWireSeconds(blocks);

    std::printf("image            %zu bytes, %ld blocks of 256\n", size, blocks);
    std::printf("elapsed          %.3f s  (entry request to the end frame's answer; no erase time)\n", elapsed);
    std::printf("wire-time limit  %.3f s  (size frame 6+1, %ld x (262+1), end frame 6+1 bytes, 86.8 us a byte)\n",
                limit, blocks);
    std::printf("ratio            %.4f    (target: at most 1.03)\n", elapsed / limit);
    std::printf("block phase      %.3f s against %.3f s on the wire: ratio %.4f\n", blocksOnly, blockLimit,
                blocksOnly / blockLimit);
    std::printf("CPU time         %.3f s of this process (no busy waiting)\n", cpu);
    return elapsed / limit <= 1.03 ? 0 : 3;
}
