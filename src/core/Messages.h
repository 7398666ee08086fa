#pragma once
// Messages the windows and the command-line tool both give, in one wording
// (UTF-8 source). The windows show them in a box, the tool on its error
// output, sometimes with a detail after them.
#include <QString>

namespace Messages {

inline const QString ErrOpenPort = QStringLiteral("Ошибка открытия порта");
inline const QString ErrNoAnswer = QStringLiteral("Прибор не отвечает");
inline const QString ErrVersion = QStringLiteral("Версия прибора не поддерживает это действие");
inline const QString ErrNotDone = QStringLiteral("Действие не завершено");
inline const QString ErrReadFile = QStringLiteral("Ошибка чтения файла");
inline const QString ErrWriteFile = QStringLiteral("Ошибка записи файла");

} // namespace Messages
