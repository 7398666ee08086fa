#include "CliText.h"

#include "Indicator.h"
#include "ListStrings.h"

#include <algorithm>

namespace cli {

namespace {

// The window's spin fields clamp what they are given to 1..15; the raw byte
// is worth seeing when it was out of that range.
QString CountText(const QString &label, int raw)
{
    const int shown = std::clamp(raw, 1, 15);
    QString line = QStringLiteral("%1: %2").arg(label).arg(shown);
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
    int lastRow = 0;
    for (int r = 1; r < kTemplateRows; ++r)
        if (!view.text[size_t(r)].isEmpty() || !view.choice[size_t(r)].isEmpty())
            lastRow = r;
    for (int r = 1; r <= lastRow; ++r)
        text += QStringLiteral("%1\t%2\t%3\n")
                    .arg(r)
                    .arg(view.text[size_t(r)], view.choice[size_t(r)]);
    return text;
}

QString IndicatorText(const DeviceImage &image)
{
    const QStringList choices = IndicatorChoices();
    QString text = QStringLiteral("Настройка внешней индикации\n");
    for (size_t slot = 0; slot < kIndicatorSlotAddress.size(); ++slot) {
        const int address = kIndicatorSlotAddress[slot];
        const int word = image[size_t(address)] | image[size_t(address) + 1] << 8;
        const int index = IndicatorIndex(image, address);
        const QString choice = index >= 0 && index < choices.size()
                                   ? choices[index]
                                   : QStringLiteral("не выбрано");
        text += QStringLiteral("%1: %2 (%3)\n").arg(slot + 1).arg(choice).arg(word);
    }
    return text;
}

QString VersionCodes(const std::function<bool(const Capabilities &)> &picks)
{
    constexpr int kLastCode = 255;
    QStringList items;
    for (int first = 1; first <= kLastCode; ++first) {
        if (!picks(CapabilitiesOf(static_cast<std::uint8_t>(first))))
            continue;
        int last = first;
        while (last < kLastCode && picks(CapabilitiesOf(static_cast<std::uint8_t>(last + 1))))
            ++last;
        if (last == kLastCode && first != last)
            items << QStringLiteral("от %1").arg(first);
        else if (last - first >= 2)
            items << QStringLiteral("%1..%2").arg(first).arg(last);
        else
            for (int code = first; code <= last; ++code)
                items << QString::number(code);
        first = last;
    }
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" и ") + items.last();
}

QString ShownName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            shown += QStringLiteral("\\\\");
        else if (u == u'\t')
            shown += QStringLiteral("\\t");
        else if (u == u'\n')
            shown += QStringLiteral("\\n");
        else if (u == u'\r')
            shown += QStringLiteral("\\r");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (c.category() == QChar::Other_Format || u == 0x2028 || u == 0x2029)
            shown += QStringLiteral("\\u{%1}").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString JoinHelpLines(QStringList lines)
{
    for (QString &line : lines) {
        if (line == QLatin1String("Options:"))
            line = QStringLiteral("Параметры:");
        else if (line == QLatin1String("Arguments:"))
            line = QStringLiteral("Аргументы:");
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace cli
