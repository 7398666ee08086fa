// What both analyzer windows do alike, run once against each of them: a port
// that cannot be opened, a silent analyzer, what each version code lets a
// command do, closing during a transfer, the clock as read and ticking, and a
// full snapshot of an analyzer on the network.
// The simulated analyzer answers on a pseudo-terminal, or behind a simulated
// device server for the snapshot over the network.
#include "GuiAnswerer.h"
#include "LineTrace.h"
#include "LiteralServer.h"
#include "Protocol.h"
#include "ShownClock.h"
#include "SimAnalyzer.h"
#include "Unit2.h"
#include "Unit3.h"
#include "UserClose.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include "ArchiveAreas.h"
#include "MemoryMap.h"

#include <QCheckBox>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Drives the two analyzer windows through the same scenarios against a simulated analyzer, to hold
// them to one common behaviour. Kind() describes a window as data: how to make it, which buttons
// its commands press, and which captions it has at rest. A test calls open(), which starts the
// simulator, the answerer of message boxes and the window, in that order; then it adjusts the
// simulator and calls run() to press a button. The outcome is read from three sides: the boxes the
// answerer recorded, the cells the simulator served, and the fields the window shows. cleanup()
// takes everything down after each row, so nothing but the temporary folder carries over.
const QString kOpenPort = QStringLiteral("Ошибка открытия порта");
const QString kNoAnswer = QStringLiteral("Прибор не отвечает");
const QString kVersion = QStringLiteral("Версия прибора не поддерживает это действие");
const QString kStop = QStringLiteral("Остановить");
const QString kReadQuestion =
    QStringLiteral("Идёт чтение из прибора. Если закрыть окно, чтение остановится и прочитанное будет потеряно.\n"
                   "Закрыть окно?");
// Gives the whole text of a refusal box: notAvailable("версии прибора 9") is what a milk window
// shows for an analyzer with code 9.
QString notAvailable(const QString &what)
{
    return QStringLiteral("Эта команда недоступна для ") + what;
}

// A command as a person gives it: the tab to open first (none: stay), the button.
struct Command {
    // Both are object names for findChild. Several tabs have a button named "btnRead", so "read
    // main" and "read print" differ only in the tab opened first.
    const char *tab;
    const char *button;
};

// What the tests need to know of one window.
struct WindowKind {
    SimAnalyzer::Model model;
    // Takes the list of ports the window offers. An empty list leaves the port to be typed in.
    std::function<std::unique_ptr<TAnalyzerWindow>(const QStringList &ports)> make;
    std::uint8_t workingVersion; // a code that allows every command
    QMap<QString, Command> commands;
    // Read by checkIdle(). The clock button has no entry, so its caption is not checked there.
    QMap<QString, QString> idleCaptions; // button -> caption while nothing runs
};

// The descriptions are local statics that live to the end of the program, so open() may keep a
// pointer to the one returned. Any name other than "milk" gives the beverage window.
const WindowKind &Kind(const QString &name)
{
    // The milk window has commands the other lacks, such as "write print" and "read log". A row
    // may use only a command listed for its window, otherwise run() fails.
    static const WindowKind milk{
        SimAnalyzer::Model::Milk,
        [](const QStringList &ports) { return std::make_unique<TForm2>(ports); },
        4,
        {{"read main", {"TabMain", "btnRead"}},
         {"read print", {"TabPrint", "btnRead"}},
         {"read indicator", {"TabExtInd", "btnRead"}},
         {"read log", {"TabLastMeas", "btnRead"}},
         {"write print", {"TabPrint", "btnWrite"}},
         {"full snapshot", {nullptr, "btnReadFull"}},
         {"set clock", {nullptr, "btnSetTime"}}},
        {{"btnRead", QStringLiteral("Читать из прибора")},
         {"btnWrite", QStringLiteral("Записать в прибор")},
         {"btnReadFull", QStringLiteral("Сделать полный снимок прибора")}},
    };
    static const WindowKind beverage{
        SimAnalyzer::Model::Beverage,
        [](const QStringList &ports) { return std::make_unique<TForm3>(ports); },
        64,
        {{"read main", {"TabMain", "btnRead"}},
         {"full snapshot", {nullptr, "btnReadFull"}},
         {"set clock", {nullptr, "btnSetTime"}}},
        {{"btnRead", QStringLiteral("Читать из прибора")},
         {"btnReadFull", QStringLiteral("Сделать полный снимок прибора")}},
    };
    return name == QLatin1String("milk") ? milk : beverage;
}

// What a command leaves in the clock field.
enum Clock { Kept, Read, Emptied };

} // namespace

