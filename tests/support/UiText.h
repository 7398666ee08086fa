#pragma once
// Checks on what the programs print for people, whose language is Russian.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

// The words in Latin letters that `text` holds apart from option names
// (-h, --demo), URL schemes (socket://) and the words in `kept` (model names,
// protocol names): an English phrase left untranslated shows up here.
QStringList LatinWords(const QString &text, const QStringList &kept);

// The system environment with the locale set to `locale` in every variable
// that names one (LC_ALL, LANG, LANGUAGE).
QProcessEnvironment EnvironmentWithLocale(const QString &locale);

} // namespace testsupport
