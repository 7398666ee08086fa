#include "FileIO.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Unbuffered: a short write then shows in write()'s count; a buffered flush
// at close or commit can drop it unnoticed.
constexpr QIODevice::OpenMode kWriteMode = QIODevice::WriteOnly | QIODevice::Unbuffered;

bool WriteDirect(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    if (!file.open(kWriteMode))
        return false;
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

} // namespace

bool SaveFileBytes(const QString &fileName, const QByteArray &bytes)
{
    const QFileInfo info(fileName);
    // A FIFO or a device would be swapped for a regular file by the rename;
    // so would the file behind /dev/stdout and other descriptor links.
    const bool descriptorLink = info.isSymLink()
        && (info.symLinkTarget().startsWith(QLatin1String("/proc/"))
            || info.symLinkTarget().startsWith(QLatin1String("/dev/fd/")));
    if (info.exists() && ((!info.isFile() && !info.isDir()) || descriptorLink))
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
