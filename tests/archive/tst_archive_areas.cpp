// The archive's pure steps: which slots of a ring are taken, how stored
// records become the windows' table again (and a file's typed cells), and
// the CSV quoting.
#include "ArchiveAreas.h"
#include "ArchiveTable.h"
#include "FPConvert.h"
#include "RecordArea.h"

#include <QtTest>

using archive::AreaRead;
using archive::ExtractRecords;

namespace {

// An area at 100 with letters "W" and the given slot words (2 bytes each).
DeviceImage wordRing(const QList<int> &words, int newest, int count = -1)
{
    // The header takes a byte for the field count, the letters, the slot count and the newest
    // slot's index. With one letter the slots begin at 104, and slot i takes 104 + 2i and 105 +
    // 2i. Tests that patch single bytes rely on these addresses.
    DeviceImage image{};
    image[100] = 1;
    image[101] = 'W';
    image[102] = std::uint8_t(count < 0 ? words.size() : count);
    image[103] = std::uint8_t(newest);
    for (int i = 0; i < words.size(); ++i) {
        image[size_t(104 + 2 * i)] = std::uint8_t(words[i] & 0xFF);
        image[size_t(105 + 2 * i)] = std::uint8_t(words[i] >> 8);
    }
    return image;
}

// The low byte comes first, as wordRing() lays a slot out: word(1000) is E8 03. An expected value
// can thus be compared with the raw record bytes.
QByteArray word(int w)
{
    return QByteArray(1, char(w & 0xFF)) + char(w >> 8);
}

} // namespace

// Qt Test runs the private slots as tests, and takes the rows for a test from the slot of the same
// name ending in _data. A renamed test must keep its pair, or it runs without its rows.
class TestArchiveAreas : public QObject {
    Q_OBJECT

private slots:
    void extract_data();
    void extract();
    void noArea_data();
    void noArea();
    void compareReads_data();
    void compareReads();
    void shortMilkSnapshot();
    void moreRecordsThanOneRing();
    void hostileRecordNotDecoded_data();
    void hostileRecordNotDecoded();
    void csv_data();
    void csv();
    void textCellsOnly_data();
    void textCellsOnly();
};

void TestArchiveAreas::extract_data()
{
    QTest::addColumn<QList<int>>("words");
    QTest::addColumn<int>("newest");
    QTest::addColumn<int>("last"); // end of the read range
    QTest::addColumn<int>("newestAfter");
    QTest::addColumn<QList<QByteArray>>("expected");
    // The slot after the newest is the oldest. With newest 1 of three slots the reading goes 2, 0,
    // 1.
    QTest::newRow("oldest first") << QList<int>{0x101, 0x202, 0x303} << 1 << 200 << -1
                                  << QList<QByteArray>{word(0x303), word(0x101), word(0x202)};
    // Index 7 names no slot in a ring of two, so there is no oldest slot to derive from it and the
    // order falls back to 0, 1.
    QTest::newRow("newest index past the ring starts at slot 0")
        << QList<int>{0x101, 0x202} << 7 << 200 << -1 << QList<QByteArray>{word(0x101), word(0x202)};
    // A slot counts as empty when both bytes are FF or both are 0. The word 0xFF has one of each,
    // so it is a record and stays.
    QTest::newRow("erased slots left out")
        << QList<int>{0x101, 0xFFFF, 0, 0xFF} << 3 << 200 << -1 << QList<QByteArray>{word(0x101), word(0xFF)};
    // Slot 2 is 108..109: a range ending at 108 never read its second byte.
    QTest::newRow("slot past the read range left out")
        << QList<int>{0x101, 0x202, 0x303} << 2 << 108 << -1 << QList<QByteArray>{word(0x101), word(0x202)};
    // The newest index is the same before and after the read, so no slot was written meanwhile and
    // the three records stay.
    QTest::newRow("unchanged newest index read again")
        << QList<int>{0x101, 0x202, 0x303} << 1 << 200 << 1 << QList<QByteArray>{word(0x303), word(0x101), word(0x202)};
    // The index moved from 0 to 2 while the area was read, so slots 1 and 2 may hold half old and
    // half new bytes. They drop out, and what is left starts at slot 3, then slot 0.
    QTest::newRow("two measured during the read")
        << QList<int>{0x101, 0x202, 0x303, 0x404} << 0 << 200 << 2 << QList<QByteArray>{word(0x404), word(0x101)};
    // From 2 to 0 in a ring of four the writer passed slots 3 and 0. Counting the step without the
    // wrap would drop the wrong slots; here 1 and 2 must remain.
    QTest::newRow("measured across the ring's end")
        << QList<int>{0x101, 0x202, 0x303, 0x404} << 2 << 200 << 0 << QList<QByteArray>{word(0x202), word(0x303)};
}

