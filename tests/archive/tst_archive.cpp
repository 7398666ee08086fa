// varnex archive, run as a user runs it, against simulated analyzers served
// from this process over their pseudo-terminals. The database is a fresh
// SQLite file per test, or the PostgreSQL server named by
// VARNEX_ARCHIVE_TEST_DB (emptied before each test).
#include "Archive.h"
#include "EEP.h"
#include "ProgramRun.h"
#include "RecordFixture.h"
#include "ArchiveFiles.h"
#include "ArchiveTable.h"
#include "TestFiles.h"
#include "TestLocales.h"
#include "RecordArea.h"
#include "CodePage.h"
#include "DeviceInfo.h"
#include "SimAnalyzer.h"
#include "TextGrid.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSet>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <signal.h>
#include <unistd.h>

namespace {

const QString kVarnex = QStringLiteral(VARNEX_EXECUTABLE);
const QString kSim = QStringLiteral(VARNEX_SIM_EXECUTABLE);

using Run = testsupport::ProgramRun;

// No row here is about how late an answer may come: on a loaded machine one
// can come later than the line's own time-out, which the allowance covers.
QProcessEnvironment unhurried()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNEX_READ_ALLOWANCE_MS"), QStringLiteral("1000"));
    return env;
}

Run varnex(const QStringList &args, const QProcessEnvironment &env = unhurried())
{
    return testsupport::runProgram(kVarnex, args, 300000, QString(), env);
}

std::unique_ptr<SimAnalyzer> startSim(SimAnalyzer::Model model)
{
    auto sim = std::make_unique<SimAnalyzer>(model);
    QString error;
    if (!sim->start(&error))
        qWarning("simulator: %s", qPrintable(error));
    return sim;
}

SimAnalyzer::Model modelOf(const QString &area)
{
    return area == QLatin1String("log") ? SimAnalyzer::Model::Milk : SimAnalyzer::Model::Beverage;
}

int addressOf(const QString &area)
{
    if (area == QLatin1String("log"))
        return kMilkLogAddress;
    return area == QLatin1String("notepad") ? kUsrPadAddress : kPadAddress;
}

// Slot sizes of the simulator's default areas.
int slotSizeOf(const QString &area)
{
    return area == QLatin1String("measurements") ? 116 : 32;
}

// A new measurement numbered k: zero floats, 12:30, 01/01/26 (1.01.26 for
// the beverage letters); the number goes into the group byte (and the
// beverage id) so that every k gives other bytes.
QByteArray newRecord(const QString &area, int k)
{
    QByteArray r(slotSizeOf(area), '\0');
    const int n = r.size();
    if (area == QLatin1String("log")) {
        r[0] = char(k);
        r[n - 5] = char(0x30); // minutes, BCD
        r[n - 4] = char(0x12); // hours
        r[n - 3] = char(0x01);
        r[n - 2] = char(0x01);
        r[n - 1] = char(0x26);
    } else {
        r[0] = char(k);
        r[4] = char(k);
        r[n - 5] = char(30);
        r[n - 4] = char(12);
        r[n - 3] = char(1);
        r[n - 2] = char(1);
        r[n - 1] = char(26);
    }
    return r;
}

// Slot bytes of the area as the ring holds them, oldest first.
QList<QByteArray> ringRecords(const DeviceImage &image, int address, int size)
{
    const int n = image[address];
    const int c = image[address + n + 1];
    const int newest = image[address + n + 2];
    QList<QByteArray> out;
    for (int r = 0; r < c; ++r) {
        const int slot = (newest + 1 + r) % c;
        out << QByteArray(reinterpret_cast<const char *>(image.data()) + address + n + 3 + slot * size, size);
    }
    return out;
}

QByteArray imageBytes(const DeviceImage &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()), int(image.size()));
}

// A spreadsheet file as Python's readers see it (read_sheets.py).
QJsonDocument readSheets(const QString &kind, const QString &file)
{
    const Run r = testsupport::runProgram(QStringLiteral("/usr/bin/python3"),
                                          {QStringLiteral(VARNEX_READ_SHEETS), kind, file}, 60000);
    if (r.exitCode != 0)
        qWarning("read_sheets.py: %s", r.err.constData());
    return QJsonDocument::fromJson(r.out);
}

using testsupport::readFile;
using testsupport::writeFile;

// A plain connection to the test database, beside the tool's own.
QSqlDatabase openRaw(const QString &database, const QString &name)
{
    const bool postgres = database.startsWith(QLatin1String("postgres"));
    QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    if (postgres) {
        const QUrl u(database);
        db.setHostName(u.host());
        db.setPort(u.port(5432));
        db.setUserName(u.userName());
        db.setDatabaseName(u.path().mid(1));
    } else {
        db.setDatabaseName(database);
    }
    db.open();
    return db;
}

// A milk log record "BFWTD" for trends: group, a float that makes the
// bytes the record's own, fat as a word, time and date (no date: day 0).
QByteArray trendRecord(int k, int group, int fat, const QDateTime &at, bool dated)
{
    const auto bcd = [](int v) { return char((v / 10) * 16 + v % 10); };
    QByteArray r(12, '\0');
    r[0] = char(group);
    r[1] = char(k & 0xFF);
    r[2] = char((k >> 8) & 0xFF);
    r[5] = char(fat & 0xFF);
    r[6] = char(fat >> 8);
    r[7] = bcd(at.time().minute());
    r[8] = bcd(at.time().hour());
    r[9] = dated ? bcd(at.date().day()) : char(0);
    r[10] = bcd(at.date().month());
    r[11] = bcd(at.date().year() % 100);
    return r;
}

} // namespace

class TestArchive : public QObject {
    Q_OBJECT

private slots:
    void init();

    void pullStoresOnlyNewRecords_data();
    void pullStoresOnlyNewRecords();
    void wrappedRing();
    void pullReadsOnlyWhatIsNew_data();
    void pullReadsOnlyWhatIsNew();
    void statusForMonitoring();
    void pullAsTheUnitRunsIt();
    void twoAnalyzersOneDatabase();
    void lineCutStoresNothing_data();
    void lineCutStoresNothing();
    void importTwiceStoresOnce();
    void exportEqualsWindowExport_data();
    void exportEqualsWindowExport();
    void exportCsvAndTimeFilter();
    void exportNeedsOneArea();
    void streamedExportEqualsWholeGrid_data();
    void streamedExportEqualsWholeGrid();
    void listSummary();
    void newerSchemaRefused();
    void defaultDatabaseInDataFolder();
    void refusedVersion();
    void measuredDuringPulls();
    void hostileRowRefused_data();
    void hostileRowRefused();
    void damagedFileFailsReads_data();
    void damagedFileFailsReads();
    void neverAnsweringServerEndsWithinBound();
    void lockedArchiveEndsWithinBound();
    void frozenServerEndsPullWithinBound();
    void importsRaceIntoFreshArchive();
    void databaseRefused_data();
    void databaseRefused();
    void emptyFileBecomesArchive();
    void timeBoundsAreTimes_data();
    void timeBoundsAreTimes();
    void pullChecksDatabaseFirst_data();
    void pullChecksDatabaseFirst();
    void namesPrintedAsTheyAre_data();
    void namesPrintedAsTheyAre();
    void flippedNibble_data();
    void flippedNibble();
    void verifiedPullWhileMeasuring_data();
    void verifiedPullWhileMeasuring();
    void valuesAsTheWindowsShow_data();
    void valuesAsTheWindowsShow();
    void xlsxReadBack();
    void excelCsvReadBack_data();
    void excelCsvReadBack();
    void excelCsvCellsAsQLocaleWritesThem_data();
    void excelCsvCellsAsQLocaleWritesThem();
    void groupStatement();
    void trendThinnedInTheDatabase_data();
    void trendThinnedInTheDatabase();
    void gapOnlyWhenRingTurnedOver_data();
    void gapOnlyWhenRingTurnedOver();

private:
    // Makes the archive one of schema version 1 (records and analyzers only)
    // or 2 (with the pulls' tables, without values).
    void downgradeTo(int version);
    QStringList db() const { return {QStringLiteral("--db"), m_db}; }
    std::vector<archive::ArchivedRecord> stored(const QString &analyzer = {}, const QString &area = {});
    Run pull(const SimAnalyzer &sim, const QString &analyzer, const QProcessEnvironment &env = unhurried());
    // The records an analyzer with this memory holds, stored by `archive
    // import` of the image: for tests of what is done with stored records,
    // where the line is not under test.
    Run importImage(const DeviceImage &image, const QString &analyzer);
    // The image as a file in the test's folder.
    QString memoryFile(const DeviceImage &image);
    // What a good whole pull of the analyzer leaves in the archive (its
    // rings' records and marks, the pull), stored here without the line:
    // for tests of the pulls that follow one.
    void storeAsPulled(const SimAnalyzer &sim, const QString &analyzer);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_db;
};

void TestArchive::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString url = qEnvironmentVariable("VARNEX_ARCHIVE_TEST_DB");
    if (url.isEmpty()) {
        m_db = m_dir->filePath(QStringLiteral("archive.sqlite"));
        return;
    }
    m_db = url;
    {
        QSqlDatabase pg = openRaw(m_db, QStringLiteral("cleanup"));
        QVERIFY2(pg.isOpen(), qPrintable(pg.lastError().text()));
        QSqlQuery q(pg);
        QVERIFY(q.exec(QStringLiteral(
            "DROP TABLE IF EXISTS record_values, acks, pulls, ring_marks, records, analyzers, schema_version")));
        pg.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cleanup"));
}

std::vector<archive::ArchivedRecord> TestArchive::stored(const QString &analyzer, const QString &area)
{
    archive::Archive a;
    if (!a.Open(m_db)) {
        qWarning("%s", qPrintable(a.Error()));
        return {};
    }
    return a.Records({analyzer, area, {}, {}}).value_or(std::vector<archive::ArchivedRecord>{});
}

Run TestArchive::pull(const SimAnalyzer &sim, const QString &analyzer, const QProcessEnvironment &env)
{
    return varnex(QStringList{QStringLiteral("archive"), QStringLiteral("pull"), QStringLiteral("--port"),
                              sim.portName(), QStringLiteral("--analyzer"), analyzer}
                      + db(),
                  env);
}

QString TestArchive::memoryFile(const DeviceImage &image)
{
    const QString file = m_dir->filePath(QStringLiteral("memory.bin"));
    if (!writeFile(file, imageBytes(image)))
        qWarning("%s: not written", qPrintable(file));
    return file;
}

void TestArchive::storeAsPulled(const SimAnalyzer &sim, const QString &analyzer)
{
    const DeviceImage image = sim.image();
    archive::Batch batch;
    batch.analyzer = analyzer;
    if (archive::FirmwareReadable(sim.version()))
        batch.firmware = FirmwareCodeText(image);
    batch.seen = QDateTime::currentDateTimeUtc();
    for (const archive::AreaRead &area : archive::PullAreas(sim.version())) {
        batch.areas.push_back(archive::ExtractRecords(image, area));
        batch.areas.back().mark = archive::MarkOf(image, area);
    }
    batch.outcome = archive::PullOutcome{};
    archive::Archive a;
    QVERIFY2(a.Open(m_db), qPrintable(a.Error()));
    QVERIFY2(a.Store(batch), qPrintable(a.Error()));
}

Run TestArchive::importImage(const DeviceImage &image, const QString &analyzer)
{
    return varnex(QStringList{QStringLiteral("archive"), QStringLiteral("import"), memoryFile(image),
                              QStringLiteral("--analyzer"), analyzer}
                  + db());
}

void TestArchive::pullStoresOnlyNewRecords_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("firstPull"); // records of all areas of the analyzer
    QTest::addColumn<QString>("firmware");
    QTest::newRow("milk log") << "log" << 16 << "v4701";
    QTest::newRow("beverage measurements") << "measurements" << 34 << "s4801";
}

void TestArchive::pullStoresOnlyNewRecords()
{
    QFETCH(QString, area);
    QFETCH(int, firstPull);
    QFETCH(QString, firmware);
    auto sim = startSim(modelOf(area));
    Run r = pull(*sim, QStringLiteral("lab"));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("сохранено новых %1").arg(firstPull).toUtf8()), r.out + r.err);
    const int before = int(stored(QStringLiteral("lab"), area).size());

    const QList<QByteArray> added = {newRecord(area, 101), newRecord(area, 102), newRecord(area, 103)};
    for (const QByteArray &rec : added)
        QVERIFY(sim->appendRecord(addressOf(area), rec));
    r = pull(*sim, QStringLiteral("lab"));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("сохранено новых 3"), r.out + r.err);

    const auto records = stored(QStringLiteral("lab"), area);
    QCOMPARE(int(records.size()), before + 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(records[size_t(before + i)].data, added[i]);
        QCOMPARE(records[size_t(before + i)].firmware, firmware);
    }
    // The first pull's records are the ring's, oldest first.
    const QList<QByteArray> ring =
        ringRecords(SimAnalyzer::defaultImage(modelOf(area)), addressOf(area), slotSizeOf(area));
    QCOMPARE(records.front().data, ring.front());
    QCOMPARE(records[size_t(before - 1)].data, ring.back());

    // Nothing new: nothing stored.
    r = pull(*sim, QStringLiteral("lab"));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("сохранено новых 0"), r.out);
}

