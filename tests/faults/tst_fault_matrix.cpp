// Every command of both windows and of varnex against every line fault:
// what the user is told, that nothing hangs, that no data is lost or
// mis-taken, and that the next command works again.
//
// Faults, and what the user sees (boxes of the windows, in order):
//  silence          the analyzer never answers: "Прибор не отвечает" after
//                   the version query (write, beverage clock: then also
//                   "Версия прибора не поддерживает это действие").
//  short answer     every answer a byte short: as silence.
//  dribble          answer bytes one at a time within the time-out: the
//                   command succeeds, no box.
//  wrong echo       the echoed head differs: the version answer is refused
//                   without a box of its own, so reads, snapshots and the milk
//                   clock do nothing at all; writes and the beverage clock say
//                   "Версия прибора не поддерживает это действие".
//  late answer      each answer 100 ms past the time-out (in the windows'
//                   rows a shortened one): as silence; the late answer must not be taken for the
//                   answer of the next command, which follows at once.
//  garbage          junk bytes before each answer: as a wrong echo.
//  silent after N   the line goes quiet after N cells: "Действие не
//                   завершено"; the clock commands exchange no cell and work.
//  closed after N   the line goes away after N cells: as above; the old port
//                   then cannot be opened ("Ошибка открытия порта") until the
//                   analyzer is back under a new name.
//  no such port     "Ошибка открытия порта" (+ the version box, as above).
//  port in use      another program holds the port: as no such port.
// Faults that start with the transfer (after the version and clock exchanges):
//  short answer, garbage, late answer: "Действие не завершено" (garbage
//  leaves a byte more on the line than the answers take);
//  wrong echo: writes "Действие не завершено", reads work (a read-cell answer
//  echoes nothing).
// One disturbed answer at cell K (the first, a middle and the last cell) of a
// full snapshot and of the print template's read and write: a stray byte, a
// burst of five, a lost byte, an answer past the time-out, a byte marked
// with a parity error. Each fails the transfer with "Действие не завершено";
// the image stays as it was, a write leaves the cells answered so far and
// says how many ("записано N из M ячеек; ..."), at the last cell that only
// its answer is missing.
// Where the fault comes, not the size of the image, is under test: the middle
// and last cells of the beverage analyzer's 34,816-cell snapshot are tried on
// a shorter range of the same window, save two rows kept on the whole image.
// The command-line tool says the same on standard error ("varnex: ...") and
// exits with 1; an output file that already exists stays as it was.
//
// The matrix runs on the pseudo-terminal, and again (VARNEX_TEST_TRANSPORT =
// socket or rfc2217) with both analyzers behind the simulated device server:
// every row means the same there, "no such port" being a port nothing
// listens on, save the two a TCP line cannot have (another program holding
// the port, a byte marked with a parity error).
//
// The next command after a fault runs on the same window with the fault
// cleared. For the long transfers (over 1,100 cells) it is the main tab's
// read, which exercises the same link, to keep the suite short; each long
// transfer still runs to its end once, in its dribble row. The command-line
// tool does the same: after a snapshot the next run reads a short range.
#include "TestFiles.h"
#include "Waiting.h"
#include "GuiAnswerer.h"
#include "SimAnalyzer.h"
#include "SimFixture.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSerialPort>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>

using testsupport::readFile;
using testsupport::serveUntil;
using testsupport::serveUntilCells;
using testsupport::writeFile;

