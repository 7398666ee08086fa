#pragma once
// A plain reference of how a print template view is laid out in the area
// 192..1229, for the template fuzzers to compare the codec against.
#include "FuzzCommon.h"

#include "CodePage.h"
#include "ListStrings.h"
#include "PrintTemplate.h"

#include <QByteArray>

namespace fuzz {

// Code page 866's upper half, bytes 0x80..0xFF, written out here so that the
// model does not take its bytes from the tables under test.
inline const QString &Cp866High()
{
    static const QString table = QString::fromUtf8("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
                                                   "абвгдежзийклмноп"
                                                   "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
                                                   "рстуфхцчшщъыьэюя"
                                                   "ЁёЄєЇїЎў°∙·√№¤■\u00A0");
    return table;
}

// A row's text in the template: code page 866 one byte per character, '?'
// for what the code page lacks, no structure bytes.
inline QByteArray To866(const QString &text)
{
    QByteArray out;
    for (char32_t c : text.toUcs4()) {
        if (c == 0 || c == '\n' || c == '\r' || c == 0x1B || c == 0x1D)
            continue;
        if (c < 0x80) {
            out.append(static_cast<char>(c));
            continue;
        }
        const qsizetype at = c > 0xFFFF ? -1 : Cp866High().indexOf(QChar(static_cast<char16_t>(c)));
        out.append(at >= 0 ? static_cast<char>(0x80 + at) : '?');
    }
    return out;
}

inline QString From866(const QByteArray &bytes)
{
    return CodePageText(CodePage::Cp866, bytes);
}

// Bytes the template walk treats as structure, never as text.
inline bool HasControlByte(const QByteArray &bytes)
{
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == 0x00 || b == 0x0A || b == 0x0D || b == 0x1B || b == 0x1D)
            return true;
    }
    return false;
}

struct ExpectedTemplate {
    QByteArray area;    // 192..1229 as the store must leave it
    int storedRows = 0; // rows 1..storedRows made it into the body
    int refusedRow = -1;
    bool clean = true; // no stored text holds a structure byte
};

inline ExpectedTemplate LayOut(const PrintTemplateView &view, std::uint8_t version)
{
    const QStringList choices = PrintChoices();
    const int endChoice = static_cast<int>(choices.size()) - 1;
    ExpectedTemplate e;
    QByteArray body;
    for (int row = 1; row < kTemplateRows; ++row) {
        const int k = static_cast<int>(choices.indexOf(view.choice[static_cast<std::size_t>(row)]));
        if (k == endChoice)
            break;
        QByteArray line = To866(view.text[static_cast<std::size_t>(row)]);
        if (k >= 1) {
            line.append('\0');
            line.append(static_cast<char>(k + 5));
        }
        line.append("\r\n");
        // Row and trailer must end by the last address of the area.
        if (kTemplateBody + body.size() + line.size() + 8 - 1 > kTemplateLast)
            break;
        if (HasControlByte(To866(view.text[static_cast<std::size_t>(row)])))
            e.clean = false;
        body += line;
        e.storedRows = row;
        if (version < 4 && k > 7) {
            e.refusedRow = row;
            break;
        }
    }
    QByteArray area(kTemplateSize, '\0');
    area[0] = static_cast<char>(view.copies & 0xFF);
    const char header[8] = {0x1B, 0x74, 0x11, 0x1B, 0x64, static_cast<char>(view.linesBefore & 0xFF), 0x00, 0x01};
    area.replace(1, 8, header, 8);
    area.replace(kTemplateBody - kTemplateFirst, static_cast<int>(body.size()), body);
    const char trailer[8] = {0x1B, 0x64, static_cast<char>(view.linesAfter & 0xFF), 0x1D, 0x56, 0x01, 0x00, 0x00};
    area.replace(kTemplateBody - kTemplateFirst + static_cast<int>(body.size()), 8, trailer, 8);
    e.area = area;
    return e;
}

inline QByteArray Area(const DeviceImage &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data() + kTemplateFirst), kTemplateSize);
}

// Everything outside 192..1229 is as it was.
inline void CheckOnlyArea(const DeviceImage &before, const DeviceImage &after)
{
    for (int a = 0; a < kImageSize; ++a)
        if (a < kTemplateFirst || a > kTemplateLast)
            FUZZ_CHECK(before[static_cast<std::size_t>(a)] == after[static_cast<std::size_t>(a)], "address %d changed",
                       a);
}

inline int FirstDifference(const QByteArray &a, const QByteArray &b)
{
    for (int i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return i;
    return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

// A decoded view against the view that was stored: every stored row that
// the walk shows (at most 48) reads back with its text in code page 866 and
// its placeholder, and the end marker follows.
inline void CheckReadBack(const PrintTemplateView &stored, const ExpectedTemplate &e, const PrintTemplateView &shown)
{
    const QStringList choices = PrintChoices();
    const int visible = std::min(e.storedRows, kTemplateRows - 2);
    for (int row = 1; row <= visible; ++row) {
        const auto r = static_cast<std::size_t>(row);
        const QString text = From866(To866(stored.text[r]));
        FUZZ_CHECK(shown.text[r] == text, "row %d \"%s\" read back as \"%s\"", row, Utf8(text), Utf8(shown.text[r]));
        const int k = static_cast<int>(choices.indexOf(stored.choice[r]));
        const QString choice = k >= 1 ? choices[k] : QString();
        FUZZ_CHECK(shown.choice[r] == choice, "row %d choice \"%s\" read back as \"%s\"", row, Utf8(choice),
                   Utf8(shown.choice[r]));
    }
    const auto end = static_cast<std::size_t>(visible + 1);
    FUZZ_CHECK(shown.choice[end] == choices.last() && shown.text[end].isEmpty(), "no end marker in row %zu", end);
    for (std::size_t r = end + 1; r < kTemplateRows; ++r)
        FUZZ_CHECK(shown.text[r].isEmpty() && shown.choice[r].isEmpty(), "row %zu after the end", r);
    FUZZ_CHECK(shown.copies == (stored.copies & 0xFF) && shown.linesBefore == (stored.linesBefore & 0xFF));
    if (e.storedRows < kTemplateRows - 1)
        FUZZ_CHECK(shown.linesAfter == (stored.linesAfter & 0xFF), "lines after %d", shown.linesAfter);
}

// "offset N: got .. / want .." with a few bytes either side.
inline const char *Difference(const QByteArray &got, const QByteArray &want)
{
    static thread_local QByteArray text;
    const int at = FirstDifference(got, want);
    const int from = std::max(0, at - 8);
    text = "offset " + QByteArray::number(at) + ": got " + got.mid(from, 24).toHex(' ') + " / want "
           + want.mid(from, 24).toHex(' ');
    return text.constData();
}

} // namespace fuzz
