#pragma once
// Run-time texts of the beverage-analyzer window (TForm3). The layout's own
// captions are placeholders and never shown.
#include <QString>

namespace Unit3Strings {

inline QString FormCaption() { return QStringLiteral("Конфигуратор"); }

// Panel1
inline QString PortLabel() { return QStringLiteral("Порт"); }
inline QString DeviceLabel() { return QStringLiteral("Прибор"); }
inline QString OpenCaption() { return QStringLiteral("Читать из файла"); }
inline QString SaveCaption() { return QStringLiteral("Сохранить в файл"); }

// Pages
inline QString MainTab() { return QStringLiteral("Общие"); }
inline QString UsrPadTab() { return QStringLiteral("Блокнот"); }
inline QString PadTab() { return QStringLiteral("Измерения"); }

// GroupBox2 on TabMain
inline QString InfoGroup() { return QStringLiteral("Общая информация"); }
inline QString VersionLabel() { return QStringLiteral("Версия программы"); }
inline QString ClockLabel() { return QStringLiteral("Время в приборе"); }
inline QString SetTimeCaption() { return QStringLiteral("Установить время"); }
inline QString SaveFullCaption() { return QStringLiteral("Сохранить полный снимок"); }

// Header of the grids' fixed column.
inline QString RowNumberHeader() { return QStringLiteral("№ ст"); }

// File dialogs.
inline QString TextFilter() { return QStringLiteral("текстовые файлы (*.txt)"); }

// Error box texts (the ones both windows show are in WindowStrings.h).
inline QString ErrUnsupported() { return QStringLiteral("Эта версия прибора не поддерживается"); }

} // namespace Unit3Strings
