/*
 * Turns a QTableWidget into a string grid whose first rows and columns stay put while the rest
 * scrolls. Fixed cells are ordinary model items without flags; refreshItemFlags and
 * ensureFixedItems keep them so through the model's signals. A private selection model refuses
 * fixed cells and emits cellSelecting, and a private delegate draws the cells and asks
 * OnGetCellColor for colours. The base view knows nothing of fixed cells, so hit testing, cell
 * rectangles, scrolling and painting are overridden to agree on where they lie. Program-side
 * column widths go through sizeColumns, which puts the widths chosen by the user back on top.
 */
#include "ClGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdlib>

// Tells the grid before a cell becomes current, and keeps fixed cells from
// ever becoming current.
class TColorStringGridSelection : public QItemSelectionModel {
public:
    TColorStringGridSelection(QAbstractItemModel *model, TColorStringGrid *grid)
        : QItemSelectionModel(model, grid), FGrid(grid)
    {
    }

    // Called from the grid's destructor. The selection model is a child of the grid and outlives
    // that part of it, so from here on it must behave like a plain QItemSelectionModel.
    void detach() { FGrid = nullptr; }

    // The signal goes out before the base call, so a slot of cellSelecting still sees the old cell
    // as current. An invalid index, which clears the current cell, passes straight through.
    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override
    {
        if (FGrid && index.isValid()) {
            if (FGrid->IsFixedCell(index.column(), index.row()))
                return;
            // Setting the same cell again is silent here; mousePressEvent emits the signal for a
            // click on the current cell, so one click does not report twice.
            if (index != currentIndex())
                emit FGrid->cellSelecting(index.column(), index.row());
        }
        QItemSelectionModel::setCurrentIndex(index, command);
    }

private:
    TColorStringGrid *FGrid;
};

// Draws fixed cells in the header style and gives the colour hook its say.
// Without a hook, non-fixed cells take the plain delegate path untouched.
class TColorCellDelegate : public QStyledItemDelegate {
public:
    explicit TColorCellDelegate(TColorStringGrid *grid) : QStyledItemDelegate(grid), FGrid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (FGrid->IsFixedCell(index.column(), index.row())) {
            FGrid->paintFixedCell(painter, index.column(), index.row(), option.rect);
            return;
        }
        if (!FGrid->OnGetCellColor) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }

        QStyleOptionViewItem opt = option;
        // The option passed in holds only the view's settings; this adds the item's own text, font
        // and background, which the hook must start from.
        initStyleOption(&opt, index);
        const bool selected = opt.state & QStyle::State_Selected;
        TGridDrawState state;
        if (selected)
            state |= gdSelected;
        if (opt.state & QStyle::State_HasFocus)
            state |= gdFocused;

        const QPalette::ColorGroup group = opt.palette.currentColorGroup();
        // The brush offered to the hook is the one the cell would have without it: highlight when
        // selected, else the item's own background, else the palette's base.
        QBrush brush = selected                                     ? opt.palette.brush(group, QPalette::Highlight)
                       : opt.backgroundBrush.style() != Qt::NoBrush ? opt.backgroundBrush
                                                                    : opt.palette.brush(group, QPalette::Base);
        QFont font = opt.font;
        const QBrush brushBefore = brush;
        const QFont fontBefore = font;
        // The hook takes the row before the column, the reverse of Cells and IsFixedCell. It
        // answers by changing brush and font in place; if both come back equal, the plain delegate
        // draws the cell.
        FGrid->OnGetCellColor(FGrid, index.row(), index.column(), state, brush, font);
        if (brush == brushBefore && font == fontBefore) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }

        // The hook's brush fills the whole cell, selected or not; a selected
        // cell keeps its highlighted text colour.
        opt.backgroundBrush = brush;
        opt.font = font;
        // The metrics must follow the font, or the text would be laid out by the sizes of the old
        // one.
        opt.fontMetrics = QFontMetrics(font);
        // With State_Selected left on, the style would paint its highlight over the hook's brush.
        // Once it is off, the text is drawn in the Text role, so that role is given the
        // highlighted colour first.
        if (selected) {
            opt.palette.setBrush(QPalette::Text, opt.palette.brush(group, QPalette::HighlightedText));
            opt.state &= ~QStyle::State_Selected;
        }
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : FGrid->style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }

