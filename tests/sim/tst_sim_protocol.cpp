// The simulated analyzer as a client on the line sees it.
#include "ByteList.h"
#include "SimAnalyzer.h"
#include "TermClient.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <unistd.h>

using testsupport::bytes;

using term::head;
using term::readCell;
using term::writeCell;

namespace {

// Time in ms for reads that must bring no answer, or one byte less than usual. Each such wait runs
// its full length, so the value adds directly to the run time of the tests.
constexpr int kSilenceMs = 300;

// A started simulator with one client on its line.
struct Line {
    // The constructor cannot fail a test itself, so it leaves the outcome in `started`, which a
    // test checks before it uses the line. The device number is set before the start, so the first
    // request already meets it.
    explicit Line(SimAnalyzer::Model model = SimAnalyzer::Model::Milk, std::uint16_t device = 0) : sim(model)
    {
        sim.setDeviceNumber(device);
        QString error;
        started = sim.start(&error) && client.open(sim.portName());
        if (!started)
            qWarning("cannot start the simulator: %s", qPrintable(error));
    }
    // Declared before the client, so it is constructed first and destroyed last: the client goes
    // away while its simulator still exists.
    SimAnalyzer sim;
    term::Client client;
    bool started = false;
};

// Joins the two nibbles of a cell answer, the low one first. The marks in the upper halves are
// masked off, not checked: 0x85, 0x8A gives 0x05 | 0x0A << 4 = 0xA5. The answer must hold at least
// two bytes, since both are indexed directly.
std::uint8_t cellValue(const QByteArray &answer)
{
    return std::uint8_t((answer[0] & 0x0F) | (answer[1] & 0x0F) << 4);
}

// Packs two decimal digits into one byte: 59 gives 5 << 4 | 9 = 0x59. The value must lie in 0 to
// 99; 100 would give 0xA0, which is not BCD.
std::uint8_t bcd(int v)
{
    return std::uint8_t((v / 10) << 4 | (v % 10));
}

// The eight set-clock bytes, day of week 1 = Sunday.
QByteArray clockBytes(const QDateTime &dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    // Qt counts Monday as 1 and Sunday as 7, so the remainder by 7 plus 1 turns Sunday into 1,
    // Monday into 2 and Saturday into 7. The year goes out as two digits, which confines dates to
    // 2000 to 2099.
    return bytes({bcd(t.second()), bcd(t.minute()), bcd(t.hour()), bcd(d.day()), bcd(d.month()), d.dayOfWeek() % 7 + 1,
                  bcd(d.year() - 2000), 0});
}

// Full decoding of a read-clock answer's sixteen nibble bytes; day of week
// comes back through `dow`.
QDateTime decodeClock(const QByteArray &a, int *dow)
{
    // The nibbles come in pairs, units before tens: second, minute, hour, day, month, day of week,
    // year, spare. Minute 59 is c[2] = 9 and c[3] = 5. Marks are dropped unchecked and the spare
    // pair is not decoded, so the caller tests both itself.
    int c[16];
    for (int i = 0; i < 16; ++i)
        c[i] = a[i] & 0x0F;
    *dow = c[10] + 10 * c[11];
    // Digits that make no real date give an invalid QDateTime. An impossible time beside a valid
    // date does not, because Qt then takes midnight; the caller therefore compares the result with
    // the clock it set as well as testing isValid().
    return QDateTime(QDate(2000 + c[12] + 10 * c[13], c[8] + 10 * c[9], c[6] + 10 * c[7]),
                     QTime(c[4] + 10 * c[5], c[2] + 10 * c[3], c[0] + 10 * c[1]));
}

} // namespace

// Qt Test runs the private slots in the order declared; a slot ending in _data fills the table for
// the test of the same name, which then runs once per row. Each test makes its own simulator, so
// no fault, image or clock setting carries over to the next test or row.
class TestSimProtocol : public QObject {
    Q_OBJECT

private slots:
    void versionOnlyForOwnDevice_data();
    void versionOnlyForOwnDevice();
    void cellsInBothBanks_data();
    void cellsInBothBanks();
    void addressPastBankEndIsNotAnswered_data();
    void addressPastBankEndIsNotAnswered();
    void resynchronisesOnJunk_data();
    void resynchronisesOnJunk();
    void requestSplitOverWrites();
    void setClockThenReadClock_data();
    void setClockThenReadClock();
    void impossibleClockIsConfirmedButNotTaken();
    void servesLaterSessions();

