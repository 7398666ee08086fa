#pragma once
// Readable text of what the analyzer windows show: the print template and
// the external indicator settings, as the tool prints them (UTF-8).
#include "DeviceImage.h"
#include "PrintTemplate.h"

#include <QString>

namespace cli {

// The three counts (as the window shows them, 1..15, with the stored byte
// when it differs), then a TAB-separated table: "№ ст", "Текст",
// "Параметр", one line per template row up to the last row in use.
QString TemplateText(const PrintTemplateView &view);

// The four slots of the external indicator, one per line: the slot number,
// the chosen quantity (or "не выбрано") and the stored word.
QString IndicatorText(const DeviceImage &image);

} // namespace cli