private:
    TColorStringGrid *FGrid;
};

TColorStringGrid::TColorStringGrid(QWidget *parent) : QTableWidget(parent)
{
    // The headers are only hidden: they still hold the column widths and row heights and send
    // sectionResized.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Lets sections shrink to one pixel; otherwise the style's minimum would stop narrow columns
    // and rows.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerPixel);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectItems);
    setEditTriggers(NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);

    // Made after the base has its model, which the selection model needs. Both helpers are
    // children of the grid and are deleted with it.
    setSelectionModel(new TColorStringGridSelection(model(), this));
    setItemDelegate(new TColorCellDelegate(this));

    // Rows, columns and items may also arrive through the base class (for
    // example from a Designer form); keep the fixed cells fixed either way.
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] { ensureFixedItems(); });
    // These connections come before the counts are set below, so the first cells are covered as
    // well.
    connect(model(), &QAbstractItemModel::columnsInserted, this, [this] { ensureFixedItems(); });
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { ensureFixedItems(); });
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                // refreshItemFlags changes items itself, and each change sends dataChanged again;
                // FAdjusting breaks that loop.
                if (FAdjusting || !topLeft.isValid() || !bottomRight.isValid())
                    return;
                for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
                    for (int c = topLeft.column(); c <= bottomRight.column(); ++c)
                        if (IsFixedCell(c, r) && item(r, c))
                            refreshItemFlags(c, r);
            });

    // Set while the table has no sections yet, so the five columns and rows created next take
    // these sizes as their defaults.
    SetDefaultColWidth(64);
    SetDefaultRowHeight(24);
    setColumnCount(5);
    setRowCount(5);

    // A width set otherwise than by the program's sizing is the user's.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int col, int, int width) {
        // A drag in mouseMoveEvent calls setColumnWidth outside sizeColumns, finds the flag down
        // and is recorded here.
        if (!FProgramSizing)
            FUserWidths.insert(col, width);
    });
}

TColorStringGrid::~TColorStringGrid()
{
    // The base class tears the model down after this part is gone; nothing
    // may call back into it then.
    disconnect(model(), nullptr, this, nullptr);
    // The cast fails harmlessly if another selection model has been installed since.
    if (auto *selection = dynamic_cast<TColorStringGridSelection *>(selectionModel()))
        selection->detach();
}

// A negative count becomes 0. Widths the user gave to removed columns stay in FUserWidths;
// sizeColumns skips them while the column does not exist.
void TColorStringGrid::SetColCount(int count)
{
    setColumnCount(std::max(count, 0));
}

void TColorStringGrid::SetRowCount(int count)
{
    setRowCount(std::max(count, 0));
}

// A cell without an item, or outside the grid, reads as an empty string.
QString TColorStringGrid::Cells(int col, int row) const
{
    const QTableWidgetItem *cell = item(row, col);
    return cell ? cell->text() : QString();
}

// Writing outside the grid is ignored. An ordinary cell gets its item on the first write, and the
// table owns it from then on.
void TColorStringGrid::SetCells(int col, int row, const QString &text)
{
    if (col < 0 || row < 0 || col >= columnCount() || row >= rowCount())
        return;
    QTableWidgetItem *cell = item(row, col);
    if (!cell) {
        cell = new QTableWidgetItem;
        setItem(row, col, cell);
        refreshItemFlags(col, row);
    }
    cell->setText(text);
}