void TestArchive::wrappedRing()
{
    // 16 slots, newest 6: twelve more run through slots 7..15 and on to 0..2.
    auto sim = startSim(SimAnalyzer::Model::Milk);
    storeAsPulled(*sim, QStringLiteral("lab"));
    QList<QByteArray> added;
    for (int k = 0; k < 12; ++k) {
        added << newRecord(QStringLiteral("log"), 200 + k);
        QVERIFY(sim->appendRecord(kMilkLogAddress, added.back()));
    }
    const int n = 10; // "BFFFFFFWTD"
    QCOMPARE(int(sim->byte(kMilkLogAddress + n + 2)), 2);
    Run r = pull(*sim, QStringLiteral("lab"));
    QCOMPARE(r.exitCode, 0);
    // Only the slots written since the last pull are read.
    QVERIFY2(r.out.contains("прочитано записей 12, сохранено новых 12"), r.out + r.err);
    const auto records = stored();
    QCOMPARE(int(records.size()), 28);
    for (int k = 0; k < 12; ++k)
        QCOMPARE(records[size_t(16 + k)].data, added[k]);

    // The whole ring replaced: 16 more, each stored once, in ring order; the
    // newest index is back where it was, and the pull tells the turnover
    // by the bytes of the slot it stopped at.
    QList<QByteArray> more;
    for (int k = 0; k < 16; ++k) {
        more << newRecord(QStringLiteral("log"), 10 + k);
        QVERIFY(sim->appendRecord(kMilkLogAddress, more.back()));
    }
    r = pull(*sim, QStringLiteral("lab"));
    QVERIFY2(r.out.contains("прочитано записей 16, сохранено новых 16"), r.out + r.err);
    QCOMPARE(r.errText(), QStringLiteral("varnex: Область log: с прошлого чтения кольцо прибора перезаписано "
                                         "целиком, часть записей могла пропасть\n"));
    const auto all = stored();
    QCOMPARE(int(all.size()), 44);
    for (int k = 0; k < 16; ++k)
        QCOMPARE(all[size_t(28 + k)].data, more[k]);
}

void TestArchive::pullReadsOnlyWhatIsNew_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<bool>("verify");
    for (const char *area : {"log", "notepad", "measurements"}) {
        QTest::addRow("%s", area) << area << false;
        QTest::addRow("%s --verify", area) << area << true;
    }
}

// A pull after the first reads a handful of cells, plus the new records'
// slots (twice with --verify), and stores what a pull of the whole ring
// stores.
void TestArchive::pullReadsOnlyWhatIsNew()
{
    QFETCH(QString, area);
    QFETCH(bool, verify);
    const int reads = verify ? 2 : 1;
    auto sim = startSim(modelOf(area));
    const QString whole = m_dir->filePath(QStringLiteral("whole.sqlite"));
    if (!qEnvironmentVariableIsEmpty("VARNEX_ARCHIVE_TEST_DB"))
        QSKIP("a second database is a SQLite file");
    const QStringList args = {QStringLiteral("archive"), QStringLiteral("pull"),       QStringLiteral("--port"),
                              sim->portName(),           QStringLiteral("--analyzer"), QStringLiteral("lab")};
    const QStringList extra = verify ? QStringList{QStringLiteral("--verify")} : QStringList{};
    // The first pull is only the start: over the line without --verify (the
    // pull's marks read by the next one), with it stored as pulled, since
    // --verify is about the pulls that follow.
    if (verify)
        storeAsPulled(*sim, QStringLiteral("lab"));
    else
        QCOMPARE(varnex(args + db()).exitCode, 0);
    // The reference archive starts with the same records.
    QCOMPARE(varnex({QStringLiteral("archive"), QStringLiteral("import"), memoryFile(sim->image()),
                     QStringLiteral("--analyzer"), QStringLiteral("lab"), QStringLiteral("--db"), whole})
                 .exitCode,
             0);

    sim->clearLog();
    Run r = varnex(args + extra + db());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("сохранено новых 0"), r.out + r.err);
    QVERIFY2(sim->cellExchanges() <= 50 * reads, QByteArray::number(sim->cellExchanges()));

    for (int k = 0; k < 5; ++k)
        QVERIFY(sim->appendRecord(addressOf(area), newRecord(area, 60 + k)));
    sim->clearLog();
    r = varnex(args + extra + db());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("прочитано записей 5, сохранено новых 5"), r.out + r.err);
    QCOMPARE(r.errText(), QString());
    QVERIFY2(sim->cellExchanges() <= reads * (5 * slotSizeOf(area) + 50), QByteArray::number(sim->cellExchanges()));

    // The same ring pulled whole, with no mark to start from.
    {
        QSqlDatabase raw = openRaw(whole, QStringLiteral("raw"));
        QSqlQuery q(raw);
        QVERIFY(q.exec(QStringLiteral("DELETE FROM ring_marks")));
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    sim->clearLog();
    QCOMPARE(varnex(args + QStringList{QStringLiteral("--db"), whole}).exitCode, 0);
    QVERIFY(sim->cellExchanges() > 1000);
    const auto wanted = [](const std::vector<archive::ArchivedRecord> &records) {
        QList<QPair<QString, QByteArray>> out;
        for (const auto &rec : records)
            out << qMakePair(rec.area, rec.data);
        return out;
    };
    archive::Archive other;
    QVERIFY(other.Open(whole));
    const auto reference = other.Records({}).value();
    QCOMPARE(wanted(stored()), wanted(reference));
    QCOMPARE(int(stored({}, area).size()),
             int(ringRecords(SimAnalyzer::defaultImage(modelOf(area)), addressOf(area), slotSizeOf(area)).size()) + 5);
}

// What a monitor asks after the timed pulls: exit 0 healthy, 3 no good pull
// within --max-age, 4 a possible gap until it is acknowledged.
void TestArchive::statusForMonitoring()
{
    auto sim = startSim(SimAnalyzer::Model::Milk);
    const auto status = [&](const QStringList &extra) {
        return varnex(QStringList{QStringLiteral("archive"), QStringLiteral("status")} + extra + db());
    };
    const QStringList hour = {QStringLiteral("--max-age"), QStringLiteral("1h")};
    QCOMPARE(pull(*sim, QStringLiteral("lab")).exitCode, 0);
    Run r = status(hour);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.outText().contains(QStringLiteral("  записей в архиве: 16\n  возможные пропуски записей: 0\n"
                                                 "  итог: исправен\n")),
             r.out);
    QVERIFY2(r.outText().contains(QStringLiteral(", новых записей 16\n  ошибка: не было\n")), r.out);

    // A pull that fails is recorded with its reason; an analyzer whose pulls
    // all failed has had no good pull within any age.
    SimFaults silent;
    silent.silent = true;
    sim->setFaults(silent);
    // Failures wait out the line's own time-out.
    QCOMPARE(pull(*sim, QStringLiteral("lab"), QProcessEnvironment::systemEnvironment()).exitCode, 1);
    QCOMPARE(pull(*sim, QStringLiteral("lab-2"), QProcessEnvironment::systemEnvironment()).exitCode, 1);
    r = status(hour + QStringList{QStringLiteral("--analyzer"), QStringLiteral("lab")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.outText().contains(QStringLiteral("Z, Прибор не отвечает\n")), r.out);
    r = status(hour);
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.outText().contains(QStringLiteral("lab-2\n  удачное чтение: не было\n")), r.out);
    QVERIFY2(r.outText().contains(QStringLiteral("  итог: нет удачного чтения за 1h\n")), r.out);
    // Without --max-age the age is not judged.
    QCOMPARE(status({}).exitCode, 0);

    // The ring turned over between two pulls: 4 until acknowledged.
    sim->setFaults(SimFaults{});
    for (int k = 0; k < 16; ++k)
        QVERIFY(sim->appendRecord(kMilkLogAddress, newRecord(QStringLiteral("log"), 40 + k)));
    QCOMPARE(pull(*sim, QStringLiteral("lab")).exitCode, 0);
    const QStringList lab = {QStringLiteral("--analyzer"), QStringLiteral("lab")};
    r = status(lab);
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.outText().contains(QStringLiteral("  возможные пропуски записей: 1\n")), r.out);
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("ack")} + lab + db());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(), QStringLiteral("lab: пропуски подтверждены\n"));
    QCOMPARE(status(lab + hour).exitCode, 0);
    // A later turnover counts again.
    for (int k = 0; k < 16; ++k)
        QVERIFY(sim->appendRecord(kMilkLogAddress, newRecord(QStringLiteral("log"), 70 + k)));
    QCOMPARE(pull(*sim, QStringLiteral("lab")).exitCode, 0);
    QCOMPARE(status(lab).exitCode, 4);
}

// The packaged service's command line, with its defaults and an analyzer's
// configuration file put in as systemd puts them, against the simulator.
void TestArchive::pullAsTheUnitRunsIt()
{
    auto sim = startSim(SimAnalyzer::Model::Beverage);
    const QString unit = QString::fromUtf8(readFile(QStringLiteral(VARNEX_UNIT_DIR "/varnex-archive@.service")));
    QHash<QString, QString> env;
    QString exec;
    for (const QString &line : unit.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Environment=")))
            for (const QString &pair : line.mid(12).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        if (line.startsWith(QLatin1String("ExecStart=")))
            exec = line.mid(10);
    }
    QVERIFY(unit.contains(QStringLiteral("EnvironmentFile=/etc/varnex/analyzers/%i.conf\n")));
    // /etc/varnex/analyzers/lab-1.conf, as the example shows it.
    const QString conf = QString::fromUtf8(readFile(QStringLiteral(VARNEX_UNIT_DIR "/analyzer.conf.example")));
    for (const QString &line : conf.split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        env.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    QCOMPARE(QStringList(env.keys()).size(), 4);
    env[QStringLiteral("PORT")] = sim->portName();
    env[QStringLiteral("DB")] = m_db;
    QStringList args;
    for (QString word : exec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        word.replace(QLatin1String("%i"), QLatin1String("lab-1"));
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            word.replace(QStringLiteral("${%1}").arg(it.key()), it.value());
        QVERIFY2(!word.contains(QLatin1Char('$')) && !word.contains(QLatin1Char('%')), qPrintable(word));
        args << word;
    }
    QCOMPARE(args.takeFirst(), QStringLiteral("/usr/bin/varnex"));
    Run r = varnex(args);
    QVERIFY2(r.exitCode == 0, r.err);
    QVERIFY2(r.out.contains("lab-1 (s4801): прочитано записей 34, сохранено новых 34"), r.out);
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("status"), QStringLiteral("--max-age"),
                           QStringLiteral("20m")}
               + db());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.outText().startsWith(QStringLiteral("lab-1\n"))
                 && r.outText().endsWith(QStringLiteral("  итог: исправен\n")),
             r.out);
}

void TestArchive::twoAnalyzersOneDatabase()
{
    // Two analyzers with the same records: each keeps its own.
    auto a = startSim(SimAnalyzer::Model::Milk);
    auto b = startSim(SimAnalyzer::Model::Milk);
    QCOMPARE(pull(*a, QStringLiteral("lab-1")).exitCode, 0);
    QCOMPARE(pull(*b, QStringLiteral("lab-2")).exitCode, 0);
    QVERIFY(b->appendRecord(kMilkLogAddress, newRecord(QStringLiteral("log"), 77)));
    QCOMPARE(pull(*b, QStringLiteral("lab-2")).exitCode, 0);
    QCOMPARE(pull(*a, QStringLiteral("lab-1")).exitCode, 0);
    QCOMPARE(int(stored(QStringLiteral("lab-1")).size()), 16);
    QCOMPARE(int(stored(QStringLiteral("lab-2")).size()), 17);

    // Without --analyzer the name is the port and the device number.
    const Run r = varnex(
        QStringList{QStringLiteral("archive"), QStringLiteral("pull"), QStringLiteral("--port"), a->portName()} + db());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(int(stored(a->portName() + QStringLiteral(":0")).size()), 16);
}

void TestArchive::lineCutStoresNothing_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("cutAfter"); // cell exchanges of the pull
    QTest::addColumn<bool>("close");   // close the line, else fall silent
    QTest::addColumn<bool>("whole");   // the whole rings read, else only the new slots
    // Firmware 5 cells, then the log 15382..20800.
    QTest::newRow("milk, line closed mid-log") << "log" << 2000 << true << true;
    QTest::newRow("milk, silent on the last cell") << "log" << 5 + 5418 << false << true;
    // Firmware 5, notepad 1215 cells, then measurements 8382..20216: the
    // notepad was read whole and is not stored either.
    QTest::newRow("beverage, closed in the second area") << "measurements" << 5 + 1215 + 300 << true << true;
    // Only what is new: firmware 5, count and newest 3, the marked slot's
    // bytes 8 (12 on a beverage analyzer), the new slots, the newest again.
    QTest::newRow("milk, closed in the first new slot") << "log" << 5 + 3 + 8 + 20 << true << false;
    QTest::newRow("milk, silent on the last new cell") << "log" << 5 + 3 + 8 + 63 << false << false;
    QTest::newRow("beverage, closed in the second area's new slots")
        << "measurements" << 5 + (3 + 12 + 32 + 1) + 3 + 12 + 150 << true << false;
}

