/*
 * Strips the permitted Latin text first, then collects the remaining words once each, in order of
 * appearance.
 */
#include "UiText.h"

#include <QRegularExpression>

namespace testsupport {

QStringList LatinWords(const QString &text, const QStringList &kept)
{
    // The look-behind leaves hyphenated words whole: "-only" in "read-only" is no option.
    static const QRegularExpression options(QStringLiteral("(?<![\\w-])--?[A-Za-z][\\w-]*"));
    static const QRegularExpression schemes(QStringLiteral("\\b[a-z][a-z0-9]*://"));
    static const QRegularExpression word(QStringLiteral("\\b[A-Za-z]{2,}\\b"));
    QString rest = text;
    // A space replaces each match, so the words on either side do not join into one.
    rest.replace(options, QStringLiteral(" ")).replace(schemes, QStringLiteral(" "));
    QStringList found;
    for (auto it = word.globalMatch(rest); it.hasNext();) {
        const QString w = it.next().captured();
        if (!kept.contains(w) && !found.contains(w))
            found << w;
    }
    return found;
}

QProcessEnvironment EnvironmentWithLocale(const QString &locale)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LANG", "LANGUAGE"})
        env.insert(QLatin1String(name), locale);
    return env;
}

} // namespace testsupport
