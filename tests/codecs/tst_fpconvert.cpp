/*
 * Checks the conversion between the device's four-byte floats and double, and the text a double is
 * shown as. A row of decode() goes the whole way: bytes to a word, the word to an optional double,
 * the double to text with a comma and with a point. text() and textInLocale() take the last step
 * alone, first with locales passed in, then with the one in force. roundTrip() holds the encoder
 * to fixed words and decodes them again.
 */
#include "FPConvert.h"
#include "TestLocales.h"

#include <QTest>
#include <cmath>

using testsupport::LocaleScope;
using testsupport::TestLocale;

class TstFPConvert : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void text_data();
    void text();
    void textInLocale_data();
    void textInLocale();
    void roundTrip_data();
    void roundTrip();
};

// Passed explicitly to FloatText, so decode() and text() do not depend on the locale the process
// runs under.
static const QLocale kComma(QLocale::Russian, QLocale::Russia);
static const QLocale kPoint = QLocale::c();

void TstFPConvert::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("comma");
    QTest::addColumn<QString>("point");
    // The lowest byte comes first, so the word is 0x00600000. The top byte is the exponent, here
    // 0, and the rest the mantissa in units of 0x400000: 0x600000 / 0x400000 = 1.5.
    QTest::newRow("1.5") << QByteArray::fromHex("00006000") << true << 1.5 << "1,50"
                         << "1.50";
    // Bit 0x800000 is the sign and the magnitude stands beside it: 0x400000 is 1.0, exponent 1
    // doubles it, giving -2.
    QTest::newRow("-2") << QByteArray::fromHex("0000c001") << true << -2.0 << "-2,00"
                        << "-2.00";
    // The exponent is a signed byte: 0xFE is -2, so 1.0 becomes 0.25.
    QTest::newRow("0.25") << QByteArray::fromHex("000040fe") << true << 0.25 << "0,25"
                          << "0.25";
    QTest::newRow("sign bit only") << QByteArray::fromHex("00008000") << true << 0.0 << "0,00"
                                   << "0.00";
    // With exponent 127 the word is a valid zero, whether the mantissa is a plain leading one, as
    // here, or all ones, as two rows below.
    QTest::newRow("e=127 leading one") << QByteArray::fromHex("0000407f") << true << 0.0 << "0,00"
                                       << "0.00";
    QTest::newRow("all zero") << QByteArray::fromHex("00000000") << true << 0.0 << "0,00"
                              << "0.00";
    QTest::newRow("e=127 mantissa bits") << QByteArray::fromHex("ffffff7f") << true << 0.0 << "0,00"
                                         << "0.00";
    // Without bit 0x400000 the mantissa is not normalised, and the decoder returns no value
    // instead of 0.75 or the like.
    QTest::newRow("leading bit clear") << QByteArray::fromHex("00002000") << false << 0.0 << ""
                                       << "";
    // A zero mantissa passes with exponent 0, as in the rows above, but not with exponent 5.
    QTest::newRow("exponent only") << QByteArray::fromHex("00000005") << false << 0.0 << ""
                                   << "";
    QTest::newRow("low mantissa, no leading one") << QByteArray::fromHex("01000000") << false << 0.0 << ""
                                                  << "";
    // Erased memory decodes as a number: sign set, magnitude 0x7FFFFF, exponent -1, about
    // -0.9999999. Only the rounding to two decimals makes it -1,00.
    QTest::newRow("erased") << QByteArray::fromHex("ffffffff") << true << -(double(0x7FFFFF) / 0x400000) / 2 << "-1,00"
                            << "-1.00";
    QTest::newRow("smallest exponent") << QByteArray::fromHex("00004080") << true << std::ldexp(1.0, -128) << "0,00"
                                       << "0.00";
}

void TstFPConvert::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(double, value);
    QFETCH(QString, comma);
    QFETCH(QString, point);
    const auto word = DeviceFloatWord(reinterpret_cast<const std::uint8_t *>(bytes.constData()));
    const auto decoded = DecodeDeviceFloat(word);
    QCOMPARE(decoded.has_value(), valid);
    // There is no value to dereference, and such rows leave the text columns empty.
    if (!valid)
        return;
    // QCOMPARE on doubles allows a relative error, not an absolute one, so 2^-128 is held as
    // tightly as 1.5.
    QCOMPARE(*decoded, value);
    QCOMPARE(FloatText(*decoded, kComma), comma);
    QCOMPARE(FloatText(*decoded, kPoint), point);
}

