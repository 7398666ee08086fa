#pragma once
// Texts both analyzer windows show when they are about to be closed (UTF-8
// source).
#include <QString>

namespace WindowStrings {

inline const QString AskCloseUnsavedSnapshot = QStringLiteral(
    "Полный снимок прибора не сохранён в файл и при закрытии окна будет потерян.\n"
    "Закрыть окно?");
inline const QString AskCloseDuringWrite = QStringLiteral(
    "Идёт запись в прибор. Если закрыть окно, запись остановится после текущей ячейки "
    "и область прибора останется записанной не полностью.\nЗакрыть окно?");
inline const QString Yes = QStringLiteral("Да");
inline const QString No = QStringLiteral("Нет");

} // namespace WindowStrings
