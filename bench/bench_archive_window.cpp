// The archive window over a large archive (1,000,000 milk log records by
// default): how long it takes to open, filter and chart, and the longest the
// UI thread is held meanwhile, seen by a 1 ms probe timer on that thread
// ("probe gap": the longest time between two of its ticks), and the CPU
// time the thread itself spent within its longest hold ("hold CPU": between
// two ticks; robust on a loaded machine, where the gap also counts the time
// other programs had the processor) and over the whole step.
//   bench_archive_window [records] [runs] [database]
// The database is filled once and kept when named.
#include "Archive.h"
#include "ArchiveWindow.h"

#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

int Bcd(int v)
{
    return (v / 10) * 16 + v % 10;
}

// Record k: group 1..20, fat by k, one record every ten minutes from 2020 on.
QByteArray LogRecord(qint64 k)
{
    const QDateTime t = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(600 * k);
    QByteArray r(12, '\0');
    r[0] = char(1 + k % 20);
    const int fat = int(300 + (k * 7919) % 200);
    r[1] = char(k & 0xFF); // keeps every record's bytes its own
    r[2] = char((k >> 8) & 0xFF);
    r[3] = char((k >> 16) & 0xFF);
    r[5] = char(fat & 0xFF);
    r[6] = char(fat >> 8);
    r[7] = char(Bcd(t.time().minute()));
    r[8] = char(Bcd(t.time().hour()));
    r[9] = char(Bcd(t.date().day()));
    r[10] = char(Bcd(t.date().month()));
    r[11] = char(Bcd(t.date().year() % 100));
    return r;
}

bool Fill(const QString &file, qint64 records)
{
    archive::Archive a;
    if (!a.Open(file)) {
        std::fprintf(stderr, "%s\n", qPrintable(a.Error()));
        return false;
    }
    archive::RecordQuery all;
    if (const auto have = a.List()) {
        qint64 n = 0;
        for (const archive::AreaSummary &s : *have)
            n += s.count;
        if (n >= records)
            return true;
    }
    QElapsedTimer clock;
    clock.start();
    constexpr qint64 kBatch = 20000;
    for (qint64 first = 0; first < records; first += kBatch) {
        archive::Batch b;
        b.analyzer = QStringLiteral("bench");
        b.firmware = QStringLiteral("v4701");
        b.seen = QDateTime::currentDateTimeUtc();
        archive::AreaRecords log;
        log.area = QStringLiteral("log");
        log.letters = "BFWTD";
        for (qint64 k = first; k < std::min(records, first + kBatch); ++k)
            log.records.push_back(LogRecord(k));
        b.areas.push_back(log);
        if (!a.Store(b)) {
            std::fprintf(stderr, "%s\n", qPrintable(a.Error()));
            return false;
        }
    }
    std::printf("filled %lld records in %.1f s\n", records, clock.elapsed() / 1000.0);
    std::fflush(stdout);
    return true;
}

// The calling thread's own CPU time.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs the loop until `done`; the figures of one step.
struct Step {
    double ms = 0;
    double gapMs = 0;
    double cpuMs = 0;
    double holdCpuMs = 0;
};

Step Measure(const char *what, const std::function<void()> &start, const std::function<bool()> &done)
{
    QElapsedTimer clock, sinceTick;
    double gap = 0, holdCpu = 0;
    const double cpu = ThreadCpuMs();
    double tickCpu = cpu;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        gap = std::max(gap, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
        const double now = ThreadCpuMs();
        holdCpu = std::max(holdCpu, now - tickCpu);
        tickCpu = now;
    });
    clock.start();
    sinceTick.start();
    probe.start();
    start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The last stretch up to the end counts too.
    gap = std::max(gap, sinceTick.nsecsElapsed() / 1e6);
    const double end = ThreadCpuMs();
    holdCpu = std::max(holdCpu, end - tickCpu);
    const Step step{clock.nsecsElapsed() / 1e6, gap, end - cpu, holdCpu};
    std::printf("  %-28s %9.1f ms, probe gap %6.1f ms, hold CPU %6.1f ms, UI thread CPU %7.1f ms\n", what, step.ms,
                step.gapMs, step.holdCpuMs, step.cpuMs);
    std::fflush(stdout);
    return step;
}

bool ShownRowsFilled(TArchiveWindow &w)
{
    if (!w.Settled())
        return false;
    const int rows = std::min(w.Model->rowCount(), 30);
    for (int r = 0; r < rows; ++r)
        if (w.Model->data(w.Model->index(r, 0)).toString().isEmpty())
            return false;
    return w.Settled();
}

void Report(const char *what, std::vector<Step> steps)
{
    std::vector<double> ms, gaps, hold, cpu;
    for (const Step &s : steps) {
        ms.push_back(s.ms);
        gaps.push_back(s.gapMs);
        hold.push_back(s.holdCpuMs);
        cpu.push_back(s.cpuMs);
    }
    for (auto *v : {&ms, &gaps, &hold, &cpu})
        std::sort(v->begin(), v->end());
    const auto med = [](const std::vector<double> &v) { return v[v.size() / 2]; };
    std::printf("%-28s min/median/max: time ms %7.1f %7.1f %7.1f  probe gap ms %6.1f %6.1f %6.1f  hold CPU ms %6.1f "
                "%6.1f %6.1f  UI CPU ms %6.1f %6.1f %6.1f\n",
                what, ms.front(), med(ms), ms.back(), gaps.front(), med(gaps), gaps.back(), hold.front(), med(hold),
                hold.back(), cpu.front(), med(cpu), cpu.back());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const qint64 records = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir dir;
    const QString database = argc > 3 ? QString::fromLocal8Bit(argv[3]) : dir.filePath(QStringLiteral("bench.sqlite"));
    if (!Fill(database, records))
        return 1;
    std::vector<Step> open, filter, sort, chart;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<TArchiveWindow> w;
        open.push_back(Measure(
            "open (summary, first page)",
            [&] {
                w = std::make_unique<TArchiveWindow>(database, QStringLiteral("bench"));
                w->show();
            },
            [&] { return w->Model->rowCount() > 0 && ShownRowsFilled(*w); }));
        filter.push_back(Measure(
            "filter by group", [&] { w->spinGroup->setValue(7 + run); }, [&] { return ShownRowsFilled(*w); }));
        sort.push_back(Measure(
            "sort by a column",
            [&] {
                // By a value of the values table: the database sorts a million rows.
                int fat = 0;
                for (int c = 0; c < int(w->Model->Columns().size()); ++c)
                    if (w->Model->Columns()[size_t(c)].header.startsWith(QStringLiteral("Жир")))
                        fat = c;
                w->Model->sort(fat, run % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
            },
            [&] { return ShownRowsFilled(*w); }));
        w->spinGroup->setValue(-1);
        while (!ShownRowsFilled(*w))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        chart.push_back(Measure(
            "chart, all groups", [&] { w->Tabs->setCurrentWidget(w->TabChart); },
            [&] { return w->Settled() && !w->Chart()->series().isEmpty(); }));
    }
    std::printf("archive window, %lld records, %d runs\n", records, runs);
    Report("open (summary, first page)", open);
    Report("filter by group", filter);
    Report("sort by a column", sort);
    Report("chart, all groups", chart);
    return 0;
}
