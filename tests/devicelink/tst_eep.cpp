// The device link's short commands and image files, against the simulated
// analyzer over a real pseudo-terminal.
#include "EEP.h"
#include "PortInfo.h"
#include "FileIO.h"
#include "Protocol.h"
#include "SimAnalyzer.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
struct EventCounts {
    int errorOpenPort = 0;
    int noAnswer = 0;
    int start = 0;
    int progress = 0;
    int complete = 0;
};

void countEvents(TEEP &eep, EventCounts &c)
{
    eep.OnErrorOpenPort = [&c](QObject *) { ++c.errorOpenPort; };
    eep.OnNoAnswerDevice = [&c](QObject *) { ++c.noAnswer; };
    eep.OnStartReadWrite = [&c](QObject *, bool) { ++c.start; };
    eep.OnProgressReadWrite = [&c](QObject *) { ++c.progress; };
    eep.OnCompleteReadWrite = [&c](QObject *, bool) { ++c.complete; };
}

QByteArray fileOf(int size, char fill)
{
    QByteArray b(size, fill);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + fill) & 0xFF);
    return b;
}
} // namespace

using testsupport::writeFile;

class TestEEP : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void defaults();
    void shortCommandFailures_data();
    void shortCommandFailures();
    void versionOfEachModel();
    void setClockSendsOneReadingOfTheClock();
    void readClockDecodesEveningHours();
    void refusedWhileBusy();
    void lineClosedDuringShortCommand();
    void everyByteValueGetsThrough();
    void lineSettingsRestoredAtClose();

    void loadImage_data();
    void loadImage();
    void saveThenLoadGivesTheSameImage();
    void failedSaveKeepsTheOldFile();
    void sizeLimitedSaveKeepsTheOldFile_data();
    void sizeLimitedSaveKeepsTheOldFile();
    void onlyRegularFilesAreLoaded_data();
    void onlyRegularFilesAreLoaded();
    void savingToAFifoNeverWaits_data();
    void savingToAFifoNeverWaits();

    void portListSorting();
    void stableNameOfAPort();

private:
    std::unique_ptr<SimAnalyzer> sim;
    QTemporaryDir dir;
};

void TestEEP::init()
{
    sim = std::make_unique<SimAnalyzer>(SimAnalyzer::Model::Milk);
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
}

void TestEEP::cleanup()
{
    sim.reset();
}

void TestEEP::defaults()
{
    TEEP eep;
    QCOMPARE(eep.Port, QStringLiteral("COM1"));
    QCOMPARE(int(eep.DeviceNumber), 0);
    QVERIFY(!eep.Busy());
    QVERIFY(std::all_of(eep.Image.begin(), eep.Image.end(), [](std::uint8_t b) { return b == 0; }));
}

// Which event each failure fires, and the failure values of all three commands.
void TestEEP::shortCommandFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("errorOpenPort");
    QTest::addColumn<int>("noAnswer");
    QTest::addColumn<int>("status");
    const int portFailed = int(ExchangeStatus::PortFailed), noAnswer = int(ExchangeStatus::NoAnswer);
    QTest::newRow("port does not exist") << "noport" << 1 << 0 << portFailed;
    QTest::newRow("silent analyzer") << "silent" << 0 << 1 << noAnswer;
    QTest::newRow("another device number") << "otherdevice" << 0 << 1 << noAnswer;
    QTest::newRow("answer a byte short") << "short" << 0 << 1 << noAnswer;
    // The answer came whole; the command itself finds the echo wrong.
    QTest::newRow("wrong echo") << "echo" << 0 << 0 << int(ExchangeStatus::Done);
    // A byte more than the answer holds: the answer may be shifted, so it
    // is refused like a wrong echo.
    QTest::newRow("stray byte before the answer") << "stray" << 0 << 0 << int(ExchangeStatus::OutOfStep);
    // The next command must get its own answer, not this one.
    QTest::newRow("answer past the time-out") << "late" << 0 << 1 << noAnswer;
}