// Each test works on the members that open() fills, so open() comes first; until then the pointers
// are empty. Tests with only a window to vary take their rows from bothWindows().
class TestWindowContract : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void portCannotBeOpened_data();
    void portCannotBeOpened();
    void serverWithoutPortControl_data();
    void serverWithoutPortControl();
    void versionGating_data();
    void versionGating();
    void closeDuringTransfer_data();
    void closeDuringTransfer();
    void closeByUserDuringRead_data();
    void closeByUserDuringRead();
    void transferShowsProgress_data();
    void transferShowsProgress();
    void clockShownAndTicking_data();
    void clockShownAndTicking();
    void snapshotOverTheNetwork_data();
    void snapshotOverTheNetwork();
    void eventsServedWhileConnecting_data();
    void eventsServedWhileConnecting();
    void lineTrace_data();
    void lineTrace();

private:
    void bothWindows();
    void open(const QString &kind, SimTransport transport = SimTransport::Pty,
              const SimTelnetBehaviour &behaviour = {});
    void run(const QString &command, bool waitForEnd = true);
    QPushButton *button(const QString &name) const;
    void checkIdle();

    // Points into the statics of Kind(); set by open() and not owned.
    const WindowKind *m_kind = nullptr;
    std::unique_ptr<SimAnalyzer> m_sim;
    // Answers the message boxes and records them in order. The record grows over a whole test, so
    // later comparisons include the earlier boxes.
    std::unique_ptr<GuiAnswerer> m_answer;
    std::unique_ptr<TAnalyzerWindow> m_w;
    // One folder for the whole run, unlike the members above. File names in it must therefore
    // differ between rows, as lineTrace() does by using the window's name.
    QTemporaryDir m_dir;
};

// Brings up a working setup: an analyzer with a version code that allows every command, and an
// active window. Tests that need another version or a fault set it on m_sim afterwards, before
// run().
void TestWindowContract::open(const QString &kind, SimTransport transport, const SimTelnetBehaviour &behaviour)
{
    m_kind = &Kind(kind);
    m_sim = std::make_unique<SimAnalyzer>(m_kind->model);
    // Set before the start, so that the first connection already meets this behaviour.
    m_sim->setTelnetBehaviour(behaviour);
    QString error;
    if (transport == SimTransport::Pty)
        QVERIFY2(m_sim->start(&error), qPrintable(error));
    else
        QVERIFY2(m_sim->startNetwork(transport, 0, &error), qPrintable(error));
    m_sim->setVersion(m_kind->workingVersion);
    // Made before the window, so that a box is answered from the window's first moment on.
    m_answer = std::make_unique<GuiAnswerer>();
    // An analyzer on the network is typed in, not listed.
    m_w = m_kind->make(transport == SimTransport::Pty ? QStringList{m_sim->portName()} : QStringList{});
    m_w->show();
    m_w->activateWindow();
    // Typed keys and focus need an active window, so nothing goes on until the window system has
    // made it so.
    QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
}

// QtTest calls this after each row, also after a failed one. The window goes first, while the
// analyzer it talks to and the answerer of its boxes still exist.
void TestWindowContract::cleanup()
{
    m_w.reset(); // may still be transferring
    m_answer.reset();
    m_sim.reset();
}

// Never returns null: a missing name is a mistake in the tables of Kind(), and qFatal ends the run
// instead of letting callers use a null pointer.
QPushButton *TestWindowContract::button(const QString &name) const
{
    auto *b = m_w->findChild<QPushButton *>(name);
    if (!b)
        qFatal("no button %s", qPrintable(name));
    return b;
}

// Looks the command up, opens its tab if it has one, and presses the button. With waitForEnd false
// it returns while the transfer may still be running, so that a test can watch it, stop it or
// close the window.
void TestWindowContract::run(const QString &command, bool waitForEnd)
{
    QVERIFY2(m_kind->commands.contains(command), qPrintable(command));
    const Command c = m_kind->commands.value(command);
    if (c.tab) {
        auto *page = m_w->findChild<QWidget *>(QLatin1String(c.tab));
        QVERIFY(page);
        m_w->PageControl1->setCurrentWidget(page);
        // The button belongs to this page and can take a real mouse click only once the page is
        // shown.
        QTRY_VERIFY(page->isVisible());
    }
    QPushButton *b = button(QLatin1String(c.button));
    // A simulated mouse click needs a visible widget, while click() works on a hidden one. Either
    // way a disabled button does nothing.
    if (b->isVisible())
        QTest::mouseClick(b, Qt::LeftButton);
    else
        b->click(); // a button on a tab that is not shown
    if (waitForEnd)
        QVERIFY(WaitTransferEnd(m_w->EEP1));
}

// No transfer shows: every button has its own caption, the gauge is gone.
void TestWindowContract::checkIdle()
{
    for (auto it = m_kind->idleCaptions.cbegin(); it != m_kind->idleCaptions.cend(); ++it)
        QCOMPARE(button(it.key())->text(), it.value());
    // Hidden is required here, and not merely a gauge put back to zero.
    QVERIFY(!m_w->Gauge1->isVisible());
}

