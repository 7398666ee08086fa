// Indicator slots, setting files and the device information texts.
#include "DeviceInfo.h"
#include "ImageParts.h"
#include "Indicator.h"
#include "ListStrings.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Low byte first: 0x0150 is stored as 50 01.
void PutWord(DeviceImage &image, int address, int word)
{
    image[address] = static_cast<std::uint8_t>(word & 0xFF);
    image[address + 1] = static_cast<std::uint8_t>(word >> 8);
}

QByteArray Slice(const DeviceImage &image, int address, int count)
{
    return QByteArray(reinterpret_cast<const char *>(image.data() + address), count);
}

void PutText(DeviceImage &image, int address, const QByteArray &bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + address);
}

} // namespace

// Each test builds its own image and, where files are involved, its own QTemporaryDir, which is
// deleted with its content when the test function ends.
class TstSettings : public QObject {
    Q_OBJECT
private slots:
    void indicatorIndex_data();
    void indicatorIndex();
    void indicatorStore_data();
    void indicatorStore();
    void loadPart_data();
    void loadPart();
    void savePart();
    void partRange_data();
    void partRange();
    void extension_data();
    void extension();
    void modelLabel_data();
    void modelLabel();
    void firmwareTexts();
    void milkRanges();
    void snapshotName_data();
    void snapshotName();
};

void TstSettings::indicatorIndex_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("index");
    // The rows follow (word - 80) / 4 with the division cut toward zero, accepted for results 0 to
    // 11. So 124 and 127 both give 11 and 79 gives -1 / 4 = 0, while 76 gives -1, and 128 would
    // give 12 and is reported as -1.
    QTest::newRow("80") << 80 << 0;
    QTest::newRow("84") << 84 << 1;
    QTest::newRow("88") << 88 << 2;
    QTest::newRow("124") << 124 << 11;
    QTest::newRow("127") << 127 << 11;
    QTest::newRow("79 truncates to 0") << 79 << 0;
    QTest::newRow("77") << 77 << 0;
    QTest::newRow("76") << 76 << -1;
    QTest::newRow("128") << 128 << -1;
    QTest::newRow("0") << 0 << -1;
    QTest::newRow("65535") << 65535 << -1;
    // The low byte 0x50 alone would be 80 and give 0; the whole word is 336, hence -1.
    QTest::newRow("high byte counts") << 0x0150 << -1;
}

void TstSettings::indicatorIndex()
{
    QFETCH(int, word);
    QFETCH(int, index);
    DeviceImage image{};
    for (int slot : kIndicatorSlotAddress) {
        PutWord(image, slot, word);
        QCOMPARE(IndicatorIndex(image, slot), index);
        // Clearing the slot again means that a match at the next address cannot come from this
        // one.
        PutWord(image, slot, 0);
    }
}

void TstSettings::indicatorStore_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QByteArray>("bytes");
    // The stored word is 80 + 4 * index, low byte first: index 6 gives 104, or 68 00. For "none"
    // the index -1 gives 76, or 4c 00, which reads back as -1.
    QTest::newRow("lactose, 3") << 6 << 3 << false << QByteArray::fromHex("6800");
    QTest::newRow("lactose, 4") << 6 << 4 << true << QByteArray::fromHex("6800");
    QTest::newRow("lactose, 255") << 6 << 255 << true << QByteArray::fromHex("6800");
    QTest::newRow("added water, 3") << 5 << 3 << true << QByteArray::fromHex("6400");
    QTest::newRow("output signal, 0") << 11 << 0 << false << QByteArray::fromHex("7c00");
    QTest::newRow("none, 3") << -1 << 3 << true << QByteArray::fromHex("4c00");
}

void TstSettings::indicatorStore()
{
    QFETCH(int, index);
    QFETCH(int, version);
    QFETCH(bool, allowed);
    QFETCH(QByteArray, bytes);
    QCOMPARE(IndicatorAllowed(index, static_cast<std::uint8_t>(version)), allowed);
    DeviceImage image;
    image.fill(0xAA);
    // StoreIndicator is not given the version: index 6 is refused for version 3, yet its bytes are
    // still written. A caller must therefore ask IndicatorAllowed first.
    StoreIndicator(image, 184, index);
    QCOMPARE(Slice(image, 184, 2), bytes);
    QCOMPARE(image[183], std::uint8_t(0xAA));
    QCOMPARE(image[186], std::uint8_t(0xAA));
    QCOMPARE(IndicatorIndex(image, 184), index);
    // Index -1 has no entry in the choices, and at() needs a valid index.
    if (index >= 0)
        QCOMPARE(IndicatorRefusal(index),
                 "Параметр " + IndicatorChoices().at(index) + " не существует в этой версии прибора");
}