void TestArchive::lineCutStoresNothing()
{
    QFETCH(QString, area);
    QFETCH(int, cutAfter);
    QFETCH(bool, close);
    QFETCH(bool, whole);
    auto sim = startSim(modelOf(area));
    // A whole read needs the records stored but no mark: an import.
    if (whole)
        QCOMPARE(importImage(sim->image(), QStringLiteral("lab")).exitCode, 0);
    else
        storeAsPulled(*sim, QStringLiteral("lab"));
    const size_t before = stored().size();
    QVERIFY(sim->appendRecord(addressOf(area), newRecord(area, 150)));
    QVERIFY(sim->appendRecord(addressOf(area), newRecord(area, 151)));
    if (area == QLatin1String("measurements"))
        QVERIFY(sim->appendRecord(kUsrPadAddress, newRecord(QStringLiteral("notepad"), 152)));

    SimFaults faults;
    (close ? faults.closeAfterCells : faults.silentAfterCells) = cutAfter;
    sim->setFaults(faults);
    // The cut is waited out at the line's own time-out.
    const Run r = pull(*sim, QStringLiteral("lab"), QProcessEnvironment::systemEnvironment());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("Действие не завершено")), r.err);
    QCOMPARE(stored().size(), before);

    // The next good pull takes them all (a closed line needs a new one).
    sim->setFaults({});
    if (close) {
        sim->stop();
        QVERIFY(sim->start());
    }
    QCOMPARE(pull(*sim, QStringLiteral("lab")).exitCode, 0);
    QCOMPARE(stored().size(), before + (area == QLatin1String("measurements") ? 3 : 2));
}

void TestArchive::importTwiceStoresOnce()
{
    const QString file = m_dir->filePath(QStringLiteral("snap.bin"));
    QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage))));
    const QStringList args = QStringList{QStringLiteral("archive"), QStringLiteral("import"), file,
                                         QStringLiteral("--analyzer"), QStringLiteral("bar")}
                             + db();
    Run r = varnex(args);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("прочитано записей 34, сохранено новых 34"), r.out + r.err);
    r = varnex(args);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("прочитано записей 34, сохранено новых 0"), r.out + r.err);
    QCOMPARE(int(stored(QStringLiteral("bar"), QStringLiteral("notepad")).size()), 14);
    QCOMPARE(int(stored(QStringLiteral("bar"), QStringLiteral("measurements")).size()), 20);

    // A pull from the analyzer the image came from adds nothing either.
    auto sim = startSim(SimAnalyzer::Model::Beverage);
    r = pull(*sim, QStringLiteral("bar"));
    QVERIFY2(r.out.contains("сохранено новых 0"), r.out + r.err);

    // An image of no known model is refused.
    QVERIFY(writeFile(file, QByteArray(kImageSize, '\0')));
    r = varnex(args);
    QCOMPARE(r.exitCode, 1);
}

void TestArchive::exportEqualsWindowExport_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QByteArray>("record");   // appended to the fixture's ring
    QTest::addColumn<QByteArray>("expected"); // what the window exports of the ring then
    // 9, zero float and word, 12:30 and 01/01/26 in BCD.
    QTest::newRow("milk log") << "log" << QByteArray("\x09\0\0\0\0\0\0\x30\x12\x01\x01\x26", 12)
                              << QByteArray(
                                     "\xb9 \xf1\xf2\t\xb9 \xe3\xf0.\t\xd2\xe5\xec\xef\xe5\xf0\xe0\xf2\xf3\xf0\xe0\t"
                                     "\xc6\xe8\xf0\t\xc2\xf0\xe5\xec\xff\t\xc4\xe0\xf2\xe0\r\n"
                                     "1\t1\t?\t7\t\t\r\n"
                                     "2\t9\t0.00\t0\t12:30\t01/01/26\r\n");
    // Id 9, group 9, zero float and word, 12:30, 1/01/26.
    const QByteArray padHead("\xb9 \xf1\xf2\t\xb9 \xe3\xf0.\t\xd2\xe5\xec\xef\xe5\xf0\xe0\xf2\xf3\xf0\xe0\t"
                             "\xd1\xef\xe8\xf0\xf2\t\xdd\xea\xf1\xf2\xf0\xe0\xea\xf2\t"
                             "\xdd\xea\xf1\xf2\xf0 \xf1\xe0\xf5\xe0\xf0\r\n");
    QTest::newRow("notepad") << "notepad" << QByteArray("\x09\0\0\0\x09\0\0\0\0\0\0\x1e\x0c\x01\x01\x1a", 16)
                             << padHead
                                    + "1\t2\t20.25\t300\t9:05\t3/04/15\r\n"
                                      "2\t3\t-1.50\t65535\t23:59\t31/12/99\r\n"
                                      "3\t9\t0.00\t0\t12:30\t1/01/26\r\n";
    // Number 9, group 9, two zero floats, 12:30, 1/01/26.
    QTest::newRow("measurements") << "measurements" << QByteArray("\x09\0\x09\0\0\0\0\0\0\0\0\x1e\x0c\x01\x01\x1a", 16)
                                  << padHead
                                         + "5002\t\t\t\t\t\r\n"
                                           "9\t9\t0.00\t0.00\t12:30\t1/01/26\r\n";
}

void TestArchive::exportEqualsWindowExport()
{
    QFETCH(QString, area);
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, expected);
    SimAnalyzer memory(modelOf(area));
    memory.setImage(area == "log" ? testsupport::MilkRecordsImage() : testsupport::BeverageRecordsImage());
    // Move the ring first, so that it is not in the fixture's order.
    QVERIFY(memory.appendRecord(addressOf(area), record));
    QCOMPARE(importImage(memory.image(), QStringLiteral("lab")).exitCode, 0);
    const QString out = m_dir->filePath(QStringLiteral("out.txt"));
    const Run r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--analyzer"),
                                     QStringLiteral("lab"), QStringLiteral("--area"), area, QStringLiteral("-o"), out}
                         + db());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readFile(out), testsupport::inRunningLocale(expected));
}

void TestArchive::exportCsvAndTimeFilter()
{
    SimAnalyzer memory(SimAnalyzer::Model::Milk);
    QCOMPARE(importImage(memory.image(), QStringLiteral("lab")).exitCode, 0);
    const QDateTime between = QDateTime::currentDateTimeUtc();
    QVERIFY(memory.appendRecord(kMilkLogAddress, newRecord(QStringLiteral("log"), 3)));
    QCOMPARE(importImage(memory.image(), QStringLiteral("lab")).exitCode, 0);

    const QStringList exportNew = QStringList{QStringLiteral("archive"), QStringLiteral("export"),
                                              QStringLiteral("--from"), between.toString(Qt::ISODateWithMs)}
                                  + db();
    Run r = varnex(exportNew);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, testsupport::inRunningLocale(QByteArray(
                        "\xb9 \xf1\xf2\t\xb9 \xe3\xf0.\t\xd2\xe5\xec\xef\xe5\xf0\xe0\xf2\xf3\xf0\xe0\t\xc6\xe8\xf0\t"
                        "\xd1\xce\xcc\xce\t\xcf\xeb\xee\xf2\xed\xee\xf1\xf2\xfc\t\xc1\xe5\xeb\xee\xea\t"
                        "\xc4\xee\xe1.\xe2\xee\xe4\xe0\t\xc2\xfb\xf5.\xf1\xe8\xe3\xed\xe0\xeb\t\xc2\xf0\xe5\xec\xff\t"
                        "\xc4\xe0\xf2\xe0\r\n"
                        "1\t3\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0\t12:30\t01/01/26\r\n")));

    r = varnex(exportNew + QStringList{QStringLiteral("--csv")});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("analyzer,firmware,area,first_seen,№ ст,№ гр.,Температура,Жир,СОМО,Плотность,"
                                      "Белок,Доб.вода,Вых.сигнал,Время,Дата\r")
                           .toUtf8());
    QVERIFY2(lines[1].startsWith("lab,v4701,log,"), lines[1]);
    QVERIFY2(lines[1].endsWith(",1,3,0.00,0.00,0.00,0.00,0.00,0.00,0,12:30,01/01/26\r"), lines[1]);

    // On a comma desktop the windows' format has the comma, the CSV still the point.
    QProcessEnvironment russian = QProcessEnvironment::systemEnvironment();
    russian.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    r = varnex(exportNew, russian);
    QVERIFY2(r.out.endsWith("\r\n1\t3\t0,00\t0,00\t0,00\t0,00\t0,00\t0,00\t0\t12:30\t01/01/26\r\n"), r.out + r.err);
    r = varnex(exportNew + QStringList{QStringLiteral("--csv")}, russian);
    QVERIFY2(r.out.endsWith(",1,3,0.00,0.00,0.00,0.00,0.00,0.00,0,12:30,01/01/26\r\n"), r.out + r.err);

    // A date alone: --to takes that whole day, --from starts with it.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--to"),
                           QStringLiteral("2000-01-01"), QStringLiteral("--csv")}
               + db());
    QCOMPARE(r.out.count('\n'), 1);
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--from"), today,
                           QStringLiteral("--to"), today, QStringLiteral("--csv")}
               + db());
    QCOMPARE(r.out.count('\n'), 1 + 17);

    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--from"),
                           QStringLiteral("yesterday")}
               + db());
    QCOMPARE(r.exitCode, 2);
}

void TestArchive::exportNeedsOneArea()
{
    QCOMPARE(importImage(SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage), QStringLiteral("bar")).exitCode, 0);
    Run r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export")} + db());
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("bar / measurements, bar / notepad"), r.err);
    QVERIFY(r.out.isEmpty());
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--area"),
                           QStringLiteral("notepad"), QStringLiteral("--csv")}
               + db());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.count('\n'), 1 + 14);
}

void TestArchive::streamedExportEqualsWholeGrid_data()
{
    QTest::addColumn<QString>("locale");
    for (const testsupport::TestLocale &l : testsupport::testLocales())
        QTest::newRow(l.name) << QString::fromLatin1(l.name);
}

// More records than one block of the query and one ring of the windows'
// decoder, in two layouts, the narrower first: the export streamed block by
// block is byte for byte the whole grid's, every row as wide as the widest.
void TestArchive::streamedExportEqualsWholeGrid()
{
    QFETCH(QString, locale);
    archive::Archive a;
    QVERIFY2(a.Open(m_db), qPrintable(a.Error()));
    QRandomGenerator random(26);
    const auto store = [&](const QString &firmware, const QByteArray &letters, int count) {
        archive::Batch b;
        b.analyzer = QStringLiteral("lab");
        b.firmware = firmware;
        b.seen = QDateTime::currentDateTimeUtc();
        archive::AreaRecords area;
        area.area = QStringLiteral("log");
        area.letters = letters;
        const int size = letters.size() == 4 ? 8 : 32;
        for (int k = 0; k < count; ++k) {
            QByteArray r(size, '\0');
            // Any float bytes: some decode, some are the window's "?".
            for (int i = 1; i < size - 7; ++i)
                r[i] = char(random.bounded(256));
            r[0] = char(k % 9);
            r[size - 7] = char(k & 0xFF);
            r[size - 6] = char(k >> 8);
            r[size - 5] = char(0x30);
            r[size - 4] = char(0x12);
            r[size - 3] = char(0x01 + k % 28);
            r[size - 2] = char(0x01);
            r[size - 1] = char(0x26);
            area.records.push_back(r);
        }
        b.areas.push_back(area);
        return a.Store(b).value_or(-1);
    };
    QCOMPARE(store(QStringLiteral("v4700"), "BWTD", 300), 300);
    QCOMPARE(store(QStringLiteral("v4701"), "BFFFFFFWTD", 2500), 2500);

    const std::vector<archive::ArchivedRecord> records = a.Records({}).value();
    QCOMPARE(int(records.size()), 2800);
    std::vector<archive::StoredRecord> stored;
    for (const archive::ArchivedRecord &r : records)
        stored.push_back({r.letters, r.data});
    const QLocale l(locale == QLatin1String("C") ? QStringLiteral("C") : locale.left(5));
    const TextGrid grid = archive::RecordsGrid(archive::Model::Milk, stored, l);
    QCOMPARE(grid.ColCount, 11);
    // A ring's rows numbered from 1, and the wider layout's from 1 again.
    QCOMPARE(grid.Cell(0, 256), QStringLiteral("1"));
    QCOMPARE(grid.Cell(0, 301), QStringLiteral("1"));
    QCOMPARE(grid.Cell(5, 300), QString());
    QVERIFY(!grid.Cell(5, 301).isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    const QString out = m_dir->filePath(QStringLiteral("out.txt"));
    Run r =
        varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("-o"), out} + db(), env);
    QVERIFY2(r.exitCode == 0, r.err);
    const QByteArray text = readFile(out);
    QCOMPARE(text.count("\r\n"), 2801);
    // The narrow rows carry the wide rows' empty cells.
    QVERIFY(text.startsWith(CodePageBytes(
        CodePage::Cp1251,
        QStringLiteral("№ ст\t№ гр.\tТемпература\tВремя\tДата\t\t\t\t\t\t\r\n1\t0\t0\t12:30\t01/01/26\t"))));
    QVERIFY(text == GridTextBytes(grid, ExportEncoding::Cp1251));

    // CSV on standard output: the C locale's grid with each record's own columns first.
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--csv")} + db(), env);
    QVERIFY2(r.exitCode == 0, r.err);
    const TextGrid c = archive::RecordsGrid(archive::Model::Milk, stored, QLocale::c());
    std::vector<QStringList> rows;
    QStringList header = {QStringLiteral("analyzer"), QStringLiteral("firmware"), QStringLiteral("area"),
                          QStringLiteral("first_seen")};
    for (int col = 0; col < c.ColCount; ++col)
        header << c.Cell(col, 0);
    rows.push_back(header);
    for (size_t i = 0; i < records.size(); ++i) {
        QStringList row = {records[i].analyzer, records[i].firmware, records[i].area,
                           records[i].firstSeen.toString(Qt::ISODateWithMs)};
        for (int col = 0; col < c.ColCount; ++col)
            row << c.Cell(col, int(i) + 1);
        rows.push_back(row);
    }
    QVERIFY(r.out.split('\n').value(1).startsWith("lab,v4700,log,"));
    QVERIFY(r.out == archive::CsvBytes(rows));

    // A bad record past the first blocks: nothing printed, the file as it was.
    {
        QSqlDatabase raw = openRaw(m_db, QStringLiteral("raw"));
        QSqlQuery q(raw);
        // Bound, not a literal: SQLite and PostgreSQL write bytes differently.
        QVERIFY(q.prepare(QStringLiteral("UPDATE records SET data = ? WHERE id = (SELECT MAX(id) FROM records)")));
        q.addBindValue(QByteArray(1, '\0'));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    for (const QStringList &format : {QStringList(), QStringList{QStringLiteral("--csv")}}) {
        r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export")} + format + db(), env);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errText().contains(QStringLiteral("Негодная запись в архиве")), r.err);
        QVERIFY(r.out.isEmpty());
    }
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("-o"), out} + db(), env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(readFile(out) == text);
}

