#pragma once
// Files a spreadsheet opens as numbers: .xlsx (libxlsxwriter, rows streamed
// in constant-memory mode) and "CSV для Excel" (UTF-8 with BOM, ';', the
// locale's decimal separator and date format). No Widgets.
#include "ArchiveTable.h"

#include <QLocale>
#include <QString>
#include <memory>

namespace archive {

// Rows go to a file as they come; memory does not grow with them.
class TableWriter {
public:
    virtual ~TableWriter() = default;
    // A new table (an xlsx sheet named after the title; for CSV the first
    // call only: a second table is refused) with its header row ("Жир, %").
    virtual bool Begin(const QString &title, const std::vector<Column> &columns) = 0;
    virtual bool Write(const std::vector<Row> &rows) = 0;
    // The rows are the writer's to keep.
    virtual bool Write(std::vector<Row> &&rows) { return Write(static_cast<const std::vector<Row> &>(rows)); }
    // Closes the file; false with Error() set when anything failed.
    virtual bool Finish() = 0;
    virtual QString Error() const = 0;
};

// An .xlsx file: numbers as numbers, dates as dates ("ДД.ММ.ГГГГ чч:мм:сс").
std::unique_ptr<TableWriter> XlsxWriter(const QString &file);
// CSV for Excel in `locale`'s decimal separator and short date-time format.
std::unique_ptr<TableWriter> ExcelCsvWriter(const QString &file, const QLocale &locale = QLocale());

// `writer` run on a thread of its own: its rows are formatted and
// compressed while the caller reads and decodes the next ones. At most two
// blocks of rows wait. A failure shows at a later Write or at Finish.
std::unique_ptr<TableWriter> InBackground(std::unique_ptr<TableWriter> writer);

// One table at once.
bool WriteTable(TableWriter &writer, const Table &table);

} // namespace archive
