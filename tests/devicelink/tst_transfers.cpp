// Block transfers on the worker thread, against the simulated analyzer over a
// real pseudo-terminal.
#include "ComPort.h"
#include "EEP.h"
#include "LinkRecorder.h"
#include "SimAnalyzer.h"
#include "SimFixture.h"
#include "Waiting.h"

#include <QPointer>
#include <QTimer>
#include <functional>
#include <thread>
#include <QtTest>

using testsupport::LinkRecorder;
using testsupport::RecordedLink;
using testsupport::serveUntil;

namespace {
// 13 * 256 is a multiple of 256, so without the exclusive-or the bytes would repeat every 256
// cells. With seed 1, cell 0 holds 1 and cell 256 holds 0, so a read from the wrong block shows.
DeviceImage pattern(std::uint8_t seed)
{
    DeviceImage img;
    for (int i = 0; i < kImageSize; ++i)
        img[i] = std::uint8_t((i * 13 + seed) ^ (i >> 8));
    return img;
}
} // namespace

// For transfers that are not about time-outs: on a loaded machine an answer
// can come later than the line's own time-out; the allowance covers that.
constexpr int kUnhurriedMs = 1000;

// A test sets faults on the simulated analyzer, starts a transfer on a link to its port, and waits
// with serveUntil until the recorder has seen the completion. It then compares the recorded
// callbacks, the link's Image and the simulator's own memory and logs.
class TestTransfers : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void progressCadence_data();
    void progressCadence();
    void rangesInCallerOrder();
    void markBitsAreNotLookedAt();
    void extraByteFailsTheRange_data();
    void extraByteFailsTheRange();
    void listsThatStartNothing_data();
    void listsThatStartNothing();
    void threeWordsGiveOneRange();
    void refusedWhileAnotherRuns();
    void silentAnalyzer();
    void stopDuringFullRead();
    void writeSendsTheBytesOfItsStart();
    void writeFailingHalfWay();
    void portAndDeviceChangedDuringTransfer();
    void lineClosedDuringTransfer();
    void portThatCannotBeOpened();
    void destroyedDuringTransfer_data();
    void destroyedDuringTransfer();
    void commandsRefusedInsideCompletion();
    void pacedLineAfterFastTraffic();

private:
    // Owned by the fixture and replaced for every test and data row, so faults, logs and memory do
    // not carry over.
    std::unique_ptr<SimAnalyzer> sim;
};

void TestTransfers::init()
{
    sim = testsupport::startedSim();
    // A failed check in init() makes Qt Test skip the test itself, so the tests may use sim
    // without testing it for null.
    QVERIFY(sim);
    sim->setImage(pattern(1));
}

void TestTransfers::cleanup()
{
    sim.reset();
}

void TestTransfers::progressCadence_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("progress");
    // The step is the cell count divided by 100, rounded down, and progress is reported once per
    // full step: 34816 / 100 = 348, and 34816 / 348 = 100 reports.
    QTest::newRow("full image, step 348") << 0 << 34815 << 100;
    QTest::newRow("2,048 cells, step 20") << 0 << 2047 << 102;
    // 192 to 1229 are 1038 cells, so the step is 10 and the last 8 cells bring no report of their
    // own.
    QTest::newRow("print template, step 10") << 192 << 1229 << 103;
    // Five cells divided by 100 would be a step of 0. The step is at least 1, so each cell is
    // reported.
    QTest::newRow("firmware code, every cell") << 2040 << 2044 << 5;
}

void TestTransfers::progressCadence()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, progress);
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.ReadAllowanceMs = kUnhurriedMs;
    eep.ReadBlocks({std::uint16_t(first), std::uint16_t(last)});
    // The start callback has already run when ReadBlocks returns, without any event processing.
    QCOMPARE(rec.events, QStringList{"start read"});
    // Busy is not yet set inside the start callback but is set once ReadBlocks returns. At the end
    // it is the other way round: still set inside the completion callback, cleared after it.
    QVERIFY(!rec.busyDuringStart);
    QVERIFY(eep.Busy());
    QVERIFY(serveUntil([&] { return rec.complete == 1; }, 60000));
    QVERIFY(!rec.error);
    QVERIFY(rec.busyDuringComplete);
    QVERIFY(!eep.Busy());
    QCOMPARE(rec.progress, progress);
    // Done and total count progress steps, not cells, so both end at the number of reports.
    QCOMPARE(rec.lastProgress.done, progress);
    QCOMPARE(rec.lastProgress.total, progress);
    const DeviceImage mem = sim->image();
    // Range ends are inclusive, hence last + 1 for the iterators. The check below makes sure that
    // cells before the range keep their initial zero.
    QVERIFY(std::equal(mem.begin() + first, mem.begin() + last + 1, eep.Image.begin() + first));
    QVERIFY(std::all_of(eep.Image.begin(), eep.Image.begin() + first, [](std::uint8_t b) { return b == 0; }));
}