void TstSettings::loadPart_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    // A file loads when its size equals the count exactly; 7 or 9 bytes for an 8-byte slice are
    // both refused.
    QTest::newRow("longer print template") << 2000 << 192 << 1038 << false;
    QTest::newRow("one byte too many") << 9 << 180 << 8 << false;
    QTest::newRow("exact print template") << 1038 << 192 << 1038 << true;
    QTest::newRow("short indicator file") << 7 << 180 << 8 << false;
    QTest::newRow("empty file") << 0 << 180 << 8 << false;
    QTest::newRow("exact indicator file") << 8 << 180 << 8 << true;
}

void TstSettings::loadPart()
{
    QFETCH(int, fileSize);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString name = dir.filePath("part");
    QByteArray content(fileSize, '\0');
    // Step 7 makes neighbouring bytes differ, so a copy shifted by one would not match; the 0x5A
    // fill below exposes writes outside the slice.
    for (int i = 0; i < fileSize; ++i)
        content[i] = static_cast<char>(i * 7 + 1);
    QVERIFY(writeFile(name, content));
    DeviceImage image;
    image.fill(0x5A);
    QCOMPARE(LoadImagePart(image, name, address, count), ok);
    // A failed load leaves the slice as it was.
    QCOMPARE(Slice(image, address, count), ok ? content.left(count) : QByteArray(count, '\x5A'));
    QCOMPARE(image[address - 1], std::uint8_t(0x5A));
    QCOMPARE(image[address + count], std::uint8_t(0x5A));
}

void TstSettings::savePart()
{
    QTemporaryDir dir;
    DeviceImage image;
    for (int i = 0; i < kImageSize; ++i)
        image[i] = static_cast<std::uint8_t>(i);
    const QString name = dir.filePath("x.ind");
    QVERIFY(writeFile(name, QByteArray(100, 'o'))); // replaced, not overwritten in place
    QVERIFY(SaveImagePart(image, name, 180, 8));
    // The file had 100 bytes before, so equality with 8 bytes proves that no old tail remains.
    QCOMPARE(readFile(name), Slice(image, 180, 8));

    const QString prn = dir.filePath("x.prn");
    QVERIFY(SaveImagePart(image, prn, 192, 1038));
    DeviceImage back{};
    QVERIFY(LoadImagePart(back, prn, 192, 1038));
    QCOMPARE(Slice(back, 192, 1038), Slice(image, 192, 1038));

    // Saving does not create the folder it needs, and loading an absent file reports failure.
    QVERIFY(!SaveImagePart(image, dir.filePath("missing/x.ind"), 180, 8));
    QVERIFY(!LoadImagePart(back, dir.filePath("missing.ind"), 180, 8));
}

void TstSettings::partRange_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    QTest::newRow("negative address") << -1 << 8 << false;
    QTest::newRow("past the end") << kImageSize - 7 << 8 << false;
    QTest::newRow("up to the end") << kImageSize - 8 << 8 << true;
    // In 32 bits this sum would wrap to -32 and satisfy a plain address + count <= kImageSize
    // test.
    QTest::newRow("overflowing sum") << 0x7FFFFFF0 << 0x7FFFFFF0 << false;
    QTest::newRow("negative count") << 10 << -1 << false;
}

void TstSettings::partRange()
{
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString name = dir.filePath("part");
    QVERIFY(writeFile(name, QByteArray(16, 'q')));
    DeviceImage image{};
    // The save has to run before the load. For a valid range it cuts the 16-byte file down to 8
    // bytes, the size the load requires; in the other order the load would fail.
    QCOMPARE(SaveImagePart(image, name, address, count), ok);
    if (!ok)
        QCOMPARE(readFile(name), QByteArray(16, 'q')); // file not touched
    QCOMPARE(LoadImagePart(image, name, address, count), ok);
}

void TstSettings::extension_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("matches");
    // What follows the last dot of the file name counts, without regard to case. A name with no
    // dot has no extension, and a dot in a folder name is ignored.
    QTest::newRow("prn") << "/a/b/t.prn" << true;
    QTest::newRow("upper case") << "T.PRN" << true;
    QTest::newRow("txt") << "t.txt" << false;
    QTest::newRow("none") << "prn" << false;
    QTest::newRow("double") << "t.prn.txt" << false;
    QTest::newRow("dotted folder") << "/a.prn/t" << false;
}

