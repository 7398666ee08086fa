// Byte-level frames of the analyzer protocol.
#include "ByteList.h"
#include "Protocol.h"

#include <QtTest>

using testsupport::bytes;

using namespace wire;

// Each test slot has a slot of the same name ending in _data that fills its table, and Qt Test
// runs the test once per row. The codec functions work on plain byte arrays, so expected frames
// are written out by hand rather than built with the code under test.
class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void versionAnswer_data();
    void versionAnswer();
    void writeCellAnswer_data();
    void writeCellAnswer();
    void readCellAnswer();
    void parityMarks_data();
    void parityMarks();
    void clockBytesLayout_data();
    void clockBytesLayout();
    void readClockAnswer_data();
    void readClockAnswer();
    void dateTimeValues();
};

void TestProtocol::requests_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");
    // The device number goes out as four nibbles, lowest first, the first marked with 0x90 and the
    // other three with 0xA0. So 0x1234 gives 0x94, 0xA3, 0xA2, 0xA1, and the command byte 8
    // follows unmarked.
    QTest::newRow("head of device 0x1234") << requestHead(0x1234, CmdVersion) << bytes({0x94, 0xA3, 0xA2, 0xA1, 8});
    QTest::newRow("head of device 0xFFFF") << requestHead(0xFFFF, CmdReadClock) << bytes({0x9F, 0xAF, 0xAF, 0xAF, 13});
    // The address follows the head as four nibbles, lowest first, each marked with 0x80: 2047 is
    // 0x07FF, hence 0x8F, 0x8F, 0x87, 0x80. It is the last address that command 10 reads.
    QTest::newRow("read 2047 is the low bank")
        << readCellRequest(0, 2047) << bytes({0x90, 0xA0, 0xA0, 0xA0, 10, 0x8F, 0x8F, 0x87, 0x80});
    // From 2048 on, the command is 11 and the address counts from the start of the high bank, so
    // 2048 - 2048 = 0 is sent.
    QTest::newRow("read 2048 is high-bank 0")
        << readCellRequest(0, 2048) << bytes({0x90, 0xA0, 0xA0, 0xA0, 11, 0x80, 0x80, 0x80, 0x80});
    // 34815 - 2048 = 32767, or 0x7FFF, so the highest nibble sent is 7.
    QTest::newRow("read 34815 is high-bank 32767")
        << readCellRequest(0, 34815) << bytes({0x90, 0xA0, 0xA0, 0xA0, 11, 0x8F, 0x8F, 0x8F, 0x87});
    // Value nibbles carry the same 0x80 mark as the address nibbles: 0xA5 becomes 0x85, then 0x8A.
    // Command 1 writes the low bank.
    QTest::newRow("write 0xA5 to 0 sends value nibbles low first")
        << writeCellRequest(7, 0, 0xA5) << bytes({0x97, 0xA0, 0xA0, 0xA0, 1, 0x80, 0x80, 0x80, 0x80, 0x85, 0x8A});
    QTest::newRow("write to 2048 uses command 2")
        << writeCellRequest(0, 2048, 0x00) << bytes({0x90, 0xA0, 0xA0, 0xA0, 2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
}

void TestProtocol::requests()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    // Comparing as hex text makes a failure print the frames in readable form.
    QCOMPARE(actual.toHex(' '), expected.toHex(' '));
}

void TestProtocol::versionAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    // An answer is the version byte followed by an echo of the first four head bytes. The command
    // byte, fifth in the head, is not echoed, hence left(4).
    const QByteArray head = requestHead(0x1234, CmdVersion);
    QTest::newRow("echo matches") << (bytes({0x41}) + head.left(4)) << 65;
    QTest::newRow("whole byte, nothing masked") << (bytes({0xFF}) + head.left(4)) << 255;
    QByteArray bad = bytes({0x41}) + head.left(4);
    // Index 3 is the third echo byte, 0xA2 in a good answer, because the version byte stands at
    // index 0.
    bad[3] = char(0xA3);
    QTest::newRow("one echo byte changed") << bad << 0;
    QTest::newRow("a byte short") << (bytes({0x41}) + head.left(3)) << 0;
    QTest::newRow("nothing") << QByteArray() << 0;
}

void TestProtocol::versionAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    // A refused answer decodes to 0, so the accepted rows use codes other than 0.
    QCOMPARE(int(decodeVersionAnswer(answer, requestHead(0x1234, CmdVersion))), code);
}

void TestProtocol::writeCellAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exact echo with marks") << bytes({0x85, 0x8A}) << true;
    // Unlike the read answer, whose high nibbles are ignored, the write echo is compared as whole
    // bytes, marks included.
    QTest::newRow("echo without marks") << bytes({0x05, 0x0A}) << false;
    QTest::newRow("swapped nibbles") << bytes({0x8A, 0x85}) << false;
    QTest::newRow("short") << bytes({0x85}) << false;
}

