#pragma once
// What differs between two device images, by the named areas of the memory
// map, decoded where a decoder knows the area. The tool's diff and the
// windows' comparison with a snapshot show the same text.
#include "DeviceImage.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <vector>

// Consecutive differing bytes from `first` on.
struct ByteRun {
    int first = 0;
    QByteArray before;
    QByteArray after;
};

struct AreaDiff {
    QString name;          // "Шаблон печати", "Прочие области", ...
    MemRange range{0, -1}; // empty for the bytes of no named area
    int changedBytes = 0;
    std::vector<ByteRun> runs;
    QStringList decoded; // lines of what the changes mean
};

struct ImageDiff {
    std::vector<AreaDiff> areas; // only the areas that differ, in address order of the map
    bool equal() const { return areas.empty(); }
};

// The areas are those of the newer image's model (by its firmware letter;
// the older one's when the newer one names none): milk analyzers' indicator,
// template and log, beverage analyzers' notepad and measurements; the
// device number and firmware code always. Every other differing byte falls
// under "Прочие области". Record rows are decoded as the windows' tables
// show them, numbers in `locale`.
ImageDiff DiffImages(const DeviceImage &before, const DeviceImage &after, const QLocale &locale = QLocale());

// The diff as text, one area after another: its name, range and count of
// changed bytes, the byte runs (16 bytes a line, hex), then the decoded
// lines. "Образы совпадают" for equal images.
QString ImageDiffText(const ImageDiff &diff);
