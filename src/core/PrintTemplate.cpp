#include "PrintTemplate.h"

#include "CodePage.h"
#include "ListStrings.h"
#include "WriteCheck.h"

#include <algorithm>

namespace {

constexpr int kLastRow = kTemplateRows - 1; // 49
constexpr int kEndChoice = 14;              // "<Конец чека>"
constexpr int kTrailerSize = 8;
// ESC t 17 (code page 866), ESC d <lines before>, parameter code 1.
constexpr std::uint8_t kHeader[8] = {0x1B, 0x74, 0x11, 0x1B, 0x64, 0x00, 0x00, 0x01};

} // namespace

QByteArray TemplateTextBytes(const QString &text)
{
    QByteArray out = CodePageBytes(CodePage::Cp866, text);
    // Bytes the analyzer reads as line ends, stops and printer commands
    // would cut the template apart; only these characters give them.
    out.removeIf([](char b) { return b == 0x00 || b == 0x0A || b == 0x0D || b == 0x1B || b == 0x1D; });
    return out;
}

PrintTemplateView DecodePrintTemplate(const DeviceImage &image)
{
    PrintTemplateView view;
    const QStringList choices = PrintChoices();
    view.copies = image[kTemplateFirst];
    view.linesBefore = image[kTemplateLinesBefore];

    QByteArray line;
    int row = 1;
    int pos = kTemplateBody;
    int stop = -1; // -1: the area ended before a stop byte
    while (true) {
        if (row >= kLastRow) {
            stop = pos;
            break;
        }
        if (pos > kTemplateLast)
            break;
        const std::uint8_t b = image[static_cast<size_t>(pos)];
        if (b == 0x0D) {
            ++pos;
        } else if (b == 0x0A) {
            if (!line.isEmpty()) {
                view.text[static_cast<size_t>(row)] = CodePageText(CodePage::Cp866, line);
                line.clear();
            }
            ++row;
            ++pos;
        } else if (b == 0x1B || b == 0x1D) {
            stop = pos;
            break;
        } else if (b == 0x00) {
            if (pos + 1 > kTemplateLast)
                break;
            const std::uint8_t code = image[static_cast<size_t>(pos + 1)];
            if (code == 0x00) {
                stop = pos + 1;
                break;
            }
            const int index = code - 5;
            if (index >= 1 && index < choices.size())
                view.choice[static_cast<size_t>(row)] = choices[index];
            pos += 2;
        } else {
            line.append(static_cast<char>(b));
            ++pos;
        }
    }
    // A line without its line end is dropped.
    view.choice[static_cast<size_t>(row)] = choices.last();
    view.linesAfter = (stop >= 0 && stop + 2 <= kTemplateLast) ? image[static_cast<size_t>(stop + 2)] : 0;
    return view;
}

namespace {

// Header, rows 1..lastRow (up to the end marker or the first row that no
// longer fits) and the trailer.
void EncodeRows(DeviceImage &image, const PrintTemplateView &view, int lastRow)
{
    const QStringList choices = PrintChoices();
    std::fill(image.begin() + kTemplateFirst + 1, image.begin() + kTemplateLast + 1, std::uint8_t(0));
    image[kTemplateFirst] = static_cast<std::uint8_t>(view.copies & 0xFF);
    std::copy(std::begin(kHeader), std::end(kHeader), image.begin() + kTemplateFirst + 1);
    image[kTemplateLinesBefore] = static_cast<std::uint8_t>(view.linesBefore & 0xFF);
    const auto linesAfter = static_cast<std::uint8_t>(view.linesAfter & 0xFF);

    int pos = kTemplateBody;
    for (int row = 1; row <= lastRow; ++row) {
        const int k = static_cast<int>(choices.indexOf(view.choice[static_cast<size_t>(row)]));
        if (k == kEndChoice)
            break;
        const QByteArray text = TemplateTextBytes(view.text[static_cast<size_t>(row)]);
        // The row, its placeholder pair, its line end and the trailer must
        // all end by the last address of the area.
        const int rowBytes = static_cast<int>(text.size()) + (k >= 1 ? 2 : 0) + 2;
        if (pos + rowBytes + kTrailerSize - 1 > kTemplateLast)
            break;
        std::copy(text.begin(), text.end(), image.begin() + pos);
        pos += static_cast<int>(text.size());
        if (k >= 1) {
            image[static_cast<size_t>(pos++)] = 0x00;
            image[static_cast<size_t>(pos++)] = static_cast<std::uint8_t>(k + 5);
        }
        image[static_cast<size_t>(pos++)] = 0x0D;
        image[static_cast<size_t>(pos++)] = 0x0A;
    }
    const std::uint8_t trailer[kTrailerSize] = {0x1B, 0x64, linesAfter, 0x1D, 0x56, 0x01, 0x00, 0x00};
    std::copy(std::begin(trailer), std::end(trailer), image.begin() + pos);
}

} // namespace

StoreResult EncodePrintTemplate(DeviceImage &image, const PrintTemplateView &view, std::uint8_t version)
{
    StoreResult result;
    EncodeRows(image, view, kLastRow);
    // The same check that a template sent by any other way passes; the
    // refused row stays in the image, closed by the trailer.
    const std::optional<WriteRefusal> refused = ContentRefusal(image, kTemplateRange, version);
    if (!refused)
        return result;
    EncodeRows(image, view, refused->templateRow);
    result.ok = false;
    result.refusedRow = refused->templateRow;
    result.message = refused->message;
    return result;
}
