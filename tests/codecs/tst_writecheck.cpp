// The content check before a print template or indicator write: what an
// analyzer's version does not know, found in the bytes about to be sent.
#include "WriteCheck.h"

#include <QTest>

namespace {

// Template area: header, then `body` from 201; indicator words from 180.
DeviceImage Fixture(const QByteArray &body, const QList<int> &words)
{
    // Zero-filled, so every address that no row sets reads as 0x00, including whatever follows a
    // body that has no trailer.
    DeviceImage image{};
    const QByteArray head = QByteArray::fromHex("01"
                                                "1b7411"
                                                "1b6401"
                                                "0001");
    // The head is nine bytes and goes in before the body.
    std::copy(head.begin(), head.end(), image.begin() + kTemplateFirst);
    std::copy(body.begin(), body.end(), image.begin() + kTemplateBody);
    for (int slot = 0; slot < words.size(); ++slot) {
        // Words are stored low byte first, so 104 in slot 1 puts 0x68 at 182 and 0x00 at 183. Four
        // words fill 180 to 187.
        image[size_t(180 + 2 * slot)] = std::uint8_t(words[slot] & 0xFF);
        image[size_t(181 + 2 * slot)] = std::uint8_t(words[slot] >> 8);
    }
    return image;
}

QByteArray Pair(int code)
{
    // The zero is built by count because a "\0" literal would convert to an empty array.
    return QByteArray(1, '\0') + char(code);
}

// Holds both a GS (0x1D) and a 0x00 0x00 pair; two rows below test each of these ends on its own.
const QByteArray kTrailer = QByteArray::fromHex("1b6401"
                                                "1d5601"
                                                "0000");

// Template rows pass the choice in angle brackets, indicator rows pass it bare.
QString Refusal(const QString &choice)
{
    return "Параметр " + choice + " не существует в этой версии прибора";
}

} // namespace

class TstWriteCheck : public QObject {
    Q_OBJECT
private slots:
    void refusal_data();
    void refusal();
};