namespace {

const QString kOpenPort = QStringLiteral("Ошибка открытия порта");
const QString kNoAnswer = QStringLiteral("Прибор не отвечает");
const QString kVersion = QStringLiteral("Версия прибора не поддерживает это действие");
const QString kNotDone = QStringLiteral("Действие не завершено");
const QString kVarnex = QStringLiteral(VARNEX_EXECUTABLE);

// Well past the 200 ms read time-out, so that the late answer lands inside
// the next command's first exchange however busy the machine is.
constexpr int kLateMs = 300;
// The windows' rows are about what follows a time-out, not its length (the
// command-line rows wait out the real one on every line): their link
// gives up sooner, and a late answer comes as far past that.
constexpr int kShortTimeoutMs = 100;
constexpr int kShortLateMs = kShortTimeoutMs + kLateMs - TComPort::kReadTimeoutMs;
constexpr int kCellsBeforeFault = 2;

enum class Fault {
    Silence,
    ShortAnswer,
    Dribble,
    WrongEcho,
    LateAnswer,
    Garbage,
    SilentAfterCells,
    ClosedAfterCells,
    NoSuchPort,
    PortInUse,
    // From the start of the transfer on.
    ShortInTransfer,
    WrongEchoInTransfer,
    GarbageInTransfer,
    LateInTransfer,
};

bool startsWithTransfer(Fault f)
{
    return f >= Fault::ShortInTransfer;
}

// The line of this run: nothing for the pseudo-terminal.
std::optional<SimTransport> networkTransport()
{
    const QByteArray name = qgetenv("VARNEX_TEST_TRANSPORT");
    if (name == "socket")
        return SimTransport::RawTcp;
    if (name == "rfc2217")
        return SimTransport::Rfc2217;
    return std::nullopt;
}

bool startSim(SimAnalyzer &sim, QString *error)
{
    const std::optional<SimTransport> network = networkTransport();
    return network ? sim.startNetwork(*network, 0, error) : sim.start(error);
}

// A port that cannot be opened: a missing device, or a port on this host
// that nothing listens on.
QString missingPort(const QTemporaryDir &dir)
{
    if (!networkTransport())
        return dir.filePath(QStringLiteral("ttyGone"));
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString url = QStringLiteral("%1://127.0.0.1:%2")
                            .arg(networkTransport() == SimTransport::RawTcp ? "socket" : "rfc2217")
                            .arg(probe.serverPort());
    probe.close();
    return url;
}

// The rows of this run: those whose names begin with one of the prefixes in
// VARNEX_TEST_ROWS (separated by "|"), or all; ctest runs parts of the matrix
// side by side.
bool rowOfThisRun(const QByteArray &row)
{
    const QByteArray wanted = qgetenv("VARNEX_TEST_ROWS");
    if (wanted.isEmpty())
        return true;
    for (const QByteArray &prefix : wanted.split('|'))
        if (row.startsWith(prefix))
            return true;
    return false;
}

// Faults this run's line can have.
bool onThisLine(Fault f)
{
    return !(networkTransport() && f == Fault::PortInUse);
}

const char *faultName(Fault f)
{
    switch (f) {
    case Fault::Silence:
        return "silence";
    case Fault::ShortAnswer:
        return "answer a byte short";
    case Fault::Dribble:
        return "bytes dribbled";
    case Fault::WrongEcho:
        return "wrong echo";
    case Fault::LateAnswer:
        return "late answer";
    case Fault::Garbage:
        return "garbage before the answer";
    case Fault::SilentAfterCells:
        return "silent after 2 cells";
    case Fault::ClosedAfterCells:
        return "line closed after 2 cells";
    case Fault::NoSuchPort:
        return "no such port";
    case Fault::PortInUse:
        return "port in use";
    case Fault::ShortInTransfer:
        return "answer short in the transfer";
    case Fault::WrongEchoInTransfer:
        return "wrong echo in the transfer";
    case Fault::GarbageInTransfer:
        return "garbage in the transfer";
    case Fault::LateInTransfer:
        return "late answer in the transfer";
    }
    return "";
}

SimFaults simFaults(Fault f, int lateMs = kLateMs)
{
    SimFaults s;
    switch (f) {
    case Fault::Silence:
        s.silent = true;
        break;
    case Fault::ShortAnswer:
    case Fault::ShortInTransfer:
        s.shortAnswer = true;
        break;
    case Fault::Dribble:
        s.dribble = true;
        break;
    case Fault::WrongEcho:
    case Fault::WrongEchoInTransfer:
        s.wrongEcho = true;
        break;
    case Fault::LateAnswer:
    case Fault::LateInTransfer:
        s.delayMs = lateMs;
        break;
    case Fault::Garbage:
    case Fault::GarbageInTransfer:
        s.garbageBefore = 1;
        break;
    case Fault::SilentAfterCells:
        s.silentAfterCells = kCellsBeforeFault;
        break;
    case Fault::ClosedAfterCells:
        s.closeAfterCells = kCellsBeforeFault;
        break;
    case Fault::NoSuchPort:
    case Fault::PortInUse:
        break;
    }
    return s;
}

// ---- window commands ----------------------------------------------------------

enum class Window { Milk, Beverage };

struct Command {
    const char *name;
    Window window;
    const char *tab;
    const char *button;
    int version;
    int first = -1; // transferred range; -1: no transfer (clock)
    int last = -1;
    bool write = false;
    bool readsClock = false;
    int cells() const { return first < 0 ? 0 : last - first + 1; }
};

// Version 1 keeps the milk snapshot at 2,048 cells, version 3 the log at 3,013.
const Command kCommands[] = {
    {"milk: read main tab", Window::Milk, "TabMain", "btnRead", 4, 2040, 2044, false, true},
    {"milk: read print tab", Window::Milk, "TabPrint", "btnRead", 4, 192, 1229},
    {"milk: read indicator tab", Window::Milk, "TabExtInd", "btnRead", 4, 180, 187},
    {"milk: read measurements tab", Window::Milk, "TabLastMeas", "btnRead", 3, 15382, 18394},
    {"milk: write print tab", Window::Milk, "TabPrint", "btnWrite", 4, 192, 1229, true},
    {"milk: write indicator tab", Window::Milk, "TabExtInd", "btnWrite", 4, 180, 187, true},
    {"milk: full snapshot", Window::Milk, "TabMain", "btnReadFull", 1, 0, 2047},
    {"milk: set clock", Window::Milk, "TabMain", "btnSetTime", 4, -1, -1, false, true},
    {"beverage: read main tab", Window::Beverage, "TabMain", "btnRead", 64, 2040, 2044, false, true},
    {"beverage: read notepad tab", Window::Beverage, "TabUsrPad", "btnRead", 64, 7168, 8382},
    {"beverage: read measurements tab", Window::Beverage, "TabPad", "btnRead", 64, 8382, 20216},
    {"beverage: full snapshot", Window::Beverage, "TabMain", "btnReadFull", 64, 0, 34815, false, true},
    {"beverage: set clock", Window::Beverage, "TabMain", "btnSetTime", 64, -1, -1, false, true},
};
constexpr int kLongTransfer = 1100;

// The boxes a command shows when its version query fails with an event
// (port, no answer) and when it is refused without one (echo).
QStringList versionFailure(const Command &c, const QString &event)
{
    QStringList boxes;
    if (!event.isEmpty())
        boxes << event;
    const bool saysVersion = c.write || (c.window == Window::Beverage && QByteArray(c.button) == "btnSetTime");
    if (saysVersion)
        boxes << kVersion;
    return boxes;
}

// What a failed write adds under "Действие не завершено": the cells
// answered of those sent, the last one's lost answer told apart.
QString writtenOf(int answered, int cells)
{
    if (answered + 1 == cells)
        return QStringLiteral("записано %1 из %2 ячеек; последняя ячейка отправлена, но ответ на неё не получен: "
                              "область прибора, возможно, записана полностью")
            .arg(answered)
            .arg(cells);
    return QStringLiteral("записано %1 из %2 ячеек; область прибора неполна").arg(answered).arg(cells);
}

// The box of a failed transfer that got `answered` cells through.
QString notDoneBox(const Command &c, int answered)
{
    return c.write ? kNotDone + QLatin1Char('\n') + writtenOf(answered, c.cells()) : kNotDone;
}

// The boxes and the outcome of one command under one fault; `done` tells
// whether the command's work (transfer or clock) completes.
void expectation(const Command &c, Fault f, QStringList *boxes, bool *done)
{
    *done = false;
    const bool clockOnly = c.first < 0;
    switch (f) {
    case Fault::Silence:
    case Fault::ShortAnswer:
    case Fault::LateAnswer:
        *boxes = versionFailure(c, kNoAnswer);
        return;
    case Fault::WrongEcho:
    case Fault::Garbage:
        *boxes = versionFailure(c, QString());
        return;
    case Fault::NoSuchPort:
    case Fault::PortInUse:
        *boxes = versionFailure(c, kOpenPort);
        return;
    case Fault::Dribble:
        *boxes = {};
        *done = true;
        return;
    case Fault::SilentAfterCells:
    case Fault::ClosedAfterCells:
        *boxes = clockOnly ? QStringList() : QStringList{notDoneBox(c, kCellsBeforeFault)};
        *done = clockOnly;
        return;
    case Fault::WrongEchoInTransfer:
        *boxes = c.write ? QStringList{notDoneBox(c, 0)} : QStringList();
        *done = !c.write;
        return;
    case Fault::ShortInTransfer:
    case Fault::GarbageInTransfer:
    case Fault::LateInTransfer:
        *boxes = {notDoneBox(c, 0)};
        return;
    }
}

DeviceImage filled(std::uint8_t value)
{
    DeviceImage img;
    img.fill(value);
    return img;
}

QByteArray range(const DeviceImage &img, int first, int last)
{
    return QByteArray(reinterpret_cast<const char *>(img.data()) + first, last - first + 1);
}

// One disturbed answer inside a transfer.
enum class CellFault { Stray, Burst, Dropped, Late, Parity };

const char *cellFaultName(CellFault f)
{
    switch (f) {
    case CellFault::Stray:
        return "stray byte";
    case CellFault::Burst:
        return "burst of 5";
    case CellFault::Dropped:
        return "byte dropped";
    case CellFault::Late:
        return "late answer";
    case CellFault::Parity:
        return "parity-marked byte";
    }
    return "";
}

SimFaults cellFaults(CellFault f, int cell, int lateMs = kLateMs)
{
    SimFaults s;
    s.atCell = cell;
    switch (f) {
    case CellFault::Stray:
        s.strayAtCell = 1;
        break;
    case CellFault::Burst:
        s.strayAtCell = 5;
        break;
    case CellFault::Dropped:
        s.dropAtCell = true;
        break;
    case CellFault::Late:
        s.lateAtCellMs = lateMs;
        break;
    case CellFault::Parity:
        s.parityAtCell = true;
        break;
    }
    return s;
}

const CellFault kCellFaults[] = {CellFault::Stray, CellFault::Burst, CellFault::Dropped, CellFault::Late,
                                 CellFault::Parity};

QVector<CellFault> cellFaultsOnThisLine()
{
    QVector<CellFault> faults;
    for (CellFault f : kCellFaults)
        if (!(networkTransport() && f == CellFault::Parity))
            faults << f;
    return faults;
}

// The first, a middle and the last cell of a transfer of `cells` cells.
QVector<int> faultCells(int cells)
{
    return {0, cells / 2, cells - 1};
}

// The analyzer's clock stands here before each clock command; a command that
// set it moves it to the computer's clock.
const QDateTime kOldClock(QDate(2015, 5, 25), QTime(9, 3, 0));

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(CellFault)

class TestFaultMatrix : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void windows_data();
    void windows();
    void windowsCellFault_data();
    void windowsCellFault();
    void cli_data();
    void cli();
    void cliCellFault_data();
    void cliCellFault();

private:
    struct Target {
        std::unique_ptr<SimAnalyzer> sim;
        QDialog *window = nullptr;
        TEEP *link = nullptr;
    };
    Target &target(Window w) { return w == Window::Milk ? m_milk : m_beverage; }
    template<class T> T *control(QDialog *window, const char *name)
    {
        T *c = window->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    bool ensureSim(Target &t);
    void selectPort(Target &t, const QString &port);
    void prepare(const Command &c, Target &t);
    bool runCommand(const Command &c, Target &t, const std::function<void()> &whileRunning = {});

    Target m_milk, m_beverage;
    std::unique_ptr<GuiAnswerer> m_answer;
    QTemporaryDir m_dir;

    // Filled by the start hook of the links.
    bool m_started = false;
    DeviceImage m_startImage{};
    std::optional<SimFaults> m_transferFault;
    int m_transferTimeoutMs = 0; // the transfer's answer time-out, when shortened
    SimAnalyzer *m_hookSim = nullptr;
};

void TestFaultMatrix::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_milk.sim = std::make_unique<SimAnalyzer>(SimAnalyzer::Model::Milk);
    m_beverage.sim = std::make_unique<SimAnalyzer>(SimAnalyzer::Model::Beverage);
    QString error;
    QVERIFY2(startSim(*m_milk.sim, &error), qPrintable(error));
    QVERIFY2(startSim(*m_beverage.sim, &error), qPrintable(error));

