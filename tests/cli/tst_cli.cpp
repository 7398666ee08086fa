// The varnex executable, run as a user runs it, against the simulated
// analyzer served from this process (or its own --demo analyzer).
#include "TestFiles.h"
#include "ProgramRun.h"
#include "RecordFixture.h"
#include "DiffFixture.h"
#include "TestLocales.h"
#include "DeviceInfo.h"
#include "EEP.h"
#include "PortInfo.h"
#include "PortLock.h"
#include "PrintTemplate.h"
#include "RecordArea.h"
#include "SimAnalyzer.h"
#include "TextGrid.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pty.h>
#include <unistd.h>

using namespace testsupport; // the record fixture and its texts
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The path is fixed when the tests are built, so the program under test is the one from the same
// build and not one found on the search path.
const QString kVarnex = QStringLiteral(VARNEX_EXECUTABLE);

using Run = testsupport::ProgramRun;

// Runs the program to its end with a limit of three minutes. The working folder matters only to
// commands given relative file names or left to choose a name themselves.
Run varnex(const QStringList &args, const QString &workDir = QString())
{
    return testsupport::runProgram(kVarnex, args, 180000, workDir);
}

// For a run whose subject is not a time-out: on a loaded machine an answer
// can come later than the line's own time-out; the allowance covers that.
QProcessEnvironment unhurried()
{
    // The rest of the environment is kept and only the allowance is put in, replacing any value
    // already there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNEX_READ_ALLOWANCE_MS"), QStringLiteral("1000"));
    return env;
}

Run unhurriedVarnex(const QStringList &args)
{
    return testsupport::runProgram(kVarnex, args, 180000, QString(), unhurried());
}

// Returns a simulator that is already serving. A version of -1 keeps the model's default one, so 0
// and above are versions to set.
std::unique_ptr<SimAnalyzer> startSim(SimAnalyzer::Model model, int version = -1, const SimFaults &faults = {})
{
    auto sim = std::make_unique<SimAnalyzer>(model);
    if (version >= 0)
        sim->setVersion(std::uint8_t(version));
    // The faults are in place before the simulator starts, so even the first request meets them.
    sim->setFaults(faults);
    QString error;
    // A failed start is only reported here, since the checking macros cannot be used in a function
    // that returns a value. The test then fails at its own first check.
    if (!sim->start(&error))
        qWarning("simulator: %s", qPrintable(error));
    return sim;
}

SimAnalyzer::Model modelOf(const QString &name)
{
    // Any name other than "beverage" gives the milk model, so a misspelled name in a table is not
    // noticed here.
    return name == QLatin1String("beverage") ? SimAnalyzer::Model::Beverage : SimAnalyzer::Model::Milk;
}

QByteArray imageBytes(const DeviceImage &image)
{
    // The bytes are copied, so a temporary image may be passed in.
    return QByteArray(reinterpret_cast<const char *>(image.data()), int(image.size()));
}

QStringList expand(QStringList args, const QString &port, const QString &dir)
{
    // The list is a copy, so the row's own arguments keep their placeholders. An empty port turns
    // %PORT% into an empty argument, so rows with that placeholder need a real port here or an
    // earlier replacement.
    for (QString &a : args)
        a.replace(QLatin1String("%PORT%"), port).replace(QLatin1String("%DIR%"), dir);
    return args;
}

// A template area: 3 copies, 2 lines before, "ABC", a line with <Жир>, a
// Cyrillic line, the trailer with 2 lines after.
DeviceImage templateFixture(int copies)
{
    DeviceImage image{};
    QByteArray area;
    // The copy count is the first byte of the area, which lets a row store a value outside the
    // accepted range, such as 0.
    area += char(copies);
    area += QByteArray::fromHex("1b7411"
                                "1b6402"
                                "0001");
    area += QByteArray("ABC\r\n");
    area += QByteArray::fromHex("0007") + "\r\n";
    area += QByteArray("\x86\xa8\xe0, %\r\n"); // "Жир, %" in code page 866
    area += QByteArray::fromHex("1b6402"
                                "1d5601"
                                "0000");
    // The text is shorter than the area, and the cells behind it keep the zeros the image was
    // created with.
    std::copy(area.begin(), area.end(), image.begin() + kTemplateFirst);
    return image;
}

void putWord(DeviceImage &image, int address, int word)
{
    // The low byte comes first: 128 is stored as 0x80, 0x00. The word has to fit in 16 bits, and
    // the cell after the address must still lie in the image.
    image[size_t(address)] = std::uint8_t(word & 0xFF);
    image[size_t(address) + 1] = std::uint8_t(word >> 8);
}

} // namespace

// Each row starts with an empty folder of its own from init(). There is no shared simulator: a
// test that needs an analyzer starts one with the version and the faults it wants.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void init();

    void help_data();
    void help();
    void wrongUsage_data();
    void wrongUsage();
    void ports_data();
    void ports();

    void version_data();
    void version();
    void clock_data();
    void clock();
    void clockSetHalfDone_data();
    void clockSetHalfDone();
    void snapshot_data();
    void snapshot();
    void snapshotDefaultName();
    void readRange_data();
    void readRange();
    void writeRange_data();
    void writeRange();
    void writeRefusedByRange();
    void writeFileMismatch_data();
    void writeFileMismatch();
    void writeRefusedByContent_data();
    void writeRefusedByContent();
    void deviceForms_data();
    void deviceForms();

    void archivePullDemo_data();
    void archivePullDemo();
    void archiveListByAnalyzer_data();
    void archiveListByAnalyzer();
    void helpMatchesManPage_data();
    void helpMatchesManPage();

    void analyzerFailures_data();
    void analyzerFailures();
    void readAllowance_data();
    void readAllowance();
    void sameOverEveryTransport_data();
    void sameOverEveryTransport();
    void openErrorSaysWhy();
    void outputFileFailures_data();
    void outputFileFailures();
    void transferFailsMidway_data();
    void transferFailsMidway();
    void interruptedSnapshot_data();
    void interruptedSnapshot();
    void progressOnlyOnTerminal();

    void records_data();
    void records();
    void recordsFileFailures_data();
    void recordsFileFailures();
    void templateText_data();
    void templateText();
    void indicatorText_data();
    void indicatorText();
    void settingFileFailures_data();
    void settingFileFailures();
    void diffImages_data();
    void diffImages();
    void diffFailures_data();
    void diffFailures();
    void reportFromSnapshots();

    void verifiedRead_data();
    void verifiedRead();
    void shiftedStreamAtLineSpeed_data();
    void shiftedStreamAtLineSpeed();
    void specialOutputs_data();
    void specialOutputs();
    void specialInputs_data();
    void specialInputs();
    void nonUtf8FileNames_data();
    void nonUtf8FileNames();
    void fifoOutputWithoutReader_data();
    void fifoOutputWithoutReader();
    void standardOutputFails_data();
    void standardOutputFails();
    void sizeLimitedSaves_data();
    void sizeLimitedSaves();
    void readOnlyFolder_data();
    void readOnlyFolder();

    // ---- one user of a port at a time ----
    void portTakenByAnotherRun_data();
    void portTakenByAnotherRun();
    void portFreeAfterHolderDied();
    void emptyLockFilesNeverBlock();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Names a file in the row's folder without creating it.
    QString path(const QString &name) const { return m_dir->filePath(name); }
};

void TestCli::init()
{
    // Assigning the new folder destroys the previous one, which deletes the last row's files with
    // it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// ---- command line ---------------------------------------------------------

void TestCli::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("mentions");
    // The general help has to mention each of these, and the loop below also asks each command for
    // its own help, so a new name in the list is checked in both ways.
    const QStringList all = {"ports",   "version",  "clock",     "snapshot", "read",  "write",
                             "records", "template", "indicator", "diff",     "report"};
    QTest::newRow("general") << QStringList{"--help"} << all;
    QTest::newRow("help word") << QStringList{"help"} << all;
    // Every command's help has to begin its usage line with the command's own name.
    for (const QString &c : all)
        QTest::newRow(qPrintable(c)) << QStringList{c, "--help"} << QStringList{"Использование: varnex " + c};
    QTest::newRow("help snapshot") << QStringList{"help", "snapshot"}
                                   << QStringList{"varnex snapshot", "--demo",           "--port",
                                                  "--device",        "--output",         "socket://",
                                                  "rfc2217://",      "--read-allowance", "VARNEX_READ_ALLOWANCE_MS"};
    // The two ranges are the ones that may be written without --force, so the help has to name
    // them next to that option.
    QTest::newRow("write names --force") << QStringList{"write", "-h"}
                                         << QStringList{"--force", "--range", "--input", "180..187", "192..1229"};
}

void TestCli::help()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, mentions);
    const Run r = varnex(args);
    QCOMPARE(r.exitCode, 0);
    // Help that was asked for is a normal result: status 0, the text on standard output and
    // nothing on the error stream.
    QVERIFY(r.err.isEmpty());
    for (const QString &m : mentions)
        QVERIFY2(r.outText().contains(m), qPrintable(m + " missing in:\n" + r.outText()));
}

void TestCli::wrongUsage_data()
{
    QTest::addColumn<QStringList>("args");
    // Each row names a fragment that the message must contain, mostly the option or argument at
    // fault.
    QTest::addColumn<QString>("says");
    QTest::newRow("no command") << QStringList{} << "не указана команда";
    QTest::newRow("unknown command") << QStringList{"fetch"} << "неизвестная команда";
    QTest::newRow("unknown option") << QStringList{"version", "--demo", "milk", "--bogus"}
                                    << "Неизвестный параметр «bogus».";
    // The option is the last word on the line, so no value can follow it.
    QTest::newRow("missing value") << QStringList{"version", "--demo"} << "Отсутствует значение после «--demo».";
    QTest::newRow("extra argument") << QStringList{"ports", "extra"} << "лишние";
    QTest::newRow("no port") << QStringList{"version"} << "--port";
    QTest::newRow("port and demo") << QStringList{"version", "--port", "%PORT%", "--demo", "milk"} << "--demo";
    QTest::newRow("demo model") << QStringList{"version", "--demo", "water"} << "--demo";
    // 65535 is the highest device number, and this is the first one beyond it.
    QTest::newRow("device too big") << QStringList{"version", "--port", "%PORT%", "--device", "65536"} << "--device";
    // A form that a floating point parser would accept must not pass as a whole number.
    QTest::newRow("device not a number") << QStringList{"clock", "--port", "%PORT%", "--device", "1e3"} << "--device";
    QTest::newRow("device negative") << QStringList{"clock", "--port", "%PORT%", "--device", "-1"} << "--device";
    QTest::newRow("range reversed") << QStringList{"read", "--port", "%PORT%", "--range", "10..5", "-o", "%DIR%/r"}
                                    << "--range";
    // Both ends of a range are included, so the last valid address is 34815 and this range reaches
    // one cell too far.
    QTest::newRow("range past image") << QStringList{"read", "--port", "%PORT%", "--range", "0..34816", "-o", "%DIR%/r"}
                                      << "--range";
    QTest::newRow("range form") << QStringList{"read", "--port", "%PORT%", "--range", "10-20", "-o", "%DIR%/r"}
                                << "--range";
    // The 0x prefix with nothing after it is no number.
    QTest::newRow("range hex without digits")
        << QStringList{"read", "--port", "%PORT%", "--range", "1..0x", "-o", "%DIR%/r"} << "--range";
    QTest::newRow("read without range") << QStringList{"read", "--port", "%PORT%", "-o", "%DIR%/r"} << "--range";
    QTest::newRow("read without file") << QStringList{"read", "--port", "%PORT%", "--range", "1..2"} << "-o";
    QTest::newRow("write without file") << QStringList{"write", "--port", "%PORT%", "--range", "180..187"} << "-i";
    QTest::newRow("records without image") << QStringList{"records", "--area", "log"} << "IMAGE";
    QTest::newRow("records without area") << QStringList{"records", "%DIR%/x.bin"} << "--area";
    QTest::newRow("records bad area") << QStringList{"records", "%DIR%/x.bin", "--area", "journal"} << "--area";
    QTest::newRow("template two files") << QStringList{"template", "a.prn", "b.prn"} << "IMAGE";
    QTest::newRow("archive pull without port or demo")
        << QStringList{"archive", "pull", "--db", "%DIR%/a.sqlite"} << "--demo";
    QTest::newRow("archive pull port and demo")
        << QStringList{"archive", "pull", "--port", "%PORT%", "--demo", "milk", "--db", "%DIR%/a.sqlite"} << "--demo";
    QTest::newRow("archive pull demo model")
        << QStringList{"archive", "pull", "--demo", "water", "--db", "%DIR%/a.sqlite"} << "--demo";
    // An empty name is a mistake and must not quietly mean the archive's whole content.
    QTest::newRow("archive list empty analyzer")
        << QStringList{"archive", "list", "--analyzer", "", "--db", "%DIR%/a.sqlite"} << "--analyzer";
    // The option belongs to the pull and not to the list, so the message has to name it as
    // something the list does not know.
    QTest::newRow("archive list demo") << QStringList{"archive", "list", "--demo", "milk", "--db", "%DIR%/a.sqlite"}
                                       << "demo";
    QTest::newRow("archive export port") << QStringList{"archive", "export", "--port",
                                                        "%PORT%",  "--db",   "%DIR%/a.sqlite"}
                                         << "port";
}

void TestCli::wrongUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    // A usage error never reaches the analyzer.
    auto sim = startSim(SimAnalyzer::Model::Milk);
    // The rows without %PORT% ignore the simulator. For the others it shows whether anything was
    // sent.
    const Run r = varnex(expand(args, sim->portName(), m_dir->path()));
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.errText().contains(says), qPrintable(r.errText()));
    // Besides naming the mistake, the message has to point to the help.
    QVERIFY2(r.errText().contains("--help"), qPrintable(r.errText()));
    // No cell may have been exchanged: the arguments are judged before the port is used.
    QCOMPARE(sim->cellExchanges(), 0);
    // The folder is still empty, so neither an output file nor an archive was created along the
    // way.
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void TestCli::ports_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("names") << QStringList{"ports"};
    QTest::newRow("with the adapters") << QStringList{"ports", "-v"};
}

// The windows' list, in its order: the names, with -v what the drop-down shows.
void TestCli::ports()
{
    QFETCH(QStringList, args);
    const Run r = varnex(args);
    QCOMPARE(r.exitCode, 0);
    // The expectation is worked out in this process with the functions that the windows use. Empty
    // parts are skipped, so a machine without ports gives no names and an empty expected output.
    const QStringList names = GetSerialPortNames().split(',', Qt::SkipEmptyParts);
    const QList<PortRecord> records = SerialPortRecords();
    QCOMPARE(records.size(), names.size());
    QString text;
    for (int i = 0; i < records.size(); ++i) {
        // The two lists have to agree entry by entry, because the lines below take the label from
        // one and the plain name from the other.
        QCOMPARE(records[i].name, names[i]);
        text += (args.contains("-v") ? PortLabel(records[i]) : names[i]) + '\n';
    }
    QCOMPARE(r.outText(), text);
}