void TestWindowContract::portCannotBeOpened_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("boxes");
    // A command that goes on to its version check shows that box as well.
    QTest::newRow("milk, write print") << "milk"
                                       << "write print" << QStringList{kOpenPort, kVersion};
    QTest::newRow("milk, read print") << "milk"
                                      << "read print" << QStringList{kOpenPort};
    QTest::newRow("beverage, set clock") << "beverage"
                                         << "set clock" << QStringList{kOpenPort, kVersion};
    QTest::newRow("beverage, full snapshot") << "beverage"
                                             << "full snapshot" << QStringList{kOpenPort};
}

void TestWindowContract::portCannotBeOpened()
{
    QFETCH(QString, window);
    QFETCH(QString, command);
    QFETCH(QStringList, boxes);
    open(window);
    // A port that went away after the list was read.
    m_w->ComboBox1->addItem(m_dir.filePath(QStringLiteral("gone")));
    m_w->ComboBox1->setCurrentIndex(m_w->ComboBox1->count() - 1);

    run(command);

    QCOMPARE(m_answer->texts(), boxes);
    // No cell may have reached the simulator, whose own port is still in the list: the window must
    // not fall back to it.
    QCOMPARE(m_sim->cellExchanges(), 0);
    checkIdle();
}

void TestWindowContract::serverWithoutPortControl_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("boxes");
    // The complete text of one box: the usual first line, a line break, and the reason.
    const QString box = kOpenPort + QStringLiteral("\nСервер не поддерживает управление портом (RFC 2217)");
    QTest::newRow("milk, read print") << "milk"
                                      << "read print" << QStringList{box};
    QTest::newRow("beverage, set clock") << "beverage"
                                         << "set clock" << QStringList{box, kVersion};
}

// A device server that refuses port control: the box says why in a second line.
void TestWindowContract::serverWithoutPortControl()
{
    QFETCH(QString, window);
    QFETCH(QString, command);
    QFETCH(QStringList, boxes);
    SimTelnetBehaviour plainTelnet;
    // The connection itself succeeds; the server only declines the option for port control. This
    // sets the case apart from a port that does not exist.
    plainTelnet.declineComPort = true;
    open(window, SimTransport::Rfc2217, plainTelnet);
    m_w->ComboBox1->setFocus(Qt::TabFocusReason);
    // With all the text selected, the first typed key replaces what the field held, so the address
    // ends up there alone.
    m_w->ComboBox1->lineEdit()->selectAll();
    QTest::keyClicks(m_w->ComboBox1->lineEdit(), m_sim->portName());

    run(command);

    QCOMPARE(m_answer->texts(), boxes);
    QCOMPARE(m_sim->cellExchanges(), 0);
    checkIdle();
}

