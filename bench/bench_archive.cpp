// Archive benchmark. Records stored per second through Store() (new records,
// then the same batch again, when every record is already there), on a SQLite
// file and, with VARNEX_ARCHIVE_TEST_DB set, on that PostgreSQL server; then
// the wall time of `varnex archive pull` against a simulated milk analyzer
// (version 3: firmware code and log 15382..18394) against the line time of
// its cell exchanges at 9,600 baud, unpaced and with every byte paced.
// On PostgreSQL also storing N records (with their values) through Store()
// against `psql` \copy of the same rows into the same tables, several runs.
// With `export` as the first argument instead: `varnex archive export` of
// 10k / 100k / 1M records in each format (--xlsx, --excel-csv, the windows'
// format, --csv), wall time and peak memory of the process, min/median/max,
// and the output checked: its rows and the last row's known cells.
// Usage: bench_archive [batches] (default 20 batches of 1,000 records)
//        bench_archive export [largest] [runs] (default 1000000, 3)
#include "Archive.h"
#include "ArchiveTable.h"
#include "SimAnalyzer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Measures how fast records get into and out of the archive, feeding it made-up records whose
// bytes follow from a running number alone. batch() builds them, and the timing functions store
// them through Archive or have the varnex program export them. lastRowEnd() and checkOutput() work
// out again from the record count what batch() put into the last record, so a change to its bytes,
// dates or group has to be made there as well. main() runs either the export part or the store,
// copy and pull parts, where figures from repeated runs go through spreadOf().
constexpr double kByteMs = 11.0 * 1000.0 / 9600.0; // 8O1
// A byte on the line takes 11 bits (start, 8 data, parity, stop), about 1.146 ms, so the 11 bytes
// of a cell exchange take about 12.6 ms.
constexpr double kReadCellLineMs = 11 * kByteMs;   // 9 out, 2 back

// Record i of batch `number` has the running number k = number * size + i. Batches of one size
// with consecutive numbers therefore continue each other without overlap, which lets exportTimes()
// extend a database later. The letters describe 32 bytes: B 1, six F of 4, W 2, T 2, D 3.
archive::Batch batch(int number, int size, const QString &analyzer = QStringLiteral("bench"))
{
    archive::Batch b;
    b.analyzer = analyzer;
    b.firmware = QStringLiteral("v4701");
    b.seen = QDateTime::currentDateTimeUtc();
    archive::AreaRecords area;
    area.area = QStringLiteral("log");
    area.letters = "BFFFFFFWTD";
    for (int i = 0; i < size; ++i) {
        QByteArray r(32, '\0');
        // The low 24 bits of k go into bytes 1 to 3, which keeps records distinct up to k =
        // 16,777,215. The date can't do that, as it repeats after 252,000 records.
        const int k = number * size + i;
        r[0] = char(1);
        r[1] = char(k & 0xFF);
        r[2] = char((k >> 8) & 0xFF);
        r[3] = char((k >> 16) & 0xFF);
        r[4] = char(0x40); // a float that decodes
        // 08:15 on a day of 2026, in BCD, so that each record has its time.
        r[27] = char(0x15);
        r[28] = char(0x08);
        // Tens go into the high half of the byte and units into the low half. For k = 12345 the
        // day is 12 % 28 + 1 = 13, stored as 0x13. Days stop at 28 so that the date exists in
        // every month.
        r[29] = char(0x10 * ((k / 1000 % 28 + 1) / 10) + (k / 1000 % 28 + 1) % 10);
        // The month moves on every 28,000 records and stays within 1 to 9, where the BCD byte
        // equals the plain number.
        r[30] = char(0x01 + (k / 28000) % 9);
        r[31] = char(0x26);
        area.records.push_back(r);
    }
    b.areas.push_back(area);
    return b;
}