// ---- talking to the analyzer ----------------------------------------------

void TestCli::version_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("firmware"); // empty: the model's default
    QTest::addColumn<QString>("expected");    // standard output
    QTest::addColumn<bool>("refused");        // the firmware read is not offered

    QTest::newRow("milk 1") << "milk" << 1 << QByteArray("v4801")
                            << "Версия прибора: 1\nКод прошивки: v4801\nМодель: tamris48\n"
                            << false;
    QTest::newRow("milk 4, default") << "milk" << 4 << QByteArray()
                                     << "Версия прибора: 4\nКод прошивки: v4701\nМодель: tamris47\n"
                                     << false;
    // The length is given explicitly because the array contains zero bytes, at which a plain
    // literal would end. The program has to print the code only up to the first of them.
    QTest::newRow("milk 8, unknown letter")
        << "milk" << 8 << QByteArray("x12\0\0", 5) << "Версия прибора: 8\nКод прошивки: x12\nМодель: неизвестна\n"
        << false;
    // For this version the firmware code cannot be read, yet the command succeeds: the version is
    // printed and the refusal goes to the error stream.
    QTest::newRow("milk 9") << "milk" << 9 << QByteArray() << "Версия прибора: 9\n" << true;
    QTest::newRow("milk 63") << "milk" << 63 << QByteArray() << "Версия прибора: 63\n" << true;
    QTest::newRow("beverage 64") << "beverage" << 64 << QByteArray()
                                 << "Версия прибора: 64\nКод прошивки: s4801\nМодель: rovis48\n"
                                 << false;
    QTest::newRow("beverage 65, damvar") << "beverage" << 65 << QByteArray("r4802")
                                         << "Версия прибора: 65\nКод прошивки: r4802\nМодель: damvar48\n"
                                         << false;
    // Versions 64 and 65 offer the firmware code; 66 is the first one tested that does not.
    QTest::newRow("beverage 66") << "beverage" << 66 << QByteArray() << "Версия прибора: 66\n" << true;
}

void TestCli::version()
{
    QFETCH(QString, model);
    QFETCH(int, code);
    QFETCH(QByteArray, firmware);
    QFETCH(QString, expected);
    QFETCH(bool, refused);
    auto sim = startSim(modelOf(model), code);
    // 513 is 0x0201, whose two bytes differ. Sent in the wrong order they would address device
    // 258, and nobody would answer.
    sim->setDeviceNumber(513);
    // A row without a firmware code does not enter the loop, and the model's default code stays.
    for (int i = 0; i < firmware.size(); ++i)
        sim->setByte(kFirmwareFirst + i, std::uint8_t(firmware[i]));

    const Run r = varnex({"version", "--port", sim->portName(), "--device", "513"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(), expected);
    QCOMPARE(r.errText().contains("Версия прибора не поддерживает это действие"), refused);
    // The code is five cells long, so five exchanges are expected. Asking for the version is not a
    // cell exchange, which is why a refused row counts none.
    QCOMPARE(sim->cellExchanges(), refused ? 0 : 5);
}

void TestCli::clock_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("set");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("printsClock");
    QTest::addColumn<bool>("clockMoved");

    QTest::newRow("milk 4 read") << "milk" << 4 << false << 0 << true << false;
    QTest::newRow("milk 3 set") << "milk" << 3 << true << 0 << true << true;
    // Version 2 can have its clock set but not read. Hence this refusal, and in the next row a
    // confirmation in place of the time.
    QTest::newRow("milk 2 read refused") << "milk" << 2 << false << 1 << false << false;
    QTest::newRow("milk 2 set, no read back") << "milk" << 2 << true << 0 << false << true;
    QTest::newRow("milk 1 set refused") << "milk" << 1 << true << 1 << false << false;
    QTest::newRow("milk 9 read refused") << "milk" << 9 << false << 1 << false << false;
    QTest::newRow("beverage 64 set") << "beverage" << 64 << true << 0 << true << true;
    QTest::newRow("beverage 70 read") << "beverage" << 70 << false << 0 << true << false;
}

void TestCli::clock()
{
    QFETCH(QString, model);
    QFETCH(int, code);
    QFETCH(bool, set);
    QFETCH(int, exitCode);
    QFETCH(bool, printsClock);
    QFETCH(bool, clockMoved);
    auto sim = startSim(modelOf(model), code);
    const QDateTime old(QDate(2015, 5, 25), QTime(9, 3, 0));
    // The old time lies far enough back that it cannot be mistaken for the computer's own.
    sim->setClock(old);

    QStringList args = {"clock", "--port", sim->portName()};
    if (set)
        args << "--set";
    const Run r = varnex(args);
    QCOMPARE(r.exitCode, exitCode);
    // Taken after the run, so the time the program needed falls within the tolerance used below.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime expectedClock = clockMoved ? now : old;
    if (printsClock) {
        const QString text = r.outText().trimmed();
        // The exact form is checked before the text is parsed, because scripts depend on it: date,
        // T and time with seconds, without a zone.
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(text).hasMatch(),
                 qPrintable(text));
        const QDateTime shown = QDateTime::fromString(text, Qt::ISODate);
        // The analyzer's clock runs on during the command, so up to five seconds of difference are
        // accepted.
        QVERIFY2(qAbs(shown.secsTo(expectedClock)) <= 5, qPrintable(text));
    } else if (exitCode == 0) {
        // Where the clock cannot be read back, a fixed confirmation takes the place of the time.
        QCOMPARE(r.outText(), QString("Время и дата установлены\n"));
    } else {
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.errText().contains("Версия прибора не поддерживает это действие"));
    }
    // The simulator's own clock is checked too, so a printed time alone does not pass for a
    // successful setting.
    if (clockMoved)
        QVERIFY(qAbs(sim->clock().secsTo(now)) <= 5);
    else
        QVERIFY(sim->clock() < now.addDays(-365));
}

void TestCli::clockSetHalfDone_data()
{
    QTest::addColumn<int>("silentCommand");
    // The whole error text is compared. In the first row the extra line tells the user that the
    // time is already set and need not be set again.
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("clockMoved");
    // The set went through; only the check that reads the clock back did not.
    QTest::newRow("read-back lost") << 13
                                    << "varnex: Прибор не отвечает\n"
                                       "varnex: время установлено, проверка не прочитана\n"
                                    << true;
    QTest::newRow("set lost") << 12 << "varnex: Прибор не отвечает\n" << false;
}

void TestCli::clockSetHalfDone()
{
    QFETCH(int, silentCommand);
    QFETCH(QString, err);
    QFETCH(bool, clockMoved);
    SimFaults faults;
    // Only one kind of request goes unanswered. The others work, so the command gets as far as the
    // step the row is about.
    faults.silentCommand = silentCommand;
    auto sim = startSim(SimAnalyzer::Model::Milk, 4, faults);
    const QDateTime old(QDate(2015, 5, 25), QTime(9, 3, 0));
    sim->setClock(old);
    const Run r = varnex({"clock", "--set", "--port", sim->portName()});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), err);
    // Without a confirmed reading nothing may appear on standard output, not even when the setting
    // itself went through.
    QCOMPARE(r.outText(), QString());
    // The comparison yields true only if the simulator's clock was really moved to the present.
    QCOMPARE(qAbs(sim->clock().secsTo(QDateTime::currentDateTime())) <= 5, clockMoved);
}

void TestCli::snapshot_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("code");
    // The last address depends on the version: 2047, 16383 or 34815. The file has the full size
    // all the same, as the test checks.
    QTest::addColumn<int>("last"); // -1: refused
    QTest::newRow("milk 1") << "milk" << 1 << 2047;
    QTest::newRow("milk 3") << "milk" << 3 << 16383;
    QTest::newRow("milk 4") << "milk" << 4 << 34815;
    QTest::newRow("milk 9 refused") << "milk" << 9 << -1;
    QTest::newRow("beverage 200") << "beverage" << 200 << 34815;
}

void TestCli::snapshot()
{
    QFETCH(QString, model);
    QFETCH(int, code);
    QFETCH(int, last);
    auto sim = startSim(modelOf(model), code);
    // No byte of the analyzer is zero, so unread bytes show as the zeros
    // the image starts with.
    DeviceImage memory = sim->image();
    // The replacement values run from 1 to 251: address 250 gives 251, address 251 gives 1 again.
    // None of them is zero.
    for (int a = 0; a < kImageSize; ++a)
        if (memory[size_t(a)] == 0)
            memory[size_t(a)] = std::uint8_t(a % 251 + 1);
    sim->setImage(memory);

    const QString file = path("snap.bin");
    const Run r = unhurriedVarnex({"snapshot", "--port", sim->portName(), "-o", file});
    if (last < 0) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.errText().contains("Версия прибора не поддерживает это действие"));
        // A refused snapshot leaves no file, not even an empty one.
        QVERIFY(!QFile::exists(file));
        QCOMPARE(sim->cellExchanges(), 0);
        return;
    }
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), r.err.constData()); // no progress bar off a terminal
    const QByteArray saved = readFile(file);
    QCOMPARE(saved.size(), kImageSize);
    // The first part has to match the analyzer cell for cell, and the rest has to be zeros. For
    // 34815 the rest is empty on both sides and the second comparison holds trivially.
    QCOMPARE(saved.left(last + 1), imageBytes(memory).left(last + 1));
    QCOMPARE(saved.mid(last + 1), QByteArray(kImageSize - last - 1, '\0'));
    // One exchange per cell: nothing is read twice, and nothing beyond the last address is asked
    // for.
    QCOMPARE(sim->cellExchanges(), last + 1);
}

void TestCli::snapshotDefaultName()
{
    auto sim = startSim(SimAnalyzer::Model::Milk, 1);
    sim->setDeviceNumber(12);
    // Without -o the program chooses the name itself and writes to its working folder, so it is
    // run in the test's own.
    const Run r = varnex({"snapshot", "--port", sim->portName(), "--device", "12"}, m_dir->path());
    QCOMPARE(r.exitCode, 0);
    const QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The name is the device number, the date and the time. Month and day may not begin with a
    // zero, and hour and minute have one or two digits.
    QVERIFY2(QRegularExpression("^12_\\d{4}-[1-9]\\d?-[1-9]\\d?_\\d{1,2}-\\d{1,2}\\.bin$").match(files[0]).hasMatch(),
             qPrintable(files[0]));
    // Version 1 has only 2,048 cells to read, but the file is still as long as a whole image.
    QCOMPARE(QFileInfo(path(files[0])).size(), qint64(kImageSize));
}

void TestCli::readRange_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("firmware code") << "milk"
                                   << "2040..2044" << 2040 << 2044;
    // In decimal this is 15382..15424, 43 cells, both ends included.
    QTest::newRow("hexadecimal") << "milk"
                                 << "0x3C16..0x3C40" << 0x3C16 << 0x3C40;
    QTest::newRow("one cell") << "beverage"
                              << "7..7" << 7 << 7;
    // The low bank ends at 2047, so this range has to be read across the border between the two
    // banks.
    QTest::newRow("low and high bank") << "beverage"
                                       << "2000..2100" << 2000 << 2100;
}

void TestCli::readRange()
{
    QFETCH(QString, model);
    QFETCH(QString, range);
    QFETCH(int, first);
    QFETCH(int, last);
    auto sim = startSim(modelOf(model));
    const QString file = path("part.bin");
    const Run r = unhurriedVarnex({"read", "--port", sim->portName(), "--range", range, "-o", file});
    QCOMPARE(r.exitCode, 0);
    // The file holds the range alone, starting with its first cell, and not an image with the
    // other cells blank.
    QCOMPARE(readFile(file), imageBytes(sim->image()).mid(first, last - first + 1));
    QCOMPARE(sim->cellExchanges(), last - first + 1);
}

void TestCli::writeRange_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("written");
    // The two areas may be written without --force on a milk analyzer from version 3 on. Parts of
    // them may be too.
    QTest::newRow("indicator") << "milk" << 4 << 180 << 187 << false << true;
    QTest::newRow("print template") << "milk" << 3 << 192 << 1229 << false << true;
    QTest::newRow("part of the template") << "milk" << 63 << 300 << 310 << false << true;
    QTest::newRow("milk 2 refused") << "milk" << 2 << 180 << 187 << false << false;
    QTest::newRow("beverage refused") << "beverage" << 64 << 180 << 187 << false << false;
    QTest::newRow("beverage forced") << "beverage" << 64 << 180 << 187 << true << true;
    // These cells lie outside both areas, so only --force lets them through.
    QTest::newRow("other cells forced") << "milk" << 4 << 2046 << 2050 << true << true;
}

void TestCli::writeRange()
{
    QFETCH(QString, model);
    QFETCH(int, code);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(bool, force);
    QFETCH(bool, written);
    auto sim = startSim(modelOf(model), code);
    const QByteArray before = imageBytes(sim->image());
    QByteArray data;
    // Each new byte is the complement of the old one with some of its low four bits changed. It
    // cannot equal the old byte, which would need all eight bits flipped back, so a cell that was
    // not written shows up.
    for (int i = first; i <= last; ++i)
        data += char(~before[i] ^ (i & 0x0F));
    const QString file = path("in.bin");
    QVERIFY(writeFile(file, data));

    QStringList args = {"write", "--port", sim->portName(), "--range", QString("%1..%2").arg(first).arg(last),
                        "-i",    file};
    if (force)
        args << "--force";
    const Run r = varnex(args);
    QByteArray expected = before;
    if (written) {
        QCOMPARE(r.exitCode, 0);
        // Only the given range may change; the comparison at the end covers the whole memory and
        // would show a write that strayed.
        expected.replace(first, data.size(), data);
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.errText().contains("Версия прибора не поддерживает это действие"));
    }
    QCOMPARE(imageBytes(sim->image()), expected);
}

void TestCli::writeRefusedByRange()
{
    // Refused before the analyzer is asked anything: a wrong-usage status.
    auto sim = startSim(SimAnalyzer::Model::Milk);
    const QByteArray before = imageBytes(sim->image());
    const QString file = path("in.bin");
    // The ranges miss the permitted areas in different ways: wholly outside, one cell too early,
    // across the gap between the two areas, and one cell too far.
    for (const QString &range : {QString("0..3"), QString("179..187"), QString("186..193"), QString("1229..1230")}) {
        const QStringList bounds = range.split("..");
        // The file has exactly the size of the range, so the range is the only thing left to
        // refuse.
        QVERIFY(writeFile(file, QByteArray(bounds[1].toInt() - bounds[0].toInt() + 1, 'x')));
        const Run r = varnex({"write", "--port", sim->portName(), "--range", range, "-i", file});
        QCOMPARE(r.exitCode, 2);
        // The message has to name the option that would permit the write.
        QVERIFY2(r.errText().contains("--force"), qPrintable(r.errText()));
    }
    QCOMPARE(sim->cellExchanges(), 0);
    QCOMPARE(imageBytes(sim->image()), before);
}

