/*
 * Tests TColorStringGrid on shown windows: each test builds its own grid, drives it by calls or
 * simulated mouse and key input, and compares pixels, flags, texts or widths with what is
 * expected. Two index orders meet here: the grid's own calls take the column first, while the
 * colour handler and Qt's table and model calls take the row first. Two coordinate systems meet as
 * well: CellRect answers in the grid widget's coordinates, as do grabbed images, whereas mouse
 * events and indexAt need the viewport's, so its position is subtracted first.
 */
#include "ClGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>

#include <algorithm>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Fills a grid the way the windows do: captions in row 0, numbers in column 0.
void fill(TColorStringGrid &grid, int cols, int rows)
{
    grid.SetColCount(cols);
    grid.SetRowCount(rows);
    for (int c = 0; c < cols; ++c)
        grid.SetCells(c, 0, QStringLiteral("H%1").arg(c));
    // Ordinary cells read "column:row", so column 1 of row 2 holds "1:2", the text editingOption
    // expects when nothing was edited.
    for (int r = 1; r < rows; ++r) {
        grid.SetCells(0, r, QString::number(r));
        for (int c = 1; c < cols; ++c)
            grid.SetCells(c, r, QStringLiteral("%1:%2").arg(c).arg(r));
    }
}

// The rectangle is used as image coordinates without scaling, so this relies on one image pixel
// per widget pixel.
QColor pixelIn(const QImage &image, const QRect &cell)
{
    // Lower right part of the cell: away from the text and the grid line.
    return image.pixelColor(cell.right() - 3, cell.bottom() - 3);
}

} // namespace

// QTest runs the private slots as tests. A slot ending in _data fills a table first, and its
// namesake then runs once for each row of it.
class TstColorStringGrid : public QObject {
    Q_OBJECT

private slots:
    void handlerGetsRowThenColumn();
    void handlerColoursOneRow();
    void drawsLikePlainGrid_data();
    void drawsLikePlainGrid();
    void fixedCellsStayFixed_data();
    void fixedCellsStayFixed();
    void fixedRowAndColumnStayInPlace_data();
    void fixedRowAndColumnStayInPlace();
    void cellSelectingComesBeforeTheMove();
    void editingOption_data();
    void editingOption();
    void columnSizing_data();
    void columnSizing();
    void userWidthOutlastsFits_data();
    void userWidthOutlastsFits();
};

void TstColorStringGrid::handlerGetsRowThenColumn()
{
    // More rows than columns, so swapped indices would fall outside the grid.
    TColorStringGrid grid;
    fill(grid, 3, 5);
    // The comparison below needs all 15 cells painted, so the grid must be large enough to show
    // them without scrolling.
    grid.resize(400, 300);
    // A set, because the first exposure and grab() can both paint a cell and report it again.
    QSet<QPair<int, int>> calls;
    bool stateOk = true;
    // A failing QCOMPARE in here returns from the lambda only: the failure is recorded, but the
    // test function runs on.
    grid.OnGetCellColor = [&](QObject *sender, int row, int col, TGridDrawState state, QBrush &, QFont &) {
        QCOMPARE(sender, &grid);
        calls.insert({row, col});
        // An inequality of two truths, so it catches a fixed cell without gdFixed as well as an
        // ordinary cell with it.
        if (state.testFlag(gdFixed) != (row == 0 || col == 0))
            stateOk = false;
    };
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // Paints at once, so the handler has been called by the time the sets are compared.
    grid.grab();

    QSet<QPair<int, int>> expected;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            expected.insert({r, c});
    QCOMPARE(calls, expected);
    QVERIFY(stateOk);
}

void TstColorStringGrid::handlerColoursOneRow()
{
    TColorStringGrid grid;
    grid.SetColCount(4);
    grid.SetRowCount(5);
    // Row 2 gets no texts at all, so the colour must also reach cells that were never given one.
    grid.SetCells(1, 0, QStringLiteral("Caption"));
    grid.resize(400, 300);
    grid.OnGetCellColor = [](QObject *, int row, int, TGridDrawState, QBrush &brush, QFont &) {
        if (row == 2)
            brush = QBrush(Qt::red);
    };
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    const QImage image = grid.grab().toImage();

    // Starting at column 0 includes the fixed cell of row 2, which must take the handler's colour
    // too. Rows 1 and 3 show that the brush does not carry over to neighbouring rows.
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(pixelIn(image, grid.CellRect(c, 2)), QColor(Qt::red));
        QVERIFY(pixelIn(image, grid.CellRect(c, 3)) != QColor(Qt::red));
        QVERIFY(pixelIn(image, grid.CellRect(c, 1)) != QColor(Qt::red));
    }
}