// Makes one cell's flags match its place: none for a fixed cell, enabled, selectable and editable
// for the others. A fixed cell lacking an item gets an empty one; an ordinary cell lacking one is
// left alone.
void TColorStringGrid::refreshItemFlags(int col, int row)
{
    const bool fixed = IsFixedCell(col, row);
    QTableWidgetItem *cell = item(row, col);
    if (!cell) {
        // A missing item would fall back to selectable, editable defaults.
        if (!fixed)
            return;
        cell = new QTableWidgetItem;
        cell->setFlags(Qt::NoItemFlags);
        FAdjusting = true;
        setItem(row, col, cell);
        FAdjusting = false;
        return;
    }
    // Ordinary cells are flagged editable even in a read-only grid; the edit triggers chosen in
    // SetEditable decide whether an editor opens.
    const Qt::ItemFlags wanted =
        fixed ? Qt::ItemFlags(Qt::NoItemFlags) : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    // Writing equal flags would only send another dataChanged and repaint.
    if (cell->flags() != wanted) {
        FAdjusting = true;
        cell->setFlags(wanted);
        FAdjusting = false;
    }
}

namespace {
// Calls f(col, row) for the cells of columns c0..c1-1 in rows r0..r1-1.
template<class F> void forCells(int c0, int c1, int r0, int r1, F f)
{
    // An empty or reversed range calls nothing, which SetFixedCols and SetFixedRows rely on when
    // their count grows.
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c)
            f(c, r);
}
} // namespace

// Covers the fixed rows over their full width, then the fixed columns below them, so corner cells
// are visited once. In a 5 by 5 grid with one fixed row and one fixed column that is 5 + 4 = 9
// cells.
void TColorStringGrid::ensureFixedItems()
{
    const int rows = rowCount();
    const int cols = columnCount();
    const auto refresh = [this](int c, int r) { refreshItemFlags(c, r); };
    forCells(0, cols, 0, std::min(FFixedRows, rows), refresh);
    forCells(0, std::min(FFixedCols, cols), FFixedRows, rows, refresh);
}

void TColorStringGrid::SetFixedCols(int count)
{
    const int old = FFixedCols;
    // Stored before the refresh, because the flags are worked out from the new count. Going from 3
    // to 1 refreshes columns 1 and 2, whose cells in fixed rows still stay fixed. The count may
    // exceed the number of columns; users of it take the smaller of the two.
    FFixedCols = std::max(count, 0);
    // Cells that stop being fixed get ordinary flags back.
    forCells(FFixedCols, std::min(old, columnCount()), 0, rowCount(), [this](int c, int r) { refreshItemFlags(c, r); });
    ensureFixedItems();
    viewport()->update();
}

void TColorStringGrid::SetFixedRows(int count)
{
    const int old = FFixedRows;
    // Works like SetFixedCols: the new count first, then the rows that drop out of the fixed part,
    // then the ones that belong to it.
    FFixedRows = std::max(count, 0);
    forCells(0, columnCount(), FFixedRows, std::min(old, rowCount()), [this](int c, int r) { refreshItemFlags(c, r); });
    ensureFixedItems();
    viewport()->update();
}

namespace {
// The default size of one direction, given to every section there already is.
void setEverySection(QHeaderView *header, int size)
{
    // The default serves sections added later; the loop resizes those already there.
    header->setDefaultSectionSize(size);
    for (int i = 0; i < header->count(); ++i)
        header->resizeSection(i, size);
}
} // namespace

// Runs a change of widths made by the program, then reapplies the user's. If the user dragged
// column 2 to 90 and the program now sets every column to 64, column 2 ends at 90 again.
template<class Sizing> void TColorStringGrid::sizeColumns(Sizing sizing)
{
    // Only the outermost call lowers the flag, so a nested one cannot end the program's sizing
    // early. While it is up, the sectionResized handler leaves FUserWidths alone, which also keeps
    // the loop below from altering the map it walks.
    const bool outer = !FProgramSizing;
    FProgramSizing = true;
    sizing();
    for (auto w = FUserWidths.cbegin(); w != FUserWidths.cend(); ++w)
        if (w.key() < columnCount() && columnWidth(w.key()) != w.value())
            setColumnWidth(w.key(), w.value());
    if (outer)
        FProgramSizing = false;
}

int TColorStringGrid::DefaultColWidth() const
{
    return horizontalHeader()->defaultSectionSize();
}

void TColorStringGrid::SetDefaultColWidth(int width)
{
    sizeColumns([&] { setEverySection(horizontalHeader(), std::max(width, 1)); });
}

