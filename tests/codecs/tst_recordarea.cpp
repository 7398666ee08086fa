/*
 * Checks how a byte image holding record areas becomes a text grid, along two paths: ShowLogInto,
 * whose times and dates are packed decimal, and ShowRecordsInto, whose fields are plain binary. A
 * typical test fills an image, writes a header with PutHeader, places field bytes behind it,
 * displays the area and compares grid rows as string lists. The header's letters fix both the
 * columns and the byte width of a slot, and its newest index fixes which slot comes first. Images
 * and grids are local to a test, so the order of tests does not matter.
 */
#include "FPConvert.h"
#include "ListStrings.h"
#include "RecordArea.h"

#include <QTest>
#include <memory>

namespace {

// Fixed so that the expected decimal comma, as in "1,50", does not depend on the machine's own
// locale.
const QLocale kComma(QLocale::Russian, QLocale::Russia);

// Writes a record-area header at `address`; returns the address of slot 0.
int PutHeader(DeviceImage &image, int address, const QByteArray &letters, int slotCount, int newest)
{
    // Layout is field count, letters, slot count, newest index, then the slots. With four letters
    // at address 100 the letters fill 101 to 104, the slot count is at 105, newest at 106, and
    // slot 0 starts at 107.
    image[address] = static_cast<std::uint8_t>(letters.size());
    for (int k = 0; k < letters.size(); ++k)
        image[address + 1 + k] = static_cast<std::uint8_t>(letters[k]);
    image[address + letters.size() + 1] = static_cast<std::uint8_t>(slotCount);
    image[address + letters.size() + 2] = static_cast<std::uint8_t>(newest);
    return address + static_cast<int>(letters.size()) + 3;
}

void PutBytes(DeviceImage &image, int address, const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i)
        image[address + i] = static_cast<std::uint8_t>(bytes[i]);
}

QByteArray FloatBytes(double value)
{
    const std::uint32_t w = EncodeDeviceFloat(value);
    // The word goes out low byte first, so 0x00600000 becomes 00 00 60 00.
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((w >> (8 * i)) & 0xFF);
    return bytes;
}

QStringList Row(const TextGrid &grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid.ColCount; ++c)
        cells << grid.Cell(c, row);
    return cells;
}

std::unique_ptr<DeviceImage> NewImage(std::uint8_t fill = 0)
{
    auto image = std::make_unique<DeviceImage>();
    image->fill(fill);
    return image;
}

} // namespace

// Qt Test calls a slot with the suffix _data first, to supply the rows for the slot of the same
// name without it, so the two names must stay paired.
class TstRecordArea : public QObject {
    Q_OBJECT
private slots:
    void header_data();
    void header();
    void milkCaptions();
    void milkFields_data();
    void milkFields();
    void milkNoLog_data();
    void milkNoLog();
    void milkNoSlots();
    void milkPastImageEnd();
    void beverageExample();
    void beverageFields_data();
    void beverageFields();
    void beverageFirstFieldInColumnZero();
    void beverageShapes_data();
    void beverageShapes();
    void beverageSlotSizeWraps();
    void beverageErased();
    void beveragePastImageEnd();
    void initialGrids();
};

void TstRecordArea::header_data()
{
    QTest::addColumn<QByteArray>("letters");
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<int>("newest");
    QTest::addColumn<int>("slotSize");
    QTest::addColumn<QList<int>>("order");
    // `order` lists slot indexes from the top row down. The oldest slot comes right after the
    // newest, so newest 1 of 3 gives 2, 0, 1. The slot size adds up the letters: B 1 + F 4 + T 2 +
    // D 3 = 10.
    QTest::newRow("BFTD, newest 1 of 3") << QByteArray("BFTD") << 3 << 1 << 10 << QList<int>{2, 0, 1};
    QTest::newRow("newest c-1") << QByteArray("B") << 4 << 3 << 1 << QList<int>{0, 1, 2, 3};
    QTest::newRow("newest past c") << QByteArray("W") << 3 << 200 << 2 << QList<int>{0, 1, 2};
    QTest::newRow("unknown letters have no width") << QByteArray("BxI") << 2 << 0 << 1 << QList<int>{1, 0};
}

