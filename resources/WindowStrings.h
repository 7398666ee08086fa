#pragma once
// Texts both analyzer windows show: the link's and the commands' messages,
// the captions they share and the questions before closing (UTF-8 source).
#include <QString>

namespace WindowStrings {

// Messages of the link and of the commands.
inline const QString ErrOpenPort = QStringLiteral("Ошибка открытия порта");
inline const QString ErrNoAnswer = QStringLiteral("Прибор не отвечает");
inline const QString ErrVersion = QStringLiteral("Версия прибора не поддерживает это действие");
inline const QString ErrNotDone = QStringLiteral("Действие не завершено");
inline const QString ErrReadFile = QStringLiteral("Ошибка чтения файла");
inline const QString ErrWriteFile = QStringLiteral("Ошибка записи файла");

// Snapshot files.
inline const QString FilterBin = QStringLiteral("двоичные файлы (*.bin)");
inline const QString SuffixBin = QStringLiteral("bin");

// Captions.
inline const QString Stop = QStringLiteral("Остановить");
inline const QString ReadDevice = QStringLiteral("Читать из прибора");
inline const QString ReadFull = QStringLiteral("Сделать полный снимок прибора");

// Closing.
inline const QString AskCloseUnsavedSnapshot = QStringLiteral(
    "Полный снимок прибора не сохранён в файл и при закрытии окна будет потерян.\n"
    "Закрыть окно?");
inline const QString AskCloseDuringWrite = QStringLiteral(
    "Идёт запись в прибор. Если закрыть окно, запись остановится после текущей ячейки "
    "и область прибора останется записанной не полностью.\nЗакрыть окно?");
inline const QString Yes = QStringLiteral("Да");
inline const QString No = QStringLiteral("Нет");

} // namespace WindowStrings