    void silentFault();
    void shortAnswer_data();
    void shortAnswer();
    void wrongEcho_data();
    void wrongEcho();
    void garbageBeforeAnswer();
    void oneDisturbedAnswer_data();
    void oneDisturbedAnswer();
    void noisyMarks();
    void delayedAnswer();
    void dribbledAnswer_data();
    void dribbledAnswer();
    void pacedAtLineSpeed_data();
    void pacedAtLineSpeed();
    void silentAfterCells();
    void closeAfterCells();
    void goneLineKeepsItsName_data();
    void goneLineKeepsItsName();
    void stopIsPromptDuringDelay();

    void loadImageFile();
};

void TestSimProtocol::versionOnlyForOwnDevice_data()
{
    QTest::addColumn<int>("simDevice");
    QTest::addColumn<int>("requestDevice");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("answered");
    QTest::newRow("own device 7") << 7 << 7 << 64 << true;
    QTest::newRow("other device 8") << 7 << 8 << 64 << false;
    QTest::newRow("device 0") << 0 << 0 << 4 << true;
    QTest::newRow("all nibbles used") << 0x1234 << 0x1234 << 0x41 << true;
    // The same four nibbles in the opposite order show that their places count, and not just which
    // nibbles are present.
    QTest::newRow("nibbles reversed") << 0x1234 << 0x4321 << 0x41 << false;
    QTest::newRow("only the top nibble differs") << 0x0007 << 0x1007 << 4 << false;
    QTest::newRow("version 255") << 65535 << 65535 << 255 << true;
}

void TestSimProtocol::versionOnlyForOwnDevice()
{
    QFETCH(int, simDevice);
    QFETCH(int, requestDevice);
    QFETCH(int, version);
    QFETCH(bool, answered);
    Line line(SimAnalyzer::Model::Beverage, std::uint16_t(simDevice));
    QVERIFY(line.started);
    line.sim.setVersion(std::uint8_t(version));

    const QByteArray h = head(std::uint16_t(requestDevice), 8);
    if (answered) {
        // The answer is the version byte, then the four device bytes of the head without its
        // command byte. Version 255 puts a plain 0xFF first, so the line must pass that value
        // unchanged.
        QCOMPARE(line.client.exchange(h, 5), char(version) + h.left(4));
    } else {
        QCOMPARE(line.client.exchange(h, 5, kSilenceMs), QByteArray());
    }
}

void TestSimProtocol::cellsInBothBanks_data()
{
    QTest::addColumn<int>("address");
    // The low bank is cells 0 to 2047, and the high bank the 32768 cells from 2048 to 34815. The
    // rows take both ends of each bank and one cell well inside the high one.
    QTest::newRow("first cell") << 0;
    QTest::newRow("last low-bank cell 2047") << 2047;
    QTest::newRow("first high-bank cell 2048") << 2048;
    QTest::newRow("milk log 15382") << 15382;
    QTest::newRow("last cell 34815") << 34815;
}