void TestEEP::shortCommandFailures()
{
    QFETCH(QString, fault);
    QFETCH(int, errorOpenPort);
    QFETCH(int, noAnswer);
    QFETCH(int, status);
    SimFaults f;
    f.silent = fault == "silent";
    f.shortAnswer = fault == "short";
    f.wrongEcho = fault == "echo";
    f.garbageBefore = fault == "stray" ? 1 : 0;
    f.delayMs = fault == "late" ? 300 : 0;
    sim->setFaults(f);

    TEEP eep;
    eep.Port = fault == "noport" ? QStringLiteral("/dev/nonexistent-varnex-port") : sim->portName();
    eep.DeviceNumber = fault == "otherdevice" ? 8 : 0;
    EventCounts c;
    countEvents(eep, c);

    QCOMPARE(int(eep.ReadVersion()), 0);
    QCOMPARE(int(eep.LastExchange()), status);
    QCOMPARE(EventFired(eep.LastExchange()), errorOpenPort + noAnswer > 0);
    QCOMPARE(c.errorOpenPort, errorOpenPort);
    QCOMPARE(c.noAnswer, noAnswer);
    QCOMPARE(eep.SetDeviceClock(), false);
    QCOMPARE(int(eep.LastExchange()), status);
    QCOMPARE(eep.ReadDeviceClock(), 0.0);
    QCOMPARE(int(eep.LastExchange()), status);
    QCOMPARE(c.errorOpenPort, 3 * errorOpenPort);
    QCOMPARE(c.noAnswer, 3 * noAnswer);
    QCOMPARE(c.start + c.progress + c.complete, 0);

    // The next command works again once the fault is gone.
    if (fault != "noport") {
        sim->setFaults({});
        eep.DeviceNumber = 0;
        QCOMPARE(int(eep.ReadVersion()), 4);
        QCOMPARE(int(eep.LastExchange()), int(ExchangeStatus::Done));
    }
}

void TestEEP::versionOfEachModel()
{
    SimAnalyzer bev(SimAnalyzer::Model::Beverage);
    QVERIFY(bev.start());
    bev.setDeviceNumber(0x1234);
    bev.setVersion(65);
    TEEP eep;
    EventCounts c;
    countEvents(eep, c);
    eep.Port = bev.portName();
    eep.DeviceNumber = 0x1234;
    QCOMPARE(int(eep.ReadVersion()), 65);
    eep.Port = sim->portName();
    eep.DeviceNumber = 0;
    QCOMPARE(int(eep.ReadVersion()), 4);
    QCOMPARE(c.errorOpenPort + c.noAnswer, 0);
}

void TestEEP::setClockSendsOneReadingOfTheClock()
{
    TEEP eep;
    eep.Port = sim->portName();
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(eep.SetDeviceClock());
    const QDateTime after = QDateTime::currentDateTime();
    const QByteArray sent = sim->lastSetClockBytes();
    QCOMPARE(sent.size(), 8);
    // The bytes the analyzer received are those of one moment between the two readings.
    bool matched = false;
    for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1))
        matched = matched || sent == wire::clockBytes(t);
    QVERIFY2(matched, sent.toHex(' ').constData());
    QVERIFY(qAbs(sim->clock().secsTo(QDateTime::currentDateTime())) <= 2);
}

void TestEEP::readClockDecodesEveningHours()
{
    TEEP eep;
    eep.Port = sim->portName();
    const QDateTime set(QDate(2015, 6, 7), QTime(21, 5, 9));
    sim->setClock(set);
    const QDateTime read = wire::fromDateTimeValue(eep.ReadDeviceClock());
    QVERIFY2(read >= set && read <= set.addSecs(2), qPrintable(read.toString(Qt::ISODate)));
}

void TestEEP::refusedWhileBusy()
{
    SimFaults slow;
    slow.delayMs = 5;
    sim->setFaults(slow);
    TEEP eep;
    eep.Port = sim->portName();
    EventCounts c;
    countEvents(eep, c);
    eep.ReadBlocks({0, 999});
    QVERIFY(eep.Busy());
    QCOMPARE(int(eep.ReadVersion()), 0);
    QCOMPARE(eep.SetDeviceClock(), false);
    QCOMPARE(eep.ReadDeviceClock(), 0.0);
    // No event: the port was not even tried (the worker holds it).
    QCOMPARE(c.errorOpenPort + c.noAnswer, 0);
    eep.StopTransfer();
    QTRY_COMPARE(c.complete, 1);
}

void TestEEP::lineClosedDuringShortCommand()
{
    TEEP eep;
    eep.Port = sim->portName();
    EventCounts c;
    countEvents(eep, c);
    // The line goes away after the port was opened and the request written.
    SimFaults f;
    f.closeAfterCells = 0;
    sim->setFaults(f);
    QCOMPARE(int(eep.ReadVersion()), 0);
    QCOMPARE(c.noAnswer, 1);
    QCOMPARE(c.errorOpenPort, 0);
    // Gone for good: the next command cannot open it and says so.
    QCOMPARE(eep.ReadDeviceClock(), 0.0);
    QCOMPARE(c.errorOpenPort, 1);
}

