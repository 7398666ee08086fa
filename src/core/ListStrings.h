#pragma once
// Choice lists and column captions shared by the windows, the command-line
// tool and the codecs. UTF-8 source.
#include <QString>
#include <QStringList>

// The placeholder list of the print template; index k (1..13) is stored as
// parameter code k + 5, the last entry ends the receipt.
inline QStringList PrintChoices()
{
    return {
        QString(),
        QStringLiteral("<Измерение>"),
        QStringLiteral("<Жир>"),
        QStringLiteral("<Белок>"),
        QStringLiteral("<Плотность>"),
        QStringLiteral("<СОМО>"),
        QStringLiteral("<Доб.вода>"),
        QStringLiteral("<Температура>"),
        QStringLiteral("<Лактоза>"),
        QStringLiteral("<Соли>"),
        QStringLiteral("<СМО>"),
        QStringLiteral("<Т.замерзания>"),
        QStringLiteral("<Ст.гомогенизации>"),
        QStringLiteral("<Вых.сигнал>"),
        QStringLiteral("<Конец чека>"),
    };
}

// The external indicator's quantities; index i is stored as 80 + 4 * i.
inline QStringList IndicatorChoices()
{
    return {
        QStringLiteral("Температура"),
        QStringLiteral("Жир"),
        QStringLiteral("СОМО"),
        QStringLiteral("Плотность"),
        QStringLiteral("Белок"),
        QStringLiteral("Доб.вода"),
        QStringLiteral("Лактоза"),
        QStringLiteral("Соли"),
        QStringLiteral("СМО"),
        QStringLiteral("Т.замерзания"),
        QStringLiteral("Ст.гомогенизации"),
        QStringLiteral("Вых.сигнал"),
    };
}

// Captions of the milk log's grid columns 2..13.
inline QStringList LogCaptions()
{
    return {
        QStringLiteral("Температура"), QStringLiteral("Жир"),          QStringLiteral("СОМО"),
        QStringLiteral("Плотность"),   QStringLiteral("Белок"),        QStringLiteral("Доб.вода"),
        QStringLiteral("Вых.сигнал"),  QStringLiteral("Лактоза"),      QStringLiteral("Соли"),
        QStringLiteral("СМО"),         QStringLiteral("Т.замерзания"), QStringLiteral("Ст.гомогенизации"),
    };
}

// Captions of the beverage grids' columns 1..30.
inline QStringList PadCaptions()
{
    return {
        QStringLiteral("№ гр."),      QStringLiteral("Температура"),  QStringLiteral("Спирт"),
        QStringLiteral("Экстракт"),   QStringLiteral("Экстр сахар"),  QStringLiteral("Плотн"),
        QStringLiteral("Плотн.сп."),  QStringLiteral("Плотн.экстр."), QStringLiteral("Плотн.отн."),
        QStringLiteral("Спирт об."),  QStringLiteral("Экстр.г/кг"),   QStringLiteral("Экстр.г/л"),
        QStringLiteral("Сахар"),      QStringLiteral("Сахар г/л"),    QStringLiteral("ЭНС"),
        QStringLiteral("Д.ст.сбрж."), QStringLiteral("В.ст.сбрж."),   QStringLiteral("Вид.экстр."),
        QStringLiteral("Доп.1"),      QStringLiteral("Доп.2"),        QStringLiteral("Доп.3"),
        QStringLiteral("Доп.4"),      QStringLiteral("Калорийность"), QStringLiteral("Вых.сигнал"),
        QStringLiteral("Экстр.вина"), QStringLiteral("ТК"),           QStringLiteral("Доп.5"),
        QStringLiteral("Доп.6"),      QStringLiteral("Время"),        QStringLiteral("Дата"),
    };
}

inline QString RowNumberCaption()
{
    return QStringLiteral("№ ст");
}
inline QString GroupCaption()
{
    return QStringLiteral("№ гр.");
}
inline QString TimeCaption()
{
    return QStringLiteral("Время");
}
inline QString DateCaption()
{
    return QStringLiteral("Дата");
}

// "Параметр <choice> не существует в этой версии прибора"
inline QString RefusalPrefix()
{
    return QStringLiteral("Параметр");
}
inline QString RefusalSuffix()
{
    return QStringLiteral(" не существует в этой версии прибора");
}
inline QString RefusalText(const QString &choice)
{
    return RefusalPrefix() + QLatin1Char(' ') + choice + RefusalSuffix();
}
