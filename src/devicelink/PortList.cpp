#include "EEP.h"
#include "PortNameSort.h"

#ifdef Q_OS_WIN
#include "SerialCommRegistry.h"
#else
#include <QSerialPortInfo>
#endif

namespace {
QStringList systemPortNames()
{
    QStringList names;
#ifdef Q_OS_WIN
    // Read straight from the registry: QSettings takes the backslashes in
    // value names such as \Device\Serial0 for key paths and finds nothing.
    for (const std::u16string &name : SerialCommPortNames())
        names << QString::fromStdU16String(name);
#else
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.portName();
#endif
    return names;
}

bool containsNoCase(const QStringList &list, const QString &name)
{
    return list.contains(name, Qt::CaseInsensitive);
}
} // namespace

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
    QStringList all;
    for (const QString &n : extra)
        if (!n.isEmpty() && !containsNoCase(all, n))
            all << n;
    for (const QString &n : SortPortNames(systemPortNames()))
        if (!containsNoCase(all, n))
            all << n;
    return all.join(QLatin1Char(','));
}