void TstRecordArea::header()
{
    QFETCH(QByteArray, letters);
    QFETCH(int, slotCount);
    QFETCH(int, newest);
    QFETCH(int, slotSize);
    QFETCH(QList<int>, order);
    auto image = NewImage();
    const int first = PutHeader(*image, 100, letters, slotCount, newest);
    const auto h = ReadRecordHeader(*image, 100, MilkLogFields());
    QVERIFY(h);
    QCOMPARE(h->fieldCount, letters.size());
    QCOMPARE(h->letters, letters);
    QCOMPARE(h->slotCount, slotCount);
    QCOMPARE(h->slotSize, slotSize);
    QCOMPARE(h->firstSlot, first);
    QCOMPARE(int(h->rowSlots.size()), order.size());
    // rowSlots holds addresses, not indexes: for the first data row slot 0 is at 107, so the rows
    // start at 127, 107 and 117.
    for (int r = 0; r < order.size(); ++r)
        QCOMPARE(h->rowSlots[r], first + slotSize * order[r]);
}

void TstRecordArea::milkCaptions()
{
    auto image = NewImage();
    PutHeader(*image, kMilkLogAddress, "BFTD", 1, 0);
    TextGrid grid = InitialLogGrid();
    QVERIFY(ShowLogInto(grid, *image, kMilkLogAddress, kComma));
    // The log adds a column for the record number, so four fields give five columns; the caption
    // row makes one slot into two rows.
    QCOMPARE(grid.ColCount, 5);
    QCOMPARE(grid.RowCount, 2);
    QCOMPARE(Row(grid, 0), (QStringList{"№ ст", "№ гр.", "Температура", "Время", "Дата"}));
    QCOMPARE(grid.Cell(0, 1), QString("1"));
}

void TstRecordArea::milkFields_data()
{
    QTest::addColumn<QByteArray>("letters");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("B W") << QByteArray("BW") << QByteArray::fromHex("073412") << QStringList{"7", "4660"};
    // Log times are minute then hour, two decimal digits to a byte, so 00 21 is 21:00.
    QTest::newRow("time 21:00") << QByteArray("T") << QByteArray::fromHex("0021") << QStringList{"21:00"};
    QTest::newRow("time 23:59") << QByteArray("T") << QByteArray::fromHex("5923") << QStringList{"23:59"};
    QTest::newRow("time hour 0x24 empty") << QByteArray("T") << QByteArray::fromHex("0024") << QStringList{""};
    // 0x1A splits into the digits 1 and 10, printed side by side as 110. Minutes are not
    // range-checked here, unlike the hour.
    QTest::newRow("minutes 0x1A digit by digit")
        << QByteArray("T") << QByteArray::fromHex("1A09") << QStringList{"09:110"};
    QTest::newRow("date November") << QByteArray("D") << QByteArray::fromHex("301115") << QStringList{"30/11/15"};
    QTest::newRow("date December") << QByteArray("D") << QByteArray::fromHex("011299") << QStringList{"01/12/99"};
    QTest::newRow("date month 0x13 empty") << QByteArray("D") << QByteArray::fromHex("011399") << QStringList{""};
    // Read as a word, the top byte is a signed exponent, bit 23 the sign, and bits 22 to 0 the
    // fraction with its leading one at bit 22. So 0x00600000 is 1.5 with exponent 0.
    QTest::newRow("float") << QByteArray("F") << QByteArray::fromHex("00006000") << QStringList{"1,50"};
    QTest::newRow("float zero") << QByteArray("F") << QByteArray::fromHex("00000000") << QStringList{"0,00"};
    QTest::newRow("float sign only") << QByteArray("F") << QByteArray::fromHex("00008000") << QStringList{"0,00"};
    // Bit 22 is clear in 0x00200000 although the fraction is not zero. The log marks that cell
    // with "?" and reads the next field at its normal offset.
    QTest::newRow("malformed float, rest shown")
        << QByteArray("FB") << QByteArray::fromHex("0000200009") << QStringList{"?", "9"};
    // X gets a column but consumes nothing, so B reads the slot's first byte.
    QTest::newRow("unknown letter no width") << QByteArray("XB") << QByteArray::fromHex("05") << QStringList{"", "5"};
}

void TstRecordArea::milkFields()
{
    QFETCH(QByteArray, letters);
    QFETCH(QByteArray, slot);
    QFETCH(QStringList, cells);
    auto image = NewImage();
    const int first = PutHeader(*image, kMilkLogAddress, letters, 1, 0);
    PutBytes(*image, first, slot);
    TextGrid grid = InitialLogGrid();
    QVERIFY(ShowLogInto(grid, *image, kMilkLogAddress, kComma));
    QCOMPARE(Row(grid, 1).mid(1), cells);
}

