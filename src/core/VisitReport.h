#pragma once
// What a service visit did to an analyzer, and the report made of it: the
// windows keep the record as the visit goes, the tool makes one from two
// snapshots. One text for both; the windows print it to PDF as well.
#include "DeviceImage.h"
#include "ImageParts.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// A setting area written: its name and range, its text before and after.
struct VisitWrite {
    QString area;   // "шаблон печати (192..1229)"
    QString before; // empty: the area was not read before the write
    QString after;
};

struct VisitClock {
    QDateTime before;   // the analyzer's clock just before; invalid: not known
    QDateTime after;    // read back after setting; invalid: not read
    QDateTime computer; // this computer's clock when the setting was sent
};

struct VisitRecord {
    QString model;    // the model label ("tamris47"); empty: not known
    QString firmware; // the firmware code
    int deviceNumber = 0;
    QString port; // empty: not recorded
    std::vector<VisitClock> clockSettings;
    QStringList snapshots; // SHA-256 of each snapshot, hex
    std::vector<VisitWrite> writes;
    QDate date;
};

// SHA-256 of the whole image, as its saved file holds it (lower-case hex).
QString ImageSha256(const DeviceImage &image);

// A write of `kind`'s area decoded: `before` is the analyzer's content read
// before the write (nothing when it was not read), `after` what was written.
VisitWrite SettingWrite(const SettingFileKind &kind, const std::optional<DeviceImage> &before,
                        const DeviceImage &after);

// The record two snapshots of a visit tell: the analyzer by the later one
// (model, firmware code, device number from the image), both hashes, and
// the setting areas (template, indicator) that differ as written. The clock
// is in no image: no setting is recorded.
VisitRecord VisitFromSnapshots(const DeviceImage &first, const DeviceImage &last, const QString &port,
                               const QDate &date);

// The report as plain text (UTF-8, LF), the same from the windows and the tool.
QString VisitReportText(const VisitRecord &visit);
