// The default memory of each simulated model must hold valid areas that the
// windows can decode.
#include "CodePage.h"
#include "FPConvert.h"
#include "SimAnalyzer.h"

#include <QtTest>

// The tests build the default memory image of a simulated model and check it at fixed addresses:
// firmware text, print template, indicator words and record areas. The small helpers turn raw
// cells into byte strings, words and numbers, and the record test derives its slot addresses from
// the field letters stored in the image itself. The _data functions supply the model and the
// expected limits for the tests that run on more than one area. Each test makes its own image, so
// the tests share no state and can run in any order.
Q_DECLARE_METATYPE(SimAnalyzer::Model)

namespace {

// Both ends are included, so area(img, 2040, 2044) gives five bytes. The range is not checked
// here; callers must keep it inside the image.
QByteArray area(const DeviceImage &img, int first, int last)
{
    return QByteArray(reinterpret_cast<const char *>(img.data()) + first, last - first + 1);
}

// Low byte first: cells 0x34, 0x12 give 0x1234. The shift binds tighter than the OR.
int word(const DeviceImage &img, int at)
{
    return img[size_t(at)] | img[size_t(at) + 1] << 8;
}

bool bcdOk(std::uint8_t b)
{
    return (b >> 4) <= 9 && (b & 0x0F) <= 9;
}
// 0x59 gives 59. Call bcdOk first, because 0x5A would pass through as 60.
int fromBcd(std::uint8_t b)
{
    return (b >> 4) * 10 + (b & 0x0F);
}

// Bytes one field takes in a record. An unknown letter gives 0, so it must be rejected before
// widths are summed or used to step through a record.
int width(char letter)
{
    switch (letter) {
    case 'B':
        return 1;
    case 'W':
    case 'T':
        return 2;
    case 'D':
        return 3;
    case 'F':
    case 'I':
        return 4;
    default:
        return 0;
    }
}

} // namespace

class TestSimImages : public QObject {
    Q_OBJECT

private slots:
    void identity_data();
    void identity();
    void milkPrintTemplate();
    void milkIndicatorWords();
    void recordAreas_data();
    void recordAreas();
};

void TestSimImages::identity_data()
{
    QTest::addColumn<SimAnalyzer::Model>("model");
    QTest::addColumn<QByteArray>("firmwarePrefix");
    QTest::newRow("milk") << SimAnalyzer::Model::Milk << QByteArray("v47");
    QTest::newRow("beverage") << SimAnalyzer::Model::Beverage << QByteArray("s4");
}

void TestSimImages::identity()
{
    QFETCH(SimAnalyzer::Model, model);
    QFETCH(QByteArray, firmwarePrefix);
    const DeviceImage img = SimAnalyzer::defaultImage(model);
    const QByteArray firmware = area(img, 2040, 2044);
    QVERIFY2(firmware.startsWith(firmwarePrefix), firmware.constData());
    for (char c : firmware)
        QVERIFY(c >= 0x21 && c < 0x7F);
    QCOMPARE(word(img, 4), 0);
    if (model == SimAnalyzer::Model::Beverage) {
        QVERIFY(img[7] >= 64); // an opened file must pass the identity test
        QCOMPARE(firmware.at(1), '4');
    }
    // The simulator starts with this memory and its model's version code.
    SimAnalyzer sim(model);
    QVERIFY(sim.image() == img);
    QCOMPARE(int(sim.version()), model == SimAnalyzer::Model::Milk ? 4 : 64);
    QCOMPARE(int(sim.deviceNumber()), 0);
}

// Checks the template in memory order: the count at 192, the header at 193 to 200, the body from
// 201, then a trailer that starts where the body walk stops.
void TestSimImages::milkPrintTemplate()
{
    const DeviceImage img = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    QVERIFY(img[192] >= 1 && img[192] <= 15);
    const QByteArray header = area(img, 193, 200);
    QCOMPARE(header.left(5), QByteArray("\x1B\x74\x11\x1B\x64"));
    QVERIFY(header[5] >= 1 && header[5] <= 15);
    // The explicit length is needed: without it the literal would end at its leading zero and give
    // an empty array.
    QCOMPARE(header.mid(6), QByteArray("\x00\x01", 2));

    // Walk the body as the printer does: text, 00 c pairs, CR LF line ends.
    QStringList lines;
    QList<int> codes;
    QList<int> codesInsideLine;
    QByteArray text;
    // Declared outside the loop because the trailer checks start from the 0x1B on which the walk
    // stops.
    int p = 201;
    for (; p <= 1229; ++p) {
        const std::uint8_t b = img[size_t(p)];
        if (b == 0x1B)
            break;
        QVERIFY2(b != 0x1D && !(b == 0x00 && img[size_t(p) + 1] == 0x00), "body ends without trailer");
        if (b == 0x00) {
            // Steps onto the code byte, so the loop's own increment then passes it. Codes are kept
            // out of the text, and one directly before CR is not counted as inside a line.
            const int c = img[size_t(++p)];
            codes << c;
            if (img[size_t(p) + 1] != 0x0D)
                codesInsideLine << c;
        } else if (b == 0x0D) {
            // The increment inside the macro is sound because QCOMPARE evaluates its argument
            // once; it moves p onto the line feed.
            QCOMPARE(int(img[size_t(++p)]), 0x0A);
            lines << CodePageText(CodePage::Cp866, text);
            text.clear();
        } else {
            QVERIFY2(b != 0x0A, "lone line feed");
            text.append(char(b));
        }
    }
    // Text left over here would mean a last line without CR LF.
    QVERIFY(text.isEmpty());
    QVERIFY(lines.size() >= 6);
    QVERIFY(lines.join('\n').contains(QStringLiteral("ПРОТОКОЛ АНАЛИЗА")));
    QVERIFY(std::none_of(lines.begin(), lines.end(),
                         [](const QString &l) { return l.contains(QChar::ReplacementCharacter); }));
    for (int c : {7, 8, 9, 10})
        QVERIFY2(codes.contains(c), qPrintable(QString::number(c)));
    for (int c : codes)
        QVERIFY(c >= 6 && c <= 18);
    QVERIFY(codesInsideLine.contains(10)); // the line-feed code inside text

    const QByteArray trailer = area(img, p, p + 7);
    QCOMPARE(trailer.left(2), QByteArray("\x1B\x64"));
    QVERIFY(trailer[2] >= 1 && trailer[2] <= 15);
    QCOMPARE(trailer.mid(3), QByteArray("\x1D\x56\x01\x00\x00", 5));
    // The trailer takes eight bytes, p to p + 7, and the rest up to 1229 must be zero. With p =
    // 1000 that is cells 1008 to 1229, 222 bytes.
    QCOMPARE(area(img, p + 8, 1229), QByteArray(1229 - p - 7, '\0'));
}