void TstSettings::extension()
{
    QFETCH(QString, file);
    QFETCH(bool, matches);
    QCOMPARE(ExtensionMatches(file, "prn"), matches);
}

void TstSettings::modelLabel_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("label"); // empty: no label, the previous one stays
    // The first letter picks the prefix. For s the label ends in 48 even though the code says 47,
    // whereas v47 and v48 give different labels. Case matters, so V47 has none.
    QTest::newRow("r") << QByteArray("r48ab") << "damvar48";
    QTest::newRow("s") << QByteArray("s47ab") << "rovis48";
    QTest::newRow("v, 7") << QByteArray("v47ab") << "tamris47";
    QTest::newRow("v, other") << QByteArray("v48ab") << "tamris48";
    QTest::newRow("upper V") << QByteArray("V47ab") << "";
    QTest::newRow("zero") << QByteArray(5, '\0') << "";
}

void TstSettings::modelLabel()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, label);
    DeviceImage image{};
    PutText(image, kFirmwareFirst, code);
    const auto shown = ModelLabel(image);
    QCOMPARE(shown.has_value(), !label.isEmpty());
    if (shown)
        QCOMPARE(*shown, label);
}

void TstSettings::firmwareTexts()
{
    DeviceImage image{};
    // The explicit length 5 keeps the bytes after the embedded zero; the escape \xC0 ends before z
    // because z is not a hex digit.
    PutText(image, kFirmwareFirst, QByteArray("s4\0\xC0z", 5));
    QCOMPARE(FirmwareCodeText(image), QString("s4Аz"));   // zero left out, 0xC0 is cp1251 "А"
    QCOMPARE(OpenedImageLabel(image), QString("rovis4")); // up to the zero
    QVERIFY(!BeverageImageAccepted(image));               // byte 7 below 64
    // At 64 the image is accepted with the first letter s; changing that letter to r is enough to
    // have it refused.
    image[7] = 64;
    QVERIFY(BeverageImageAccepted(image));
    image[kFirmwareFirst] = 'r';
    QVERIFY(!BeverageImageAccepted(image));
    PutWord(image, 4, 0x1234);
    QCOMPARE(ImageDeviceNumber(image), std::uint16_t(0x1234));
}

void TstSettings::milkRanges()
{
    // Pairs of version and last address, with -1 standing for an empty result. Versions 1 and 2
    // have a snapshot but no log, and version 9 has neither.
    const QList<QPair<int, int>> snapshot = {{0, -1},    {1, 2047},  {2, 16383}, {3, 16383},
                                             {4, 34815}, {8, 34815}, {9, -1},    {64, -1}};
    for (const auto &[version, last] : snapshot)
        QCOMPARE(MilkSnapshotLast(static_cast<std::uint8_t>(version)).value_or(-1), last);
    const QList<QPair<int, int>> log = {{1, -1}, {2, -1}, {3, 18394}, {4, 20800}, {8, 20800}, {9, -1}};
    for (const auto &[version, last] : log)
        QCOMPARE(MilkLogLast(static_cast<std::uint8_t>(version)).value_or(-1), last);
}

void TstSettings::snapshotName_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("name");
    // Date and time parts carry no leading zeros, so 09:07 becomes 9-7, and seconds are dropped:
    // 23:59:59 ends in 23-59. Two names for one device within the same minute are therefore equal.
    QTest::newRow("12") << 12 << QDateTime(QDate(2015, 5, 25), QTime(9, 7)) << "12_2015-5-25_9-7";
    QTest::newRow("3") << 3 << QDateTime(QDate(2016, 1, 1), QTime(0, 5)) << "3_2016-1-1_0-5";
    QTest::newRow("0") << 0 << QDateTime(QDate(2016, 1, 1), QTime(0, 0)) << "0_2016-1-1_0-0";
    QTest::newRow("65535") << 65535 << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)) << "65535_2024-12-31_23-59";
}

void TstSettings::snapshotName()
{
    QFETCH(int, device);
    QFETCH(QDateTime, when);
    QFETCH(QString, name);
    QCOMPARE(SnapshotFileName(device, when), name);
}

QTEST_APPLESS_MAIN(TstSettings)
#include "tst_settings.moc"
