// What scripts and support take from varnex: the --json outputs, read back
// with Python's own JSON parser, against the simulated analyzer.
#include "ProgramRun.h"
#include "TestFiles.h"
#include "TestLocales.h"
#include "DeviceInfo.h"
#include "EEP.h"
#include "PortInfo.h"
#include "Protocol.h"
#include "SimAnalyzer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Runs the varnex executable as a child process and checks its exit code, its output and the files
// it leaves. A test first prepares what the command will meet, either a running simulator whose
// port name goes on the command line or an archive filled from an image, and then calls varnex().
// JSON output goes through jsonFields(), which flattens it into a map of paths and values that is
// compared with an expected map. The runs of one test share state through the files in its
// temporary folder, which init() replaces before each test and data row.
const QString kVarnex = QStringLiteral(VARNEX_EXECUTABLE);
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kJsonFields = QStringLiteral(JSON_FIELDS_SCRIPT);
// Debian's sqlite3, a reader of the archive that is not ours.
const QString kSqlite = QStringLiteral("sqlite3");

using Run = testsupport::ProgramRun;
using Fields = QMap<QString, QString>;

// Under `locale` (LC_ALL and LANG) when one is given.
Run varnex(const QStringList &args, const char *locale = nullptr)
{
    // The child gets the whole environment of the test, and only the two locale variables are
    // replaced. Without a locale it runs under whatever locale the test itself was started in.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (locale) {
        // LC_ALL overrides LANG and every other LC_ variable, so a setting such as LC_TIME on the
        // test machine cannot leak into the run.
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
    }
    return testsupport::runProgram(kVarnex, args, 180000, QString(), env);
}

// Every value of a JSON document as json_fields.py gives it; a document
// Python does not take fails the test.
Fields jsonFields(const QByteArray &json)
{
    // The document goes to the script on its standard input, and the script answers with one
    // path=value line for each value.
    QProcess python;
    python.start(kPython, {kJsonFields});
    // Ends the whole test program, since without the interpreter no JSON check here could say
    // anything.
    if (!python.waitForStarted())
        qFatal("%s does not start", qPrintable(kPython));
    python.write(json);
    // Gives the script its end of input. Without it a reader that waits for the whole document
    // would sit there until the wait below runs out.
    python.closeWriteChannel();
    python.waitForFinished(60000);
    const QString err = QString::fromUtf8(python.readAllStandardError());
    // Both are asked because the exit code means nothing after a crash. A refusal comes back as
    // the single key "!", which no expected map holds, so comparing whole maps fails;
    // readmeCommands() looks for that key itself.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("Python's json refused:\n%s\n%s", json.constData(), qPrintable(err));
        return {{QStringLiteral("!"), err}};
    }
    // Each line is cut at its first '=' only, so a value may hold more of them: a.b="x=y" becomes
    // key a.b and value "x=y". Values keep their JSON form, quotes included, which keeps the
    // string "null" apart from a bare null.
    Fields fields;
    for (const QString &line : QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        fields.insert(line.section('=', 0, 0), line.section('=', 1));
    return fields;
}

// Adds the quotes and escapes nothing. An expected value with a character that JSON escapes is
// therefore written out by hand, as the name with the TAB is in jsonArchive().
QString quoted(const QString &text)
{
    return '"' + text + '"';
}

// A JSON string holding an ISO 8601 UTC time to the second.
QDateTime utcTime(const QString &value)
{
    // The form is checked before parsing because Qt::ISODate also takes a bare date, a time
    // without a zone or one with an offset. The quotes belong to the value, so a null or a number
    // fails here too.
    static const QRegularExpression form(QStringLiteral("^\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"$"));
    if (!form.match(value).hasMatch())
        return {};
    // Drops the quote at each end; the Z that stays makes the result UTC. Every value refused
    // above gives an invalid time, so callers test isValid() before they compare.
    return QDateTime::fromString(value.mid(1, value.size() - 2), Qt::ISODate);
}

// The version is set before the start, so the first request already meets it. It is cut to 8 bits,
// so codes run from 0 to 255. A failed start is only logged and the simulator is handed back all
// the same. The caller owns it and has to keep it alive until varnex has ended.
std::unique_ptr<SimAnalyzer> startSim(SimAnalyzer::Model model, int version)
{
    auto sim = std::make_unique<SimAnalyzer>(model);
    sim->setVersion(std::uint8_t(version));
    QString error;
    if (!sim->start(&error))
        qWarning("simulator: %s", qPrintable(error));
    return sim;
}

// Copies the bytes, so the result does not depend on how long the image lives. The cast and the
// size agree because one element of the image is one byte.
QByteArray imageBytes(const DeviceImage &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()), int(image.size()));
}

} // namespace

// A slot with a partner ending in _data runs once for each row of that partner. QTest calls the
// partner first and init() after it, so rows cannot name the temporary folder directly.
class TestCliScripts : public QObject {
    Q_OBJECT

private slots:
    void init();

    void jsonVersion_data();
    void jsonVersion();
    void jsonClock_data();
    void jsonClock();
    void jsonPorts();
    void jsonArchive_data();
    void jsonArchive();