void TestArchive::listSummary()
{
    QCOMPARE(importImage(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk), QStringLiteral("m")).exitCode, 0);
    QCOMPARE(importImage(SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage), QStringLiteral("b")).exitCode, 0);
    const Run r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("list")} + db());
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("анализатор\tпрошивка\tобласть\tзаписей\tпервая\tпоследняя"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("b\ts4801\tmeasurements\t20\t")), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("b\ts4801\tnotepad\t14\t")), qPrintable(lines[2]));
    QVERIFY2(lines[3].startsWith(QStringLiteral("m\tv4701\tlog\t16\t")), qPrintable(lines[3]));
}

void TestArchive::newerSchemaRefused()
{
    {
        archive::Archive a;
        QVERIFY2(a.Open(m_db), qPrintable(a.Error()));
        QCOMPARE(a.SchemaVersion().value_or(-1), archive::kSchemaVersion);
    }
    // A second open keeps what is there.
    auto sim = startSim(SimAnalyzer::Model::Milk);
    QCOMPARE(pull(*sim, QStringLiteral("lab")).exitCode, 0);
    {
        archive::Archive a;
        QVERIFY(a.Open(m_db));
        QCOMPARE(int(a.Records({}).value().size()), 16);
    }
    {
        QSqlDatabase raw = openRaw(m_db, QStringLiteral("raw"));
        QVERIFY(raw.isOpen());
        QSqlQuery q(raw);
        QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(archive::kSchemaVersion + 1)));
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    const Run r = pull(*sim, QStringLiteral("lab"));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("более новой версией")), r.err);
    QCOMPARE(sim->cellExchanges(), 5 + 5419 + 1); // the refused run never read
}

void TestArchive::defaultDatabaseInDataFolder()
{
    if (!qEnvironmentVariableIsEmpty("VARNEX_ARCHIVE_TEST_DB"))
        QSKIP("SQLite only");
    const QString data = m_dir->filePath(QStringLiteral("data"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    const QString file = m_dir->filePath(QStringLiteral("snap.bin"));
    QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk))));
    const Run r = varnex(
        {QStringLiteral("archive"), QStringLiteral("import"), file, QStringLiteral("--analyzer"), QStringLiteral("m")},
        env);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QFile::exists(data + QStringLiteral("/varnex/archive.sqlite")));
}

void TestArchive::refusedVersion()
{
    // Version 2 has no log read in the windows: nothing is read or stored.
    auto sim = startSim(SimAnalyzer::Model::Milk);
    sim->setVersion(2);
    const Run r = pull(*sim, QStringLiteral("lab"));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("Версия прибора не поддерживает это действие")), r.err);
    QCOMPARE(sim->cellExchanges(), 0);
    QVERIFY(stored().empty());
}

void TestArchive::measuredDuringPulls()
{
    // varnex-sim adds a notepad record (and a measurement record) every
    // 250 ms, several of them while a pull reads the ring (but fewer than the
    // ring's 14 slots during one read of it).
    QProcess sim;
    sim.start(kSim, {QStringLiteral("--model"), QStringLiteral("beverage"), QStringLiteral("--add-record-every"),
                     QStringLiteral("250")});
    QVERIFY(sim.waitForReadyRead(10000));
    const QString port = QString::fromUtf8(sim.readLine()).trimmed();
    const QStringList args =
        QStringList{QStringLiteral("archive"),    QStringLiteral("pull"), QStringLiteral("--port"), port,
                    QStringLiteral("--analyzer"), QStringLiteral("bar")}
        + db();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(varnex(args).exitCode, 0);
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));

    // Notepad: the 14 records of the default ring (output signal 300 + 11 j),
    // then copies of the newest with the signal 444, 445, ... and nothing
    // else: no record made of two.
    const auto records = stored(QStringLiteral("bar"), QStringLiteral("notepad"));
    QVERIFY2(records.size() > 14, QByteArray::number(int(records.size())));
    const QList<QByteArray> ring =
        ringRecords(SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage), kUsrPadAddress, 32);
    const auto signal = [](const QByteArray &r) { return std::uint8_t(r[25]) | std::uint8_t(r[26]) << 8; };
    QSet<int> added;
    for (size_t i = 0; i < records.size(); ++i) {
        const QByteArray &r = records[i].data;
        if (ring.contains(r))
            continue;
        QByteArray base = r;
        base[25] = ring.back()[25];
        base[26] = ring.back()[26];
        QCOMPARE(base, ring.back());
        added.insert(signal(r));
    }
    QVERIFY(!added.isEmpty());
    // Stored in the order measured, none twice; those lost to the ring
    // between pulls leave gaps only.
    int previous = 443;
    for (const auto &rec : records) {
        if (ring.contains(rec.data))
            continue;
        QVERIFY2(signal(rec.data) > previous, QByteArray::number(signal(rec.data)));
        previous = signal(rec.data);
    }
}

void TestArchive::hostileRowRefused_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("area"); // the row's area afterwards
    QTest::addColumn<bool>("listFails");
    // Sizes that overran the decoder's image or never ended its loop.
    for (const int size : {34814, 34900, 40000}) {
        QTest::addRow("letters %d", size) << "letters" << QVariant(QByteArray(size, 'W')) << "log" << false;
        QTest::addRow("data %d", size) << "data" << QVariant(QByteArray(size, '\x11')) << "log" << false;
    }
    QTest::newRow("no letters") << "letters" << QVariant(QByteArray("")) << "log" << false;
    QTest::newRow("data one byte short") << "data" << QVariant(QByteArray(31, '\x11')) << "log" << false;
    QTest::newRow("unknown area") << "area" << QVariant(QStringLiteral("lagoon")) << "lagoon" << true;
    QTest::newRow("time not a time") << "first_seen" << QVariant(QStringLiteral("yesterday")) << "log" << true;
}

void TestArchive::hostileRowRefused()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QString, area);
    QFETCH(bool, listFails);
    const QString file = m_dir->filePath(QStringLiteral("snap.bin"));
    QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk))));
    QCOMPARE(varnex(QStringList{QStringLiteral("archive"), QStringLiteral("import"), file, QStringLiteral("--analyzer"),
                                QStringLiteral("lab")}
                    + db())
                 .exitCode,
             0);
    // Anyone who can write to a shared archive can leave such a row.
    qint64 id = 0;
    {
        QSqlDatabase raw = openRaw(m_db, QStringLiteral("raw"));
        QVERIFY(raw.isOpen());
        {
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("SELECT id FROM records ORDER BY id LIMIT 1 OFFSET 5")) && q.next());
            id = q.value(0).toLongLong();
            q.prepare(QStringLiteral("UPDATE records SET %1 = ? WHERE id = ?").arg(column));
            q.addBindValue(value);
            q.addBindValue(id);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));

    const QString named = QStringLiteral("анализатор \"lab\", область \"%1\", запись %2").arg(area).arg(id);
    const Run r = testsupport::runProgram(kVarnex,
                                          QStringList{QStringLiteral("archive"), QStringLiteral("export"),
                                                      QStringLiteral("--analyzer"), QStringLiteral("lab")}
                                              + db(),
                                          60000);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains(QStringLiteral("Негодная запись в архиве: ") + named), r.err);
    QVERIFY(r.out.isEmpty());

    const Run list = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("list")} + db());
    QCOMPARE(list.exitCode, listFails ? 1 : 0);
    if (listFails)
        QVERIFY2(list.errText().contains(QStringLiteral("анализатор \"lab\", область \"%1\"").arg(area)), list.err);
}

void TestArchive::damagedFileFailsReads_data()
{
    QTest::addColumn<int>("analyzers");
    QTest::addColumn<int>("each");     // records of each analyzer
    QTest::addColumn<QString>("tree"); // whose middle leaf page is overwritten
    QTest::addColumn<QString>("action");
    // list walks the time index analyzer by analyzer, export the records in
    // id order: both hand out rows before they reach the damaged page.
    QTest::newRow("list, a leaf of the time index") << 20 << 100 << "records_seen"
                                                    << "list";
    QTest::newRow("export, a leaf of the records") << 1 << 2000 << "records"
                                                   << "export";
}

void TestArchive::damagedFileFailsReads()
{
    if (!qEnvironmentVariableIsEmpty("VARNEX_ARCHIVE_TEST_DB"))
        QSKIP("SQLite only");
    QFETCH(int, analyzers);
    QFETCH(int, each);
    QFETCH(QString, tree);
    QFETCH(QString, action);
    {
        archive::Archive a;
        QVERIFY2(a.Open(m_db), qPrintable(a.Error()));
        for (int n = 0; n < analyzers; ++n) {
            // "BWFFFFFFTD": 32 bytes a record.
            archive::AreaRecords area{QStringLiteral("log"), "BWFFFFFFTD", {}, std::nullopt, false};
            for (int k = 0; k < each; ++k) {
                QByteArray record = newRecord(QStringLiteral("log"), n);
                record[1] = char(k & 0xFF);
                record[2] = char(k >> 8);
                area.records.push_back(record);
            }
            const archive::Batch batch{QStringLiteral("lab%1").arg(n, 2, 10, QLatin1Char('0')),
                                       QStringLiteral("v4701"),
                                       QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC),
                                       {area},
                                       std::nullopt};
            QCOMPARE(a.Store(batch).value_or(-1), each);
        }
    }
    qint64 page = 0;
    int pageSize = 0;
    {
        QSqlDatabase raw = openRaw(m_db, QStringLiteral("raw"));
        {
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("PRAGMA page_size")) && q.next());
            pageSize = q.value(0).toInt();
            QVERIFY2(q.exec(QStringLiteral("SELECT pageno FROM dbstat WHERE name = '%1' AND pagetype = 'leaf' "
                                           "ORDER BY pageno")
                                .arg(tree)),
                     qPrintable(q.lastError().text()));
            QList<qint64> leaves;
            while (q.next())
                leaves << q.value(0).toLongLong();
            QVERIFY(leaves.size() >= 3);
            page = leaves[leaves.size() / 2];
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    {
        QFile file(m_db);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek((page - 1) * pageSize));
        QByteArray noise(pageSize, '\0');
        QRandomGenerator random(27);
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), pageSize / 4);
        QCOMPARE(file.write(noise), qint64(pageSize));
    }
    {
        QSqlDatabase raw = openRaw(m_db, QStringLiteral("raw"));
        {
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("PRAGMA quick_check")) && q.next());
            QVERIFY2(q.value(0).toString() != QLatin1String("ok"), "the page overwritten is not noticed");
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));

    const Run r = varnex(QStringList{QStringLiteral("archive"), action} + db());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains(QStringLiteral("Ошибка чтения базы")), r.err);
    QVERIFY2(r.out.isEmpty(), r.out);
}

// A short bound, so that the waits below are short.
const QStringList kShortWait = {QStringLiteral("--db-timeout"), QStringLiteral("2")};
constexpr qint64 kShortWaitMs = 2000;
// Starting the program and the time-out's own granularity.
constexpr qint64 kLateMs = 4000;

void TestArchive::neverAnsweringServerEndsWithinBound()
{
    // Accepts (the kernel does, into the backlog) and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("postgresql://varnex:secret@127.0.0.1:%1/archive").arg(silent.serverPort());
    QElapsedTimer clock;
    clock.start();
    const Run r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("list"), QStringLiteral("--db"), url}
                         + kShortWait);
    const qint64 took = clock.elapsed();
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(took < kShortWaitMs + kLateMs, QByteArray::number(took));
    QVERIFY2(r.errText().contains(QStringLiteral("не ответила за 2 с")), r.err);
    QVERIFY(r.out.isEmpty());
}