// Opens `db`, which may be a file path or a PostgreSQL URL, and times two passes over the same
// batches. The records are the same in every invocation, so the first pass measures new records
// only on a database that doesn't hold them yet.
void storeRate(const QString &db, const QString &label, int batches)
{
    constexpr int kSize = 1000;
    archive::Archive a;
    if (!a.Open(db)) {
        std::printf("%s: %s\n", qPrintable(label), qPrintable(a.Error()));
        return;
    }
    // The batches are built before the clock starts, so that making the records isn't counted as
    // storing them.
    std::vector<archive::Batch> all;
    for (int i = 0; i < batches; ++i)
        all.push_back(batch(i, kSize));
    for (const bool again : {false, true}) {
        QElapsedTimer t;
        t.start();
        int stored = 0;
        // A Store() that fails adds 0, so a failure shows up as a lower stored count while the
        // rate is still computed from the full number of records.
        for (const archive::Batch &b : all)
            stored += a.Store(b).value_or(0);
        const double s = t.nsecsElapsed() / 1e9;
        std::printf("%-10s %s: %d batches of %d in %.2f s, %.0f records/s, %d stored\n", qPrintable(label),
                    again ? "again" : "new  ", batches, kSize, s, batches * kSize / s, stored);
    }
}

// Runs one pull in a separate process against a simulator living in this one. The wall time
// therefore includes starting the program and opening its database, not just the exchanges.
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
    // The analyzer name differs between the paced and the unpaced pull because main() gives both
    // the same database file; each pull stores under its own name.
    p.start(varnex, {QStringLiteral("archive"), QStringLiteral("pull"), QStringLiteral("--port"), sim.portName(),
                     QStringLiteral("--analyzer"), paced ? QStringLiteral("paced") : QStringLiteral("fast"),
                     QStringLiteral("--db"), db});
    // -1 waits without a limit. The default of 30 seconds could end the wait during a paced pull:
    // 3,013 log cells alone need about 38 seconds of line time.
    p.waitForFinished(-1);
    const double wallMs = t.nsecsElapsed() / 1e6;
    // Read after the program has ended, so the count covers the whole pull. A ratio of 1.00 below
    // would mean that nothing but line time was spent.
    const int cells = sim.cellExchanges();
    const double lineMs = cells * kReadCellLineMs;
    std::printf("pull %-7s exit %d, %d cells: wall %.0f ms, line time %.0f ms, wall/line %.2f\n",
                paced ? "paced" : "unpaced", p.exitCode(), cells, wallMs, lineMs, wallMs / lineMs);
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

// Takes a copy because it sorts. The list must not be empty, which callers ensure by making at
// least one run. With an even number of values the median is the upper of the middle two: of 4
// values, the third.
Spread spreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Splits the database URL into the parts that the raw connection and psql take separately. Any
// `what` other than host, port or user gives the database name, the path without its leading
// slash. A password isn't passed on, so both connections must be able to log in without one from
// here.
QString pgArg(const QString &url, const char *what)
{
    const QUrl u(url);
    if (!qstrcmp(what, "host"))
        return u.host();
    if (!qstrcmp(what, "port"))
        return QString::number(u.port(5432));
    if (!qstrcmp(what, "user"))
        return u.userName();
    return u.path().mid(1);
}

// Writes one value in PostgreSQL's COPY text format. Null becomes \N, which has to be tested
// first, since toString() of a null would give an empty string, a different value. Bytes become
// hex after \\x, which COPY reads as \x, the start of a bytea literal.
QString copyField(const QVariant &v)
{
    if (v.isNull())
        return QStringLiteral("\\N");
    if (v.typeId() == QMetaType::QByteArray)
        return QStringLiteral("\\\\x") + QString::fromLatin1(v.toByteArray().toHex());
    QString t = v.toString();
    // Backslashes are doubled before tabs are replaced; the other way round, the backslash of the
    // new \t would be doubled too and COPY would read a backslash and a t.
    t.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return t;
}