    m_answer = std::make_unique<GuiAnswerer>();
    // One window of each kind serves every row: each row leaves it idle.
    const QStringList ports{m_milk.sim->portName(), m_beverage.sim->portName()};
    auto *milk = new TForm2(ports);
    m_milk.window = milk;
    m_milk.link = milk->EEP1;
    auto *beverage = new TForm3(ports);
    m_beverage.window = beverage;
    m_beverage.link = beverage->EEP1;
    for (Target *t : {&m_milk, &m_beverage}) {
        t->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(t->window));
        // Records the image the transfer starts from and, for the faults that
        // begin with the transfer, puts them on the line before any cell.
        TEEP *link = t->link;
        auto windowHandler = link->OnStartReadWrite;
        link->OnStartReadWrite = [this, link, windowHandler](QObject *sender, bool read) {
            windowHandler(sender, read);
            m_started = true;
            m_startImage = link->Image;
            if (m_transferFault && m_hookSim)
                m_hookSim->setFaults(*m_transferFault);
            if (m_transferTimeoutMs > 0)
                link->SetReadTimeout(m_transferTimeoutMs);
        };
    }
}

void TestFaultMatrix::cleanupTestCase()
{
    delete m_milk.window;
    delete m_beverage.window;
    m_answer.reset();
}