void TestTransfers::rangesInCallerOrder()
{
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    sim->clearLog();
    eep.ReadBlocks({10, 12, 0, 1});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(!rec.error);
    // Ranges are exchanged in the order given, not sorted by address.
    QCOMPARE(sim->cellAddressLog(), (QVector<int>{10, 11, 12, 0, 1}));
    QCOMPARE(eep.LineClears(), 2); // once per range
    QCOMPARE(rec.progress, 5);
    const DeviceImage mem = sim->image();
    for (int a : {0, 1, 10, 11, 12})
        QCOMPARE(eep.Image[a], mem[a]);
    // Cell 2 lies between the two ranges and must not be filled in.
    QCOMPARE(int(eep.Image[2]), 0);
}

// Analyzers send noise in the high nibbles of a read-cell answer; with
// 0xF0 there, every value nibble 0xF makes a 0xFF on the line.
void TestTransfers::markBitsAreNotLookedAt()
{
    SimFaults f;
    f.noisyMarks = true;
    // Faults are set before the transfer starts, so the noise is there from the first cell on.
    sim->setFaults(f);
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.ReadBlocks({0, 2047});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(!rec.error);
    const DeviceImage mem = sim->image();
    QVERIFY(std::equal(mem.begin(), mem.begin() + 2048, eep.Image.begin()));
}

void TestTransfers::extraByteFailsTheRange_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("stray");
    QTest::addColumn<bool>("paced");
    // The cell number is the position in the transfer, not an address: positions 0 to 2 are cells
    // 10 to 12, and positions 3 and 4 are cells 0 and 1.
    QTest::newRow("read, stray byte at the first cell") << true << 0 << 1 << false;
    QTest::newRow("read, stray byte at the last cell of the first range") << true << 2 << 1 << false;
    QTest::newRow("read, burst at the second range's last cell") << true << 4 << 5 << false;
    QTest::newRow("write, stray byte at the last cell") << false << 4 << 1 << false;
    // At line speed the answer's last byte is still on its way when the
    // answer looks complete: only the listen at the range's end hears it.
    QTest::newRow("read, paced line, stray byte at the last cell") << true << 4 << 1 << true;
    QTest::newRow("read, paced line, stray byte at a range's last cell") << true << 2 << 1 << true;
}

// Two ranges (10..12, 0..1): a byte more than the answers hold fails the
// transfer wherever it comes, the last cell of a range included.
void TestTransfers::extraByteFailsTheRange()
{
    QFETCH(bool, read);
    QFETCH(int, cell);
    QFETCH(int, stray);
    QFETCH(bool, paced);
    SimFaults f;
    f.paced = paced;
    f.atCell = cell;
    f.strayAtCell = stray;
    sim->setFaults(f);
    sim->clearLog();
    const DeviceImage memBefore = sim->image();
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    // Seed 9 makes the link's image differ from the simulator's memory, which has seed 1, so a
    // byte stored by the failing read would show up.
    eep.Image = pattern(9);
    const DeviceImage imageBefore = eep.Image;
    if (read)
        eep.ReadBlocks({10, 12, 0, 1});
    else
        eep.WriteBlocks({10, 12, 0, 1});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(rec.error);
    // A read that fails leaves Image as it was, including cells that were read correctly before
    // the disturbance.
    QVERIFY(eep.Image == imageBefore);
    // Nothing after the disturbed cell was exchanged.
    QCOMPARE(sim->cellAddressLog(), (QVector<int>{10, 11, 12, 0, 1}).mid(0, cell + 1));
    // A failed write may already have changed cells in the analyzer, so its memory is compared
    // just for reads.
    if (read)
        QVERIFY(sim->image() == memBefore);
}

void TestTransfers::listsThatStartNothing_data()
{
    QTest::addColumn<QVector<std::uint16_t>>("words");
    QTest::newRow("empty") << QVector<std::uint16_t>{};
    // Words are taken in pairs of first and last cell, and a single word makes no pair.
    QTest::newRow("one word") << QVector<std::uint16_t>{5};
    QTest::newRow("reversed range") << QVector<std::uint16_t>{12, 10};
    // The last cell is 34815, so an end of 34816 is one too far.
    QTest::newRow("past the image end") << QVector<std::uint16_t>{34800, 34816};
    // Both ranges are valid alone, but together they hold 2 * 34816 = 69632 cells.
    QTest::newRow("more than 65,535 cells") << QVector<std::uint16_t>{0, 34815, 0, 34815};
}

void TestTransfers::listsThatStartNothing()
{
    QFETCH(QVector<std::uint16_t>, words);
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.ReadBlocks(words);
    eep.WriteBlocks(words);
    QVERIFY(!eep.Busy());
    // Events are processed before the check, so that a callback wrongly queued by either call
    // would have been recorded.
    QCoreApplication::processEvents();
    QVERIFY(rec.events.isEmpty());
    QCOMPARE(sim->cellExchanges(), 0);
}