    void backupWhileStoring();
    void backupRefused_data();
    void backupRefused();

    void traceHoldsTheFrames_data();
    void traceHoldsTheFrames();
    void traceRefused_data();
    void traceRefused();

    void readmeCommands_data();
    void readmeCommands();

private:
    // Owns the folder of the current test. Replacing or destroying the object deletes the folder
    // with all its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only builds the name; nothing is created, which lets tests name files and folders that must
    // not exist.
    QString path(const QString &name) const { return m_dir->filePath(name); }
};

// QTest calls this before every test function and again before every data row. Each therefore
// starts without an a.sqlite, and backupRefused() can list the whole folder and know where each
// file came from.
void TestCliScripts::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here makes QTest skip the test function, so no test runs without a folder.
    QVERIFY(m_dir->isValid());
}

// ---- --json ------------------------------------------------------------------

void TestCliScripts::jsonVersion_data()
{
    // firmwareValue and modelValue are in the JSON form that jsonFields() returns: text with its
    // quotes, a missing value as a bare null.
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("firmware"); // empty: the model's default
    QTest::addColumn<QString>("firmwareValue");
    QTest::addColumn<QString>("modelValue");
    const int milk = int(SimAnalyzer::Model::Milk);
    const int beverage = int(SimAnalyzer::Model::Beverage);
    QTest::newRow("milk 4") << milk << 4 << QByteArray() << "\"v4701\""
                            << "\"tamris47\"";
    // The length is given because the constructor would otherwise stop at the first NUL. Three
    // bytes laid over the default v4701 would leave "x1201"; with five, the two NULs clear the old
    // tail and the text ends after "x12".
    QTest::newRow("milk 8, unknown letter") << milk << 8 << QByteArray("x12\0\0", 5) << "\"x12\""
                                            << "null";
    // The simulator still holds its default firmware here. Both nulls thus come from the version
    // code, for which varnex does not read the firmware, and not from empty memory.
    QTest::newRow("milk 9, firmware not read") << milk << 9 << QByteArray() << "null"
                                               << "null";
    QTest::newRow("beverage 65") << beverage << 65 << QByteArray("r4802") << "\"r4802\""
                                 << "\"damvar48\"";
}

void TestCliScripts::jsonVersion()
{
    QFETCH(int, model);
    QFETCH(int, code);
    QFETCH(QByteArray, firmware);
    QFETCH(QString, firmwareValue);
    QFETCH(QString, modelValue);
    auto sim = startSim(SimAnalyzer::Model(model), code);
    // Writes the row's bytes over the default image one by one. An empty value runs the loop zero
    // times and leaves the default in place.
    for (int i = 0; i < firmware.size(); ++i)
        sim->setByte(kFirmwareFirst + i, std::uint8_t(firmware[i]));
    const Run r = varnex({"version", "--port", sim->portName(), "--json"});
    QCOMPARE(r.exitCode, 0);
    // The whole map is compared, so a missing field fails and so does an additional one.
    const Fields expected = {
        {"version_code", QString::number(code)}, {"firmware", firmwareValue}, {"model", modelValue}};
    QCOMPARE(jsonFields(r.out), expected);
}

void TestCliScripts::jsonClock_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("set");
    QTest::addColumn<bool>("readBack");
    // Every locale gets a plain read and a set, since a time is where a locale could change digits
    // or separators. The two use different version codes, 4 and 3, both with read-back.
    for (const testsupport::TestLocale &l : testsupport::testLocales()) {
        QTest::addRow("%s, read", l.name) << QByteArray(l.name) << 4 << false << true;
        QTest::addRow("%s, set", l.name) << QByteArray(l.name) << 3 << true << true;
    }
    // Version code 2 accepts a new clock value but gives none back. The empty locale means the run
    // inherits the environment of the test.
    QTest::newRow("set, no read-back") << QByteArray() << 2 << true << false;
}

