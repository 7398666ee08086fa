#include "PortLock.h"

#include "PortAddress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Entry {
    int fd = -1;
    int users = 0;
    QString path;
};

std::mutex g_mutex;
QHash<QString, Entry> g_held; // by lock file
QString g_holderName;

QString HolderName()
{
    if (!g_holderName.isEmpty())
        return g_holderName;
    const QString app = QCoreApplication::applicationName();
    return app.isEmpty() ? QStringLiteral("?") : app;
}

bool Writable(const QString &dir)
{
    const QFileInfo info(dir);
    return info.isDir() && info.isWritable();
}

#ifdef Q_OS_UNIX
// The serial port library's own lock files (LCK..NAME) left empty by a
// holder that died before writing its process number: the library would
// take such a file for a live lock for half a minute. Ours is held now, so
// no program of ours is behind one.
void RemoveEmptySerialLocks(const QString &port)
{
    QStringList names;
    for (const QString &location : {port, PortDevicePath(port)}) {
        QString name = location;
        if (name.startsWith(QLatin1String("/dev/")))
            name.remove(0, 5);
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        if (!names.contains(name))
            names << name;
    }
    for (const char *dir : {"/var/lock", "/run/lock", "/tmp"}) {
        for (const QString &name : std::as_const(names)) {
            const QString file = QString::fromLatin1(dir) + QLatin1String("/LCK..") + name;
            const QFileInfo info(file);
            if (info.isFile() && !info.isSymLink() && info.size() == 0)
                QFile::remove(file);
        }
    }
}

QString HolderText(int fd)
{
    char buffer[512];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const QString text = got > 0 ? QString::fromUtf8(buffer, int(got)).trimmed() : QString();
    const int space = text.indexOf(QLatin1Char(' '));
    bool ok = false;
    const qint64 pid = text.left(space).toLongLong(&ok);
    if (space <= 0 || !ok)
        return QStringLiteral("Порт занят другой программой");
    return QStringLiteral("Порт занят: %1 (процесс %2)").arg(text.mid(space + 1)).arg(pid);
}

// The lock on `path`, taken at once or not at all: the descriptor, -1 when
// another process holds it (`*problem` says who), -2 when no lock file can
// be had here (the port is then used without one).
int Lock(const QString &path, QString *problem)
{
    const QByteArray file = QFile::encodeName(path);
    // A holder removes the file when it lets go; a lock taken on a file
    // just removed is no lock, so it is taken again on the new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool writable = true;
        int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // Another user's program must be able to take it after us.
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid())
                ::fchmod(fd, 0666);
        } else if (errno == EACCES) {
            writable = false;
            fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd < 0)
            return -2;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            if (busy && problem)
                *problem = HolderText(fd);
            ::close(fd);
            return busy ? -1 : -2;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || ::stat(file.constData(), &named) != 0 || held.st_ino != named.st_ino
            || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        if (writable) {
            const QByteArray who = QByteArray::number(qint64(::getpid())) + ' ' + HolderName().toUtf8() + '\n';
            // The name is only for the message of a refused user.
            [[maybe_unused]] const bool written =
                ::ftruncate(fd, 0) == 0 && ::pwrite(fd, who.constData(), size_t(who.size()), 0) == who.size();
        }
        return fd;
    }
    return -2;
}
#endif

} // namespace

PortLock::PortLock(PortLock &&other) noexcept : m_key(std::move(other.m_key)), m_port(std::move(other.m_port))
{
    other.m_key.clear();
    other.m_port.clear();
}

PortLock &PortLock::operator=(PortLock &&other) noexcept
{
    if (this != &other) {
        Release();
        m_key = std::move(other.m_key);
        m_port = std::move(other.m_port);
        other.m_key.clear();
        other.m_port.clear();
    }
    return *this;
}

void PortLock::SetHolderName(const QString &name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_holderName = name;
}

QString PortLock::Directory()
{
    const QString own = qEnvironmentVariable("VARNEX_LOCK_DIR");
    if (!own.isEmpty())
        return own;
    for (const QString &dir : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")})
        if (Writable(dir))
            return dir;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && Writable(runtime))
        return runtime;
    return QDir::tempPath();
}

QString PortLock::FileOf(const QString &port)
{
    const PortAddress address = ParsePortName(port);
    // socket:// and rfc2217:// to one server port reach the same line.
    const QString key = address.network() ? QStringLiteral("net:%1:%2").arg(address.host.toLower()).arg(address.port)
                                          : PortDevicePath(port);
    return Directory() + QLatin1String("/varnex-") + QString::fromLatin1(QUrl::toPercentEncoding(key))
           + QLatin1String(".lock");
}

bool PortLock::Take(const QString &port, QString *problem)
{
#ifdef Q_OS_UNIX
    const QString key = FileOf(port);
    if (key == m_key)
        return true;
    Release();
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_held.find(key);
    if (it == g_held.end()) {
        const int fd = Lock(key, problem);
        if (fd == -1)
            return false;
        it = g_held.insert(key, Entry{fd, 0, key});
        if (fd >= 0 && !ParsePortName(port).network())
            RemoveEmptySerialLocks(port);
    }
    ++it->users;
    m_key = key;
    m_port = port;
#else
    Q_UNUSED(port);
    Q_UNUSED(problem);
#endif
    return true;
}

void PortLock::Release()
{
    if (m_key.isEmpty())
        return;
#ifdef Q_OS_UNIX
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_held.find(m_key);
    if (it != g_held.end() && --it->users <= 0) {
        if (it->fd >= 0) {
            // Removed while still held, so nobody takes a lock on a file
            // that is on its way out; in a shared folder another user's
            // file stays, emptied.
            if (::unlink(QFile::encodeName(it->path).constData()) != 0) {
                [[maybe_unused]] const int emptied = ::ftruncate(it->fd, 0);
            }
            ::close(it->fd);
        }
        g_held.erase(it);
    }
#endif
    m_key.clear();
    m_port.clear();
}