void TestTransfers::threeWordsGiveOneRange()
{
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    // The pair 20, 22 is used and the unpaired 7 is dropped, without refusing the list.
    eep.ReadBlocks({20, 22, 7});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QCOMPARE(sim->cellAddressLog(), (QVector<int>{20, 21, 22}));
}

void TestTransfers::refusedWhileAnotherRuns()
{
    SimFaults slow;
    // The delay keeps the 40-cell read running while the calls below are made.
    slow.delayMs = 2;
    sim->setFaults(slow);
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.ReadBlocks({0, 39});
    // This call and the write after it are dropped, not queued: they give no start event, and cell
    // 100 is not exchanged even after the first transfer has ended.
    eep.ReadBlocks({100, 101});
    eep.WriteBlocks({100, 101});
    // A short command sends nothing while the transfer runs, and says so.
    QCOMPARE(int(eep.ReadVersion()), 0);
    QCOMPARE(int(eep.LastExchange()), int(ExchangeStatus::Busy));
    QCOMPARE(rec.events, QStringList{"start read"});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(!sim->cellAddressLog().contains(100));
}

void TestTransfers::silentAnalyzer()
{
    SimFaults silent;
    silent.silent = true;
    sim->setFaults(silent);
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    // 0x77 in every cell makes any byte stored by the failing read visible.
    eep.Image.fill(0x77);
    eep.ReadBlocks({0, 34815});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(rec.error);
    QCOMPARE(rec.progress, 0);
    QVERIFY(std::all_of(eep.Image.begin(), eep.Image.end(), [](std::uint8_t b) { return b == 0x77; }));
}

void TestTransfers::stopDuringFullRead()
{
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.Image.fill(0x77);
    eep.ReadBlocks({0, 34815});
    // Three reports mean that at least 3 * 348 = 1044 cells have been read, so the stop falls in
    // the middle of the transfer.
    QVERIFY(serveUntil([&] { return rec.progress >= 3; }));
    eep.StopTransfer();
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    // A stopped transfer still completes, with the error flag set, and the cells read so far are
    // not put into Image.
    QVERIFY(rec.error);
    QVERIFY(sim->cellExchanges() < kImageSize);
    QVERIFY(std::all_of(eep.Image.begin(), eep.Image.end(), [](std::uint8_t b) { return b == 0x77; }));
}

void TestTransfers::writeSendsTheBytesOfItsStart()
{
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    for (int a = 192; a <= 1229; ++a)
        eep.Image[a] = std::uint8_t(a * 3);
    // Kept for the comparison, because Image is overwritten while the write is running.
    const DeviceImage sent = eep.Image;
    eep.WriteBlocks({192, 1229});
    QCOMPARE(rec.events, QStringList{"start write"});
    eep.Image.fill(0xEE); // changed after the write has started
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(!rec.error);
    QCOMPARE(rec.progress, 103);
    const DeviceImage mem = sim->image();
    // The simulator must hold the bytes from before the overwrite, so the write works on its own
    // copy. 1230 is one past the last cell.
    QVERIFY(std::equal(mem.begin() + 192, mem.begin() + 1230, sent.begin() + 192));
    // The cells on either side of the range keep the simulator's first pattern.
    QCOMPARE(mem[191], pattern(1)[191]);
    QCOMPARE(mem[1230], pattern(1)[1230]);
}

void TestTransfers::writeFailingHalfWay()
{
    SimFaults f;
    f.silentAfterCells = 3;
    sim->setFaults(f);
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    for (int a = 180; a <= 187; ++a)
        eep.Image[a] = std::uint8_t(0xC0 + a - 180);
    const DeviceImage before = eep.Image;
    eep.WriteBlocks({180, 187});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(rec.error);
    // Eight cells give a step of 1, so the three accepted cells bring three reports.
    QCOMPARE(rec.progress, 3);
    const DeviceImage mem = sim->image();
    const DeviceImage old = pattern(1);
    // There is no rollback: cells 180 to 182 hold the new values, and 183 to 187 still the old
    // ones.
    for (int a = 180; a <= 187; ++a)
        QCOMPARE(int(mem[a]), int(a < 183 ? before[a] : old[a]));
    QVERIFY(eep.Image == before);
}

void TestTransfers::portAndDeviceChangedDuringTransfer()
{
    SimFaults slow;
    slow.delayMs = 1;
    sim->setFaults(slow);
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.ReadAllowanceMs = kUnhurriedMs;
    eep.ReadBlocks({0, 199});
    // Port and device number are taken when the transfer starts. If the worker read them later, it
    // would turn to a port that does not exist or address another device, and the read would fail.
    eep.Port = QStringLiteral("/dev/nonexistent-varnex-port");
    eep.DeviceNumber = 9;
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(!rec.error);
    const DeviceImage mem = sim->image();
    QVERIFY(std::equal(mem.begin(), mem.begin() + 200, eep.Image.begin()));
}

