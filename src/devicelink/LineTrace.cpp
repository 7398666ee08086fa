/*
 * Appends time-stamped lines to one file shared by all threads. Sent, Received and Note shape the
 * text and pass it to WriteLine, which stamps it and writes it under g_mutex. g_active is a cheap
 * gate ahead of the lock, while g_file, touched only under the mutex, decides whether a line
 * lands. Start installs the file before raising the flag; Stop lowers the flag before closing the
 * file.
 */
#include "LineTrace.h"

#include "Messages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace LineTrace {

namespace {

std::mutex g_mutex;
std::unique_ptr<QFile> g_file;
// Checked without the lock on every exchange.
std::atomic<bool> g_active{false};

QByteArray Now()
{
    const qint64 us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(us / 1000, Qt::UTC);
    // ISODate is the same in every locale; it ends in "Z".
    QByteArray text = t.toString(Qt::ISODate).toLatin1();
    text.chop(1);
    // ISODate stops at whole seconds, so the fraction comes from the same `us`: a remainder of 42
    // is padded to ".000042Z".
    return text + '.' + QByteArray::number(us % 1000000).rightJustified(6, '0') + 'Z';
}

void WriteLine(char kind, const QByteArray &rest)
{
    if (!g_active.load(std::memory_order_relaxed))
        return;
    QByteArray line = Now() + ' ' + kind;
    if (!rest.isEmpty())
        line += ' ' + rest;
    line += '\n';
    // Stamped before the lock is taken, so lines of two threads can land slightly out of time
    // order. A Stop() since the flag check leaves g_file null and the line is dropped.
    std::lock_guard<std::mutex> lock(g_mutex);
    // One write per line on an unbuffered file: the system has it at once.
    if (g_file)
        g_file->write(line);
}

} // namespace

bool Start(const QString &file, const QString &program, QString *why)
{
    // The earlier trace ends even when the new file then fails to open.
    Stop();
    auto opened = std::make_unique<QFile>(file);
    if (!opened->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (why)
            *why = opened->errorString();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_file = std::move(opened);
    }
    g_active = true;
    // Must follow the flag, or WriteLine would drop the start line.
    Note(QStringLiteral("start %1 (process %2)").arg(program).arg(QCoreApplication::applicationPid()));
    return true;
}

void Stop()
{
    g_active = false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_file.reset();
}

bool Active()
{
    return g_active;
}

bool StartFromEnvironment(const QString &program, QString *problem)
{
    const QString file = qEnvironmentVariable(kVariable);
    if (file.isEmpty())
        return true;
    QString why;
    if (Start(file, program, &why))
        return true;
    if (problem)
        *problem =
            QStringLiteral("%1: %2: %3 (%4)").arg(QString::fromLatin1(kVariable), Messages::ErrWriteFile, file, why);
    return false;
}

void Sent(const char *data, int count)
{
    if (g_active && count >= 0)
        WriteLine('>', QByteArray(data, count).toHex(' '));
}

void Received(const char *data, int count)
{
    if (g_active && count >= 0)
        WriteLine('<', QByteArray(data, count).toHex(' '));
}

void Note(const QString &text)
{
    // One line whatever the text holds.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    WriteLine('#', line.toUtf8());
}

} // namespace LineTrace
