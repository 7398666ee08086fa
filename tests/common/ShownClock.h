#pragma once
// The clock field's text under the locale the tests run in (the desktop's, as
// the windows use it): short date, two spaces, hours and minutes.
#include "WindowCommon.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

inline QString shownDate(const QDate &date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

inline QString shownClock(const QDateTime &dt)
{
    const QLocale locale = QLocale::system();
    return shownDate(dt.date()) + QStringLiteral("  ") + locale.toString(dt.time(), ShortTimeFormat(locale));
}