void TestProtocol::writeCellAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, accepted);
    // Writing 0xA5 ends the request with 0x85, 0x8A, and these two bytes are what the answer has
    // to repeat. The address 100 plays no part in the echo.
    QCOMPARE(checkWriteCellAnswer(answer, writeCellRequest(0, 100, 0xA5)), accepted);
}

// The first byte holds the low half of the value and the second the high half: 0x35 gives 5 and
// 0xFA gives 0xA, together 0xA5.
void TestProtocol::readCellAnswer()
{
    // Only the low nibbles carry the value.
    QCOMPARE(int(decodeReadCellAnswer(bytes({0x35, 0xFA}))), 0xA5);
    QCOMPARE(int(decodeReadCellAnswer(bytes({0x80, 0x80}))), 0);
    QCOMPARE(int(decodeReadCellAnswer(bytes({0x8F, 0x8F}))), 0xFF);
}

void TestProtocol::parityMarks_data()
{
    QTest::addColumn<QByteArray>("line");  // as the port hands it over
    QTest::addColumn<QByteArray>("bytes"); // what was sent
    QTest::addColumn<int>("errorAt");      // index in `line` of the damaged byte; -1: none
    QTest::addColumn<bool>("pendingAtEnd");
    QTest::newRow("plain bytes") << bytes({0x85, 0x8A}) << bytes({0x85, 0x8A}) << -1 << false;
    // 0xFF starts an escape in the port's marking, so a received 0xFF arrives doubled and has to
    // count as one byte.
    QTest::newRow("0xFF doubled") << bytes({0xFF, 0xFF, 0x8A}) << bytes({0xFF, 0x8A}) << -1 << false;
    QTest::newRow("two 0xFF") << bytes({0xFF, 0xFF, 0xFF, 0xFF}) << bytes({0xFF, 0xFF}) << -1 << false;
    // 0xFF, 0x00 announces a damaged byte, which comes third. The error is therefore raised at
    // index 3, on 0x8A, and that byte is not handed on.
    QTest::newRow("parity error") << bytes({0x85, 0xFF, 0x00, 0x8A}) << bytes({0x85}) << 3 << false;
    QTest::newRow("break") << bytes({0xFF, 0x00, 0x00}) << QByteArray() << 2 << false;
    // A lone 0xFF at the end is no byte yet. It stays pending, since the next byte decides what it
    // means.
    QTest::newRow("escape cut off") << bytes({0x85, 0xFF}) << bytes({0x85}) << -1 << true;
    QTest::newRow("no such escape") << bytes({0xFF, 0x41}) << QByteArray() << 1 << false;
}

void TestProtocol::parityMarks()
{
    QFETCH(QByteArray, line);
    // This local hides the bytes() helper for the rest of the function.
    QFETCH(QByteArray, bytes);
    QFETCH(int, errorAt);
    QFETCH(bool, pendingAtEnd);
    ParityMarks marks;
    QByteArray got;
    int error = -1;
    // Feeding stops at the first error, so the result holds just the bytes received before it.
    for (int i = 0; i < line.size() && error < 0; ++i) {
        std::uint8_t out = 0;
        switch (marks.feed(std::uint8_t(line[i]), &out)) {
        case ParityMarks::Byte:
            got.append(char(out));
            break;
        case ParityMarks::Pending:
            break;
        case ParityMarks::LineError:
            error = i;
            break;
        }
    }
    QCOMPARE(got, bytes);
    QCOMPARE(error, errorAt);
    QCOMPARE(marks.pending(), pendingAtEnd);
}

void TestProtocol::clockBytesLayout_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QByteArray>("expected");
    // The clock takes two decimal digits per byte, written as hex digits, in the order second,
    // minute, hour, day, month, weekday, year, and then a zero. So 21 hours is 0x21, and Sunday is
    // day 1.
    QTest::newRow("Sunday 7 June 2015 21:05:09")
        << QDateTime(QDate(2015, 6, 7), QTime(21, 5, 9)) << bytes({0x09, 0x05, 0x21, 0x07, 0x06, 0x01, 0x15, 0x00});
    QTest::newRow("Saturday 31 Dec 2039 23:59:59")
        << QDateTime(QDate(2039, 12, 31), QTime(23, 59, 59)) << bytes({0x59, 0x59, 0x23, 0x31, 0x12, 0x07, 0x39, 0x00});
    // Monday is 2, and of the year 2001 just the last two digits are sent.
    QTest::newRow("Monday 1 Jan 2001 midnight")
        << QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0)) << bytes({0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x01, 0x00});
}