void TestArchive::lockedArchiveEndsWithinBound()
{
    const QString file = m_dir->filePath(QStringLiteral("snap.bin"));
    QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk))));
    const auto import = [&](const QString &analyzer) {
        return varnex(QStringList{QStringLiteral("archive"), QStringLiteral("import"), file,
                                  QStringLiteral("--analyzer"), analyzer}
                      + db() + kShortWait);
    };
    QCOMPARE(import(QStringLiteral("first")).exitCode, 0);
    const size_t before = stored().size();

    // Another program holds the archive's tables for longer than the bound.
    const bool postgres = m_db.startsWith(QLatin1String("postgres"));
    {
        QSqlDatabase holder = openRaw(m_db, QStringLiteral("holder"));
        QVERIFY(holder.isOpen());
        QSqlQuery q(holder);
        QVERIFY(holder.transaction());
        QVERIFY2(q.exec(postgres ? QStringLiteral("LOCK TABLE records IN ACCESS EXCLUSIVE MODE")
                                 : QStringLiteral("INSERT INTO analyzers (name, firmware) VALUES ('holder', '')")),
                 qPrintable(q.lastError().text()));
        QElapsedTimer clock;
        clock.start();
        const Run r = import(QStringLiteral("second"));
        const qint64 took = clock.elapsed();
        holder.rollback();
        holder.close();
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(took < kShortWaitMs + kLateMs, QByteArray::number(took));
        QVERIFY2(took >= kShortWaitMs - 100, QByteArray::number(took));
        QVERIFY2(r.errText().contains(QStringLiteral("Ошибка")), r.err);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QCOMPARE(stored().size(), before);
    QCOMPARE(int(stored(QStringLiteral("second")).size()), 0);
    QCOMPARE(import(QStringLiteral("second")).exitCode, 0);
}

void TestArchive::frozenServerEndsPullWithinBound()
{
    if (!m_db.startsWith(QLatin1String("postgres")))
        QSKIP("a PostgreSQL server process to freeze");
    auto sim = startSim(SimAnalyzer::Model::Milk);
    QCOMPARE(pull(*sim, QStringLiteral("lab")).exitCode, 0);
    QVERIFY(sim->appendRecord(kMilkLogAddress, newRecord(QStringLiteral("log"), 160)));
    const size_t before = stored().size();

    QSqlDatabase watcher = openRaw(m_db, QStringLiteral("watcher"));
    QVERIFY(watcher.isOpen());
    // The first cell of the pull is held back until the server process of
    // the pull's connection (made before the line is read) is stopped; the
    // time of the last cell is kept.
    QSemaphore firstCell, frozen;
    std::atomic<int> cells{0};
    std::atomic<qint64> lastCellMs{0};
    QElapsedTimer clock;
    clock.start();
    sim->setCellListener([&] {
        lastCellMs = clock.elapsed();
        if (++cells == 1) {
            firstCell.release();
            frozen.acquire();
        }
    });
    QProcess run;
    run.start(kVarnex, QStringList{QStringLiteral("archive"), QStringLiteral("pull"), QStringLiteral("--port"),
                                   sim->portName(), QStringLiteral("--analyzer"), QStringLiteral("lab")}
                           + db() + kShortWait);
    QVERIFY(run.waitForStarted());
    const bool started = firstCell.tryAcquire(1, 30000);
    QString lookup;
    const pid_t backend = [&]() -> pid_t {
        QSqlQuery q(watcher);
        if (!started
            || !q.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = 'varnex' "
                                      "AND pid <> pg_backend_pid() ORDER BY backend_start DESC LIMIT 1"))
            || !q.next()) {
            lookup = q.lastError().text();
            return 0;
        }
        return pid_t(q.value(0).toLongLong());
    }();
    const bool stopped = backend > 0 && ::kill(backend, SIGSTOP) == 0;
    frozen.release();
    const bool ended = run.waitForFinished(60000);
    const qint64 endedMs = clock.elapsed();
    if (stopped)
        ::kill(backend, SIGCONT);
    sim->setCellListener({});
    if (!ended)
        run.kill(), run.waitForFinished();
    watcher.close();
    watcher = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("watcher"));

    QVERIFY(started);
    QVERIFY2(stopped, qPrintable(lookup));
    QVERIFY(ended);
    QCOMPARE(run.exitCode(), 1);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("не ответила за 2 с")), qPrintable(err));
    const qint64 afterLine = endedMs - lastCellMs;
    QVERIFY2(afterLine < kShortWaitMs + kLateMs, QByteArray::number(afterLine));
    qInfo("frozen server: the pull ended %lld ms after its last cell", afterLine);
    QCOMPARE(stored().size(), before);
    // The server goes on, and the next pull stores what this one could not.
    QCOMPARE(pull(*sim, QStringLiteral("lab")).exitCode, 0);
    QCOMPARE(stored().size(), before + 1);
}

void TestArchive::importsRaceIntoFreshArchive()
{
    // Three imports of one image start together on an archive without
    // tables, several times over: each creates the tables or finds them, and
    // the records are stored once among them.
    for (int round = 0; round < 6; ++round) {
        if (round > 0)
            init();
        const QString file = m_dir->filePath(QStringLiteral("snap.bin"));
        QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage))));
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 3; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(kVarnex, QStringList{QStringLiteral("archive"), QStringLiteral("import"), file,
                                                    QStringLiteral("--analyzer"), QStringLiteral("bar")}
                                            + db());
        }
        int storedNew = 0;
        for (const auto &run : runs) {
            QVERIFY(run->waitForFinished(60000));
            const QByteArray err = run->readAllStandardError();
            QVERIFY2(run->exitCode() == 0,
                     qPrintable(QStringLiteral("round %1: ").arg(round) + QString::fromUtf8(err)));
            const QString out = QString::fromUtf8(run->readAllStandardOutput());
            storedNew += out.section(QStringLiteral("сохранено новых "), 1).trimmed().toInt();
        }
        QCOMPARE(storedNew, 34);
        QCOMPARE(int(stored().size()), 34);
    }
}

void TestArchive::databaseRefused_data()
{
    // What --db names (%DIR% the test's folder, the program's working
    // folder), what the message says, and what must not appear or change.
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("untouched"); // a path, relative to %DIR%
    QTest::newRow("folder missing") << "%DIR%/typo/x.sqlite"
                                    << "Папки базы данных нет"
                                    << "typo";
    QTest::newRow("URL in capitals") << "POSTGRESQL://u@127.0.0.1/db"
                                     << "а не \"POSTGRESQL://"
                                     << "POSTGRESQL:";
    QTest::newRow("file URL") << "file:x.sqlite"
                              << "а не \"file:x.sqlite\""
                              << "file:x.sqlite";
    QTest::newRow("device") << "/dev/null"
                            << "не обычный файл"
                            << "/dev/null-journal";
    QTest::newRow("folder") << "%DIR%"
                            << "не обычный файл"
                            << "%DIR%-journal";
    QTest::newRow("text file") << "%DIR%/notes.txt"
                               << "не база данных SQLite"
                               << "notes.txt";
    QTest::newRow("another program's SQLite") << "%DIR%/other.sqlite"
                                              << "это не архив"
                                              << "other.sqlite";
    // No password in any message.
    QTest::newRow("port not a number") << "postgresql://lab:s3cret@127.0.0.1:port/db"
                                       << "lab:***@" << QString();
    QTest::newRow("no database") << "postgresql://lab:s3cret@127.0.0.1:5/"
                                 << "lab:***@" << QString();
    QTest::newRow("password parameter") << "POSTGRES://lab@127.0.0.1/db?password=s3cret"
                                        << "password=***" << QString();
    QTest::newRow("nobody listening") << "postgresql://lab:s3cret@127.0.0.1:1/db"
                                      << "База данных не открыта" << QString();
}

void TestArchive::databaseRefused()
{
    QFETCH(QString, database);
    QFETCH(QString, says);
    QFETCH(QString, untouched);
    const QString dir = m_dir->path();
    database.replace(QLatin1String("%DIR%"), dir);
    untouched.replace(QLatin1String("%DIR%"), dir);
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("notes.txt")), QByteArray(3000, 'x')));
    {
        QSqlDatabase other = openRaw(m_dir->filePath(QStringLiteral("other.sqlite")), QStringLiteral("other"));
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        q.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    const QString kept = untouched.isEmpty() ? QString() : QDir(dir).absoluteFilePath(untouched);
    const bool existed = !kept.isEmpty() && QFileInfo::exists(kept);
    const QByteArray before = existed && QFileInfo(kept).isFile() ? readFile(kept) : QByteArray();

    for (const QString &action : {QStringLiteral("list"), QStringLiteral("export")}) {
        const Run r = testsupport::runProgram(
            kVarnex, {QStringLiteral("archive"), action, QStringLiteral("--db"), database}, 60000, dir);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errText().contains(says), r.err);
        QVERIFY2(!r.err.contains("s3cret"), r.err);
        QVERIFY(r.out.isEmpty());
    }
    if (kept.isEmpty())
        return;
    QCOMPARE(QFileInfo::exists(kept), existed);
    if (existed && QFileInfo(kept).isFile())
        QCOMPARE(readFile(kept), before);
}

void TestArchive::emptyFileBecomesArchive()
{
    if (!qEnvironmentVariableIsEmpty("VARNEX_ARCHIVE_TEST_DB"))
        QSKIP("SQLite only");
    // A file made empty beforehand (touch, mktemp) is taken as a new archive.
    QVERIFY(writeFile(m_db, QByteArray()));
    const Run r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("list")} + db());
    QCOMPARE(r.exitCode, 0);
    archive::Archive a;
    QVERIFY2(a.Open(m_db), qPrintable(a.Error()));
    QCOMPARE(a.SchemaVersion().value_or(-1), archive::kSchemaVersion);
}

void TestArchive::timeBoundsAreTimes_data()
{
    // --from, --to (empty: not given), the rows exported of the 16 stored
    // now, or -1 for a refused bound.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("rows");
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QTest::newRow("to the last day there is") << ""
                                              << "9999-12-31" << 16;
    QTest::newRow("to its last second") << ""
                                        << "9999-12-31T23:59:59" << 16;
    QTest::newRow("from the first day there is") << "0001-01-01"
                                                 << "" << 16;
    QTest::newRow("from the last day there is") << "9999-12-31"
                                                << "" << 0;
    QTest::newRow("today") << today << today << 16;
    QTest::newRow("before") << ""
                            << "2000-01-01" << 0;
    QTest::newRow("30 February") << ""
                                 << "2026-02-30" << -1;
    QTest::newRow("month 13") << "2026-13-01"
                              << "" << -1;
    QTest::newRow("year 10000") << ""
                                << "10000-01-01" << -1;
}

void TestArchive::timeBoundsAreTimes()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, rows);
    const QString file = m_dir->filePath(QStringLiteral("snap.bin"));
    QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk))));
    QCOMPARE(varnex(QStringList{QStringLiteral("archive"), QStringLiteral("import"), file, QStringLiteral("--analyzer"),
                                QStringLiteral("m")}
                    + db())
                 .exitCode,
             0);
    QStringList args = QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--csv")} + db();
    if (!from.isEmpty())
        args << QStringLiteral("--from") << from;
    if (!to.isEmpty())
        args << QStringLiteral("--to") << to;
    const Run r = varnex(args);
    if (rows < 0) {
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.errText().contains(from.isEmpty() ? to : from), r.err);
        return;
    }
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(int(r.out.count('\n')), 1 + rows);
}

void TestArchive::pullChecksDatabaseFirst_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("tables held by another program") << "held";
    QTest::newRow("read-only file") << "read-only";
    QTest::newRow("role that may only read") << "reader";
}