void TstColorStringGrid::drawsLikePlainGrid_data()
{
    QTest::addColumn<bool>("silentHandler");
    QTest::newRow("no handler") << false;
    QTest::newRow("handler that changes nothing") << true;
}

void TstColorStringGrid::drawsLikePlainGrid()
{
    // A plain table set up as the same string grid; the non-fixed cells,
    // selection included, must come out pixel for pixel the same.
    QFETCH(bool, silentHandler);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // The layout makes both tables children of the window, which deletes them.
    auto *grid = new TColorStringGrid;
    auto *plain = new QTableWidget;
    layout->addWidget(grid);
    layout->addWidget(plain);

    fill(*grid, 4, 6);
    // From here the plain table gets the look the grid is expected to have. A change to one of
    // these settings in the grid has to be repeated here, or the pixels no longer match.
    plain->horizontalHeader()->hide();
    plain->verticalHeader()->hide();
    plain->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    plain->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    plain->setSelectionMode(QAbstractItemView::SingleSelection);
    plain->setWordWrap(false);
    plain->setTextElideMode(Qt::ElideNone);
    plain->horizontalHeader()->setMinimumSectionSize(1);
    plain->verticalHeader()->setMinimumSectionSize(1);
    plain->horizontalHeader()->setDefaultSectionSize(grid->DefaultColWidth());
    plain->verticalHeader()->setDefaultSectionSize(grid->DefaultRowHeight());
    plain->setColumnCount(4);
    plain->setRowCount(6);
    // The table takes ownership of the new items.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 4; ++c)
            plain->setItem(r, c, new QTableWidgetItem(grid->Cells(c, r)));
    grid->SetColWidths(2, 90);
    plain->setColumnWidth(2, 90);
    // Only one widget can have the focus, and a focused table may draw its current cell
    // differently; with focus barred for both, the pictures stay comparable. The equal fixed sizes
    // give images of one size.
    for (QWidget *w : {static_cast<QWidget *>(grid), static_cast<QWidget *>(plain)}) {
        w->setFocusPolicy(Qt::NoFocus);
        w->setFixedSize(360, 200);
    }
    // Both calls name the same cell, column 2 of row 3, each in its own index order.
    grid->SetCurrentCell(2, 3);
    plain->setCurrentCell(3, 2);

    // A handler that leaves brush and font as it got them must not change a pixel, so the same
    // comparison serves both data rows.
    if (silentHandler)
        grid->OnGetCellColor = [](QObject *, int, int, TGridDrawState, QBrush &, QFont &) {};

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage a = grid->grab().toImage();
    const QImage b = plain->grab().toImage();
    QCOMPARE(a.size(), b.size());

    // The compared area begins at the first cell that is not fixed and ends at the viewport's
    // corner. It takes in any empty space beyond the last cell but leaves out the frame and scroll
    // bars.
    const QRect first = grid->CellRect(1, 1);
    const QRect viewport = grid->viewport()->geometry();
    const QRect area(first.topLeft(), viewport.bottomRight());
    // Counting on instead of stopping at the first difference lets a failure report how many
    // pixels are off.
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++differing;
    QCOMPARE(differing, 0);
    // The fixed cells are drawn differently from the plain table's.
    QVERIFY(a.copy(grid->CellRect(0, 0)) != b.copy(grid->CellRect(0, 0)));
}

void TstColorStringGrid::fixedCellsStayFixed_data()
{
    // The first way is the grid's own call; the other three go through functions inherited from
    // the table widget.
    QTest::addColumn<QString>("how");
    QTest::newRow("SetRowCount") << "SetRowCount";
    QTest::newRow("base setRowCount") << "setRowCount";
    QTest::newRow("base insertRow") << "insertRow";
    QTest::newRow("base setItem") << "setItem";
}

