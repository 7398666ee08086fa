/*
 * Keeps a string grid in one flat vector and turns it into text for export. Cell lookups rely on
 * m_cells holding exactly ColCount * RowCount strings, so the size is to be changed through Resize
 * alone. GridTextBytes joins what Cell returns, and SaveGridTextFile writes those bytes in the
 * default encoding.
 */
#include "TextGrid.h"

#include "CodePage.h"
#include "FileIO.h"

#include <algorithm>

void TextGrid::Resize(int cols, int rows)
{
    // Clamped before the casts below, as a negative count would become a huge size_t.
    cols = std::max(cols, 0);
    rows = std::max(rows, 0);
    std::vector<QString> cells(static_cast<size_t>(cols) * static_cast<size_t>(rows));
    const int keepCols = std::min(cols, ColCount);
    const int keepRows = std::min(rows, RowCount);
    // Cells move one by one because their index depends on the width: column 1 of row 2 is at 7 in
    // a 3-column grid and at 11 in a 5-column one. ColCount must still be the old width here.
    for (int r = 0; r < keepRows; ++r)
        for (int c = 0; c < keepCols; ++c)
            cells[static_cast<size_t>(r) * cols + c] = std::move(m_cells[static_cast<size_t>(r) * ColCount + c]);
    m_cells = std::move(cells);
    ColCount = cols;
    RowCount = rows;
}

void TextGrid::Clear()
{
    for (int r = 1; r < RowCount; ++r)
        for (int c = 1; c < ColCount; ++c)
            m_cells[static_cast<size_t>(r) * ColCount + c].clear();
}

QString TextGrid::Cell(int col, int row) const
{
    if (col < 0 || row < 0 || col >= ColCount || row >= RowCount)
        return QString();
    return m_cells[static_cast<size_t>(row) * ColCount + col];
}

void TextGrid::SetCell(int col, int row, const QString &text)
{
    if (col < 0 || row < 0 || col >= ColCount || row >= RowCount)
        return;
    m_cells[static_cast<size_t>(row) * ColCount + col] = text;
}

QByteArray GridTextBytes(const TextGrid &grid, ExportEncoding encoding)
{
    QString text;
    for (int r = 0; r < grid.RowCount; ++r) {
        for (int c = 0; c < grid.ColCount; ++c) {
            if (c > 0)
                text += QLatin1Char('\t');
            text += grid.Cell(c, r);
        }
        text += QLatin1String("\r\n");
    }
    if (encoding == ExportEncoding::Utf8)
        return text.toUtf8();
    return CodePageBytes(CodePage::Cp1251, text);
}

bool SaveGridTextFile(const TextGrid &grid, const QString &fileName, QString *why)
{
    return SaveFileBytes(fileName, GridTextBytes(grid), why);
}
