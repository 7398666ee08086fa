#pragma once
// Captions and messages of the milk-analyzer window (UTF-8 source).
#include <QString>

namespace Unit2Strings {

inline const QString Caption = QStringLiteral("Конфигуратор");

// Grid captions.
inline const QString ColNumber = QStringLiteral("№ ст");
inline const QString ColText = QStringLiteral("  Текст");
inline const QString ColParameter = QStringLiteral("Параметр");

// Buttons.
inline const QString OpenFile = QStringLiteral("Читать из файла");
inline const QString SaveFile = QStringLiteral("Сохранить в файл");
inline const QString WriteDevice = QStringLiteral("Записать в прибор");
inline const QString SetTime = QStringLiteral("Установить время");
inline const QString SaveFull = QStringLiteral("Сохранить полный снимок");

// Labels.
inline const QString LinesBefore = QStringLiteral("пустых строк в начале");
inline const QString LinesAfter = QStringLiteral("пустых строк в конце");
inline const QString Copies = QStringLiteral("копий");
inline const QString PortLabel = QStringLiteral("Порт");
inline const QString DeviceLabel = QStringLiteral("Прибор");
inline const QString VersionLabel = QStringLiteral("Версия программы");
inline const QString ClockLabel = QStringLiteral("Время в приборе");

// Tabs and group boxes.
inline const QString TabMain = QStringLiteral("Общие");
inline const QString TabPrint = QStringLiteral("Печать");
inline const QString TabExtInd = QStringLiteral("Внеш.инд");
inline const QString TabLastMeas = QStringLiteral("Измерения");
inline const QString IndicatorGroup = QStringLiteral("Настройка внешней индикации");
inline const QString GeneralGroup = QStringLiteral("Общая информация");

// Model labels after a firmware code read are the codec's (ModelLabel).

// Messages (the ones both windows show are in WindowStrings.h).
inline const QString ClockSet = QStringLiteral("Время и дата установлены");
// The set was confirmed, the read-back that checks it was not.
inline const QString ClockSetUnchecked = QStringLiteral("Время и дата установлены, проверка не прочитана");
inline const QString DoneClockSetUnchecked = QStringLiteral("Готово: время установлено, проверка не прочитана");
// Closing with settings changed since they were last read, opened, written or saved.
inline const QString AskCloseChangedTab = QStringLiteral(
    "Изменения на вкладке «%1» не записаны в прибор и не сохранены в файл "
    "и при закрытии окна будут потеряны.\nЗакрыть окно?");
inline const QString AskCloseChangedTabs = QStringLiteral(
    "Изменения на вкладках «%1» и «%2» не записаны в прибор и не сохранены в файл "
    "и при закрытии окна будут потеряны.\nЗакрыть окно?");
// Follows the caption of a tab whose settings are changed.
inline const QString ChangedMark = QStringLiteral("*");

// File dialogs: description and pattern, default suffix.
inline const QString FilterPrn = QStringLiteral("файлы для печати (*.prn)");
inline const QString FilterInd = QStringLiteral("файлы внешней индикации (*.ind)");
inline const QString FilterTxt = QStringLiteral("текстовые файлы (*.txt)");
inline const QString SuffixPrn = QStringLiteral("prn");
inline const QString SuffixInd = QStringLiteral("ind");
inline const QString SuffixTxt = QStringLiteral("txt");

} // namespace Unit2Strings
