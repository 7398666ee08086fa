/*
 * Supplies the archive window's Russian captions, file filters and messages as named constants.
 * Being inline, each is a single object shared by all the sources that include the header. Texts
 * with %1 to %3 are patterns that the caller completes with QString::arg before showing them.
 * Where a pattern has several markers, one arg call with all the values is the sound way: chained
 * calls would also replace a marker that happens to stand inside an inserted text.
 */
#pragma once
// Texts of the archive window (UTF-8 source).
#include <QString>

namespace ArchiveWindowStrings {

inline const QString Caption = QStringLiteral("Архив измерений");
// The summary of what the archive holds.
inline const QString ColAnalyzer = QStringLiteral("Анализатор");
inline const QString ColArea = QStringLiteral("Область");
inline const QString ColCount = QStringLiteral("Записей");
inline const QString ColFirstSeen = QStringLiteral("Впервые");
inline const QString ColLastSeen = QStringLiteral("Последний раз");
// Filters.
inline const QString Analyzer = QStringLiteral("Анализатор");
inline const QString Area = QStringLiteral("Область");
inline const QString From = QStringLiteral("с");
inline const QString To = QStringLiteral("по");
inline const QString Group = QStringLiteral("№ гр.");
inline const QString Any = QStringLiteral("все");
// Same word as Any, under its own name, so either text can change without touching the other.
inline const QString AnyGroup = QStringLiteral("все");
inline const QString NoDate = QStringLiteral("—");
// Tabs.
inline const QString TabRecords = QStringLiteral("Записи");
inline const QString TabChart = QStringLiteral("График");
inline const QString TabStatement = QStringLiteral("Ведомость");
// The chart.
inline const QString Field = QStringLiteral("Поле");
inline const QString ByGroup = QStringLiteral("По группам");
inline const QString AllTogether = QStringLiteral("Все вместе");
// %1: the group number.
inline const QString GroupSeries = QStringLiteral("гр. %1");
inline const QString NoGroupSeries = QStringLiteral("без группы");
inline const QString TimeAxis = QStringLiteral("Дата и время измерения");
inline const QString ResetZoom = QStringLiteral("Весь период");
inline const QString SavePng = QStringLiteral("Сохранить PNG");
inline const QString SavePdf = QStringLiteral("Сохранить PDF");
// %1: the series, %2: date and time, %3: the value with its unit.
inline const QString PointTip = QStringLiteral("%1\n%2\n%3");
// Files.
inline const QString SaveXlsx = QStringLiteral("Сохранить .xlsx");
inline const QString SaveCsv = QStringLiteral("Сохранить CSV для Excel");
inline const QString Print = QStringLiteral("Печать…");
// The filters follow Qt's file dialog form, a description and then the pattern in parentheses. The
// wording may change, but the parenthesised part does the filtering and must stay intact.
inline const QString FilterXlsx = QStringLiteral("книги Excel (*.xlsx)");
inline const QString FilterCsv = QStringLiteral("CSV для Excel (*.csv)");
inline const QString FilterPng = QStringLiteral("рисунки PNG (*.png)");
inline const QString FilterPdf = QStringLiteral("документы PDF (*.pdf)");
// The statement's page: %1 the area, %2 the analyzer, %3 the period, %4 the date.
inline const QString StatementTitle = QStringLiteral("Ведомость по группам: %1");
// Each statement text has its own single %1 and is completed separately, with one value. The
// numbers %2 to %4 do not occur in these strings.
inline const QString StatementAnalyzer = QStringLiteral("Анализатор: %1");
inline const QString StatementPeriod = QStringLiteral("Период: %1");
inline const QString StatementDate = QStringLiteral("Дата ведомости: %1");
// Lower case because it reads as the value after a label: in StatementPeriod it gives "Период:
// весь".
inline const QString WholePeriod = QStringLiteral("весь");
// Likewise gives "Анализатор: все" in StatementAnalyzer.
inline const QString AllAnalyzers = QStringLiteral("все");
// The status line.
inline const QString Loading = QStringLiteral("Загрузка…");
// %1: the records the filters select.
inline const QString Selected = QStringLiteral("Записей: %1");
// Complete as it stands, with no marker to fill, unlike Selected.
inline const QString Empty = QStringLiteral("В архиве нет записей");
// %1: the file.
inline const QString Saved = QStringLiteral("Готово: сохранено в файл %1");
inline const QString ErrDatabase = QStringLiteral("Архив недоступен: %1");
inline const QString ErrSave = QStringLiteral("Файл не сохранён: %1");

} // namespace ArchiveWindowStrings