void TestCliScripts::jsonClock()
{
    QFETCH(QByteArray, locale);
    QFETCH(int, code);
    QFETCH(bool, set);
    QFETCH(bool, readBack);
    auto sim = startSim(SimAnalyzer::Model::Milk, code);
    // A fixed time far from the present, so a --set that did nothing would show. The day is above
    // 12, so swapped day and month cannot pass, and the one-digit hour, minute and second need
    // their leading zeros.
    const QDateTime old(QDate(2015, 5, 25), QTime(9, 3, 7));
    sim->setClock(old);
    QStringList args = {"clock", "--port", sim->portName(), "--json"};
    if (set)
        args << "--set";
    const Run r = varnex(args, locale.isEmpty() ? nullptr : locale.constData());
    QCOMPARE(r.exitCode, 0);
    // Taken after the run, so the computer time that varnex printed is slightly older. The 5
    // seconds allowed below cover that gap.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Fields fields = jsonFields(r.out);
    // The map returns its keys sorted, so this list has to be in alphabetical order. It also
    // proves that there are no further fields.
    QCOMPARE(fields.keys(), QStringList({"clock", "clock_utc", "computer_utc", "set"}));
    QCOMPARE(fields["set"], QString(set ? "true" : "false"));
    const QDateTime computer = utcTime(fields["computer_utc"]);
    QVERIFY2(computer.isValid() && qAbs(computer.secsTo(now)) <= 5, qPrintable(fields["computer_utc"]));
    // Without read-back both clock fields are null even though the set succeeded. The test ends
    // here because there is no time left to compare.
    if (!readBack) {
        QCOMPARE(fields["clock"], QString("null"));
        QCOMPARE(fields["clock_utc"], QString("null"));
        return;
    }
    // As the analyzer shows it, and the same instant in UTC.
    const QDateTime shown = set ? QDateTime::currentDateTime() : old;
    // Takes the 19 characters from the year to the second, without the quotes. They carry no zone,
    // so Qt reads them as local time, which is how the analyzer keeps its clock.
    const QDateTime clock = QDateTime::fromString(fields["clock"].mid(1, 19), Qt::ISODate);
    QVERIFY2(QRegularExpression("^\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"$").match(fields["clock"]).hasMatch(),
             qPrintable(fields["clock"]));
    // A clock that was only read has to match to the second. After a set, time passes between the
    // command and this check, so 5 seconds are allowed.
    QVERIFY2(qAbs(clock.secsTo(shown)) <= (set ? 5 : 0), qPrintable(fields["clock"]));
    // The conversion uses the time zone of the test process, which the child inherits with the
    // environment. In a zone three hours ahead of UTC, 09:03:07 on the analyzer has to appear as
    // 06:03:07Z.
    QCOMPARE(utcTime(fields["clock_utc"]), clock.toUTC());
}

void TestCliScripts::jsonPorts()
{
    const Run r = varnex({"ports", "--json"});
    QCOMPARE(r.exitCode, 0);
    Fields expected;
    // The test asks the same machine for its ports, so it works with any number of them. The list
    // must not change between the run and this call.
    const QList<PortRecord> ports = SerialPortRecords();
    // An empty property is expected as null and not as an empty string. The name is quoted
    // directly below because a port without one is not expected.
    const auto text = [](const QString &s) { return s.isEmpty() ? QStringLiteral("null") : quoted(s); };
    for (int i = 0; i < ports.size(); ++i) {
        const PortRecord &p = ports[i];
        // The index is part of the key, so varnex has to list the ports in the same order as well.
        const QString at = QStringLiteral("ports.%1.").arg(i);
        expected.insert(at + "name", quoted(p.name));
        expected.insert(at + "description", text(p.description));
        expected.insert(at + "manufacturer", text(p.manufacturer));
        expected.insert(at + "serial_number", text(p.serialNumber));
        expected.insert(at + "stable_name", text(p.stableName));
    }
    // An empty array has no element that could carry an indexed key, so the script reports the
    // array itself as "[]".
    if (ports.isEmpty())
        expected.insert("ports", "[]");
    QCOMPARE(jsonFields(r.out), expected);
}

void TestCliScripts::jsonArchive_data()
{
    QTest::addColumn<QByteArray>("locale");
    for (const testsupport::TestLocale &l : testsupport::testLocales())
        QTest::newRow(l.name) << QByteArray(l.name);
}

// list and status of an archive with a milk and a beverage analyzer (a TAB
// in one name) and one failed pull; then a good pull.
void TestCliScripts::jsonArchive()
{
    QFETCH(QByteArray, locale);
    const QStringList db = {"--db", path("a.sqlite")};
    // Printed times are cut to the second. A record stored at 12:00:00.8 prints as 12:00:00,
    // before a start taken at 12:00:00.7; moving the start back to 11:59:59.7 keeps it inside. The
    // end of the span gets a second as well.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (const auto &[name, model] :
         {std::pair{"m", SimAnalyzer::Model::Milk}, std::pair{"b\tx", SimAnalyzer::Model::Beverage}}) {
        // Both passes use one file name. The second image may overwrite the first because varnex
        // has already finished importing it.
        const QString file = path("image.bin");
        QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(model))));
        const Run r = varnex(QStringList{"archive", "import", file, "--analyzer", name} + db);
        QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    }
    // The port is a path that does not exist. The pull fails with exit 1 but still leaves its
    // failure in the archive, where status finds it below under analyzer p.
    Run r = varnex(QStringList{"archive", "pull", "--port", path("no-such-port"), "--analyzer", "p"} + db);
    QCOMPARE(r.exitCode, 1);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    // The validity test comes first and also covers a missing field, since take() then returns an
    // empty string that utcTime() refuses.
    const auto inRun = [&](const QString &value) {
        const QDateTime t = utcTime(value);
        return t.isValid() && t >= before && t <= after;
    };

    r = varnex(QStringList{"archive", "list", "--json"} + db, locale.constData());
    QCOMPARE(r.exitCode, 0);
    Fields fields = jsonFields(r.out);
    // Names as stored (JSON escapes the TAB); times checked apart.
    const QStringList times = {"areas.0.first_seen", "areas.0.last_seen",  "areas.1.first_seen",
                               "areas.1.last_seen",  "areas.2.first_seen", "areas.2.last_seen"};
    // take() removes each time after it is checked. What remains is the same on every run and can
    // be compared as a whole.
    for (const QString &key : times)
        QVERIFY2(inRun(fields.take(key)), qPrintable(key));
    // Areas come sorted by analyzer name, so the TAB name precedes m. Analyzer p is absent because
    // it has no records. The beverage areas hold 20 and 14 records, which status adds up to 34
    // below.
    const Fields listed = {
        {"areas.0.analyzer", "\"b\\tx\""}, {"areas.0.firmware", "\"s4801\""}, {"areas.0.area", "\"measurements\""},
        {"areas.0.records", "20"},         {"areas.1.analyzer", "\"b\\tx\""}, {"areas.1.firmware", "\"s4801\""},
        {"areas.1.area", "\"notepad\""},   {"areas.1.records", "14"},         {"areas.2.analyzer", "\"m\""},
        {"areas.2.firmware", "\"v4701\""}, {"areas.2.area", "\"log\""},       {"areas.2.records", "16"},
    };
    QCOMPARE(fields, listed);
    r = varnex(QStringList{"archive", "list", "--json", "--analyzer", "nobody"} + db, locale.constData());
    // An unknown analyzer is not an error for list: the exit code stays 0 and the array is empty.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(jsonFields(r.out), Fields({{"areas", "[]"}}));

    // No good pull ever (import is no pull): stale with --max-age, exit 3.
    r = varnex(QStringList{"archive", "status", "--json", "--max-age", "2h"} + db, locale.constData());
    QCOMPARE(r.exitCode, 3);
    fields = jsonFields(r.out);
    // This time comes from the status run itself, which is later than the `after` taken above, so
    // its upper limit is read from the clock again.
    const QDateTime checked = utcTime(fields.take("checked_at"));
    QVERIFY(checked.isValid() && checked >= before && checked <= QDateTime::currentDateTimeUtc().addSecs(1));
    QVERIFY(inRun(fields.take("analyzers.2.last_failure")));
    // Only the beginning is compared, up to the port path. The text is expected in Russian under
    // every locale of the data rows.
    const QString failure = fields.take("analyzers.2.last_failure_message");
    QVERIFY2(failure.startsWith("\"Ошибка открытия порта " + path("no-such-port")), qPrintable(failure));
    // The 2h on the command line comes back in seconds, 2 * 3600 = 7200, and the exit code of the
    // process is repeated as a field.
    Fields status = {{"max_age_seconds", "7200"}, {"exit_code", "3"}};
    int i = 0;
    for (const auto &[name, records] :
         {std::pair{"\"b\\tx\"", "34"}, std::pair{"\"m\"", "16"}, std::pair{"\"p\"", "0"}}) {
        // The counter moves on once per pass, so the pairs have to stand in the order in which
        // status lists the analyzers: b with the TAB as 0, m as 1, p as 2.
        const QString a = QStringLiteral("analyzers.%1.").arg(i++);
        status.insert(a + "analyzer", name);
        status.insert(a + "records", records);
        status.insert(a + "last_good_pull", "null");
        status.insert(a + "last_good_new_records", "null");
        // The failure fields of p were checked and taken out above, so expecting them here would
        // break the comparison. The name is turned into a QString so that text is compared and not
        // pointers.
        if (QString(name) != "\"p\"") {
            status.insert(a + "last_failure", "null");
            status.insert(a + "last_failure_message", "null");
        }
        status.insert(a + "gaps", "0");
        status.insert(a + "stale", "true");
        status.insert(a + "healthy", "false");
    }
    QCOMPARE(fields, status);

    // A good pull of the demo analyzer: healthy.
    r = varnex(QStringList{"archive", "pull", "--demo", "milk", "--analyzer", "m"} + db);
    QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    r = varnex(QStringList{"archive", "status", "--json", "--analyzer", "m"} + db, locale.constData());
    QCOMPARE(r.exitCode, 0);
    fields = jsonFields(r.out);
    QVERIFY(utcTime(fields.take("checked_at")).isValid());
    QVERIFY(utcTime(fields.take("analyzers.0.last_good_pull")).isValid());
    // Without --max-age the limit is null, and one good pull is enough for the analyzer not to be
    // stale.
    QCOMPARE(fields, Fields({{"max_age_seconds", "null"},
                             {"exit_code", "0"},
                             {"analyzers.0.analyzer", "\"m\""},
                             {"analyzers.0.records", "16"},
                             {"analyzers.0.last_good_new_records", "0"},
                             {"analyzers.0.last_failure", "null"},
                             {"analyzers.0.last_failure_message", "null"},
                             {"analyzers.0.gaps", "0"},
                             {"analyzers.0.stale", "false"},
                             {"analyzers.0.healthy", "true"}}));

    // A pull that found the ring turned over, as a pull records it: exit 4.
    QProcess sqlite;
    sqlite.start(kSqlite, {path("a.sqlite"), "INSERT INTO pulls (analyzer, at, ok, message, new_records, gap) "
                                             "VALUES ('m', '2026-01-01T00:00:00.000Z', 1, '', 0, 1)"});
    // The row has to be committed before varnex reads the archive again, so the sqlite3 process
    // must have ended first.
    QVERIFY(sqlite.waitForFinished(60000));
    QCOMPARE(sqlite.exitCode(), 0);
    r = varnex(QStringList{"archive", "status", "--json", "--analyzer", "m"} + db, locale.constData());
    QCOMPARE(r.exitCode, 4);
    fields = jsonFields(r.out);
    QCOMPARE(fields["exit_code"], QString("4"));
    // The gap alone makes the analyzer unhealthy: stale stays false, and the exit code is 4
    // instead of the 3 seen for stale analyzers.
    QCOMPARE(fields["analyzers.0.gaps"], QString("1"));
    QCOMPARE(fields["analyzers.0.stale"], QString("false"));
    QCOMPARE(fields["analyzers.0.healthy"], QString("false"));
}