int TColorStringGrid::DefaultRowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

// Row heights have no record of user choices, so they need no sizeColumns around them.
void TColorStringGrid::SetDefaultRowHeight(int height)
{
    setEverySection(verticalHeader(), std::max(height, 1));
}

// Has no lasting effect on a column the user has sized: sizeColumns puts the user's width back at
// once.
void TColorStringGrid::SetColWidths(int col, int width)
{
    sizeColumns([&] { setColumnWidth(col, std::max(width, 0)); });
}

// One entry per column, 0 where the user has set nothing. SetUserColWidths skips such entries, so
// the list can be stored and handed back as it is.
QList<int> TColorStringGrid::UserColWidths() const
{
    QList<int> widths;
    for (int c = 0; c < columnCount(); ++c)
        widths << FUserWidths.value(c, 0);
    return widths;
}

void TColorStringGrid::SetUserColWidths(const QList<int> &widths)
{
    // Entries of 0 or less leave an earlier user width in place. Entries past the last column are
    // kept too and take effect on the first sizing after the column exists.
    for (int c = 0; c < int(widths.size()); ++c)
        if (widths[c] > 0)
            FUserWidths.insert(c, widths[c]);
    // An empty sizing step: only the reapplying of user widths is wanted.
    sizeColumns([] {});
}

void TColorStringGrid::SetRowHeights(int row, int height)
{
    setRowHeight(row, std::max(height, 0));
}

void TColorStringGrid::SetEditable(bool on)
{
    FEditable = on;
    setEditTriggers(on ? EditTriggers(DoubleClicked | EditKeyPressed | AnyKeyPressed) : NoEditTriggers);
}

void TColorStringGrid::SetRangeSelect(bool on)
{
    FRangeSelect = on;
    setSelectionMode(on ? ContiguousSelection : SingleSelection);
}

// Measures all rows, fixed ones included, in the grid's own font; a font chosen by the colour hook
// is not considered. With a widest text of 40 pixels, a margin of 4 and the grid line shown, the
// result is 40 + 8 + 1 = 49.
int TColorStringGrid::ColumnTextWidth(int col) const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int r = 0; r < rowCount(); ++r) {
        const QString text = Cells(col, r);
        if (!text.isEmpty())
            widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // A column without text reports 0 rather than bare margins, so the caller's floor decides its
    // width.
    if (widest == 0)
        return 0;
    // Fixed cells keep the header margin, the others the item margin; the
    // grid line takes one more pixel.
    const int margin = std::max(style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this),
                                style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    return widest + 2 * margin + (showGrid() ? 1 : 0);
}

// Columns the user has sized are passed over. An empty column gets the floor, and at least 1 pixel
// if the floor is 0.
void TColorStringGrid::FitColumnsToText(int floor)
{
    sizeColumns([&] {
        for (int c = 0; c < columnCount(); ++c)
            if (!FUserWidths.contains(c))
                setColumnWidth(c, std::max({floor, ColumnTextWidth(c), 1}));
    });
}

QRect TColorStringGrid::CellRect(int col, int row) const
{
    const QModelIndex index = model()->index(row, col);
    if (!index.isValid())
        return QRect();
    // visualRect counts from the viewport's corner; the shift makes the result relative to the
    // grid widget itself, as a child widget laid over the cell needs.
    return visualRect(index).translated(viewport()->geometry().topLeft());
}

