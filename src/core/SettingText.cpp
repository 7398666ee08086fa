/*
 * Turns print-template settings and indicator words into readable lines. TemplateText prints its
 * three counts through CountText and then the grid rows, while IndicatorText calls
 * IndicatorSlotText once per slot. The template functions work on an already decoded view, whereas
 * the indicator ones read the device image themselves.
 */
#include "SettingText.h"

#include "Indicator.h"
#include "ListStrings.h"
#include "ShownName.h"

#include <algorithm>

namespace {

// The window's spin fields clamp what they are given to 1..15; the raw byte
// is worth seeing when it was out of that range.
QString CountText(const QString &label, int raw)
{
    const int shown = std::clamp(raw, 1, 15);
    QString line = QStringLiteral("%1: %2").arg(label).arg(shown);
    // A raw 0 gives "1 (в образе 0)", a raw 20 gives "15 (в образе 20)".
    if (shown != raw)
        line += QStringLiteral(" (в образе %1)").arg(raw);
    return line + QLatin1Char('\n');
}

} // namespace

QString TemplateText(const PrintTemplateView &view)
{
    QString text;
    text += CountText(QStringLiteral("копий"), view.copies);
    text += CountText(QStringLiteral("пустых строк в начале"), view.linesBefore);
    text += CountText(QStringLiteral("пустых строк в конце"), view.linesAfter);
    text += RowNumberCaption() + QStringLiteral("\tТекст\tПараметр\n");
    // The last used row is found first so that empty rows before it are still listed: with rows 2
    // and 5 in use, rows 1..5 are printed. With none in use only the caption line follows the
    // counts.
    int lastRow = 0;
    for (int r = 1; r < kTemplateRows; ++r)
        if (!view.text[size_t(r)].isEmpty() || !view.choice[size_t(r)].isEmpty())
            lastRow = r;
    for (int r = 1; r <= lastRow; ++r)
        text += QStringLiteral("%1\t%2\t%3\n").arg(r).arg(view.text[size_t(r)], view.choice[size_t(r)]);
    return text;
}

QString TemplateRowText(const PrintTemplateView &view, int row)
{
    if (row < 1 || row >= kTemplateRows)
        return QString();
    const QString &text = view.text[size_t(row)];
    const QString &choice = view.choice[size_t(row)];
    if (choice.isEmpty())
        return text;
    return text.isEmpty() ? choice : text + QLatin1Char(' ') + choice;
}

QString IndicatorSlotText(const DeviceImage &image, int slot)
{
    const QStringList choices = IndicatorChoices();
    const int address = kIndicatorSlotAddress[size_t(slot)];
    // Low byte first: 0x54, 0x00 gives 84. The slot is not checked here, so it must be a valid
    // index.
    const int word = image[size_t(address)] | image[size_t(address) + 1] << 8;
    const int index = IndicatorIndex(image, address);
    const QString choice = index >= 0 && index < choices.size() ? choices[index] : QStringLiteral("не выбрано");
    return QStringLiteral("%1 (%2)").arg(choice).arg(word);
}

QString IndicatorText(const DeviceImage &image)
{
    QString text = QStringLiteral("Настройка внешней индикации\n");
    for (int slot = 0; slot < int(kIndicatorSlotAddress.size()); ++slot)
        text += QStringLiteral("%1: %2\n").arg(slot + 1).arg(IndicatorSlotText(image, slot));
    return text;
}