// Store() of N records (batches of 1,000, a transaction each, values with
// them) against psql \copy of the same records and values rows.
void bulkAgainstCopy(const QString &pg, int records, int runs)
{
    constexpr int kSize = 1000;
    std::vector<double> store, copy;
    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-raw"));
    raw.setHostName(pgArg(pg, "host"));
    raw.setPort(pgArg(pg, "port").toInt());
    raw.setUserName(pgArg(pg, "user"));
    raw.setDatabaseName(pgArg(pg, "db"));
    if (!raw.open()) {
        std::printf("PostgreSQL: %s\n", qPrintable(raw.lastError().text()));
        return;
    }
    QTemporaryDir dir;
    for (int run = 0; run < runs; ++run) {
        archive::Archive a;
        if (!a.Open(pg)) {
            std::printf("PostgreSQL: %s\n", qPrintable(a.Error()));
            return;
        }
        // Names of this invocation: a database used before keeps its rows.
        const QString tag = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(run);
        const QString analyzer = QStringLiteral("bulk-") + tag;
        std::vector<archive::Batch> all;
        // Only whole batches are made, so `records` has to be a multiple of 1,000: 20,000 gives 20
        // batches.
        for (int i = 0; i < records / kSize; ++i)
            all.push_back(batch(i, kSize, analyzer));
        QElapsedTimer t;
        t.start();
        int stored = 0;
        for (const archive::Batch &b : all)
            stored += a.Store(b).value_or(0);
        store.push_back(t.nsecsElapsed() / 1e9);
        if (stored != records)
            std::printf("stored %d of %d\n", stored, records);

        // The same rows as COPY text, ids given, under another analyzer.
        QSqlQuery q(raw);
        // The id is needed for the records rows, which refer to the analyzer by id, while the
        // values rows carry its name.
        q.exec(QStringLiteral("INSERT INTO analyzers (name, firmware) VALUES ('copy-%1', 'v4701') "
                              "RETURNING id")
                   .arg(tag));
        q.next();
        const qint64 analyzerId = q.value(0).toLongLong();
        // Ids are chosen here because the values file has to name its records before they are in
        // the database. With 20,000 as the highest id, the copied records get 1,020,000 to
        // 1,039,999; an empty table, whose MAX is null, starts at 1,000,000.
        q.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1000000 FROM records"));
        q.next();
        qint64 id = q.value(0).toLongLong();
        QFile recordsFile(dir.filePath(QStringLiteral("records-%1.txt").arg(run)));
        QFile valuesFile(dir.filePath(QStringLiteral("values-%1.txt").arg(run)));
        recordsFile.open(QIODevice::WriteOnly);
        valuesFile.open(QIODevice::WriteOnly);
        for (const archive::Batch &b : all) {
            const archive::AreaRecords &area = b.areas.front();
            // Hides the counter of the same name above. It pairs each record with its letters for
            // decoding, and decoded[i] below belongs to stored[i].
            std::vector<archive::StoredRecord> stored;
            for (const QByteArray &r : area.records)
                stored.push_back({area.letters, r});
            const std::vector<archive::DecodedRecord> decoded = archive::DecodeRecords(archive::Model::Milk, stored);
            QByteArray rb, vb;
            // The id advances once per record, not per value, so that the values rows of a record
            // share its id.
            for (size_t i = 0; i < stored.size(); ++i, ++id) {
                const archive::DecodedRecord &d = decoded[i];
                // A time that doesn't decode becomes a null of type QString, which copyField()
                // turns into \N; the group below is handled in the same way.
                const QVariant at = d.measuredAt.isValid()
                                        ? QVariant(d.measuredAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                        : QVariant(QMetaType::fromType<QString>());
                const QVariant group = d.group ? QVariant(*d.group) : QVariant(QMetaType::fromType<int>());
                // The fields must stay in the order of the column list in the \copy records
                // command below, as COPY assigns them by position. The same holds for the values
                // rows and their command.
                rb += QStringList{QString::number(id),
                                  QString::number(analyzerId),
                                  area.area,
                                  copyField(area.letters),
                                  copyField(stored[i].data),
                                  b.seen.toString(Qt::ISODateWithMs),
                                  copyField(at),
                                  copyField(group)}
                          .join(QLatin1Char('\t'))
                          .toUtf8()
                      + '\n';
                for (const archive::FieldValue &v : d.values)
                    vb += QStringList{QString::number(id),
                                      QStringLiteral("copy-") + tag,
                                      area.area,
                                      copyField(at),
                                      copyField(group),
                                      v.field,
                                      copyField(v.value ? QVariant(*v.value) : QVariant(QMetaType::fromType<double>())),
                                      v.unit}
                              .join(QLatin1Char('\t'))
                              .toUtf8()
                          + '\n';
            }
            recordsFile.write(rb);
            valuesFile.write(vb);
        }
        // Closing writes out what is still buffered, so psql finds complete files. Building and
        // writing them happens before the clock restarts and isn't part of the copy time.
        recordsFile.close();
        valuesFile.close();
        QProcess psql;
        t.start();
        // The two commands run in turn over one connection, records before the values that refer
        // to them. ON_ERROR_STOP makes a failed copy end psql with a nonzero exit code, which is
        // checked below. The time includes starting psql and connecting.
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-h"), pgArg(pg, "host"), QStringLiteral("-p"), pgArg(pg, "port"),
                    QStringLiteral("-U"), pgArg(pg, "user"), QStringLiteral("-d"), pgArg(pg, "db"),
                    QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                    QStringLiteral("\\copy records (id, analyzer_id, area, letters, data, first_seen, measured_at, "
                                   "group_number) FROM '%1'")
                        .arg(recordsFile.fileName()),
                    QStringLiteral("-c"),
                    QStringLiteral("\\copy record_values (record_id, analyzer, area, measured_at, group_number, field, "
                                   "value, unit) FROM '%1'")
                        .arg(valuesFile.fileName())});
        psql.waitForFinished(-1);
        copy.push_back(t.nsecsElapsed() / 1e9);
        if (psql.exitCode() != 0)
            std::printf("psql: %s\n", psql.readAllStandardError().constData());
    }
    raw.close();
    const Spread s = spreadOf(store), c = spreadOf(copy);
    // The lists hold seconds, so the longest time gives the lowest rate and min and max change
    // places. The last figure is COPY's time over Store's: 1 s against 4 s gives 0.25, meaning
    // Store reaches a quarter of COPY's rate.
    std::printf("PostgreSQL %d records + values, %d runs: Store %.0f / %.0f / %.0f records/s (min/median/max), "
                "psql \\copy %.0f / %.0f / %.0f records/s; median Store/COPY %.2f\n",
                records, runs, records / s.max, records / s.median, records / s.min, records / c.max,
                records / c.median, records / c.min, c.median / s.median);
}