void TstColorStringGrid::fixedCellsStayFixed()
{
    // However a row arrives, its cell in column 0 is neither selectable nor
    // editable and cannot become the current cell by a click.
    QFETCH(QString, how);
    TColorStringGrid grid;
    grid.SetColCount(3);
    grid.SetRowCount(2);
    grid.SetEditable(true);
    // Each way must end with four rows, since the checks below use row 3. Two calls of
    // insertRow(2) take the count from two to four.
    if (how == QLatin1String("SetRowCount"))
        grid.SetRowCount(4);
    else if (how == QLatin1String("setRowCount"))
        grid.setRowCount(4);
    else if (how == QLatin1String("insertRow"))
        grid.insertRow(2), grid.insertRow(2);
    else {
        grid.setRowCount(4);
        // A new QTableWidgetItem is selectable and editable by default, so the grid has to hold
        // these two fixed against their own flags.
        grid.setItem(3, 0, new QTableWidgetItem(QStringLiteral("3")));
        grid.setItem(0, 2, new QTableWidgetItem(QStringLiteral("caption")));
    }
    grid.resize(300, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // A known current cell outside the fixed part, so that a click which wrongly moves it shows
    // up.
    grid.SetCurrentCell(1, 1);

    // Each point holds the column in x and the row in y: a cell of column 0, one of row 0, and the
    // corner.
    for (const QPoint cell : {QPoint(0, 3), QPoint(2, 0), QPoint(0, 0)}) {
        const QModelIndex index = grid.model()->index(cell.y(), cell.x());
        const Qt::ItemFlags flags = grid.model()->flags(index);
        QVERIFY2(!(flags & (Qt::ItemIsSelectable | Qt::ItemIsEditable)), qPrintable(how));
        const QPoint at = grid.CellRect(cell.x(), cell.y()).center() - grid.viewport()->pos();
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
        // Editing is switched on, so a double click could open an editor; the search below looks
        // for a visible one.
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(grid.Col(), 1);
        QCOMPARE(grid.Row(), 1);
        const auto editors = grid.viewport()->findChildren<QLineEdit *>();
        QVERIFY(std::none_of(editors.begin(), editors.end(), [](QLineEdit *e) { return e->isVisible(); }));
    }
    // Ordinary cells still are.
    const QPoint at = grid.CellRect(2, 3).center() - grid.viewport()->pos();
    // Row 3 is one of the rows added above, so this also shows that a new row takes clicks.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(grid.Col(), 2);
    QCOMPARE(grid.Row(), 3);
}

void TstColorStringGrid::fixedRowAndColumnStayInPlace_data()
{
    QTest::addColumn<Qt::Orientation>("direction");
    QTest::newRow("scrolled down") << Qt::Vertical;
    QTest::newRow("scrolled right") << Qt::Horizontal;
}

void TstColorStringGrid::fixedRowAndColumnStayInPlace()
{
    QFETCH(Qt::Orientation, direction);
    TColorStringGrid grid;
    // 12 columns and 40 rows do not fit into 300 by 200 pixels, so there is something to scroll in
    // either direction.
    fill(grid, 12, 40);
    grid.setFixedSize(300, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    const QRect viewport = grid.viewport()->geometry();
    const bool down = direction == Qt::Vertical;
    // The strip that must not move: row 0 when scrolling down, column 0 when
    // scrolling right.
    const QRect corner = grid.CellRect(0, 0);
    // Only the strip that stays still is compared. When scrolling down, the numbers in column 0 do
    // move, so that column beyond the corner is left out, and likewise the captions when scrolling
    // right.
    const QRect strip = down ? QRect(viewport.left(), viewport.top(), viewport.width(), grid.rowHeight(0))
                             : QRect(viewport.left(), viewport.top(), grid.columnWidth(0), viewport.height());
    const QImage before = grid.grab().toImage().copy(strip);

    QScrollBar *bar = down ? grid.verticalScrollBar() : grid.horizontalScrollBar();
    // With nothing to scroll, the comparison below would pass without proving anything.
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    // Retried until it holds or times out, so a repaint that comes late does not fail the test.
    QTRY_VERIFY(grid.grab().toImage().copy(strip) == before);

    // The fixed cells are still where they were, for the mouse too; the
    // others have moved.
    QCOMPARE(grid.CellRect(0, 0), corner);
    // After scrolling, other cells lie under the corner, yet a hit there must still give row 0,
    // column 0.
    const QPoint inCorner = corner.center() - viewport.topLeft();
    QCOMPARE(grid.indexAt(inCorner), grid.model()->index(0, 0));
    const QRect moved = grid.CellRect(down ? 0 : 5, down ? 5 : 0);
    QVERIFY(down ? moved.top() < 0 : moved.left() < 0);

    // Moving onto a cell that is partly under the fixed part brings it out.
    grid.SetCurrentCell(down ? 1 : grid.columnAt(corner.right() - viewport.left()),
                        down ? grid.rowAt(corner.bottom() - viewport.top()) : 1);
    // The cell made current was the one found at the corner's edge. It must now begin at or beyond
    // that edge instead of partly behind it.
    const QRect current = grid.CellRect(grid.Col(), grid.Row());
    QVERIFY(down ? current.top() >= corner.bottom() : current.left() >= corner.right());
}

// The signal must come while the old cell is still current, so that a receiver can see what is
// being left. Moving from column 1, row 1 to column 2, row 5 therefore logs {2, 5, 1, 1}.
void TstColorStringGrid::cellSelectingComesBeforeTheMove()
{
    TColorStringGrid grid;
    fill(grid, 4, 8);
    grid.resize(400, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.SetCurrentCell(1, 1);

    QList<QList<int>> seen; // col, row asked for; col, row current at the time
    // Sender and receiver share a thread, so the lambda runs inside the emission and reads the
    // position of that very moment.
    connect(&grid, &TColorStringGrid::cellSelecting, this, [&](int col, int row) {
        seen.append({col, row, grid.Col(), grid.Row()});
    });

    grid.SetCurrentCell(2, 5);
    QCOMPARE(seen, (QList<QList<int>>{{2, 5, 1, 1}}));
    QCOMPARE(grid.Col(), 2);
    QCOMPARE(grid.Row(), 5);

    // Clicking the current cell asks again; clicking a fixed cell does not.
    seen.clear();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(2, 5).center() - grid.viewport()->pos());
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(0, 3).center() - grid.viewport()->pos());
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(3, 2).center() - grid.viewport()->pos());
    // Three clicks give two entries. The last two numbers of the second are still 2, 5, so the
    // click on the fixed cell moved nothing either.
    QCOMPARE(seen, (QList<QList<int>>{{2, 5, 2, 5}, {3, 2, 2, 5}}));
}

