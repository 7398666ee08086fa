#pragma once
// Readable text of what the analyzer windows show: the print template and
// the external indicator settings, as the tool prints them (UTF-8).
#include "Capabilities.h"
#include "ShownName.h"
#include "DeviceImage.h"
#include "PrintTemplate.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace cli {

// The three counts (as the window shows them, 1..15, with the stored byte
// when it differs), then a TAB-separated table: "№ ст", "Текст",
// "Параметр", one line per template row up to the last row in use.
QString TemplateText(const PrintTemplateView &view);

// The four slots of the external indicator, one per line: the slot number,
// the chosen quantity (or "не выбрано") and the stored word.
QString IndicatorText(const DeviceImage &image);

// The version codes 1..255 that `picks` accepts, as the help texts write
// them: runs of three or more as "a..b", a run up to 255 as "от a", joined
// by ", " and a last " и " ("1..8, 64 и 65", "3..8 и от 64").
QString VersionCodes(const std::function<bool(const Capabilities &)> &picks);


// A parser's help lines joined, its section headings in Russian (Qt's own
// translation may be missing on the system).
QString JoinHelpLines(QStringList lines);

} // namespace cli