// Wall seconds, peak resident memory (MB) and processor seconds (user and
// system, all threads) of one run of a program. On a loaded machine the
// processor time tells what the wall time would be on a quiet one.
std::tuple<double, double, double> measured(const QString &program, const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        // The byte arrays own the text that argv points into, so the list is filled completely
        // before pointers are taken.
        std::vector<QByteArray> bytes{program.toLocal8Bit()};
        for (const QString &a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout)) {
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers and
        // destructors copied from the parent.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("  %s exited with %d\n", qPrintable(args.join(QLatin1Char(' '))), WEXITSTATUS(status));
    const auto seconds = [](const timeval &v) { return double(v.tv_sec) + v.tv_usec / 1e6; };
    // Linux gives ru_maxrss in kilobytes, hence the division by 1024 for MB.
    return {t.nsecsElapsed() / 1e9, usage.ru_maxrss / 1024.0, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The window's texts of the last of `count` records of batch(): its row in
// its ring of 255, group 1, word 0, 08:15 and its date.
QString lastRowEnd(qint64 count, char separator)
{
    const qint64 k = count - 1;
    const QString date = QStringLiteral("%1/%2/26")
                             .arg(k / 1000 % 28 + 1, 2, 10, QLatin1Char('0'))
                             .arg(1 + k / 28000 % 9, 2, 10, QLatin1Char('0'));
    return QStringList{QStringLiteral("0"), QStringLiteral("08:15"), date}.join(QLatin1Char(separator))
           + QStringLiteral("\r\n");
}

// The output checked against what `count` records of batch() give: the
// number of rows and the last row's known cells. Empty when it matches.
QString checkOutput(const char *format, const QString &file, qint64 count)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("no output");
    if (!qstrcmp(format, "xlsx")) {
        // The sheet's last row element names its row: the header and `count`.
        f.close();
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, QStringLiteral("xl/worksheets/sheet1.xml")});
        qint64 rows = 0;
        QByteArray tail;
        // The sheet is read as a stream, so its unpacked text is never held whole.
        // bytesAvailable() catches output still buffered once waiting reports that no more will
        // come.
        while (unzip.waitForReadyRead(-1) || unzip.bytesAvailable()) {
            const QByteArray chunk = tail + unzip.readAll();
            // The end of the previous chunk is put in front of the new one so that a "<row " split
            // between them is found. Matches lying wholly in that end were counted before and are
            // subtracted.
            rows += chunk.count("<row ") - tail.count("<row ");
            // The kept end also has to reach back to the opening tag of the last row, which is
            // looked for after the loop.
            tail = chunk.right(4096);
        }
        unzip.waitForFinished(-1);
        const QByteArray want = QByteArray("<row r=\"") + QByteArray::number(count + 1) + '"';
        if (rows != count + 1 || !tail.contains(want))
            return QStringLiteral("%1 rows in the sheet").arg(rows);
        return {};
    }
    qint64 lines = 0;
    QByteArray last;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        ++lines;
        last = line;
    }
    // One line more than there are records, for the header.
    if (lines != count + 1)
        return QStringLiteral("%1 lines").arg(lines);
    const QString row = QString::fromUtf8(last);
    // Row numbers run from 1 to 255 and start over: record 10,000 gives 9999 % 255 + 1 = 55.
    const qint64 ring = (count - 1) % 255 + 1;
    bool ok = false;
    if (!qstrcmp(format, "windows"))
        ok = row.startsWith(QStringLiteral("%1\t1\t").arg(ring))
             && row.endsWith(QLatin1Char('\t') + lastRowEnd(count, '\t'));
    else if (!qstrcmp(format, "csv"))
        ok = row.startsWith(QStringLiteral("bench,v4701,log,")) && row.contains(QStringLiteral(",%1,1,").arg(ring))
             && row.endsWith(QLatin1Char(',') + lastRowEnd(count, ','));
    else // the sheet's columns: no ring row numbers
        ok = row.startsWith(QStringLiteral("bench;")) && row.endsWith(QLatin1Char(';') + lastRowEnd(count, ';'));
    return ok ? QString() : QStringLiteral("last row %1").arg(row.trimmed());
}