bool TestFaultMatrix::ensureSim(Target &t)
{
    if (t.sim->running())
        return true;
    // A closed line comes back as a new pseudo-terminal.
    QString error;
    if (!startSim(*t.sim, &error)) {
        qWarning("simulator: %s", qPrintable(error));
        return false;
    }
    return true;
}

// The user picks the port in the window's list.
void TestFaultMatrix::selectPort(Target &t, const QString &port)
{
    auto *combo = control<QComboBox>(t.window, "ComboBox1");
    if (combo->findText(port) < 0)
        combo->addItem(port);
    combo->setCurrentIndex(combo->findText(port));
}

// Known state before a command: the analyzer's memory and clock, the window's
// image (a pattern no read gives), the tab; a write tab shows the analyzer's
// settings, while the analyzer's area holds zeros, so every written cell shows.
void TestFaultMatrix::prepare(const Command &c, Target &t)
{
    const SimAnalyzer::Model model = c.window == Window::Milk ? SimAnalyzer::Model::Milk : SimAnalyzer::Model::Beverage;
    const DeviceImage memory = SimAnalyzer::defaultImage(model);
    t.sim->setFaults({});
    t.sim->setImage(memory);
    t.sim->setVersion(std::uint8_t(c.version));
    t.sim->setClock(kOldClock);
    t.sim->clearLog();
    selectPort(t, t.sim->portName());
    auto *tabs = control<QTabWidget>(t.window, "PageControl1");
    tabs->setCurrentWidget(control<QWidget>(t.window, c.tab));
    // No clock known, so the window's one-second tick leaves the field empty.
    if (c.window == Window::Milk)
        static_cast<TForm2 *>(t.window)->DeviceTime = 0;
    else
        static_cast<TForm3 *>(t.window)->DeviceTime = 0;
    control<QLineEdit>(t.window, "IndTime")->clear();
    t.link->Image = filled(0x5A);
    if (c.write) {
        auto *w = static_cast<TForm2 *>(t.window);
        w->EEP1->Image = memory;
        w->ShowPrintTemplate();
        for (QComboBox *list : {w->cmbExtInd1, w->cmbExtInd2, w->cmbExtInd3, w->cmbExtInd4})
            w->ShowIndicatorSetting(list);
        DeviceImage analyzer = memory;
        std::fill(analyzer.begin() + c.first, analyzer.begin() + c.last + 1, 0);
        t.sim->setImage(analyzer);
    }
    m_started = false;
    m_transferFault.reset();
    m_transferTimeoutMs = 0;
    t.link->SetReadTimeout(TComPort::kReadTimeoutMs);
    m_hookSim = t.sim.get();
    m_answer->clear();
}

// Presses the command's button and waits, bounded, until the window is idle.
bool TestFaultMatrix::runCommand(const Command &c, Target &t, const std::function<void()> &whileRunning)
{
    control<QPushButton>(t.window, c.button)->click();
    if (whileRunning && t.link->Busy())
        whileRunning();
    return serveUntil([&] { return !t.link->Busy(); }, 30000);
}

void TestFaultMatrix::windows_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("done");

    const Fault faults[] = {Fault::Silence,           Fault::ShortAnswer,      Fault::Dribble,
                            Fault::WrongEcho,         Fault::LateAnswer,       Fault::Garbage,
                            Fault::SilentAfterCells,  Fault::ClosedAfterCells, Fault::NoSuchPort,
                            Fault::PortInUse,         Fault::ShortInTransfer,  Fault::WrongEchoInTransfer,
                            Fault::GarbageInTransfer, Fault::LateInTransfer};
    for (int i = 0; i < int(std::size(kCommands)); ++i) {
        const Command &c = kCommands[i];
        for (Fault f : faults) {
            if ((startsWithTransfer(f) && c.first < 0) || !onThisLine(f))
                continue;
            // A fault that a read survives would make a long transfer run to
            // its end; the shorter transfers show it on the same link.
            if (f == Fault::WrongEchoInTransfer && c.cells() > kLongTransfer)
                continue;
            QStringList boxes;
            bool done = false;
            expectation(c, f, &boxes, &done);
            if (rowOfThisRun(c.name))
                QTest::addRow("%s / %s", c.name, faultName(f)) << i << f << boxes << done;
        }
    }
}

