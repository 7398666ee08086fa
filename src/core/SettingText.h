#pragma once
// The analyzer's settings as readable text (UTF-8): what the tool prints,
// what the diff and the visit report decode.
#include "DeviceImage.h"
#include "PrintTemplate.h"

#include <QString>

// The three counts (as the window shows them, 1..15, with the stored byte
// when it differs), then a TAB-separated table: "№ ст", "Текст",
// "Параметр", one line per template row up to the last row in use.
QString TemplateText(const PrintTemplateView &view);

// One template row as the grid shows it: the text and, after a space, the
// placeholder; empty for an empty row.
QString TemplateRowText(const PrintTemplateView &view, int row);

// The chosen quantity of an indicator slot (0..3), or "не выбрано", and the
// stored word: "Жир (84)".
QString IndicatorSlotText(const DeviceImage &image, int slot);

// The four slots of the external indicator, one per line: the slot number,
// the chosen quantity (or "не выбрано") and the stored word.
QString IndicatorText(const DeviceImage &image);