void TColorStringGrid::SetCurrentCell(int col, int row)
{
    const QModelIndex index = model()->index(row, col);
    if (!index.isValid())
        return;
    // Goes through the grid's own selection model, so a fixed cell is refused and cellSelecting is
    // emitted for a new one, just as with mouse or keyboard.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

namespace {
enum class Axis { Columns, Rows };

// Width of the shown columns (or height of the shown rows) 0..count-1.
int shownExtent(const QTableView *view, Axis axis, int count)
{
    // Hidden sections count as nothing, so positions built on this sum match what is on screen.
    const bool columns = axis == Axis::Columns;
    int extent = 0;
    for (int i = 0; i < count; ++i)
        if (!(columns ? view->isColumnHidden(i) : view->isRowHidden(i)))
            extent += columns ? view->columnWidth(i) : view->rowHeight(i);
    return extent;
}
} // namespace

int TColorStringGrid::fixedWidth() const
{
    return shownExtent(this, Axis::Columns, std::min(FFixedCols, columnCount()));
}

int TColorStringGrid::fixedHeight() const
{
    return shownExtent(this, Axis::Rows, std::min(FFixedRows, rowCount()));
}

// A fixed column sits at the sum of the widths before it, however far the grid is scrolled; the
// others move with the scroll offset. With fixed columns of 50 and 30 pixels, column 1 stays at x
// = 50.
int TColorStringGrid::cellX(int col) const
{
    return col >= FFixedCols ? columnViewportPosition(col) : shownExtent(this, Axis::Columns, col);
}

int TColorStringGrid::cellY(int row) const
{
    return row >= FFixedRows ? rowViewportPosition(row) : shownExtent(this, Axis::Rows, row);
}

QModelIndex TColorStringGrid::indexAt(const QPoint &pos) const
{
    // Fixed rows and columns stay in place while the rest scrolls under them.
    const auto sectionAt = [this](Axis axis, int at) {
        const bool columns = axis == Axis::Columns;
        const int fixed = std::min(columns ? FFixedCols : FFixedRows, columns ? columnCount() : rowCount());
        // Outside the fixed band the base lookup is right. Inside it, it would find the cell
        // scrolled underneath: with 64-pixel columns, one of them fixed, and a scroll of 100, x =
        // 20 must give column 0, while columnAt(20) gives column 1.
        if (at < 0 || at >= shownExtent(this, axis, fixed))
            return columns ? columnAt(at) : rowAt(at);
        int found = -1;
        for (int i = 0; i < fixed; ++i) {
            const int start = shownExtent(this, axis, i);
            const bool hidden = columns ? isColumnHidden(i) : isRowHidden(i);
            if (!hidden && at >= start && at < start + (columns ? columnWidth(i) : rowHeight(i)))
                found = i;
        }
        return found;
    };
    const int row = sectionAt(Axis::Rows, pos.y());
    const int col = sectionAt(Axis::Columns, pos.x());
    // A point beyond the last row or column belongs to no cell.
    if (row < 0 || col < 0)
        return QModelIndex();
    return model()->index(row, col);
}

QRect TColorStringGrid::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || !IsFixedCell(index.column(), index.row()))
        return QTableWidget::visualRect(index);
    // The grid line is left out of the rectangle, as the base does for ordinary cells.
    const int grid = showGrid() ? 1 : 0;
    return QRect(cellX(index.column()), cellY(index.row()), columnWidth(index.column()) - grid,
                 rowHeight(index.row()) - grid);
}

void TColorStringGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    QTableWidget::scrollTo(index, hint);
    if (!index.isValid() || IsFixedCell(index.column(), index.row()))
        return;
    // Bring the cell out from under the fixed column and row.
    const QRect rect = QTableWidget::visualRect(index);
    const int fw = fixedWidth();
    // The base takes a cell as visible even when the fixed columns cover it. With 64 fixed pixels
    // and a cell starting at 40, the bar goes back by 24; its values are pixels because the grid
    // scrolls per pixel. At offset 0 nothing can lie underneath.
    if (rect.left() < fw && horizontalOffset() > 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (fw - rect.left()));
    const int fh = fixedHeight();
    if (rect.top() < fh && verticalOffset() > 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - (fh - rect.top()));
}

void TColorStringGrid::scrollContentsBy(int dx, int dy)
{
    QTableWidget::scrollContentsBy(dx, dy);
    // The fixed cells are painted over the scrolled content; a blit would
    // move them along with it.
    viewport()->update();
}

void TColorStringGrid::SetColSizing(bool on)
{
    FColSizing = on;
    if (on)
        viewport()->setMouseTracking(true); // to show the sizing cursor
    else
        viewport()->unsetCursor();
}

