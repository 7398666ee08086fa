/*
 * Sorts a port name into device or network address by its scheme alone, and resolves local names
 * to device paths, without opening anything.
 */
#include "PortAddress.h"

#include <QFileInfo>
#include <QUrl>

PortAddress ParsePortName(const QString &name)
{
    PortAddress address;
    const int sep = name.indexOf(QLatin1String("://"));
    // Still the default kind, Serial, as for an unknown scheme below.
    if (sep < 0)
        return address;
    const QString scheme = name.left(sep);
    if (scheme.compare(QLatin1String("socket"), Qt::CaseInsensitive) == 0)
        address.kind = PortAddress::RawTcp;
    else if (scheme.compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) == 0)
        address.kind = PortAddress::Rfc2217;
    else
        return address;

    // Only HOST:PORT may follow: no user, path, query or fragment, which a
    // device server would not know what to do with.
    const QUrl url(name, QUrl::StrictMode);
    const int port = url.port();
    if (!url.isValid() || url.host().isEmpty() || port < 1 || port > 65535 || !url.userInfo().isEmpty()
        || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()) {
        address.kind = PortAddress::Malformed;
        return address;
    }
    address.host = url.host();
    address.port = std::uint16_t(port);
    return address;
}

QString PortDevicePath(const QString &port)
{
    QString path = port;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1String("/dev/"));
    // Empty when nothing exists at the path, hence the fallback to the unresolved one.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}
