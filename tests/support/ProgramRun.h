#pragma once
// Runs one of the project's programs to its end and keeps what it said.
#include <QByteArray>
#include <QList>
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

// The same with arguments given as bytes, passed on unchanged even where
// they are not UTF-8 (a shell turns them back from escapes).
ProgramRun runProgramWithBytes(const QString &program, const QList<QByteArray> &args, int timeoutMs);

} // namespace testsupport
