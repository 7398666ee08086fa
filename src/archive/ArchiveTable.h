#pragma once
// The archive's records and values as tables of typed cells: what the
// archive window shows (the windows' own texts) and what spreadsheet files
// get (numbers, dates). Pure: no database here.
#include "ArchiveAreas.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>
#include <vector>

namespace archive {

// A record's own date and time is the analyzer's wall clock without a zone;
// it is kept in a QDateTime with Qt::UTC so that no zone or daylight saving
// moves it.
QDateTime WallTime(const QDate &date, const QTime &time);

// One numeric field of one record, as the values table keeps it.
struct FieldValue {
    QString field;               // the window's column caption ("Жир"); unique within a record
    QString unit;                // "%", "°C" …; empty where none is known
    std::optional<double> value; // nothing: blank or malformed in the window
};

// A record as the windows' decoders read it.
struct DecodedRecord {
    QDateTime measuredAt;           // WallTime; invalid: no date and time, or an impossible one
    std::optional<int> group;       // the "№ гр." field; nothing: none or blank
    std::vector<FieldValue> values; // the numeric fields but the group, in record order
};

// Decodes records (each passed by StoredRecordProblem) through the windows'
// decoders. Element i belongs to records[i].
std::vector<DecodedRecord> DecodeRecords(Model model, const std::vector<StoredRecord> &records);

// The unit of a field by its caption; empty where the program knows none.
QString FieldUnit(const QString &field);

// One cell: the text the window shows and what a spreadsheet gets.
struct Cell {
    enum class Kind { Empty, Text, Number, DateTime };
    Kind kind = Kind::Empty;
    QString text;      // the window's text (numbers in the table's locale)
    double number = 0; // Kind::Number
    int decimals = -1; // Kind::Number: the places the window shows; -1: as many as it needs
    QDateTime time;    // Kind::DateTime: a WallTime as shown (first seen in the local zone)
};
using Row = std::vector<Cell>;

// Sort keys that are not a field of the values table.
inline const QString kSortStored = QString(); // the order stored
inline const QString kSortAnalyzer = QStringLiteral(":analyzer");
inline const QString kSortFirstSeen = QStringLiteral(":first_seen");
inline const QString kSortMeasured = QStringLiteral(":measured_at");
inline const QString kSortGroup = QStringLiteral(":group");

struct Column {
    QString header;  // Russian, as the window shows it
    QString unit;    // empty: none
    QString sortKey; // a kSort… key or a values field name; what TableQuery::sortKey takes
};

struct Table {
    QString title; // sheet name: the area's Russian name, or "Ведомость"
    std::vector<Column> columns;
    std::vector<Row> rows;
};

// The Russian name of an area ("Журнал измерений" …).
QString AreaTitle(const QString &area);

// The table's columns for an area whose records have these letters:
// Анализатор, Впервые прочитана, Дата и время измерения, then the window's
// columns (its row numbers left out).
std::vector<Column> RecordColumns(const QString &area, const QByteArray &letters);

// One record as seen by the archive: what RecordColumns needs per row.
struct TableRecord {
    QString analyzer;
    QDateTime firstSeen;
    QByteArray letters;
    QByteArray data;
};

// Which cells keep the window's text. Files take numbers and times as
// values: texts made for those cells would only be thrown away.
enum class CellTexts {
    All,       // every cell, in the given locale
    TextCells, // Kind::Text only; Number and DateTime cells have none
};

// Rows for `columns` (from RecordColumns of the same area): cells by column
// header, so records with other letters fill what they have.
std::vector<Row> RecordRows(const QString &area, const std::vector<Column> &columns,
                            const std::vector<TableRecord> &records, const QLocale &locale = QLocale(),
                            CellTexts texts = CellTexts::All);

// What the table and the statement select. The date range is on the
// record's own date and time (WallTime); records without one are left out
// when a bound is given.
struct TableQuery {
    QString analyzer;         // empty: any
    QString area;             // required: one table has one layout
    QDateTime from;           // invalid: open; inclusive
    QDateTime to;             // invalid: open; exclusive
    std::optional<int> group; // nothing: any
    QDateTime seenFrom;       // first seen (UTC), as RecordQuery; invalid: open; inclusive
    QDateTime seenTo;         // invalid: open; exclusive
    QString sortKey = kSortStored;
    bool descending = false;
    qint64 offset = 0; // TablePage only
    qint64 limit = -1; // TablePage only; -1: all
};

// The group statement: one row per group number (nothing: the records
// without one, last), and per numeric field count, mean, min and max.
struct FieldStats {
    qint64 count = 0; // records with a value
    double mean = 0, min = 0, max = 0;
};
struct StatementRow {
    std::optional<int> group;
    qint64 records = 0;
    std::vector<FieldStats> stats; // per Statement::fields
};
struct Statement {
    std::vector<FieldValue> fields; // name and unit (value unused), in the records' order
    std::vector<StatementRow> rows; // by group number
};

// The statement as a table: "№ гр.", "Измерений", then per field its
// "среднее", "мин", "макс" columns (numbers with two decimals in the text).
Table StatementTable(const Statement &statement, const QLocale &locale = QLocale());

} // namespace archive
