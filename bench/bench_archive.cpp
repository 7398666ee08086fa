// Archive benchmark. Records stored per second through Store() (new records,
// then the same batch again, when every record is already there), on a SQLite
// file and, with VARNEX_ARCHIVE_TEST_DB set, on that PostgreSQL server; then
// the wall time of `varnex archive pull` against a simulated milk analyzer
// (version 3: firmware code and log 15382..18394) against the line time of
// its cell exchanges at 9,600 baud, unpaced and with every byte paced.
// Usage: bench_archive [batches] (default 20 batches of 1,000 records).
#include "Archive.h"
#include "SimAnalyzer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr double kByteMs = 11.0 * 1000.0 / 9600.0; // 8O1
constexpr double kReadCellLineMs = 11 * kByteMs;   // 9 out, 2 back

archive::Batch batch(int number, int size)
{
    archive::Batch b;
    b.analyzer = QStringLiteral("bench");
    b.firmware = QStringLiteral("v4701");
    b.seen = QDateTime::currentDateTimeUtc();
    archive::AreaRecords area;
    area.area = QStringLiteral("log");
    area.letters = "BFFFFFFWTD";
    for (int i = 0; i < size; ++i) {
        QByteArray r(32, '\0');
        const int k = number * size + i;
        r[0] = char(1);
        r[1] = char(k & 0xFF);
        r[2] = char((k >> 8) & 0xFF);
        r[3] = char((k >> 16) & 0xFF);
        area.records.push_back(r);
    }
    b.areas.push_back(area);
    return b;
}

void storeRate(const QString &db, const QString &label, int batches)
{
    constexpr int kSize = 1000;
    archive::Archive a;
    if (!a.Open(db)) {
        std::printf("%s: %s\n", qPrintable(label), qPrintable(a.Error()));
        return;
    }
    std::vector<archive::Batch> all;
    for (int i = 0; i < batches; ++i)
        all.push_back(batch(i, kSize));
    for (const bool again : {false, true}) {
        QElapsedTimer t;
        t.start();
        int stored = 0;
        for (const archive::Batch &b : all)
            stored += a.Store(b).value_or(0);
        const double s = t.nsecsElapsed() / 1e9;
        std::printf("%-10s %s: %d batches of %d in %.2f s, %.0f records/s, %d stored\n", qPrintable(label),
                    again ? "again" : "new  ", batches, kSize, s, batches * kSize / s, stored);
    }
}

void pullTime(const QString &varnex, const QString &db, bool paced)
{
    SimAnalyzer sim(SimAnalyzer::Model::Milk);
    sim.setVersion(3);
    SimFaults f;
    f.paced = paced;
    sim.setFaults(f);
    QString error;
    if (!sim.start(&error)) {
        std::printf("simulator: %s\n", qPrintable(error));
        return;
    }
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(varnex, {QStringLiteral("archive"), QStringLiteral("pull"), QStringLiteral("--port"), sim.portName(),
                     QStringLiteral("--analyzer"), paced ? QStringLiteral("paced") : QStringLiteral("fast"),
                     QStringLiteral("--db"), db});
    p.waitForFinished(-1);
    const double wallMs = t.nsecsElapsed() / 1e6;
    const int cells = sim.cellExchanges();
    const double lineMs = cells * kReadCellLineMs;
    std::printf("pull %-7s exit %d, %d cells: wall %.0f ms, line time %.0f ms, wall/line %.2f\n",
                paced ? "paced" : "unpaced", p.exitCode(), cells, wallMs, lineMs, wallMs / lineMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir dir;
    storeRate(dir.filePath(QStringLiteral("bench.sqlite")), QStringLiteral("SQLite"), batches);
    const QString pg = qEnvironmentVariable("VARNEX_ARCHIVE_TEST_DB");
    if (!pg.isEmpty())
        storeRate(pg, QStringLiteral("PostgreSQL"), batches);
    const QString varnex = QStringLiteral(VARNEX_EXECUTABLE);
    pullTime(varnex, dir.filePath(QStringLiteral("pull.sqlite")), false);
    pullTime(varnex, dir.filePath(QStringLiteral("pull.sqlite")), true);
    return 0;
}
