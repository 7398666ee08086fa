#pragma once
// The default memories with a few records in each record area (the rest of
// each area erased), and the texts those records are shown and exported as,
// written out by hand with a point and shown with the running locale's
// decimal separator.
#include "DeviceImage.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <cstdint>

namespace testsupport {

// A grid's texts, row by row.
using Rows = QList<QStringList>;

// Milk log: fields B F W T D, two slots, newest index 1 (rows: slots 0, 1);
// slot 1 has a float without its leading one, hour 24 and month 13.
DeviceImage MilkRecordsImage();
// Notepad: fields I B F W T D, three slots, newest index 1 (rows: slots 2,
// 0, 1); slot 2 has the hour 24. Measurements: fields W B F F T D, two
// slots, newest index 0 (rows: slots 1, 0); slot 0 has the month 13.
DeviceImage BeverageRecordsImage(std::uint16_t device = 0);
// Where the newest slot indexes of the two beverage areas are kept.
constexpr int kNotepadNewestAt = kUsrPadAddress + 8;
constexpr int kPadNewestAt = kPadAddress + 8;

extern const Rows kLogRows;
extern const Rows kNotepadRows;
extern const Rows kPadRows;
// The measurements with the newest index 1: the same rows the other way round.
extern const Rows kPadRowsTurned;
// A fresh window's grid (either kind): 6 columns, 5 rows, one caption.
extern const Rows kInitialRows;
// What the grids keep when the area has gone: captions and the first column.
extern const Rows kNotepadCleared;
extern const Rows kPadCleared;

// The exports: tab-separated cells, CRLF, in code page 1251 or UTF-8.
extern const QByteArray kLogExport1251;
extern const QByteArray kLogExportUtf8;
extern const QByteArray kNotepadExport1251;
extern const QByteArray kNotepadExportUtf8;
extern const QByteArray kPadExport1251;
extern const QByteArray kPadExportUtf8;
// A fresh grid exported (no records there).
extern const QByteArray kInitialExport1251;
extern const QByteArray kInitialExportUtf8;

} // namespace testsupport
