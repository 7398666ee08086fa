/*
 * Checks the printing template stored in a device image, in both directions: image to rows and
 * counts, and rows and counts back to bytes. The show tests build an area by hand with
 * TemplateImage() and decode it; the store tests encode a view and compare the area byte for byte;
 * the round trip joins the two. The area at 192..1229 is a count of copies, a header of 8 bytes,
 * the body of rows from 201 on, and a trailer of 8 bytes placed right after the last row. Where
 * the body ends therefore decides where the trailer and its count lie.
 */
#include "ListStrings.h"
#include "PrintTemplate.h"

#include <QTest>
#include <memory>

namespace {

// Addresses 193..200. The sixth byte, at 198, is the number of lines before, so a test comparing
// with this header has to store 3 there.
const QByteArray kHeader = QByteArray::fromHex("1b74111b6403"
                                               "0001"); // lines before 3

QByteArray Trailer(int linesAfter)
{
    // Eight bytes, the count being the third. The decoder reads it two places after the point
    // where the body ends.
    return QByteArray::fromHex("1b64") + char(linesAfter) + QByteArray::fromHex("1d56010000");
}

// An image whose template area holds copies, the header, `body` and `tail`.
std::unique_ptr<DeviceImage> TemplateImage(const QByteArray &body, const QByteArray &tail = Trailer(2))
{
    auto image = std::make_unique<DeviceImage>();
    image->fill(0);
    const QByteArray area = char(4) + kHeader + body + tail;
    std::copy(area.begin(), area.end(), image->begin() + kTemplateFirst);
    return image;
}

// Both ends are inclusive, hence the + 1. The bytes are copied, so a result stays valid when the
// image is encoded anew.
QByteArray Area(const DeviceImage &image, int from = kTemplateFirst, int to = kTemplateLast)
{
    return QByteArray(reinterpret_cast<const char *>(image.data() + from), to - from + 1);
}

QString Choice(int index)
{
    return PrintChoices().at(index);
}

const QString kEnd = QStringLiteral("<Конец чека>");

} // namespace

class TstPrintTemplate : public QObject {
    Q_OBJECT
private slots:
    void show_data();
    void show();
    void showManyLines();
    void showAreaWithoutStop();
    void storeBody_data();
    void storeBody();
    void storeCounts_data();
    void storeCounts();
    void versionCheck_data();
    void versionCheck();
    void roundTrip();
    void tooLong();
    void rowTextBytes_data();
    void rowTextBytes();
};

void TstPrintTemplate::show_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("texts");   // rows 1..
    QTest::addColumn<QStringList>("choices"); // rows 1..
    QTest::addColumn<int>("linesAfter");
    // Row 1 is ABC up to its line end; row 2 has no text, only the pair 00 07. The trailer
    // follows, so row 3 carries the end marker.
    QTest::newRow("example") << QByteArray::fromHex("4142430d0a00070d0a") << QStringList{"ABC", "", ""}
                             << QStringList{"", "<Жир>", kEnd} << 2;
    // The pair 00 08 is lifted out and the text on both sides joined, so its place in the line is
    // not kept. The literal is split because C would otherwise be read as part of the hex escape,
    // and the length is given because of the zero byte.
    QTest::newRow("placeholder inside a line") << QByteArray("AB\x00\x08"
                                                             "CD\r\n",
                                                             8)
                                               << QStringList{"ABCD", ""} << QStringList{"<Белок>", kEnd} << 2;
    // The byte after 0x00 is always a code. Taking 0x0A or 0x0D there for a line end would cut the
    // row in two.
    QTest::newRow("codes 10 and 13 are no line ends")
        << QByteArray("X\x00\x0a\r\nY\x00\x0d\r\n", 10) << QStringList{"X", "Y", ""}
        << QStringList{"<СОМО>", "<Лактоза>", kEnd} << 2;
    QTest::newRow("code 866 text") << QByteArray::fromHex("86a8e00d0a") << QStringList{"Жир", ""}
                                   << QStringList{"", kEnd} << 2;
    // Codes 5 and 20 name no placeholder; the whole pair is skipped, so the code byte does not
    // turn up as text.
    QTest::newRow("unknown codes skipped")
        << QByteArray("A\x00\x05\x00\x14\r\n", 7) << QStringList{"A", ""} << QStringList{"", kEnd} << 2;
    // Only a line closed by its line end becomes a row; what stands between the last one and the
    // trailer is lost.
    QTest::newRow("line without its end dropped")
        << QByteArray("A\r\nlost") << QStringList{"A", ""} << QStringList{"", kEnd} << 2;
}

