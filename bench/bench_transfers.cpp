// Transfer benchmark of the device link alone (no window) against the
// simulated analyzer in this process on a pseudo-terminal. Prints the round
// trip per cell (client and simulator together) against the line time, the
// cost of the out-of-step check, the paced elapsed time against the
// line-time bound, the longest stall of a bare event loop and the peak memory
// of this process. The real windows are measured by bench_window.
#include "ComPort.h"
#include "EEP.h"
#include "SimAnalyzer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <sys/resource.h>

namespace {
// One byte of 8O1 at 9,600 baud: 11 bit times.
constexpr double kByteMs = 11.0 * 1000.0 / 9600.0;
constexpr double kReadCellLineMs = 11 * kByteMs;  // 9 out, 2 back
constexpr double kWriteCellLineMs = 13 * kByteMs; // 11 out, 2 back

struct Run {
    double elapsedMs = 0;
    double longestStallMs = 0;
    bool error = true;
};

// Runs one transfer while a 1 ms timer measures how long the event loop is kept from running.
Run transfer(TEEP &eep, bool read, std::uint16_t first, std::uint16_t last)
{
    Run run;
    QEventLoop loop;
    eep.OnCompleteReadWrite = [&](QObject *, bool error) {
        run.error = error;
        loop.quit();
    };
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = sinceTick.nsecsElapsed() / 1e6 - 1.0;
        if (gap > run.longestStallMs)
            run.longestStallMs = gap;
        sinceTick.restart();
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    probe.start();
    if (read)
        eep.ReadBlocks({first, last});
    else
        eep.WriteBlocks({first, last});
    loop.exec();
    run.elapsedMs = clock.nsecsElapsed() / 1e6;
    return run;
}

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool skipPaced = app.arguments().contains(QStringLiteral("--no-paced"));

    SimAnalyzer sim(SimAnalyzer::Model::Milk);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "cannot start the simulated analyzer: %s\n", qPrintable(error));
        return 1;
    }
    TEEP eep;
    eep.Port = sim.portName();

    std::printf("Transfers against the simulated analyzer on %s\n\n", qPrintable(sim.portName()));

    const Run fullRead = transfer(eep, true, kWholeImage.first, kWholeImage.last);
    const double readCostUs = fullRead.elapsedMs * 1000.0 / kImageSize;
    std::printf(
        "fast mode, read 34,816 cells:  %.1f ms, round trip %.1f us per cell = %.2f %% of the %.1f ms line time%s\n",
        fullRead.elapsedMs, readCostUs, readCostUs / (kReadCellLineMs * 10.0), kReadCellLineMs,
        fullRead.error ? "  (FAILED)" : "");

    const Run write = transfer(eep, false, kTemplateFirst, kTemplateLast);
    const double writeCostUs = write.elapsedMs * 1000.0 / kTemplateSize;
    std::printf(
        "fast mode, write 1,038 cells:  %.1f ms, round trip %.1f us per cell = %.2f %% of the %.1f ms line time%s\n",
        write.elapsedMs, writeCostUs, writeCostUs / (kWriteCellLineMs * 10.0), kWriteCellLineMs,
        write.error ? "  (FAILED)" : "");
    std::printf("bare event loop, longest stall during the full read: %.2f ms\n", fullRead.longestStallMs);

    // The out-of-step rule: a look for bytes waiting behind each answer and
    // another before each request, and a quiet listen at the end of each range.
    {
        TComPort port;
        port.SetPort(sim.portName());
        if (port.Open()) {
            constexpr int kLooks = 20000;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < kLooks; ++i)
                port.StaysQuiet(0);
            const double lookUs = 2 * t.nsecsElapsed() / 1e3 / kLooks;
            std::printf("out-of-step check per cell: %.2f us = %.4f %% of the line time; end-of-range listen "
                        "%d ms = %.3f %% of a 1,038-cell read's line time\n",
                        lookUs, lookUs / (kReadCellLineMs * 10.0), TComPort::kQuietMs,
                        TComPort::kQuietMs * 100.0 / (kTemplateSize * kReadCellLineMs));
            port.Close();
        }
    }

    if (!skipPaced) {
        // Three reads at the line's pace, each checked against the analyzer's
        // memory. On such a line the link also listens within long ranges.
        SimFaults paced;
        paced.paced = true;
        sim.setFaults(paced);
        const double bound = kTemplateSize * kReadCellLineMs;
        std::vector<double> ms;
        double longestStall = 0;
        bool wrong = false;
        for (int i = 0; i < 3; ++i) {
            eep.Image.fill(0);
            const Run run = transfer(eep, true, kTemplateFirst, kTemplateLast);
            wrong = wrong || run.error
                    || !std::equal(eep.Image.begin() + kTemplateFirst, eep.Image.begin() + kTemplateLast + 1,
                                   sim.image().begin() + kTemplateFirst);
            ms.push_back(run.elapsedMs);
            longestStall = std::max(longestStall, run.longestStallMs);
        }
        std::sort(ms.begin(), ms.end());
        const int listens = (kTemplateSize - 1) / TComPort::kQuietEveryCells + 1;
        std::printf("paced at 9,600 baud, read 1,038 cells, 3 runs: min %.0f / median %.0f / max %.0f ms, "
                    "bound %.0f ms, median ratio %.4f%s\n",
                    ms[0], ms[1], ms[2], bound, ms[1] / bound, wrong ? "  (FAILED or WRONG BYTES)" : "");
        std::printf("  of which quiet listens: %d x %d ms = %.2f %% of the line time\n", listens, TComPort::kQuietMs,
                    listens * TComPort::kQuietMs * 100.0 / bound);
        std::printf("bare event loop, longest stall during the paced reads: %.2f ms\n", longestStall);
    }
    std::printf("peak resident memory of this process (link and simulator): %ld KiB\n", peakRssKiB());
    return 0;
}
