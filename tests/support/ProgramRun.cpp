/*
 * Starts a child process, waits for it within a time limit and collects its exit code and output.
 * The byte variant goes through a shell that rebuilds the arguments, then ends in the same call.
 */
#include "ProgramRun.h"

#include <QProcess>

namespace testsupport {

ProgramRun runProgram(const QString &program, const QStringList &args, int timeoutMs, const QString &workDir,
                      const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    ProgramRun r;
    // Also taken when the program could not start. The result keeps exitCode -1 and empty output.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ProgramRun runProgramWithBytes(const QString &program, const QList<QByteArray> &args, int timeoutMs)
{
    // Each argument as a printf format of ASCII only: other bytes, the
    // backslash and the percent sign as octal escapes.
    QStringList formats;
    for (const QByteArray &arg : args) {
        QString format;
        for (const char c : arg) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '%')
                format += QLatin1Char(c);
            else
                format += QStringLiteral("\\%1").arg(uint(byte), 3, 8, QLatin1Char('0'));
        }
        formats << format;
    }
    // The loop's list is fixed at its start, so decoded arguments can be appended while it runs;
    // `shift $n` then drops the escaped ones. The leading x keeps printf from taking "-h" for an
    // option. With exec the exit code is the program's own.
    const QString script =
        QStringLiteral("prog=$1; shift; n=$#; for a; do b=$(printf \"x$a\"); set -- \"$@\" \"${b#x}\"; done; shift $n; "
                       "exec \"$prog\" \"$@\"");
    return runProgram(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), program} + formats, timeoutMs);
}

} // namespace testsupport