void TestArchive::pullChecksDatabaseFirst()
{
    // A pull that could not store its batch spends no line time.
    QFETCH(QString, fault);
    const bool postgres = m_db.startsWith(QLatin1String("postgres"));
    if (fault == "read-only" && (postgres || ::geteuid() == 0))
        QSKIP("a SQLite file that its user cannot write");
    if (fault == "reader" && !postgres)
        QSKIP("PostgreSQL roles");
    auto sim = startSim(SimAnalyzer::Model::Milk);
    QCOMPARE(importImage(sim->image(), QStringLiteral("lab")).exitCode, 0);
    QVERIFY(sim->appendRecord(kMilkLogAddress, newRecord(QStringLiteral("log"), 170)));
    const size_t before = stored().size();
    sim->clearLog();
    const int exchangesBefore = sim->cellExchanges();

    QString database = m_db;
    QSqlDatabase holder = openRaw(m_db, QStringLiteral("holder"));
    QVERIFY(holder.isOpen());
    {
        QSqlQuery q(holder);
        if (fault == "held") {
            QVERIFY(holder.transaction());
            QVERIFY2(q.exec(postgres ? QStringLiteral("LOCK TABLE analyzers IN EXCLUSIVE MODE")
                                     : QStringLiteral("INSERT INTO analyzers (name, firmware) VALUES ('holder', '')")),
                     qPrintable(q.lastError().text()));
        } else if (fault == "read-only") {
            QVERIFY(QFile::setPermissions(m_db, QFileDevice::ReadOwner | QFileDevice::ReadOther));
        } else {
            QVERIFY(q.exec(QStringLiteral("DROP ROLE IF EXISTS varnex_reader")));
            QVERIFY(q.exec(QStringLiteral("CREATE ROLE varnex_reader LOGIN")));
            QVERIFY(q.exec(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO varnex_reader")));
            QUrl url(m_db);
            url.setUserName(QStringLiteral("varnex_reader"));
            database = url.toString();
        }
    }
    const Run r =
        varnex(QStringList{QStringLiteral("archive"), QStringLiteral("pull"), QStringLiteral("--port"), sim->portName(),
                           QStringLiteral("--analyzer"), QStringLiteral("lab"), QStringLiteral("--db"), database}
               + kShortWait);
    if (fault == "held")
        holder.rollback();
    if (fault == "reader") {
        QSqlQuery q(holder);
        q.exec(QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM varnex_reader"));
        q.exec(QStringLiteral("DROP ROLE varnex_reader"));
    }
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QFile::setPermissions(m_db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains(QStringLiteral("В базу нельзя записать")), r.err);
    QCOMPARE(sim->cellExchanges(), exchangesBefore);
    QCOMPARE(stored().size(), before);
}

void TestArchive::namesPrintedAsTheyAre_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("placeholders") << "lab %1 %2 %3"
                                  << "lab %1 %2 %3";
    QTest::newRow("TAB") << "a\tb"
                         << "a\\tb";
    QTest::newRow("line breaks") << "one\r\ntwo"
                                 << "one\\r\\ntwo";
    QTest::newRow("escape sequence") << "\x1b[31mred\x1b[0m"
                                     << "\\x1b[31mred\\x1b[0m";
    QTest::newRow("backslash") << "C:\\lab"
                               << "C:\\\\lab";
    QTest::newRow("right-to-left override") << QString::fromUtf8("ab\u202Ecd") << "ab\\u{202e}cd";
    QTest::newRow("Cyrillic") << "Молоко №2"
                              << "Молоко №2";
}

void TestArchive::namesPrintedAsTheyAre()
{
    // The summary of a pull or import and the list show a name on its line,
    // in its column, without anything in it taken as a placeholder or
    // reaching the terminal as a control character.
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QString file = m_dir->filePath(QStringLiteral("snap.bin"));
    QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk))));
    Run r = varnex(
        QStringList{QStringLiteral("archive"), QStringLiteral("import"), file, QStringLiteral("--analyzer"), name}
        + db());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(), shown + QStringLiteral(" (v4701): прочитано записей 16, сохранено новых 16\n"));
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("list")} + db());
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].startsWith(shown + QStringLiteral("\tv4701\tlog\t16\t")), qPrintable(lines[1]));
    QCOMPARE(lines[1].count(QLatin1Char('\t')), 5);
    // Stored as given.
    QCOMPARE(int(stored(name).size()), 16);
}

namespace {

// Address of the slot a new record goes into next (the one after the newest).
int nextSlotAddress(const SimAnalyzer &sim, const QString &area)
{
    const int address = addressOf(area);
    const int n = sim.byte(address);
    const int c = sim.byte(address + n + 1);
    const int newest = sim.byte(address + n + 2);
    return address + n + 3 + (newest + 1) % c * slotSizeOf(area);
}

} // namespace

void TestArchive::flippedNibble_data()
{
    QTest::addColumn<QString>("area");  // where a value is changed on the line once
    QTest::addColumn<QString>("other"); // the analyzer's other area, if any
    QTest::addColumn<bool>("verify");
    QTest::newRow("milk log, --verify") << "log" << QString() << true;
    // Without --verify nothing on the line tells: the record is stored wrong.
    QTest::newRow("milk log, plain") << "log" << QString() << false;
    QTest::newRow("beverage notepad, --verify") << "notepad"
                                                << "measurements" << true;
}

void TestArchive::flippedNibble()
{
    QFETCH(QString, area);
    QFETCH(QString, other);
    QFETCH(bool, verify);
    auto sim = startSim(modelOf(area));
    storeAsPulled(*sim, QStringLiteral("lab"));
    const size_t before = stored(QStringLiteral("lab"), area).size();
    const size_t otherBefore = other.isEmpty() ? 0 : stored(QStringLiteral("lab"), other).size();

    // Nine measurements since (16 + 9 = 25 for the milk log); the first read
    // of the first new record's first byte comes back with a nibble changed.
    const int flipAt = nextSlotAddress(*sim, area);
    QList<QByteArray> added;
    for (int k = 0; k < 9; ++k) {
        added << newRecord(area, 60 + 2 * k);
        QVERIFY(sim->appendRecord(addressOf(area), added.back()));
    }
    if (!other.isEmpty())
        QVERIFY(sim->appendRecord(addressOf(other), newRecord(other, 90)));
    SimFaults faults;
    faults.flipOnceAtAddress = flipAt;
    sim->setFaults(faults);
    QStringList args = {QStringLiteral("archive"), QStringLiteral("pull"),       QStringLiteral("--port"),
                        sim->portName(),           QStringLiteral("--analyzer"), QStringLiteral("lab")};
    if (verify)
        args << QStringLiteral("--verify");
    Run r = varnex(args + db());
    if (verify) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(
                     QStringLiteral("Проверка не пройдена: область %1, первое расхождение в ячейке %2 ")
                         .arg(area)
                         .arg(flipAt)),
                 r.err);
        QCOMPARE(stored(QStringLiteral("lab"), area).size(), before);
        // The area both reads agree on is stored all the same.
        if (!other.isEmpty())
            QCOMPARE(stored(QStringLiteral("lab"), other).size(), otherBefore + 1);
    } else {
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(stored(QStringLiteral("lab"), area).size(), before + 9);
    }

    // The next pull, on a clean line, stores exactly what was measured:
    // with --verify nothing wrong is left beside it.
    sim->setFaults({});
    r = varnex(args + db());
    QVERIFY2(r.exitCode == 0, r.err);
    const auto records = stored(QStringLiteral("lab"), area);
    if (!verify) {
        // The wrong one stays, and as later pulls read only newer slots the
        // right one is not read again.
        QCOMPARE(records.size(), before + 9);
        QVERIFY(records[before].data != added[0]);
        return;
    }
    QCOMPARE(records.size(), before + 9);
    for (int k = 0; k < 9; ++k)
        QCOMPARE(records[before + size_t(k)].data, added[k]);
    if (!other.isEmpty())
        QCOMPARE(stored(QStringLiteral("lab"), other).size(), otherBefore + 1);
}

void TestArchive::verifiedPullWhileMeasuring_data()
{
    QTest::addColumn<int>("measuredAt"); // after this many cell exchanges
    QTest::addColumn<bool>("whole");     // the whole ring read, else three new slots
    // Cell exchanges of a whole milk pull: the firmware code 5, the log
    // 15382..20800 5,418 and its newest index 1, then the same again for the
    // second read.
    QTest::newRow("during the first read") << 5 + 3000 << true;
    QTest::newRow("on the first read's index") << 5 + 5419 << true;
    QTest::newRow("during the second read") << 5 + 5419 + 3000 << true;
    // Of a pull of three new records: firmware 5, count and newest 3, the
    // marked slot's bytes 8, three slots 96, the newest again; the second
    // read without the firmware.
    QTest::newRow("during the first read of new slots") << 5 + 3 + 8 + 50 << false;
    QTest::newRow("on the first read's index, new slots") << 5 + 3 + 8 + 96 + 1 << false;
    QTest::newRow("during the second read of new slots") << 5 + 3 + 8 + 96 + 1 + 3 + 8 + 50 << false;
}

void TestArchive::verifiedPullWhileMeasuring()
{
    // The analyzer measures while it is read twice: its new slot differs
    // between the reads by right, and is left to the next pull, not failed.
    QFETCH(int, measuredAt);
    QFETCH(bool, whole);
    auto sim = startSim(SimAnalyzer::Model::Milk);
    const QStringList args =
        QStringList{QStringLiteral("archive"),    QStringLiteral("pull"), QStringLiteral("--port"),  sim->portName(),
                    QStringLiteral("--analyzer"), QStringLiteral("lab"),  QStringLiteral("--verify")}
        + db();
    // A whole read needs the records stored but no mark: an import.
    if (whole)
        QCOMPARE(importImage(sim->image(), QStringLiteral("lab")).exitCode, 0);
    else
        storeAsPulled(*sim, QStringLiteral("lab"));
    QCOMPARE(stored().size(), size_t(16));
    const int news = whole ? 0 : 3;
    for (int k = 0; k < news; ++k)
        QVERIFY(sim->appendRecord(kMilkLogAddress, newRecord(QStringLiteral("log"), 30 + k)));

    const QByteArray measured = newRecord(QStringLiteral("log"), 123);
    std::atomic<int> exchanges{0};
    SimAnalyzer *analyzer = sim.get();
    sim->setCellListener([&exchanges, analyzer, measured, measuredAt] {
        if (++exchanges == measuredAt)
            analyzer->appendRecord(kMilkLogAddress, measured);
    });
    Run r = varnex(args);
    sim->setCellListener({});
    QVERIFY2(r.exitCode == 0, r.err);
    QVERIFY2(r.out.contains(QStringLiteral("сохранено новых %1").arg(news).toUtf8()), r.out);
    QVERIFY(exchanges.load() > measuredAt);

    r = varnex(args);
    QVERIFY2(r.exitCode == 0, r.err);
    QVERIFY2(r.out.contains("сохранено новых 1"), r.out);
    const auto records = stored();
    QCOMPARE(records.size(), size_t(17 + news));
    QCOMPARE(records.back().data, measured);
}

void TestArchive::downgradeTo(int version)
{
    {
        QSqlDatabase raw = openRaw(m_db, QStringLiteral("downgrade"));
        QSqlQuery q(raw);
        QStringList sql;
        if (version == 3)
            sql << QStringLiteral("DROP INDEX record_values_trend");
        else
            sql << QStringLiteral("DROP TABLE record_values") << QStringLiteral("DROP INDEX IF EXISTS records_measured")
                << QStringLiteral("ALTER TABLE records DROP COLUMN measured_at")
                << QStringLiteral("ALTER TABLE records DROP COLUMN group_number");
        if (version == 1)
            sql << QStringLiteral("DROP TABLE acks") << QStringLiteral("DROP TABLE pulls")
                << QStringLiteral("DROP TABLE ring_marks");
        sql << QStringLiteral("UPDATE schema_version SET version = %1").arg(version);
        for (const QString &statement : sql)
            QVERIFY2(q.exec(statement), qPrintable(statement + q.lastError().text()));
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("downgrade"));
}

void TestArchive::valuesAsTheWindowsShow_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("from");               // stored by a program of this schema version, then opened; 0: this one
    QTest::addColumn<testsupport::Rows>("rows"); // the window's texts, hand-written
    for (const int from : {0, 1, 2, 3}) {
        const QByteArray how = from ? "upgraded from version " + QByteArray::number(from) : QByteArray("stored");
        QTest::addRow("milk log %s", how.constData()) << "log" << from << testsupport::kLogRows;
        QTest::addRow("beverage notepad %s", how.constData()) << "notepad" << from << testsupport::kNotepadRows;
        QTest::addRow("beverage measurements %s", how.constData()) << "measurements" << from << testsupport::kPadRows;
    }
}

