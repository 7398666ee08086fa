// The project's own code pages 866 and 1251 against ICU's (which Qt uses by
// name where it was built with ICU), and the byte values the formats rely on.
#include "CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtTest>

// Lets CodePage travel inside a QVariant, which the "page" column of the data tables and QFETCH
// need.
Q_DECLARE_METATYPE(CodePage)

namespace {

// Everything except Cp866 gets the name of 1251, so a third page would need its own branch here
// before it could join the tables.
const char *IcuName(CodePage page)
{
    return page == CodePage::Cp866 ? "IBM866" : "windows-1251";
}

// ICU's IBM866 follows the IBM PC convention that rotates three control
// codes (0x1A, 0x1C, 0x7F); Windows and the analyzer keep them as they are.
// The only places where the tables differ from ICU on purpose.
QHash<int, char16_t> OwnDecodeWhereIcuRotates(CodePage page)
{
    // With an empty hash the comparison with ICU holds for all bytes of 1251, without exceptions.
    if (page != CodePage::Cp866)
        return {};
    // Byte to code point. The decoding test looks a byte up by key, the encoding test scans the
    // values for a character.
    return {{0x1A, 0x001A}, {0x1C, 0x001C}, {0x7F, 0x007F}};
}

} // namespace

class TstCodePage : public QObject {
    Q_OBJECT
private slots:
    void pages_data();
    // Qt Test finds the rows under the test's name plus _data, so each test that runs once per
    // page forwards to the shared rows. A slot whose name ends in _data is not run as a test
    // itself.
    void decodeMatchesIcu_data() { pages_data(); }
    void decodeMatchesIcu();
    void encodeMatchesIcu_data() { pages_data(); }
    void encodeMatchesIcu();
    void everyByteReadsBack_data() { pages_data(); }
    void everyByteReadsBack();
    void knownBytes_data();
    void knownBytes();
    void unmappedBecomeQuestionMarks_data();
    void unmappedBecomeQuestionMarks();
};

void TstCodePage::pages_data()
{
    QTest::addColumn<CodePage>("page");
    QTest::newRow("866") << CodePage::Cp866;
    QTest::newRow("1251") << CodePage::Cp1251;
}

void TstCodePage::decodeMatchesIcu()
{
    QFETCH(CodePage, page);
    if (!QStringDecoder(IcuName(page)).isValid())
        QSKIP("Qt was built without ICU: nothing to compare with");
    const QHash<int, char16_t> own = OwnDecodeWhereIcuRotates(page);
    // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        // A new decoder for each byte, so that no state or error left by one byte reaches the
        // next.
        QStringDecoder icu(IcuName(page));
        // decode() returns a lazy proxy and the conversion to QString is what runs it, so
        // hasError() is asked only afterwards. For an own byte, such as 0x1A read as U+001A, ICU
        // is not run at all.
        const QString expected =
            own.contains(b) ? QString(QChar(own.value(b))) : QString(icu.decode(QByteArrayView(&byte, 1)));
        QVERIFY2(!icu.hasError(), qPrintable(QString::number(b, 16)));
        QCOMPARE(CodePageText(page, QByteArrayView(&byte, 1)), expected);
    }
}

void TstCodePage::encodeMatchesIcu()
{
    QFETCH(CodePage, page);
    if (!QStringEncoder(IcuName(page)).isValid())
        QSKIP("Qt was built without ICU: nothing to compare with");
    const QHash<int, char16_t> own = OwnDecodeWhereIcuRotates(page);
    int mapped = 0;
    // ICU maps nothing of these pages outside the BMP.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (QChar::isSurrogate(c) || c == 0xFEFF) // a BOM is dropped, not converted
            continue;
        const QString one = QString::fromUcs4(&c, 1);
        QStringEncoder icu(IcuName(page));
        const QByteArray icuBytes = icu.encode(one);
        std::optional<std::uint8_t> expected;
        // A character counts as mapped only if ICU reports no error and gives exactly one byte;
        // otherwise expected stays empty.
        if (!icu.hasError() && icuBytes.size() == 1)
            expected = static_cast<std::uint8_t>(icuBytes[0]);
        // Overrides ICU for the rotated codes: U+001A must give 0x1A here. The rotation stays
        // among these three characters, so replacing their bytes does not change how many are
        // mapped.
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            if (it.value() == c)
                expected = static_cast<std::uint8_t>(it.key());
        if (expected)
            ++mapped;
        const std::optional<std::uint8_t> got = CodePageByte(page, c);
        // Compared by hand instead of with QCOMPARE, so that a failure among some 63,000
        // characters names the code point and both bytes.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("U+%1: %2, ICU %3")
                                 .arg(uint(c), 4, 16, QLatin1Char('0'))
                                 .arg(got ? QString::number(*got, 16) : QStringLiteral("none"),
                                      expected ? QString::number(*expected, 16) : QStringLiteral("none"))));
        // The string form must agree with the single-character form, with '?' where that one has
        // no byte.
        QCOMPARE(CodePageBytes(page, one), expected ? QByteArray(1, char(*expected)) : QByteArray("?"));
    }
    // One character for each byte value. It also shows that the loop really met the whole page and
    // did not just agree on "none".
    QCOMPARE(mapped, 256);
}

