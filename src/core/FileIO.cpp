#include "FileIO.h"

#include "RawNames.h"
#include "TermSignals.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool g_fifoWaits = false;

// Unbuffered: a short write then shows in write()'s count; a buffered flush
// at close or commit can drop it unnoticed.
constexpr QIODevice::OpenMode kWriteMode = QIODevice::WriteOnly | QIODevice::Unbuffered;

bool Failed(const QFileDevice &file, QString *why)
{
    if (why)
        *why = file.errorString();
    return false;
}

// Opens a FIFO or a device as it is, never replacing it.
bool OpenDirect(QFile &file, const QString &fileName, QString *why)
{
#ifdef Q_OS_UNIX
    // Opening a FIFO waits for a reader. QFile restarts an open that a
    // signal broke off, so the first Ctrl-C would not end that wait: the
    // open is made here, and a stop signal ends it.
    const QByteArray name = QFile::encodeName(fileName);
    // Without waiting, a FIFO with no reader refuses the open (ENXIO); with
    // one, the flag is taken off again so that the write waits for the reader.
    const int noWait = g_fifoWaits ? 0 : O_NONBLOCK;
    int fd = -1;
    do
        fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | noWait);
    while (fd < 0 && errno == EINTR && !TermSignals::Received());
    if (fd < 0) {
        if (why)
            *why = errno == EINTR ? QStringLiteral("Прервано")
                   : errno == ENXIO ? QStringLiteral("Этот канал (FIFO) сейчас никто не читает")
                                    : qt_error_string(errno);
        return false;
    }
    if (noWait)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, kWriteMode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failed(file, why);
    }
    return true;
#else
    file.setFileName(fileName);
    return file.open(kWriteMode) || Failed(file, why);
#endif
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

bool SaveFileBytes(const QString &fileName, const QByteArray &bytes, QString *why)
{
    FileSaver file;
    return file.Open(fileName, why) && file.Write(bytes, why) && file.Commit(why);
}

FileSaver::FileSaver() = default;

FileSaver::~FileSaver() = default;

bool FileSaver::Open(const QString &fileName, QString *why)
{
    m_file.reset();
    m_failed = false;
    // Written under the decoded name, it would be a new file beside the one meant.
    if (IsUndecodableFileName(fileName)) {
        if (why)
            *why = UndecodableFileNameReason();
        return false;
    }
    const QFileInfo info(fileName);
    const int descriptor = InheritedDescriptor(info);
    if (descriptor >= 0 && info.exists()) {
        auto file = std::make_unique<QFile>();
        if (!file->open(descriptor, kWriteMode, QFileDevice::DontCloseHandle))
            return Failed(*file, why);
        m_file = std::move(file);
        return true;
    }
    // A FIFO or a device would be swapped for a regular file by the rename.
    if (info.exists() && !info.isFile() && !info.isDir()) {
        auto file = std::make_unique<QFile>();
        if (!OpenDirect(*file, fileName, why))
            return false;
        m_file = std::move(file);
        return true;
    }
    auto file = std::make_unique<QSaveFile>(fileName);
    // A writable file in a folder closed to new files is still the user's to
    // replace; it is then written in place, without the rename's safety.
    file->setDirectWriteFallback(true);
    if (!file->open(kWriteMode))
        return Failed(*file, why);
    m_file = std::move(file);
    return true;
}

bool FileSaver::Write(const QByteArray &bytes, QString *why)
{
    if (!m_file || m_failed)
        return false;
    if (m_file->write(bytes) == bytes.size())
        return true;
    m_failed = true;
    const QString writeError = m_file->errorString();
    if (auto *save = qobject_cast<QSaveFile *>(m_file.get()))
        save->cancelWriting();
    else
        m_file->close();
    if (why)
        *why = writeError;
    return false;
}

bool FileSaver::Commit(QString *why)
{
    if (!m_file || m_failed)
        return false;
    const std::unique_ptr<QFileDevice> file = std::move(m_file);
    if (auto *save = qobject_cast<QSaveFile *>(file.get()))
        return save->commit() || Failed(*save, why);
    file->close();
    return file->error() == QFileDevice::NoError || Failed(*file, why);
}

void SetFifoSavesWaitForReader(bool wait)
{
    g_fifoWaits = wait;
}

bool CanSaveFile(const QString &fileName, QString *why)
{
    const QFileInfo info(fileName);
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (info.isDir())
        return refuse(QStringLiteral("Это папка"));
    if (IsUndecodableFileName(fileName))
        return refuse(UndecodableFileNameReason());
    // Written directly, never replaced.
    if (InheritedDescriptor(info) >= 0 || (info.exists() && !info.isFile()))
        return true;
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return refuse(QStringLiteral("Папки нет"));
    if (folder.isWritable() || (info.exists() && info.isWritable()))
        return true;
    return refuse(QStringLiteral("Нет права записи в папку"));
}

std::optional<QByteArray> LoadFileBytes(const QString &fileName, qint64 maxBytes, QString *why)
{
    // Opening a FIFO waits for a writer, and a device may never end; only
    // regular files are inputs here.
    if (IsUndecodableFileName(fileName)) {
        if (why)
            *why = UndecodableFileNameReason();
        return std::nullopt;
    }
    const QFileInfo info(fileName);
    if (!info.isFile()) {
        if (why)
            *why = !info.exists() ? QStringLiteral("Файл не найден") : QStringLiteral("Это не обычный файл");
        return std::nullopt;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Failed(file, why);
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError) {
        Failed(file, why);
        return std::nullopt;
    }
    return bytes;
}

QString FileErrorText(const QString &message, const QString &why)
{
    return why.isEmpty() ? message : message + QLatin1Char('\n') + why;
}