void TestArchiveAreas::extract()
{
    QFETCH(QList<int>, words);
    QFETCH(int, newest);
    QFETCH(int, last);
    QFETCH(int, newestAfter);
    QFETCH(QList<QByteArray>, expected);
    // The "log" name decodes with the milk letters; "W" is 2 wide in both.
    const archive::AreaRecords got =
        ExtractRecords(wordRing(words, newest), AreaRead{QStringLiteral("log"), 100, 100, last}, newestAfter);
    QCOMPARE(got.letters, QByteArray("W"));
    // The records are copied into a QList so that both sides of QCOMPARE have one type.
    QCOMPARE(QList<QByteArray>(got.records.begin(), got.records.end()), expected);
}

// Changes to one read of the ring 0x101 0x202 0x303 0x404 (newest 3), as
// pairs of address and value.
using Bytes = QList<QPair<int, int>>;

void TestArchiveAreas::compareReads_data()
{
    QTest::addColumn<Bytes>("firstRead");
    QTest::addColumn<int>("newestAfterFirst");
    QTest::addColumn<Bytes>("secondRead");
    QTest::addColumn<int>("newestAfterSecond");
    QTest::addColumn<int>("difference"); // -1: none
    QTest::addColumn<QList<QByteArray>>("expected");
    // With newest 3 the oldest is slot 0, so the undisturbed ring comes out in slot order.
    const QList<QByteArray> all = {word(0x101), word(0x202), word(0x303), word(0x404)};
    QTest::newRow("both reads agree") << Bytes{} << 3 << Bytes{} << 3 << -1 << all;
    // Address 106 is the low byte of slot 1, read as 03 once and 02 once. Nobody can tell which is
    // right, so the address is reported and no records are handed out at all.
    QTest::newRow("a record byte read two ways")
        << Bytes{{106, 0x03}} << 3 << Bytes{} << 3 << 106 << QList<QByteArray>{};
    QTest::newRow("a header letter read two ways")
        << Bytes{} << 3 << Bytes{{101, 'X'}} << 3 << 101 << QList<QByteArray>{};
    // Slot 0 written after the first read: left to the next pull.
    QTest::newRow("measured between the reads") << Bytes{} << 3 << Bytes{{104, 0x05}, {105, 0x05}, {103, 0}} << 0 << -1
                                                << QList<QByteArray>{word(0x202), word(0x303), word(0x404)};
    // Both images hold the same new slot 0, so comparing bytes finds nothing. The first read gives
    // it away: its header still said 3 and the index asked for afterwards said 0, so slot 0 was
    // written during that read.
    QTest::newRow("measured during the first read, slot read new in both")
        << Bytes{{104, 0x05}, {105, 0x05}} << 0 << Bytes{{104, 0x05}, {105, 0x05}, {103, 0}} << 0 << -1
        << QList<QByteArray>{word(0x202), word(0x303), word(0x404)};
    // A misread index only leaves records out, never takes a wrong one.
    QTest::newRow("newest index misread in the first read")
        << Bytes{{103, 1}} << 3 << Bytes{} << 3 << -1 << QList<QByteArray>{word(0x101), word(0x202)};
    // The second header says 1 and the index afterwards 3, so slots 2 and 3 count as written
    // during that read. The index byte at 103 differs between the images, yet it is not reported
    // as a difference, since a new measurement changes it too.
    QTest::newRow("newest index misread in the second read")
        << Bytes{} << 3 << Bytes{{103, 1}} << 3 << -1 << QList<QByteArray>{word(0x101), word(0x202)};
    // Going from 3 to 1 wraps past slots 0 and 1, which leaves slots 2 and 3.
    QTest::newRow("index read again misread")
        << Bytes{} << 3 << Bytes{} << 1 << -1 << QList<QByteArray>{word(0x303), word(0x404)};
}

