#pragma once
// Run-time texts of the beverage-analyzer window (TForm3) only; the ones both
// windows show are in WindowStrings.h. The layout's own captions are
// placeholders and never shown.
#include <QString>

namespace Unit3Strings {

inline QString UsrPadTab()
{
    return QStringLiteral("Блокнот");
}

// Error box texts.
inline QString ErrUnsupported()
{
    return QStringLiteral("Эта версия прибора не поддерживается");
}

} // namespace Unit3Strings
