#pragma once
// Texts both analyzer windows show: the link's and the commands' messages,
// the captions they share and the questions before closing (UTF-8 source).
#include "Messages.h"

#include <QString>

namespace WindowStrings {

// Messages of the link and of the commands (the command-line tool's too).
using Messages::ErrNoAnswer;
using Messages::ErrNotDone;
using Messages::ErrOpenPort;
using Messages::ErrReadFile;
using Messages::ErrVersion;
using Messages::ErrWriteFile;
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

// Snapshot files and text exports.
inline const QString FilterBin = QStringLiteral("двоичные файлы (*.bin)");
inline const QString SuffixBin = QStringLiteral("bin");
inline const QString FilterTxt = QStringLiteral("текстовые файлы (*.txt)");
inline const QString SuffixTxt = QStringLiteral("txt");

// The visit: comparing with a snapshot, the report.
inline const QString CompareWithSnapshot = QStringLiteral("Сравнить со снимком…");
inline const QString CompareCaption = QStringLiteral("Сравнение со снимком %1");
inline const QString VisitReport = QStringLiteral("Отчёт о визите…");
inline const QString FilterPdf = QStringLiteral("файлы PDF (*.pdf)");
inline const QString SuffixPdf = QStringLiteral("pdf");
inline const QString DoneReport = QStringLiteral("Готово: отчёт сохранён в файлы %1 и %2");
inline const QString Close = QStringLiteral("Закрыть");

// Captions.
inline const QString Caption = QStringLiteral("Конфигуратор");
inline const QString Stop = QStringLiteral("Остановить");
inline const QString ReadDevice = QStringLiteral("Читать из прибора");
inline const QString ReadFull = QStringLiteral("Сделать полный снимок прибора");
inline const QString OpenFile = QStringLiteral("Читать из файла");
inline const QString SaveFile = QStringLiteral("Сохранить в файл");
inline const QString SetTime = QStringLiteral("Установить время");
inline const QString SaveFull = QStringLiteral("Сохранить полный снимок");
inline const QString PortLabel = QStringLiteral("Порт");
inline const QString DeviceLabel = QStringLiteral("Прибор");
inline const QString VersionLabel = QStringLiteral("Версия программы");
inline const QString ClockLabel = QStringLiteral("Время в приборе");
inline const QString TabMain = QStringLiteral("Общие");
inline const QString TabMeasurements = QStringLiteral("Измерения");
inline const QString GeneralGroup = QStringLiteral("Общая информация");
// Header of the grids' fixed column.
inline const QString ColNumber = QStringLiteral("№ ст");

// The measurement archive under the record tabs.
inline const QString KeepInArchive = QStringLiteral("Сохранять в архив");
inline const QString ArchiveWindow = QStringLiteral("Архив измерений");
// %1: the analyzer's records in the archive, %2: how many of them this read added.
inline const QString KeptInArchive = QStringLiteral("В архиве: %1, новых: %2");
inline const QString NotKept = QStringLiteral("Не сохранено в архив");
inline const QString NotKeptUnnamed = QStringLiteral("Не сохранено в архив: имя анализатора не задано");
inline const QString ArchiveNameTitle = QStringLiteral("Архив измерений");
// %1: the port and device number, or the file's device number.
inline const QString ArchiveNameQuestion = QStringLiteral("Под каким именем хранить в архиве записи анализатора %1?");
inline const QString ArchiveNameOk = QStringLiteral("Сохранить");
inline const QString ArchiveNameCancel = QStringLiteral("Не сохранять");
// An image file names no port; %1: its device number.
inline const QString FilePlace = QStringLiteral("из файла, прибор %1");
inline const QString ErrorCaption = QStringLiteral("Ошибка");
// %1: what the database said.
inline const QString ErrArchive = QStringLiteral("Прочитанные записи не сохранены в архив измерений.\n%1\n"
                                                 "Работа с прибором от этого не зависит.");

// Closing.
inline const QString AskCloseUnsavedSnapshot =
    QStringLiteral("Полный снимок прибора не сохранён в файл и при закрытии окна будет потерян.\n"
                   "Закрыть окно?");
inline const QString AskCloseDuringWrite =
    QStringLiteral("Идёт запись в прибор. Если закрыть окно, запись остановится после текущей ячейки "
                   "и область прибора останется записанной не полностью.\nЗакрыть окно?");
inline const QString AskCloseDuringRead =
    QStringLiteral("Идёт чтение из прибора. Если закрыть окно, чтение остановится и прочитанное будет потеряно.\n"
                   "Закрыть окно?");
inline const QString AskReplaceUnsavedSnapshot =
    QStringLiteral("Полный снимок прибора не сохранён в файл и будет заменён содержимым открываемого файла.\n"
                   "Продолжить?");
inline const QString Yes = QStringLiteral("Да");
inline const QString No = QStringLiteral("Нет");

} // namespace WindowStrings