void TestSimImages::milkIndicatorWords()
{
    const DeviceImage img = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    for (int at = 180; at <= 186; at += 2) {
        const int w = word(img, at);
        QVERIFY2(w >= 80 && w <= 124 && w % 4 == 0, qPrintable(QString::number(w)));
    }
}

void TestSimImages::recordAreas_data()
{
    QTest::addColumn<SimAnalyzer::Model>("model");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("readLast");
    QTest::addColumn<QByteArray>("letters"); // allowed field letters
    QTest::newRow("milk log") << SimAnalyzer::Model::Milk << 15382 << kImageSize - 1 << QByteArray("BWTDF");
    QTest::newRow("beverage notepad") << SimAnalyzer::Model::Beverage << 7168 << 8382 << QByteArray("BWTDFI");
    QTest::newRow("beverage measurements") << SimAnalyzer::Model::Beverage << 8382 << 20216 << QByteArray("BWTDFI");
}

void TestSimImages::recordAreas()
{
    QFETCH(SimAnalyzer::Model, model);
    QFETCH(int, address);
    QFETCH(int, readLast);
    QFETCH(QByteArray, letters);
    const bool milk = model == SimAnalyzer::Model::Milk;
    const DeviceImage img = SimAnalyzer::defaultImage(model);

    // An area holds the field count n, n letters, the slot count, the index of the newest slot,
    // then the slots. With address 15382 and n = 10 the letters end at 15392, the two counters are
    // at 15393 and 15394, and slot 0 starts at 15395.
    const int n = img[size_t(address)];
    QVERIFY(n > 0 && n < 255);
    const QByteArray fields = area(img, address + 1, address + n);
    int size = 0;
    for (char c : fields) {
        QVERIFY2(letters.contains(c), qPrintable(QString(QLatin1Char(c))));
        size += width(c);
    }
    for (char c : QByteArray("BWTDF"))
        QVERIFY2(fields.contains(c), qPrintable(QString(QLatin1Char(c))));
    QVERIFY(size < 256);
    const int slots_ = img[size_t(address + n + 1)];
    const int newest = img[size_t(address + n + 2)];
    QVERIFY(slots_ >= 12);
    QVERIFY(newest < slots_);
    const int slot0 = address + n + 3;
    // The last byte of the last slot must still lie within the range that is read.
    QVERIFY(slot0 + slots_ * size - 1 <= readLast);

    // Oldest to newest: every field valid, time stamps never going back.
    QDateTime previous;
    for (int r = 0; r < slots_; ++r) {
        // The slots form a ring, and the one after the newest is the oldest. With 12 slots and
        // newest = 2 the walk starts at slot 3, wraps to 0 at r = 9 and ends at slot 2.
        int p = slot0 + size * ((newest + 1 + r) % slots_);
        QDate date;
        QTime time;
        for (char c : fields) {
            const std::uint8_t *b = img.data() + p;
            if (c == 'F') {
                const auto v = DecodeDeviceFloat(DeviceFloatWord(b));
                QVERIFY(v.has_value());
                QVERIFY(*v >= 0 && *v < 2000);
            } else if (c == 'T') {
                // Minutes come first, then hours. For 14:30 the milk model holds 0x30, 0x14 in BCD
                // and the beverage model holds plain 30, 14.
                if (milk) {
                    QVERIFY(bcdOk(b[0]) && bcdOk(b[1]));
                    time = QTime(fromBcd(b[1]), fromBcd(b[0]));
                } else {
                    time = QTime(b[1], b[0]);
                }
            } else if (c == 'D') {
                // Day, month, then years since 2000, again BCD only in the milk model.
                if (milk) {
                    QVERIFY(bcdOk(b[0]) && bcdOk(b[1]) && bcdOk(b[2]));
                    date = QDate(2000 + fromBcd(b[2]), fromBcd(b[1]), fromBcd(b[0]));
                } else {
                    date = QDate(2000 + b[2], b[1], b[0]);
                }
            }
            // Fields whose values are not checked must be stepped over too, or the next field
            // would be read from the wrong cell.
            p += width(c);
        }
        QVERIFY(date.isValid());
        QVERIFY(time.isValid());
        const QDateTime stamp(date, time);
        // The first record has no predecessor. Equal stamps are accepted, so two records may share
        // a minute.
        if (previous.isValid())
            QVERIFY2(previous <= stamp, qPrintable(QString::number(r)));
        previous = stamp;
    }
}

QTEST_GUILESS_MAIN(TestSimImages)
#include "tst_sim_images.moc"
