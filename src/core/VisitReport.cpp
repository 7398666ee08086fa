/*
 * Builds the record of a service visit and lays it out as a plain-text report. VisitFromSnapshots
 * compares two memory images and has SettingWrite decode the text before and after for each
 * setting area that differs. VisitReportText formats what the record holds, with substitute
 * wording for parts that are empty, and does not look at any image.
 */
#include "VisitReport.h"

#include "DeviceInfo.h"
#include "PrintTemplate.h"
#include "SettingText.h"

#include <QCryptographicHash>

namespace {

QString AreaName(const SettingFileKind &kind)
{
    // The kind is told by its address, not by its content, so callers must pass kTemplateFile or
    // kIndicatorFile itself. A copy of the template kind would be named, and in AreaText decoded,
    // as the indicator.
    const QString name =
        &kind == &kTemplateFile ? QStringLiteral("шаблон печати") : QStringLiteral("внешняя индикация");
    return QStringLiteral("%1 (%2..%3)").arg(name).arg(kind.range.first).arg(kind.range.last);
}

QString AreaText(const SettingFileKind &kind, const DeviceImage &image)
{
    if (&kind == &kTemplateFile)
        return TemplateText(DecodePrintTemplate(image));
    // The heading line says what the report's own heading says already.
    return IndicatorText(image).section(QLatin1Char('\n'), 1);
}

bool AreaDiffers(const SettingFileKind &kind, const DeviceImage &a, const DeviceImage &b)
{
    // Both ends belong to the range: 192..1229 is 1038 bytes.
    for (int i = kind.range.first; i <= kind.range.last; ++i)
        if (a[size_t(i)] != b[size_t(i)])
            return true;
    return false;
}

// Date and time without the locale: digits and separators only.
QString TimeText(const QDateTime &t)
{
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("не прочитаны");
}

QString Indented(const QString &text, const QString &indent)
{
    QString out;
    // Empty lines are skipped, which also drops the empty piece after the final line feed;
    // otherwise the block would end in a line of bare indent.
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out += indent + line + QLatin1Char('\n');
    return out;
}

} // namespace

QString ImageSha256(const DeviceImage &image)
{
    const QByteArray bytes(reinterpret_cast<const char *>(image.data()), int(image.size()));
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

VisitWrite SettingWrite(const SettingFileKind &kind, const std::optional<DeviceImage> &before, const DeviceImage &after)
{
    // An empty "before" can only mean that the area was not read, because decoded text has at
    // least its count or slot lines. VisitReportText relies on this to print "не прочитано".
    return {AreaName(kind), before ? AreaText(kind, *before) : QString(), AreaText(kind, after)};
}

VisitRecord VisitFromSnapshots(const DeviceImage &first, const DeviceImage &last, const QString &port,
                               const QDate &date)
{
    VisitRecord v;
    // The later image decides; the label of the first is used only when the later one gives none.
    v.model = ModelLabel(last).value_or(ModelLabel(first).value_or(QString()));
    v.firmware = FirmwareCodeText(last);
    v.deviceNumber = ImageDeviceNumber(last);
    v.port = port;
    v.snapshots = {ImageSha256(first), ImageSha256(last)};
    // Setting areas are compared for the milk model only. For another model the writes stay empty,
    // and the report then says that nothing was written.
    if (ModelOfFirmware(last) == Model::Milk)
        for (const SettingFileKind *kind : {&kIndicatorFile, &kTemplateFile})
            if (AreaDiffers(*kind, first, last))
                v.writes.push_back(SettingWrite(*kind, first, last));
    v.date = date;
    return v;
}

QString VisitReportText(const VisitRecord &v)
{
    const QString none = QStringLiteral("не записан");
    QString t = QStringLiteral("Отчёт о визите\n");
    t += QStringLiteral("Дата: %1\n").arg(v.date.toString(QStringLiteral("yyyy-MM-dd")));
    t += QStringLiteral("Анализатор: %1\n").arg(v.model.isEmpty() ? QStringLiteral("не известен") : v.model);
    t += QStringLiteral("Код прошивки: %1\n").arg(v.firmware.isEmpty() ? none : v.firmware);
    t += QStringLiteral("Номер прибора: %1\n").arg(v.deviceNumber);
    t += QStringLiteral("Порт: %1\n").arg(v.port.isEmpty() ? none : v.port);
    if (v.clockSettings.empty())
        t += QStringLiteral("Установка часов: не записана\n");
    for (const VisitClock &c : v.clockSettings) {
        t += QStringLiteral("Установка часов:\n");
        t += QStringLiteral("  часы прибора до установки: %1\n").arg(TimeText(c.before));
        t += QStringLiteral("  часы компьютера при установке: %1\n").arg(TimeText(c.computer));
        t += QStringLiteral("  часы прибора после установки: %1\n").arg(TimeText(c.after));
    }
    if (v.snapshots.isEmpty())
        t += QStringLiteral("Снимки памяти: не сделаны\n");
    else
        t += QStringLiteral("Снимки памяти (SHA-256):\n");
    for (int i = 0; i < v.snapshots.size(); ++i)
        t += QStringLiteral("  %1. %2\n").arg(i + 1).arg(v.snapshots[i]);
    if (v.writes.empty())
        t += QStringLiteral("Записано в прибор: ничего\n");
    else
        t += QStringLiteral("Записано в прибор:\n");
    for (const VisitWrite &w : v.writes) {
        t += QStringLiteral("  %1\n").arg(w.area);
        t += QStringLiteral("    до записи:\n");
        t += w.before.isEmpty() ? QStringLiteral("      не прочитано\n") : Indented(w.before, QStringLiteral("      "));
        t += QStringLiteral("    после записи:\n");
        t += Indented(w.after, QStringLiteral("      "));
    }
    return t;
}
