#pragma once

// String grid on QTableWidget with fixed header rows/columns that are real
// cells (column 0 and row 0 by default) and an optional per-cell colour hook.
// Cells are addressed column first, then row.

#include <QBrush>
#include <QFlags>
#include <QFont>
#include <QHash>
#include <QList>
#include <QTableWidget>

#include <functional>

enum TGridDrawStateFlag {
    gdSelected = 0x1,
    gdFocused = 0x2,
    gdFixed = 0x4,
};
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

// Asked before a cell is drawn; row comes before column. The handler may
// change the brush (fills the cell) and the font (the cell's text).
using TColorEvent =
    std::function<void(QObject *Sender, int ARow, int ACol, TGridDrawState AState, QBrush &ABrush, QFont &AFont)>;

class TColorStringGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit TColorStringGrid(QWidget *parent = nullptr);
    ~TColorStringGrid() override;

    // Empty by default: cells then draw exactly as without the hook. Assigning
    // does not repaint by itself; call viewport()->update() when needed.
    TColorEvent OnGetCellColor;

    int ColCount() const { return columnCount(); }
    void SetColCount(int count);
    int RowCount() const { return rowCount(); }
    void SetRowCount(int count);

    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString &text);

    int FixedCols() const { return FFixedCols; }
    void SetFixedCols(int count);
    int FixedRows() const { return FFixedRows; }
    void SetFixedRows(int count);

    // Setting a default size resizes every column (row) to it; a column the
    // user sized keeps the user's width (see UserColWidths).
    int DefaultColWidth() const;
    void SetDefaultColWidth(int width);
    int DefaultRowHeight() const;
    void SetDefaultRowHeight(int height);
    int ColWidths(int col) const { return columnWidth(col); }
    void SetColWidths(int col, int width);
    int RowHeights(int row) const { return rowHeight(row); }
    void SetRowHeights(int row, int height);

    // In-place editing of non-fixed cells (double click, F2 or typing).
    bool Editable() const { return FEditable; }
    void SetEditable(bool on);
    // Selection of a block of cells instead of a single cell.
    bool RangeSelect() const { return FRangeSelect; }
    void SetRangeSelect(bool on);

    // Column widths can be changed by dragging a column border in the fixed
    // row(s).
    bool ColSizing() const { return FColSizing; }
    void SetColSizing(bool on);

    // Width that shows every text of a column whole, its caption included
    // (0 for a column without text).
    int ColumnTextWidth(int col) const;
    // Every column at least `floor` wide and as wide as its widest text,
    // but a column the user sized keeps the user's width.
    void FitColumnsToText(int floor);

    // The widths the user gave columns (a border dragged, the header's
    // section resized), per column, 0 where the user gave none. The
    // program's own sizing (SetColWidths, SetDefaultColWidth,
    // FitColumnsToText) leaves those columns as the user made them.
    QList<int> UserColWidths() const;
    // Widths kept from an earlier run, taken as the user's (0: none).
    void SetUserColWidths(const QList<int> &widths);

    // Cell rectangle in this widget's own coordinates (frame included), so
    // adding pos() gives it in the parent's coordinates.
    QRect CellRect(int col, int row) const;

    // Current cell; cellSelecting is emitted before it changes.
    int Col() const { return currentColumn(); }
    int Row() const { return currentRow(); }
    void SetCurrentCell(int col, int row);

    bool IsFixedCell(int col, int row) const { return col < FFixedCols || row < FFixedRows; }

    QModelIndex indexAt(const QPoint &pos) const override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

signals:
    // A non-fixed cell is about to become current (also when the current cell
    // is clicked again).
    void cellSelecting(int col, int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    friend class TColorStringGridSelection;
    friend class TColorCellDelegate;

    void ensureFixedItems();
    void refreshItemFlags(int col, int row);
    int fixedWidth() const;
    int fixedHeight() const;
    // x of a column / y of a row in the viewport, fixed ones unscrolled.
    int cellX(int col) const;
    int cellY(int row) const;
    // Column whose right border lies under pos in the fixed rows, or -1.
    int columnBorderAt(const QPoint &pos) const;
    void paintFixedCell(QPainter *painter, int col, int row, const QRect &rect);
    // Runs the program's own column sizing, then puts the user's widths back.
    template<class Sizing> void sizeColumns(Sizing sizing);

    int FFixedCols = 1;
    int FFixedRows = 1;
    bool FEditable = false;
    bool FRangeSelect = false;
    bool FColSizing = false;
    bool FAdjusting = false;
    int FSizingCol = -1;
    int FSizingStartX = 0;
    int FSizingStartWidth = 0;
    bool FProgramSizing = false; // a column width changed now is not the user's
    QHash<int, int> FUserWidths; // by column
};