void TstRecordArea::milkNoLog_data()
{
    QTest::addColumn<int>("n");
    QTest::newRow("0") << 0;
    QTest::newRow("255") << 255;
}

void TstRecordArea::milkNoLog()
{
    QFETCH(int, n);
    auto image = NewImage();
    TextGrid grid(3, 4);
    grid.SetCell(0, 0, "№ ст");
    grid.SetCell(1, 0, "Жир");
    grid.SetCell(0, 2, "2");
    grid.SetCell(1, 2, "old");
    grid.SetCell(2, 3, "old");
    image->at(kMilkLogAddress) = static_cast<std::uint8_t>(n);
    // A field count of 0 or 255 means there is no log. The grid then keeps its size, captions and
    // column 0, and the other cells are emptied so that old readings do not stay on display.
    QVERIFY(!ShowLogInto(grid, *image, kMilkLogAddress, kComma));
    QCOMPARE(grid.ColCount, 3);
    QCOMPARE(grid.RowCount, 4);
    QCOMPARE(grid.Cell(1, 0), QString("Жир"));
    QCOMPARE(grid.Cell(0, 2), QString("2"));
    QCOMPARE(grid.Cell(1, 2), QString());
    QCOMPARE(grid.Cell(2, 3), QString());
}

void TstRecordArea::milkNoSlots()
{
    auto image = NewImage();
    PutHeader(*image, kMilkLogAddress, "BF", 0, 0);
    TextGrid grid = InitialLogGrid();
    // Zero slots still make a valid log: the call succeeds and the caption row alone remains.
    QVERIFY(ShowLogInto(grid, *image, kMilkLogAddress, kComma));
    QCOMPARE(grid.RowCount, 1);
    QCOMPARE(grid.ColCount, 3);
}

void TstRecordArea::milkPastImageEnd()
{
    // Slots that run past the end: fields outside stay empty, nothing is
    // read outside the image (checked under the address sanitizer).
    auto image = NewImage();
    // The header takes 5 bytes, so slot 0 fills exactly the last 5 bytes of the image and slots 1
    // and 2 start outside it.
    const int address = kImageSize - 10;
    const int first = PutHeader(*image, address, "BF", 3, 2); // slot size 5
    image->at(first) = 42;
    TextGrid grid = InitialLogGrid();
    QVERIFY(ShowLogInto(grid, *image, address, kComma));
    QCOMPARE(grid.RowCount, 4);
    QCOMPARE(Row(grid, 1), (QStringList{"1", "42", "0,00"}));
    QCOMPARE(Row(grid, 2), (QStringList{"2", "", ""}));
    QCOMPARE(Row(grid, 3), (QStringList{"3", "", ""}));

    // A header that itself does not fit is no log.
    image->at(kImageSize - 2) = 5;
    // Three cases: the count byte is inside but its 5 letters are not, the count byte itself is
    // just past the end, and the address is negative.
    QVERIFY(!ShowLogInto(grid, *image, kImageSize - 2, kComma));
    QVERIFY(!ShowLogInto(grid, *image, kImageSize, kComma));
    QVERIFY(!ShowLogInto(grid, *image, -1, kComma));
}

void TstRecordArea::beverageExample()
{
    auto image = NewImage();
    const int first = PutHeader(*image, kPadAddress, "IBFF", 3, 1);
    for (int slot = 0; slot < 3; ++slot) {
        PutBytes(*image, first + 13 * slot, QByteArray::fromHex("ffffffff")); // "I" skipped
        image->at(first + 13 * slot + 4) = static_cast<std::uint8_t>(10 + slot);
        PutBytes(*image, first + 13 * slot + 5, FloatBytes(slot + 0.5) + FloatBytes(-slot));
    }
    TextGrid grid = InitialPadGrid();
    ShowRecordsInto(grid, *image, kPadAddress, kComma);
    QCOMPARE(grid.ColCount, 4);
    QCOMPARE(grid.RowCount, 4);
    QCOMPARE(Row(grid, 0), (QStringList{"№ ст", "№ гр.", "Температура", "Спирт"}));
    // Newest is 1, so the rows are slots 2, 0 and 1; the byte 10 + slot makes that order visible
    // as 12, 10, 11.
    QCOMPARE(Row(grid, 1), (QStringList{"1", "12", "2,50", "-2,00"}));
    QCOMPARE(Row(grid, 2), (QStringList{"2", "10", "0,50", "0,00"}));
    QCOMPARE(Row(grid, 3), (QStringList{"3", "11", "1,50", "-1,00"}));
}