void TestSimProtocol::cellsInBothBanks()
{
    QFETCH(int, address);
    Line line(SimAnalyzer::Model::Milk, 5);
    QVERIFY(line.started);
    // Distinct neighbours show an address that is off by one or by a bank.
    for (int a : {address - 1, address + 1})
        line.sim.setByte(a, std::uint8_t(0x11 + a % 7));
    // Set after the neighbours and unlike them: around 2047, cell 2046 holds 0x11 + 2 = 0x13 and
    // cell 2048 holds 0x11 + 4 = 0x15, so a read of the wrong cell cannot return 0x3C.
    line.sim.setByte(address, 0x3C);
    // Taken after the cells are prepared and before the write, so the comparison of whole images
    // below proves that the write changed this cell and no other.
    const DeviceImage before = line.sim.image();

    QCOMPARE(int(cellValue(line.client.exchange(readCell(5, address), 2))), 0x3C);

    // A write is confirmed by the written value itself, as two marked nibbles with the low one
    // first: 0xA5 comes back as 0x85, 0x8A.
    QCOMPARE(line.client.exchange(writeCell(5, address, 0xA5), 2), bytes({0x85, 0x8A}));
    DeviceImage expected = before;
    expected[size_t(address)] = 0xA5;
    QVERIFY(line.sim.image() == expected);

    QCOMPARE(int(cellValue(line.client.exchange(readCell(5, address), 2))), 0xA5);
    QCOMPARE(line.sim.cellExchanges(), 3);
    // The log holds flat image addresses, not offsets within a bank, and counts writes as well as
    // reads: here a read, a write and a read of the same cell.
    QCOMPARE(line.sim.cellAddressLog(), QVector<int>({address, address, address}));
    line.sim.clearLog();
    QCOMPARE(line.sim.cellExchanges(), 0);
    QVERIFY(line.sim.cellAddressLog().isEmpty());
}

void TestSimProtocol::addressPastBankEndIsNotAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    // The last argument is the offset within the bank that the command selects, so 2048 is the
    // first offset past the low bank. In the high bank that is 32768, as cell 34815 has offset
    // 32767.
    QTest::newRow("read low bank 2048") << term::cellRequest(0, 10, 2048);
    QTest::newRow("read high bank 32768") << term::cellRequest(0, 11, 32768);
    // The two value bytes make the write complete. Without them the silence could just mean that
    // the simulator is still waiting for the rest of the request.
    QTest::newRow("write low bank 4095") << term::cellRequest(0, 1, 4095) + bytes({0x81, 0x81});
    QTest::newRow("write high bank 65535") << term::cellRequest(0, 2, 65535) + bytes({0x81, 0x81});
}

void TestSimProtocol::addressPastBankEndIsNotAnswered()
{
    QFETCH(QByteArray, request);
    Line line;
    QVERIFY(line.started);
    const DeviceImage before = line.sim.image();
    // The client waits out the silence before the image is compared, so a late write by the
    // simulator would still be seen.
    QCOMPARE(line.client.exchange(request, 2, kSilenceMs), QByteArray());
    QVERIFY(line.sim.image() == before);
    QCOMPARE(line.sim.cellExchanges(), 0);
    // The line is still in step.
    QCOMPARE(int(cellValue(line.client.exchange(readCell(0, 2040), 2))), int('v'));
}

void TestSimProtocol::resynchronisesOnJunk_data()
{
    QTest::addColumn<QByteArray>("junk");
    QTest::newRow("zeros") << QByteArray(7, '\0');
    QTest::newRow("lone first head byte") << bytes({0x91});
    // The third byte has the upper half 1 where a head needs 0xA, so the simulator must give up
    // the head and look for a new first byte.
    QTest::newRow("head broken after two bytes") << bytes({0x90, 0xA0, 0x13});
    QTest::newRow("head broken by a new request") << bytes({0x90, 0xA0, 0xA0});
    QTest::newRow("unknown command") << bytes({0x90, 0xA0, 0xA0, 0xA0, 0x07});
    // A full head for device 0 and the low-bank read command, then one good address byte. 0x12
    // lacks the 0x80 mark, so the request has to be dropped in the middle of its address.
    QTest::newRow("address nibble without mark") << bytes({0x90, 0xA0, 0xA0, 0xA0, 0x0A, 0x80, 0x12});
    QTest::newRow("answer-like bytes") << bytes({0x85, 0x8A, 0xFF, 0xA0});
}

void TestSimProtocol::resynchronisesOnJunk()
{
    QFETCH(QByteArray, junk);
    Line line;
    QVERIFY(line.started);
    QCOMPARE(int(cellValue(line.client.exchange(junk + readCell(0, 2040), 2))), int('v'));
    // A single log entry shows that the junk was not taken for a cell request of its own.
    QCOMPARE(line.sim.cellAddressLog(), QVector<int>({2040}));
}

