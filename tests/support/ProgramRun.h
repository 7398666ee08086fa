#pragma once
// Runs one of the project's programs to its end and keeps what it said.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

struct ProgramRun {
    int exitCode = -1; // -1: it did not end normally within the time
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

ProgramRun runProgram(const QString &program, const QStringList &args, int timeoutMs,
                      const QString &workDir = QString(),
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

} // namespace testsupport
