#pragma once
// Whole files in and out for the tests' own set-up and checks.
#include <QByteArray>
#include <QString>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &name);
// Creates or replaces the file; false when it cannot be written whole.
bool writeFile(const QString &name, const QByteArray &bytes);

} // namespace testsupport