void TestArchiveAreas::compareReads()
{
    // The alias Bytes is needed here: QFETCH is a macro, and the comma inside QPair<int, int>
    // would split its arguments.
    QFETCH(Bytes, firstRead);
    QFETCH(int, newestAfterFirst);
    QFETCH(Bytes, secondRead);
    QFETCH(int, newestAfterSecond);
    QFETCH(int, difference);
    QFETCH(QList<QByteArray>, expected);
    // Both images start from the same fresh ring, so a row lists just the bytes that deviate from
    // it.
    const auto read = [](const Bytes &changes) {
        DeviceImage image = wordRing({0x101, 0x202, 0x303, 0x404}, 3);
        for (const auto &[address, value] : changes)
            image[size_t(address)] = std::uint8_t(value);
        return image;
    };
    const archive::CheckedRecords got =
        archive::CompareReads(read(firstRead), newestAfterFirst, read(secondRead), newestAfterSecond,
                              AreaRead{QStringLiteral("log"), 100, 100, 200});
    // An empty optional becomes -1, the table's mark for no difference; no address is negative.
    QCOMPARE(got.firstDifference.value_or(-1), difference);
    QCOMPARE(QList<QByteArray>(got.records.records.begin(), got.records.records.end()), expected);
}

void TestArchiveAreas::noArea_data()
{
    QTest::addColumn<int>("fieldCount");
    QTest::addColumn<int>("last");
    QTest::newRow("n = 255 (erased)") << 255 << 200;
    QTest::newRow("n = 0") << 0 << 200;
    // With one letter the header fills 100..103. A range ending at 102 lacks the newest index, so
    // the slots cannot be put in order.
    QTest::newRow("header past the read range") << 1 << 102;
}

void TestArchiveAreas::noArea()
{
    QFETCH(int, fieldCount);
    QFETCH(int, last);
    DeviceImage image = wordRing({0x101, 0x202}, 0);
    // The rest of the ring stays well formed, so a refusal can come from the field count or the
    // read range alone.
    image[100] = std::uint8_t(fieldCount);
    QVERIFY(ExtractRecords(image, AreaRead{QStringLiteral("log"), 100, 100, last}).records.empty());

    // 64 "F" fields: the slot size wraps to 0, nothing to store.
    DeviceImage wide{};
    // An "F" takes 4 bytes, and 64 × 4 = 256 is 0 in a single byte. A decoder that steps by the
    // slot size would not move forward.
    wide[100] = 64;
    for (int k = 1; k <= 64; ++k)
        wide[size_t(100 + k)] = 'F';
    // The 64 letters fill 101..164, so the slot count lands at 165, the newest index at 166 and
    // the first slot byte at 167. That byte is not 0, so the slot does not pass for an empty one.
    wide[165] = 3;
    wide[166] = 0;
    wide[167] = 1;
    QVERIFY(ExtractRecords(wide, AreaRead{QStringLiteral("notepad"), 100, 100, 2000}).records.empty());
}

void TestArchiveAreas::shortMilkSnapshot()
{
    // The end of the milk model's first area depends on byte 34815 of the image: 16383 while it is
    // 0, 20800 once it is set. The beverage model's last area is checked with the byte set.
    DeviceImage image{};
    QCOMPARE(archive::ImageAreas(image, archive::Model::Milk).front().last, 16383);
    image[34815] = 1;
    QCOMPARE(archive::ImageAreas(image, archive::Model::Milk).front().last, 20800);
    QCOMPARE(archive::ImageAreas(image, archive::Model::Beverage).back().last, 20216);
}