void TstPrintTemplate::show()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, choices);
    QFETCH(int, linesAfter);
    const auto image = TemplateImage(body);
    const PrintTemplateView view = DecodePrintTemplate(*image);
    QCOMPARE(view.copies, 4);
    QCOMPARE(view.linesBefore, 3);
    QCOMPARE(view.linesAfter, linesAfter);
    // All the remaining rows are checked too: value() gives an empty string past the end of a
    // list, so a row filled by mistake fails.
    for (int row = 1; row < kTemplateRows; ++row) {
        QCOMPARE(view.text[row], texts.value(row - 1));
        QCOMPARE(view.choice[row], choices.value(row - 1));
    }
}

void TstPrintTemplate::showManyLines()
{
    QByteArray body;
    // More lines than the view can show. Rows 1 to 48 take text and row 49 is left for the end
    // marker.
    for (int i = 0; i < 60; ++i)
        body += "L\r\n";
    const auto image = TemplateImage(body);
    const PrintTemplateView view = DecodePrintTemplate(*image);
    for (int row = 1; row <= 48; ++row)
        QCOMPARE(view.text[row], QString("L"));
    QCOMPARE(view.choice[48], QString());
    QCOMPARE(view.text[49], QString());
    QCOMPARE(view.choice[49], kEnd);
    // The walk ends at the 49th line (address 345); two places on is its 0x0A.
    QCOMPARE(view.linesAfter, 0x0A);
}

void TstPrintTemplate::showAreaWithoutStop()
{
    // Body bytes up to 1229 and a line end right after the area: the walk
    // must not look past 1229.
    auto image = TemplateImage(QByteArray(kTemplateLast - kTemplateBody + 1, 'A'), QByteArray());
    image->at(kTemplateLast + 1) = 0x0A;
    PrintTemplateView view = DecodePrintTemplate(*image);
    QCOMPARE(view.text[1], QString());
    QCOMPARE(view.choice[1], kEnd);
    QCOMPARE(view.linesAfter, 0);

    // A lone 0x00 as the last byte of the area.
    image->at(kTemplateLast) = 0x00;
    // The code belonging to that 0x00 would lie at 1230, outside the area, and must not be
    // fetched.
    image->at(kTemplateLast + 1) = 0x00;
    view = DecodePrintTemplate(*image);
    QCOMPARE(view.choice[1], kEnd);
    QCOMPARE(view.linesAfter, 0);
}

void TstPrintTemplate::storeBody_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QByteArray>("body"); // from 201 up to the trailer
    // Without an end marker all 49 rows are written, each as a bare line end.
    QTest::newRow("all rows empty") << QStringList{} << QStringList{} << QByteArray("\r\n").repeated(49);
    // The body is empty and the trailer starts right at 201; the row holding the marker does not
    // store its text.
    QTest::newRow("end marker in row 1") << QStringList{"ignored"} << QStringList{kEnd} << QByteArray();
    QTest::newRow("end marker row drops its text")
        << QStringList{"A", "B", "C"} << QStringList{"", kEnd, ""} << QByteArray("A\r\n");
    // A row's placeholder is always stored behind its text, just before the line end. A line read
    // as AB, code, CD is therefore written back as ABCD, code.
    QTest::newRow("placeholder after the text")
        << QStringList{"ABCD", ""} << QStringList{"<Белок>", kEnd} << QByteArray("ABCD\x00\x08\r\n", 8);
    QTest::newRow("blank lines survive") << QStringList{"", "x", ""} << QStringList{"", "", kEnd}
                                         << QByteArray("\r\nx\r\n");
    QTest::newRow("code 866") << QStringList{"Жир"} << QStringList{"", kEnd} << QByteArray::fromHex("86a8e00d0a");
    // A choice that is not in the list is left out, and the row keeps its text.
    QTest::newRow("unknown choice text stores no code")
        << QStringList{"a"} << QStringList{"typed", kEnd} << QByteArray("a\r\n");
}