void TestSimProtocol::requestSplitOverWrites()
{
    Line line(SimAnalyzer::Model::Milk, 9);
    QVERIFY(line.started);
    const QByteArray request = readCell(9, 2041);
    line.client.clear();
    QVERIFY(line.client.write(request.left(3)));
    // Three bytes do not even complete the head. The short silence proves that the simulator waits
    // for the rest, and the answer below that it kept those three bytes over the pause.
    QCOMPARE(line.client.read(2, 50), QByteArray());
    QVERIFY(line.client.write(request.mid(3)));
    QCOMPARE(int(cellValue(line.client.read(2, 200))), int('4'));
}

void TestSimProtocol::setClockThenReadClock_data()
{
    QTest::addColumn<QDateTime>("clock");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("Sunday 7 June 2015 21:05:09")
        << QDateTime(QDate(2015, 6, 7), QTime(21, 5, 9)) << bytes({0x09, 0x05, 0x21, 0x07, 0x06, 0x01, 0x15, 0x00});
    QTest::newRow("Saturday 1 January 2033 00:00:00")
        << QDateTime(QDate(2033, 1, 1), QTime(0, 0, 0)) << bytes({0x00, 0x00, 0x00, 0x01, 0x01, 0x07, 0x33, 0x00});
    QTest::newRow("leap day 2024 23:59:30")
        << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 30)) << bytes({0x30, 0x59, 0x23, 0x29, 0x02, 0x05, 0x24, 0x00});
}

void TestSimProtocol::setClockThenReadClock()
{
    QFETCH(QDateTime, clock);
    QFETCH(QByteArray, wire);
    QCOMPARE(clockBytes(clock), wire); // the test's own encoder

    Line line(SimAnalyzer::Model::Beverage, 3);
    QVERIFY(line.started);
    const QByteArray h = head(3, 12);
    line.client.clear();
    // The head goes out on its own, so the simulator must hold the set-clock command until the
    // eight clock bytes follow.
    QVERIFY(line.client.write(h));
    QVERIFY(line.client.write(wire));
    QCOMPARE(line.client.read(4, 200), h.left(4));
    QCOMPARE(line.sim.lastSetClockBytes(), wire);
    // The simulated clock runs on after it is set, so the test allows up to two seconds forward
    // but none backward.
    const qint64 drift = clock.secsTo(line.sim.clock());
    QVERIFY2(drift >= 0 && drift <= 2, qPrintable(QString::number(drift)));

    const QByteArray r = head(3, 13);
    // Twenty bytes: sixteen marked nibbles for the eight clock bytes, then the four device bytes
    // of the head.
    const QByteArray answer = line.client.exchange(r, 20);
    QCOMPARE(answer.size(), 20);
    for (int i = 0; i < 16; ++i)
        QVERIFY2(std::uint8_t(answer[i]) >= 0x80 && std::uint8_t(answer[i]) <= 0x8F, qPrintable(QString::number(i)));
    QCOMPARE(answer.mid(16), r.left(4));
    QCOMPARE(int(std::uint8_t(answer[14])), 0x80); // the spare clock byte 0
    QCOMPARE(int(std::uint8_t(answer[15])), 0x80);
    int dow = 0;
    const QDateTime read = decodeClock(answer, &dow);
    QVERIFY(read.isValid());
    const qint64 runOn = clock.secsTo(read);
    QVERIFY2(runOn >= 0 && runOn <= 2, qPrintable(read.toString(Qt::ISODate)));
    // Compared with the date just read, not the one set, so the check still holds if the clock
    // passes midnight in between.
    QCOMPARE(dow, read.date().dayOfWeek() % 7 + 1);
}

void TestSimProtocol::impossibleClockIsConfirmedButNotTaken()
{
    Line line;
    QVERIFY(line.started);
    const QDateTime kept(QDate(2016, 1, 1), QTime(0, 5, 0));
    line.sim.setClock(kept);
    const QByteArray h = head(0, 12);
    const QByteArray month13 = bytes({0x00, 0x00, 0x12, 0x01, 0x13, 0x01, 0x15, 0x00});
    QCOMPARE(line.client.exchange(h + month13, 4), h.left(4));
    // The raw bytes are recorded even though month 13 is refused, so this shows what arrived and
    // the drift below shows that the old clock stayed in force.
    QCOMPARE(line.sim.lastSetClockBytes(), month13);
    const qint64 drift = kept.secsTo(line.sim.clock());
    QVERIFY(drift >= 0 && drift <= 2);
}