void TestWindowContract::versionGating_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("version"); // 0: the analyzer does not answer
    QTest::addColumn<QStringList>("boxes");
    // First and last cell address, both included: 2040 and 2044 mean five cells in rising order.
    QTest::addColumn<int>("first"); // -1: no transfer
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("clock");
    QTest::addColumn<bool>("clockSet");

    const QStringList none;
    const QStringList noAnswer{kNoAnswer};
    const QStringList version{kVersion};
    // A command the model or version cannot do says so.
    const QStringList forVersion9{notAvailable(QStringLiteral("версии прибора 9"))};
    const QStringList forVersion66{notAvailable(QStringLiteral("версии прибора 66"))};
    const QStringList forMilk{notAvailable(QStringLiteral("анализатора молока (код версии 63)"))};
    const QStringList forBeverage{notAvailable(QStringLiteral("анализатора напитков (код версии 64)"))};
    // A plain struct lets the compiler check each line of the table. The loop at the end streams
    // its fields in the order of the columns above, so the two orders must stay the same.
    struct Row {
        const char *window;
        const char *command;
        int version;
        QStringList boxes;
        int first, last;
        Clock clock;
        bool clockSet;
    };
    // The version decides both whether a command runs and how far it reads. The milk snapshot
    // covers 2048 cells for code 1 (0 to 2047) and 16384 for codes 2 and 3; the log ends at 18394
    // for code 3 and at 20800 for code 4. Commands are gated separately: with code 9 the milk
    // window refuses to read the print tab but writes it, and with code 66 the beverage window
    // refuses "read main" but makes a snapshot. With no answer, "write print" on milk and "set
    // clock" on beverage show two boxes.
    const Row rows[] = {
        // The milk window.
        {"milk", "read main", 0, noAnswer, -1, -1, Kept, false},
        {"milk", "read print", 0, noAnswer, -1, -1, Kept, false},
        {"milk", "write print", 0, {kNoAnswer, kVersion}, -1, -1, Kept, false},
        {"milk", "full snapshot", 0, noAnswer, -1, -1, Kept, false},
        {"milk", "set clock", 0, noAnswer, -1, -1, Kept, false},
        {"milk", "read main", 1, none, 2040, 2044, Emptied, false},
        {"milk", "read print", 1, version, -1, -1, Emptied, false},
        {"milk", "write print", 1, version, -1, -1, Kept, false},
        {"milk", "full snapshot", 1, none, 0, 2047, Kept, false},
        {"milk", "set clock", 1, version, -1, -1, Kept, false},
        {"milk", "read main", 2, none, 2040, 2044, Emptied, false},
        {"milk", "read indicator", 2, version, -1, -1, Emptied, false},
        {"milk", "write print", 2, version, -1, -1, Kept, false},
        {"milk", "full snapshot", 2, none, 0, 16383, Kept, false},
        {"milk", "read main", 3, none, 2040, 2044, Read, false},
        {"milk", "read print", 3, none, 192, 1229, Kept, false},
        {"milk", "read indicator", 3, none, 180, 187, Kept, false},
        {"milk", "read log", 3, none, 15382, 18394, Kept, false},
        {"milk", "write print", 3, none, 192, 1229, Kept, false},
        {"milk", "full snapshot", 3, none, 0, 16383, Read, false},
        {"milk", "set clock", 3, none, -1, -1, Read, true},
        {"milk", "read main", 4, none, 2040, 2044, Read, false},
        {"milk", "read log", 4, none, 15382, 20800, Kept, false},
        {"milk", "write print", 4, none, 192, 1229, Kept, false},
        {"milk", "set clock", 4, none, -1, -1, Read, true},
        {"milk", "read main", 9, forVersion9, -1, -1, Kept, false},
        {"milk", "read print", 9, forVersion9, -1, -1, Kept, false},
        {"milk", "write print", 9, none, 192, 1229, Kept, false},
        {"milk", "full snapshot", 9, forVersion9, -1, -1, Kept, false},
        {"milk", "set clock", 9, version, -1, -1, Kept, false},
        {"milk", "read main", 64, forBeverage, -1, -1, Kept, false},
        {"milk", "write print", 64, version, -1, -1, Kept, false},
        {"milk", "full snapshot", 64, forBeverage, -1, -1, Kept, false},
        {"milk", "set clock", 64, version, -1, -1, Kept, false},
        // The beverage window.
        {"beverage", "read main", 0, noAnswer, -1, -1, Kept, false},
        {"beverage", "read main", 63, forMilk, -1, -1, Kept, false},
        {"beverage", "read main", 64, none, 2040, 2044, Read, false},
        {"beverage", "read main", 65, none, 2040, 2044, Read, false},
        {"beverage", "read main", 66, forVersion66, -1, -1, Kept, false},
        {"beverage", "full snapshot", 0, noAnswer, -1, -1, Kept, false},
        {"beverage", "full snapshot", 63, forMilk, -1, -1, Kept, false},
        {"beverage", "full snapshot", 64, none, 0, 34815, Read, false},
        {"beverage", "full snapshot", 65, none, 0, 34815, Read, false},
        {"beverage", "full snapshot", 66, none, 0, 34815, Read, false},
        {"beverage", "set clock", 0, {kNoAnswer, kVersion}, -1, -1, Kept, false},
        {"beverage", "set clock", 63, version, -1, -1, Kept, false},
        {"beverage", "set clock", 64, none, -1, -1, Read, true},
        {"beverage", "set clock", 65, none, -1, -1, Read, true},
        {"beverage", "set clock", 66, none, -1, -1, Read, true},
    };
    // Gives names such as "milk, code 9, read main", which can be used to run a single row. The
    // clock outcome travels as an int and is cast back in the test.
    for (const Row &r : rows)
        QTest::addRow("%s, code %d, %s", r.window, r.version, r.command)
            << r.window << r.command << r.version << r.boxes << r.first << r.last << int(r.clock) << r.clockSet;
}