void TstColorStringGrid::editingOption_data()
{
    QTest::addColumn<bool>("editable");
    QTest::newRow("editing allowed") << true;
    QTest::newRow("no editing") << false;
}

// Types x, y and Return at column 1 of row 2. With editing allowed, the first key opens an editor
// that already holds the x.
void TstColorStringGrid::editingOption()
{
    QFETCH(bool, editable);
    TColorStringGrid grid;
    fill(grid, 3, 4);
    grid.SetEditable(editable);
    grid.resize(300, 200);
    grid.show();
    // Focus and key input need an active window; being exposed is not enough here.
    grid.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&grid));
    grid.setFocus();
    grid.SetCurrentCell(1, 2);

    QTest::keyClick(&grid, 'x');
    // This is the editor if one opened and otherwise the grid itself, so the remaining keys go
    // where a user's would.
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    QCOMPARE(target != &grid, editable);
    QTest::keyClick(target, 'y');
    QTest::keyClick(target, Qt::Key_Return);
    // The delegate commits on Return through a queued call.
    if (editable)
        QTRY_COMPARE(grid.Cells(1, 2), QStringLiteral("xy"));
    // Runs what is still queued, so that a late change in the row without editing would show as
    // well.
    QCoreApplication::processEvents();
    QCOMPARE(grid.Cells(1, 2), editable ? QStringLiteral("xy") : QStringLiteral("1:2"));
    QCOMPARE(grid.Cells(0, 2), QStringLiteral("2"));
}