// The port marks parity errors, so a 0xFF on the line reaches it doubled;
// the answer must still be the byte that was sent.
void TestEEP::everyByteValueGetsThrough()
{
    TEEP eep;
    eep.Port = sim->portName();
    for (int version : {0xFF, 0x01, 0xFE}) {
        sim->setVersion(std::uint8_t(version));
        QCOMPARE(int(eep.ReadVersion()), version);
    }
}

// Another program finds the port as it was before the command.
void TestEEP::lineSettingsRestoredAtClose()
{
    const int fd = ::open(QFile::encodeName(sim->portName()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios before;
    QCOMPARE(::tcgetattr(fd, &before), 0);
    cfsetspeed(&before, B1200);
    before.c_iflag |= IXON | IGNPAR;
    before.c_iflag &= ~tcflag_t(INPCK | PARMRK);
    QCOMPARE(::tcsetattr(fd, TCSANOW, &before), 0);
    QCOMPARE(::tcgetattr(fd, &before), 0);

    TEEP eep;
    eep.Port = sim->portName();
    QCOMPARE(int(eep.ReadVersion()), 4);
    termios after;
    QCOMPARE(::tcgetattr(fd, &after), 0);
    ::close(fd);
    QCOMPARE(int(cfgetospeed(&after)), int(B1200));
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
}

void TestEEP::loadImage_data()
{
    QTest::addColumn<int>("size"); // -1: no file
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("why"); // what a failure tells
    QTest::newRow("missing file") << -1 << false << "Файл не найден";
    QTest::newRow("2,047 bytes") << 2047 << false << "Файл короче 2048 байт";
    QTest::newRow("2,048 bytes") << 2048 << true << "";
    QTest::newRow("full image") << kImageSize << true << "";
    QTest::newRow("40,000 bytes") << 40000 << true << "";
}

void TestEEP::loadImage()
{
    QFETCH(int, size);
    QFETCH(bool, ok);
    QFETCH(QString, why);
    const QString name = dir.filePath(QStringLiteral("image-%1.bin").arg(size));
    const QByteArray data = size >= 0 ? fileOf(size, 3) : QByteArray();
    if (size >= 0)
        QVERIFY(writeFile(name, data));

    TEEP eep;
    eep.Image.fill(0x5A); // an unsaved snapshot
    QString told;
    QCOMPARE(eep.LoadImage(name, &told), ok);
    QCOMPARE(told, why);
    for (int a = 0; a < kImageSize; ++a) {
        std::uint8_t expected = 0x5A;
        if (ok)
            expected = a < data.size() ? std::uint8_t(data[a]) : 0xFF;
        if (eep.Image[a] != expected)
            QFAIL(qPrintable(QStringLiteral("address %1: %2, expected %3").arg(a).arg(eep.Image[a]).arg(expected)));
    }
}

void TestEEP::saveThenLoadGivesTheSameImage()
{
    TEEP a;
    a.Image = SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage);
    const QString name = dir.filePath(QStringLiteral("round.bin"));
    QVERIFY(a.SaveImage(name));
    QCOMPARE(QFileInfo(name).size(), qint64(kImageSize));
    TEEP b;
    QVERIFY(b.LoadImage(name));
    QVERIFY(a.Image == b.Image);
}

void TestEEP::failedSaveKeepsTheOldFile()
{
    const QString name = dir.filePath(QStringLiteral("old.bin"));
    QVERIFY(writeFile(name, "old contents"));
    TEEP eep;
    // Each failure has the system's reason.
    QString why;
    QVERIFY(!eep.SaveImage(dir.filePath(QStringLiteral("no-such-folder/x.bin")), &why));
    QVERIFY(!why.isEmpty());
    // A folder where the file should be cannot be replaced.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("taken.bin")));
    why.clear();
    QVERIFY(!eep.SaveImage(dir.filePath(QStringLiteral("taken.bin")), &why));
    QVERIFY(!why.isEmpty());
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old contents"));
}

void TestEEP::sizeLimitedSaveKeepsTheOldFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    QTest::newRow("full image") << kImageSize << 1024;
    QTest::newRow("8-byte setting file") << 8 << 4;
}