void TestCli::writeFileMismatch_data()
{
    QTest::addColumn<int>("size"); // -1: no file
    // The range 180..187 takes 8 bytes, so 7 and 9 miss it by one on either side.
    QTest::newRow("missing") << -1;
    QTest::newRow("short") << 7;
    QTest::newRow("long") << 9;
    QTest::newRow("empty") << 0;
}

void TestCli::writeFileMismatch()
{
    QFETCH(int, size);
    auto sim = startSim(SimAnalyzer::Model::Milk);
    const QByteArray before = imageBytes(sim->image());
    const QString file = path("in.ind");
    if (size >= 0)
        QVERIFY(writeFile(file, QByteArray(size, 'x')));
    const Run r = varnex({"write", "--port", sim->portName(), "--range", "180..187", "-i", file});
    // A file of the wrong size is a failure of the run and not of the command line, hence status 1
    // and not 2.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains("Ошибка чтения файла"), qPrintable(r.errText()));
    // The file is checked before anything is written, so no part of a wrong one reaches the
    // analyzer.
    QCOMPARE(sim->cellExchanges(), 0);
    QCOMPARE(imageBytes(sim->image()), before);
}

namespace {

// The template area as the window stores it, with `choice` in row 2.
QByteArray templateWith(const QString &choice)
{
    // The rows around row 2 are ordinary content. What the version check finds can then come only
    // from the choice under test.
    PrintTemplateView view;
    view.text[1] = QStringLiteral("Молоко");
    view.choice[2] = choice;
    view.text[3] = QStringLiteral("Жир");
    view.choice[3] = QStringLiteral("<Жир>");
    view.choice[4] = QStringLiteral("<Конец чека>");
    DeviceImage image{};
    EncodePrintTemplate(image, view, 255);
    // Only the template's own cells are returned, which is exactly what fits the range 192..1229.
    return imageBytes(image).mid(kTemplateFirst, kTemplateSize);
}

QByteArray words(const QList<int> &list)
{
    QByteArray bytes;
    for (int w : list)
        bytes += char(w & 0xFF) + QByteArray(1, char(w >> 8));
    return bytes;
}

} // namespace

void TestCli::writeRefusedByContent_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("force");
    // An empty text means that the write is expected to go through.
    QTest::addColumn<QString>("refusal"); // empty: written

    const QByteArray lactose = templateWith("<Лактоза>");
    const QString lactoseText = "Параметр <Лактоза> не существует в этой версии прибора";
    // The same data is refused for version 3, accepted for version 4 and, with --force, written to
    // version 3 after all.
    QTest::newRow("template <Лактоза>, 3") << 3 << "192..1229" << lactose << false << lactoseText;
    QTest::newRow("template <Лактоза>, 4") << 4 << "192..1229" << lactose << false << "";
    QTest::newRow("template <Лактоза>, 3, forced") << 3 << "192..1229" << lactose << true << "";
    QTest::newRow("template <Температура>, 3") << 3 << "192..1229" << templateWith("<Температура>") << false << "";
    // The piece starts and ends in the middle of the template, so the check has to find a
    // parameter without seeing the area's beginning.
    QTest::newRow("template part with <Соли>, 3")
        << 3 << "300..310" << QByteArray("abc") + QByteArray(1, '\0') + char(14) + "\r\ndefg" << false
        << "Параметр <Соли> не существует в этой версии прибора";

    const QString indicatorText = "Параметр Лактоза не существует в этой версии прибора";
    QTest::newRow("indicator word 104, 3") << 3 << "180..187" << words({80, 104, 88, 92}) << false << indicatorText;
    QTest::newRow("indicator word 104, 8") << 8 << "180..187" << words({80, 104, 88, 92}) << false << "";
    // Only the second slot is written, so the check has to work from the range and not expect all
    // four words.
    QTest::newRow("indicator slot 2 alone, 3") << 3 << "182..183" << words({104}) << false << indicatorText;
    // 0xB4..0xBB is 180..187. The word 100 is permitted for version 3, while 104 is not.
    QTest::newRow("indicator added water, 3") << 3 << "0xB4..0xBB" << words({100, 100, 76, 128}) << false << "";
}

void TestCli::writeRefusedByContent()
{
    QFETCH(int, code);
    QFETCH(QString, range);
    QFETCH(QByteArray, data);
    QFETCH(bool, force);
    QFETCH(QString, refusal);
    auto sim = startSim(SimAnalyzer::Model::Milk, code);
    const QByteArray before = imageBytes(sim->image());
    const QString file = path("in.bin");
    QVERIFY(writeFile(file, data));
    QStringList args = {"write", "--port", sim->portName(), "--range", range, "-i", file};
    if (force)
        args << "--force";
    const Run r = varnex(args);
    if (refusal.isEmpty()) {
        QCOMPARE(r.exitCode, 0);
        QByteArray expected = before;
        const QStringList bounds = range.split("..");
        // Base 0 lets the conversion follow the prefix, so "0xB4" becomes 180 and "192" stays
        // decimal.
        expected.replace(bounds[0].toInt(nullptr, 0), data.size(), data);
        QCOMPARE(imageBytes(sim->image()), expected);
        return;
    }
    // The window's own message, and not one cell sent.
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    // The whole error text is compared, which also rules out a second message after the refusal.
    QCOMPARE(r.errText(), "varnex: " + refusal + "\n");
    QCOMPARE(sim->cellExchanges(), 0);
    QCOMPARE(imageBytes(sim->image()), before);
}

void TestCli::deviceForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("exitCode");
    const QList<QPair<QString, QStringList>> commands = {
        {"version", {"version", "--port", "%PORT%"}},
        {"clock", {"clock", "--port", "%PORT%"}},
        {"snapshot", {"snapshot", "--port", "%PORT%", "-o", "%DIR%/s.bin"}},
        {"read", {"read", "--port", "%PORT%", "--range", "7..7", "-o", "%DIR%/r.bin"}},
        {"write", {"write", "--port", "%PORT%", "--range", "180..187", "-i", "%DIR%/in.ind"}},
        {"archive pull", {"archive", "pull", "--port", "%PORT%", "--db", "%DIR%/a.sqlite"}},
    };
    // The simulated analyzer answers to 513 only.
    const QList<QPair<QString, int>> forms = {
        {"513", 0}, {"0x201", 0}, {"0X201", 0}, {"000513", 0}, {"512", 1},  {"65536", 2}, {"0x10000", 2}, {"-1", 2},
        {"1e3", 2}, {"0x", 2},    {"+513", 2},  {"0x+201", 2}, {"0x-1", 2}, {"", 2},      {"5x13", 2},
    };
    // Every command is combined with every form of the number, 6 times 15 rows, because each
    // command must treat the option alike. Leading zeros do not make a number octal: 000513 is
    // 513. And 512 is well formed, but no analyzer answers to it.
    for (const auto &[name, args] : commands)
        for (const auto &[device, exitCode] : forms)
            QTest::newRow(qPrintable(QString("%1 %2").arg(name, device.isEmpty() ? "(empty)" : device)))
                << args << device << exitCode;
}

void TestCli::deviceForms()
{
    QFETCH(QStringList, args);
    QFETCH(QString, device);
    QFETCH(int, exitCode);
    // Version 1 keeps the snapshot to the low bank; 3 lets the write and the pull go.
    auto sim = startSim(SimAnalyzer::Model::Milk, args.first() == "snapshot" ? 1 : 3);
    sim->setDeviceNumber(513);
    // These four words are accepted for version 3, so the write can fail only because of the
    // device number.
    QVERIFY(writeFile(path("in.ind"), words({80, 84, 88, 92})));
    // Where an answer is expected a slow machine may not lose it; a wrong
    // number waits out the line's own time-out.
    const QStringList call = expand(args, sim->portName(), m_dir->path()) + QStringList{"--device", device};
    const Run r = exitCode == 0 ? unhurriedVarnex(call) : varnex(call);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.errText()));
    // A valid number that belongs to no analyzer looks like a silent line, not like a usage error.
    if (exitCode == 1)
        QVERIFY2(r.errText().contains("Прибор не отвечает"), qPrintable(r.errText()));
    if (exitCode != 2)
        return;
    QVERIFY2(r.errText().contains("--device ждёт целое число от 0 до 65535"), qPrintable(r.errText()));
    QCOMPARE(sim->cellExchanges(), 0);
    // A malformed number is found before the archive is opened, so no database file may appear.
    QVERIFY(!QFile::exists(path("a.sqlite")));
}

// ---- the archive on the command line -----------------------------------------

void TestCli::archivePullDemo_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("first");  // standard output of the first pull
    QTest::addColumn<QString>("second"); // and of the same pull again
    QTest::newRow("milk") << QStringList{"--demo", "milk"}
                          << "demo-milk:0 (v4701): прочитано записей 16, сохранено новых 16\n"
                          << "demo-milk:0 (v4701): прочитано записей 0, сохранено новых 0\n";
    // The number may be given in hexadecimal, but the default name of the analyzer shows it in
    // decimal: 0x10 becomes 16.
    QTest::newRow("milk, device 0x10") << QStringList{"--demo", "milk", "--device", "0x10"}
                                       << "demo-milk:16 (v4701): прочитано записей 16, сохранено новых 16\n"
                                       << "demo-milk:16 (v4701): прочитано записей 0, сохранено новых 0\n";
    // A name given by the user replaces the whole default, device number included.
    QTest::newRow("milk, named") << QStringList{"--analyzer", "lab-1", "--demo", "milk"}
                                 << "lab-1 (v4701): прочитано записей 16, сохранено новых 16\n"
                                 << "lab-1 (v4701): прочитано записей 0, сохранено новых 0\n";
    // 34 is the sum of both record areas, 20 measurements and 14 notepad entries, as the list test
    // shows them separately.
    QTest::newRow("beverage") << QStringList{"--demo", "beverage"}
                              << "demo-beverage:0 (s4801): прочитано записей 34, сохранено новых 34\n"
                              << "demo-beverage:0 (s4801): прочитано записей 0, сохранено новых 0\n";
}

void TestCli::archivePullDemo()
{
    QFETCH(QStringList, args);
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Both runs use the same database file. The second one has to find the records of the first
    // there and therefore fetch none.
    const QStringList pull = QStringList{"archive", "pull", "--db", path("a.sqlite")} + args;
    Run r = varnex(pull);
    QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    QCOMPARE(r.outText(), first);
    // The analyzer of --demo belongs to the run that uses it, so only the archive can carry
    // knowledge from one pull to the next.
    r = varnex(pull);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(), second);
}

void TestCli::archiveListByAnalyzer_data()
{
    QTest::addColumn<QString>("analyzer"); // empty: no --analyzer
    QTest::addColumn<QStringList>("rows"); // the start of each row after the header
    QTest::addColumn<QString>("message");
    // The start of a row holds the name, the firmware code, the area and the number of records.
    // The two times that follow are not compared.
    const QString milk = "m\tv4701\tlog\t16\t";
    const QStringList beverage = {"b\ts4801\tmeasurements\t20\t", "b\ts4801\tnotepad\t14\t"};
    // The rows are expected sorted by name, although the milk image is the first to be imported
    // below.
    QTest::newRow("all") << "" << beverage + QStringList{milk} << "";
    QTest::newRow("milk") << "m" << QStringList{milk} << "";
    QTest::newRow("beverage") << "b" << beverage << "";
    // A capital letter makes it another name. Asking for an unknown analyzer is still status 0,
    // with the header alone and a message on the error stream.
    QTest::newRow("names are matched exactly") << "B" << QStringList{} << "В архиве нет анализатора \"B\"";
    QTest::newRow("unknown") << "nobody" << QStringList{} << "В архиве нет анализатора \"nobody\"";
}

void TestCli::archiveListByAnalyzer()
{
    QFETCH(QString, analyzer);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    const QStringList db = {"--db", path("a.sqlite")};
    for (const auto &[name, model] :
         {std::pair{"m", SimAnalyzer::Model::Milk}, std::pair{"b", SimAnalyzer::Model::Beverage}}) {
        const QString file = path(QString(name) + ".bin");
        // Importing image files fills the archive without any analyzer.
        QVERIFY(writeFile(file, imageBytes(SimAnalyzer::defaultImage(model))));
        const Run r = varnex(QStringList{"archive", "import", file, "--analyzer", name} + db);
        QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    }
    QStringList args = QStringList{"archive", "list"} + db;
    if (!analyzer.isEmpty())
        args << "--analyzer" << analyzer;
    const Run r = varnex(args);
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.outText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QString("анализатор\tпрошивка\tобласть\tзаписей\tпервая\tпоследняя"));
    // The count comes first and includes the header, so the loop below can index the lines without
    // running past the end.
    QCOMPARE(lines.size(), rows.size() + 1);
    for (int i = 0; i < rows.size(); ++i)
        QVERIFY2(lines[i + 1].startsWith(rows[i]), qPrintable(lines[i + 1]));
    if (message.isEmpty())
        QVERIFY(r.err.isEmpty());
    else
        QVERIFY2(r.errText().contains(message), qPrintable(r.errText()));
}

// ---- help and manual page ---------------------------------------------------------

namespace {

// The options of a --help text, each by the first of its names ("-o" for
// "-o, --output"), --help left out; `all` takes every name instead.
QStringList helpOptions(const QString &help, bool all)
{
    // A name counts only at the start or after a comma and a space. From "-o, --output" it takes
    // both names, and from an option's value it takes none.
    static const QRegularExpression name(QStringLiteral("(?:^|, )(--?[a-z][a-z0-9-]*)"));
    QStringList names;
    bool inOptions = false;
    for (const QString &line : help.split('\n')) {
        if (line == QStringLiteral("Параметры:")) {
            inOptions = true;
            continue;
        }
        // Option lines start with two spaces and a dash. Another indented line continues a
        // description and keeps the section open, while an empty or unindented line ends it.
        if (!inOptions || !line.startsWith(QLatin1String("  -"))) {
            inOptions = inOptions && line.startsWith(' ');
            continue;
        }
        // Two spaces separate the names from the description, so a dash inside the description
        // cannot be taken for an option.
        const QString declared = line.mid(2).section(QStringLiteral("  "), 0, 0);
        for (auto it = name.globalMatch(declared); it.hasNext();) {
            const QString n = it.next().captured(1);
            // Help is left out because the synopsis comparison does not expect it there; the list
            // of every name keeps it.
            if (all || (n != QLatin1String("-h") && n != QLatin1String("--help")))
                names << n;
            if (!all)
                break;
        }
    }
    // Sorted and without duplicates, the list can be compared directly with the one taken from the
    // manual page, whatever the order there.
    names.sort();
    names.removeDuplicates();
    return names;
}

QString manText()
{
    QString text = QString::fromUtf8(readFile(QStringLiteral(VARNEX_MAN_PAGE)));
    // In the page's source a literal minus is written with a backslash before it. It is undone
    // here so that both texts spell options alike.
    return text.replace(QLatin1String("\\-"), QLatin1String("-"));
}

QStringList optionsIn(const QString &text)
{
    // The character before the dash may be neither part of a word nor another dash. So "read-only"
    // gives nothing, and "--output" is found once, from its first dash.
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[a-z][a-z0-9-]*)"));
    QStringList names;
    for (auto it = option.globalMatch(text); it.hasNext();)
        names << it.next().captured(1);
    names.sort();
    names.removeDuplicates();
    return names;
}