// Columns start 64 wide and the drag goes 30 to the right: 94 means the border followed, 64 that
// it did not. Sizing needs both the option and the caption row.
void TstColorStringGrid::columnSizing_data()
{
    QTest::addColumn<bool>("sizing");
    QTest::addColumn<int>("row"); // where the border is dragged
    QTest::addColumn<int>("widthAfter");
    QTest::newRow("sizing, caption row") << true << 0 << 94;
    QTest::newRow("sizing, ordinary row") << true << 2 << 64;
    QTest::newRow("no sizing") << false << 0 << 64;
}

void TstColorStringGrid::columnSizing()
{
    QFETCH(bool, sizing);
    QFETCH(int, row);
    QFETCH(int, widthAfter);
    TColorStringGrid grid;
    fill(grid, 4, 4);
    grid.SetColSizing(sizing);
    grid.resize(400, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.SetCurrentCell(3, 3);

    // right() is the last pixel inside column 1, so the press falls on the first pixel of column 2
    // and must still count as the border between them.
    const QRect cell = grid.CellRect(1, row);
    const QPoint border = QPoint(cell.right() + 1, cell.center().y()) - grid.viewport()->pos();
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, border);
    QTest::mouseMove(grid.viewport(), border + QPoint(30, 0));
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, border + QPoint(30, 0));
    QCOMPARE(grid.ColWidths(1), widthAfter);
    // The neighbour is shifted, not narrowed.
    QCOMPARE(grid.ColWidths(2), 64);
}

// A width the user gave a column stays through the program's sizing of the
// columns (a fit after new texts, a new default); the other columns follow it.
void TstColorStringGrid::userWidthOutlastsFits_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("border dragged") << QStringLiteral("drag");
    QTest::newRow("header section resized") << QStringLiteral("header");
    QTest::newRow("kept from an earlier run") << QStringLiteral("kept");
}

void TstColorStringGrid::userWidthOutlastsFits()
{
    QFETCH(QString, how);
    TColorStringGrid grid;
    fill(grid, 4, 4);
    grid.SetColSizing(true);
    grid.resize(400, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    if (how == QLatin1String("drag")) {
        // The default 64 plus a drag of 43 gives the 107 that the other two ways set outright.
        const QRect cell = grid.CellRect(1, 0);
        const QPoint border = QPoint(cell.right() + 1, cell.center().y()) - grid.viewport()->pos();
        QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, border);
        QTest::mouseMove(grid.viewport(), border + QPoint(43, 0));
        QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, border + QPoint(43, 0));
    } else if (how == QLatin1String("header")) {
        grid.horizontalHeader()->resizeSection(1, 107);
    } else {
        // The list may be shorter than the column count. 0 marks a column without a user width,
        // and columns past the end have none, so four entries come back below.
        grid.SetUserColWidths({0, 107});
    }
    QCOMPARE(grid.ColWidths(1), 107);
    QCOMPARE(grid.UserColWidths(), (QList<int>{0, 107, 0, 0}));

    const QString wide = QStringLiteral("значение шире колонки, много шире");
    grid.SetCells(1, 2, wide);
    grid.SetCells(2, 2, wide);
    // Columns 1 and 2 hold the same long text, but only column 2 may widen for it.
    grid.FitColumnsToText(30);
    QCOMPARE(grid.ColWidths(1), 107);
    QVERIFY(grid.ColWidths(2) >= grid.fontMetrics().horizontalAdvance(wide));
    grid.SetDefaultColWidth(50);
    QCOMPARE(grid.ColWidths(1), 107);
    QCOMPARE(grid.ColWidths(3), 50);
    // Even a width set for this very column gives way to the user's, and 20 is not recorded as a
    // user width.
    grid.SetColWidths(1, 20);
    QCOMPARE(grid.ColWidths(1), 107);
    QCOMPARE(grid.UserColWidths(), (QList<int>{0, 107, 0, 0}));
}

// Supplies main() with the QApplication that widgets need. The moc output is included because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(TstColorStringGrid)
#include "tst_clgrid.moc"
