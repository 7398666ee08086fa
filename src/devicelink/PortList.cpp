/*
 * Builds the list of serial ports offered to the user and the text shown for each. Records come
 * from the operating system, are merged with names the caller supplies, and are ordered by the
 * Qt-free sort, for which names are converted to UTF-16 and back. Where the system gives a device
 * location, it is matched against a folder of by-id links to find a name that survives replugging.
 * Nothing is cached, so each call enumerates the ports and reads the folder again.
 */
#include "EEP.h"
#include "PortAddress.h"
#include "PortInfo.h"
#include "PortNameSort.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#ifdef Q_OS_WIN
#include "SerialCommRegistry.h"
#else
#include <QSerialPortInfo>
#endif

namespace {
QList<PortRecord> systemPorts()
{
    QList<PortRecord> ports;
#ifdef Q_OS_WIN
    // Read straight from the registry: QSettings takes the backslashes in
    // value names such as \Device\Serial0 for key paths and finds nothing.
    for (const std::u16string &name : SerialCommPortNames()) {
        PortRecord port;
        port.name = QString::fromStdU16String(name);
        ports << port;
    }
#else
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        PortRecord port;
        port.name = info.portName();
        port.location = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports << port;
    }
#endif
    return ports;
}

// The links of a by-id folder by the device each stands for.
QHash<QString, QString> linksByDevice(const QString &folder)
{
    QHash<QString, QString> links;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Links to device nodes are listed only because of QDir::System. A dangling link has an empty
    // canonical path and is skipped. When several links lead to one device, the first in name
    // order wins, so the choice is repeatable.
    for (const QFileInfo &link : entries) {
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty() && !links.contains(device))
            links.insert(device, link.absoluteFilePath());
    }
    return links;
}

bool containsNoCase(const QStringList &list, const QString &name)
{
    return list.contains(name, Qt::CaseInsensitive);
}
} // namespace

QString PortLabel(const PortRecord &port)
{
    QString description = port.description.trimmed();
    if (description.compare(port.name, Qt::CaseInsensitive) == 0)
        description.clear(); // some systems give the name again
    const QString maker = port.manufacturer.trimmed();
    QStringList what;
    if (!description.isEmpty())
        what << description;
    // The maker is left out when the description already holds it: "Acme USB Serial" with maker
    // "ACME" shows only the description, while "USB Serial" with maker "Acme" shows "USB Serial,
    // Acme".
    if (!maker.isEmpty() && !description.contains(maker, Qt::CaseInsensitive))
        what << maker;
    QString label = port.name;
    if (!what.isEmpty())
        label += QStringLiteral(" — ") + what.join(QStringLiteral(", "));
    const QString serial = port.serialNumber.trimmed();
    if (!serial.isEmpty())
        label += QStringLiteral(" (") + serial + QLatin1Char(')');
    return label;
}

QList<PortRecord> SerialPortRecords(const QStringList &extra, const QString &byIdFolder)
{
    QList<PortRecord> list;
    QStringList listed;
    // Names from the caller come first, in the caller's order. Such a record carries only its
    // name, and it also hides a system port of the same name, case ignored, together with that
    // port's details.
    for (const QString &name : extra) {
        if (name.isEmpty() || containsNoCase(listed, name))
            continue;
        PortRecord port;
        port.name = name;
        list << port;
        listed << name;
    }
    const QList<PortRecord> system = systemPorts();
    QHash<QString, PortRecord> byName;
    QStringList names;
    for (const PortRecord &port : system) {
        if (!byName.contains(port.name))
            byName.insert(port.name, port);
        names << port.name;
    }
    const QHash<QString, QString> links = linksByDevice(byIdFolder);
    for (const QString &name : SortPortNames(names)) {
        if (containsNoCase(listed, name))
            continue;
        // The lookup is case-sensitive, yet it finds its record: sorting keeps the first spelling
        // of a name, and the first record of each spelling is the one stored above.
        PortRecord port = byName.value(name);
        if (!port.location.isEmpty())
            port.stableName = links.value(PortDevicePath(port.location));
        list << port;
        listed << name;
    }
    return list;
}

QString StablePortName(const QString &name, const QString &byIdFolder)
{
    // Network ports have no device node to match, so they pass through unchanged, as does a serial
    // port without a link.
    if (name.isEmpty() || ParsePortName(name).kind != PortAddress::Serial)
        return name;
    return linksByDevice(byIdFolder).value(PortDevicePath(name), name);
}

QStringList SortPortNames(const QStringList &names)
{
    std::vector<std::u16string> list;
    list.reserve(static_cast<size_t>(names.size()));
    for (const QString &n : names)
        list.push_back(n.toStdU16String());
    QStringList sorted;
    for (const std::u16string &n : SortPortNameList(list))
        sorted << QString::fromStdU16String(n);
    return sorted;
}

QString GetSerialPortNames(const QStringList &extra)
{
    QStringList names;
    for (const PortRecord &port : SerialPortRecords(extra))
        names << port.name;
    return names.join(QLatin1Char(','));
}