// The options of each command in the manual page's synopsis, by command
// ("read", "archive pull").
QHash<QString, QStringList> manSynopsis()
{
    // The macro at the start of a line is formatting and not part of the command. Multiline mode
    // makes the pattern match at each line of an entry.
    static const QRegularExpression macro(QStringLiteral("^\\.[A-Z]+ ?"), QRegularExpression::MultilineOption);
    static const QRegularExpression command(QStringLiteral("^varnex((?: [a-z]+)*)"));
    // The synopsis is the text between its own heading and the next one.
    const QString part = manText().section(QStringLiteral(".SH SYNOPSIS\n"), 1).section(QStringLiteral(".SH "), 0, 0);
    QHash<QString, QStringList> options;
    // A line break request separates the commands from each other, so each part describes one of
    // them.
    for (QString entry : part.split(QStringLiteral(".br\n"))) {
        // The macros have to go before the white space is collapsed, since they are recognised
        // only at the start of a line.
        entry.remove(macro).remove('"');
        entry = entry.simplified();
        // The name is made of the lower-case words after "varnex" and ends at the first bracket or
        // dash: "varnex archive pull [--port" gives "archive pull". An entry without a command
        // word gives an empty name and is skipped.
        const QString name = command.match(entry).captured(1).trimmed();
        if (!name.isEmpty())
            options.insert(name, optionsIn(entry));
    }
    return options;
}

} // namespace

void TestCli::helpMatchesManPage_data()
{
    QTest::addColumn<QString>("command");
    // A command that is missing from this list is not compared at all, so a new one has to be
    // added here by hand.
    for (const char *c : {"ports", "version", "clock", "snapshot", "read", "write", "records", "template", "indicator",
                          "diff", "report", "archive pull", "archive import", "archive export", "archive list",
                          "archive status", "archive ack", "archive backup"})
        QTest::newRow(c) << QString(c);
}

void TestCli::helpMatchesManPage()
{
    QFETCH(QString, command);
    // A command of two words has to reach the program as two arguments.
    const Run r = varnex(command.split(' ') + QStringList{"--help"});
    QCOMPARE(r.exitCode, 0);
    const QHash<QString, QStringList> synopsis = manSynopsis();
    // On a failure the names that were found are listed, which shows whether the page lacks the
    // command or was merely split differently.
    QVERIFY2(synopsis.contains(command), qPrintable(QStringList(synopsis.keys()).join(", ")));
    // Both sides are reduced to the first name of each option. An option missing on either side,
    // or listed there under its other name, fails the row.
    QCOMPARE(synopsis.value(command), helpOptions(r.outText(), false));
    // Every name of every option is explained.
    const QString explained =
        manText().section(QStringLiteral(".SH OPTIONS\n"), 1).section(QStringLiteral(".SH "), 0, 0);
    const QStringList described = optionsIn(explained);
    // Here the long names count too, and --help with them.
    for (const QString &name : helpOptions(r.outText(), true))
        QVERIFY2(described.contains(name), qPrintable(name + " is not in OPTIONS"));
}

void TestCli::analyzerFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says");
    const QList<QPair<QString, QStringList>> commands = {
        {"version", {"version"}},
        {"clock", {"clock"}},
        {"clock set", {"clock", "--set"}},
        {"snapshot", {"snapshot", "-o", "%DIR%/out.bin"}},
        {"read", {"read", "--range", "0..9", "-o", "%DIR%/out.bin"}},
        {"write", {"write", "--range", "180..187", "-i", "%DIR%/../in.ind"}},
    };
    // Each command meets each kind of fault. The expected fragment depends on the fault alone, so
    // the commands have to report the same trouble in the same words.
    for (const auto &c : commands) {
        QTest::newRow(qPrintable(c.first + ", silent")) << c.second << "silent"
                                                        << "Прибор не отвечает";
        QTest::newRow(qPrintable(c.first + ", wrong device")) << c.second << "device"
                                                              << "Прибор не отвечает";
        QTest::newRow(qPrintable(c.first + ", no port")) << c.second << "port"
                                                         << "Ошибка открытия порта";
        QTest::newRow(qPrintable(c.first + ", wrong echo")) << c.second << "echo"
                                                            << "не принят";
    }
}

void TestCli::analyzerFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, fault);
    QFETCH(QString, says);
    SimFaults faults;
    // The faults "device" and "port" need nothing from the simulator; they are made further down
    // through the arguments.
    faults.silent = fault == "silent";
    faults.wrongEcho = fault == "echo";
    auto sim = startSim(SimAnalyzer::Model::Milk, 4, faults);
    sim->setDeviceNumber(3);
    const QByteArray before = imageBytes(sim->image());
    // The output folder is a subfolder, so that nothing at all may appear in it.
    QVERIFY(QDir(m_dir->path()).mkdir("out"));
    // The input for the write lies outside the output folder, which is why its row goes up one
    // level from %DIR%.
    QVERIFY(writeFile(path("in.ind"), QByteArray(8, 'x')));
    const QString outDir = path("out");
    // This path does not exist, so opening the port fails before anything can be sent.
    const QString port = fault == "port" ? path("no-such-tty") : sim->portName();
    args = expand(args, port, outDir);
    // The simulator answers to 3, so asking for 4 gets no answer at all.
    args << "--port" << port << "--device" << (fault == "device" ? "4" : "3");

    const Run r = varnex(args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains(says), qPrintable(r.errText()));
    QVERIFY(QDir(outDir).isEmpty());
    // No fault may have let a cell be written, and the row that writes is among those checked.
    QCOMPARE(imageBytes(sim->image()), before);
}

void TestCli::readAllowance_data()
{
    // `option` / `env`: not given when null.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // A null text means that the setting is not given. An empty one, as in the row with an empty
    // option, is passed to the program and has to be refused.
    const QString none;
    QTest::newRow("300 ms late, no allowance") << none << none << 1 << "Прибор не отвечает";
    QTest::newRow("300 ms late, option 400") << "400" << none << 0 << "";
    QTest::newRow("300 ms late, environment 400") << none << "400" << 0 << "";
    // An option of 0 switches the allowance off although the environment grants one, so the late
    // answer is lost again.
    QTest::newRow("option wins over environment") << "0"
                                                  << "400" << 1 << "Прибор не отвечает";
    // Once the option is given, the environment is not even judged, so its unreadable value does
    // no harm.
    QTest::newRow("option wins over a bad environment") << "400"
                                                        << "soon" << 0 << "";
    QTest::newRow("option not a number") << "4e2" << none << 2
                                         << "--read-allowance ждёт целое число миллисекунд от 0 до 10000, а не \"4e2\"";
    QTest::newRow("option negative") << "-1" << none << 2 << "--read-allowance ждёт";
    // 10000 is the highest value allowed, and this is one more.
    QTest::newRow("option too big") << "10001" << none << 2 << "--read-allowance ждёт";
    QTest::newRow("option empty") << "" << none << 2 << "--read-allowance ждёт";
    QTest::newRow("environment bad")
        << none << "400ms" << 2
        << "VARNEX_READ_ALLOWANCE_MS ждёт целое число миллисекунд от 0 до 10000, а не \"400ms\"";
}

void TestCli::readAllowance()
{
    QFETCH(QString, option);
    QFETCH(QString, env);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    SimFaults faults;
    // Each answer comes 300 ms late, which lies beyond the line's own time-out but within an
    // allowance of 400.
    faults.delayMs = 300;
    // For version 9 the firmware code is not read, so the version line is all that the command
    // prints.
    auto sim = startSim(SimAnalyzer::Model::Milk, 9, faults);
    QStringList args = {"version", "--port", sim->portName()};
    if (!option.isNull())
        args << "--read-allowance" << option;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable is removed first, so that a value set for the test run itself cannot decide a
    // row.
    environment.remove(QStringLiteral("VARNEX_READ_ALLOWANCE_MS"));
    if (!env.isNull())
        environment.insert(QStringLiteral("VARNEX_READ_ALLOWANCE_MS"), env);
    const Run r = testsupport::runProgram(kVarnex, args, 60000, QString(), environment);
    QCOMPARE(r.exitCode, exitCode);
    // A run that fails must not print a version, neither after a time-out nor after a usage error.
    QCOMPARE(r.outText(), exitCode == 0 ? QStringLiteral("Версия прибора: 9\n") : QString());
    QVERIFY2(r.errText().contains(says), qPrintable(r.errText()));
}

// ---- over the network -----------------------------------------------------

// A device server that has no port control cannot be used; the user is told
// so under the usual message.
void TestCli::openErrorSaysWhy()
{
    SimAnalyzer sim(SimAnalyzer::Model::Milk);
    SimTelnetBehaviour plainTelnet;
    // The server accepts the connection but declines the port control that the line settings
    // depend on.
    plainTelnet.declineComPort = true;
    sim.setTelnetBehaviour(plainTelnet);
    QString error;
    QVERIFY2(sim.startNetwork(SimTransport::Rfc2217, 0, &error), qPrintable(error));
    const Run r = varnex({"version", "--port", sim.portName()});
    QCOMPARE(r.exitCode, 1);
    // The usual message has to come first and the reason on a line of its own, with nothing else
    // around them.
    QCOMPARE(r.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({QStringLiteral("varnex: Ошибка открытия порта %1").arg(sim.portName()),
                          QStringLiteral("varnex: Сервер не поддерживает управление портом (RFC 2217)")}));
    QCOMPARE(r.outText(), QString());
}

void TestCli::sameOverEveryTransport_data()
{
    QTest::addColumn<int>("transport"); // SimTransport
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("args"); // run in a folder of its own (%DIR%)
    QTest::addColumn<QStringList>("then"); // a file command on what the first one wrote
    QTest::addColumn<bool>("clock");       // stdout is a clock reading
    const QStringList none;
    // The table is written once and combined with both network transports below, so a command
    // added here is tested over each of them.
    const struct {
        const char *name;
        const char *model;
        int code;
        QStringList args;
        QStringList then;
        bool clock;
    } commands[] = {
        {"version", "milk", 4, {"version"}, none, false},
        {"version 255", "beverage", 255, {"version"}, none, false},
        {"clock", "milk", 4, {"clock"}, none, true},
        {"clock --set", "beverage", 64, {"clock", "--set"}, none, true},
        {"snapshot, log export",
         "milk",
         1,
         {"snapshot", "-o", "%DIR%/s.bin"},
         {"records", "%DIR%/s.bin", "--area", "log"},
         false},
        {"snapshot to standard output", "beverage", 64, {"snapshot", "-o", "-"}, none, false},
        {"read template",
         "milk",
         4,
         {"read", "--range", "192..1229", "-o", "%DIR%/t.prn"},
         {"template", "%DIR%/t.prn"},
         false},
        {"read indicator",
         "milk",
         4,
         {"read", "--range", "180..187", "-o", "%DIR%/i.ind"},
         {"indicator", "%DIR%/i.ind"},
         false},
        {"write template", "milk", 4, {"write", "--range", "192..1229", "-i", "%DIR%/../in.prn"}, none, false},
        {"write indicator", "milk", 4, {"write", "--range", "180..187", "-i", "%DIR%/../in.ind"}, none, false},
        {"read with --verify", "milk", 4, {"read", "--range", "0..300", "--verify", "-o", "-"}, none, false},
    };
    // The two network transports are the rows; the pseudo-terminal has none, because it is what
    // they are compared with.
    for (const auto &t : {std::pair{"raw TCP", SimTransport::RawTcp}, std::pair{"Telnet", SimTransport::Rfc2217}})
        for (const auto &c : commands)
            QTest::addRow("%s, %s", t.first, c.name)
                << int(t.second) << c.model << c.code << c.args << c.then << c.clock;
}