void TestWindowContract::versionGating()
{
    QFETCH(QString, window);
    QFETCH(QString, command);
    QFETCH(int, version);
    QFETCH(QStringList, boxes);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, clock);
    QFETCH(bool, clockSet);
    open(window);
    // An answer a loaded machine delivers late is no fault where the
    // analyzer answers.
    m_w->EEP1->ReadAllowanceMs = version == 0 ? 0 : 2000;

    if (version == 0) {
        SimFaults silent;
        silent.silent = true;
        m_sim->setFaults(silent);
    } else {
        // Replaces the working version that open() had set, before the window has asked for it in
        // a command.
        m_sim->setVersion(std::uint8_t(version));
    }
    // The analyzer's date, the date already shown and today all differ. So the date left in the
    // window tells whether the clock was read (2015), kept (2001) or set (today).
    m_sim->setClock(QDateTime(QDate(2015, 5, 25), QTime(9, 3, 0)));
    // A reading shown before.
    m_w->DeviceTime = wire::toDateTimeValue(QDateTime(QDate(2001, 2, 3), QTime(4, 5)));
    m_w->ShowClock(m_w->DeviceTime);
    QCOMPARE(m_w->IndTime->text(), shownClock(QDateTime(QDate(2001, 2, 3), QTime(4, 5))));

    // Does not wait, as the stop caption has to be seen while the transfer runs.
    run(command, false);
    // A started transfer turns its button into the stop button at once.
    const bool transfer = first >= 0;
    if (transfer) {
        QCOMPARE(button(QLatin1String(m_kind->commands.value(command).button))->text(), kStop);
        QVERIFY(m_w->Gauge1->isVisible());
    }
    QVERIFY(WaitTransferEnd(m_w->EEP1));

    // Compares the number and order of the boxes as well as their texts, so an extra box fails
    // too.
    QCOMPARE(m_answer->texts(), boxes);
    for (const GuiAnswerer::Box &b : m_answer->boxes) {
        QCOMPARE(b.title, QStringLiteral("Ошибка"));
        QCOMPARE(b.icon, QMessageBox::Critical);
    }
    // The simulator's own record of addresses, in the order served. Comparing whole lists finds a
    // cell that was skipped, repeated or out of order.
    const QVector<int> served = m_sim->cellAddressLog();
    if (!transfer) {
        QCOMPARE(served.size(), 0);
    } else {
        // A record read that keeps its records reads the firmware code first:
        // the archive tells analyzers by it.
        QVector<int> expected;
        // True for the reads that begin at one of the three record areas. The firmware cells then
        // stand in front of the range in the expected list; they are left out if the archive box
        // is not ticked or the version's firmware cannot be read.
        const bool records = first == kMilkLogAddress || first == kUsrPadAddress || first == kPadAddress;
        if (records && m_w->chkKeepArchive->isChecked() && archive::FirmwareReadable(std::uint8_t(version)))
            for (int a = kFirmwareFirst; a <= kFirmwareLast; ++a)
                expected << a;
        for (int a = first; a <= last; ++a)
            expected << a;
        QCOMPARE(served, expected);
    }
    // Eight bytes were sent if the clock was set. None may have been sent otherwise, even when the
    // command was refused only after a question to the analyzer.
    QCOMPARE(m_sim->lastSetClockBytes().size(), clockSet ? 8 : 0);
    switch (Clock(clock)) {
    case Read:
        // After setting, the window must show the new time and not the 2015 one. Only the date and
        // the two spaces after it are compared, since the time of day moves on during the test.
        if (clockSet) {
            QCOMPARE(wire::fromDateTimeValue(m_w->DeviceTime).date(), QDate::currentDate());
            QVERIFY(m_w->IndTime->text().startsWith(shownDate(QDate::currentDate()) + QStringLiteral("  ")));
        } else {
            QCOMPARE(wire::fromDateTimeValue(m_w->DeviceTime).date(), QDate(2015, 5, 25));
            QCOMPARE(m_w->IndTime->text(), shownClock(QDateTime(QDate(2015, 5, 25), QTime(9, 3))));
        }
        break;
    case Emptied:
        // Zero is the value for "no reading" and goes with an empty field; clockShownAndTicking()
        // checks that the timer leaves it so.
        QCOMPARE(m_w->DeviceTime, 0.0);
        QCOMPARE(m_w->IndTime->text(), QString());
        break;
    case Kept:
        // Left ticking: the same day, a few seconds on at most.
        QCOMPARE(wire::fromDateTimeValue(m_w->DeviceTime).date(), QDate(2001, 2, 3));
        QVERIFY2(m_w->IndTime->text() == shownClock(QDateTime(QDate(2001, 2, 3), QTime(4, 5)))
                     || m_w->IndTime->text() == shownClock(QDateTime(QDate(2001, 2, 3), QTime(4, 6))),
                 qPrintable(m_w->IndTime->text()));
        break;
    }
    checkIdle();
}

// The column must be called "window", because each test that uses this table fetches it by that
// name.
void TestWindowContract::bothWindows()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("milk") << "milk";
    QTest::newRow("beverage") << "beverage";
}

void TestWindowContract::closeDuringTransfer_data()
{
    bothWindows();
}

