/*
 * Builds the later image by driving a second simulator of the same model and then editing a copy
 * of its memory. Measurement() lays out each record, appendRecord() puts it into the log, and the
 * print template is decoded, altered and encoded back last. The expected text at the end fits
 * exactly these inputs: another record value or template line changes its addresses, ranges and
 * byte counts as well.
 */
#include "DiffFixture.h"

#include "FPConvert.h"
#include "PrintTemplate.h"
#include "SimAnalyzer.h"

namespace testsupport {

namespace {

int Bcd(int v)
{
    // One decimal digit per half byte: 17 gives 1 << 4 | 7 = 0x17. Holds for 0 to 99.
    return (v / 10) << 4 | (v % 10);
}

// A milk log record (B F F F F F F W T D) taken at 17:0n on 16.12.26.
QByteArray Measurement(int n)
{
    QByteArray r;
    r += char(n);
    for (double v : {19.5, 3.6 + 0.1 * n, 8.4, 1029.0, 3.2, 0.0}) {
        // Low byte first: 19.5 is 0x4E0000 * 2^(4 - 22) and goes out as 00 00 4E 04.
        const std::uint32_t w = EncodeDeviceFloat(v);
        for (int i = 0; i < 4; ++i)
            r += char((w >> (8 * i)) & 0xFF);
    }
    r += char(0x00);
    r += char(0x02); // output signal 512
    // Minute before hour, then day, month and year. For n = 1 the record ends in 01 17 16 12 26,
    // which brings it to 1 + 24 + 2 + 5 = 32 bytes.
    r += char(Bcd(n));
    r += char(Bcd(17));
    r += char(Bcd(16));
    r += char(Bcd(12));
    r += char(Bcd(26));
    return r;
}

} // namespace

DeviceImage VisitBefore()
{
    return SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
}

DeviceImage VisitAfter()
{
    SimAnalyzer sim(SimAnalyzer::Model::Milk);
    for (int n = 1; n <= 3; ++n)
        sim.appendRecord(kMilkLogAddress, Measurement(n));
    DeviceImage image = sim.image();
    PrintTemplateView view = DecodePrintTemplate(image);
    // Ten characters where the old text had eight, so the template bytes behind them move up by
    // two: the 00 06 found at 254 is at 256 afterwards.
    view.text[3] = QStringLiteral("Образец № ");
    EncodePrintTemplate(image, view, 4);
    return image;
}

// An equal byte ends a range: 15620..15622 stops there because the exponent byte at 15623 is the
// same before and after. The three records fill 15619..15714, 32 bytes each.
const QString kVisitDiff = QStringLiteral(
    "Шаблон печати (192..1229), изменено байт: 83\n"
    "  адреса 246..252: было 8F E0 AE A1 A0 20 4E, стало 8E A1 E0 A0 A7 A5 E6\n"
    "  адреса 254..263: было 00 06 0D 0A 86 A8 E0 2C 20 25, стало FC 20 00 06 0D 0A 86 A8 E0 2C\n"
    "  адрес 265: было 20, стало 25\n"
    "  адреса 272..283: было 00 07 0D 0A 81 A5 AB AE AA 2C 20 25, стало 20 20 00 07 0D 0A 81 A5 AB AE AA 2C\n"
    "  адрес 285: было 20, стало 25\n"
    "  адреса 290..296: было 00 08 0D 0A 91 8E 8C, стало 20 20 00 08 0D 0A 91\n"
    "  адреса 298..300: было 20 00 0A, стало 8C 8E 20\n"
    "  адрес 303: было 0D, стало 00\n"
    "  адреса 305..320: было 8F AB AE E2 AD AE E1 E2 EC 2C 20 AA A3 2F AC 33, стало 0D 0A 8F AB AE E2 AD AE E1 E2 EC 2C 20 AA A3 2F\n"
    "  адреса 321..325: было 20 00 09 0D 0A, стало AC 33 20 00 09\n"
    "  адреса 328..337: было 8F AE A4 AF A8 E1 EC 20 5F 5F, стало 0D 0A 8F AE A4 AF A8 E1 EC 20\n"
    "  адреса 348..357: было 0D 0A 1B 64 03 1D 56 01 00 00, стало 5F 5F 0D 0A 1B 64 03 1D 56 01\n"
    "  строка 3: было «Проба N  <Измерение>», стало «Образец №  <Измерение>»\n"
    "Журнал измерений (15382..20800), изменено байт: 53\n"
    "  адрес 15394: было 06, стало 09\n"
    "  адреса 15620..15622: было CD CC 48, стало 00 00 4E\n"
    "  адрес 15626: было 6E, стало 76\n"
    "  адреса 15628..15630: было CD CC 42, стало 33 33 43\n"
    "  адрес 15633: было 48, стало 50\n"
    "  адреса 15636..15638: было 33 33 63, стало 66 66 66\n"
    "  адреса 15646..15650: было 15 08 12 03 15, стало 01 17 16 12 26\n"
    "  адреса 15652..15654: было 33 33 49, стало 00 00 4E\n"
    "  адреса 15656..15658: было 00 00 70, стало 9A 99 79\n"
    "  адреса 15660..15662: было C3 F5 42, стало 33 33 43\n"
    "  адрес 15665: было 4C, стало 50\n"
    "  адреса 15668..15670: было F6 28 64, стало 66 66 66\n"
    "  адрес 15676: было 07, стало 00\n"
    "  адреса 15678..15682: было 38 08 12 03 15, стало 02 17 16 12 26\n"
    "  адреса 15684..15686: было 9A 99 49, стало 00 00 4E\n"
    "  адреса 15688..15690: было 9A 99 71, стало CD CC 7C\n"
    "  адреса 15692..15693: было B8 1E, стало 33 33\n"
    "  адреса 15700..15702: было B8 1E 65, стало 66 66 66\n"
    "  адрес 15708: было 0E, стало 00\n"
    "  адреса 15710..15714: было 01 09 12 03 15, стало 03 17 16 12 26\n"
    "  добавлено записей: 3\n"
    "  добавлена: 14\t1\t19.50\t3.70\t8.40\t1029.00\t3.20\t0.00\t512\t17:01\t16/12/26\n"
    "  добавлена: 15\t2\t19.50\t3.80\t8.40\t1029.00\t3.20\t0.00\t512\t17:02\t16/12/26\n"
    "  добавлена: 16\t3\t19.50\t3.90\t8.40\t1029.00\t3.20\t0.00\t512\t17:03\t16/12/26\n");

} // namespace testsupport