void TestArchiveAreas::moreRecordsThanOneRing()
{
    // 300 records "BW": two rings of the window's decoder, 255 and 45 rows.
    std::vector<archive::StoredRecord> records;
    // The words count up from 1000, so a cell tells which record it came from: record k shows 1000
    // + k and group k % 7.
    for (int k = 0; k < 300; ++k)
        records.push_back({"BW", QByteArray(1, char(k % 7)) + word(1000 + k)});
    // The C locale is passed in so that the expected texts do not depend on the computer's
    // settings.
    const TextGrid grid = archive::RecordsGrid(archive::Model::Milk, records, QLocale::c());
    // One header row and 300 records. Cell() takes the column first and then the row, and column 0
    // holds the row number, which makes three columns out of two letters.
    QCOMPARE(grid.RowCount, 301);
    QCOMPARE(grid.ColCount, 3);
    QCOMPARE(grid.Cell(0, 0), QStringLiteral("№ ст"));
    QCOMPARE(grid.Cell(1, 0), QStringLiteral("№ гр."));
    QCOMPARE(grid.Cell(2, 0), QStringLiteral("Температура"));
    QCOMPARE(grid.Cell(2, 1), QStringLiteral("1000"));
    QCOMPARE(grid.Cell(0, 255), QStringLiteral("255"));
    QCOMPARE(grid.Cell(2, 255), QStringLiteral("1254"));
    // The second ring numbers its rows from 1 again, as the window would.
    QCOMPARE(grid.Cell(0, 256), QStringLiteral("1"));
    // Row 256 is record 255, and 255 % 7 is 3. Its word is 1000 + 255.
    QCOMPARE(grid.Cell(1, 256), QStringLiteral("3"));
    QCOMPARE(grid.Cell(2, 256), QStringLiteral("1255"));
    QCOMPARE(grid.Cell(2, 300), QStringLiteral("1299"));

    // Without records there is not even a header row.
    QCOMPARE(archive::RecordsGrid(archive::Model::Beverage, {}).RowCount, 0);
}

void TestArchiveAreas::hostileRecordNotDecoded_data()
{
    QTest::addColumn<QByteArray>("letters");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("problem");
    // A sound record for the letters "BW": one byte and a word, 3 bytes. Rows that use it have
    // their fault in the letters.
    const QByteArray bw = QByteArray(1, 7) + word(500);
    // Letters that no longer leave room for a slot in one image, and data
    // larger than the image.
    for (const int size : {34814, 34900, 40000}) {
        QTest::addRow("letters %d", size)
            << QByteArray(size, 'W') << bw
            << QStringLiteral("букв полей %1, а в заголовке области их от 1 до 254").arg(size);
        QTest::addRow("data %d", size) << QByteArray("BW") << QByteArray(size, '\x11')
                                       << QStringLiteral("длина записи %1 байт, а по буквам полей 3").arg(size);
    }
    QTest::newRow("no letters") << QByteArray() << bw
                                << QStringLiteral("букв полей 0, а в заголовке области их от 1 до 254");
    // The data has the 255 bytes that 255 "B" letters ask for, so the length agrees and the number
    // of letters is what gets refused.
    QTest::newRow("255 letters") << QByteArray(255, 'B') << QByteArray(255, '\0')
                                 << QStringLiteral("букв полей 255, а в заголовке области их от 1 до 254");
    QTest::newRow("one byte short") << QByteArray("BW") << bw.left(2)
                                    << QStringLiteral("длина записи 2 байт, а по буквам полей 3");
    // 64 "F" fields wrap the slot size to 0, as in the analyzer's header.
    QTest::newRow("slot size wraps to 0") << QByteArray(64, 'F') << QByteArray(256, '\0')
                                          << QStringLiteral("по буквам полей в записи нет ни одного байта");
}