void TstRecordArea::beverageFields_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<char>("letter");
    QTest::addColumn<QString>("text"); // empty: the row is blank apart from column 0
    // These times and dates are plain binary: 05 09 is minute 5, hour 9. Minute 75 and days 0 and
    // 45 are printed as they are, while hour 24 and months 0 and 13 blank the row.
    QTest::newRow("time") << QByteArray::fromHex("0509") << 'T' << "9:05";
    QTest::newRow("time 23:59") << QByteArray::fromHex("3b17") << 'T' << "23:59";
    QTest::newRow("minutes 75") << QByteArray::fromHex("4b01") << 'T' << "1:75";
    QTest::newRow("hour 24") << QByteArray::fromHex("0018") << 'T' << "";
    QTest::newRow("date") << QByteArray::fromHex("070309") << 'D' << "7/03/09";
    QTest::newRow("day 45") << QByteArray::fromHex("2d0c63") << 'D' << "45/12/99";
    QTest::newRow("day 0") << QByteArray::fromHex("000a00") << 'D' << "0/10/00";
    QTest::newRow("month 13") << QByteArray::fromHex("070d09") << 'D' << "";
    QTest::newRow("month 0") << QByteArray::fromHex("070009") << 'D' << "";
    QTest::newRow("word") << QByteArray::fromHex("3412") << 'W' << "4660";
    QTest::newRow("byte") << QByteArray::fromHex("ff") << 'B' << "255";
    QTest::newRow("float 1.5") << QByteArray::fromHex("00006000") << 'F' << "1,50";
    QTest::newRow("float -2") << QByteArray::fromHex("0000c001") << 'F' << "-2,00";
    QTest::newRow("float 0.25") << QByteArray::fromHex("000040fe") << 'F' << "0,25";
    QTest::newRow("float sign only") << QByteArray::fromHex("00008000") << 'F' << "0,00";
    QTest::newRow("float e=127") << QByteArray::fromHex("0000407f") << 'F' << "0,00";
    // The same bits that the log marks with "?" blank the row here.
    QTest::newRow("float malformed") << QByteArray::fromHex("00002000") << 'F' << "";
}

void TstRecordArea::beverageFields()
{
    // Layout "B <field> B": the blanking of an impossible row shows in the
    // trailing byte column too, while column 0 keeps its value.
    QFETCH(QByteArray, slot);
    QFETCH(char, letter);
    QFETCH(QString, text);
    auto image = NewImage();
    const QByteArray letters = QByteArray("B") + letter + "B";
    const int first = PutHeader(*image, kUsrPadAddress, letters, 2, 1);
    // Newest is 1 of 2, so row 1 is slot 0 and row 2 is slot 1. A slot is the field plus two
    // single bytes, hence the offset 2 + slot.size().
    PutBytes(*image, first, QByteArray("\x07") + slot + "\x08");
    PutBytes(*image, first + 2 + slot.size(), QByteArray("\x09") + slot + "\x0a");
    TextGrid grid = InitialPadGrid();
    ShowRecordsInto(grid, *image, kUsrPadAddress, kComma);
    QCOMPARE(grid.ColCount, 3);
    const QStringList expected = text.isEmpty() ? QStringList{"7", "", ""} : QStringList{"7", text, "8"};
    QCOMPARE(Row(grid, 1), expected);
    QCOMPARE(Row(grid, 2).first(), QString("9"));
}

void TstRecordArea::beverageFirstFieldInColumnZero()
{
    // A time in column 0 with an impossible hour: its text stays there.
    auto image = NewImage();
    const int first = PutHeader(*image, kPadAddress, "TB", 1, 0);
    // 0x19 is 25, an impossible hour. "25:05" survives in column 0, but the B after it, which
    // holds 5, is blanked.
    PutBytes(*image, first, QByteArray::fromHex("051905"));
    TextGrid grid = InitialPadGrid();
    ShowRecordsInto(grid, *image, kPadAddress, kComma);
    QCOMPARE(Row(grid, 1), (QStringList{"25:05", ""}));
}

void TstRecordArea::beverageShapes_data()
{
    QTest::addColumn<int>("fields");
    QTest::addColumn<int>("slotCount");
    QTest::newRow("n = 1") << 1 << 2;
    QTest::newRow("c = 0") << 3 << 0;
    QTest::newRow("more than 31 fields") << 40 << 1;
}

