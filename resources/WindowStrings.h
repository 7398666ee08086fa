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
// %1: the model or version the command is not there for.
inline const QString ErrNotAvailable = QStringLiteral("Эта команда недоступна для %1");
inline const QString ForMilkAnalyzer = QStringLiteral("анализатора молока (код версии %1)");
inline const QString ForBeverageAnalyzer = QStringLiteral("анализатора напитков (код версии %1)");
inline const QString ForVersion = QStringLiteral("версии прибора %1");

// The status line.
inline const QString DoneRead = QStringLiteral("Готово: прочитано ячеек: %1");
inline const QString DoneWrite = QStringLiteral("Готово: записано ячеек: %1");
inline const QString DoneSaved = QStringLiteral("Готово: сохранено в файл %1");
inline const QString DoneOpened = QStringLiteral("Готово: прочитан файл %1");
inline const QString DoneOpenedDevice = QStringLiteral("Готово: прочитан файл %1 (номер прибора в файле: %2)");
inline const QString DoneClockSet = QStringLiteral("Готово: время установлено");
inline const QString Stopped = QStringLiteral("Остановлено (выполнено %1 %); прежние данные не изменены");
// A stopped write has changed the analyzer: %2 says how far it got.
inline const QString StoppedWrite = QStringLiteral("Остановлено (выполнено %1 %); %2");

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
inline const QString AskCloseDuringRead = QStringLiteral(
    "Идёт чтение из прибора. Если закрыть окно, чтение остановится и прочитанное будет потеряно.\n"
    "Закрыть окно?");
inline const QString AskReplaceUnsavedSnapshot = QStringLiteral(
    "Полный снимок прибора не сохранён в файл и будет заменён содержимым открываемого файла.\n"
    "Продолжить?");
inline const QString Yes = QStringLiteral("Да");
inline const QString No = QStringLiteral("Нет");

} // namespace WindowStrings