void TestArchiveAreas::hostileRecordNotDecoded()
{
    QFETCH(QByteArray, letters);
    QFETCH(QByteArray, data);
    QFETCH(QString, problem);
    QCOMPARE(archive::StoredRecordProblem(archive::Model::Milk, letters, data), problem);
    // An empty text means the record can be decoded. Without this line a check that refused
    // everything would pass.
    QCOMPARE(archive::StoredRecordProblem(archive::Model::Milk, "BW", QByteArray(1, 7) + word(500)), QString());

    // Between two good records: its row stays empty, theirs are as without it.
    const std::vector<archive::StoredRecord> good = {{"BW", QByteArray(1, 1) + word(1001)},
                                                     {"BW", QByteArray(1, 2) + word(1002)}};
    // The same two records without the bad one give the header and first row to compare with.
    const TextGrid expected = archive::RecordsGrid(archive::Model::Milk, good, QLocale::c());
    const TextGrid grid = archive::RecordsGrid(archive::Model::Milk, {good[0], {letters, data}, good[1]}, QLocale::c());
    // The bad record keeps its place as an empty row: header, good, empty, good. Dropping it would
    // shift later rows away from their records.
    QCOMPARE(grid.RowCount, 4);
    QCOMPARE(grid.ColCount, expected.ColCount);
    for (int c = 0; c < grid.ColCount; ++c) {
        QCOMPARE(grid.Cell(c, 0), expected.Cell(c, 0));
        QCOMPARE(grid.Cell(c, 1), expected.Cell(c, 1));
        QCOMPARE(grid.Cell(c, 2), QString());
    }
    // The record after it starts a ring of its own, numbered from 1.
    QCOMPARE(grid.Cell(1, 3), QStringLiteral("2"));
    QCOMPARE(grid.Cell(2, 3), QStringLiteral("1002"));
}

void TestArchiveAreas::csv_data()
{
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<QByteArray>("expected");
    // An empty last cell still gets its comma, and a row ends with CR LF.
    QTest::newRow("plain") << QStringList{"a", "1.50", ""} << QByteArray("a,1.50,\r\n");
    // The comma is the separator, so a number written with a decimal comma has to be quoted to
    // stay one cell.
    QTest::newRow("comma decimal") << QStringList{"1,50", "b"} << QByteArray("\"1,50\",b\r\n");
    // Quotes inside a cell are doubled and the cell is wrapped in another pair.
    QTest::newRow("quote") << QStringList{"say \"x\""} << QByteArray("\"say \"\"x\"\"\"\r\n");
    QTest::newRow("line end") << QStringList{"a\nb", "c\rd"} << QByteArray("\"a\nb\",\"c\rd\"\r\n");
    // The text is written as UTF-8, two bytes for a Cyrillic letter, and needs no quotes.
    QTest::newRow("cyrillic") << QStringList{QStringLiteral("Жир")} << QByteArray("\xd0\x96\xd0\xb8\xd1\x80\r\n");
}

void TestArchiveAreas::csv()
{
    QFETCH(QStringList, row);
    QFETCH(QByteArray, expected);
    QCOMPARE(archive::CsvBytes({row}), expected);
}