void TstPrintTemplate::storeBody()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, choices);
    QFETCH(QByteArray, body);
    DeviceImage image;
    // A filler that differs from the zeros and the template bytes, so a byte the encoder should
    // have written but did not shows up, as does a write outside the area.
    image.fill(0xEE);
    PrintTemplateView view;
    for (int row = 1; row < kTemplateRows; ++row) {
        view.text[row] = texts.value(row - 1);
        view.choice[row] = choices.value(row - 1);
    }
    view.linesBefore = 3;
    view.linesAfter = 5;
    view.copies = 2;
    const StoreResult result = EncodePrintTemplate(image, view, 3);
    QVERIFY(result.ok);
    QCOMPARE(result.refusedRow, -1);
    const QByteArray expected = char(2) + kHeader + body + Trailer(5);
    QCOMPARE(Area(image).left(expected.size()), expected);
    // The rest of the area must be zeroed, not left with remains of an earlier, longer template.
    QCOMPARE(Area(image).mid(expected.size()), QByteArray(kTemplateSize - expected.size(), '\0'));
    QCOMPARE(image[kTemplateFirst - 1], std::uint8_t(0xEE));
    QCOMPARE(image[kTemplateLast + 1], std::uint8_t(0xEE));
}

void TstPrintTemplate::storeCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("stored");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("16") << 16 << 16;
    // Only the low byte is stored: 0x1FF is 511 and comes back as 255.
    QTest::newRow("low 8 bits") << 0x1FF << 0xFF;
}

void TstPrintTemplate::storeCounts()
{
    // Counts are kept raw both ways; the window clamps them for display.
    QFETCH(int, count);
    QFETCH(int, stored);
    DeviceImage image{};
    PrintTemplateView view;
    view.choice[1] = kEnd;
    view.copies = view.linesBefore = view.linesAfter = count;
    QVERIFY(EncodePrintTemplate(image, view, 255).ok);
    QCOMPARE(int(image[192]), stored);
    QCOMPARE(int(image[198]), stored);
    // The body is empty, so the trailer begins at 201 and its third byte is at 203.
    QCOMPARE(int(image[203]), stored);
    const PrintTemplateView shown = DecodePrintTemplate(image);
    QCOMPARE(shown.copies, stored);
    QCOMPARE(shown.linesBefore, stored);
    QCOMPARE(shown.linesAfter, stored);
}

void TstPrintTemplate::versionCheck_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    // The same placeholder is refused by version 3 and taken by version 4; the temperature shows
    // that version 3 does not refuse them all.
    QTest::newRow("salts, 3") << "<Соли>" << 3 << false << 14;
    QTest::newRow("salts, 4") << "<Соли>" << 4 << true << 14;
    QTest::newRow("salts, 255") << "<Соли>" << 255 << true << 14;
    QTest::newRow("temperature, 3") << "<Температура>" << 3 << true << 12;
    QTest::newRow("lactose, 0") << "<Лактоза>" << 0 << false << 13;
    QTest::newRow("output signal, 3") << "<Вых.сигнал>" << 3 << false << 18;
}

