#pragma once
// A plain model of a string grid: what the windows show, what the text export
// writes and what the decoders fill. Cells are addressed (col, row); row 0
// holds the captions and column 0 the row numbers.
#include <QByteArray>
#include <QString>
#include <vector>

struct TextGrid {
    int ColCount = 0;
    int RowCount = 0;

    TextGrid() = default;
    TextGrid(int cols, int rows) { Resize(cols, rows); }

    // New size; cells inside both the old and the new size keep their text,
    // new cells are empty. Negative sizes count as 0.
    void Resize(int cols, int rows);
    // Empties every cell of columns 1.. in rows 1..; captions and row
    // numbers stay.
    void Clear();
    // Empty text outside the grid.
    QString Cell(int col, int row) const;
    // Ignored outside the grid.
    void SetCell(int col, int row, const QString &text);

    bool operator==(const TextGrid &other) const
    {
        return ColCount == other.ColCount && RowCount == other.RowCount && m_cells == other.m_cells;
    }

private:
    std::vector<QString> m_cells; // row-major
};

// The windows export code page 1251; UTF-8 is the command-line tool's choice.
enum class ExportEncoding { Cp1251, Utf8 };

// The text export: every row (captions included), cells joined by TAB, each
// row ended by CR LF; no quoting. Characters that code page 1251 cannot hold
// become '?', one per character.
QByteArray GridTextBytes(const TextGrid &grid, ExportEncoding encoding = ExportEncoding::Cp1251);
// Writes GridTextBytes to the file; false when it cannot be created, written
// or committed. A failed export leaves an existing file untouched.
bool SaveGridTextFile(const TextGrid &grid, const QString &fileName, QString *why = nullptr);