void TestCli::sameOverEveryTransport()
{
    QFETCH(int, transport);
    QFETCH(QString, model);
    QFETCH(int, code);
    QFETCH(QStringList, args);
    QFETCH(QStringList, then);
    QFETCH(bool, clock);

    // Memory with 0xFF in every area the commands move (Telnet doubles it).
    DeviceImage memory = SimAnalyzer::defaultImage(modelOf(model));
    // Every fifth cell is 0xFF from address 0 on, so each range read below, even the 8 cells from
    // 180, contains some.
    for (int a = 0; a < kImageSize; a += 5)
        memory[size_t(a)] = 0xFF;
    QByteArray template_(kTemplateLast - kTemplateFirst + 1, '\0');
    // Every third byte to be written is 0xFF as well, so the doubling is exercised in the
    // direction of the analyzer too. The rest vary with their position, which would show a lost or
    // repeated byte.
    for (int i = 0; i < template_.size(); ++i)
        template_[i] = char(i % 3 == 0 ? 0xFF : i * 7);
    QVERIFY(writeFile(path("in.prn"), template_));
    QVERIFY(writeFile(path("in.ind"), QByteArray::fromHex("ff01ff02ff0304ff")));

    // All that a command leaves behind is collected here: its output, that of the follow-up
    // command, the files, the analyzer's memory and the number of connections.
    struct Result {
        Run run, second;
        QByteArray files;
        DeviceImage memoryAfter;
        int connections = 0;
    };
    // Without a transport the simulator serves a pseudo-terminal. Everything else is set up alike,
    // so a difference in the results can only come from the line.
    auto runOn = [&](std::optional<SimTransport> network, const QString &folder) {
        Result result;
        auto sim = std::make_unique<SimAnalyzer>(modelOf(model));
        sim->setVersion(std::uint8_t(code));
        sim->setDeviceNumber(77);
        sim->setImage(memory);
        sim->setClock(QDateTime(QDate(2015, 5, 25), QTime(9, 3, 0)));
        QString error;
        if (!(network ? sim->startNetwork(*network, 0, &error) : sim->start(&error)))
            qWarning("simulator: %s", qPrintable(error));
        const QString dir = path(folder);
        QDir().mkpath(dir);
        // Run in the folder with relative names, so that messages naming a
        // file are the same on both sides.
        const QString here = QStringLiteral(".");
        result.run = varnex(expand(args, here, here) << "--port" << sim->portName() << "--device"
                                                     << "77",
                            dir);
        // The follow-up command works on the file the first one wrote and needs no port.
        if (!then.isEmpty())
            result.second = varnex(expand(then, here, here), dir);
        // Names and contents are joined in the order of the names, so one comparison covers both,
        // and an extra file shows as a difference.
        for (const QString &f : QDir(dir).entryList(QDir::Files, QDir::Name))
            result.files += f.toUtf8() + '\n' + readFile(dir + '/' + f);
        result.memoryAfter = sim->image();
        result.connections = sim->connections();
        return result;
    };
    // The pseudo-terminal's result is the same for both network rows of a
    // command: taken once. A clock's is not, it moves on meanwhile.
    static std::map<QString, Result> serialOf;
    // The key holds everything that shapes the result except the transport, so two different
    // commands cannot share an entry.
    const QString key = model + QString::number(code) + args.join(' ') + '|' + then.join(' ');
    if (clock || !serialOf.count(key))
        serialOf[key] = runOn(std::nullopt, QStringLiteral("pty"));
    const Result serial = serialOf[key];
    const Result net = runOn(SimTransport(transport), QStringLiteral("net"));

    QCOMPARE(net.run.exitCode, serial.run.exitCode);
    QCOMPARE(net.run.errText(), serial.run.errText());
    if (clock) {
        const QDateTime a = QDateTime::fromString(serial.run.outText().trimmed(), Qt::ISODate);
        const QDateTime b = QDateTime::fromString(net.run.outText().trimmed(), Qt::ISODate);
        // The two runs follow one another, each with a clock set anew, so their readings agree
        // only to within about two seconds.
        QVERIFY2(a.isValid() && qAbs(a.secsTo(b)) <= 2, qPrintable(serial.run.outText() + net.run.outText()));
    } else {
        QCOMPARE(net.run.out, serial.run.out);
    }
    // Where there is no follow-up command both results are the same empty ones, and these
    // comparisons hold.
    QCOMPARE(net.second.exitCode, serial.second.exitCode);
    QCOMPARE(net.second.out, serial.second.out);
    QCOMPARE(net.files, serial.files);
    // For the writing commands this is the main check: the doubled bytes must have arrived as
    // single ones.
    QVERIFY(net.memoryAfter == serial.memoryAfter);
    // The commands did run: a failure on both would compare equal too.
    QCOMPARE(serial.run.exitCode, 0);
    // The whole command on one connection: a device server that keeps the
    // line of a closed connection a while gives a new one no answers.
    QCOMPARE(net.connections, 1);
}

void TestCli::outputFileFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("snapshot, no folder") << QStringList{"snapshot", "-o", "%DIR%/no/such/snap.bin"};
    // An existing folder given as the file name cannot be written, just as a path whose folders do
    // not exist.
    QTest::newRow("snapshot, a folder") << QStringList{"snapshot", "-o", "%DIR%"};
    QTest::newRow("read, no folder") << QStringList{"read", "--range", "180..187", "-o", "%DIR%/no/such/s.ind"};
    QTest::newRow("read, a folder") << QStringList{"read", "--range", "180..187", "-o", "%DIR%"};
}

void TestCli::outputFileFailures()
{
    QFETCH(QStringList, args);
    auto sim = startSim(SimAnalyzer::Model::Milk, 1);
    // The port is added after the expansion, so the empty port passed to expand() has nothing to
    // replace.
    const Run r = varnex(expand(args, {}, m_dir->path()) << "--port" << sim->portName());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains("Ошибка записи файла"), qPrintable(r.errText()));
    // The missing folders must not have been created either.
    QVERIFY(QDir(m_dir->path()).isEmpty());
    // Found before the line is used at all.
    QCOMPARE(sim->cellExchanges(), 0);
}

void TestCli::transferFailsMidway_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("snapshot") << QStringList{"snapshot", "-o", "%DIR%/out.bin"};
    QTest::newRow("read") << QStringList{"read", "--range", "0..2000", "-o", "%DIR%/out.bin"};
    QTest::newRow("version") << QStringList{"version"}; // the firmware read of 5 cells
}

void TestCli::transferFailsMidway()
{
    QFETCH(QStringList, args);
    SimFaults faults;
    // The analyzer answers three cells and then falls silent. Even the shortest read here, five
    // cells of firmware code, is thus broken off in the middle.
    faults.silentAfterCells = 3;
    auto sim = startSim(SimAnalyzer::Model::Milk, 4, faults);
    const Run r = varnex(expand(args, {}, m_dir->path()) << "--port" << sim->portName());
    QCOMPARE(r.exitCode, 1);
    // The message differs from the one for an analyzer that never answered: something had been
    // read already.
    QVERIFY2(r.errText().contains("Действие не завершено"), qPrintable(r.errText()));
    // What was read before the break is thrown away, and no partial file may look like a complete
    // one.
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void TestCli::interruptedSnapshot_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("args");
    const QStringList snapshot = {"snapshot", "-o", "%DIR%/snap.bin"};
    QTest::newRow("SIGINT, snapshot") << int(SIGINT) << snapshot;
    QTest::newRow("SIGTERM, snapshot") << int(SIGTERM) << snapshot;
    QTest::newRow("SIGHUP, snapshot") << int(SIGHUP) << snapshot;
    // The range covers the whole image, so the read takes as long as a snapshot.
    QTest::newRow("SIGINT, read") << int(SIGINT) << QStringList{"read", "--range", "0..34815", "-o", "%DIR%/r.bin"};
}

void TestCli::interruptedSnapshot()
{
    QFETCH(int, signal);
    QFETCH(QStringList, args);
    SimFaults faults;
    // With 34,816 cells at 5 ms each the transfer needs about 174 seconds, which leaves ample time
    // for the signal to arrive while it runs.
    faults.delayMs = 5; // a full snapshot would take minutes
    auto sim = startSim(SimAnalyzer::Model::Milk, 4, faults);
    QProcess p;
    p.start(kVarnex, expand(args, {}, m_dir->path()) << "--port" << sim->portName());
    QVERIFY(p.waitForStarted());
    // The signal must fall into the transfer, so the test waits until the first cells have been
    // exchanged.
    QTRY_VERIFY_WITH_TIMEOUT(sim->cellExchanges() > 0, 10000);
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(10000));
    // A normal exit shows that the program handled the signal and cleaned up; one ended by the
    // signal would count as crashed.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("Действие не завершено"));
    // Not even a temporary file stays behind.
    QVERIFY(QDir(m_dir->path()).isEmpty());
    // The transfer stopped short of the whole image.
    QVERIFY(sim->cellExchanges() < kImageSize);
}

void TestCli::progressOnlyOnTerminal()
{
    auto sim = startSim(SimAnalyzer::Model::Milk, 1);
    // A pseudo-terminal is needed because the progress bar is drawn only when the error stream is
    // a terminal. The program writes to the slave side and the test reads the master side.
    int master = -1, slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QProcess p;
    // This runs in the child before the program starts, and puts the terminal in the place of the
    // pipe that QProcess had set up for the error stream.
    p.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    p.start(kVarnex, {"snapshot", "--port", sim->portName(), "-o", path("snap.bin")});
    QVERIFY(p.waitForStarted());
    ::close(slave);
    QByteArray bar;
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        // The master side is not blocking, so the loop ends as soon as nothing more is waiting.
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            bar.append(buf, int(n));
    };
    // The terminal is emptied on every check, because its buffer is limited and the program would
    // stand still once it was full. The comma makes the draining come before the look at the
    // state.
    QTRY_VERIFY_WITH_TIMEOUT((drain(), p.state() == QProcess::NotRunning), 60000);
    // Picks up what the program wrote between the last check and its end.
    drain();
    ::close(master);
    QCOMPARE(p.exitCode(), 0);
    // The carriage return shows that the bar is redrawn in place, and it has to reach the full
    // 100%.
    QVERIFY2(bar.contains("\r[") && bar.contains("] 100%"), bar.constData());
    QVERIFY(bar.contains("  0%"));
}

// ---- files ------------------------------------------------------------------

void TestCli::records_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("area");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<bool>("shortImage"); // 2,048 bytes: the rest reads 0xFF, no records
    QTest::addColumn<QByteArray>("expected");
    // Both encodings are combined with both targets, so the file and standard output have to carry
    // the same bytes.
    for (bool utf8 : {false, true})
        for (bool toFile : {false, true}) {
            const QString how = QString(utf8 ? "utf-8" : "cp1251") + (toFile ? ", file" : ", stdout");
            QTest::newRow(qPrintable("milk log, " + how))
                << "milk"
                << "log" << utf8 << toFile << false << (utf8 ? kLogExportUtf8 : kLogExport1251);
            QTest::newRow(qPrintable("notepad, " + how))
                << "beverage"
                << "notepad" << utf8 << toFile << false << (utf8 ? kNotepadExportUtf8 : kNotepadExport1251);
            QTest::newRow(qPrintable("measurements, " + how))
                << "beverage"
                << "measurements" << utf8 << toFile << false << (utf8 ? kPadExportUtf8 : kPadExport1251);
        }
    // No records there: the fresh grid.
    QTest::newRow("log of a short image") << "milk"
                                          << "log" << false << true << true << kInitialExport1251;
    QTest::newRow("measurements of a short image") << "beverage"
                                                   << "measurements" << true << false << true << kInitialExportUtf8;
    // The area is chosen by the user and not by the image. A beverage image has no log records,
    // and the result is the fresh grid and no error.
    QTest::newRow("log of a beverage image") << "beverage"
                                             << "log" << false << false << false << kInitialExport1251;
}

void TestCli::records()
{
    QFETCH(QString, model);
    QFETCH(QString, area);
    QFETCH(bool, utf8);
    QFETCH(bool, toFile);
    QFETCH(bool, shortImage);
    QFETCH(QByteArray, expected); // what the windows export of the same records
    const QString imageFile = path("image.bin");
    QByteArray bytes = imageBytes(model == "milk" ? MilkRecordsImage() : BeverageRecordsImage());
    // Cut to the low bank, the image loses the record areas, and the program has to treat the
    // missing cells as erased.
    if (shortImage)
        bytes.truncate(kLowBankSize);
    QVERIFY(writeFile(imageFile, bytes));
    // This checks the row itself: the expected text must really be in the encoding the row claims,
    // or the comparison below would prove little.
    QVERIFY(expected.contains(utf8 ? QByteArray("№ ст") : QByteArray("\xb9 \xf1\xf2")));

    QStringList args = {"records", imageFile, "--area", area};
    if (utf8)
        args << "--utf8";
    const QString out = path("records.txt");
    if (toFile)
        args << "-o" << out;
    const Run r = varnex(args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(toFile ? readFile(out) : r.out, expected);
    if (toFile)
        QVERIFY(r.out.isEmpty());
    // The oldest record as the fixture lays it out.
    const QHash<QString, QByteArray> oldest = {
        {"milk log", "\r\n1\t4\t18.50\t512\t08:15\t12/03/15\r\n"},
        {"beverage notepad", "\r\n1\t\t\t\t\t\r\n"},
    };
    const QString which = model + " " + area;
    // These rows are spelled out here independently of the exported fixture. They contain only
    // ASCII characters, so the same bytes serve for both encodings.
    if (!shortImage && oldest.contains(which))
        QVERIFY2((toFile ? readFile(out) : r.out).contains(testsupport::inRunningLocale(oldest[which])),
                 qPrintable(which));
}

void TestCli::diffImages_data()
{
    QTest::addColumn<QString>("locale");
    // One row for each locale, because the numbers in the output may be written differently from
    // one to the next.
    for (const TestLocale &l : testLocales())
        QTest::newRow(l.name) << QString::fromLatin1(l.name);
}

void TestCli::diffImages()
{
    QFETCH(QString, locale);
    // The locale applies to this process while the object lives. It has to match the program's,
    // because inRunningLocale() adapts the expected text to it.
    LocaleScope scope(locale.toLatin1().constData());
    if (!scope.ok())
        QSKIP("locale not generated");
    const QString a = path("a.bin"), b = path("b.bin");
    QVERIFY(writeFile(a, imageBytes(VisitBefore())));
    QVERIFY(writeFile(b, imageBytes(VisitAfter())));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks the other variables, so whatever the test run was started with has no
    // influence.
    env.insert("LC_ALL", locale);
    env.insert("LANG", locale);
    const Run changed = testsupport::runProgram(kVarnex, {"diff", a, b}, 60000, QString(), env);
    // A difference is reported by status 1 without any error text, so a script can tell it from a
    // failure, which is 2.
    QCOMPARE(changed.exitCode, 1);
    QCOMPARE(changed.outText(), inRunningLocale(kVisitDiff));
    QVERIFY(changed.err.isEmpty());

    // The same file on both sides gives the other result, status 0 and a single line.
    const Run same = testsupport::runProgram(kVarnex, {"diff", b, b}, 60000, QString(), env);
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.outText(), QString("Образы совпадают\n"));
}

void TestCli::diffFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("one image") << QStringList{"diff", "%DIR%/a.bin"} << "OLD.bin NEW.bin";
    QTest::newRow("three images") << QStringList{"diff", "%DIR%/a.bin", "%DIR%/a.bin", "%DIR%/a.bin"}
                                  << "OLD.bin NEW.bin";
    QTest::newRow("missing new") << QStringList{"diff", "%DIR%/a.bin", "%DIR%/none.bin"} << "none.bin";
    QTest::newRow("missing old") << QStringList{"diff", "%DIR%/none.bin", "%DIR%/a.bin"} << "none.bin";
    // One byte less than the low bank is too short to be an image at all.
    QTest::newRow("short new") << QStringList{"diff", "%DIR%/a.bin", "%DIR%/short.bin"} << "short.bin";
}

void TestCli::diffFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QVERIFY(writeFile(path("a.bin"), imageBytes(VisitBefore())));
    QVERIFY(writeFile(path("short.bin"), QByteArray(kLowBankSize - 1, '\0')));
    const Run r = varnex(expand(args, QString(), m_dir->path()));
    // The status is 2 even for a missing file, where the other file commands give 1, because 1
    // already means that the images differ.
    QCOMPARE(r.exitCode, 2);
    // No partial comparison may be printed before the failure.
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.errText().contains(says), qPrintable(r.errText()));
}

