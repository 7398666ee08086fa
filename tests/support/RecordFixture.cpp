/*
 * Writes record areas byte by byte over the default images and states the grids and exports
 * expected from them. Each area starts with a field count, the field letters, the slot count and
 * the newest index, and the slots follow directly. Rows run from the slot after the newest,
 * wrapping round, to the newest. The expected constants are built at program start, so they follow
 * the locale in force then and not one set later.
 */
#include "RecordFixture.h"
#include "TestLocales.h"

#include "SimAnalyzer.h"

#include <initializer_list>

namespace testsupport {

namespace {

void put(DeviceImage &img, int at, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        img[size_t(at++)] = std::uint8_t(b);
}

// `last` is itself erased, hence the + 1.
void erase(DeviceImage &img, int first, int last)
{
    std::fill(img.begin() + first, img.begin() + last + 1, std::uint8_t(0xFF));
}

// Floats as the analyzer stores them, low byte first: mantissa bits 0..22
// with the leading one at bit 22, sign bit 23, exponent in the high byte;
// 20.25 = 0x510000 * 2^(4 - 22).
} // namespace

DeviceImage MilkRecordsImage()
{
    DeviceImage img = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    erase(img, kMilkLogLong.first, kMilkLogLong.last);
    // The header takes 1 + 5 + 2 = 8 bytes and a B F W T D record 1 + 4 + 2 + 2 + 3 = 12, so the
    // slots lie at 8 and 20.
    put(img, kMilkLogAddress, {5, 'B', 'F', 'W', 'T', 'D', 2, 1});
    // 18.5, 512, 08:15 and 12/03/15 in BCD.
    put(img, kMilkLogAddress + 8, {4, 0x00, 0x00, 0x4A, 0x04, 0x00, 0x02, 0x15, 0x08, 0x12, 0x03, 0x15});
    // A float without its leading one, 7, hour 24, month 13.
    put(img, kMilkLogAddress + 20, {1, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x24, 0x01, 0x13, 0x15});
    return img;
}

DeviceImage BeverageRecordsImage(std::uint16_t device)
{
    DeviceImage img = SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage);
    // Split low and high, so any 16-bit number fits.
    img[kDeviceNumberLow] = device & 0xFF;
    img[kDeviceNumberHigh] = device >> 8;
    // Clears everything up to the measurements, which must therefore lie above the notepad.
    erase(img, kUsrPadAddress, kPadAddress - 1);
    erase(img, kPadRange.first, kPadRange.last);
    // Header 9 bytes, records 16, so the slots lie at 9, 25 and 41. Words are low byte first: 44,
    // 1 is 44 + 256 = 300. The minute comes before the hour.
    put(img, kUsrPadAddress, {6, 'I', 'B', 'F', 'W', 'T', 'D', 3, 1});
    // 20.25, 300, 9:05, 3/04/15 (plain bytes).
    put(img, kUsrPadAddress + 9, {1, 0, 0, 0, 2, 0x00, 0x00, 0x51, 0x04, 44, 1, 5, 9, 3, 4, 15});
    // -1.5, 65535, 23:59, 31/12/99.
    put(img, kUsrPadAddress + 25, {2, 0, 0, 0, 3, 0x00, 0x00, 0xE0, 0x00, 255, 255, 59, 23, 31, 12, 99});
    // 7, 0, hour 24.
    put(img, kUsrPadAddress + 41, {3, 0, 0, 0, 1, 0x00, 0x00, 0x70, 0x02, 0, 0, 0, 24, 1, 1, 15});
    // Here the W holds the number shown in the first column: 0x8A, 0x13 is 0x138A = 5002. 12.75 is
    // 0x660000 * 2^(3 - 22).
    put(img, kPadAddress, {6, 'W', 'B', 'F', 'F', 'T', 'D', 2, 0});
    // 5002, 20.25, 12.75, month 13.
    put(img, kPadAddress + 9, {0x8A, 0x13, 2, 0x00, 0x00, 0x51, 0x04, 0x00, 0x00, 0x66, 0x03, 6, 10, 21, 13, 15});
    // 5001, 20.5, 12.5, 10:05, 20/05/15.
    put(img, kPadAddress + 25, {0x89, 0x13, 1, 0x00, 0x00, 0x52, 0x04, 0x00, 0x00, 0x64, 0x03, 5, 10, 20, 5, 15});
    return img;
}

namespace {
// The floats are written with a point; the windows show the locale's separator.
Rows Localized(Rows rows)
{
    // Only a point between two digits changes: "20.25" may become "20,25", while "№ гр." keeps its
    // point.
    for (QStringList &row : rows)
        for (QString &cell : row)
            cell = inRunningLocale(cell);
    return rows;
}

// Must stand before the row constants, which copy it during initialization in the order of this
// file.
const QStringList kPadCaptions{QStringLiteral("№ ст"),  QStringLiteral("№ гр."),    QStringLiteral("Температура"),
                               QStringLiteral("Спирт"), QStringLiteral("Экстракт"), QStringLiteral("Экстр сахар")};
const QStringList kEmptyRow{"", "", "", "", "", ""};
} // namespace