void TestTransfers::lineClosedDuringTransfer()
{
    SimFaults f;
    // The line goes away after 50 of 2048 cells, so the worker has to end with an error instead of
    // staying busy.
    f.closeAfterCells = 50;
    sim->setFaults(f);
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.Image.fill(0x66);
    eep.ReadBlocks({0, 2047});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(rec.error);
    QVERIFY(!eep.Busy());
    QVERIFY(std::all_of(eep.Image.begin(), eep.Image.end(), [](std::uint8_t b) { return b == 0x66; }));
}

void TestTransfers::portThatCannotBeOpened()
{
    RecordedLink link(QStringLiteral("/dev/nonexistent-varnex-port"));
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.ReadBlocks({0, 10});
    // Failing to open the port is reported through the same completion callback as other failures,
    // so a caller waiting for it is not left hanging.
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(rec.error);
    QCOMPARE(rec.progress, 0);
    QCOMPARE(rec.errorOpenPort, 0); // transfers report through completion only
}

void TestTransfers::destroyedDuringTransfer_data()
{
    QTest::addColumn<bool>("blockedInProgress");
    QTest::newRow("between cells") << false;
    QTest::newRow("while a progress hand-over waits") << true;
}

void TestTransfers::destroyedDuringTransfer()
{
    QFETCH(bool, blockedInProgress);
    // Allocated with new because the test deletes it in the middle of a transfer.
    auto *eep = new TEEP;
    eep->Port = sim->portName();
    bool completed = false;
    int progress = 0;
    // The callbacks refer to locals of this function, so a call after the delete would be noticed
    // through them.
    eep->OnCompleteReadWrite = [&](QObject *, bool) { completed = true; };
    eep->OnProgressReadWrite = [&](QObject *) { ++progress; };
    eep->ReadBlocks({0, 34815});
    if (blockedInProgress) {
        // Let the worker reach its first hand-over (after 348 cells) without
        // serving it: no event processing here.
        QDeadlineTimer deadline(10000);
        while (sim->cellExchanges() < 348 && !deadline.hasExpired())
            std::this_thread::yield();
        // The loop also ends on its deadline, so this tells a worker that got that far from one
        // that was too slow.
        QVERIFY(sim->cellExchanges() >= 348);
    } else {
        QVERIFY(serveUntil([&] { return progress >= 2; }));
    }
    delete eep; // stops the worker and waits for it
    // Gives anything still queued by the worker a chance to arrive. Completion must not be
    // reported for an object that is gone.
    QCoreApplication::processEvents();
    QVERIFY(!completed);
    QVERIFY(sim->cellExchanges() < kImageSize);
}

void TestTransfers::commandsRefusedInsideCompletion()
{
    TEEP eep;
    eep.Port = sim->portName();
    // Starts at -1, so the 0 expected later proves that ReadVersion was called and refused.
    int versionInside = -1;
    int started = 0;
    eep.OnStartReadWrite = [&](QObject *, bool) { ++started; };
    bool done = false;
    // Busy still holds inside this callback, so a follow-up command has to be sent after it
    // returns. The nested ReadBlocks is ignored, which leaves the start count at 1.
    eep.OnCompleteReadWrite = [&](QObject *, bool) {
        versionInside = eep.ReadVersion();
        eep.ReadBlocks({0, 1});
        done = true;
    };
    eep.ReadBlocks({0, 1});
    QVERIFY(serveUntil([&] { return done; }));
    QCOMPARE(versionInside, 0);
    QCOMPARE(started, 1);
}

// Real line speed after a burst of fast exchanges: answers must still come
// within the read time-out of each cell.
void TestTransfers::pacedLineAfterFastTraffic()
{
    RecordedLink link(sim->portName());
    TEEP &eep = link.eep;
    LinkRecorder &rec = link.rec;
    eep.ReadBlocks({0, 2047});
    QVERIFY(serveUntil([&] { return rec.complete == 1; }));
    QVERIFY(!rec.error);
    SimFaults paced;
    paced.paced = true;
    sim->setFaults(paced);
    eep.ReadBlocks({2040, 2044});
    // The recorder keeps counting across transfers on one link, so the second completion is number
    // 2, and the progress adds up to 102 for the first read and 5 for the second.
    QVERIFY(serveUntil([&] { return rec.complete == 2; }));
    QVERIFY(!rec.error);
    QCOMPARE(rec.progress, 102 + 5);
}

// These tests need a QCoreApplication for the events between worker and test thread, which this
// macro creates, but no graphical interface.
QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