void TestArchive::valuesAsTheWindowsShow()
{
    QFETCH(QString, area);
    QFETCH(int, from);
    QFETCH(testsupport::Rows, rows);
    QCOMPARE(importImage(area == "log" ? testsupport::MilkRecordsImage() : testsupport::BeverageRecordsImage(),
                         QStringLiteral("lab"))
                 .exitCode,
             0);
    if (from) {
        downgradeTo(from);
        archive::Archive a;
        QVERIFY2(a.Open(m_db), qPrintable(a.Error()));
        QCOMPARE(a.SchemaVersion().value_or(-1), archive::kSchemaVersion);
    }

    // What a SQL tool reads: per record (in the order stored) its fields.
    struct Values {
        QString measuredAt;
        QVariant group;
        QHash<QString, QVariant> fields;
    };
    QList<Values> records;
    {
        QSqlDatabase raw = openRaw(m_db, QStringLiteral("values"));
        QSqlQuery q(raw);
        QVERIFY(q.exec(QStringLiteral("SELECT r.id, CAST(r.measured_at AS TEXT), r.group_number FROM records r "
                                      "WHERE r.area = '%1' ORDER BY r.id")
                           .arg(area)));
        QHash<qint64, int> index;
        while (q.next()) {
            index.insert(q.value(0).toLongLong(), int(records.size()));
            records.append({q.value(1).toString(), q.value(2), {}});
        }
        QVERIFY(q.exec(QStringLiteral("SELECT record_id, field, value, unit, CAST(measured_at AS TEXT), group_number, "
                                      "analyzer, area FROM record_values WHERE area = '%1'")
                           .arg(area)));
        while (q.next()) {
            QVERIFY(index.contains(q.value(0).toLongLong()));
            Values &v = records[index.value(q.value(0).toLongLong())];
            QVERIFY(!v.fields.contains(q.value(1).toString()));
            v.fields.insert(q.value(1).toString(), q.value(2));
            // The record's time and group are repeated on each of its values.
            QCOMPARE(q.value(4).toString(), v.measuredAt);
            QCOMPARE(q.value(5), v.group);
            QCOMPARE(q.value(6).toString(), QStringLiteral("lab"));
            QCOMPARE(q.value(3).toString(), archive::FieldUnit(q.value(1).toString()));
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("values"));

    QCOMPARE(records.size(), rows.size() - 1);
    const QStringList captions = rows[0];
    for (int r = 0; r < records.size(); ++r) {
        const QStringList texts = rows[r + 1];
        const Values &v = records[r];
        QString time, date;
        for (int c = 0; c < captions.size(); ++c) {
            QString text = texts[c];
            text.replace(QLatin1Char(','), QLatin1Char('.'));
            const QString caption = captions[c];
            // Every fixture ends in a time and a date (the beverage windows
            // caption those columns by position, not by letter).
            if (c == captions.size() - 2) {
                time = text;
            } else if (c == captions.size() - 1) {
                date = text;
            } else if (caption == QStringLiteral("№ гр.")) {
                QCOMPARE(v.group.isNull() ? QString() : v.group.toString(), text);
            } else if (c > 0 || area == QLatin1String("measurements")) {
                // Column 0 is the row number but where a field is shown there.
                QVERIFY2(v.fields.contains(caption), qPrintable(caption));
                const QVariant value = v.fields.value(caption);
                QString shown;
                if (!value.isNull())
                    shown = text.contains(QLatin1Char('.')) ? QString::number(value.toDouble(), 'f', 2)
                                                            : QString::number(value.toLongLong());
                QCOMPARE(shown, text == QLatin1String("?") ? QString() : text);
            }
        }
        // The record's own time: both texts readable, else none.
        const QDateTime t = QDateTime::fromString(date + QLatin1Char(' ') + time, QStringLiteral("d/MM/yy H:mm"));
        const QString expected =
            t.isValid() ? t.addYears(t.date().year() < 2000 ? 100 : 0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        : QString();
        QCOMPARE(v.measuredAt, expected);
    }
}

void TestArchive::xlsxReadBack()
{
    QCOMPARE(importImage(testsupport::MilkRecordsImage(), QStringLiteral("lab-1")).exitCode, 0);
    QCOMPARE(importImage(testsupport::BeverageRecordsImage(), QStringLiteral("bar")).exitCode, 0);

    // The beverage analyzer's two areas: a sheet each.
    const QString bars = m_dir->filePath(QStringLiteral("bar.xlsx"));
    Run r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--analyzer"),
                               QStringLiteral("bar"), QStringLiteral("--xlsx"), QStringLiteral("-o"), bars}
                   + db());
    QVERIFY2(r.exitCode == 0, r.err);
    QJsonArray sheets = readSheets(QStringLiteral("xlsx"), bars).array();
    QCOMPARE(sheets.size(), 2);
    QCOMPARE(sheets[0][QStringLiteral("name")].toString(), QStringLiteral("Измерения"));
    QCOMPARE(sheets[1][QStringLiteral("name")].toString(), QStringLiteral("Блокнот"));
    // Measurements W B F F T D: the number in the window's first column.
    QJsonArray rows = sheets[0][QStringLiteral("rows")].toArray();
    QCOMPARE(rows.size(), 3);
    // The beverage window's captions go by column, whatever the letters.
    QCOMPARE(rows[0].toArray(), (QJsonArray{"Анализатор", "Впервые прочитана", "Дата и время измерения", "№ ст",
                                            "№ гр.", "Температура, °C", "Спирт", "Экстракт", "Экстр сахар"}));
    QJsonArray row = rows[1].toArray();
    QCOMPARE(row[0].toString(), QStringLiteral("bar"));
    QVERIFY2(row[1][QStringLiteral("format")].toString().contains(QStringLiteral("dd.mm.yyyy")),
             qPrintable(QJsonDocument(row).toJson()));
    QCOMPARE(row[2][QStringLiteral("date")].toString(), QStringLiteral("2015-05-20 10:05:00"));
    QCOMPARE(row[3][QStringLiteral("number")].toDouble(), 5001.0);
    QCOMPARE(row[4][QStringLiteral("number")].toDouble(), 1.0);
    QVERIFY(qAbs(row[5][QStringLiteral("number")].toDouble() - 20.5) < 1e-5);
    QCOMPARE(row[5][QStringLiteral("format")].toString(), QStringLiteral("0.00"));
    QVERIFY(qAbs(row[6][QStringLiteral("number")].toDouble() - 12.5) < 1e-5);
    QCOMPARE(row[7].toString(), QStringLiteral("10:05"));
    QCOMPARE(row[8].toString(), QStringLiteral("20/05/15"));
    // Month 13: the window blanks all but the number; so does the sheet.
    row = rows[2].toArray();
    QCOMPARE(row[3][QStringLiteral("number")].toDouble(), 5002.0);
    QVERIFY(row[2].isNull());
    for (int c = 4; c < row.size(); ++c)
        QVERIFY(row[c].isNull());

    // The milk log, as the README exports it: a malformed float stays the
    // window's "?" as text.
    const QString logs = m_dir->filePath(QStringLiteral("lab-1.xlsx"));
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--analyzer"),
                           QStringLiteral("lab-1"), QStringLiteral("--xlsx"), QStringLiteral("-o"), logs}
               + db());
    QVERIFY2(r.exitCode == 0, r.err);
    sheets = readSheets(QStringLiteral("xlsx"), logs).array();
    QCOMPARE(sheets.size(), 1);
    rows = sheets[0][QStringLiteral("rows")].toArray();
    QCOMPARE(rows[0].toArray(), (QJsonArray{"Анализатор", "Впервые прочитана", "Дата и время измерения", "№ гр.",
                                            "Температура, °C", "Жир, %", "Время", "Дата"}));
    row = rows[2].toArray();
    QVERIFY(row[2].isNull());
    QCOMPARE(row[3][QStringLiteral("number")].toDouble(), 1.0);
    QCOMPARE(row[4].toString(), QStringLiteral("?"));
    QCOMPARE(row[5][QStringLiteral("number")].toDouble(), 7.0);

    // A file needs a name.
    r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--xlsx")} + db());
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("-o FILE"), r.err);
}

void TestArchive::excelCsvReadBack_data()
{
    QTest::addColumn<QString>("locale");
    for (const testsupport::TestLocale &l : testsupport::testLocales())
        QTest::newRow(l.name) << QString::fromLatin1(l.name);
}

void TestArchive::excelCsvReadBack()
{
    QFETCH(QString, locale);
    QCOMPARE(importImage(testsupport::MilkRecordsImage(), QStringLiteral("lab; 1")).exitCode, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    const QString file = m_dir->filePath(QStringLiteral("lab.csv"));
    const Run r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--excel-csv"),
                                     QStringLiteral("-o"), file}
                             + db(),
                         env);
    QVERIFY2(r.exitCode == 0, r.err);
    const QJsonObject csv = readSheets(QStringLiteral("csv"), file).object();
    QVERIFY(csv[QStringLiteral("bom")].toBool());
    QVERIFY(csv[QStringLiteral("crlf")].toBool());
    const QJsonArray rows = csv[QStringLiteral("rows")].toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].toArray(), (QJsonArray{"Анализатор", "Впервые прочитана", "Дата и время измерения", "№ гр.",
                                            "Температура, °C", "Жир, %", "Время", "Дата"}));
    const QLocale l(locale == QLatin1String("C") ? QStringLiteral("C") : locale.left(5));
    const QString point = l.decimalPoint();
    const QJsonArray first = rows[1].toArray();
    // The name with the separator in it comes back whole.
    QCOMPARE(first[0].toString(), QStringLiteral("lab; 1"));
    QCOMPARE(first[2].toString(),
             l.toString(QDateTime(QDate(2015, 3, 12), QTime(8, 15), Qt::UTC), l.dateTimeFormat(QLocale::ShortFormat)));
    QCOMPARE(first[3].toString(), QStringLiteral("4"));
    QCOMPARE(first[4].toString(), QStringLiteral("18") + point + QStringLiteral("50"));
    QCOMPARE(first[5].toString(), QStringLiteral("512"));
    QCOMPARE(rows[2].toArray(), (QJsonArray{"lab; 1", rows[2][1], "", "1", "?", "7", "", ""}));
}