void TstPrintTemplate::versionCheck()
{
    QFETCH(QString, choice);
    QFETCH(int, version);
    QFETCH(bool, ok);
    QFETCH(int, code);
    DeviceImage image{};
    PrintTemplateView view;
    view.text[1] = "a";
    // The choice in question stands in the middle row, so the test sees what happens to the rows
    // before and after it.
    view.text[2] = "b";
    view.choice[2] = choice;
    view.text[3] = "c";
    view.linesAfter = 7;
    const StoreResult result = EncodePrintTemplate(image, view, static_cast<std::uint8_t>(version));
    QCOMPARE(result.ok, ok);
    // The refused row is in the image, closed by the trailer; later rows are not.
    QByteArray body = QByteArray("a\r\nb\x00", 5) + char(code) + "\r\n";
    if (ok) {
        QCOMPARE(result.refusedRow, -1);
        QVERIFY(result.message.isEmpty());
        // Three rows with text and 46 empty ones make the 49 that are written when there is no end
        // marker.
        body += QByteArray("c\r\n") + QByteArray("\r\n").repeated(46);
    } else {
        QCOMPARE(result.refusedRow, 2);
        QCOMPARE(result.message, "Параметр " + choice + " не существует в этой версии прибора");
    }
    // The end address is inclusive, so + 7 takes in exactly the 8 bytes of the trailer. Its
    // position shows where the encoder stopped.
    QCOMPARE(Area(image, kTemplateBody, kTemplateBody + body.size() + 7), body + Trailer(7));
}

void TstPrintTemplate::roundTrip()
{
    PrintTemplateView view;
    // The leading and trailing spaces and the empty rows are there on purpose: none of them may be
    // trimmed or closed up.
    const QStringList texts = {"  Молоко", "", "Жир", "Белок: ", "", "№ 5"};
    for (int row = 1; row <= texts.size(); ++row)
        view.text[row] = texts[row - 1];
    view.choice[3] = Choice(2);
    view.choice[4] = Choice(3);
    // Codes 10 and 13 equal the bytes of a line end, so this row and the next would break apart if
    // either direction treated them as one.
    view.choice[5] = Choice(5); // code 10
    view.choice[6] = Choice(8); // code 13
    view.choice[7] = kEnd;
    view.copies = 2;
    view.linesBefore = 3;
    view.linesAfter = 4;
    DeviceImage image{};
    QVERIFY(EncodePrintTemplate(image, view, 255).ok);
    const QByteArray first = Area(image);

    const PrintTemplateView shown = DecodePrintTemplate(image);
    for (int row = 1; row < kTemplateRows; ++row) {
        QCOMPARE(shown.text[row], view.text[row]);
        QCOMPARE(shown.choice[row], view.choice[row]);
    }
    QCOMPARE(shown.copies, 2);
    QCOMPARE(shown.linesBefore, 3);
    QCOMPARE(shown.linesAfter, 4);

    DeviceImage again;
    // The first image started as zeros and this one as 0x55. Equal areas show that the result does
    // not depend on what was there before.
    again.fill(0x55);
    QVERIFY(EncodePrintTemplate(again, shown, 255).ok);
    QCOMPARE(Area(again), first);
}

void TstPrintTemplate::tooLong()
{
    // 1,021 bytes of rows fit before the trailer (1222..1229).
    PrintTemplateView view;
    // Nine rows of 100 characters and a line end take 918 bytes; the tenth, with 101, takes 103.
    // Together that is 1,021, the last size that fits.
    for (int row = 1; row <= 9; ++row)
        view.text[row] = QString(100, QLatin1Char('x'));
    view.text[10] = QString(101, QLatin1Char('y'));
    DeviceImage image;
    image.fill(0x55);
    StoreResult result = EncodePrintTemplate(image, view, 255);
    // Running out of room is not an error: rows 11 to 49 are left out and the result is still ok.
    QVERIFY(result.ok);
    QCOMPARE(Area(image, 1222, 1229), Trailer(1));
    QCOMPARE(Area(image, 1220, 1221), QByteArray("\r\n"));
    QCOMPARE(image[kTemplateLast + 1], std::uint8_t(0x55));

    // One byte more in row 10: it no longer fits and ends the body there.
    view.text[10] += QLatin1Char('y');
    result = EncodePrintTemplate(image, view, 255);
    QVERIFY(result.ok);
    QCOMPARE(Area(image, 1119, 1126), Trailer(1));
    // The bytes of the previous store, row 10 and its trailer, must be gone.
    QCOMPARE(Area(image, 1127, kTemplateLast), QByteArray(kTemplateLast - 1126, '\0'));

    // Long rows with placeholders everywhere: the pair and the line end count too.
    for (int row = 1; row < kTemplateRows; ++row) {
        view.text[row] = QString(30, QLatin1Char('z'));
        // The index runs from 1 to 13 and so never picks the empty choice; version 255 accepts
        // them all. Each row takes 30 + 2 + 2 = 34 bytes.
        view.choice[row] = Choice(1 + row % 13);
    }
    result = EncodePrintTemplate(image, view, 255);
    QVERIFY(result.ok);
    // 30 rows of 34 bytes end at 1220; the 31st would need the trailer past 1229.
    QCOMPARE(Area(image, 1221, 1228), Trailer(1));
    QCOMPARE(image[kTemplateLast], std::uint8_t(0));
    QCOMPARE(image[kTemplateLast + 1], std::uint8_t(0x55));
    const PrintTemplateView shown = DecodePrintTemplate(image);
    QCOMPARE(shown.text[30], QString(30, QLatin1Char('z')));
    QCOMPARE(shown.choice[30], view.choice[30]);
    // The row that found no room comes back as the end marker, although it held text when stored.
    QCOMPARE(shown.choice[31], kEnd);
}