void TestProtocol::clockBytesLayout()
{
    QFETCH(QDateTime, when);
    QFETCH(QByteArray, expected);
    QCOMPARE(clockBytes(when).toHex(' '), expected.toHex(' '));
}

void TestProtocol::readClockAnswer_data()
{
    QTest::addColumn<QByteArray>("clock16");
    QTest::addColumn<QDateTime>("expected"); // invalid = refused
    // 21:05:09 on 7 June 2015, low nibble first.
    const QByteArray june =
        bytes({0x89, 0x80, 0x85, 0x80, 0x81, 0x82, 0x87, 0x80, 0x86, 0x80, 0x81, 0x80, 0x85, 0x81, 0x80, 0x80});
    // The sixteen bytes are eight pairs in the order of the clock layout, units before tens, each
    // marked with 0x80. The hour pair 0x81, 0x82 reads as 21; dropping bits of the tens digit
    // would lose the 2.
    QTest::newRow("hours 20..23 keep their tens") << june << QDateTime(QDate(2015, 6, 7), QTime(21, 5, 9));
    // The weekday pair says 1, a Sunday, though this date is a Thursday. The weekday is thus not
    // held against the date.
    QTest::newRow("23:59:59 on 31 Dec 2099")
        << bytes({0x89, 0x85, 0x89, 0x85, 0x83, 0x82, 0x81, 0x83, 0x82, 0x81, 0x81, 0x80, 0x89, 0x89, 0x80, 0x80})
        << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59));
    QByteArray month13 = june;
    // Bytes 8 and 9 are the month's units and tens, here 3 and 1.
    month13[8] = char(0x83);
    month13[9] = char(0x81);
    QTest::newRow("month 13") << month13 << QDateTime();
    QByteArray low = june;
    // Byte 10 belongs to the weekday. A missing mark refuses the answer even there.
    low[10] = char(0x01);
    QTest::newRow("a byte below 0x80") << low << QDateTime();
    QByteArray feb30 = june;
    // Day 30 and month 2 are each in range by themselves, so the date has to be checked as a
    // whole.
    feb30[6] = char(0x80);
    feb30[7] = char(0x83);
    feb30[8] = char(0x82);
    QTest::newRow("30 February") << feb30 << QDateTime();
    QByteArray hour24 = june;
    hour24[4] = char(0x84);
    QTest::newRow("hour 24") << hour24 << QDateTime();
    QByteArray minute60 = june;
    minute60[2] = char(0x80);
    minute60[3] = char(0x86);
    QTest::newRow("minute 60") << minute60 << QDateTime();
}

void TestProtocol::readClockAnswer()
{
    QFETCH(QByteArray, clock16);
    QFETCH(QDateTime, expected);
    const QByteArray head = requestHead(3, CmdReadClock);
    const double v = decodeReadClockAnswer(clock16 + head.left(4), head);
    // Refusal is the value 0.0. The return keeps the echo checks below to rows with a good clock,
    // where a 0.0 can come from nothing but the echo.
    if (!expected.isValid()) {
        QCOMPARE(v, 0.0);
        return;
    }
    QCOMPARE(fromDateTimeValue(v), expected);
    // The echo is checked as well.
    QByteArray badEcho = clock16 + head.left(4);
    // Index 19 is the last of the four echo bytes that follow the sixteen clock bytes.
    badEcho[19] = char(0xA1);
    QCOMPARE(decodeReadClockAnswer(badEcho, head), 0.0);
    QCOMPARE(decodeReadClockAnswer(clock16 + head.left(3), head), 0.0);
}

void TestProtocol::dateTimeValues()
{
    // Values count days from 30 December 1899, with the time as a fraction of a day: noon on 1
    // January 1900 is 2 days and a half, 2.5.
    QCOMPARE(toDateTimeValue(QDate(1899, 12, 30), QTime(0, 0)), 0.0);
    QCOMPARE(toDateTimeValue(QDate(1900, 1, 1), QTime(12, 0)), 2.5);
    QCOMPARE(fromDateTimeValue(2.5), QDateTime(QDate(1900, 1, 1), QTime(12, 0)));
    // Day zero itself does not convert back, which fits 0.0 being the mark of a refused clock
    // answer.
    QVERIFY(!fromDateTimeValue(0).isValid());
    // 86399/86400 of a day has no exact binary form, so the way back has to recover the whole
    // second.
    const QDateTime t(QDate(2026, 12, 16), QTime(23, 59, 59));
    QCOMPARE(fromDateTimeValue(toDateTimeValue(t)), t);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
