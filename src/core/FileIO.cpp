#include "FileIO.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Unbuffered: a short write then shows in write()'s count; a buffered flush
// at close or commit can drop it unnoticed.
constexpr QIODevice::OpenMode kWriteMode = QIODevice::WriteOnly | QIODevice::Unbuffered;

bool WriteAll(QFile &file, const QByteArray &bytes)
{
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

bool WriteDirect(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(kWriteMode) && WriteAll(file, bytes);
}

// The descriptor that /dev/stdout, /dev/fd/N or /proc/self/fd/N names, or -1.
// Opening such a name anew would start at offset 0 (and truncate) instead of
// going on where the shell's redirection (say ">>") left the descriptor.
int InheritedDescriptor(const QFileInfo &info)
{
    static const QRegularExpression form(QStringLiteral("^/(?:proc/self|dev)/fd/(\\d+)$"));
    for (const QString &name : {info.filePath(), info.isSymLink() ? info.symLinkTarget() : QString()}) {
        const QRegularExpressionMatch m = form.match(name);
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    return -1;
}

} // namespace

bool SaveFileBytes(const QString &fileName, const QByteArray &bytes)
{
    const QFileInfo info(fileName);
    const int descriptor = InheritedDescriptor(info);
    if (descriptor >= 0 && info.exists()) {
        QFile file;
        return file.open(descriptor, kWriteMode, QFileDevice::DontCloseHandle) && WriteAll(file, bytes);
    }
    // A FIFO or a device would be swapped for a regular file by the rename.
    if (info.exists() && !info.isFile() && !info.isDir())
        return WriteDirect(fileName, bytes);
    QSaveFile file(fileName);
    // A writable file in a folder closed to new files is still the user's to
    // replace; it is then written in place, without the rename's safety.
    file.setDirectWriteFallback(true);
    if (!file.open(kWriteMode))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<QByteArray> LoadFileBytes(const QString &fileName, qint64 maxBytes)
{
    // Opening a FIFO waits for a writer, and a device may never end; only
    // regular files are inputs here.
    if (!QFileInfo(fileName).isFile())
        return std::nullopt;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}