void TestFaultMatrix::windows()
{
    QFETCH(int, command);
    QFETCH(Fault, fault);
    QFETCH(QStringList, boxes);
    QFETCH(bool, done);
    const Command &c = kCommands[command];
    Target &t = target(c.window);
    QVERIFY(ensureSim(t));
    prepare(c, t);
    const DeviceImage imageBefore = t.link->Image;
    const DeviceImage memoryBefore = t.sim->image();
    const QString simPort = t.sim->portName();
    // Dribbled answers need the whole time-out. A fault at the version
    // query meets the short one there; one later on, from the transfer on,
    // so that the healthy exchanges before it keep the whole time-out on a
    // busy machine.
    const bool shortTimeout = fault != Fault::Dribble;
    const int lateMs = shortTimeout ? kShortLateMs : kLateMs;
    if (fault == Fault::SilentAfterCells || fault == Fault::ClosedAfterCells || startsWithTransfer(fault))
        m_transferTimeoutMs = kShortTimeoutMs;
    else if (shortTimeout)
        t.link->SetReadTimeout(kShortTimeoutMs);

    std::unique_ptr<QSerialPort> holder;
    if (fault == Fault::NoSuchPort) {
        selectPort(t, missingPort(m_dir));
    } else if (fault == Fault::PortInUse) {
        holder = std::make_unique<QSerialPort>(simPort);
        QVERIFY2(holder->open(QIODevice::ReadWrite), qPrintable(holder->errorString()));
    } else if (startsWithTransfer(fault)) {
        m_transferFault = simFaults(fault, lateMs);
    } else {
        t.sim->setFaults(simFaults(fault, lateMs));
    }

    // Dribbled cells take tens of milliseconds each: a few of them show the
    // point, the rest of a long transfer runs at line speed.
    auto whileRunning = [&] {
        if (fault != Fault::Dribble)
            return;
        const int few = qMin(5, c.cells());
        serveUntilCells(
            *t.sim, few, [&] { return !t.link->Busy(); }, 10000);
        t.sim->setFaults({});
    };
    QVERIFY2(runCommand(c, t, whileRunning), "the command did not end");
    QCOMPARE(m_answer->texts(), boxes);
    for (const GuiAnswerer::Box &b : m_answer->boxes) {
        QCOMPARE(b.title, QStringLiteral("Ошибка"));
        QCOMPARE(b.icon, QMessageBox::Critical);
    }
    QVERIFY(!control<QWidget>(t.window, "Gauge1")->isVisible());

    // What the image and the analyzer hold now.
    const DeviceImage memoryAfter = t.sim->image();
    if (c.first >= 0 && done && !c.write) {
        QCOMPARE(range(t.link->Image, c.first, c.last), range(memoryAfter, c.first, c.last));
    } else if (m_started) {
        // A failed read and any write leave the image as the transfer found it.
        QVERIFY(t.link->Image == m_startImage);
    } else {
        QVERIFY(t.link->Image == imageBefore);
    }
    if (c.write && done) {
        QCOMPARE(range(memoryAfter, c.first, c.last), range(m_startImage, c.first, c.last));
    } else if (c.write && m_started) {
        // The cells answered so far hold the new values, the rest the old.
        const int written = t.sim->cellExchanges();
        QVERIFY(written < c.cells());
        QCOMPARE(range(memoryAfter, c.first, c.first + written - 1 + 0),
                 range(m_startImage, c.first, c.first + written - 1));
        QCOMPARE(range(memoryAfter, c.first + written, c.last), range(memoryBefore, c.first + written, c.last));
    } else {
        QVERIFY(memoryAfter == memoryBefore);
    }
    if (c.readsClock) {
        // The clock is read (and set) only when the version query got through.
        const bool clockOk =
            done || fault == Fault::SilentAfterCells || fault == Fault::ClosedAfterCells || startsWithTransfer(fault);
        const bool sets = QByteArray(c.button) == "btnSetTime";
        QCOMPARE(control<QLineEdit>(t.window, "IndTime")->text().isEmpty(), !clockOk);
        if (sets)
            QCOMPARE(qAbs(t.sim->clock().secsTo(QDateTime::currentDateTime())) <= 5, clockOk);
    }

    // A closed line is gone: its old name cannot be opened any more.
    if (fault == Fault::ClosedAfterCells && !t.sim->running()) {
        m_answer->clear();
        QVERIFY(runCommand(c, t));
        QCOMPARE(m_answer->texts(), versionFailure(c, kOpenPort));
        QVERIFY(ensureSim(t));
    }

    // The next command, at once, with the line healthy again.
    holder.reset();
    m_transferFault.reset();
    const Command &next = c.cells() > kLongTransfer ? kCommands[c.window == Window::Milk ? 0 : 8] : c;
    Command again = next;
    again.version = c.version;
    prepare(again, t);
    t.sim->setVersion(std::uint8_t(c.version));
    QVERIFY2(runCommand(again, t), "the next command did not end");
    QCOMPARE(m_answer->texts(), QStringList());
    if (again.first >= 0) {
        QVERIFY(m_started);
        if (again.write)
            QCOMPARE(range(t.sim->image(), again.first, again.last), range(m_startImage, again.first, again.last));
        else
            QCOMPARE(range(t.link->Image, again.first, again.last), range(t.sim->image(), again.first, again.last));
    }
    if (again.readsClock && again.version >= 3)
        QVERIFY(!control<QLineEdit>(t.window, "IndTime")->text().isEmpty());
}