void exportTimes(const QString &varnex, qint64 largest, int runs)
{
    QTemporaryDir dir;
    // VARNEX_BENCH_KEEP=1 leaves the database for profiling.
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("VARNEX_BENCH_KEEP"));
    // VARNEX_BENCH_DB: a database of batch() records kept between runs,
    // filled only up to what is missing.
    const QString db = qEnvironmentVariableIsEmpty("VARNEX_BENCH_DB") ? dir.filePath(QStringLiteral("export.sqlite"))
                                                                      : qEnvironmentVariable("VARNEX_BENCH_DB");
    std::printf("database %s\n", qPrintable(db));
    archive::Archive a;
    if (!a.Open(db)) {
        std::printf("%s\n", qPrintable(a.Error()));
        return;
    }
    constexpr int kSize = 1000;
    archive::TableQuery all;
    all.area = QStringLiteral("log");
    // Filling continues from this count, taking have / 1000 as the next batch number. A database
    // kept between runs must therefore hold whole batches of batch() and nothing else in this
    // area.
    qint64 have = a.TableCount(all).value_or(0);
    if (qEnvironmentVariableIsSet("VARNEX_BENCH_ONLY_STORE")) {
        for (; have < largest; have += kSize)
            a.Store(batch(int(have / kSize), kSize));
        return;
    }
    // Sizes go upwards because the database only grows. A `largest` of 50,000 measures 10,000 and
    // then 50,000.
    for (const qint64 count : {qint64(10000), qint64(100000), largest}) {
        if (count > largest)
            continue;
        // Records aren't removed again, and an export of more than `count` records would not match
        // what checkOutput() expects.
        if (have > count) {
            std::printf("%lld records: the database holds %lld already\n", count, have);
            continue;
        }
        QElapsedTimer fill;
        fill.start();
        for (; have < count; have += kSize)
            a.Store(batch(int(have / kSize), kSize));
        std::printf("%lld records stored (%.0f s to add)\n", count, fill.nsecsElapsed() / 1e9);
        // Flushed before measured() forks: the child inherits unwritten text, and its freopen
        // would write it out a second time.
        std::fflush(stdout);
        const QString out = dir.filePath(QStringLiteral("out"));
        const std::vector<std::tuple<const char *, QString, QStringList>> formats = {
            {"xlsx", out + QStringLiteral(".xlsx"), {QStringLiteral("--xlsx")}},
            {"excel-csv", out + QStringLiteral(".excel.csv"), {QStringLiteral("--excel-csv")}},
            {"windows", out + QStringLiteral(".txt"), {}},
            {"csv", out + QStringLiteral(".csv"), {QStringLiteral("--csv")}},
        };
        for (const auto &[name, file, args] : formats) {
            std::vector<double> seconds, mb, cpu;
            for (int r = 0; r < runs; ++r) {
                const auto [s, m, c] =
                    measured(varnex, QStringList{QStringLiteral("archive"), QStringLiteral("export"),
                                                 QStringLiteral("--db"), db, QStringLiteral("-o"), file}
                                         + args);
                seconds.push_back(s);
                mb.push_back(m);
                cpu.push_back(c);
            }
            // Runs write to the same file, so the check sees the output of the last one. It is
            // outside the measured time.
            const QString wrong = checkOutput(name, file, count);
            const Spread s = spreadOf(seconds), m = spreadOf(mb), c = spreadOf(cpu);
            std::printf("  export %-9s %8lld records: %.2f / %.2f / %.2f s, processor %.2f / %.2f / %.2f s, "
                        "peak %.0f / %.0f / %.0f MB (min/median/max of %d), output %s\n",
                        name, count, s.min, s.median, s.max, c.min, c.median, c.max, m.min, m.median, m.max, runs,
                        wrong.isEmpty() ? "checked" : qPrintable(QStringLiteral("WRONG: ") + wrong));
            std::fflush(stdout);
            // Removed so that a later, larger export that writes nothing is reported as having no
            // output instead of being judged by this file.
            QFile::remove(file);
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // VARNEX_BENCH_VARNEX: a copy of the program, to go on building meanwhile.
    const QString varnexProgram = qEnvironmentVariableIsEmpty("VARNEX_BENCH_VARNEX")
                                      ? QStringLiteral(VARNEX_EXECUTABLE)
                                      : qEnvironmentVariable("VARNEX_BENCH_VARNEX");
    if (argc > 1 && !qstrcmp(argv[1], "export")) {
        exportTimes(varnexProgram, argc > 2 ? std::atoll(argv[2]) : 1000000,
                    argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
        return 0;
    }
    // Text that isn't a number reads as 0 and is raised to one batch, which also keeps the rates
    // from being computed over no records.
    const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir dir;
    storeRate(dir.filePath(QStringLiteral("bench.sqlite")), QStringLiteral("SQLite"), batches);
    const QString pg = qEnvironmentVariable("VARNEX_ARCHIVE_TEST_DB");
    if (!pg.isEmpty()) {
        storeRate(pg, QStringLiteral("PostgreSQL"), batches);
        bulkAgainstCopy(pg, 20000, 5);
    }
    const QString varnex = QStringLiteral(VARNEX_EXECUTABLE);
    pullTime(varnex, dir.filePath(QStringLiteral("pull.sqlite")), false);
    pullTime(varnex, dir.filePath(QStringLiteral("pull.sqlite")), true);
    return 0;
}