void TestArchive::excelCsvCellsAsQLocaleWritesThem_data()
{
    QTest::addColumn<QString>("locale");
    for (const testsupport::TestLocale &l : testsupport::testLocales())
        QTest::newRow(l.name) << QString::fromLatin1(l.name);
    // A minus of its own, Arabic digits, AM/PM before the hour.
    for (const char *name : {"fi_FI", "ar_EG", "ko_KR"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The CSV writer writes numbers and times by hand where it can: each cell
// is what QLocale writes, half-way values, "-0,00", twelve o'clock and
// years QLocale alone writes included.
void TestArchive::excelCsvCellsAsQLocaleWritesThem()
{
    QFETCH(QString, locale);
    const QLocale l(locale == QLatin1String("C") ? QStringLiteral("C") : locale.left(5));
    QLocale numbers = l;
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    const auto number = [](double v, int decimals) {
        return archive::Cell{archive::Cell::Kind::Number, {}, v, decimals, {}};
    };
    const auto time = [](const QDate &d, const QTime &t) {
        return archive::Cell{archive::Cell::Kind::DateTime, {}, 0, -1, archive::WallTime(d, t)};
    };
    const std::vector<std::pair<double, int>> values = {
        {0, 2},     {-0.0, 2},      {18.5, 2},    {-18.5, 2},  {0.125, 2},     {-0.125, 2},
        {2.675, 2}, {1.005, 2},     {-0.004, 2},  {-0.005, 2}, {2.5, 0},       {-3.5, 0},
        {512, 0},   {-7, 0},        {1028.25, 2}, {0.1, 6},    {1234567.8, 1}, {999999999.995, 2},
        {1e9, 2},   {-1.5e12, 2},   {1e-300, 2},  {qInf(), 2}, {qQNaN(), 2},   {3.45, -1},
        {1e21, -1}, {0.000123, -1}, {4, 0},       {99.999, 2}, {0.0049999, 2}, {12.345, 3},
    };
    const std::vector<std::pair<QDate, QTime>> times = {
        {QDate(2015, 3, 12), QTime(8, 15)},   {QDate(2015, 3, 12), QTime(0, 5)},
        {QDate(2026, 12, 31), QTime(12, 30)}, {QDate(2026, 1, 2), QTime(23, 59, 59)},
        {QDate(1899, 12, 31), QTime(13, 0)},  {QDate(999, 5, 6), QTime(1, 2, 3)},
    };
    std::vector<archive::Row> rows;
    QByteArray expected;
    const QString format = l.dateTimeFormat(QLocale::ShortFormat);
    for (size_t i = 0; i < std::max(values.size(), times.size()); ++i) {
        const auto [v, decimals] = values[i % values.size()];
        const auto [d, t] = times[i % times.size()];
        // The same text twice, then another: what a column keeps converted.
        const QString text = i % 3 == 2 ? QStringLiteral("a;\"б\"") : QStringLiteral("lab %1").arg(i / 2);
        rows.push_back({archive::Cell{archive::Cell::Kind::Text, text, 0, -1, {}}, number(v, decimals), time(d, t),
                        archive::Cell{}, number(-v, decimals)});
        const auto shown = [&](double x) {
            return decimals < 0 ? numbers.toString(x, 'g', QLocale::FloatingPointShortest)
                                : numbers.toString(x, 'f', decimals);
        };
        const QString quoted = i % 3 == 2 ? QStringLiteral("\"a;\"\"б\"\"\"") : text;
        expected += QStringList{quoted, shown(v), l.toString(archive::WallTime(d, t), format), {}, shown(-v)}
                        .join(QLatin1Char(';'))
                        .toUtf8()
                    + "\r\n";
    }
    const QString file = m_dir->filePath(QStringLiteral("cells.csv"));
    std::unique_ptr<archive::TableWriter> writer = archive::ExcelCsvWriter(file, l);
    QVERIFY(writer->Begin(QStringLiteral("t"), {{QStringLiteral("a"), {}, {}}, {QStringLiteral("b"), {}, {}}}));
    // Two blocks: what the columns keep goes on across them.
    QVERIFY(writer->Write(std::vector<archive::Row>(rows.begin(), rows.begin() + 10)));
    QVERIFY(writer->Write(std::vector<archive::Row>(rows.begin() + 10, rows.end())));
    QVERIFY2(writer->Finish(), qPrintable(writer->Error()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> got = f.readAll().split('\n');
    const QList<QByteArray> want = ("\xEF\xBB\xBF"
                                    "a;b\r\n"
                                    + expected)
                                       .split('\n');
    QCOMPARE(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        QCOMPARE(QString::fromUtf8(got[i]), QString::fromUtf8(want[i]));
}

void TestArchive::groupStatement()
{
    // The simulator's milk log: 16 records, j = 0..15 oldest first, group
    // j % 4 + 1, fat 3.45 + 0.05 (j % 7), density 1028.5 + 0.25 (j % 8),
    // the 12th of March for j < 8, the 13th after.
    QCOMPARE(importImage(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk), QStringLiteral("lab-1")).exitCode, 0);
    struct Figures {
        int count = 0;
        double sum = 0, min = 1e9, max = -1e9;
    };
    const auto expected = [](int firstJ, int group, double (*field)(int)) {
        Figures f;
        for (int j = firstJ; j < 16; ++j)
            if (j % 4 + 1 == group) {
                const double v = field(j);
                ++f.count;
                f.sum += v;
                f.min = std::min(f.min, v);
                f.max = std::max(f.max, v);
            }
        return f;
    };
    double (*fat)(int) = [](int j) { return 3.45 + 0.05 * (j % 7); };
    double (*density)(int) = [](int j) { return 1028.5 + 0.25 * (j % 8); };
    const auto number = [](const QString &text) {
        return QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    };

    for (const int firstJ : {0, 8}) {
        // The second is the README's.
        QStringList args{QStringLiteral("archive"), QStringLiteral("statement"), QStringLiteral("--analyzer"),
                         QStringLiteral("lab-1")};
        if (firstJ == 8)
            args << QStringLiteral("--from") << QStringLiteral("2015-03-13") << QStringLiteral("--to")
                 << QStringLiteral("2015-03-13");
        const Run r = varnex(args + db());
        QVERIFY2(r.exitCode == 0, r.err);
        const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        const QStringList header = lines[0].split(QLatin1Char('\t'));
        QCOMPARE(header.mid(0, 2), (QStringList{QStringLiteral("№ гр."), QStringLiteral("Измерений")}));
        const int fatAt = int(header.indexOf(QStringLiteral("Жир среднее, %")));
        const int densityAt = int(header.indexOf(QStringLiteral("Плотность среднее, кг/м3")));
        QVERIFY2(fatAt > 0 && densityAt > 0, qPrintable(lines[0]));
        QCOMPARE(header[fatAt + 1], QStringLiteral("Жир мин, %"));
        QCOMPARE(header[fatAt + 2], QStringLiteral("Жир макс, %"));
        for (int g = 1; g <= 4; ++g) {
            const QStringList cells = lines[g].split(QLatin1Char('\t'));
            QCOMPARE(cells[0], QString::number(g));
            for (const auto &[at, field] : {std::pair{fatAt, fat}, std::pair{densityAt, density}}) {
                const Figures f = expected(firstJ, g, field);
                QCOMPARE(cells[1], QString::number(f.count));
                // Two decimals as the windows show values.
                QVERIFY2(qAbs(number(cells[at]) - f.sum / f.count) <= 0.005 + 1e-6, qPrintable(lines[g]));
                QVERIFY2(qAbs(number(cells[at + 1]) - f.min) <= 0.005 + 1e-6, qPrintable(lines[g]));
                QVERIFY2(qAbs(number(cells[at + 2]) - f.max) <= 0.005 + 1e-6, qPrintable(lines[g]));
            }
        }
    }

    // The same figures to Excel, unrounded.
    const QString file = m_dir->filePath(QStringLiteral("statement.xlsx"));
    const Run r = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("statement"), QStringLiteral("--xlsx"),
                                     QStringLiteral("-o"), file}
                         + db());
    QVERIFY2(r.exitCode == 0, r.err);
    const QJsonArray rows = readSheets(QStringLiteral("xlsx"), file).array()[0][QStringLiteral("rows")].toArray();
    QCOMPARE(rows.size(), 5);
    const int fatAt = int(rows[0].toArray().toVariantList().indexOf(QStringLiteral("Жир среднее, %")));
    QVERIFY(fatAt > 0);
    for (int g = 1; g <= 4; ++g) {
        const Figures f = expected(0, g, fat);
        QCOMPARE(rows[g][0][QStringLiteral("number")].toDouble(), double(g));
        QVERIFY(qAbs(rows[g][fatAt][QStringLiteral("number")].toDouble() - f.sum / f.count) < 1e-5);
        QVERIFY(qAbs(rows[g][fatAt + 1][QStringLiteral("number")].toDouble() - f.min) < 1e-5);
        QVERIFY(qAbs(rows[g][fatAt + 2][QStringLiteral("number")].toDouble() - f.max) < 1e-5);
    }

    // The README's CSV for Excel of the same analyzer.
    const QString csvFile = m_dir->filePath(QStringLiteral("lab-1.csv"));
    const Run csv =
        varnex(QStringList{QStringLiteral("archive"), QStringLiteral("export"), QStringLiteral("--analyzer"),
                           QStringLiteral("lab-1"), QStringLiteral("--area"), QStringLiteral("log"),
                           QStringLiteral("--excel-csv"), QStringLiteral("-o"), csvFile}
               + db());
    QVERIFY2(csv.exitCode == 0, csv.err);
    QCOMPARE(readSheets(QStringLiteral("csv"), csvFile).object()[QStringLiteral("rows")].toArray().size(), 1 + 16);

    // The README's two queries, as a SQL tool runs them.
    {
        QSqlDatabase raw = openRaw(m_db, QStringLiteral("readme"));
        QSqlQuery q(raw);
        QVERIFY2(q.exec(QStringLiteral("SELECT measured_at, group_number, value FROM record_values\n"
                                       "WHERE analyzer = 'lab-1' AND field = 'Жир' AND value IS NOT NULL\n"
                                       "ORDER BY measured_at;")),
                 qPrintable(q.lastError().text()));
        int j = 0;
        for (; q.next(); ++j) {
            QVERIFY(qAbs(q.value(2).toDouble() - fat(j)) < 1e-5);
            QCOMPARE(q.value(1).toInt(), j % 4 + 1);
        }
        QCOMPARE(j, 16);
        QVERIFY2(q.exec(QStringLiteral(
                     "SELECT group_number, COUNT(value), AVG(value), MIN(value), MAX(value) FROM record_values\n"
                     "WHERE analyzer = 'lab-1' AND area = 'log' AND field = 'Плотность'\n"
                     "  AND measured_at >= '2015-03-12' AND measured_at < '2015-03-14'\n"
                     "GROUP BY group_number ORDER BY group_number;")),
                 qPrintable(q.lastError().text()));
        for (int g = 1; g <= 4; ++g) {
            QVERIFY(q.next());
            const Figures f = expected(0, g, density);
            QCOMPARE(q.value(0).toInt(), g);
            QCOMPARE(q.value(1).toInt(), f.count);
            QVERIFY(qAbs(q.value(2).toDouble() - f.sum / f.count) < 1e-4);
            QVERIFY(qAbs(q.value(3).toDouble() - f.min) < 1e-4);
            QVERIFY(qAbs(q.value(4).toDouble() - f.max) < 1e-4);
        }
        QVERIFY(!q.next());
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("readme"));
}

void TestArchive::gapOnlyWhenRingTurnedOver_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("fewer"); // new records: the ring's slot count less this
    QTest::addColumn<bool>("gap");
    for (const char *area : {"log", "notepad", "measurements"}) {
        // One slot short of a whole turn: the slot the last pull stopped at
        // is still there, nothing is lost.
        QTest::addRow("%s one short of a turn", area) << area << 1 << false;
        QTest::addRow("%s a whole turn", area) << area << 0 << true;
    }
}

void TestArchive::gapOnlyWhenRingTurnedOver()
{
    QFETCH(QString, area);
    QFETCH(int, fewer);
    QFETCH(bool, gap);
    auto sim = startSim(modelOf(area));
    storeAsPulled(*sim, QStringLiteral("lab"));
    const int address = addressOf(area);
    const int slotCount = sim->byte(address + sim->byte(address) + 1);
    const int before = int(stored(QStringLiteral("lab"), area).size());
    for (int k = 0; k < slotCount - fewer; ++k)
        QVERIFY(sim->appendRecord(address, newRecord(area, 150 + k)));
    const Run r = pull(*sim, QStringLiteral("lab"));
    QCOMPARE(r.exitCode, 0);
    const QString turned = QStringLiteral("varnex: Область %1: с прошлого чтения кольцо прибора перезаписано "
                                          "целиком, часть записей могла пропасть\n")
                               .arg(area);
    QCOMPARE(r.errText(), gap ? turned : QString());
    // Every new record is stored either way, once.
    QCOMPARE(int(stored(QStringLiteral("lab"), area).size()), before + slotCount - fewer);
    const Run status = varnex(QStringList{QStringLiteral("archive"), QStringLiteral("status")} + db());
    QCOMPARE(status.exitCode, gap ? 4 : 0);
    QVERIFY2(status.outText().contains(QStringLiteral("  возможные пропуски записей: %1\n").arg(gap ? 1 : 0)),
             status.out);
}

QTEST_GUILESS_MAIN(TestArchive)
void TestArchive::trendThinnedInTheDatabase_data()
{
    QTest::addColumn<int>("records"); // one every ten minutes, groups 1..3 in turn
    QTest::addColumn<int>("most");
    QTest::addColumn<bool>("byGroup");
    QTest::addColumn<int>("group");   // the query's; 0: any
    QTest::addColumn<int>("fromDay"); // the query's lower bound, days after the first record; -1: none
    QTest::newRow("few: as they are") << 60 << 2000 << false << 0 << -1;
    QTest::newRow("many: lowest and highest of each stretch") << 6000 << 200 << false << 0 << -1;
    QTest::newRow("a line per group") << 6000 << 200 << true << 0 << -1;
    QTest::newRow("one group, from a day on") << 6000 << 100 << true << 2 << 10;
}

void TestArchive::trendThinnedInTheDatabase()
{
    QFETCH(int, records);
    QFETCH(int, most);
    QFETCH(bool, byGroup);
    QFETCH(int, group);
    QFETCH(int, fromDay);
    const QDateTime start(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    archive::AreaRecords log{QStringLiteral("log"), "BFWTD", {}, std::nullopt, false};
    // A peak and a dip among the ordinary values; every eleventh record without a date.
    struct Point {
        int group;
        qint64 ms;
        double fat;
        bool dated;
    };
    std::vector<Point> points;
    for (int k = 0; k < records; ++k) {
        const QDateTime at = start.addSecs(600 * k);
        const int fat = k == records / 3 ? 9999 : k == 2 * records / 3 ? 1 : 300 + (k * 7919) % 200;
        const bool dated = k % 11 != 5;
        points.push_back({1 + k % 3, archive::WallTime(at.date(), at.time()).toMSecsSinceEpoch(), double(fat), dated});
        log.records.push_back(trendRecord(k, 1 + k % 3, fat, at, dated));
    }
    const archive::Batch batch{QStringLiteral("lab"),
                               QStringLiteral("v4701"),
                               QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC),
                               {log},
                               std::nullopt};
    archive::Archive a;
    QVERIFY2(a.Open(m_db), qPrintable(a.Error()));
    QCOMPARE(a.Store(batch).value_or(-1), records);
    QString fat;
    for (const archive::Column &c : archive::RecordColumns(QStringLiteral("log"), "BFWTD"))
        if (c.header.startsWith(QStringLiteral("Жир")))
            fat = c.sortKey;
    QVERIFY(!fat.isEmpty());

    archive::TableQuery query;
    query.analyzer = QStringLiteral("lab");
    query.area = QStringLiteral("log");
    if (group)
        query.group = group;
    if (fromDay >= 0)
        query.from = start.addDays(fromDay);
    std::map<std::optional<int>, std::vector<QPointF>> expected;
    for (const Point &p : points)
        if (p.dated && (!group || p.group == group) && (fromDay < 0 || p.ms >= query.from.toMSecsSinceEpoch()))
            expected[byGroup ? std::optional<int>(p.group) : std::nullopt].push_back(QPointF(double(p.ms), p.fat));

    const auto lines = a.Trend(query, fat, byGroup, most);
    QVERIFY2(lines, qPrintable(a.Error()));
    QCOMPARE(lines->size(), expected.size());
    size_t i = 0;
    for (const auto &[wantedGroup, all] : expected) {
        const archive::TrendLine &line = (*lines)[i++];
        QCOMPARE(line.group, wantedGroup);
        if (int(all.size()) <= most) {
            QCOMPARE(line.points, all);
            continue;
        }
        QVERIFY2(int(line.points.size()) <= most, qPrintable(QString::number(line.points.size())));
        QVERIFY(std::is_sorted(line.points.begin(), line.points.end(),
                               [](const QPointF &x, const QPointF &y) { return x.x() < y.x(); }));
        // Each stretch of the line's time shows its lowest and highest value, at
        // records of its own.
        const qint64 first = qint64(all.front().x()) / 1000, span = qint64(all.back().x()) / 1000 - first + 1;
        const qint64 stretches = most / 2;
        const auto stretchOf = [&](const QPointF &p) { return (qint64(p.x()) / 1000 - first) * stretches / span; };
        std::map<qint64, std::pair<double, double>> wanted;
        for (const QPointF &p : all) {
            auto [at, fresh] = wanted.try_emplace(stretchOf(p), p.y(), p.y());
            at->second = {std::min(at->second.first, p.y()), std::max(at->second.second, p.y())};
        }
        std::map<qint64, std::set<double>> shown;
        for (const QPointF &p : line.points) {
            QVERIFY(std::find(all.begin(), all.end(), p) != all.end());
            shown[stretchOf(p)].insert(p.y());
        }
        QCOMPARE(shown.size(), wanted.size());
        for (const auto &[stretch, lowHigh] : wanted)
            QCOMPARE(shown[stretch], (std::set<double>{lowHigh.first, lowHigh.second}));
    }
}

#include "tst_archive.moc"
