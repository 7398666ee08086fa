// The real analyzer windows driven through a full snapshot, one window per
// child process (so that its peak memory is the window's own), against the
// simulated analyzer in a process of its own (so that the window process's
// CPU time is the client's alone). Each figure is min / median / max over
// several runs. See the README for what each figure is.
#include "ComPort.h"
#include "EEP.h"
#include "SimAnalyzer.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>

namespace {

// A 1 ms timer that keeps the longest time the event loop could not run it
// (beyond its own millisecond) in `longestMs`, counted from `sinceTick`.
void WatchGaps(QTimer &probe, QElapsedTimer &sinceTick, double &longestMs)
{
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestMs = std::max(longestMs, sinceTick.nsecsElapsed() / 1e6 - 1.0);
        sinceTick.restart();
    });
}

constexpr double kByteMs = 11.0 * 1000.0 / 9600.0; // one byte of 8O1 at 9,600 baud
constexpr double kReadCellLineMs = 11 * kByteMs;   // 9 out, 2 back

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// ---- child: one window, one snapshot ---------------------------------------

// `probed`: the 1 ms gap probe runs; its own wake-ups cost CPU time (about
// half the paced line's figure), so CPU and timings come from unprobed runs.
int runChild(const QString &window, const QString &port, const QString &imageFile, int last, bool probed)
{
    QDialog *form = nullptr;
    TEEP *link = nullptr;
    if (window == QLatin1String("milk")) {
        auto *w = new TForm2(QStringList{port});
        link = w->EEP1;
        form = w;
    } else {
        auto *w = new TForm3(QStringList{port});
        link = w->EEP1;
        form = w;
    }
    form->show();
    auto *combo = form->findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    combo->setCurrentIndex(combo->findText(port));
    auto *button = form->findChild<QPushButton *>(QStringLiteral("btnReadFull"));

    QEventLoop loop;
    bool failed = true;
    QString box;
    double clickMs = 0, completionMs = 0, longestGapMs = 0;
    QElapsedTimer sinceTick, clock;

    // The window's own end handler, view filling included, is timed.
    auto windowHandler = link->OnCompleteReadWrite;
    link->OnCompleteReadWrite = [&](QObject *sender, bool error) {
        QElapsedTimer t;
        t.start();
        windowHandler(sender, error);
        completionMs = t.nsecsElapsed() / 1e6;
        failed = error;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    };
    // Any box means the run went wrong; it is closed and reported.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        if (auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            box = b->text();
            b->reject();
            loop.quit();
        }
    });
    boxes.start(50);
    QTimer probe;
    WatchGaps(probe, sinceTick, longestGapMs);

    double cpuBefore = 0;
    QTimer::singleShot(100, [&] {
        cpuBefore = cpuMs();
        clock.start();
        sinceTick.start();
        if (probed)
            probe.start();
        QElapsedTimer t;
        t.start();
        button->click(); // version and clock exchanges, then the transfer starts
        clickMs = t.nsecsElapsed() / 1e6;
    });
    loop.exec();
    const double elapsedMs = clock.nsecsElapsed() / 1e6;
    const double cpu = cpuMs() - cpuBefore;
    probe.stop();

    QFile f(imageFile);
    const QByteArray expected = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    int differing = 0;
    for (int a = 0; a <= last; ++a)
        if (a >= expected.size() || std::uint8_t(expected[a]) != link->Image[a])
            ++differing;
    // Where the click's time goes: its steps one by one, as the handler
    // takes them, on the same line after the snapshot (the port settled).
    double versionMs = 0, clockMs = 0, startMs = 0;
    if (!failed) {
        bool done = false;
        link->OnCompleteReadWrite = [&](QObject *, bool) {
            done = true;
            loop.quit();
        };
        link->OnStartReadWrite = nullptr;
        link->OnProgressReadWrite = nullptr;
        QElapsedTimer t;
        {
            const TEEP::THold hold(link);
            t.start();
            link->ReadVersion();
            versionMs = t.nsecsElapsed() / 1e6;
            t.restart();
            link->ReadDeviceClock();
            clockMs = t.nsecsElapsed() / 1e6;
            t.restart();
            link->ReadBlocks({kFirmwareFirst, kFirmwareFirst});
        } // the hold ends with the click, as in the window
        startMs = t.nsecsElapsed() / 1e6;
        if (!done)
            loop.exec();
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    if (probed)
        std::printf("longest_gap_ms %.3f\ncpu_probed_ms %.3f\n", longestGapMs, cpu);
    else
        std::printf("cpu_ms %.3f\nclick_version_ms %.3f\nclick_clock_ms %.3f\nclick_start_ms %.3f\n", cpu, versionMs,
                    clockMs, startMs);
    std::printf("failed %d\nclick_ms %.3f\ncompletion_ms %.3f\nelapsed_ms %.3f\nbytes_differing %d\npeak_kib %ld\n",
                failed || !box.isEmpty() ? 1 : 0, clickMs, completionMs, elapsedMs, differing, u.ru_maxrss);
    if (!box.isEmpty())
        std::printf("box %s\n", qPrintable(box));
    delete form;
    return 0;
}