// What a row's text becomes in the template: code page 866, one byte per
// character; structure bytes never come from text.
void TstPrintTemplate::rowTextBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown"); // what the view shows after a store
    QTest::newRow("Cyrillic") << QStringLiteral("Жир") << QByteArray("\x86\xa8\xe0") << QStringLiteral("Жир");
    // Line breaks are removed, not replaced, because a line end left in the text would start a new
    // row in the template.
    QTest::newRow("line break inside") << QStringLiteral("A\nB\r\nC") << QByteArray("ABC") << QStringLiteral("ABC");
    // The bytes 0x1B, 0x1D and 0x00 begin commands and placeholders in the template, so they are
    // dropped. The d is ordinary text once the 0x1B before it is gone.
    QTest::newRow("printer commands") << (QStringLiteral("A") + QChar(0x1B) + QStringLiteral("d") + QChar(0x1D)
                                          + QChar(0))
                                      << QByteArray("Ad") << QStringLiteral("Ad");
    QTest::newRow("not in the code page") << QStringLiteral("€5") << QByteArray("?5") << QStringLiteral("?5");
    // The surrogate pair gives one '?', so the row does not grow by a byte for its second half.
    QTest::newRow("outside the BMP") << QStringLiteral("a\U0001F600b") << QByteArray("a?b") << QStringLiteral("a?b");
    QTest::newRow("lone surrogate") << (QStringLiteral("x") + QChar(0xD800)) << QByteArray("x?")
                                    << QStringLiteral("x?");
    // Among the control characters only those with a role in the template are taken out; a tab
    // passes through.
    QTest::newRow("other control bytes kept") << QStringLiteral("a\tb") << QByteArray("a\tb") << QStringLiteral("a\tb");
    QTest::newRow("SUB and DEL stay themselves")
        << (QStringLiteral("a") + QChar(0x1A) + QChar(0x1C) + QChar(0x7F)) << QByteArray("a\x1a\x1c\x7f")
        << (QStringLiteral("a") + QChar(0x1A) + QChar(0x1C) + QChar(0x7F));
    QTest::newRow("box drawing and no-break space")
        << QStringLiteral("╬░\u00a0№") << QByteArray("\xce\xb0\xff\xfc") << QStringLiteral("╬░\u00a0№");
}

void TstPrintTemplate::rowTextBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(TemplateTextBytes(text).toHex(' '), bytes.toHex(' '));
    // And what the store writes: a row that stays one row.
    DeviceImage image{};
    PrintTemplateView view;
    view.text[1] = text;
    QVERIFY(EncodePrintTemplate(image, view, 255).ok);
    const PrintTemplateView back = DecodePrintTemplate(image);
    QCOMPARE(back.text[1], shown);
    // If a line break had got through, the rest of the text would stand in row 2.
    QVERIFY(back.text[2].isEmpty());
}

QTEST_APPLESS_MAIN(TstPrintTemplate)
#include "tst_printtemplate.moc"
