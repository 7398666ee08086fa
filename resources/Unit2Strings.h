#pragma once
// Captions and messages of the milk-analyzer window only (the shared ones
// are in WindowStrings.h, the setting files' in ImageParts.h; UTF-8 source).
#include <QString>

namespace Unit2Strings {

// Grid captions.
inline const QString ColText = QStringLiteral("  Текст");
inline const QString ColParameter = QStringLiteral("Параметр");

// Buttons.
inline const QString WriteDevice = QStringLiteral("Записать в прибор");

// Labels.
inline const QString LinesBefore = QStringLiteral("пустых строк в начале");
inline const QString LinesAfter = QStringLiteral("пустых строк в конце");
inline const QString Copies = QStringLiteral("копий");

// Tabs and group boxes.
inline const QString TabPrint = QStringLiteral("Печать");
inline const QString TabExtInd = QStringLiteral("Внеш.инд");
inline const QString IndicatorGroup = QStringLiteral("Настройка внешней индикации");

// Model labels after a firmware code read are the codec's (ModelLabel).

// Messages (the ones both windows show are in WindowStrings.h).
inline const QString ClockSet = QStringLiteral("Время и дата установлены");
// The set was confirmed, the read-back that checks it was not.
inline const QString ClockSetUnchecked = QStringLiteral("Время и дата установлены, проверка не прочитана");
inline const QString DoneClockSetUnchecked = QStringLiteral("Готово: время установлено, проверка не прочитана");
// Closing with settings changed since they were last read, opened, written or saved.
inline const QString AskCloseChangedTab =
    QStringLiteral("Изменения на вкладке «%1» не записаны в прибор и не сохранены в файл "
                   "и при закрытии окна будут потеряны.\nЗакрыть окно?");
inline const QString AskCloseChangedTabs =
    QStringLiteral("Изменения на вкладках «%1» и «%2» не записаны в прибор и не сохранены в файл "
                   "и при закрытии окна будут потеряны.\nЗакрыть окно?");
// Follows the caption of a tab whose settings are changed.
inline const QString ChangedMark = QStringLiteral("*");

} // namespace Unit2Strings