namespace {
int commandIndex(const char *name)
{
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [&](const Command &c) { return QByteArray(c.name) == name; });
    if (it == std::end(kCommands))
        qFatal("no command %s", name);
    return int(it - std::begin(kCommands));
}

// A fault in the middle or at the end of the beverage analyzer's full
// snapshot is about where in the transfer it comes, not about the 34,816
// cells before it: those rows run on the notepad tab's read (1,215 cells on
// the same window and link), at the same place in its range. Two of them
// stay on the whole image.
bool onWholeImage(CellFault f, int place)
{
    return place == 0 || (f == CellFault::Late && place == 1) || (f == CellFault::Stray && place == 2);
}
} // namespace

void TestFaultMatrix::windowsCellFault_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<CellFault>("fault");
    QTest::addColumn<int>("cell");
    const char *const names[] = {"milk: full snapshot", "milk: read print tab", "milk: write print tab",
                                 "beverage: full snapshot"};
    const int wholeSnapshot = commandIndex("beverage: full snapshot");
    const int shortRange = commandIndex("beverage: read notepad tab");
    for (const char *name : names) {
        const int index = commandIndex(name);
        if (!rowOfThisRun(name))
            continue;
        for (CellFault f : cellFaultsOnThisLine()) {
            for (int place = 0; place < 3; ++place) {
                if (index == wholeSnapshot && !onWholeImage(f, place)) {
                    const int cell = faultCells(kCommands[shortRange].cells())[place];
                    QTest::addRow("%s, on the range of %s / %s at cell %d", name, kCommands[shortRange].name,
                                  cellFaultName(f), cell)
                        << shortRange << f << cell;
                    continue;
                }
                const int cell = faultCells(kCommands[index].cells())[place];
                QTest::addRow("%s / %s at cell %d", name, cellFaultName(f), cell) << index << f << cell;
            }
        }
    }
}

void TestFaultMatrix::windowsCellFault()
{
    QFETCH(int, command);
    QFETCH(CellFault, fault);
    QFETCH(int, cell);
    const Command &c = kCommands[command];
    Target &t = target(c.window);
    QVERIFY(ensureSim(t));
    prepare(c, t);
    const DeviceImage memoryBefore = t.sim->image();
    m_transferTimeoutMs = kShortTimeoutMs;
    m_transferFault = cellFaults(fault, cell, kShortLateMs);

    QVERIFY2(runCommand(c, t), "the command did not end");
    // A write says how far it got; at the last cell, that only its answer is missing.
    QCOMPARE(m_answer->texts(), QStringList{notDoneBox(c, cell)});
    QVERIFY(m_started);
    QVERIFY(t.link->Image == m_startImage);
    const DeviceImage memoryAfter = t.sim->image();
    if (c.write) {
        // The analyzer took cell K; only its answer was spoiled.
        const int written = t.sim->cellExchanges();
        QCOMPARE(written, cell + 1);
        QCOMPARE(range(memoryAfter, c.first, c.first + written - 1),
                 range(m_startImage, c.first, c.first + written - 1));
        QCOMPARE(range(memoryAfter, c.first + written, c.last), range(memoryBefore, c.first + written, c.last));
    } else {
        QVERIFY(memoryAfter == memoryBefore);
    }

    // The next command, at once, gets its own answers, not the late one.
    m_transferFault.reset();
    Command again = kCommands[c.window == Window::Milk ? 0 : 8];
    again.version = c.version;
    prepare(again, t);
    QVERIFY2(runCommand(again, t), "the next command did not end");
    QCOMPARE(m_answer->texts(), QStringList());
    QCOMPARE(range(t.link->Image, again.first, again.last), range(t.sim->image(), again.first, again.last));
}

// ---- the command-line tool ----------------------------------------------------

namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