// Gives the column whose right border is within 3 pixels of the point, or -1. Borders are caught
// only inside the fixed rows, so a grid without fixed rows offers no sizing.
int TColorStringGrid::columnBorderAt(const QPoint &pos) const
{
    if (!FColSizing || pos.y() < 0 || pos.y() >= fixedHeight())
        return -1;
    const int fw = fixedWidth();
    int found = -1;
    for (int c = 0; c < columnCount(); ++c) {
        if (isColumnHidden(c))
            continue;
        const int right = cellX(c) + columnWidth(c) - 1;
        if (c >= FFixedCols && right < fw)
            continue; // scrolled under the fixed columns
        // The search goes on after a match, so the rightmost border wins. That lets a column
        // shrunk to 1 pixel be pulled open again: with borders at 100 and 101, a press at 100
        // takes the second.
        if (std::abs(pos.x() - right) <= 3)
            found = c;
    }
    return found;
}

void TColorStringGrid::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const int border = columnBorderAt(pos);
        // A press on a border starts a drag and is kept from the base, so the current cell and the
        // selection do not change.
        if (border >= 0) {
            FSizingCol = border;
            FSizingStartX = pos.x();
            FSizingStartWidth = columnWidth(border);
            event->accept();
            return;
        }
    }
    // A click on the current cell selects it again, as a string grid does.
    const QModelIndex index = indexAt(pos);
    // Emitted before the base handles the press; the selection model then sees an unchanged index
    // and stays silent.
    if (index.isValid() && index == currentIndex() && !IsFixedCell(index.column(), index.row()))
        emit cellSelecting(index.column(), index.row());
    QTableWidget::mousePressEvent(event);
}

void TColorStringGrid::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (FSizingCol >= 0) {
        // Counted from the width and position at the press, not from the previous move, so
        // stopping at 1 pixel adds no drift. A column of 64 grabbed at x = 100 is 94 wide at x =
        // 130.
        setColumnWidth(FSizingCol, std::max(1, FSizingStartWidth + pos.x() - FSizingStartX));
        event->accept();
        return;
    }
    if (FColSizing) {
        if (columnBorderAt(pos) >= 0)
            viewport()->setCursor(Qt::SplitHCursor);
        else
            viewport()->unsetCursor();
    }
    QTableWidget::mouseMoveEvent(event);
}

void TColorStringGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // The base did not see the press that began the drag, so it does not get the release either.
    if (FSizingCol >= 0) {
        FSizingCol = -1;
        event->accept();
        return;
    }
    QTableWidget::mouseReleaseEvent(event);
}

// Used by the delegate for cells in their normal place and by paintEvent for those redrawn over
// scrolled content, so both look alike. The rectangle comes without the grid line.
void TColorStringGrid::paintFixedCell(QPainter *painter, int col, int row, const QRect &rect)
{
    QBrush brush = palette().brush(QPalette::Button);
    QFont cellFont = font();
    bool custom = false;
    if (OnGetCellColor) {
        const QBrush brushBefore = brush;
        const QFont fontBefore = cellFont;
        OnGetCellColor(this, row, col, TGridDrawState(gdFixed), brush, cellFont);
        // Only a real change by the hook leaves the style's own header drawing.
        custom = brush != brushBefore || cellFont != fontBefore;
    }

    QStyleOptionHeader header;
    header.initFrom(this);
    header.state |= QStyle::State_Raised;
    header.rect = rect;
    header.section = col;
    header.orientation = Qt::Horizontal;
    header.position = QStyleOptionHeader::Middle;
    header.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    header.text = Cells(col, row);
    painter->save();
    // Keeps long text inside its cell and narrows, rather than replaces, the clip paintEvent has
    // set for its band.
    painter->setClipRect(rect, Qt::IntersectClip);
    if (custom) {
        header.palette.setBrush(QPalette::Button, brush);
        header.palette.setBrush(QPalette::Window, brush);
        painter->setFont(cellFont);
        header.fontMetrics = QFontMetrics(cellFont);
        // Styles shade the header their own way; the hook's brush wins.
        style()->drawControl(QStyle::CE_HeaderSection, &header, painter, this);
        // One pixel is left free on each side so the frame drawn by the style stays visible. The
        // fill covers the rest of the section, so the label has to be drawn after it.
        painter->fillRect(rect.adjusted(1, 1, -1, -1), brush);
        QStyleOptionHeader label = header;
        label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &header, this);
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    } else {
        painter->setFont(font());
        style()->drawControl(QStyle::CE_Header, &header, painter, this);
    }
    painter->restore();
}