void TestWindowContract::closeDuringTransfer()
{
    QFETCH(QString, window);
    open(window);
    SimFaults slow;
    // Slows the simulator down, so that the snapshot is still running when the window goes away.
    slow.delayMs = 2;
    m_sim->setFaults(slow);
    run(QStringLiteral("full snapshot"), false);
    QCOMPARE(m_w->btnReadFull->text(), kStop);
    // Waits for real progress. Without it the window could be destroyed before the first cell was
    // read, and the test would show nothing about a transfer in progress.
    QTRY_VERIFY(m_w->Gauge1->value() > 0);
    QVERIFY(m_sim->cellExchanges() > 0);
    QElapsedTimer timer;
    timer.start();
    // Destroys the window directly instead of closing it as a user would, so no question is asked
    // and no box may appear. The destructor has to end the transfer by itself, and within five
    // seconds.
    m_w.reset();
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(m_answer->texts(), QStringList());

    // The line is free again for a new window.
    m_sim->setFaults(SimFaults{});
    // Made through the factory and not with open(), which would start another simulator. The point
    // is that this same port can be opened again at once.
    m_w = m_kind->make({m_sim->portName()});
    m_w->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
    run(QStringLiteral("set clock"));
    QCOMPARE(m_answer->texts(), QStringList());
    QVERIFY(!m_w->IndTime->text().isEmpty());
}

void TestWindowContract::closeByUserDuringRead_data()
{
    bothWindows();
}

// Alt+F4 during a read asks as during a write: "Нет" keeps the window and the
// transfer going, "Да" closes it without a further box.
void TestWindowContract::closeByUserDuringRead()
{
    QFETCH(QString, window);
    open(window);
    SimFaults slow;
    slow.delayMs = 2;
    m_sim->setFaults(slow);
    run(QStringLiteral("full snapshot"), false);
    QVERIFY(m_w->EEP1->Busy());

    // No button has been queued for the answerer yet, and the window must stay open after the
    // question.
    QVERIFY(!CloseByUser(m_w.get()));
    QCOMPARE(m_answer->texts(), QStringList{kReadQuestion});
    // With No as the default, pressing Enter keeps the reading.
    QCOMPARE(m_answer->boxes.first().defaultButton, QMessageBox::No);
    QVERIFY(m_w->EEP1->Busy());

    // Queued before the close, because the box is answered while CloseByUser() is still running.
    m_answer->boxButtons.enqueue(QMessageBox::Yes);
    QVERIFY(CloseByUser(m_w.get()));
    QVERIFY(WaitTransferEnd(m_w->EEP1));
    // The list holds the question of both attempts. A third entry would mean that the broken-off
    // transfer had reported an error.
    QCOMPARE(m_answer->texts(), (QStringList{kReadQuestion, kReadQuestion}));
}

void TestWindowContract::transferShowsProgress_data()
{
    bothWindows();
}

// While a snapshot runs the gauge tells the share done and the time left, and
// the controls that cannot act are disabled; the user's stop is no error, and
// afterwards everything is as before.
void TestWindowContract::transferShowsProgress()
{
    QFETCH(QString, window);
    open(window);
    SimFaults slow;
    slow.delayMs = 1;
    m_sim->setFaults(slow);
    // The state of each control before the transfer. Some may be disabled at rest, so the end is
    // compared with this record and not with "all enabled".
    QMap<QWidget *, bool> enabledBefore;
    QList<QWidget *> controls{m_w->ComboBox1, m_w->NumberEdit1};
    // Finds the buttons on every tab, hidden ones included, so a control out of sight has to
    // follow the same rule.
    for (QPushButton *b : m_w->findChildren<QPushButton *>())
        controls << b;
    for (QWidget *w : controls)
        enabledBefore[w] = w->isEnabled();

    run(QStringLiteral("full snapshot"), false);
    // Waits for two percent, so that both the share and the time left have something to show.
    QTRY_VERIFY_WITH_TIMEOUT(m_w->Gauge1->value() >= 2, 30000);
    // Matches "2 %, осталось 1:05" as well as "2 %, осталось 1:02:03"; the part for the hours is
    // optional.
    static const QRegularExpression shown(QStringLiteral("^(\\d+) %, осталось (\\d+:)?\\d+:\\d\\d$"));
    const QRegularExpressionMatch m = shown.match(m_w->Gauge1->text());
    QVERIFY2(m.hasMatch(), qPrintable(m_w->Gauge1->text()));
    QVERIFY(m.captured(1).toInt() >= 2 && m.captured(1).toInt() < 100);
    QVERIFY(m_w->Gauge1->isTextVisible());
    // One comparison covers both sides: the snapshot button must be enabled, and every other
    // control must not be.
    for (QWidget *w : controls)
        QCOMPARE(w->isEnabled(), w == m_w->btnReadFull); // only the stop button acts

    // The button that started the snapshot also ends it, so this second click is the user's stop.
    QTest::mouseClick(m_w->btnReadFull, Qt::LeftButton); // stop
    QVERIFY(WaitTransferEnd(m_w->EEP1));
    QCOMPARE(m_answer->texts(), QStringList());
    QVERIFY2(m_w->StatusText->isVisible() && m_w->StatusText->text().startsWith(QStringLiteral("Остановлено")),
             qPrintable(m_w->StatusText->text()));
    for (QWidget *w : controls)
        QCOMPARE(w->isEnabled(), enabledBefore.value(w));
    checkIdle();
}