void TstCodePage::everyByteReadsBack()
{
    // Needs no ICU, so it still checks both pages where the two comparisons above are skipped.
    QFETCH(CodePage, page);
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = CodePageText(page, all);
    // One UTF-16 unit per byte, 0x00 included: nothing is dropped or merged on the way.
    QCOMPARE(text.size(), 256);
    QCOMPARE(CodePageBytes(page, text).toHex(' '), all.toHex(' '));
}

void TstCodePage::knownBytes_data()
{
    QTest::addColumn<CodePage>("page");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The lower-case letters lie in two runs, а to п at 0xA0..0xAF and р to я at 0xE0..0xEF; the
    // row takes both ends of each.
    QTest::newRow("866 Cyrillic") << CodePage::Cp866 << QByteArray("\x80\x9f\xa0\xaf\xe0\xef\xf0\xf1")
                                  << QStringLiteral("АЯапряЁё");
    QTest::newRow("866 signs") << CodePage::Cp866 << QByteArray("\xb0\xc4\xce\xf8\xfc\xfd\xfe\xff")
                               << QStringLiteral("░─╬°№¤■\u00a0");
    // Three of these are the codes ICU rotates; here their values are fixed without asking ICU.
    QTest::newRow("866 controls") << CodePage::Cp866 << QByteArray("\x01\x1a\x1c\x7f", 4)
                                  << QStringLiteral("\u0001\u001a\u001c\u007f");
    QTest::newRow("1251 Cyrillic") << CodePage::Cp1251 << QByteArray("\xc0\xdf\xe0\xff\xa8\xb8")
                                   << QStringLiteral("АЯаяЁё");
    QTest::newRow("1251 signs") << CodePage::Cp1251 << QByteArray("\x88\xb9\x96\xab\xbb\xa0")
                                << QStringLiteral("€№–«»\u00a0");
    // 1251 assigns no character to 0x98. It must still read as U+0098, or a file holding that byte
    // would not survive being read and written back.
    QTest::newRow("1251 hole at 0x98") << CodePage::Cp1251 << QByteArray("\x98") << QStringLiteral("\u0098");
    QTest::newRow("ASCII") << CodePage::Cp1251 << QByteArray("s4Az\t") << QStringLiteral("s4Az\t");
}

void TstCodePage::knownBytes()
{
    QFETCH(CodePage, page);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(CodePageText(page, bytes), text);
    QCOMPARE(CodePageBytes(page, text).toHex(' '), bytes.toHex(' '));
}

void TstCodePage::unmappedBecomeQuestionMarks_data()
{
    QTest::addColumn<CodePage>("page");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("866 lacks the euro") << CodePage::Cp866 << QStringLiteral("1€") << QByteArray("1?");
    QTest::newRow("1251 lacks box drawing") << CodePage::Cp1251 << QStringLiteral("╬x") << QByteArray("?x");
    QTest::newRow("CJK") << CodePage::Cp1251 << QStringLiteral("a中b") << QByteArray("a?b");
    QTest::newRow("pair outside the BMP is one character")
        << CodePage::Cp866 << QStringLiteral("a\U0001F600b") << QByteArray("a?b");
    // The text ends where the second half of the pair would be. The half becomes one '?' and the
    // letter before it keeps its byte.
    QTest::newRow("lone high surrogate at the end")
        << CodePage::Cp1251 << (QStringLiteral("ж") + QChar(0xD83D)) << QByteArray("\xe6?");
    QTest::newRow("lone low surrogate") << CodePage::Cp866 << (QChar(0xDE00) + QStringLiteral("ж"))
                                        << QByteArray("?\xa6");
    // The second high surrogate must not be swallowed as the partner of the first: each gives its
    // own '?', and the z survives.
    QTest::newRow("two high surrogates") << CodePage::Cp866
                                         << (QString(QChar(0xD83D)) + QChar(0xD83D) + QStringLiteral("z"))
                                         << QByteArray("??z");
    QTest::newRow("replacement character") << CodePage::Cp1251 << QStringLiteral("\ufffd") << QByteArray("?");
}

void TstCodePage::unmappedBecomeQuestionMarks()
{
    QFETCH(CodePage, page);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CodePageBytes(page, text).toHex(' '), bytes.toHex(' '));
}

QTEST_APPLESS_MAIN(TstCodePage)
#include "tst_codepage.moc"