void TestSimProtocol::servesLaterSessions()
{
    Line line;
    QVERIFY(line.started);
    const QByteArray h = head(0, 8);
    for (int session = 0; session < 3; ++session) {
        // Line has already opened the client, so the first pass reopens a port in use and the
        // later ones a port that was closed.
        QVERIFY(line.client.open(line.sim.portName()));
        QCOMPARE(line.client.exchange(h, 5), char(4) + h.left(4));
        line.client.close();
    }
    QVERIFY(line.sim.running());
}

void TestSimProtocol::silentFault()
{
    Line line;
    QVERIFY(line.started);
    SimFaults f;
    f.silent = true;
    line.sim.setFaults(f);
    QCOMPARE(line.client.exchange(head(0, 8), 5, kSilenceMs), QByteArray());
    QCOMPARE(line.client.exchange(readCell(0, 10), 2, kSilenceMs), QByteArray());
    // A request swallowed by the silent fault does not count as a cell exchange, nor does it stop
    // the simulator: once the faults are reset, the version request is answered again.
    QCOMPARE(line.sim.cellExchanges(), 0);
    line.sim.setFaults(SimFaults());
    QCOMPARE(line.client.exchange(head(0, 8), 5).size(), 5);
}

void TestSimProtocol::shortAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::newRow("version") << head(0, 8) << 5;
    QTest::newRow("set clock") << head(0, 12) + bytes({0, 0, 0x12, 1, 1, 1, 0x15, 0}) << 4;
    QTest::newRow("read clock") << head(0, 13) << 20;
    QTest::newRow("read cell") << readCell(0, 2040) << 2;
    QTest::newRow("write cell") << writeCell(0, 3000, 0x5A) << 2;
}

void TestSimProtocol::shortAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    Line line;
    QVERIFY(line.started);
    // The undisturbed answer serves as the reference. Repeating the request is harmless for the
    // writes, since the same clock or cell value is sent again and the same echo is due.
    const QByteArray whole = line.client.exchange(request, length);
    QCOMPARE(whole.size(), length);
    SimFaults f;
    f.shortAnswer = true;
    line.sim.setFaults(f);
    const QByteArray shorter = line.client.exchange(request, length, kSilenceMs);
    QCOMPARE(shorter.size(), length - 1);
    // Index 4 is the command byte, behind the four device bytes. For read clock (13) the length
    // alone is checked.
    if (request[4] != 13) // the clock has moved on meanwhile
        QCOMPARE(shorter, whole.left(length - 1));
}

void TestSimProtocol::wrongEcho_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("echoAt");
    QTest::addColumn<QByteArray>("echo");
    const QByteArray h = head(0x2A, 8).left(4);
    // The echo starts at a different place in each answer: behind one version byte, at the very
    // start of a set-clock or write-cell answer, and behind the sixteen clock nibbles.
    QTest::newRow("version") << head(0x2A, 8) << 5 << 1 << h;
    QTest::newRow("set clock") << head(0x2A, 12) + bytes({0, 0, 0x12, 1, 1, 1, 0x15, 0}) << 4 << 0 << h;
    QTest::newRow("read clock") << head(0x2A, 13) << 20 << 16 << h;
    QTest::newRow("write cell") << writeCell(0x2A, 100, 0xA5) << 2 << 0 << bytes({0x85, 0x8A});
}

void TestSimProtocol::wrongEcho()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    QFETCH(int, echoAt);
    QFETCH(QByteArray, echo);
    Line line(SimAnalyzer::Model::Milk, 0x2A);
    QVERIFY(line.started);
    // Without the fault the echo must be right at this offset; otherwise the inequality below
    // could hold merely because the test looks in the wrong place.
    QCOMPARE(line.client.exchange(request, length).mid(echoAt), echo);
    SimFaults f;
    f.wrongEcho = true;
    line.sim.setFaults(f);
    const QByteArray answer = line.client.exchange(request, length);
    QCOMPARE(answer.size(), length);
    QVERIFY(answer.mid(echoAt) != echo);
    // A read-cell answer echoes nothing and stays right.
    QCOMPARE(int(cellValue(line.client.exchange(readCell(0x2A, 2040), 2))), int('v'));
}