void TestWindowContract::lineTrace_data()
{
    bothWindows();
}

// With VARNEX_TRACE the window's exchanges, the transfers' cells among them,
// are in the trace: each request as its frame, each followed by its answer.
void TestWindowContract::lineTrace()
{
    QFETCH(QString, window);
    const QString file = m_dir.filePath(window + QStringLiteral(".trace"));
    qputenv(LineTrace::kVariable, QFile::encodeName(file));
    QString problem;
    const bool started = LineTrace::StartFromEnvironment(QStringLiteral("tst_window_contract"), &problem);
    // Unset before the result is checked, as a failed check leaves the test at once and would keep
    // the variable set for the tests after it.
    qunsetenv(LineTrace::kVariable);
    QVERIFY2(started, qPrintable(problem));
    // The window is opened only after the trace has begun, so its first exchange is recorded too.
    open(window);
    run(QStringLiteral("read main"));
    // Ends the trace before the file is read, so that nothing is added to it meanwhile.
    LineTrace::Stop();
    QCOMPARE(m_answer->texts(), QStringList());

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QVERIFY2(lines.value(0).contains(" # start tst_window_contract (process "), lines.value(0).constData());
    const std::uint16_t device = m_sim->deviceNumber();
    // The only requests allowed besides cell reads: the version and the clock.
    const QList<QByteArray> heads = {wire::requestHead(device, wire::CmdVersion),
                                     wire::requestHead(device, wire::CmdReadClock)};
    QList<QByteArray> cells;
    int requests = 0;
    int answers = 0;
    for (const QByteArray &line : lines) {
        // Columns of a trace line: a time stamp of 27 characters such as
        // 2016-01-01T23:59:58.000000Z, a space, the mark at index 28, another space, and the bytes
        // in hex from index 30. The empty piece after the last newline gives an empty mark and is
        // passed over.
        const QByteArray kind = line.mid(28, 1);
        const QByteArray bytes = QByteArray::fromHex(line.mid(30));
        if (kind == ">") {
            ++requests;
            // Cell requests are told from the others by their length and kept for the comparison
            // at the end.
            if (bytes.size() == wire::kReadCellRequestLen)
                cells << bytes;
            else
                QVERIFY2(heads.contains(bytes), line.constData());
        } else if (kind == "<") {
            // After each answer the two counts must be equal. Two requests in a row make the next
            // answer fail with 1 against 2, and a second answer to one request fails with 2
            // against 1.
            QCOMPARE(++answers, requests);
        }
    }
    // Finds what the loop cannot: a last request that no answer followed.
    QCOMPARE(answers, requests);
    const QVector<int> served = m_sim->cellAddressLog();
    // Must hold before the loop below, which uses one index for both lists.
    QCOMPARE(cells.size(), served.size());
    QVERIFY(!served.isEmpty());
    for (int i = 0; i < served.size(); ++i)
        QCOMPARE(cells[i], wire::readCellRequest(device, std::uint16_t(served[i])));
}

void TestWindowContract::clockShownAndTicking_data()
{
    bothWindows();
}

void TestWindowContract::clockShownAndTicking()
{
    QFETCH(QString, window);
    open(window);
    // Two seconds before midnight, so that a few ticks change the date as well as the time.
    m_sim->setClock(QDateTime(QDate(2016, 1, 1), QTime(23, 59, 58)));
    run(QStringLiteral("read main"));
    QCOMPARE(m_answer->texts(), QStringList());
    const double read = m_w->DeviceTime;
    QCOMPARE(wire::fromDateTimeValue(read).date(), QDate(2016, 1, 1));
    // The field shows no seconds, which is why 23:59:58 appears as 23:59.
    QCOMPARE(m_w->IndTime->text(), shownClock(QDateTime(QDate(2016, 1, 1), QTime(23, 59))));

    // One second a tick; three carry it over midnight.
    QSignalSpy ticks(m_w->Timer1, &QTimer::timeout);
    QVERIFY(ticks.wait(2500));
    // DeviceTime counts in days, and one second is 1/86400 of a day. Multiplying by 86400 turns
    // the difference back into seconds.
    QCOMPARE(qRound((m_w->DeviceTime - read) * 86400), 1);
    // 23:59:58 plus three seconds is 00:00:01 on 2 January, so the field must then show 00:00 of
    // the new day.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 5000);
    // The tolerance of 1e-9 day is about 0.09 milliseconds. That leaves room for rounding in the
    // sums but not for a tick lost or counted twice.
    QVERIFY(qAbs(m_w->DeviceTime - (read + ticks.count() / 86400.0)) < 1e-9);
    QVERIFY2(m_w->IndTime->text() == shownClock(QDateTime(QDate(2016, 1, 2), QTime(0, 0))),
             qPrintable(m_w->IndTime->text()));

    // No reading: the timer leaves the field empty.
    m_w->DeviceTime = 0;
    m_w->ShowClock(0);
    // Waits for one more tick, as only a tick could wrongly turn the zero into a time.
    QVERIFY(QSignalSpy(m_w->Timer1, &QTimer::timeout).wait(2000));
    QCOMPARE(m_w->DeviceTime, 0.0);
    QCOMPARE(m_w->IndTime->text(), QString());
}