void TstFPConvert::text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("comma");
    // 0.125 is exact in binary and so a true tie, which goes away from zero. A value such as 9.995
    // below is stored slightly under the tie and goes down.
    QTest::newRow("half up") << 0.125 << "0,13";
    QTest::newRow("half away from zero, negative") << -0.125 << "-0,13";
    QTest::newRow("below half") << 0.124 << "0,12";
    // The sign is dropped when the rounded digits are all zero; -0.005000001 further down keeps
    // it, because a cent remains.
    QTest::newRow("tiny negative shows no minus") << -0.004 << "0,00";
    QTest::newRow("negative zero") << -0.0 << "0,00";
    QTest::newRow("9.995 lies just below the half") << 9.995 << "9,99";
    QTest::newRow("carry exact") << 9.996 << "10,00";
    QTest::newRow("exact quarter") << 2.375 << "2,38";
    QTest::newRow("odd eighth rounds away, not to even") << 0.625 << "0,63";
    QTest::newRow("odd eighth, negative") << -4.875 << "-4,88";
    QTest::newRow("2.675 lies just below the half") << 2.675 << "2,67";
    QTest::newRow("1.005 lies just below the half") << 1.005 << "1,00";
    QTest::newRow("just above the half") << 0.1250000001 << "0,13";
    QTest::newRow("even quarter, as it is") << -0.75 << "-0,75";
    QTest::newRow("seven integer digits") << 9999999.994 << "9999999,99";
    QTest::newRow("seven digits carry to eight") << 9999999.996 << "10000000,00";
    QTest::newRow("eight integer digits") << 10000000.0 << "10000000,00";
    QTest::newRow("rounds to zero, negative") << -0.0049 << "0,00";
    QTest::newRow("rounds to a cent, negative") << -0.005000001 << "-0,01";
    // Nine significant digits are kept. Eight of them stand before the separator, so .25 rounds to
    // .3 and a zero fills the second decimal.
    QTest::newRow("eight integer digits, one decimal") << 12345678.25 << "12345678,30";
    QTest::newRow("nine integer digits") << 123456789.5 << "123456790,00";
    QTest::newRow("nine digits, negative") << -123456789.0 << "-123456789,00";
    QTest::newRow("no group separators") << 1234567.0 << "1234567,00";
    // Rounding to nine digits carries into a tenth, and from ten integer digits on the text takes
    // the exponent form.
    QTest::newRow("rounds past nine digits") << 999999999.5 << "1,00E+09";
    QTest::newRow("ten digits") << 1e10 << "1,00E+10";
    QTest::newRow("ten digits, nine kept") << 12345678901.0 << "1,23456789E+10";
    // Nine digits give 1,23456790; the last zero goes, but never below two decimals, as 1,00E+10
    // shows.
    QTest::newRow("ten digits, half up") << 12345678950.0 << "1,2345679E+10";
    QTest::newRow("negative big") << -2.5e20 << "-2,50E+20";
    // The largest exponent is 126, as 127 reads as zero. The 22 is the weight of the leading one:
    // 0x400000 is 2^22.
    QTest::newRow("largest device float") << std::ldexp(double(0x7FFFFF), 126 - 22) << "1,70141163E+38";
}

void TstFPConvert::text()
{
    QFETCH(double, value);
    QFETCH(QString, comma);
    QCOMPARE(FloatText(value, kComma), comma);
    // The comma can only be the decimal separator, since no groups are separated, so replacing it
    // gives the exact text for the C locale.
    QString point = comma;
    point.replace(QLatin1Char(','), QLatin1Char('.'));
    QCOMPARE(FloatText(value, kPoint), point);
}

// The text under the locale in force, the default one as the windows use it:
// the same digits everywhere, only the decimal separator is the locale's.
void TstFPConvert::textInLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    const struct {
        double value;
        const char *point; // with '.', as under C
    } cases[] = {
        {0.0, "0.00"},   {-2.0, "-2.00"},           {1027.25, "1027.25"},
        {0.125, "0.13"}, {1234567.0, "1234567.00"}, {-2.5e20, "-2.50E+20"},
    };
    // Each locale is paired with each value, and the expected text is the C text with that
    // locale's separator put in.
    for (const TestLocale &l : testsupport::testLocales())
        for (const auto &c : cases)
            QTest::addRow("%s %s", l.name, c.point) << QString::fromLatin1(l.name) << c.value
                                                    << QString::fromLatin1(c.point).replace(QLatin1Char('.'), l.point);
}

void TstFPConvert::textInLocale()
{
    QFETCH(QString, locale);
    QFETCH(double, value);
    QFETCH(QString, expected);
    // Named, so that it lives until the end of the function and is still in force when FloatText
    // runs without a locale argument.
    const LocaleScope scope(qPrintable(locale));
    if (!scope.ok())
        QFAIL(qPrintable(locale + QStringLiteral(" is not generated (scripts/varnex.sh test generates it)")));
    QCOMPARE(FloatText(value), expected);
}

void TstFPConvert::roundTrip_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<quint32>("word");
    QTest::newRow("1.5") << 1.5 << quint32(0x00600000);
    QTest::newRow("-2") << -2.0 << quint32(0x01C00000);
    QTest::newRow("0.25") << 0.25 << quint32(0xFE400000);
    QTest::newRow("0") << 0.0 << quint32(0);
    // 37.25 is 1.1640625 * 2^5. The exponent byte is 05 and the mantissa 1.1640625 * 0x400000 =
    // 0x4A8000.
    QTest::newRow("37.25") << 37.25 << quint32(0x054A8000);
    QTest::newRow("-1000") << -1000.0 << quint32(0x09FD0000);
}

void TstFPConvert::roundTrip()
{
    QFETCH(double, value);
    QFETCH(quint32, word);
    QCOMPARE(EncodeDeviceFloat(value), word);
    // The values in the table fit the mantissa exactly, so decoding has to give back the number
    // itself.
    QCOMPARE(DecodeDeviceFloat(word).value(), value);
}

QTEST_APPLESS_MAIN(TstFPConvert)
#include "tst_fpconvert.moc"