// ---- archive backup ----------------------------------------------------------

namespace {

// A failed query only logs a warning and returns whatever was printed, so the caller's comparison
// has to catch it. Trimming drops the final newline, which lets a one-value answer be compared
// directly, as with "ok".
QString sqlite(const QStringList &args)
{
    QProcess p;
    p.start(kSqlite, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        qWarning("sqlite3 %s: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

// Another process stores pulls' worth of records one after another while
// copies are made: each copy passes SQLite's own check and holds every
// record committed before it began.
void TestCliScripts::backupWhileStoring()
{
    const QString db = path("a.sqlite");
    const QString image = path("m.bin");
    QVERIFY(writeFile(image, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk))));
    // Each line of the writer's output is an analyzer whose 16 records are committed.
    QProcess writer;
    writer.setProgram("/bin/bash");
    // With bash -c the first argument after the script is $0, so $0 is the folder, $1 the program,
    // $2 the image and $3 the database. The name is echoed only after the import has ended, and a
    // failed import ends the script with 1. The stop file is looked at between imports, so the
    // last one is completed.
    writer.setArguments({"-c",
                         "i=0; while [ ! -e \"$0/stop\" ]; do i=$((i+1)); "
                         "\"$1\" archive import \"$2\" --analyzer w$i --db \"$3\" >/dev/null || exit 1; "
                         "echo w$i; done",
                         m_dir->path(), kVarnex, image, db});
    writer.start();
    QVERIFY(writer.waitForStarted());
    QStringList committed;
    // Takes complete lines only. A name that has arrived in part stays in the buffer until its
    // newline comes, so no cut name gets into the list.
    const auto takeLines = [&] {
        while (writer.canReadLine())
            committed << QString::fromUtf8(writer.readLine()).trimmed();
    };
    // Waits for three committed analyzers, so that even the first copy has something it must
    // contain. The wait also ends when the writer exits or stays silent too long, which the check
    // after the loop reports.
    while (committed.size() < 3 && writer.waitForReadyRead(60000))
        takeLines();
    QVERIFY2(committed.size() >= 3, writer.readAllStandardError().constData());

    // `before` is a lower limit: the copy must hold these analyzers and may hold later ones.
    struct Copy {
        QString file;
        QStringList before;
    };
    std::vector<Copy> copies;
    for (int k = 0; k < 3; ++k) {
        // The list is brought up to date before the copy begins, not after, because a name
        // committed during the copy need not be in it. A line not yet read only shortens the list
        // and cannot make a good copy fail.
        takeLines();
        const Copy copy{path(QStringLiteral("copy%1.sqlite").arg(k)), committed};
        const Run r = varnex({"archive", "backup", copy.file, "--db", db});
        QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
        QCOMPARE(r.outText(), QStringLiteral("Копия базы %1 сохранена в %2\n").arg(db, copy.file));
        copies.push_back(copy);
    }
    // The writer went on storing after the copies.
    const int atLastCopy = int(copies.back().before.size());
    while (committed.size() <= atLastCopy + 1 && writer.waitForReadyRead(60000))
        takeLines();
    // Ends the writer's loop from outside without killing it, so no import is cut off in the
    // middle.
    QVERIFY(writeFile(path("stop"), {}));
    QVERIFY(writer.waitForFinished(120000));
    // Zero means that not one import failed while the copies were being made, so a backup does not
    // shut out a writer.
    QCOMPARE(writer.exitCode(), 0);
    // Picks up the lines that arrived while waiting for the writer to end.
    takeLines();
    QVERIFY2(committed.size() > atLastCopy + 1, qPrintable(committed.join(' ')));

    for (const Copy &copy : copies) {
        QCOMPARE(sqlite({copy.file, "PRAGMA integrity_check"}), QString("ok"));
        // Gives one line per analyzer, such as "w3 16", counted over the joined records.
        const QStringList counts =
            sqlite({copy.file, "SELECT a.name || ' ' || COUNT(r.id) FROM analyzers a JOIN records r "
                               "ON r.analyzer_id = a.id GROUP BY a.name"})
                .split('\n', Qt::SkipEmptyParts);
        // contains() on a list compares whole lines, so "w1 16" is not satisfied by "w11 16".
        for (const QString &name : copy.before)
            QVERIFY2(counts.contains(name + " 16"), qPrintable(name + " missing in " + copy.file));
        // Whole pulls only: every analyzer in the copy has all its records.
        for (const QString &line : counts)
            QVERIFY2(line.endsWith(" 16"), qPrintable(line));
        // Our own program takes it as an archive.
        const Run r = varnex({"archive", "list", "--db", copy.file});
        QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    }
}

// These rows are built before init() creates the folder, hence the placeholder that
// backupRefused() fills in. Exit 1 stands for a copy that could not be made, 2 for a command line
// that asks for something backup does not do.
void TestCliScripts::backupRefused_data()
{
    QTest::addColumn<QStringList>("args"); // %DIR% is the test's folder, which holds a.sqlite and old.sqlite
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("oldReplaced");
    QTest::newRow("existing file") << QStringList{"%DIR%/old.sqlite", "--db", "%DIR%/a.sqlite"} << 1
                                   << "Копия базы не сделана: файл %DIR%/old.sqlite уже есть" << false;
    // The only row that succeeds. Its empty text means that the error output is not checked.
    QTest::newRow("existing file, --force")
        << QStringList{"%DIR%/old.sqlite", "--force", "--db", "%DIR%/a.sqlite"} << 0 << "" << true;
    // --force allows replacing an older copy, but it does not allow the database to be its own
    // target.
    QTest::newRow("the database itself") << QStringList{"%DIR%/a.sqlite", "--force", "--db", "%DIR%/a.sqlite"} << 1
                                         << "Копия базы не сделана: %DIR%/a.sqlite - сама база" << false;
    QTest::newRow("no such folder") << QStringList{"%DIR%/none/c.sqlite", "--db", "%DIR%/a.sqlite"} << 1
                                    << "Копия базы не сделана: папки %DIR%/none нет" << false;
    QTest::newRow("no database") << QStringList{"%DIR%/c.sqlite", "--db", "%DIR%/missing.sqlite"} << 1
                                 << "Базы данных нет: %DIR%/missing.sqlite" << false;
    QTest::newRow("PostgreSQL") << QStringList{"%DIR%/c.sqlite", "--db", "postgresql://u@127.0.0.1:1/archive"} << 2
                                << "Копию базы PostgreSQL делает pg_dump: pg_dump -Fc -f ФАЙЛ -d "
                                   "postgresql://пользователь@узел[:порт]/база"
                                << false;
    QTest::newRow("no file") << QStringList{"--db", "%DIR%/a.sqlite"} << 2 << "нужен один файл копии" << false;
}

void TestCliScripts::backupRefused()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(bool, oldReplaced);
    // An archive with a milk analyzer's records, from its image (kept out
    // of the folder, whose files are checked).
    QTemporaryDir images;
    const QString image = images.filePath("m.bin");
    QVERIFY(writeFile(image, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk))));
    Run r = varnex({"archive", "import", image, "--analyzer", "m", "--db", path("a.sqlite")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    QVERIFY(writeFile(path("old.sqlite"), "an older copy"));
    // Changes the fetched copy of the arguments in place, so the rows themselves keep their
    // placeholder.
    for (QString &a : args)
        a.replace("%DIR%", m_dir->path());
    r = varnex(QStringList{"archive", "backup"} + args);
    QCOMPARE(r.exitCode, exitCode);
    // The newline at the end pins the complete first line of the message; further lines may follow
    // it.
    if (!says.isEmpty())
        QVERIFY2(r.errText().startsWith("varnex: " + QString(says).replace("%DIR%", m_dir->path()) + '\n'),
                 qPrintable(r.errText()));
    // Works both ways: a refusal must leave the old bytes untouched, and a success must have
    // changed them.
    QCOMPARE(readFile(path("old.sqlite")) != "an older copy", oldReplaced);
    // Different bytes alone would not prove a copy, so the new file has to open as an archive with
    // the 16 imported records.
    if (oldReplaced)
        QCOMPARE(sqlite({path("old.sqlite"), "SELECT COUNT(*) FROM records"}), QString("16"));
    // Nothing else is left behind: no half copy, no new database.
    QStringList expected = {"a.sqlite", "old.sqlite"};
    // Hidden files are listed too, so a temporary file with a leading dot would also fail. The
    // list is sorted by name, as the expected one is.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// ---- --trace -------------------------------------------------------------------

namespace {

// One line of the trace. The kind is '>' for bytes sent, '<' for bytes received and '#' for a
// note; the rest is empty when nothing follows the kind.
struct TraceLine {
    QDateTime time;
    QChar kind;
    QString rest;
};

// The trace's lines; a line that does not have the documented form fails
// the test (and ends the list).
QList<TraceLine> readTrace(const QString &file)
{
    // The groups are the time to the second, the six digits of its fraction, the kind and the
    // optional text after one space.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\.(\\d{6})Z ([<>#])(?: (.*))?$"));
    QList<TraceLine> lines;
    for (const QString &line : QString::fromUtf8(readFile(file)).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = form.match(line);
        if (!m.hasMatch()) {
            // The empty list is the sign of failure here: the caller requires at least one line.
            qWarning("not a trace line: %s", qPrintable(line));
            return {};
        }
        // The captured part has no Z, so it is first read as local time. setTimeSpec() then
        // relabels it as UTC without moving the hour.
        QDateTime t = QDateTime::fromString(m.captured(1), Qt::ISODate);
        t.setTimeSpec(Qt::UTC);
        // QDateTime holds milliseconds, so the microseconds are cut: 123456 becomes 123.
        lines.append({t.addMSecs(m.captured(2).toInt() / 1000), m.captured(3).at(0), m.captured(4)});
    }
    return lines;
}

// fromHex() skips characters that are not hex digits, so spaces between the bytes do no harm.
QByteArray hexBytes(const QString &text)
{
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

void TestCliScripts::traceHoldsTheFrames_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("cells"); // the snapshot's cells, 0 for the clock
    // The clock command prints a time and so runs under every locale; the snapshot runs under one.
    // Version code 1 limits a snapshot to cells 0 to 2047, which gives the 2048 requests, and no
    // clock is read before it.
    for (const testsupport::TestLocale &l : testsupport::testLocales())
        QTest::addRow("clock, %s", l.name) << QByteArray(l.name) << QStringList{"clock"} << 4 << 0;
    QTest::newRow("snapshot") << QByteArray("ru_RU.UTF-8") << QStringList{"snapshot", "-o", "%DIR%/s.bin"} << 1 << 2048;
}

// Every request the command sent is in the trace as the protocol's frame,
// in order, each followed by the answer the analyzer gave; the trace is
// appended to, a run after a run.
void TestCliScripts::traceHoldsTheFrames()
{
    QFETCH(QByteArray, locale);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(int, cells);
    auto sim = startSim(SimAnalyzer::Model::Milk, code);
    // 513 is 0x0201, so its two bytes differ and a frame with them swapped would not match.
    sim->setDeviceNumber(513);
    const QString trace = path("line.trace");
    QVERIFY(writeFile(trace, "an earlier run\n"));
    for (QString &a : args)
        a.replace("%DIR%", m_dir->path());
    // One millisecond of slack on each side, because the times of the trace are cut to
    // milliseconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const Run r =
        varnex(args + QStringList{"--port", sim->portName(), "--device", "513", "--trace", trace}, locale.constData());
    QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    const QByteArray all = readFile(trace);
    QVERIFY(all.startsWith("an earlier run\n"));
    // The earlier line does not have the form of a trace line and readTrace() would refuse it, so
    // the file is written again without it.
    QVERIFY(writeFile(trace, all.mid(int(qstrlen("an earlier run\n")))));
    const QList<TraceLine> lines = readTrace(trace);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first().kind, QChar('#'));
    QVERIFY2(lines.first().rest.startsWith("start varnex " + args.first() + " "), qPrintable(lines.first().rest));

    // The version is asked first whatever the command, since it decides what may follow. After it
    // comes either one clock request or one request per cell in ascending order.
    QList<QByteArray> expected = {wire::requestHead(513, wire::CmdVersion)};
    if (cells == 0)
        expected << wire::requestHead(513, wire::CmdReadClock);
    for (int a = 0; a < cells; ++a)
        expected << wire::readCellRequest(513, std::uint16_t(a));
    QList<QByteArray> sent;
    QList<QByteArray> answers;
    // Starts at the beginning of the run and moves with each line, so the times may be equal but
    // not go back.
    QDateTime last = before;
    for (const TraceLine &line : lines) {
        QVERIFY2(line.time >= last && line.time <= after, qPrintable(line.time.toString(Qt::ISODateWithMs)));
        last = line.time;
        if (line.kind == '>') {
            sent << hexBytes(line.rest);
        } else if (line.kind == '<') {
            // With two requests in a row the next answer would make 1 answer against 2 requests,
            // and the comparison would fail.
            answers << hexBytes(line.rest);
            // Each answer right after its request.
            QCOMPARE(answers.size(), sent.size());
        }
    }
    // The counts are compared before the loop because it reads sent[i] for every expected request.
    QCOMPARE(sent.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(sent[i] == expected[i],
                 qPrintable(QStringLiteral("request %1: %2").arg(i).arg(QString(sent[i].toHex(' ')))));
    // A last request without an answer passes the loop over the lines, which compares only when an
    // answer arrives. This catches it.
    QCOMPARE(answers.size(), sent.size());
    QCOMPARE(int(wire::decodeVersionAnswer(answers[0], expected[0])), code);
    if (cells == 0) {
        // The answer at index 1 belongs to the clock request. Decoded, it has to give the very
        // time that the command printed.
        const QDateTime clock = wire::fromDateTimeValue(wire::decodeReadClockAnswer(answers[1], expected[1]));
        QCOMPARE(clock.toString(Qt::ISODate), r.outText().trimmed());
    }
    // The run only reads, so the simulator's memory afterwards is what it answered from. Index 0
    // holds the version answer, which puts cell 0 at index 1 and cell a at a + 1.
    const DeviceImage memory = sim->image();
    for (int a = 0; a < cells; ++a)
        QCOMPARE(wire::decodeReadCellAnswer(answers[a + 1]), memory[size_t(a)]);
}

void TestCliScripts::traceRefused_data()
{
    QTest::addColumn<QString>("trace"); // in the test's folder
    QTest::addColumn<QString>("command");
    // In one row the folder of the trace is missing, in the others the name belongs to a folder.
    // Three commands are tried, as each has to check the trace before it opens the port.
    QTest::newRow("no such folder, clock") << "none/line.trace"
                                           << "clock";
    QTest::newRow("a folder, snapshot") << "folder"
                                        << "snapshot";
    QTest::newRow("a folder, archive pull") << "folder"
                                            << "archive pull";
}

// A trace that cannot be written ends the command before anything reaches
// the analyzer.
void TestCliScripts::traceRefused()
{
    QFETCH(QString, trace);
    QFETCH(QString, command);
    // Started over the network here, because the test asks the simulator how many connections it
    // has seen.
    SimAnalyzer sim(SimAnalyzer::Model::Milk);
    QVERIFY(sim.startNetwork(SimTransport::RawTcp));
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    // The split makes two arguments of "archive pull".
    QStringList args = command.split(' ') + QStringList{"--port", sim.portName(), "--trace", path(trace)};
    // Points the output of each command into the test's folder, so a run that went too far would
    // leave its files there and not in the user's archive.
    if (command == "snapshot")
        args << "-o" << path("s.bin");
    else if (command == "archive pull")
        args << "--db" << path("a.sqlite");
    const Run r = varnex(args);
    QCOMPARE(r.exitCode, 1);
    // The path is followed by a reason in brackets, which is left unchecked.
    QVERIFY2(r.errText().startsWith("varnex: Ошибка записи файла: " + path(trace) + " ("), qPrintable(r.errText()));
    // Not even a connection was opened, so the analyzer cannot have received a byte.
    QCOMPARE(sim.connections(), 0);
    QVERIFY(!QFile::exists(path("s.bin")));
}

// ---- the README's commands -------------------------------------------------------

void TestCliScripts::readmeCommands_data()
{
    QTest::addColumn<QString>("line");    // as the README shows it
    QTest::addColumn<QString>("output");  // a file it makes, or "json"
    QTest::addColumn<QString>("archive"); // how the default archive is filled first: pull, import or not at all
    // The rows keep the prompt or the backticks around the command, since the text is searched for
    // in the README exactly as written.
    QTest::newRow("version --json") << "$ varnex version --demo milk --json"
                                    << "json"
                                    << "";
    QTest::newRow("status --json") << "`varnex archive status --max-age 30m --json`"
                                   << "json"
                                   << "pull";
    QTest::newRow("backup") << "varnex archive backup archive-copy.sqlite"
                            << "archive-copy.sqlite"
                            << "import";
    QTest::newRow("trace") << "varnex clock --demo milk --trace clock.trace"
                           << "clock.trace"
                           << "";
}

// Run as shown, in a folder of their own, on a default archive of their own:
// the status judges a pull of the demo analyzer, the backup copies records
// (imported: the line is not its subject), the analyzer's commands use none.
void TestCliScripts::readmeCommands()
{
    QFETCH(QString, line);
    QFETCH(QString, output);
    QFETCH(QString, archive);
    const QString readme = QString::fromUtf8(readFile(QStringLiteral(README_FILE)));
    // Ties each row to the README: changing a command there fails the test until the row follows.
    QVERIFY2(readme.contains(line), qPrintable(line));
    // Turns the README's text into a command: "$ varnex version --demo milk --json" loses its
    // prompt and a quoted command its backticks. Splitting at single spaces is enough as long as
    // no argument holds a space.
    QString command = line;
    command.remove('`').remove(QRegularExpression("^\\$ "));
    QStringList args = command.split(' ');
    // Takes the program's name off the list, because the built executable is started in its place.
    QCOMPARE(args.takeFirst(), QString("varnex"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Moves the default archive into the test's folder. The run that fills it and the run under
    // test share this environment and so meet in the same archive, and the user's own is left
    // alone.
    env.insert("XDG_DATA_HOME", path("data"));
    Run r;
    // status exits with 0 only after a good pull that is recent enough, so an import would not do
    // for that row.
    if (archive == "pull") {
        r = testsupport::runProgram(kVarnex, {"archive", "pull", "--demo", "milk"}, 180000, m_dir->path(), env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    } else if (archive == "import") {
        const QString image = path("m.bin");
        QVERIFY(writeFile(image, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk))));
        r = testsupport::runProgram(kVarnex, {"archive", "import", image, "--analyzer", "m"}, 180000, m_dir->path(),
                                    env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    }
    // The working folder is the test's, so relative names in the README's commands end up there
    // and are found through path().
    r = testsupport::runProgram(kVarnex, args, 180000, m_dir->path(), env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    // Any document that Python accepts will do here; the fields themselves are checked by the
    // other tests.
    if (output == "json") {
        QVERIFY(!jsonFields(r.out).contains("!"));
        // What the README shows after the command is what it prints.
        if (line.startsWith('$'))
            QVERIFY2(readme.contains(line + '\n' + r.outText()), qPrintable(r.outText()));
    } else {
        // The size of a missing file is 0, so this one check covers both a missing and an empty
        // file.
        QVERIFY(QFileInfo(path(output)).size() > 0);
    }
}

// Uses a core application without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCliScripts)
#include "tst_cli_scripts.moc"