void TestWindowContract::snapshotOverTheNetwork_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("transport");
    for (const char *window : {"milk", "beverage"}) {
        // The transport is stored as an int, the type of its column, and the test casts it back.
        QTest::addRow("%s, raw TCP", window) << window << int(SimTransport::RawTcp);
        QTest::addRow("%s, Telnet", window) << window << int(SimTransport::Rfc2217);
    }
}

// The analyzer behind a device server: the URL typed into the port field
// (the window lists only local names), a full snapshot, the whole memory.
void TestWindowContract::snapshotOverTheNetwork()
{
    QFETCH(QString, window);
    QFETCH(int, transport);
    open(window, SimTransport(transport));
    // Makes sure that the test really goes through a network address and not a local port name.
    QVERIFY(m_sim->portName().contains(QLatin1String("://127.0.0.1:")));
    DeviceImage memory = m_sim->image();
    for (int a = 0; a < kImageSize; a += 97)
        memory[a] = 0xFF; // bytes that Telnet doubles, spread over the image
    // Has to be in place before the snapshot; the window's image is compared with this same copy
    // afterwards.
    m_sim->setImage(memory);

    m_w->ComboBox1->setFocus(Qt::TabFocusReason);
    m_w->ComboBox1->lineEdit()->selectAll();
    QTest::keyClicks(m_w->ComboBox1->lineEdit(), m_sim->portName());
    run(QStringLiteral("full snapshot"));

    QCOMPARE(m_answer->texts(), QStringList());
    QVERIFY(m_w->EEP1->Image == memory);
    // Version, clock and transfer on the click's one connection.
    QCOMPARE(m_sim->connections(), 1);
    checkIdle();
    // What was done is told.
    QCOMPARE(m_w->StatusText->text(),
             QStringLiteral("Готово: прочитано ячеек: ") + QLocale().toString(m_sim->cellAddressLog().size()));
    QVERIFY(m_w->StatusText->isVisible());
}

void TestWindowContract::eventsServedWhileConnecting_data()
{
    bothWindows();
}

// A device server that takes the connection and never agrees the line: the
// click waits the whole connect time-out, the window keeps being served.
void TestWindowContract::eventsServedWhileConnecting()
{
    QFETCH(QString, window);
    open(window);
    testsupport::LiteralServer server;
    QVERIFY(server.port() != 0);
    // Sets the address at once instead of typing it, since only the connecting matters here.
    m_w->ComboBox1->setEditText(server.url(QStringLiteral("rfc2217")));

    bool served = false;
    bool connecting = false;
    // Stays at -1 if the timer never fires, so it cannot be mistaken for "no boxes".
    qsizetype boxesThen = -1;
    // Armed before the click, because the click below does not return until connecting has failed.
    // The function can run in between only if the window handles events while it waits.
    QTimer::singleShot(0, m_w.get(), [&] {
        served = true;
        connecting = m_w->EEP1->Busy();
        boxesThen = m_answer->boxes.size();
        // The same command once more meanwhile starts nothing.
        button(QStringLiteral("btnReadFull"))->click();
    });
    // Blocks for the whole time-out; whatever the timer saw was seen inside this call.
    button(QStringLiteral("btnReadFull"))->click();

    QVERIFY(served);
    QVERIFY(connecting);
    // No box may be up while the connection is still being tried. The one expected box comes after
    // the time-out.
    QCOMPARE(boxesThen, 0);
    QCOMPARE(m_answer->texts(), QStringList{kOpenPort});
    // A single connection shows that the second click did not start an attempt of its own.
    QCOMPARE(server.connections(), 1);
    QVERIFY(!m_w->EEP1->Busy());
    checkIdle();
}

// Creates a QApplication, which the widgets of these tests need.
QTEST_MAIN(TestWindowContract)
#include "tst_window_contract.moc"