void TstRecordArea::beverageShapes()
{
    QFETCH(int, fields);
    QFETCH(int, slotCount);
    auto image = NewImage();
    PutHeader(*image, kPadAddress, QByteArray(fields, 'W'), slotCount, 0);
    TextGrid grid = InitialPadGrid();
    grid.SetCell(3, 3, "old");
    ShowRecordsInto(grid, *image, kPadAddress, kComma);
    QCOMPARE(grid.ColCount, fields);
    QCOMPARE(grid.RowCount, slotCount + 1);
    QCOMPARE(grid.Cell(0, 0), QString("№ ст"));
    for (int r = 1; r <= slotCount; ++r) {
        QCOMPARE(grid.Cell(0, r), QString("0")); // the first "W" field's text
        if (fields > 1)
            QCOMPARE(grid.Cell(1, r), QString("0"));
    }
    const QStringList captions = PadCaptions();
    // Captions cover columns 1 to 30, from indexes 0 to 29; with 40 fields, columns 31 to 39 exist
    // without one.
    for (int c = 1; c < fields; ++c)
        QCOMPARE(grid.Cell(c, 0), c <= 30 ? captions[c - 1] : QString());
}

void TstRecordArea::beverageSlotSizeWraps()
{
    auto image = NewImage();
    // 64 floats need 256 bytes, which wraps to 0 in an 8-bit slot size. All three rows then start
    // at slot 0, so filling that slot once lets each row read 0 to 63.
    const int first = PutHeader(*image, kPadAddress, QByteArray(64, 'F'), 3, 0);
    for (int i = 0; i < 64; ++i)
        PutBytes(*image, first + 4 * i, FloatBytes(i));
    TextGrid grid = InitialPadGrid();
    ShowRecordsInto(grid, *image, kPadAddress, kComma);
    QCOMPARE(grid.ColCount, 64);
    for (int r = 1; r <= 3; ++r) {
        QCOMPARE(grid.Cell(0, r), QString("0,00"));
        QCOMPARE(grid.Cell(63, r), QString("63,00"));
    }
}

void TstRecordArea::beverageErased()
{
    auto image = NewImage(0xFF);
    TextGrid grid(7, 9);
    grid.SetCell(0, 0, "№ ст");
    grid.SetCell(2, 0, "Спирт");
    grid.SetCell(0, 4, "4");
    grid.SetCell(2, 4, "1,00");
    // The count byte reads 255, so the grid takes no new shape from the image.
    ShowRecordsInto(grid, *image, kUsrPadAddress, kComma);
    QCOMPARE(grid.ColCount, 7);
    QCOMPARE(grid.RowCount, 9);
    QCOMPARE(grid.Cell(2, 0), QString("Спирт"));
    QCOMPARE(grid.Cell(0, 4), QString("4"));
    QCOMPARE(grid.Cell(2, 4), QString());
}

void TstRecordArea::beveragePastImageEnd()
{
    auto image = NewImage();
    // The header takes 6 bytes, so slot 0 starts 11 bytes before the end and slot 1 starts 4
    // before it, with room for B, W and one byte of F.
    const int address = kImageSize - 17;
    const int first = PutHeader(*image, address, "BWF", 200, 0); // slot size 7
    PutBytes(*image, first + 7, QByteArray::fromHex("0a3412"));  // slot 1: its "F" runs past the end
    TextGrid grid = InitialPadGrid();
    ShowRecordsInto(grid, *image, address, kComma);
    QCOMPARE(grid.RowCount, 201);
    // Fields are dropped singly: B and W fit and are displayed, F stays empty. Newest is 0, so
    // slot 1 comes first and slot 0 ends up in row 200.
    QCOMPARE(Row(grid, 1), (QStringList{"10", "4660", ""}));
    QCOMPARE(Row(grid, 2), (QStringList{"2", "", ""}));        // slot 2 lies wholly outside
    QCOMPARE(Row(grid, 200), (QStringList{"0", "0", "0,00"})); // slot 0 lies inside
}

void TstRecordArea::initialGrids()
{
    for (const TextGrid &grid : {InitialLogGrid(), InitialPadGrid()}) {
        QCOMPARE(grid.ColCount, 6);
        QCOMPARE(grid.RowCount, 5);
        QCOMPARE(grid.Cell(0, 0), QString("№ ст"));
        QCOMPARE(grid.Cell(1, 0), QString());
    }
}

// The moc include has to follow the class, because Q_OBJECT is used in a .cpp file.
QTEST_APPLESS_MAIN(TstRecordArea)
#include "tst_recordarea.moc"