// In the milk log a bad value costs just its own cell: "?" for the float, blanks for hour 24 and
// month 13.
const Rows kLogRows = Localized({{QStringLiteral("№ ст"), QStringLiteral("№ гр."), QStringLiteral("Температура"),
                                  QStringLiteral("Жир"), QStringLiteral("Время"), QStringLiteral("Дата")},
                                 {"1", "4", "18.50", "512", "08:15", "12/03/15"},
                                 {"2", "1", "?", "7", "", ""}});
const Rows kNotepadRows = Localized({kPadCaptions,
                                     {"1", "", "", "", "", ""},
                                     {"2", "2", "20.25", "300", "9:05", "3/04/15"},
                                     {"3", "3", "-1.50", "65535", "23:59", "31/12/99"}});
const Rows kPadRows =
    Localized({kPadCaptions, {"5001", "1", "20.50", "12.50", "10:05", "20/05/15"}, {"5002", "", "", "", "", ""}});
// With newest index 1 the oldest slot is 0, so 5002 leads.
const Rows kPadRowsTurned =
    Localized({kPadCaptions, {"5002", "", "", "", "", ""}, {"5001", "1", "20.50", "12.50", "10:05", "20/05/15"}});
const Rows kInitialRows{{QStringLiteral("№ ст"), "", "", "", "", ""}, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow};
const Rows kNotepadCleared{
    kPadCaptions, {"1", "", "", "", "", ""}, {"2", "", "", "", "", ""}, {"3", "", "", "", "", ""}};
const Rows kPadCleared{kPadCaptions, {"5001", "", "", "", "", ""}, {"5002", "", "", "", "", ""}};

namespace {
// "№ ст", "№ гр.", "Температура" in code page 1251.
#define CP1251_HEAD "\xb9 \xf1\xf2\t\xb9 \xe3\xf0.\t\xd2\xe5\xec\xef\xe5\xf0\xe0\xf2\xf3\xf0\xe0\t"
#define UTF8_HEAD "№ ст\t№ гр.\tТемпература\t"
// Five tabs part six cells. Text put in front fills the first cell, as in "1" EMPTY_LINE.
#define EMPTY_LINE "\t\t\t\t\t\r\n"
} // namespace

const QByteArray kLogExport1251 = inRunningLocale(
    QByteArray(CP1251_HEAD "\xc6\xe8\xf0\t\xc2\xf0\xe5\xec\xff\t\xc4\xe0\xf2\xe0\r\n" // Жир, Время, Дата
                           "1\t4\t18.50\t512\t08:15\t12/03/15\r\n"
                           "2\t1\t?\t7\t\t\r\n"));
const QByteArray kLogExportUtf8 = inRunningLocale(QByteArray(UTF8_HEAD "Жир\tВремя\tДата\r\n"
                                                                       "1\t4\t18.50\t512\t08:15\t12/03/15\r\n"
                                                                       "2\t1\t?\t7\t\t\r\n"));
// Спирт, Экстракт, Экстр сахар.
#define CP1251_PAD_HEAD                                                                                                \
    CP1251_HEAD "\xd1\xef\xe8\xf0\xf2\t\xdd\xea\xf1\xf2\xf0\xe0\xea\xf2\t\xdd\xea\xf1\xf2\xf0 \xf1\xe0\xf5\xe0\xf0\r\n"
#define UTF8_PAD_HEAD UTF8_HEAD "Спирт\tЭкстракт\tЭкстр сахар\r\n"
// Plain ASCII, so both encodings share these lines and differ in the captions alone.
#define NOTEPAD_LINES                                                                                                  \
    "1" EMPTY_LINE "2\t2\t20.25\t300\t9:05\t3/04/15\r\n"                                                               \
    "3\t3\t-1.50\t65535\t23:59\t31/12/99\r\n"
#define PAD_LINES "5001\t1\t20.50\t12.50\t10:05\t20/05/15\r\n5002" EMPTY_LINE
const QByteArray kNotepadExport1251 = inRunningLocale(QByteArray(CP1251_PAD_HEAD NOTEPAD_LINES));
const QByteArray kNotepadExportUtf8 = inRunningLocale(QByteArray(UTF8_PAD_HEAD NOTEPAD_LINES));
const QByteArray kPadExport1251 = inRunningLocale(QByteArray(CP1251_PAD_HEAD PAD_LINES));
const QByteArray kPadExportUtf8 = inRunningLocale(QByteArray(UTF8_PAD_HEAD PAD_LINES));
// One caption and four blank lines, the five rows of kInitialRows. No digits, so no separator to
// adapt.
const QByteArray kInitialExport1251("\xb9 \xf1\xf2" EMPTY_LINE EMPTY_LINE EMPTY_LINE EMPTY_LINE EMPTY_LINE);
const QByteArray kInitialExportUtf8("№ ст" EMPTY_LINE EMPTY_LINE EMPTY_LINE EMPTY_LINE EMPTY_LINE);

} // namespace testsupport
