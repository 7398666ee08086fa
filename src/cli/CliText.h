#pragma once
// Texts of the tool's own: help text pieces. The readable settings are
// core's (SettingText.h), shared with the diff and the visit report.
#include "Capabilities.h"
#include "ShownName.h"
#include "DeviceImage.h"
#include "PrintTemplate.h"
#include "SettingText.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace cli {

// The version codes 1..255 that `picks` accepts, as the help texts write
// them: runs of three or more as "a..b", a run up to 255 as "от a", joined
// by ", " and a last " и " ("1..8, 64 и 65", "3..8 и от 64").
QString VersionCodes(const std::function<bool(const Capabilities &)> &picks);

// A parser's help lines joined, its section headings in Russian (Qt's own
// translation may be missing on the system).
QString JoinHelpLines(QStringList lines);

} // namespace cli