void TestSimProtocol::garbageBeforeAnswer()
{
    Line line;
    QVERIFY(line.started);
    SimFaults f;
    f.garbageBefore = 3;
    line.sim.setFaults(f);
    const QByteArray h = head(0, 8);
    // Eight bytes are three of garbage plus the five of the version answer. A client that reads
    // just five gets the garbage and the first two answer bytes.
    const QByteArray answer = line.client.exchange(h, 8);
    QCOMPARE(answer.size(), 8);
    QVERIFY(answer.left(5) != char(4) + h.left(4));
    QCOMPARE(answer.mid(3), char(4) + h.left(4));
}

void TestSimProtocol::oneDisturbedAnswer_data()
{
    // Cell 300 holds 0xA5: its answer is 0x85, 0x8A.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("answer"); // raw bytes of the disturbed answer
    QTest::newRow("stray byte") << "stray1" << bytes({0x3F, 0x85, 0x8A});
    QTest::newRow("burst of 5") << "stray5" << bytes({0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x85, 0x8A});
    QTest::newRow("byte dropped") << "drop" << bytes({0x85});
    // 0xFF, 0x00 in front of a byte is how a POSIX terminal with PARMRK set reports that this byte
    // came with a parity error.
    QTest::newRow("parity mark") << "parity" << bytes({0xFF, 0x00, 0x85, 0x8A});
    // The lowest bit of the first byte is inverted while its mark stays good, so the answer looks
    // well formed but decodes to 0xA4 instead of 0xA5.
    QTest::newRow("nibble changed") << "flip" << bytes({0x84, 0x8A});
}

// Only the answer of the chosen cell exchange (the second here) is touched.
void TestSimProtocol::oneDisturbedAnswer()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, answer);
    Line line;
    QVERIFY(line.started);
    line.sim.setByte(300, 0xA5);
    SimFaults f;
    // Exchanges are counted from 0, so 1 picks the second. The first and third must come through
    // plain.
    f.atCell = 1;
    f.strayAtCell = fault == "stray1" ? 1 : fault == "stray5" ? 5 : 0;
    f.dropAtCell = fault == "drop";
    f.parityAtCell = fault == "parity";
    f.flipAtCell = fault == "flip";
    line.sim.setFaults(f);
    const QByteArray plain = bytes({0x85, 0x8A});
    QCOMPARE(line.client.exchange(readCell(0, 300), 2), plain);
    // As many bytes are read as the disturbed answer holds, one for the dropped byte and seven for
    // the burst. The read that follows then proves that the answer ends there.
    QCOMPARE(line.client.exchange(readCell(0, 300), answer.size()), answer);
    QCOMPARE(line.client.read(1, 50), QByteArray()); // nothing more
    QCOMPARE(line.client.exchange(readCell(0, 300), 2), plain);
}

void TestSimProtocol::noisyMarks()
{
    Line line;
    QVERIFY(line.started);
    line.sim.setByte(300, 0xA5);
    SimFaults f;
    f.noisyMarks = true;
    line.sim.setFaults(f);
    // The upper halves turn from 8 to F while the nibbles stay: 0xF5, 0xFA still decodes to 0xA5
    // for a client that masks the marks.
    QCOMPARE(line.client.exchange(readCell(0, 300), 2), bytes({0xF5, 0xFA}));
}

void TestSimProtocol::delayedAnswer()
{
    Line line;
    QVERIFY(line.started);
    SimFaults f;
    // Longer than the 200 ms of the first read below, so that read ends empty. The second read
    // sends nothing, so what it gets is the late answer to the same request.
    f.delayMs = 250;
    line.sim.setFaults(f);
    const QByteArray h = head(0, 8);
    // A client with the 200 ms time-out sees nothing ...
    QCOMPARE(line.client.exchange(h, 5, 200), QByteArray());
    // ... but the answer does come.
    QCOMPARE(line.client.read(5, 2000), char(4) + h.left(4));
}

