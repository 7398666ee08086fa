/*
 * Moves whole files as raw bytes, without text mode, so CRLF line ends come through unchanged on
 * any platform.
 */
#include "TestFiles.h"

#include <QFile>

namespace testsupport {

QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace testsupport
