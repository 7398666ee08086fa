#include "EEP.h"

#include <QSerialPortInfo>
#include <QSettings>

namespace {
QStringList &extraNames()
{
    static QStringList names;
    return names;
}

QStringList systemPortNames()
{
    QStringList names;
#ifdef Q_OS_WIN
    // The names Windows registers for its serial ports, read only.
    QSettings reg(QStringLiteral("HKEY_LOCAL_MACHINE\\hardware\\devicemap\\serialcomm"),
                  QSettings::NativeFormat);
    for (const QString &key : reg.allKeys())
        names << reg.value(key).toString();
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
    QStringList sorted;
    for (const QString &n : names)
        if (!n.isEmpty() && !containsNoCase(sorted, n))
            sorted << n;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return sorted;
}

void SetExtraPortNames(const QStringList &names) { extraNames() = names; }

QString GetSerialPortNames()
{
    QStringList all;
    for (const QString &n : extraNames())
        if (!n.isEmpty() && !containsNoCase(all, n))
            all << n;
    for (const QString &n : SortPortNames(systemPortNames()))
        if (!containsNoCase(all, n))
            all << n;
    return all.join(QLatin1Char(','));
}