void TestCli::reportFromSnapshots()
{
    const QString a = path("a.bin"), b = path("b.bin"), out = path("report.txt");
    const DeviceImage before = VisitBefore(), after = VisitAfter();
    QVERIFY(writeFile(a, imageBytes(before)));
    QVERIFY(writeFile(b, imageBytes(after)));
    // The report is made from files, so the port is only text to be printed and no such device has
    // to exist.
    const Run r = varnex({"report", a, b, "--port", "/dev/ttyUSB0", "-o", out});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.isEmpty());
    const QString text = QString::fromUtf8(readFile(out));
    const QString sha = [](const DeviceImage &i) {
        return QString::fromLatin1(QCryptographicHash::hash(imageBytes(i), QCryptographicHash::Sha256).toHex());
    }(before);
    const QString shaAfter =
        QString::fromLatin1(QCryptographicHash::hash(imageBytes(after), QCryptographicHash::Sha256).toHex());
    // The beginning is compared as one text, so the order of the lines counts as well. The two
    // hashes tie the report to exactly these two images.
    const QString head = QStringLiteral("Отчёт о визите\nДата: %1\nАнализатор: tamris47\nКод прошивки: v4701\n"
                                        "Номер прибора: 0\nПорт: /dev/ttyUSB0\nУстановка часов: не записана\n"
                                        "Снимки памяти (SHA-256):\n  1. %2\n  2. %3\nЗаписано в прибор:\n"
                                        "  шаблон печати (192..1229)\n    до записи:\n")
                             .arg(QDate::currentDate().toString(Qt::ISODate), sha, shaAfter);
    QVERIFY2(text.startsWith(head), qPrintable(text));
    QVERIFY2(text.contains("      3\tПроба N \t<Измерение>\n"), qPrintable(text));
    // Looking only behind the heading for the state after the write makes sure that the new text
    // is not merely found in the state before it.
    QVERIFY2(text.section("после записи:", 1).contains("      3\tОбразец № \t<Измерение>\n"), qPrintable(text));
    // The indicator is the same in both images, so the report must not claim that it was written.
    QVERIFY(!text.contains("внешняя индикация"));

    // On standard output the same; the same snapshot twice wrote nothing.
    const Run same = varnex({"report", a, a});
    QCOMPARE(same.exitCode, 0);
    QVERIFY2(same.outText().contains("Порт: не записан\n") && same.outText().endsWith("Записано в прибор: ничего\n"),
             qPrintable(same.outText()));
}

void TestCli::recordsFileFailures_data()
{
    QTest::addColumn<int>("imageSize"); // -1: no image file
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing image") << -1 << QString() << "Ошибка чтения файла";
    // The lower limit for an image is 2,048 bytes, and this is one less.
    QTest::newRow("image too short") << 2047 << QString() << "Ошибка чтения файла";
    QTest::newRow("output folder missing") << kImageSize << "%DIR%/no/such/dir/out.txt"
                                           << "Ошибка записи файла";
    QTest::newRow("output is a folder") << kImageSize << "%DIR%"
                                        << "Ошибка записи файла";
}

void TestCli::recordsFileFailures()
{
    QFETCH(int, imageSize);
    QFETCH(QString, output);
    QFETCH(QString, says);
    const QString imageFile = path("image.bin");
    if (imageSize >= 0)
        QVERIFY(writeFile(imageFile, imageBytes(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk)).left(imageSize)));
    QStringList args = {"records", imageFile, "--area", "log"};
    if (!output.isEmpty())
        args << "-o" << expand({output}, {}, m_dir->path()).first();
    const Run r = varnex(args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.errText().contains(says), qPrintable(r.errText()));
    // Only the image that the test wrote may be there. A failed run leaves no output, not even a
    // partial one.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), imageSize >= 0 ? 1 : 0);
}

void TestCli::templateText_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("slice");
    QTest::addColumn<int>("copies");
    QTest::addColumn<QString>("expected");
    // The expected text follows from templateFixture(): the two counts of empty lines, then its
    // lines in order, with the end of the receipt as the last row.
    const QString body = "пустых строк в начале: 2\n"
                         "пустых строк в конце: 2\n"
                         "№ ст\tТекст\tПараметр\n"
                         "1\tABC\t\n"
                         "2\t\t<Жир>\n"
                         "3\tЖир, %\t\n"
                         "4\t\t<Конец чека>\n";
    QTest::newRow("prn file") << "t.prn" << true << 3 << "копий: 3\n" + body;
    // The extension decides how the file is read, and its case must not matter.
    QTest::newRow("PRN in capitals") << "T.PRN" << true << 3 << "копий: 3\n" + body;
    // A name without the template's extension is taken as a whole image, and the template is cut
    // out of it.
    QTest::newRow("full image") << "image.bin" << false << 3 << "копий: 3\n" + body;
    // A count of 0 is shown as 1, with the stored value beside it, so the reader sees both what
    // applies and what is in the file.
    QTest::newRow("copies out of range") << "t.prn" << true << 0 << "копий: 1 (в образе 0)\n" + body;
}

void TestCli::templateText()
{
    QFETCH(QString, fileName);
    QFETCH(bool, slice);
    QFETCH(int, copies);
    QFETCH(QString, expected);
    const QByteArray image = imageBytes(templateFixture(copies));
    // The same area is offered once as a bare slice and once inside the image, and both have to
    // give the same text.
    QVERIFY(writeFile(path(fileName), slice ? image.mid(kTemplateFirst, kTemplateSize) : image));
    const Run r = varnex({"template", path(fileName)});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(), expected);
}

void TestCli::indicatorText_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("slice");
    QTest::newRow("ind file") << "s.ind" << true;
    QTest::newRow("full image") << "image.bin" << false;
}

void TestCli::indicatorText()
{
    QFETCH(QString, fileName);
    QFETCH(bool, slice);
    DeviceImage image{};
    // The four words fill the cells 180 to 187, two bytes each, in the order in which the program
    // numbers them.
    putWord(image, 180, 80);
    putWord(image, 182, 87); // truncates to "Жир"
    putWord(image, 184, 124);
    putWord(image, 186, 128); // beyond the list
    const QByteArray bytes = imageBytes(image);
    // The slice holds those 8 bytes alone, so the program has to count from the start of the file
    // and not from address 180.
    QVERIFY(writeFile(path(fileName), slice ? bytes.mid(180, 8) : bytes));
    const Run r = varnex({"indicator", path(fileName)});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(), QString("Настройка внешней индикации\n"
                                  "1: Температура (80)\n"
                                  "2: Жир (87)\n"
                                  "3: Вых.сигнал (124)\n"
                                  "4: не выбрано (128)\n"));
}

void TestCli::settingFileFailures_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("size"); // -1: no file
    QTest::newRow("template, missing") << "template"
                                       << "t.prn" << -1;
    // A .prn file has to be exactly as long as the template area; this row is one byte short, and
    // a later one is one byte too long.
    QTest::newRow("template, short prn") << "template"
                                         << "t.prn" << kTemplateSize - 1;
    QTest::newRow("template, short image") << "template"
                                           << "t.bin" << 2047;
    QTest::newRow("indicator, missing") << "indicator"
                                        << "s.ind" << -1;
    QTest::newRow("indicator, 7 bytes") << "indicator"
                                        << "s.ind" << 7;
    QTest::newRow("template, longer prn") << "template"
                                          << "t.prn" << kTemplateSize + 1;
    QTest::newRow("indicator, 9 bytes") << "indicator"
                                        << "s.ind" << 9;
    // Eight bytes would suit an .ind file. Under another extension they are taken for an image,
    // and for that they are far too few.
    QTest::newRow("indicator, ind taken as image") << "indicator"
                                                   << "s.prn" << 8;
}

void TestCli::settingFileFailures()
{
    QFETCH(QString, command);
    QFETCH(QString, fileName);
    QFETCH(int, size);
    if (size >= 0)
        QVERIFY(writeFile(path(fileName), QByteArray(size, 'P')));
    const Run r = varnex({command, path(fileName)});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.errText().contains("Ошибка чтения файла"), qPrintable(r.errText()));
}

// ---- verified reads, special files, failing outputs -------------------------

void TestCli::verifiedRead_data()
{
    QTest::addColumn<QStringList>("args");
    // The position counts from the first cell read and is not an address.
    QTest::addColumn<int>("flipAt"); // cell whose first answer is wrong; -1: none
    QTest::addColumn<int>("first");
    const QStringList snapshot = {"snapshot", "--verify", "-o", "%DIR%/out.bin"};
    const QStringList read = {"read", "--verify", "--range", "192..1229", "-o", "%DIR%/out.bin"};
    QTest::newRow("snapshot, clean line") << snapshot << -1 << 0;
    QTest::newRow("snapshot, cell 1000 misread once") << snapshot << 1000 << 0;
    QTest::newRow("read, clean line") << read << -1 << 192;
    // The range has 1,038 cells, so 1037 is the last one, at address 192 + 1037 = 1229.
    QTest::newRow("read, last cell misread once") << read << 1037 << 192;
}

// A value nibble changed on the line passes every framing rule; only a
// second reading can show it.
void TestCli::verifiedRead()
{
    QFETCH(QStringList, args);
    QFETCH(int, flipAt);
    QFETCH(int, first);
    SimFaults faults;
    faults.atCell = flipAt;
    // The flag is set in every row but acts only at the cell named above, and -1 names none.
    faults.flipAtCell = true;
    auto sim = startSim(SimAnalyzer::Model::Milk, 1, faults);
    const DeviceImage memory = sim->image();
    const QString out = path("out.bin");
    // A file with this content is already there, which shows later whether it was replaced or left
    // alone.
    QVERIFY(writeFile(out, "kept"));
    const Run r = varnex(expand(args, {}, m_dir->path()) << "--port" << sim->portName());
    if (flipAt < 0) {
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.errText(), QString());
        const QByteArray saved = readFile(out);
        // Version 1 has 2,048 cells to read for a snapshot, and 192..1229 are 1,038.
        const int cells = first == 0 ? 2048 : 1038;
        QCOMPARE(saved.left(cells), imageBytes(memory).mid(first, cells));
        // Twice as many exchanges as cells: the second reading covers the whole range and not a
        // sample of it.
        QCOMPARE(sim->cellExchanges(), 2 * cells);
        return;
    }
    const int address = first + flipAt;
    const std::uint8_t right = memory[size_t(address)];
    // The simulator flips the lowest bit in the first reading only, so the first value is the
    // wrong one and the second the right one.
    const std::uint8_t wrong = std::uint8_t(right ^ 0x01);
    QCOMPARE(r.exitCode, 1);
    // The message gives the number of differing cells, then the address in decimal and both values
    // as two hexadecimal digits, first reading before second.
    QCOMPARE(r.errText(), QStringLiteral("varnex: Проверка не пройдена: второе чтение расходится с первым в 1 яч. "
                                         "(адрес: первое / второе, hex); файл не записан\n"
                                         "varnex:   %1: %2 / %3\n")
                              .arg(address)
                              .arg(wrong, 2, 16, QLatin1Char('0'))
                              .arg(right, 2, 16, QLatin1Char('0')));
    QCOMPARE(readFile(out), QByteArray("kept"));
    // The rejected reading must not be left beside the old file under another name.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 1);
}

void TestCli::shiftedStreamAtLineSpeed_data()
{
    QTest::addColumn<int>("strayAt");
    QTest::addColumn<int>("lostAt");
    QTest::addColumn<bool>("verify");
    // The control row: the slow pace without a lost or stray byte must not be taken for a fault.
    QTest::newRow("the pace alone") << -1 << -1 << false;
    QTest::newRow("lost in the next answer") << 40 << 41 << false;
    QTest::newRow("lost 30 answers later") << 40 << 70 << false;
    QTest::newRow("lost in the next answer, --verify") << 40 << 41 << true;
}

// A stray byte before answer K and a byte lost from a later answer, every
// byte about 1 ms after the one before as on a real line: when each answer
// in between is complete, the byte that shifts the next one has not come
// yet, and the lost byte brings the stream back into step, so nothing is
// left over at the end. The shifted byte comes before the next request
// could have left the line, which no answer can.
void TestCli::shiftedStreamAtLineSpeed()
{
    QFETCH(int, strayAt);
    QFETCH(int, lostAt);
    QFETCH(bool, verify);
    SimFaults faults;
    faults.paced = true;
    faults.atCell = strayAt;
    // The stray byte is asked for only where the row names a cell for it.
    faults.strayAtCell = strayAt >= 0 ? 1 : 0;
    faults.lostByteAtCell = lostAt;
    auto sim = startSim(SimAnalyzer::Model::Milk, 4, faults);
    DeviceImage memory = sim->image();
    // Neighbours differ by 13, modulo 256, so a value taken from the next or the previous answer
    // cannot happen to be right.
    for (int a = 192; a < 292; ++a)
        memory[size_t(a)] = std::uint8_t(a * 13 + 5); // every cell differs from its neighbour
    sim->setImage(memory);
    const QString out = path("out.bin");
    QVERIFY(writeFile(out, "kept"));
    // The range is 100 cells long, so both faults, at cell 70 at the latest, fall well inside it.
    QStringList args = {"read", "--range", "192..291", "-o", out, "--port", sim->portName()};
    if (verify)
        args << "--verify";
    const Run r = varnex(args);
    if (strayAt < 0) {
        QCOMPARE(r.errText(), QString());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readFile(out), imageBytes(memory).mid(192, 100));
        return;
    }
    // The shift has to be noticed as a failed transfer already. The same message is expected with
    // --verify, so it is not the second reading that finds it.
    QCOMPARE(r.errText(), QStringLiteral("varnex: Действие не завершено\n"));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(readFile(out), QByteArray("kept"));
}

