/*
 * Checks how a grid of cells becomes tab-separated text in code page 1251, and how that text
 * reaches a file. Grid() builds the input; bytes() compares the encoded text, gridModel()
 * exercises the grid without encoding, and the two save tests go through to the disk. The last of
 * them changes limits of the whole process and has to put them back before it checks anything.
 */
#include "TextGrid.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

class TstGridText : public QObject {
    Q_OBJECT
private slots:
    void bytes_data();
    void bytes();
    void gridModel();
    void saveWritesFile();
    void failedSaveKeepsOldFile();
};

// Cells are given row by row: with 3 columns, cell 5 lands in column 2 of row 1. cols must not be
// 0 if there are cells; cells not given stay as the grid made them.
static TextGrid Grid(int cols, int rows, const QStringList &cells)
{
    TextGrid grid(cols, rows);
    for (int i = 0; i < cells.size(); ++i)
        grid.SetCell(i % cols, i / cols, cells[i]);
    return grid;
}

void TstGridText::bytes_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("2x2") << 2 << 2 << QStringList{"a", "b", "c", "d"} << QByteArray("a\tb\r\nc\td\r\n");
    // A row of n columns always has n - 1 tabs, so later cells keep their column.
    QTest::newRow("empty cells keep their tabs")
        << 3 << 2 << QStringList{"x", "", "", "", "", "y"} << QByteArray("x\t\t\r\n\t\ty\r\n");
    QTest::newRow("cp1251 captions") << 2 << 1 << QStringList{"№ ст", "Дата"}
                                     << QByteArray("\xB9 \xF1\xF2\t\xC4\xE0\xF2\xE0\r\n");
    QTest::newRow("no quoting") << 1 << 1 << QStringList{"a\tb\"c"} << QByteArray("a\tb\"c\r\n");
    QTest::newRow("outside cp1251") << 1 << 1 << QStringList{QString::fromUtf8("a\u4e2db")} << QByteArray("a?b\r\n");
    // A surrogate pair counts as one character and the lone half after it as another, hence two
    // '?'; the euro sign has a byte in 1251, 0x88.
    QTest::newRow("one '?' per character")
        << 1 << 1 << QStringList{QString::fromUtf8("\U0001F600") + QChar(0xDC00) + "\u20ac"}
        << QByteArray("??\x88\r\n");
    QTest::newRow("single column") << 1 << 2 << QStringList{"1", "2"} << QByteArray("1\r\n2\r\n");
}

void TstGridText::bytes()
{
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(QStringList, cells);
    QFETCH(QByteArray, expected);
    QCOMPARE(GridTextBytes(Grid(cols, rows, cells)), expected);
}

void TstGridText::gridModel()
{
    TextGrid grid = Grid(3, 3, {"№ ст", "A", "B", "1", "x", "y", "2", "z", "w"});
    // Clear() empties the inner cells only: row 0 and column 0 hold the captions and stay.
    grid.Clear();
    QCOMPARE(grid.Cell(0, 0), QString("№ ст"));
    QCOMPARE(grid.Cell(2, 0), QString("B"));
    QCOMPARE(grid.Cell(0, 2), QString("2"));
    QCOMPARE(grid.Cell(1, 1), QString());
    QCOMPARE(grid.Cell(2, 2), QString());

    grid.SetCell(1, 1, "kept");
    // Fewer columns and more rows at once. A kept cell must stay at its column and row, which a
    // flat array merely cut or extended would not give.
    grid.Resize(2, 4);
    QCOMPARE(grid.ColCount, 2);
    QCOMPARE(grid.RowCount, 4);
    QCOMPARE(grid.Cell(1, 0), QString("A"));
    QCOMPARE(grid.Cell(1, 1), QString("kept"));
    QCOMPARE(grid.Cell(1, 3), QString());
    QCOMPARE(grid.Cell(2, 0), QString()); // outside
    grid.Resize(3, 4);
    QCOMPARE(grid.Cell(2, 0), QString()); // a dropped column comes back empty
    // Writing outside the grid does nothing and does not enlarge it.
    grid.SetCell(5, 5, "ignored");
    QCOMPARE(grid.Cell(5, 5), QString());
}

void TstGridText::saveWritesFile()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("log.txt");
    QFile old(name);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Longer than the new text, so a save that wrote over the start without truncating would leave
    // a visible tail.
    old.write("a much longer old content that must disappear");
    old.close();
    QVERIFY(SaveGridTextFile(Grid(2, 2, {"a", "b", "c", "d"}), name));
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a\tb\r\nc\td\r\n"));
}

void TstGridText::failedSaveKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(!SaveGridTextFile(Grid(1, 1, {"a"}), dir.filePath("missing/dir/log.txt")));
    QVERIFY(!SaveGridTextFile(Grid(1, 1, {"a"}), dir.path())); // a directory

    // An existing export, and a write that fails part-way (file size limit,
    // as on a full disk): the old content stays.
    const QString name = dir.filePath("log.txt");
    QFile old(name);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write over the limit fail with an
    // error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays as it was, since an ordinary process
    // could not raise it again.
    rlimit small = saved;
    // Enough for the old 3 bytes but not for the new 202, so the write starts and then fails.
    small.rlim_cur = 16;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only kept here: a failing QVERIFY leaves the function at once, and the limit
    // and handler would then stay changed for the rest of the process.
    const bool saved16 = SaveGridTextFile(Grid(1, 1, {QString(200, QLatin1Char('x'))}), name);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(!saved16);
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"log.txt"}); // no temporary left
}

QTEST_APPLESS_MAIN(TstGridText)
#include "tst_gridtext.moc"