void TstWriteCheck::refusal_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<int>>("words");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("message"); // empty: the write may go
    // Template rows count from 1 and indicator slots from 0; -1 marks the one that does not apply.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("slot");

    const QList<int> plain = {80, 84, 88, 100};
    const QByteArray lactoseRow2 = "a\r\n" + Pair(13) + "\r\n" + kTrailer;
    // "a" and its line end make row 1, so the pair lands in row 2. Versions 3 and 4 are the two
    // sides of the limit for code 13.
    QTest::newRow("lactose in row 2, 3") << lactoseRow2 << plain << 192 << 1229 << 3 << Refusal("<Лактоза>") << 2 << -1;
    QTest::newRow("lactose in row 2, 4") << lactoseRow2 << plain << 192 << 1229 << 4 << "" << -1 << -1;
    QTest::newRow("lactose in row 2, 255") << lactoseRow2 << plain << 192 << 1229 << 255 << "" << -1 << -1;
    QTest::newRow("temperature, 3") << Pair(12) + "\r\n" + kTrailer << plain << 192 << 1229 << 3 << "" << -1 << -1;
    QTest::newRow("output signal, 0") << Pair(18) + "\r\n" + kTrailer << plain << 192 << 1229 << 0
                                      << Refusal("<Вых.сигнал>") << 1 << -1;
    // Code 10 is a line feed and code 13 a carriage return: neither counts as a line end.
    QTest::newRow("codes that look like line ends")
        << Pair(10) + "\r\n" + "x" + Pair(13) + Pair(10) + "\r\n" + Pair(14) + "\r\n" + kTrailer << plain << 192 << 1229
        << 3 << Refusal("<Лактоза>") << 2 << -1;
    QTest::newRow("after the trailer") << "a\r\n" + kTrailer + Pair(14) << plain << 192 << 1229 << 3 << "" << -1 << -1;
    QTest::newRow("after 0x00 0x00") << "a\r\n" + Pair(0) + Pair(14) << plain << 192 << 1229 << 3 << "" << -1 << -1;
    QTest::newRow("after a GS") << "a\x1d\r\n" + Pair(14) << plain << 192 << 1229 << 3 << "" << -1 << -1;
    // The window shows 48 lines, but the analyzer prints what follows them.
    QTest::newRow("row 60") << QByteArray("\r\n").repeated(59) + Pair(16) + "\r\n" + kTrailer << plain << 192 << 1229
                            << 3 << Refusal("<Т.замерзания>") << 60 << -1;
    QTest::newRow("end marker code, off-list code")
        << Pair(19) + Pair(40) + "\r\n" + kTrailer << plain << 192 << 1229 << 3 << "" << -1 << -1;
    // A range inside the body is walked from its own first byte.
    const QByteArray salts = QByteArray("0123456789") + Pair(14) + "\r\n" + kTrailer;
    // The digits fill 201 to 210, so the pair's zero is at 211 and its code at 212.
    QTest::newRow("part holding the pair") << salts << plain << 205 << 215 << 3 << Refusal("<Соли>") << 1 << -1;
    QTest::newRow("part before the pair") << salts << plain << 192 << 210 << 3 << "" << -1 << -1;
    // The range stops on the zero at 211; without the code at 212 there is nothing to refuse.
    QTest::newRow("pair cut by the range end") << salts << plain << 201 << 211 << 3 << "" << -1 << -1;
    QTest::newRow("part after the pair") << salts << plain << 213 << 230 << 3 << "" << -1 << -1;

    QTest::newRow("indicator lactose in slot 2, 3")
        << kTrailer << QList<int>{80, 104, 88, 100} << 180 << 187 << 3 << Refusal("Лактоза") << -1 << 1;
    QTest::newRow("indicator lactose in slot 2, 4")
        << kTrailer << QList<int>{80, 104, 88, 100} << 180 << 187 << 4 << "" << -1 << -1;
    // One slot is reported, the lowest refused: 127 in slot 1, whatever 112 in slot 2 would give.
    QTest::newRow("indicator first refused slot")
        << kTrailer << QList<int>{80, 127, 112, 100} << 180 << 187 << 3 << Refusal("Вых.сигнал") << -1 << 1;
    QTest::newRow("indicator added water, 3")
        << kTrailer << QList<int>{103, 100, 77, 80} << 180 << 187 << 3 << "" << -1 << -1;
    QTest::newRow("indicator words of no choice")
        << kTrailer << QList<int>{76, 128, 0, 0xFFFF} << 180 << 187 << 3 << "" << -1 << -1;
    // Starts at 184, just past the refused word at 182 and 183.
    QTest::newRow("indicator slot outside the range")
        << kTrailer << QList<int>{80, 104, 88, 100} << 184 << 187 << 3 << "" << -1 << -1;
    // Takes in only the low byte of slot 1, at 182; a word cut by the range is not judged.
    QTest::newRow("indicator slot half in the range")
        << kTrailer << QList<int>{80, 104, 88, 100} << 180 << 182 << 3 << "" << -1 << -1;
    // The same body is refused at version 3 when the range covers it.
    QTest::newRow("indicator range leaves the template alone")
        << lactoseRow2 << plain << 180 << 187 << 3 << "" << -1 << -1;
}

void TstWriteCheck::refusal()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<int>, words);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, version);
    QFETCH(QString, message);
    QFETCH(int, row);
    QFETCH(int, slot);
    const std::optional<WriteRefusal> refused =
        ContentRefusal(Fixture(body, words), {first, last}, std::uint8_t(version));
    // Must come before the fields are read: a failed compare leaves the function, so a missing
    // refusal is not dereferenced below.
    QCOMPARE(refused.has_value(), !message.isEmpty());
    if (!refused)
        return;
    QCOMPARE(refused->message, message);
    QCOMPARE(refused->templateRow, row);
    QCOMPARE(refused->indicatorSlot, slot);
}

QTEST_APPLESS_MAIN(TstWriteCheck)
#include "tst_writecheck.moc"