namespace {

// A FIFO at `name`, read to its end by a thread of this process.
class FifoReader {
public:
    explicit FifoReader(const QString &name) : m_name(QFile::encodeName(name))
    {
        // The FIFO is made before the thread starts, so it exists by the time the program under
        // test is told its name.
        m_ok = ::mkfifo(m_name.constData(), 0600) == 0;
        if (m_ok)
            m_thread = std::thread([this] {
                // Opening for reading waits until someone opens the other end, which is why this
                // has to happen in a thread of its own.
                const int fd = ::open(m_name.constData(), O_RDONLY);
                char buf[4096];
                ssize_t n;
                // Reading returns 0 once the last writer has closed its end, and that is the end
                // of the output.
                while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
                    m_bytes.append(buf, int(n));
                if (fd >= 0)
                    ::close(fd);
            });
    }
    // Ends the reader even when nobody opened the FIFO for writing.
    QByteArray finish()
    {
        if (m_thread.joinable()) {
            // A reader still waiting in its open is woken by this short opening and then sees the
            // end at once. When the thread has finished already, the opening fails without
            // waiting, because nobody reads.
            const int fd = ::open(m_name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            // The bytes belong to the thread until it has been joined, so they are returned only
            // afterwards. A second call finds nothing to join and returns the same bytes.
            m_thread.join();
        }
        return m_bytes;
    }
    // A thread object that is destroyed while still joinable ends the whole program, so the reader
    // has to be joined on every way out of a test.
    ~FifoReader() { finish(); }
    bool ok() const { return m_ok; }

private:
    QByteArray m_name;
    bool m_ok = false;
    std::thread m_thread;
    QByteArray m_bytes;
};

bool isFifo(const QString &name)
{
    struct stat st;
    // A missing file gives false like one of another kind, so the check also fails if the FIFO was
    // deleted.
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool isCharDevice(const QString &name)
{
    struct stat st;
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A device that takes no byte (like /dev/full): a node of its own where this
// process may make one, else /dev/full itself.
QString fullDevice(const QString &dir)
{
    const QString own = dir + QStringLiteral("/full");
    // Making a device node needs privileges that an ordinary user lacks. Device 1, 7 is the full
    // device on Linux, where each write fails for lack of space.
    if (::mknod(QFile::encodeName(own).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0)
        return own;
    return QStringLiteral("/dev/full");
}

QByteArray logExport(const QString &image, const QString &dir, bool utf8)
{
    const QString txt = dir + QStringLiteral("/reference.txt");
    QStringList args = {"records", image, "--area", "log", "-o", txt};
    if (utf8)
        args << "--utf8";
    const Run r = varnex(args);
    const QByteArray bytes = readFile(txt);
    // The reference is deleted again, so tests that count the files in the folder do not find it.
    QFile::remove(txt);
    // A failed run gives an empty array, which cannot be mistaken for an export since even one
    // without records has a header.
    return r.exitCode == 0 ? bytes : QByteArray();
}

const DeviceImage &milkImage()
{
    // Built on the first call and then shared, so the reference stays valid for the whole run.
    static const DeviceImage image = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    return image;
}

// Where a snapshot's output is the subject, not its cells: a version 1
// analyzer's snapshot is a file as long as any (the cells past 2,047 are
// zeros) for a sixteenth of the exchanges.
const QStringList kShortSnapshot = {"snapshot", "--port", "%PORT%", "-o", "%OUT%"};

QByteArray shortSnapshotBytes()
{
    // The 2,048 cells that version 1 has, then zeros up to the full length, as the snapshot test
    // also requires.
    return imageBytes(milkImage()).left(2048) + QByteArray(kImageSize - 2048, '\0');
}

// The analyzer of a row that names %PORT%, which it then names.
std::unique_ptr<SimAnalyzer> analyzerOfRow(QStringList &args)
{
    // Rows that use --demo or only files need no analyzer and get a null pointer.
    if (!args.contains(QStringLiteral("%PORT%")))
        return nullptr;
    auto sim = startSim(SimAnalyzer::Model::Milk, 1);
    // The caller's own list is changed. This has to come before expand() is called with an empty
    // port, which would otherwise blank the placeholder. The returned simulator must live as long
    // as the run.
    args.replaceInStrings(QStringLiteral("%PORT%"), sim->portName());
    return sim;
}

} // namespace

void TestCli::specialOutputs_data()
{
    QTest::addColumn<QStringList>("args"); // %OUT% is the output
    QTest::addColumn<QString>("kind");
    const QStringList read = {"read", "--demo", "milk", "--range", "180..187", "-o", "%OUT%"};
    const QStringList records = {"records", "%DIR%/image.bin", "--area", "log", "-o", "%OUT%"};
    const QStringList recordsUtf8 = records + QStringList{"--utf8"};
    const QStringList snapshot = kShortSnapshot;
    // The read and both record exports go to each kind of output. The snapshot takes only two of
    // them, since its way of writing is the subject and not its cells.
    for (const char *kind : {"fifo", "device", "dash", "dev-stdout"}) {
        QTest::addRow("read to %s", kind) << read << kind;
        QTest::addRow("records to %s", kind) << records << kind;
        QTest::addRow("records utf8 to %s", kind) << recordsUtf8 << kind;
    }
    QTest::addRow("snapshot to fifo") << snapshot << "fifo";
    QTest::addRow("snapshot to dash") << snapshot << "dash";
}

// An output that exists and is not a regular file is written, never
// replaced; "-" is standard output.
void TestCli::specialOutputs()
{
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    const auto sim = analyzerOfRow(args);
    const QString image = path("image.bin");
    QVERIFY(writeFile(image, imageBytes(milkImage())));
    QByteArray expected;
    if (args.first() == "read")
        expected = imageBytes(milkImage()).mid(180, 8);
    else if (args.first() == "snapshot")
        expected = shortSnapshotBytes();
    else
        expected = logExport(image, m_dir->path(), args.contains("--utf8"));
    // An empty reference would make the comparisons below meaningless, so its making is checked
    // first.
    QVERIFY(!expected.isEmpty());

    QString out = QStringLiteral("-");
    std::unique_ptr<FifoReader> fifo;
    if (kind == "fifo") {
        out = path("fifo");
        // The reader has to be waiting before the program starts, because opening a FIFO for
        // writing does not return without one.
        fifo = std::make_unique<FifoReader>(out);
        QVERIFY(fifo->ok());
    } else if (kind == "device") {
        out = fullDevice(m_dir->path());
    }
    if (kind == "dev-stdout") {
        // Standard output appends to a file: the output goes on after what
        // is there, as the shell's ">>" asked, and the file is not replaced.
        out = QStringLiteral("/dev/stdout");
        const QString log = path("log.out");
        QVERIFY(writeFile(log, "before\n"));
        QProcess p;
        // The file is opened for appending by this process, as a shell would do it, and the
        // program finds it as its standard output.
        p.setStandardOutputFile(log, QIODevice::Append);
        p.start(kVarnex, expand(args, {}, m_dir->path()).replaceInStrings("%OUT%", out));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
        QCOMPARE(p.exitCode(), 0);
        // Only the beginning is compared, since a command may add its confirmation on the same
        // stream after the data.
        QVERIFY(readFile(log).startsWith("before\n" + expected));
        return;
    }
    const Run r = varnex(expand(args, {}, m_dir->path()).replaceInStrings("%OUT%", out));
    if (kind == "device") {
        QCOMPARE(r.exitCode, 1);
        // The failure has to be reported under the name that the user gave.
        QCOMPARE(r.errText(), QStringLiteral("varnex: Ошибка записи файла: %1\n").arg(out));
        // The device must still be one: it must not have been replaced by a regular file.
        QVERIFY(isCharDevice(out));
        return;
    }
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);
    if (kind == "fifo") {
        QCOMPARE(fifo->finish(), expected);
        // The FIFO itself has to be left in place, not exchanged for a file holding the same
        // bytes.
        QVERIFY(isFifo(out));
        // Only the confirmation goes to standard output.
        QCOMPARE(r.out.isEmpty(), args.first() == "records");
    } else {
        // With "-" the data has standard output to itself. A confirmation mixed into it would
        // spoil the bytes and fail this comparison.
        QCOMPARE(r.out, expected);
    }
}

void TestCli::specialInputs_data()
{
    QTest::addColumn<QStringList>("args"); // %IN% is the input
    QTest::addColumn<QString>("kind");
    const QList<QStringList> commands = {
        {"template", "%IN%"},
        {"indicator", "%IN%"},
        {"records", "%IN%", "--area", "log"},
        {"write", "--demo", "milk", "--range", "180..187", "-i", "%IN%"},
    };
    // Each command that takes a file meets each kind of unsuitable input, so none of them can open
    // its file in a way of its own.
    for (const QStringList &c : commands)
        for (const char *kind : {"fifo", "folder", "device"})
            QTest::addRow("%s from a %s", qPrintable(c.first()), kind) << c << kind;
}

// Only regular files are inputs: a FIFO without a writer, a folder or a
// device is refused at once instead of hanging or reading forever.
void TestCli::specialInputs()
{
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    // This device delivers zeros without end, so a program that read to the end of its input would
    // not stop.
    QString in = QStringLiteral("/dev/zero");
    if (kind == "fifo") {
        in = path("fifo");
        // Nobody writes to this FIFO, so opening it for reading in the ordinary way would wait
        // forever.
        QCOMPARE(::mkfifo(QFile::encodeName(in).constData(), 0600), 0);
    } else if (kind == "folder") {
        in = m_dir->path();
    }
    QProcess p;
    p.start(kVarnex, args.replaceInStrings("%IN%", in));
    // The limit is short on purpose: a refusal takes no time, and reaching it means that the
    // program is waiting on its input.
    QVERIFY2(p.waitForFinished(10000), "varnex waited on its input");
    QCOMPARE(p.exitCode(), 1);
    // The write names the reason as well, as it does for a file of a wrong size.
    const QString reason = args.first() == "write" ? QStringLiteral(" (Это не обычный файл)") : QString();
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             QStringLiteral("varnex: Ошибка чтения файла: %1%2\n").arg(in, reason));
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

void TestCli::nonUtf8FileNames_data()
{
    QTest::addColumn<QList<QByteArray>>("args"); // %DIR% is the test folder
    QTest::addColumn<QString>("shown");          // the refused argument as told; empty: it works
    QTest::newRow("template input") << QList<QByteArray>{"template", "%DIR%/t\xff.prn"} << "%DIR%/t\\xff.prn";
    // The byte 0xD0 announces a second byte in UTF-8, and a full stop is not a valid one.
    QTest::newRow("read output") << QList<QByteArray>{"read",     "--demo", "milk",           "--range",
                                                      "180..187", "-o",     "%DIR%/o\xd0.bin"}
                                 << "%DIR%/o\\xd0.bin";
    // The first four bytes are two proper Cyrillic letters and are shown as such. Only the byte
    // 0xC0, which cannot occur in UTF-8, is shown as an escape.
    QTest::newRow("snapshot output, Cyrillic and a bad byte")
        << QList<QByteArray>{"snapshot", "--demo", "milk", "-o", "%DIR%/\xd1\x81\xd0\xbd\xc0.bin"}
        << "%DIR%/сн\\xc0.bin";
    // The counterpart to the refusals: Cyrillic letters in proper UTF-8 are an ordinary name.
    QTest::newRow("UTF-8 output works")
        << QList<QByteArray>{"read", "--demo", "milk", "--range", "180..187", "-o", "%DIR%/\xd1\x81\xd0\xbd.bin"}
        << QString();
}

// Qt reads arguments as UTF-8 and replaces any other byte, so such a file
// name is refused, never read or written under another name.
void TestCli::nonUtf8FileNames()
{
    QFETCH(QList<QByteArray>, args);
    QFETCH(QString, shown);
    const QByteArray dir = QFile::encodeName(m_dir->path());
    // A template file under the non-UTF-8 name, as another program made it.
    const QByteArray input = dir + "/t\xff.prn";
    {
        QFile f;
        // The file is created with the system call, since a QFile takes its name as a QString and
        // could not carry the byte 0xFF. The block closes the file before the program runs.
        const int fd = ::open(input.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QVERIFY(f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(f.write(imageBytes(milkImage()).mid(192, kTemplateSize)), qint64(kTemplateSize));
    }
    // The listing before the run is the yardstick for the one after it.
    const QStringList before = QDir(m_dir->path()).entryList(QDir::Files);
    for (QByteArray &arg : args)
        arg.replace("%DIR%", dir);
    // The arguments are handed over as bytes, because a list of QStrings would change them before
    // the program saw them.
    const Run r = runProgramWithBytes(kVarnex, args, 30000);
    if (shown.isEmpty()) {
        QCOMPARE(r.exitCode, 0);
        QVERIFY(QFile::exists(QFile::decodeName(args.last())));
        return;
    }
    QCOMPARE(r.exitCode, 2);
    // The refused argument is shown with its bad bytes as escapes, so the user can tell which name
    // is meant.
    QCOMPARE(r.errText(), QStringLiteral("varnex: Аргумент не в кодировке UTF-8, программа исказила бы такое имя: %1\n")
                              .arg(QString(shown).replace(QStringLiteral("%DIR%"), m_dir->path())));
    QVERIFY(r.out.isEmpty());
    // No file made under a changed name.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), before);
}

void TestCli::fifoOutputWithoutReader_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("args");   // %OUT% is the FIFO
    QTest::addColumn<QStringList>("before"); // run first, when given
    const QStringList snapshot = kShortSnapshot;
    const QStringList read = {"read", "--demo", "milk", "--range", "180..187", "-o", "%OUT%"};
    QTest::newRow("SIGINT, snapshot") << int(SIGINT) << snapshot << QStringList();
    QTest::newRow("SIGTERM, snapshot") << int(SIGTERM) << snapshot << QStringList();
    QTest::newRow("SIGINT, read") << int(SIGINT) << read << QStringList();
    QTest::newRow("SIGINT, records") << int(SIGINT)
                                     << QStringList{"records", "%DIR%/image.bin", "--area", "log", "-o", "%OUT%"}
                                     << QStringList();
    // The export needs an archive with records, so an import is run first.
    QTest::newRow("SIGINT, archive export")
        << int(SIGINT) << QStringList{"archive", "export", "--db", "%DIR%/a.db", "-o", "%OUT%"}
        << QStringList{"archive", "import", "%DIR%/image.bin", "--analyzer", "lab", "--db", "%DIR%/a.db"};
}

// Opening a FIFO that nobody reads waits; the first stop signal ends that
// wait with the interrupted message, not a second one.
void TestCli::fifoOutputWithoutReader()
{
    QFETCH(int, signal);
    QFETCH(QStringList, args);
    QFETCH(QStringList, before);
    // This fills in the port and keeps the analyzer alive for the run; rows without a port get a
    // null pointer.
    const auto sim = analyzerOfRow(args);
    const QString fifo = path("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(writeFile(path("image.bin"), imageBytes(milkImage())));
    if (!before.isEmpty())
        QCOMPARE(varnex(before.replaceInStrings("%DIR%", m_dir->path())).exitCode, 0);
    QProcess p;
    p.start(kVarnex, args.replaceInStrings("%OUT%", fifo).replaceInStrings("%DIR%", m_dir->path()));
    QVERIFY(p.waitForStarted());
    // The read is done and the open waits for a reader.
    const QString wchan = QStringLiteral("/proc/%1/wchan").arg(p.processId());
    // A program that has ended already also stops the wait. The next line then reports that
    // instead of a time-out.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(wchan) == "wait_for_partner" || p.state() != QProcess::Running, 60000);
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    const bool ended = p.waitForFinished(10000);
    // A program that ignored the signal is killed here, so that the failure below does not leave
    // it running.
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    QVERIFY2(ended, "the first signal did not end the wait for a reader");
    // The program has to end by itself after the signal; being ended by it would not count as a
    // normal exit.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QStringLiteral("varnex: Действие не завершено (прервано)\n"));
    QVERIFY(p.readAllStandardOutput().isEmpty());
    // The FIFO is left as it was, nothing put in its place.
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void TestCli::standardOutputFails_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("snapshot --help") << QStringList{"snapshot", "--help"};
    QTest::newRow("ports") << QStringList{"ports"};
    QTest::newRow("version") << QStringList{"version", "--demo", "milk"};
    QTest::newRow("clock") << QStringList{"clock", "--demo", "milk"};
    QTest::newRow("template") << QStringList{"template", "%DIR%/image.bin"};
    QTest::newRow("indicator") << QStringList{"indicator", "%DIR%/image.bin"};
    QTest::newRow("records") << QStringList{"records", "%DIR%/image.bin", "--area", "log"};
    QTest::newRow("read -o -") << QStringList{"read", "--demo", "milk", "--range", "180..187", "-o", "-"};
    // The data goes to a file that can be written, but the confirmation goes to standard output,
    // and its loss counts as a failure too.
    QTest::newRow("read to a file") << QStringList{"read",     "--demo", "milk",       "--range",
                                                   "180..187", "-o",     "%DIR%/s.ind"};
}

// Standard output on a full disk: the tool says so and exits 1.
void TestCli::standardOutputFails()
{
    QFETCH(QStringList, args);
    QVERIFY(writeFile(path("image.bin"), imageBytes(milkImage())));
    QProcess p;
    // Every write to this device fails for lack of space, which stands for a full disk behind a
    // redirection.
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(kVarnex, expand(args, {}, m_dir->path()));
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The message has to be the last thing on the error stream; other text may stand before it.
    QVERIFY2(err.endsWith("varnex: Ошибка записи в стандартный вывод\n"), qPrintable(err));
    // Output is often written in several pieces, but the failure must be reported once and not for
    // each of them.
    QCOMPARE(err.count("Ошибка записи"), 1);
}

void TestCli::sizeLimitedSaves_data()
{
    QTest::addColumn<QStringList>("args"); // %OUT% is the output
    QTest::addColumn<int>("limit");        // bytes a file may grow to
    QTest::newRow("snapshot .bin") << kShortSnapshot << 1024;
    // The range makes 1,038 bytes, just over the limit of 1,024, so only the last few bytes do not
    // fit.
    QTest::newRow("template .prn") << QStringList{"read", "--demo", "milk", "--range", "192..1229", "-o", "%OUT%"}
                                   << 1024;
    // The 8 bytes of an .ind file cannot pass a limit that leaves room for
    // the port's lock file; the link's tests cut that save in the process.
    QTest::newRow("export .txt") << QStringList{"records", "%DIR%/image.bin", "--area", "log", "-o", "%OUT%"} << 512;
    QTest::newRow("export .txt utf8") << QStringList{"records", "%DIR%/image.bin", "--area", "log", "--utf8", "-o",
                                                     "%OUT%"}
                                      << 512;
}

// A save cut short by the file size limit (ulimit -f) fails and leaves the
// existing file as it was, with nothing beside it.
void TestCli::sizeLimitedSaves()
{
    QFETCH(QStringList, args);
    QFETCH(int, limit);
    const auto sim = analyzerOfRow(args);
    QVERIFY(writeFile(path("image.bin"), imageBytes(milkImage())));
    const QString out = path("keep.out");
    QVERIFY(writeFile(out, "kept as it was"));
    QProcess p;
    // The limit is set in the child before the program starts, so the test process itself may go
    // on writing files of any size.
    p.setChildProcessModifier([limit] {
        const rlimit rl{rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_FSIZE, &rl);
    });
    p.start(kVarnex, expand(args, {}, m_dir->path()).replaceInStrings("%OUT%", out));
    QVERIFY(p.waitForFinished(60000));
    // Exceeding the limit raises a signal that ends a process by default. A normal exit shows that
    // the program took it as a failed write.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QStringLiteral("varnex: Ошибка записи файла: %1\n").arg(out));
    // The old content has to be whole, so the new bytes must not have been put over it before the
    // save was known to succeed.
    QCOMPARE(readFile(out), QByteArray("kept as it was"));
    // The two files are the image and the old output. A leftover temporary file would be a third.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2);
}

void TestCli::readOnlyFolder_data()
{
    QTest::addColumn<QStringList>("args"); // %OUT% is the output
    QTest::addColumn<QString>("name");
    QTest::newRow("snapshot .bin") << QStringList{"snapshot", "--demo", "milk", "-o", "%OUT%"} << "s.bin";
    QTest::newRow("template .prn") << QStringList{"read", "--demo", "milk", "--range", "192..1229", "-o", "%OUT%"}
                                   << "t.prn";
    QTest::newRow("indicator .ind") << QStringList{"read", "--demo", "milk", "--range", "180..187", "-o", "%OUT%"}
                                    << "s.ind";
    QTest::newRow("export .txt") << QStringList{"records", "%DIR%/image.bin", "--area", "log", "-o", "%OUT%"}
                                 << "export.txt";
}

// A writable file in a folder where the user may not create files is still
// replaced (written in place), as `echo x > file` would. Run as an ordinary
// user: root may create files anywhere.
void TestCli::readOnlyFolder()
{
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    const bool root = ::geteuid() == 0;
    // As root the test needs setpriv to start the program as someone else. Root ignores the
    // folder's permissions and would not notice them.
    if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("running as root without setpriv: cannot test as an ordinary user");
    QVERIFY(writeFile(path("image.bin"), imageBytes(milkImage())));
    // The expected bytes are worked out before the permissions change, because the reference
    // export needs to create a file in the test folder.
    QByteArray expected;
    if (args.first() == "records")
        expected = logExport(path("image.bin"), m_dir->path(), false);
    else if (args.first() == "snapshot")
        expected = imageBytes(milkImage());
    else
        expected =
            imageBytes(milkImage()).mid(args.contains("180..187") ? 180 : 192, args.contains("180..187") ? 8 : 1038);
    const QString folder = path("ro");
    QVERIFY(QDir().mkdir(folder));
    const QString out = folder + QLatin1Char('/') + name;
    // The longest output is 34,816 bytes. With 40,000 in the file, a write in place that failed to
    // cut off the rest would leave a tail of the old content.
    QVERIFY(writeFile(out, QByteArray(40000, 'x'))); // longer than any output
    // Others may write as well, because in the root case the program runs under a user who does
    // not own the file.
    QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                           | QFileDevice::WriteOther));
    const auto rx = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The folder can be entered and listed but not changed, so no temporary file can be created
    // next to the output.
    QVERIFY(QFile::setPermissions(folder, rx));
    // A temporary folder is open to its owner only. The other user has to be able to pass through
    // it to reach the image and the output.
    QVERIFY(QFile::setPermissions(m_dir->path(), rx | QFileDevice::WriteOwner));
    QVERIFY(QFile::setPermissions(path("image.bin"), QFileDevice::ReadOwner | QFileDevice::ReadOther));

    QStringList command = expand(args, {}, m_dir->path()).replaceInStrings("%OUT%", out);
    QString program = kVarnex;
    if (root) {
        // The program gives up root's user, group and supplementary groups before varnex starts,
        // so that the permissions set above really apply.
        command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", kVarnex} + command;
        program = QStringLiteral("setpriv");
    }
    QProcess p;
    p.start(program, command);
    QVERIFY(p.waitForFinished(60000));
    // The folder is made writable again before any check can end the test, so that its content can
    // be deleted afterwards.
    QFile::setPermissions(folder, rx | QFileDevice::WriteOwner);
    const QString output = QString::fromUtf8(p.readAllStandardOutput());
    // The exit status comes first, because after a crash the exit code holds the signal number.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("ended by signal %1; output: %2").arg(p.exitCode()).arg(output)));
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(readFile(out), expected);
    // The output is still the only file in the folder.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
}

// ---- one user of a port at a time -----------------------------------------

namespace {
// A run of varnex that is exchanging cells with a slowed-down simulator
// when this returns; the simulator's pace is back to normal once `release`
// is called.
struct SlowRun {
    // Only a reference is kept, so the simulator has to outlive this object. The tests declare it
    // first for that reason.
    SimAnalyzer &sim;
    QProcess process;
    // Released by the simulator for each cell and acquired once by start(), which thereby learns
    // that the exchange has begun.
    QSemaphore firstCell;

    explicit SlowRun(SimAnalyzer &s) : sim(s) {}
    // Returns true only after a first cell has been exchanged, so the caller can rely on the port
    // being held. False means that the program did not start or no cell came within a minute.
    bool start(const QStringList &args)
    {
        SimFaults slow;
        // With 20 ms for each answer, a read of 400 cells takes at least eight seconds. That is
        // the time in which the second run has to be refused.
        slow.delayMs = 20;
        sim.setFaults(slow);
        // The listener is in place before the program starts, so the first cell cannot be missed.
        sim.setCellListener([this] { firstCell.release(); });
        // It must hold the port until released, not end on a late answer.
        process.setProcessEnvironment(unhurried());
        process.start(kVarnex, args);
        return process.waitForStarted(30000) && firstCell.tryAcquire(1, 60000);
    }
    // Lets the held command finish at full speed, so the test need not sit through the rest of the
    // slow transfer.
    void release()
    {
        sim.setCellListener(nullptr);
        sim.setFaults({});
    }
    ~SlowRun()
    {
        // The listener refers to this object and must not be called once it is gone, so it is
        // removed first, also when a failed check has skipped release().
        sim.setCellListener(nullptr);
        if (process.state() != QProcess::NotRunning) {
            // A process still running at this point is ended by force and waited for, so that the
            // next row does not find it around.
            process.kill();
            process.waitForFinished();
        }
    }
};
} // namespace

void TestCli::portTakenByAnotherRun_data()
{
    QTest::addColumn<QStringList>("holder");
    // The name is the command as the refusal has to show it, both words of it for the archive.
    QTest::addColumn<QString>("holderName");
    QTest::addColumn<QStringList>("second");
    const QStringList read = {"read", "--port", "%PORT%", "--range", "0..399", "-o", "%DIR%/r.bin"};
    const QStringList pull = {"archive", "pull", "--port", "%PORT%", "--db", "%DIR%/a.sqlite"};
    // The second pull uses a database of its own, so the two runs have nothing but the port in
    // common.
    const QStringList otherPull = {"archive", "pull", "--port", "%PORT%", "--db", "%DIR%/b.sqlite"};
    const QStringList version = {"version", "--port", "%PORT%"};
    QTest::newRow("read, then version") << read << "varnex read" << version;
    QTest::newRow("read, then archive pull") << read << "varnex read" << otherPull;
    QTest::newRow("archive pull, then clock")
        << pull << "varnex archive pull" << QStringList{"clock", "--port", "%PORT%"};
    QTest::newRow("archive pull, then archive pull") << pull << "varnex archive pull" << otherPull;
}

// The second run is refused at once, saying who has the port, and takes
// nothing from the first; once the first has ended the port is free.
void TestCli::portTakenByAnotherRun()
{
    QFETCH(QStringList, holder);
    QFETCH(QString, holderName);
    QFETCH(QStringList, second);
    auto sim = startSim(SimAnalyzer::Model::Milk);
    const QString dir = m_dir->path();
    SlowRun first(*sim);
    // From here on the first run is known to be in the middle of its transfer.
    QVERIFY(first.start(expand(holder, sim->portName(), dir)));

    const Run refused = varnex(expand(second, sim->portName(), dir));
    // Refused while the first still runs: it did not wait for the port.
    QCOMPARE(first.process.state(), QProcess::Running);
    // Released only after the state was checked: at full speed the first run could have ended by
    // then, and the check would fail.
    first.release();
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.errText(),
             QStringLiteral("varnex: Порт занят: %1 (процесс %2)\n").arg(holderName).arg(first.process.processId()));
    QCOMPARE(refused.outText(), QString());

    QVERIFY(first.process.waitForFinished(180000));
    QCOMPARE(first.process.exitCode(), 0);
    if (holder.first() == QLatin1String("read"))
        QCOMPARE(readFile(path("r.bin")), imageBytes(sim->image()).left(400));
    // The same command that was refused before now has to work.
    const Run after = varnex(expand(second, sim->portName(), dir));
    QVERIFY2(after.exitCode == 0, qPrintable(after.errText()));
}

// A holder killed mid-command leaves no lock behind.
void TestCli::portFreeAfterHolderDied()
{
    auto sim = startSim(SimAnalyzer::Model::Beverage, 64);
    SlowRun first(*sim);
    QVERIFY(first.start({"snapshot", "--port", sim->portName(), "-o", path("s.bin")}));
    // The process is killed outright and gets no chance to release the lock itself.
    first.process.kill();
    QVERIFY(first.process.waitForFinished(30000));
    first.release();
    // The killed command's last answer may still be on its way (the analyzer
    // answers 20 ms late) and spoil the next command's first exchange, which
    // is then rightly refused; what matters is that nobody holds the port.
    Run r = varnex({"version", "--port", sim->portName()});
    // A refusal because of the port is the fault this test looks for, so it is ruled out before
    // the second attempt could hide it.
    QVERIFY2(!r.errText().contains(QStringLiteral("Порт занят")), qPrintable(r.errText()));
    if (r.exitCode != 0)
        r = varnex({"version", "--port", sim->portName()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    QVERIFY2(r.outText().startsWith(QStringLiteral("Версия прибора: 64\n")), qPrintable(r.outText()));
}

// Empty lock files, ours or the serial port library's (a holder that died
// before writing its process number), are no holders.
void TestCli::emptyLockFilesNeverBlock()
{
    auto sim = startSim(SimAnalyzer::Model::Milk);
    // A port name may be a link. The serial port library's lock is named after the real device, so
    // the link is resolved first.
    const QString device = QFileInfo(sim->portName()).canonicalFilePath();
    QVERIFY(device.startsWith(QLatin1String("/dev/")));
    // Five characters are "/dev/". What remains has its slashes replaced, so /dev/pts/3 gives the
    // lock name LCK..pts_3.
    QString serialName = device.mid(5);
    serialName.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList files = {PortLock::FileOf(sim->portName())};
    for (const QString &dir : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")})
        if (QFileInfo(dir).isWritable())
            files << dir + QStringLiteral("/LCK..") + serialName;
    for (const QString &f : std::as_const(files))
        QVERIFY2(writeFile(f, QByteArray()), qPrintable(f));
    const Run r = varnex({"version", "--port", sim->portName()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.errText()));
    QVERIFY2(r.outText().startsWith(QStringLiteral("Версия прибора: 4\n")), qPrintable(r.outText()));
    for (const QString &f : std::as_const(files))
        QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
}

// These tests show no window, so the generated main creates an application object without a
// graphical interface and no display is needed.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