// Lets the base paint everything, which moves fixed cells along with the scroll, then redraws them
// in place: the fixed rows after vertical scrolling, the fixed columns after horizontal scrolling,
// and the corner last in either case.
void TColorStringGrid::paintEvent(QPaintEvent *event)
{
    QTableWidget::paintEvent(event);
    const int dx = horizontalOffset();
    const int dy = verticalOffset();
    if (dx == 0 && dy == 0)
        return; // the base has drawn the fixed cells in place already

    const int rows = rowCount();
    const int cols = columnCount();
    const int fixedRows = std::min(FFixedRows, rows);
    const int fixedCols = std::min(FFixedCols, cols);
    const int fw = fixedWidth();
    const int fh = fixedHeight();
    const QRect area = viewport()->rect();

    QPainter painter(viewport());
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    const QColor gridColor =
        QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &opt, this)));
    const int gridSize = showGrid() ? 1 : 0;

    auto paintCell = [&](int c, int r) {
        // Full cell size, grid line included; the base brush first wipes out the scrolled cell
        // below, and the lines at the right and bottom are drawn anew because the wipe removed
        // them.
        const QRect whole(cellX(c), cellY(r), columnWidth(c), rowHeight(r));
        if (!whole.intersects(area))
            return;
        painter.fillRect(whole, palette().brush(QPalette::Base));
        paintFixedCell(&painter, c, r, whole.adjusted(0, 0, -gridSize, -gridSize));
        if (gridSize) {
            painter.save();
            painter.setPen(QPen(gridColor, 0, gridStyle()));
            painter.drawLine(whole.right(), whole.top(), whole.right(), whole.bottom());
            painter.drawLine(whole.left(), whole.bottom(), whole.right(), whole.bottom());
            painter.restore();
        }
    };
    // The first column showing to the right of the fixed ones. If there is none, the result is the
    // column count and the loop does not run.
    auto firstCol = [&] {
        const int c = columnAt(fw);
        return c < 0 ? cols : std::max(c, fixedCols);
    };
    auto lastCol = [&] {
        const int c = columnAt(area.right());
        // columnAt gives -1 when the viewport is wider than the columns, so the last column ends
        // the loop instead.
        return c < 0 ? cols - 1 : c;
    };
    auto firstRow = [&] {
        const int r = rowAt(fh);
        return r < 0 ? rows : std::max(r, fixedRows);
    };
    auto lastRow = [&] {
        const int r = rowAt(area.bottom());
        return r < 0 ? rows - 1 : r;
    };

    if (dy != 0 && fixedRows > 0) {
        painter.save();
        // A column half scrolled under the fixed ones would otherwise paint its heading into the
        // corner.
        painter.setClipRect(QRect(fw, 0, area.width() - fw, fh));
        for (int r = 0; r < fixedRows; ++r)
            for (int c = firstCol(); c <= lastCol(); ++c)
                if (!isRowHidden(r) && !isColumnHidden(c))
                    paintCell(c, r);
        painter.restore();
    }
    if (dx != 0 && fixedCols > 0) {
        painter.save();
        painter.setClipRect(QRect(0, fh, fw, area.height() - fh));
        for (int c = 0; c < fixedCols; ++c)
            for (int r = firstRow(); r <= lastRow(); ++r)
                if (!isRowHidden(r) && !isColumnHidden(c))
                    paintCell(c, r);
        painter.restore();
    }
    // Both bands leave the corner out, and scrolling in either direction can bring other cells
    // there, so it is painted without a test of the offsets.
    for (int r = 0; r < fixedRows; ++r)
        for (int c = 0; c < fixedCols; ++c)
            if (!isRowHidden(r) && !isColumnHidden(c))
                paintCell(c, r);
}