// A file size limit (ulimit -f) cuts the write short: the save fails and
// the file that was there stays whole, with nothing left beside it.
void TestEEP::sizeLimitedSaveKeepsTheOldFile()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    QTemporaryDir here;
    const QString name = here.filePath(QStringLiteral("old.bin"));
    QVERIFY(writeFile(name, "old contents"));
    TEEP eep;
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cut = before;
    cut.rlim_cur = rlim_t(limit);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    const bool saved = size == kImageSize ? eep.SaveImage(name) : SaveFileBytes(name, QByteArray(size, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!saved);
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old contents"));
    QCOMPARE(QDir(here.path()).entryList(QDir::Files), QStringList{"old.bin"});
}

void TestEEP::onlyRegularFilesAreLoaded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("device") << "device";
}

// Refused at once: opening a FIFO would wait for a writer, a device might
// never end.
void TestEEP::onlyRegularFilesAreLoaded()
{
    QFETCH(QString, kind);
    QString name = QStringLiteral("/dev/zero");
    if (kind == "fifo") {
        name = dir.filePath(QStringLiteral("fifo"));
        QFile::remove(name);
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    } else if (kind == "folder") {
        name = dir.path();
    }
    TEEP eep;
    eep.Image.fill(0x5A);
    QVERIFY(!eep.LoadImage(name));
    QVERIFY(std::all_of(eep.Image.begin(), eep.Image.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

void TestEEP::savingToAFifoNeverWaits_data()
{
    QTest::addColumn<bool>("reader");
    QTest::newRow("nobody reads") << false;
    QTest::newRow("a reader") << true;
}

// The window program saves on its UI thread: a FIFO that nobody reads is
// refused at once with the reason (it used to freeze the window until a
// reader came); one with a reader gets the whole image.
void TestEEP::savingToAFifoNeverWaits()
{
    QFETCH(bool, reader);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    int readEnd = -1;
    if (reader) {
        readEnd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(readEnd >= 0);
    }
    TEEP eep;
    eep.Image.fill(0x3C);
    QString why;
    const bool saved = eep.SaveImage(name, &why);
    if (!reader) {
        QVERIFY(!saved);
        QCOMPARE(why, QStringLiteral("Этот канал (FIFO) сейчас никто не читает"));
        return;
    }
    QVERIFY2(saved, qPrintable(why));
    QByteArray got(kImageSize + 1, '\0');
    const ssize_t n = ::read(readEnd, got.data(), got.size());
    ::close(readEnd);
    QCOMPARE(n, ssize_t(kImageSize));
    QCOMPARE(got.left(kImageSize), QByteArray(kImageSize, char(0x3C)));
}

void TestEEP::portListSorting()
{
    QCOMPARE(SortPortNames({"COM2", "COM10", "COM1"}).join(','), QStringLiteral("COM1,COM10,COM2"));
    QCOMPARE(SortPortNames({"COM3", "com3", "COM1", "COM3"}).join(','), QStringLiteral("COM1,COM3"));
    QCOMPARE(SortPortNames({"ttyUSB1", "ttyS0", "ttyACM0"}).join(','), QStringLiteral("ttyACM0,ttyS0,ttyUSB1"));
    // Extra names come first, in their order, and are not repeated.
    const QStringList listed = GetSerialPortNames({sim->portName(), "/dev/ttyUSB7"}).split(',');
    QCOMPARE(listed.value(0), sim->portName());
    QCOMPARE(listed.value(1), QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(listed.count(sim->portName()), 1);
}

// A port is kept under its link in /dev/serial/by-id (here a folder of the
// test's own), which stays when an adapter gets another ttyUSBn; the link
// works as a port name as the device does.
void TestEEP::stableNameOfAPort()
{
    const QString byId = dir.path() + QStringLiteral("/by-id");
    QVERIFY(QDir().mkpath(byId));
    const QString link = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QVERIFY(QFile::link(sim->portName(), link));
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/no-such-device"), byId + QStringLiteral("/usb-gone-if00-port0")));

    QCOMPARE(StablePortName(sim->portName(), byId), link);
    QCOMPARE(StablePortName(link, byId), link);
    // Nothing better known: the name stays.
    QCOMPARE(StablePortName(QStringLiteral("/dev/ttyUSB97"), byId), QStringLiteral("/dev/ttyUSB97"));
    QCOMPARE(StablePortName(sim->portName(), dir.path() + QStringLiteral("/none")), sim->portName());
    for (const QString &url : {QStringLiteral("socket://localhost:4001"), QStringLiteral("rfc2217://[::1]:2217")})
        QCOMPARE(StablePortName(url, byId), url);

    TEEP eep;
    eep.Port = link;
    QCOMPARE(int(eep.ReadVersion()), 4);
}

QTEST_GUILESS_MAIN(TestEEP)
#include "tst_eep.moc"