CliRun varnex(const QStringList &args, const std::function<void(QProcess &)> &whileRunning = {})
{
    QProcess p;
    p.start(kVarnex, args);
    if (whileRunning && p.waitForStarted())
        whileRunning(p);
    CliRun r;
    const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(30000);
    if (!ended || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

enum class CliCommand { Version, Clock, ClockSet, Snapshot, Read, Write };

} // namespace

Q_DECLARE_METATYPE(CliCommand)

void TestFaultMatrix::cli_data()
{
    QTest::addColumn<CliCommand>("command");
    QTest::addColumn<Fault>("fault");
    // Standard error, line by line; %PORT% stands for the port given.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("exitCode");

    const QString noAnswer = QStringLiteral("varnex: Прибор не отвечает");
    const QString openPort = QStringLiteral("varnex: Ошибка открытия порта %PORT%");
    const QString versionRefused = QStringLiteral("varnex: Ответ прибора на запрос версии не принят");
    const QString notDone = QStringLiteral("varnex: Действие не завершено");
    const struct {
        const char *name;
        CliCommand command;
        bool transfers;
    } commands[] = {
        {"varnex version", CliCommand::Version, true},
        {"varnex clock", CliCommand::Clock, false},
        {"varnex clock --set", CliCommand::ClockSet, false},
        {"varnex snapshot", CliCommand::Snapshot, true},
        {"varnex read", CliCommand::Read, true},
        {"varnex write", CliCommand::Write, true},
    };
    for (const auto &c : commands) {
        auto row = [&](Fault f, const QStringList &messages, int exitCode) {
            if (!onThisLine(f) || !rowOfThisRun(c.name))
                return;
            QTest::addRow("%s / %s", c.name, faultName(f)) << c.command << f << messages << exitCode;
        };
        row(Fault::Silence, {noAnswer}, 1);
        row(Fault::ShortAnswer, {noAnswer}, 1);
        row(Fault::Dribble, {}, 0);
        row(Fault::WrongEcho, {versionRefused}, 1);
        row(Fault::LateAnswer, {noAnswer}, 1);
        row(Fault::Garbage, {versionRefused}, 1);
        // The write of 180..187 sent its third cell and got no answer to it.
        QStringList cut = c.transfers ? QStringList{notDone} : QStringList();
        if (c.command == CliCommand::Write)
            cut << QStringLiteral("varnex: ") + writtenOf(kCellsBeforeFault, 8);
        row(Fault::SilentAfterCells, cut, c.transfers ? 1 : 0);
        row(Fault::ClosedAfterCells, cut, c.transfers ? 1 : 0);
        row(Fault::NoSuchPort, {openPort}, 1);
        row(Fault::PortInUse, {openPort}, 1);
    }
}

void TestFaultMatrix::cli()
{
    QFETCH(CliCommand, command);
    QFETCH(Fault, fault);
    QFETCH(QStringList, messages);
    QFETCH(int, exitCode);

    // Milk analyzer, version 1 for the snapshot (2,048 cells), else 4.
    Target &t = m_milk;
    QVERIFY(ensureSim(t));
    const DeviceImage memory = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    auto reset = [&] {
        t.sim->setFaults({});
        t.sim->setImage(memory);
        t.sim->setVersion(command == CliCommand::Snapshot ? 1 : 4);
        t.sim->setClock(kOldClock);
        t.sim->clearLog();
    };
    reset();

    // An output file that is there already must survive a failure; the write
    // sends new bytes for the indicator cells.
    const QString output = m_dir.filePath(QStringLiteral("out.bin"));
    const QByteArray oldOutput("kept as it was");
    QVERIFY(writeFile(output, oldOutput));
    const QString input = m_dir.filePath(QStringLiteral("in.bin"));
    const QByteArray newCells = QByteArray::fromHex("0102030405060708");
    QVERIFY(writeFile(input, newCells));

    auto args = [&](const QString &port, CliCommand which) {
        QStringList a;
        switch (which) {
        case CliCommand::Version:
            a = {"version"};
            break;
        case CliCommand::Clock:
            a = {"clock"};
            break;
        case CliCommand::ClockSet:
            a = {"clock", "--set"};
            break;
        case CliCommand::Snapshot:
            a = {"snapshot", "-o", output};
            break;
        case CliCommand::Read:
            a = {"read", "--range", "180..187", "-o", output};
            break;
        case CliCommand::Write:
            a = {"write", "--range", "180..187", "-i", input};
            break;
        }
        return a << "--port" << port;
    };

    QString port = t.sim->portName();
    std::unique_ptr<QSerialPort> holder;
    if (fault == Fault::NoSuchPort) {
        port = missingPort(m_dir);
    } else if (fault == Fault::PortInUse) {
        holder = std::make_unique<QSerialPort>(port);
        QVERIFY2(holder->open(QIODevice::ReadWrite), qPrintable(holder->errorString()));
    } else {
        t.sim->setFaults(simFaults(fault));
    }

    // As in the windows: a few dribbled cells, then line speed.
    auto dribbleFew = [&](QProcess &p) {
        (void)QTest::qWaitFor([&] { return t.sim->cellExchanges() >= 5 || p.state() == QProcess::NotRunning; }, 10000);
        t.sim->setFaults({});
    };
    const CliRun r =
        varnex(args(port, command), fault == Fault::Dribble ? dribbleFew : std::function<void(QProcess &)>());
    QVERIFY2(r.exitCode >= 0, "varnex did not end");
    QStringList expected = messages;
    expected.replaceInStrings(QStringLiteral("%PORT%"), port);
    QCOMPARE(r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QCOMPARE(r.exitCode, exitCode);
    const bool clockSet = qAbs(t.sim->clock().secsTo(QDateTime::currentDateTime())) <= 5;
    QCOMPARE(clockSet, command == CliCommand::ClockSet && exitCode == 0);
    if (exitCode != 0) {
        QVERIFY(r.out.isEmpty() || command == CliCommand::Version);
        QCOMPARE(readFile(output), oldOutput);
        // No half-written file left beside it either.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 2);
        if (command == CliCommand::Write && t.sim->running()) {
            const int written = t.sim->cellExchanges();
            QCOMPARE(range(t.sim->image(), 180, 180 + written - 1), newCells.left(written));
            QCOMPARE(range(t.sim->image(), 180 + written, 187), range(memory, 180 + written, 187));
        }
    }
    if (fault == Fault::ClosedAfterCells && !t.sim->running()) {
        const CliRun gone = varnex(args(port, command));
        QCOMPARE(gone.exitCode, 1);
        QCOMPARE(gone.err.trimmed(), QStringLiteral("varnex: Ошибка открытия порта %1").arg(port));
        QVERIFY(ensureSim(t));
    }

    // The next command, at once, on a healthy line. After a snapshot that
    // is a short read, as in the windows; the snapshot runs to its end in
    // its dribble row.
    holder.reset();
    reset();
    CliCommand nextCommand = command;
    if (command == CliCommand::Snapshot && fault != Fault::Dribble) {
        nextCommand = CliCommand::Read;
        t.sim->setVersion(4);
    }
    const CliRun next = varnex(args(t.sim->portName(), nextCommand));
    QCOMPARE(next.err, QString());
    QCOMPARE(next.exitCode, 0);
    switch (nextCommand) {
    case CliCommand::Snapshot:
        QCOMPARE(readFile(output).left(2048), range(memory, 0, 2047));
        break;
    case CliCommand::Read:
        QCOMPARE(readFile(output), range(memory, 180, 187));
        break;
    case CliCommand::Write:
        QCOMPARE(range(t.sim->image(), 180, 187), newCells);
        break;
    default:
        QVERIFY(!next.out.isEmpty());
        break;
    }
}

namespace {
enum class CliTransfer { Snapshot, ReadTemplate, WriteTemplate };
}
Q_DECLARE_METATYPE(CliTransfer)

void TestFaultMatrix::cliCellFault_data()
{
    QTest::addColumn<CliTransfer>("command");
    QTest::addColumn<CellFault>("fault");
    QTest::addColumn<int>("cell");
    const struct {
        const char *name;
        CliTransfer command;
        int cells;
    } commands[] = {
        {"varnex snapshot", CliTransfer::Snapshot, 2048},
        {"varnex read 192..1229", CliTransfer::ReadTemplate, 1038},
        {"varnex write 192..1229", CliTransfer::WriteTemplate, 1038},
    };
    for (const auto &c : commands) {
        if (!rowOfThisRun(c.name))
            continue;
        for (CellFault f : cellFaultsOnThisLine())
            for (int cell : faultCells(c.cells))
                QTest::addRow("%s / %s at cell %d", c.name, cellFaultName(f), cell) << c.command << f << cell;
    }
}

void TestFaultMatrix::cliCellFault()
{
    QFETCH(CliTransfer, command);
    QFETCH(CellFault, fault);
    QFETCH(int, cell);

    // Milk analyzer; version 1 keeps the snapshot at 2,048 cells.
    Target &t = m_milk;
    QVERIFY(ensureSim(t));
    const DeviceImage memory = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    t.sim->setFaults({});
    t.sim->setImage(memory);
    t.sim->setVersion(command == CliTransfer::Snapshot ? 1 : 4);
    t.sim->clearLog();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("out.prn"));
    const QByteArray oldOutput("kept as it was");
    QVERIFY(writeFile(output, oldOutput));
    const QString input = dir.filePath(QStringLiteral("in.prn"));
    QByteArray newCells(1038, '\0');
    for (int i = 0; i < newCells.size(); ++i)
        newCells[i] = char(i * 7 + 1);
    QVERIFY(writeFile(input, newCells));
    QStringList args;
    switch (command) {
    case CliTransfer::Snapshot:
        args = {"snapshot", "-o", output};
        break;
    case CliTransfer::ReadTemplate:
        args = {"read", "--range", "192..1229", "-o", output};
        break;
    case CliTransfer::WriteTemplate:
        args = {"write", "--range", "192..1229", "-i", input};
        break;
    }
    args << "--port" << t.sim->portName();

    t.sim->setFaults(cellFaults(fault, cell));
    const CliRun r = varnex(args);
    QVERIFY2(r.exitCode >= 0, "varnex did not end");
    if (command == CliTransfer::WriteTemplate)
        QCOMPARE(r.err, QStringLiteral("varnex: Действие не завершено\nvarnex: %1\n").arg(writtenOf(cell, 1038)));
    else
        QCOMPARE(r.err, QStringLiteral("varnex: Действие не завершено\n"));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(readFile(output), oldOutput);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    if (command == CliTransfer::WriteTemplate) {
        QCOMPARE(t.sim->cellExchanges(), cell + 1);
        QCOMPARE(range(t.sim->image(), 192, 192 + cell), newCells.left(cell + 1));
        QCOMPARE(range(t.sim->image(), 193 + cell, 1229), range(memory, 193 + cell, 1229));
    } else {
        QVERIFY(t.sim->image() == memory);
    }

    // The next run, at once, on a healthy line; after a snapshot a short
    // read, as after the long transfers of the windows.
    t.sim->setFaults({});
    t.sim->setImage(memory);
    if (command == CliTransfer::Snapshot) {
        t.sim->setVersion(4);
        const CliRun next = varnex({"read", "--range", "180..187", "-o", output, "--port", t.sim->portName()});
        QCOMPARE(next.err, QString());
        QCOMPARE(next.exitCode, 0);
        QCOMPARE(readFile(output), range(memory, 180, 187));
        return;
    }
    const CliRun next = varnex(args);
    QCOMPARE(next.err, QString());
    QCOMPARE(next.exitCode, 0);
    if (command == CliTransfer::WriteTemplate)
        QCOMPARE(range(t.sim->image(), 192, 1229), newCells);
    else
        QCOMPARE(readFile(output).left(1038), range(memory, 192, 1229));
}

QTEST_MAIN(TestFaultMatrix)
#include "tst_fault_matrix.moc"
