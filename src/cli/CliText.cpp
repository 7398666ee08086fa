/*
 * Builds two pieces of help text: a capability test becomes a readable list of version codes, and
 * a parser's help lines become one string with Russian headings.
 */
#include "CliText.h"

namespace cli {

QString VersionCodes(const std::function<bool(const Capabilities &)> &picks)
{
    constexpr int kLastCode = 255;
    QStringList items;
    for (int first = 1; first <= kLastCode; ++first) {
        if (!picks(CapabilitiesOf(static_cast<std::uint8_t>(first))))
            continue;
        int last = first;
        // The bound is tested before the cast, since 256 would wrap to code 0.
        while (last < kLastCode && picks(CapabilitiesOf(static_cast<std::uint8_t>(last + 1))))
            ++last;
        // A lone 255 fails this test and is written as a plain number.
        if (last == kLastCode && first != last)
            items << QStringLiteral("от %1").arg(first);
        else if (last - first >= 2)
            items << QStringLiteral("%1..%2").arg(first).arg(last);
        else
            for (int code = first; code <= last; ++code)
                items << QString::number(code);
        first = last;
    }
    // An empty list has no last item to take, so it leaves here as an empty string.
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" и ") + items.last();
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
