// Cost per cell over the three transports of the device link: the
// pseudo-terminal, raw TCP and Telnet (RFC 2217) on loopback, each against
// the simulated analyzer in this process. Several runs of a read and a write
// of the print template area per transport: min / median / max per cell, as
// a share of the cell's line time at 9,600 baud. Every run's bytes are
// checked against the analyzer's memory; a mismatch is reported and fails.
// Also the version query, a short command that opens the port (connects and,
// for Telnet, agrees the line settings), exchanges and closes.
#include "EEP.h"
#include "SimAnalyzer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <optional>
#include <cstdio>
#include <vector>

namespace {
// One byte of 8O1 at 9,600 baud: 11 bit times.
constexpr double kByteMs = 11.0 * 1000.0 / 9600.0;
constexpr double kReadCellLineMs = 11 * kByteMs;  // 9 out, 2 back
constexpr double kWriteCellLineMs = 13 * kByteMs; // 11 out, 2 back
constexpr int kRuns = 7;

// Elapsed milliseconds of one transfer; negative when it failed.
double transfer(TEEP &eep, bool read, std::uint16_t first, std::uint16_t last)
{
    QEventLoop loop;
    bool failed = true;
    eep.OnCompleteReadWrite = [&](QObject *, bool error) {
        failed = error;
        loop.quit();
    };
    QElapsedTimer clock;
    clock.start();
    if (read)
        eep.ReadBlocks({first, last});
    else
        eep.WriteBlocks({first, last});
    loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    return failed ? -1 : ms;
}

QByteArray area(const DeviceImage &image, int first, int last)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()) + first, last - first + 1);
}

struct Figures {
    double min = 0, median = 0, max = 0;
};

Figures figures(std::vector<double> perCellUs)
{
    std::sort(perCellUs.begin(), perCellUs.end());
    return {perCellUs.front(), perCellUs[perCellUs.size() / 2], perCellUs.back()};
}

void print(const char *what, const Figures &f, double lineMs)
{
    std::printf("  %-6s per cell  min %7.1f us  median %7.1f us  max %7.1f us"
                "  = %.2f / %.2f / %.2f %% of the %.1f ms line time\n",
                what, f.min, f.median, f.max, f.min / (lineMs * 10.0), f.median / (lineMs * 10.0),
                f.max / (lineMs * 10.0), lineMs);
}

// Reads and writes the template area kRuns times; false when a run failed
// or moved other bytes than the analyzer holds.
bool measure(SimAnalyzer &sim, const char *name)
{
    TEEP eep;
    eep.Port = sim.portName();
    const int first = kTemplateFirst, last = kTemplateLast, cells = last - first + 1;
    std::vector<double> reads, writes;
    bool ok = true;
    for (int run = 0; run < kRuns && ok; ++run) {
        // Different bytes every run, 0xFF among them (doubled by Telnet).
        DeviceImage image = sim.image();
        for (int a = first; a <= last; ++a)
            image[size_t(a)] = std::uint8_t((a * 37 + run * 11) % 256 == 3 ? 0xFF : (a * 37 + run * 11) % 256);
        sim.setImage(image);
        const double readMs = transfer(eep, true, std::uint16_t(first), std::uint16_t(last));
        ok = readMs >= 0 && area(eep.Image, first, last) == area(sim.image(), first, last);
        if (!ok)
            break;
        reads.push_back(readMs * 1000.0 / cells);

        for (int a = first; a <= last; ++a)
            eep.Image[size_t(a)] = std::uint8_t(255 - eep.Image[size_t(a)]);
        const double writeMs = transfer(eep, false, std::uint16_t(first), std::uint16_t(last));
        ok = writeMs >= 0 && area(sim.image(), first, last) == area(eep.Image, first, last);
        if (ok)
            writes.push_back(writeMs * 1000.0 / cells);
    }
    // Short commands: open, one exchange, close.
    std::vector<double> versions;
    for (int run = 0; run < 3 * kRuns && ok; ++run) {
        QElapsedTimer clock;
        clock.start();
        ok = eep.ReadVersion() == sim.version();
        versions.push_back(clock.nsecsElapsed() / 1e3);
    }
    std::printf("%s (%s), %d runs of %d cells each way%s\n", name, qPrintable(sim.portName()), kRuns, cells,
                ok ? "" : "  FAILED: a transfer failed or its bytes differ");
    if (!versions.empty()) {
        const Figures v = figures(versions);
        std::printf("  version query with open and close  min %7.1f us  median %7.1f us  max %7.1f us\n", v.min,
                    v.median, v.max);
    }
    if (!reads.empty())
        print("read", figures(reads), kReadCellLineMs);
    if (!writes.empty())
        print("write", figures(writes), kWriteCellLineMs);
    return ok;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    bool ok = true;
    const struct {
        const char *name;
        std::optional<SimTransport> network;
    } transports[] = {
        {"pseudo-terminal", std::nullopt},
        {"raw TCP", SimTransport::RawTcp},
        {"Telnet RFC 2217", SimTransport::Rfc2217},
    };
    for (const auto &t : transports) {
        SimAnalyzer sim(SimAnalyzer::Model::Milk);
        QString error;
        const bool started = t.network ? sim.startNetwork(*t.network, 0, &error) : sim.start(&error);
        if (!started) {
            std::fprintf(stderr, "cannot start the simulated analyzer (%s): %s\n", t.name, qPrintable(error));
            return 1;
        }
        ok = measure(sim, t.name) && ok;
    }
    return ok ? 0 : 1;
}
