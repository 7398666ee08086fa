#include "RawNames.h"

#include "ShownName.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#endif

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// What Qt makes of the bytes gives them back unchanged.
bool IsUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The bytes as text: UTF-8 sequences as their characters, any other byte as \xNN.
QString ShownBytes(const QByteArray &bytes)
{
    QString shown;
    QByteArray run; // UTF-8 not yet shown
    for (qsizetype i = 0; i < bytes.size();) {
        qsizetype length = 0;
        for (qsizetype n = 1; n <= 4 && i + n <= bytes.size() && length == 0; ++n) {
            const QByteArray piece = bytes.mid(i, n);
            const QString text = QString::fromUtf8(piece);
            if (!text.contains(QChar(kReplacement)) && text.toUtf8() == piece)
                length = n;
        }
        if (length > 0) {
            run += bytes.mid(i, length);
            i += length;
            continue;
        }
        shown += ShownName(QString::fromUtf8(run));
        run.clear();
        shown += QStringLiteral("\\x%1").arg(uint(static_cast<unsigned char>(bytes[i])), 2, 16, QLatin1Char('0'));
        ++i;
    }
    return shown + ShownName(QString::fromUtf8(run));
}

// Whether the folder holds an entry whose name is not UTF-8 and reads as `name`.
bool FolderHoldsUndecodable(const QString &folder, const QString &name)
{
#ifdef Q_OS_UNIX
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (!IsUtf8(raw) && QFile::decodeName(raw) == name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
#else
    Q_UNUSED(folder);
    Q_UNUSED(name);
    return false;
#endif
}

} // namespace

QString NonUtf8Argument(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        if (!IsUtf8(raw))
            return ShownBytes(raw);
    }
    return QString();
}

QString NonUtf8ArgumentMessage(const QString &shownArgument)
{
    return QStringLiteral("Аргумент не в кодировке UTF-8, программа исказила бы такое имя: %1").arg(shownArgument);
}

bool IsUndecodableFileName(const QString &fileName)
{
    if (!fileName.contains(QChar(kReplacement)))
        return false;
    // The first part of the path that is not there under its UTF-8 name.
    const QString path = QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
    QString known = path;
    while (!QFileInfo::exists(known)) {
        const QString parent = QFileInfo(known).path();
        if (parent == known)
            return false;
        const QString part = QFileInfo(known).fileName();
        if (QFileInfo::exists(parent))
            return part.contains(QChar(kReplacement)) && FolderHoldsUndecodable(parent, part);
        known = parent;
    }
    return false;
}

QString UndecodableFileNameReason()
{
    return QStringLiteral("Имя файла не в кодировке UTF-8");
}