void TestArchiveAreas::textCellsOnly_data()
{
    QTest::addColumn<QString>("locale");
    // These locales differ in their decimal mark, which would show up in any text that slipped
    // into a file's cell.
    for (const char *name : {"C", "ru_RU", "de_DE", "en_US"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The cells a file gets without the window's texts: the same kinds, values,
// places and times, the same text in text cells, no text elsewhere.
void TestArchiveAreas::textCellsOnly()
{
    QFETCH(QString, locale);
    const QLocale shown(locale);
    // The letters ask for 1 + 4 + 4 + 2 + 2 + 3 = 16 bytes, which is what record() joins: the
    // group, two floats, the word and five bytes of time and date.
    const QByteArray letters = "BFFWTD";
    const auto record = [](int group, quint32 f1, quint32 f2, int w, const char *timeDate) {
        QByteArray data(1, char(group));
        for (const quint32 f : {f1, f2})
            for (int i = 0; i < 4; ++i)
                data += char((f >> (8 * i)) & 0xFF);
        // The hex text holds minute, hour, day, month and year as decimal digits: "1508311225" is
        // 08:15 on 31/12/25.
        return data + word(w) + QByteArray::fromHex(timeDate);
    };
    const QDateTime seen(QDate(2026, 3, 1), QTime(6, 5, 4, 321), Qt::UTC);
    const std::vector<archive::TableRecord> records = {
        // 08:15 on 31/12/25; a float with a comma in some locales; a large word.
        {QStringLiteral("lab; 1"), seen, letters,
         record(3, EncodeDeviceFloat(1027.25), EncodeDeviceFloat(-0.5), 54321, "1508311225")},
        // A float the window shows as "?" and a month it cannot read: no time.
        {QStringLiteral("lab; 1"), seen, letters, record(1, 0x00200000, 0, 7, "0023011325")},
    };
    const std::vector<archive::Column> columns = archive::RecordColumns(QStringLiteral("log"), letters);
    // The two calls differ in the last argument alone, so a difference between the cells comes
    // from it.
    const std::vector<archive::Row> all =
        archive::RecordRows(QStringLiteral("log"), columns, records, shown, archive::CellTexts::All);
    const std::vector<archive::Row> files =
        archive::RecordRows(QStringLiteral("log"), columns, records, shown, archive::CellTexts::TextCells);
    QCOMPARE(files.size(), all.size());
    int numbers = 0, times = 0, texts = 0;
    for (size_t r = 0; r < all.size(); ++r) {
        QCOMPARE(files[r].size(), all[r].size());
        for (size_t c = 0; c < all[r].size(); ++c) {
            const archive::Cell &a = all[r][c], &f = files[r][c];
            // The kinds are compared as int so that a failure prints their values.
            QCOMPARE(int(f.kind), int(a.kind));
            QCOMPARE(f.number, a.number);
            QCOMPARE(f.decimals, a.decimals);
            QCOMPARE(f.time, a.time);
            if (a.kind == archive::Cell::Kind::Text) {
                QCOMPARE(f.text, a.text);
                ++texts;
            } else {
                QVERIFY2(f.text.isEmpty(), qPrintable(f.text));
                // The comparisons add 0 or 1 to the counters, which are checked against fixed
                // totals below.
                numbers += a.kind == archive::Cell::Kind::Number;
                times += a.kind == archive::Cell::Kind::DateTime;
            }
        }
    }
    // What the fixture holds: the window's texts were there to leave out.
    QCOMPARE(all[0][3].text, QStringLiteral("3"));
    QCOMPARE(all[0][4].text, FloatText(1027.25, shown));
    // 1027.25 has an exact binary form, so the number can be compared without a tolerance.
    QCOMPARE(files[0][4].number, 1027.25);
    QCOMPARE(files[0][6].number, 54321.0);
    // The two-digit year 25 is read as 2025, and the analyzer's clock time is kept as UTC without
    // shifting it.
    QCOMPARE(files[0][2].time, QDateTime(QDate(2025, 12, 31), QTime(8, 15), Qt::UTC));
    // An unreadable float becomes a text cell, so its "?" reaches the file although number texts
    // are left out.
    QCOMPARE(files[1][4].text, QStringLiteral("?"));
    // Month 13 gives an empty cell and not some nearby date.
    QCOMPARE(int(files[1][2].kind), int(archive::Cell::Kind::Empty));
    QVERIFY(!all[0][1].text.isEmpty());
    // Fixed totals prove that the loop met cells of these three kinds. If the rows came out empty,
    // its comparisons would pass without checking anything.
    QCOMPARE(numbers, 7);
    QCOMPARE(times, 3);
    QCOMPARE(texts, 6);
}

// This main makes a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestArchiveAreas)
#include "tst_archive_areas.moc"