void TestSimProtocol::dribbledAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::newRow("read cell") << readCell(0, 2040) << 2;
    QTest::newRow("version") << head(0, 8) << 5;
    QTest::newRow("read clock") << head(0, 13) << 20;
}

void TestSimProtocol::dribbledAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    Line line;
    QVERIFY(line.started);
    SimFaults f;
    f.dribble = true;
    line.sim.setFaults(f);
    // Whole within the client's 200 ms time-out, yet spread out: up to 20 ms
    // between bytes, closer for long answers.
    QElapsedTimer t;
    t.start();
    const QByteArray answer = line.client.exchange(request, length, 200);
    const qint64 ms = t.elapsed();
    QCOMPARE(answer.size(), length);
    // There are length - 1 gaps between the bytes. The version takes 4 * min(20, 30) = 80 ms, a
    // cell 1 * 20 = 20 ms and the clock 19 * min(20, 7) = 133 ms, each below the time-out.
    const qint64 spread = (length - 1) * std::min(20, 150 / length);
    QVERIFY2(ms >= spread, qPrintable(QStringLiteral("%1 ms < %2 ms").arg(ms).arg(spread)));
}

void TestSimProtocol::pacedAtLineSpeed_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::newRow("version, 5 + 5 bytes") << head(0, 8) << 5;
    QTest::newRow("read cell, 9 + 2 bytes") << readCell(0, 2040) << 2;
    QTest::newRow("write cell, 11 + 2 bytes") << writeCell(0, 20000, 1) << 2;
    QTest::newRow("read clock, 5 + 20 bytes") << head(0, 13) << 20;
}

void TestSimProtocol::pacedAtLineSpeed()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    Line line;
    QVERIFY(line.started);
    SimFaults f;
    f.paced = true;
    line.sim.setFaults(f);
    QElapsedTimer t;
    t.start();
    const QByteArray answer = line.client.exchange(request, length, 500);
    const qint64 us = t.nsecsElapsed() / 1000;
    QCOMPARE(answer.size(), length);
    // 11 bit times per byte at 9600 baud, both ways.
    const qint64 lineUs = (request.size() + length) * 11 * 1000000LL / 9600;
    // A lower bound, since a busy machine can only make the exchange slower. The version needs (5
    // + 5) * 11 bits, which is 11458 us, and read clock (5 + 20) * 11 bits, which is 28645 us.
    QVERIFY2(us >= lineUs, qPrintable(QStringLiteral("%1 us < %2 us").arg(us).arg(lineUs)));
}

void TestSimProtocol::silentAfterCells()
{
    Line line;
    QVERIFY(line.started);
    QCOMPARE(line.client.exchange(readCell(0, 1), 2).size(), 2); // before the faults: not counted
    SimFaults f;
    f.silentAfterCells = 3;
    line.sim.setFaults(f);
    QCOMPARE(line.client.exchange(head(0, 8), 5).size(), 5); // not a cell exchange
    for (int a : {2040, 2041, 2042})
        QCOMPARE(line.client.exchange(readCell(0, a), 2).size(), 2);
    QCOMPARE(line.client.exchange(readCell(0, 2043), 2, kSilenceMs), QByteArray());
    QCOMPARE(line.client.exchange(head(0, 8), 5, kSilenceMs), QByteArray());
    // The log keeps the read made before the faults were set, though it did not count toward the
    // three. The unanswered read of 2043 is missing.
    QCOMPARE(line.sim.cellAddressLog(), QVector<int>({1, 2040, 2041, 2042}));
    QVERIFY(line.sim.running());
}