// ---- parent -----------------------------------------------------------------

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats stats(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

QString fmt(const Stats &s, int decimals = 1)
{
    return QStringLiteral("%1 / %2 / %3")
        .arg(s.min, 0, 'f', decimals)
        .arg(s.median, 0, 'f', decimals)
        .arg(s.max, 0, 'f', decimals);
}

// varnex-sim in a process of its own; its first line is the port.
struct SimProcess {
    QProcess process;
    QString port;
    bool start(const QStringList &args)
    {
        process.start(QStringLiteral(VARNEX_SIM_EXECUTABLE), args);
        if (!process.waitForStarted() || !process.waitForReadyRead(5000))
            return false;
        port = QString::fromLocal8Bit(process.readLine()).trimmed();
        return !port.isEmpty();
    }
    ~SimProcess()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

struct Scenario {
    const char *title;
    const char *window;
    const char *model;
    int version;
    int last;
    bool paced;
    int runs;
};

void runScenario(const Scenario &s, const QString &imageFile, const QString &self)
{
    SimProcess sim;
    QStringList simArgs = {"--model", s.model, "--version", QString::number(s.version), "--image", imageFile};
    if (s.paced)
        simArgs << "--paced";
    if (!sim.start(simArgs)) {
        std::printf("%s: the simulated analyzer did not start\n", s.title);
        return;
    }
    std::map<QString, std::vector<double>> values;
    int failures = 0;
    // Each run twice: without the gap probe (every figure but the gap) and
    // with it (the gap, and the CPU time the probe adds).
    for (int i = 0; i < 2 * s.runs; ++i) {
        const bool probed = i % 2 == 1;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(self,
                    {probed ? "--child-probed" : "--child", s.window, sim.port, imageFile, QString::number(s.last)});
        child.waitForFinished(-1);
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            const int space = line.indexOf(' ');
            // The unprobed run's timings only; the probed one adds its own.
            const QString key = QString::fromLatin1(line.left(space));
            const bool timing = key != QLatin1String("failed") && key != QLatin1String("bytes_differing")
                                && key != QLatin1String("longest_gap_ms") && key != QLatin1String("cpu_probed_ms");
            if (space > 0 && !line.startsWith("box") && !(probed && timing))
                values[key].push_back(line.mid(space + 1).toDouble());
            else if (line.startsWith("box"))
                std::printf("  box: %s\n", line.mid(4).constData());
        }
        if (values["failed"].empty() || values["failed"].back() != 0)
            ++failures;
        // Runs on a fresh port state: no late-answer guard carried over.
    }
    const int cells = s.last + 1;
    std::vector<double> cpuPerCellUs, cpuProbedPerCellUs, roundTripUs, lineRatio, peakMiB;
    for (size_t i = 0; i < values["cpu_ms"].size(); ++i) {
        cpuPerCellUs.push_back(values["cpu_ms"][i] * 1000.0 / cells);
        roundTripUs.push_back(values["elapsed_ms"][i] * 1000.0 / cells);
        lineRatio.push_back(values["elapsed_ms"][i] / (cells * kReadCellLineMs));
        peakMiB.push_back(values["peak_kib"][i] / 1024.0);
    }
    for (double ms : values["cpu_probed_ms"])
        cpuProbedPerCellUs.push_back(ms * 1000.0 / cells);
    std::vector<double> differing = values["bytes_differing"];
    const double worstDiffering = differing.empty() ? -1 : *std::max_element(differing.begin(), differing.end());
    std::printf("%s: %d cells, %d runs%s (min / median / max)\n", s.title, cells, s.runs,
                failures ? qPrintable(QStringLiteral(", %1 FAILED").arg(failures)) : "");
    std::printf("  stall at the click (version, clock, start): %s ms\n", qPrintable(fmt(stats(values["click_ms"]), 2)));
    std::printf("    of which version query:                   %s ms\n",
                qPrintable(fmt(stats(values["click_version_ms"]), 2)));
    std::printf("    of which clock read:                      %s ms\n",
                qPrintable(fmt(stats(values["click_clock_ms"]), 2)));
    std::printf("    of which transfer start:                  %s ms\n",
                qPrintable(fmt(stats(values["click_start_ms"]), 2)));
    std::printf("  stall at completion (end handler, views):   %s ms\n",
                qPrintable(fmt(stats(values["completion_ms"]), 2)));
    std::printf("  longest event-loop gap, click to end (1 ms probe run): %s ms\n",
                qPrintable(fmt(stats(values["longest_gap_ms"]), 2)));
    std::printf("  click to end:                               %s ms = %s x the line time (%.0f ms)\n",
                qPrintable(fmt(stats(values["elapsed_ms"]), 0)), qPrintable(fmt(stats(lineRatio), 3)),
                cells * kReadCellLineMs);
    std::printf("  round trip per cell:                        %s us (line time %.0f us)\n",
                qPrintable(fmt(stats(roundTripUs), 1)), kReadCellLineMs * 1000);
    std::printf("  window process CPU per cell:                %s us = %s %% of the line time\n",
                qPrintable(fmt(stats(cpuPerCellUs), 1)),
                qPrintable(fmt(stats([&] {
                                   std::vector<double> r;
                                   for (double v : cpuPerCellUs)
                                       r.push_back(v / (kReadCellLineMs * 10.0));
                                   return r;
                               }()),
                               3)));
    std::printf("  the same with the 1 ms gap probe running:   %s us\n", qPrintable(fmt(stats(cpuProbedPerCellUs), 1)));
    std::printf("  window process peak memory:                 %s MiB\n", qPrintable(fmt(stats(peakMiB), 1)));
    std::printf("  bytes read that differ from the analyzer:   %.0f (worst run)\n\n", worstDiffering);
}

// A silent analyzer: each short command must return within the read
// time-out plus scheduling; the next command within the guard time waits
// out the rest of it.
void silentBound(int runs)
{
    SimProcess sim;
    if (!sim.start({"--model", "milk", "--silent"})) {
        std::printf("silent analyzer: the simulated analyzer did not start\n");
        return;
    }
    constexpr double kSchedulingMs = 50;
    TEEP eep;
    eep.Port = sim.port;
    std::vector<double> first, next;
    for (int i = 0; i < runs; ++i) {
        TComPort::WaitOutGuard(sim.port);
        QElapsedTimer t;
        t.start();
        eep.ReadVersion();
        first.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        eep.ReadVersion();
        next.push_back(t.nsecsElapsed() / 1e6);
    }
    const Stats f = stats(first);
    std::printf("silent analyzer, %d runs (min / median / max)\n", runs);
    std::printf("  short command:                     %s ms; bound %d + %.0f ms %s\n", qPrintable(fmt(f, 1)),
                TComPort::kReadTimeoutMs, kSchedulingMs,
                f.max <= TComPort::kReadTimeoutMs + kSchedulingMs ? "held" : "EXCEEDED");
    std::printf("  the next one at once (pays guard): %s ms\n\n", qPrintable(fmt(stats(next), 1)));
}

// A device server that takes connections and never says a word: one click
// of the milk window, reading its main tab, until the box about it. The
// longest time the event loop got no turn is the stall a person feels.
void silentServerStall(int runs)
{
    QTcpServer server; // never served: the system completes the connections
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::printf("silent device server: cannot listen\n");
        return;
    }
    std::printf("silent device server, one click (read, main tab), %d runs (min / median / max)\n", runs);
    for (const char *scheme : {"socket", "rfc2217"}) {
        const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(server.serverPort());
        std::vector<double> stalls, clicks;
        QString box;
        for (int i = 0; i < runs; ++i) {
            TForm2 form{QStringList{}};
            form.show();
            form.findChild<QComboBox *>(QStringLiteral("ComboBox1"))->setEditText(url);
            auto *button = form.findChild<QPushButton *>(QStringLiteral("btnRead"));
            QEventLoop loop;
            double longestGapMs = 0;
            QElapsedTimer sinceTick;
            QTimer probe;
            WatchGaps(probe, sinceTick, longestGapMs);
            // The box ends the measurement: its own loop would tick on.
            QTimer boxes;
            QObject::connect(&boxes, &QTimer::timeout, [&] {
                if (auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    probe.stop();
                    box = b->text();
                    b->reject();
                }
            });
            boxes.start(5);
            QTimer::singleShot(50, [&] {
                sinceTick.start();
                probe.start();
                QElapsedTimer t;
                t.start();
                button->click();
                clicks.push_back(t.nsecsElapsed() / 1e6);
                probe.stop();
                loop.quit();
            });
            loop.exec();
            stalls.push_back(longestGapMs);
        }
        std::printf("  %-8s click handler (box answered) %s ms; longest stall %s ms (box: %s)\n", scheme,
                    qPrintable(fmt(stats(clicks), 0)), qPrintable(fmt(stats(stalls), 1)), qPrintable(box));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    // The windows are measured without a display; drawing is not the point.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && (args[1] == QLatin1String("--child") || args[1] == QLatin1String("--child-probed")))
        return runChild(args[2], args[3], args[4], args[5].toInt(), args[1] == QLatin1String("--child-probed"));

    auto option = [&](const QString &name, int fallback) {
        const int i = args.indexOf(name);
        return i > 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
    };
    const int runs = option(QStringLiteral("--runs"), 5);
    const int pacedRuns = option(QStringLiteral("--paced-runs"), 1);
    const bool beveragePaced = args.contains(QStringLiteral("--beverage-paced"));

    QTemporaryDir dir;
    const QString milkImage = dir.filePath(QStringLiteral("milk.bin"));
    const QString beverageImage = dir.filePath(QStringLiteral("beverage.bin"));
    for (const auto &[name, model] :
         {std::pair{milkImage, SimAnalyzer::Model::Milk}, std::pair{beverageImage, SimAnalyzer::Model::Beverage}}) {
        QFile f(name);
        const DeviceImage image = SimAnalyzer::defaultImage(model);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(reinterpret_cast<const char *>(image.data()), kImageSize) != kImageSize)
            return 1;
    }

    std::printf("Full snapshots through the real windows (offscreen), simulated analyzer in its own process\n\n");
    const Scenario scenarios[] = {
        {"milk window, fast line", "milk", "milk", 4, kImageSize - 1, false, runs},
        {"beverage window, fast line", "beverage", "beverage", 64, kImageSize - 1, false, runs},
        {"milk window, paced 9,600 baud line (version 1)", "milk", "milk", 1, kSnapshotLowBank.last, true, pacedRuns},
        {"beverage window, paced 9,600 baud line", "beverage", "beverage", 64, kImageSize - 1, true,
         beveragePaced ? pacedRuns : 0},
    };
    const bool silentOnly = args.contains(QStringLiteral("--silent-only"));
    for (const Scenario &s : scenarios)
        if (s.runs > 0 && !silentOnly)
            runScenario(s, QByteArray(s.model) == "milk" ? milkImage : beverageImage, args[0]);
    silentBound(runs);
    silentServerStall(runs);
    return 0;
}
