#pragma once
// Texts of the model chooser.
#include <QString>
#include <QStringList>

namespace Unit1Strings {
inline QString Caption()
{
    return QStringLiteral("Конфигуратор varnex.01");
}
inline QString GroupCaption()
{
    return QStringLiteral("Выберите прибор");
}
// The first item's "M" is Latin, the third item's "М" Cyrillic.
inline QStringList Models()
{
    return {QStringLiteral("Тамрис-2(2M)"), QStringLiteral("Ровис-2"), QStringLiteral("Дамвар-1(1М)")};
}
inline QString Continue()
{
    return QStringLiteral("Продолжить");
}
// The archive window needs no analyzer: its button sits beside "Продолжить".
inline QString Archive()
{
    return QStringLiteral("Архив");
}
inline QString ArchiveHint()
{
    return QStringLiteral("Архив измерений");
}
} // namespace Unit1Strings
