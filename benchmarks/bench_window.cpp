// How long the window thread goes without processing its messages while
// the main window polls the device simulator: a 1 ms precise timer notes
// every gap between its ticks. Prints the gap percentiles against the
// targets (p99.9 under 5 ms, max under 20 ms). Beside them it prints the same
// figures for a plain thread that sleeps 1 ms at a time, outside Qt: what the
// machine itself adds (a busy or virtual machine stretches every gap).
//
//   km7bench_window [seconds=30] [StatInterval ms=200]
#include "config/ui/UFormSetup.h"
#include "monitor/ui/Program.h"

#include "../tests/SimProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int interval = argc > 2 ? std::atoi(argv[2]) : 200;

    TempDir dir;
    SimProcess sim({"--dynamic", "--set", "model=3", "--set", "port1=4", "--set", "vxip=0x34"}, dir.file("ann"),
                   "ttySIMb");
    if (!sim.ok()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    WriteText(dir.file("km7tl.ini"), "[Settings]\r\nCOMPort=ttySIMb\r\nCreateLogFile=yes\r\nStatInterval=" +
                                         std::to_string(interval) + "\r\n");
    TFormMain::Environment env;
    env.settingsPath = dir.file("km7tl.ini");
    env.libraryPath = KM7_SERIAL_LIB;
    env.ports.announceFolder = dir.file("ann");
    env.ports.sysClassTty = dir.file("nosys");
    env.logDirectory = dir.path();
    const ProgramWindows windows = CreateProgramWindows(env);
    TFormMain& main = *windows.main;
    main.show();
    main.RzToolButtonState->click();
    if (!main.RzToolButtonState->isChecked()) {
        std::fprintf(stderr, "no connection: %s\n", main.RzStatusPaneMessage->text().toUtf8().constData());
        return 1;
    }

    // The machine's own gaps, measured at the same time.
    std::vector<double> baseline;
    baseline.reserve(static_cast<std::size_t>(seconds) * 1100);
    std::atomic<bool> stop{false};
    std::thread reference([&] {
        using Clock = std::chrono::steady_clock;
        auto before = Clock::now();
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = Clock::now();
            baseline.push_back(std::chrono::duration<double, std::milli>(now - before).count());
            before = now;
        }
    });

    std::vector<double> gaps;
    gaps.reserve(static_cast<std::size_t>(seconds) * 1100);
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(static_cast<double>(now - last) / 1e6);
        last = now;
        if (now > static_cast<qint64>(seconds) * 1000000000LL)
            app.quit();
    });
    tick.start(1);
    app.exec();
    tick.stop();
    stop = true;
    reference.join();
    main.RzToolButtonState->click();
    main.close();

    std::sort(gaps.begin(), gaps.end());
    std::sort(baseline.begin(), baseline.end());
    auto pctOf = [](const std::vector<double>& v, double p) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
    };
    auto pct = [&](double p) { return pctOf(gaps, p); };
    const double p999 = pct(0.999), worst = gaps.empty() ? 0.0 : gaps.back();
    std::printf("event-loop gaps over %d s of polling every %d ms (%zu ticks of a 1 ms timer):\n", seconds, interval,
                gaps.size());
    std::printf("  p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms (target < 5), max %.2f ms (target < 20)\n", pct(0.5),
                pct(0.99), p999, worst);
    std::printf("  the machine alone (a plain thread sleeping 1 ms): p50 %.2f ms, p99.9 %.2f ms, max %.2f ms\n",
                pctOf(baseline, 0.5), pctOf(baseline, 0.999), baseline.empty() ? 0.0 : baseline.back());
    std::printf("  %s\n", p999 < 5.0 && worst < 20.0 ? "within the targets" : "OUTSIDE the targets");
    return 0;
}