void TestSimProtocol::closeAfterCells()
{
    Line line;
    QVERIFY(line.started);
    SimFaults f;
    f.closeAfterCells = 2;
    line.sim.setFaults(f);
    QCOMPARE(line.client.exchange(writeCell(0, 3000, 7), 2).size(), 2);
    QCOMPARE(line.client.exchange(readCell(0, 3000), 2).size(), 2);
    bool hangUp = false;
    line.client.clear();
    QVERIFY(line.client.write(readCell(0, 3001)));
    // The request after the two counted exchanges gets no answer but a hang-up, which the client
    // reports apart from a mere time-out.
    QCOMPARE(line.client.read(2, 2000, &hangUp), QByteArray());
    QVERIFY(hangUp);
    // Polled, because the simulator may still be finishing when the client sees the hang-up.
    QTRY_VERIFY(!line.sim.running());
    // Cleared so that the value checked below comes from this write. On a terminal whose other end
    // is gone, write() fails with EIO.
    errno = 0;
    QCOMPARE(::write(line.client.fd(), "\x90", 1), ssize_t(-1));
    QCOMPARE(errno, EIO);
    QCOMPARE(line.sim.cellExchanges(), 2);
    QCOMPARE(int(line.sim.byte(3000)), 7);

    // A new start serves a new line.
    QVERIFY(line.sim.start());
    QVERIFY(line.sim.running());
    line.sim.setFaults(SimFaults());
    // The client still holds the dead line, so it has to open the port under the name that the new
    // start gave it.
    QVERIFY(line.client.open(line.sim.portName()));
    QCOMPARE(line.client.exchange(head(0, 8), 5).size(), 5);
}

// A line that went away keeps its name while its analyzer lives: a new
// pseudo-terminal (another test's analyzer, running beside this one) never
// gets it, so a client trying the old name again is refused instead of
// reaching another analyzer.
void TestSimProtocol::goneLineKeepsItsName_data()
{
    QTest::addColumn<bool>("byFault");
    QTest::newRow("closed after cells") << true;
    QTest::newRow("stopped") << false;
}

void TestSimProtocol::goneLineKeepsItsName()
{
    QFETCH(bool, byFault);
    SimAnalyzer sim;
    QVERIFY(sim.start());
    const QString name = sim.portName();
    if (byFault) {
        term::Client client;
        QVERIFY(client.open(name));
        SimFaults f;
        // With 0 the very first cell request closes the line, so no answer is awaited and the test
        // goes straight on to watch running().
        f.closeAfterCells = 0;
        sim.setFaults(f);
        QVERIFY(client.write(readCell(0, 3000)));
        QTRY_VERIFY(!sim.running());
    } else {
        sim.stop();
    }
    // Its client has let go too; pseudo-terminals take the lowest free number.
    SimAnalyzer others[3];
    // The three stay alive to the end of the test, so each holds its own pseudo-terminal and the
    // next one has to take another. One alone might miss the old name by chance.
    for (SimAnalyzer &other : others) {
        QVERIFY(other.start());
        QVERIFY2(other.portName() != name, qPrintable(name));
    }
    term::Client again;
    QVERIFY(!again.open(name));
    QVERIFY(sim.start());
    // The rule binds the analyzer itself too: its own restart gets a fresh name.
    QVERIFY(sim.portName() != name);
}

void TestSimProtocol::stopIsPromptDuringDelay()
{
    Line line;
    QVERIFY(line.started);
    SimFaults f;
    f.delayMs = 60000;
    line.sim.setFaults(f);
    // The result does not matter. The request brings the simulator into its 60 s delay, and the
    // 100 ms give it time to get there before the stop.
    line.client.exchange(head(0, 8), 5, 100);
    QElapsedTimer t;
    t.start();
    line.sim.stop();
    QVERIFY(!line.sim.running());
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
}

void TestSimProtocol::loadImageFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray data(3000, '\0');
    // The value wraps at 256, so cell 37 holds 259 - 256 = 3. As 7 is odd, the pattern repeats
    // only after 256 cells, and a smaller shift in loading would show.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    QFile f(dir.filePath(QStringLiteral("short.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();

    SimAnalyzer sim;
    const DeviceImage before = sim.image();
    QVERIFY(!sim.loadImageFile(dir.filePath(QStringLiteral("missing.bin"))));
    QVERIFY(sim.image() == before);

    QVERIFY(sim.loadImageFile(f.fileName()));
    const DeviceImage img = sim.image();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(img.data()), 3000), data);
    // A file shorter than the image fills its start, and the cells behind it read 0xFF, not what
    // they held before.
    QVERIFY(std::all_of(img.begin() + 3000, img.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSimProtocol)
#include "tst_sim_protocol.moc"
