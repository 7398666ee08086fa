// The three windows as a person gets them: shown and laid out, at their
// design size, at 1024×768 and at their smallest (and, run again with
// QT_SCALE_FACTOR=2, scaled), driven through keys, mouse and the close
// button, against the simulated analyzers.
#include "GuiAnswerer.h"
#include "UserClose.h"
#include "Protocol.h"
#include "QtTranslation.h"
#include "SimAnalyzer.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WindowCommon.h"

#include <QCloseEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

// Compared with the box's whole text, line break included, so a change of wording in the window
// must be made here too. closeQuestion() expects it when a person closes a window whose snapshot
// has not been saved.
const QString kSnapshotQuestion =
    QStringLiteral("Полный снимок прибора не сохранён в файл и при закрытии окна будет потерян.\n"
                   "Закрыть окно?");
// Expected both while cells are being written and while the write still waits for its connection,
// so one wording covers the two close tests.
const QString kWriteQuestion =
    QStringLiteral("Идёт запись в прибор. Если закрыть окно, запись остановится после текущей ячейки "
                   "и область прибора останется записанной не полностью.\nЗакрыть окно?");

// Tolerated in one place, everyCommandOnEveryTab(), and there just when it is the sole box that
// came up.
const QString kReplaceQuestion =
    QStringLiteral("Полный снимок прибора не сохранён в файл и будет заменён содержимым открываемого файла.\n"
                   "Продолжить?");

// Left unscoped so that the values convert to int: they travel through the int test columns, come
// back with Kind(kind), and index the array of fonts in oneFontRule(). They must therefore stay 0,
// 1 and 2.
enum Kind { Chooser, Milk, Beverage };

// The named controls of a window (the layouts' names; Qt's inner parts of
// composite controls have none or begin with "qt_").
QList<QWidget *> NamedControls(QWidget *window)
{
    QList<QWidget *> controls;
    // The search goes through the whole tree, hidden tab pages included, so callers filter by
    // visibility themselves. Children that are windows of their own are left out, as they are not
    // laid out inside this one.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const QString name = w->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && !w->isWindow())
            controls << w;
    }
    return controls;
}

// What clips a control's text, or an empty string when all of it shows.
QString Clipped(QWidget *w)
{
    // Measured with the control's own font, so the result follows whatever font and scale the
    // control really has.
    const QFontMetrics fm(w->font());
    const QString name = w->objectName();
    // Gives the complaint, or an empty string when the text fits. Equal is enough: 60 px of text
    // in 60 px of room passes, in 59 px it is reported with both numbers.
    auto tooNarrow = [&](const QString &text, int room) {
        const int need = fm.horizontalAdvance(text);
        return need > room ? QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(name, text).arg(need).arg(room)
                           : QString();
    };
    // The same for height, judged by the font's line height and not by the letters present, so a
    // caption without descenders needs as much room as one with them.
    auto tooLow = [&](int room) {
        return fm.height() > room ? QStringLiteral("%1: %2 px high text in %3 px").arg(name).arg(fm.height()).arg(room)
                                  : QString();
    };
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        // The style says what its bevel and padding leave for the caption; the button's full width
        // would be too generous. Two more pixels are held back, so 80 px of contents allow 78 px
        // of text.
        const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
        const QString t = tooNarrow(button->text(), inside.width() - 2);
        return t.isEmpty() ? tooLow(inside.height()) : t;
    }
    if (auto *radio = qobject_cast<QRadioButton *>(w)) {
        // The size hint takes in the round mark and the gap beside it as well as the text, so it
        // is compared with the whole width instead of the text alone.
        if (radio->sizeHint().width() > radio->width())
            return QStringLiteral("%1: \"%2\" cut").arg(name, radio->text());
        return tooLow(radio->height());
    }
    if (auto *label = qobject_cast<QLabel *>(w)) {
        // Width is checked first, and height just when the width is enough, so one control yields
        // one message at most. The text is measured as a single line.
        const QString t = tooNarrow(label->text(), label->contentsRect().width());
        return t.isEmpty() ? tooLow(label->contentsRect().height()) : t;
    }
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        // A frameless edit gives nothing away to a border. With a frame of 2 px and a width of 100
        // px, the text has 100 - 4 - 4 - 1 = 91 px.
        const int frame =
            edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
        // The line edit keeps 2 px each side inside its frame, and a pixel for the cursor.
        const QString t = tooNarrow(edit->text(), edit->width() - 2 * frame - 4 - 1);
        return t.isEmpty() ? tooLow(edit->height() - 2 * frame) : t;
    }
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // The style places the edit field by these options: an editable or a frameless list can
        // have a different field, so both must be copied from the control before the rectangle is
        // asked for.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        opt.subControls = QStyle::SC_All;
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
        // Any entry the user can pick shows on the face afterwards.
        for (int i = 0; i < combo->count(); ++i) {
            const QString t = tooNarrow(combo->itemText(i), field.width());
            if (!t.isEmpty())
                return t;
        }
        return tooLow(field.height());
    }
    // Of the box's width, 16 px are kept for the inset of the title at its ends.
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return tooNarrow(box->title(), box->width() - 16);
    // The bar is measured with its own font, which need not be that of the tab widget.
    if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
        QTabBar *bar = tabs->tabBar();
        const QFontMetrics barFm(bar->font());
        for (int i = 0; i < bar->count(); ++i) {
            // right() is the last pixel inside the rectangle, so in a bar 300 px wide a tab may
            // end at 299 at most. One that reaches 300 is already partly outside.
            if (bar->tabRect(i).right() >= bar->width())
                return QStringLiteral("%1: tab \"%2\" off the bar").arg(name, bar->tabText(i));
            if (barFm.horizontalAdvance(bar->tabText(i)) > bar->tabRect(i).width() - 8)
                return QStringLiteral("%1: tab \"%2\" cut").arg(name, bar->tabText(i));
        }
    }
    // Other kinds of control pass unmeasured. The grids are among them; NarrowColumn() looks at
    // their texts cell by cell.
    return QString();
}

// The widest text of a grid column with the room a cell keeps around it.
int CellRoom(const TColorStringGrid *grid)
{
    // The larger of the two margins counts, on both sides of the text: with a header margin of 4
    // and a focus margin of 2 it is 2 * max(4, 3) = 8 px.
    QStyle *style = grid->style();
    return 2
           * std::max(style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, grid),
                      style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
}

// Names the first cell whose text is wider than its column, or gives an empty string when the grid
// can be read. Rows start at 0, so the captions are measured along with the data, and empty cells
// ask for no room.
QString NarrowColumn(const TColorStringGrid *grid)
{
    const QFontMetrics fm(grid->font());
    for (int c = 0; c < grid->ColCount(); ++c)
        for (int r = 0; r < grid->RowCount(); ++r) {
            const QString text = grid->Cells(c, r);
            if (!text.isEmpty() && grid->ColWidths(c) < fm.horizontalAdvance(text) + CellRoom(grid))
                return QStringLiteral("%1 column %2 (%3 px) clips \"%4\"")
                    .arg(grid->objectName())
                    .arg(c)
                    .arg(grid->ColWidths(c))
                    .arg(text);
        }
    // Columns together wider than the view are acceptable as long as the scroll bar has a range. A
    // maximum of 0 would mean that the right-hand part can't be brought into view.
    int total = 0;
    for (int c = 0; c < grid->ColCount(); ++c)
        total += grid->ColWidths(c);
    // What does not fit is reached by scrolling sideways.
    if (total > grid->viewport()->width() && grid->horizontalScrollBar()->maximum() == 0)
        return grid->objectName() + QStringLiteral(": columns out of reach");
    return QString();
}

} // namespace

// Each test row makes its window with open(), drives it by sent events, and compares what came up
// in m_answer, what the window shows and what the simulated analyzer received. The answers to
// dialogs must be queued before the click that raises them, because the click does not return
// until the dialog is over. cleanup() then takes the window down and puts the milk simulator back.
// The slots ending in _data supply the rows for the slot of the same name.
class TestWindowsInUse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void oneFontRule();
    void textsFitAndControlsShow_data();
    void textsFitAndControlsShow();
    void everyCommandOnEveryTab_data();
    void everyCommandOnEveryTab();
    void gridColumnsReadable_data();
    void gridColumnsReadable();
    void printTextColumnOnEveryFill();
    void columnsSizedByDragging_data();
    void columnsSizedByDragging();
    void beverageRangeSelection();
    void captionsApartFromTheirFields_data();
    void captionsApartFromTheirFields();
    void escapeLeavesWindowOpen_data();
    void escapeLeavesWindowOpen();
    void closeQuestion_data();
    void closeQuestion();
    void closeDuringWriteStopsIt();
    void closeWhileConnectingForAWrite();
    void listFollowsScrolledGrid();
    void failedOpenShowsTheImage();
    void enterClicksFocusedButtonOnly_data();
    void enterClicksFocusedButtonOnly();
    void russianDialogs();
    void homeLeftAlone();
    void longPortNamesReadable_data();
    void longPortNamesReadable();

private:
    // The window stays owned by m_w: the pointer is good until the next open() or cleanup().
    QDialog *open(Kind kind, const QStringList &morePorts = {});
    void takeSnapshot();
    void openBeverageImage();
    // For the two analyzer windows; the chooser has no such object.
    TEEP *link() const;
    QWidget *control(const char *name) const;
    void showEveryTab(const std::function<void()> &check);

    // Both simulators live for the whole run. cleanup() restores the milk one, while what a row
    // changes in the beverage one carries over into the rows after it.
    SimAnalyzer m_milkSim{SimAnalyzer::Model::Milk};
    SimAnalyzer m_beverageSim{SimAnalyzer::Model::Beverage};
    // Declared before the window so that it is destroyed after it, the same order that cleanup()
    // keeps.
    std::unique_ptr<GuiAnswerer> m_answer;
    std::unique_ptr<QDialog> m_w;
    // Shared by the rows and removed at the end of the run, so file names have to differ wherever
    // rows must not meet each other's files.
    QTemporaryDir m_dir;
};

void TestWindowsInUse::initTestCase()
{
    // No row here is about time-outs: on a loaded machine an answer later
    // than usual must not end a transfer with a box (each window takes the
    // allowance when it is made).
    qputenv("VARNEX_READ_ALLOWANCE_MS", "3000");
    QString error;
    // A simulator that can't start fails the set-up, and Qt Test then runs none of the rows; the
    // message says why.
    QVERIFY2(m_milkSim.start(&error), qPrintable(error));
    QVERIFY2(m_beverageSim.start(&error), qPrintable(error));
    QVERIFY(m_dir.isValid());
}

void TestWindowsInUse::cleanup()
{
    // The window goes first, while the answerer is still there and before the simulator it talks
    // to is changed. Qt Test calls this after failed rows too, so a row may leave at any check
    // without tidying up.
    m_w.reset();
    m_answer.reset();
    m_milkSim.setFaults({});
    // Several rows choose version 1 to get a short snapshot; without this the later ones would
    // inherit it.
    m_milkSim.setVersion(4);
    m_milkSim.setImage(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk));
}

QDialog *TestWindowsInUse::open(Kind kind, const QStringList &morePorts)
{
    // A new answerer for each window, so that the texts compared later are from this window alone.
    m_answer = std::make_unique<GuiAnswerer>();
    // The simulator's port comes first and further ones follow it; longPortNamesReadable() relies
    // on that order. The chooser is given the milk port.
    const QStringList ports = QStringList{(kind == Beverage ? m_beverageSim : m_milkSim).portName()} + morePorts;
    if (kind == Chooser)
        m_w = std::make_unique<TForm1>(ports);
    else if (kind == Milk)
        m_w = std::make_unique<TForm2>(ports);
    else
        m_w = std::make_unique<TForm3>(ports);
    m_w->show();
    m_w->activateWindow();
    // Not fatal: rows that don't need the keyboard can still run, and those that do check the
    // focus themselves.
    if (!QTest::qWaitForWindowActive(m_w.get()))
        qWarning("window not active");
    return m_w.get();
}

TEEP *TestWindowsInUse::link() const
{
    if (auto *milk = qobject_cast<TForm2 *>(m_w.get()))
        return milk->EEP1;
    // Whatever is not the milk window is taken for the beverage one without a check, so this must
    // not be called while the chooser is open.
    return static_cast<TForm3 *>(m_w.get())->EEP1;
}

QWidget *TestWindowsInUse::control(const char *name) const
{
    QWidget *w = m_w->findChild<QWidget *>(QLatin1String(name));
    // Ends the whole program instead of failing one row, so callers may use the result without a
    // null check. The type is theirs to know: they cast it statically.
    if (!w)
        qFatal("no control %s", name);
    return w;
}

void TestWindowsInUse::takeSnapshot()
{
    QTest::mouseClick(static_cast<QPushButton *>(control("btnReadFull")), Qt::LeftButton);
    // A failed QVERIFY in a helper records the failure and returns from the helper alone; the
    // calling row goes on with its next line.
    QVERIFY(WaitTransferEnd(link()));
}

// The beverage analyzer's memory opened as a file on the main tab: its grids
// are drawn as by a snapshot (the same drawing, while they are hidden),
// without the 34,816 cell exchanges.
void TestWindowsInUse::openBeverageImage()
{
    // A copy of the memory, written to the file here and compared at the end with what the window
    // loaded from it.
    const DeviceImage image = m_beverageSim.image();
    const QString file = m_dir.filePath(QStringLiteral("beverage.bin"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(reinterpret_cast<const char *>(image.data()), qint64(image.size())), qint64(image.size()));
    // Closed before the window opens it, or the last buffered bytes might not be in the file yet.
    f.close();
    // What the open button loads depends on the tab in front: a whole image here, a print template
    // on TabPrint. The click below is right on the first tab alone.
    QCOMPARE(m_w->findChild<QTabWidget *>(QStringLiteral("PageControl1"))->currentIndex(), 0);
    // Queued ahead, since the file dialog comes up and is answered inside the click.
    m_answer->queueFileName(file);
    QTest::mouseClick(static_cast<QPushButton *>(control("btnOpen")), Qt::LeftButton);
    QCOMPARE(m_answer->texts(), QStringList());
    QVERIFY(link()->Image == image);
}

void TestWindowsInUse::showEveryTab(const std::function<void()> &check)
{
    auto *tabs = m_w->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    // The chooser has no tabs, so the check runs once on the window as it stands.
    if (!tabs) {
        check();
        return;
    }
    for (int i = 0; i < tabs->count(); ++i) {
        // The tab is clicked as a person would do it; its rectangle is in the bar's own
        // coordinates, which is why the bar receives the click.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
        QCOMPARE(tabs->currentIndex(), i);
        QTRY_VERIFY(tabs->currentWidget()->isVisible());
        // A failed QVERIFY inside the check leaves just the check, so the remaining tabs are still
        // visited and can report their own failures.
        check();
    }
}

void TestWindowsInUse::oneFontRule()
{
    // Indexed by Kind and compared after the loop, when the windows themselves are gone.
    QFont fonts[3];
    for (Kind kind : {Chooser, Milk, Beverage}) {
        // Replaces the window of the previous round, so nothing from it may be used after this
        // point.
        open(kind);
        fonts[kind] = m_w->font();
        QCOMPARE(m_w->font().pixelSize(), 11);
        // Every control follows the window's font, but the print template
        // grid and the list that edits its cells in place.
        const QStringList fixed{"GridPrint", "cmbPrint"};
        for (QWidget *w : NamedControls(m_w.get()))
            if (!fixed.contains(w->objectName()))
                QVERIFY2(w->font() == m_w->font(), qPrintable(w->objectName()));
        // The print grid and its list exist in the milk window alone. The drop-down view is a
        // widget with a font of its own, so it is checked apart from the face of the list.
        if (auto *milk = qobject_cast<TForm2 *>(m_w.get())) {
            QCOMPARE(milk->cmbPrint->font(), milk->GridPrint->font());
            QCOMPARE(milk->cmbPrint->view()->font(), milk->GridPrint->font());
        }
    }
    QCOMPARE(fonts[Milk], fonts[Chooser]);
    QCOMPARE(fonts[Beverage], fonts[Chooser]);
    // QFontInfo describes the font really found on the machine, not the one asked for, so a
    // fixed-pitch substitute would be noticed here.
    QCOMPARE(QFontInfo(fonts[Milk]).fixedPitch(), false);
}

void TestWindowsInUse::textsFitAndControlsShow_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QSize>("size"); // empty: as small as the window lets itself be
    QTest::newRow("chooser") << int(Chooser) << QSize(212, 201);
    QTest::newRow("milk, design size") << int(Milk) << QSize(685, 481);
    QTest::newRow("milk, 1024x768") << int(Milk) << QSize(1024, 768);
    QTest::newRow("milk, smallest") << int(Milk) << QSize();
    QTest::newRow("beverage, design size") << int(Beverage) << QSize(685, 447);
    QTest::newRow("beverage, 1024x768") << int(Beverage) << QSize(1024, 768);
    QTest::newRow("beverage, smallest") << int(Beverage) << QSize();
}

void TestWindowsInUse::textsFitAndControlsShow()
{
    QFETCH(int, kind);
    QFETCH(QSize, size);
    QDialog *w = open(Kind(kind));
    // 1x1 is below what the layout allows; the window stops at its minimum size, which the next
    // line expects.
    w->resize(size.isValid() ? size : QSize(1, 1));
    QTRY_COMPARE(w->size(), size.isValid() ? size : w->minimumSize());
    if (kind != Chooser) {
        // The longest device number, and a clock with every digit there.
        static_cast<TNumberEdit *>(control("NumberEdit1"))->SetValue(65535);
        const double clock = wire::toDateTimeValue(QDate(2026, 12, 16), QTime(23, 48));
        if (auto *milk = qobject_cast<TForm2 *>(w))
            milk->ShowClock(clock);
        else
            static_cast<TForm3 *>(w)->ShowClock(clock);
        // Filled in before anything is measured: Clipped() judges the text present at that moment,
        // and an empty field would fit at any width.
        static_cast<QLineEdit *>(control("versProg"))->setText(QStringLiteral("tamris48"));
    }
    showEveryTab([&] {
        for (QWidget *c : NamedControls(w)) {
            // Controls on the pages behind are passed over here and measured when showEveryTab()
            // brings their tab to the front.
            if (!c->isVisibleTo(w))
                continue;
            const QString clipped = Clipped(c);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
            // Inside its parent, so inside the window; what a scroll area
            // holds is reached by scrolling instead.
            auto *area = qobject_cast<QScrollArea *>(c->parentWidget()->parentWidget());
            // The widget of a scroll area has the viewport as its parent and the area one step
            // above, hence the two steps. For a control placed directly in the window the second
            // step gives null, and the cast then gives null as well. Controls inside the scrolled
            // widget are still held to its rectangle.
            if (area && area->widget() == c)
                continue;
            // geometry() is in the parent's coordinates and rect() starts at 0,0, so the two
            // compare directly. A control at x 150 and 60 px wide covers pixels 150 to 209 and
            // fails in a parent 200 px wide.
            QVERIFY2(c->parentWidget()->rect().contains(c->geometry()),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside its parent (%6x%7)")
                                    .arg(c->objectName())
                                    .arg(c->x())
                                    .arg(c->y())
                                    .arg(c->width())
                                    .arg(c->height())
                                    .arg(c->parentWidget()->width())
                                    .arg(c->parentWidget()->height())));
        }
    });
}

void TestWindowsInUse::everyCommandOnEveryTab_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("milk") << int(Milk);
    QTest::newRow("beverage") << int(Beverage);
}

// Every button on every tab, as a person tries them: file dialogs are
// cancelled, transfers run to their end. No box comes up, and no caption is
// cut, "Остановить" during a transfer included.
void TestWindowsInUse::everyCommandOnEveryTab()
{
    QFETCH(int, kind);
    QDialog *w = open(Kind(kind));
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    const QStringList panel{"btnOpen", "btnSave", "btnRead", "btnWrite"};
    const QStringList main{"btnSetTime", "btnReadFull", "btnSaveFull"};
    // Used in the middle of a transfer and after it, because captions change in between.
    auto allFit = [&] {
        for (QWidget *c : NamedControls(w))
            if (c->isVisibleTo(w)) {
                const QString clipped = Clipped(c);
                QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
            }
    };
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTRY_VERIFY(tabs->currentWidget()->isVisible());
        QStringList buttons = panel;
        if (i == 0)
            buttons += main;
        for (const QString &name : buttons) {
            // Looked up with findChild and not control(), which would end the program: a window
            // may lack a button, and a disabled one is skipped too.
            auto *button = w->findChild<QPushButton *>(name);
            if (!button || !button->isEnabled())
                continue;
            QTest::mouseClick(button, Qt::LeftButton);
            // Tells the commands that start a transfer from those that are over when the click
            // returns. The captions must be measured now, before the wait lets the transfer
            // finish.
            if (link()->Busy()) {
                allFit();
                QVERIFY(WaitTransferEnd(link()));
            }
            // After the snapshot, an open first asks whether to drop it ("Нет").
            if (name == QLatin1String("btnOpen") && m_answer->texts() == QStringList{kReplaceQuestion})
                m_answer->clear();
            // Any other box, or a second one beside the tolerated question, is still in the list
            // here and fails the row with its tab, button and text.
            QVERIFY2(m_answer->texts().isEmpty(),
                     qPrintable(QStringLiteral("tab %1, %2: %3").arg(i).arg(name, m_answer->texts().join(", "))));
            QVERIFY(w->isVisible());
            allFit();
        }
    }
}

void TestWindowsInUse::gridColumnsReadable_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("grids");
    QTest::newRow("milk") << int(Milk) << QStringList{"GridLastMeas", "GridPrint"};
    QTest::newRow("beverage") << int(Beverage) << QStringList{"GridPad", "GridUsrPad"};
}

void TestWindowsInUse::gridColumnsReadable()
{
    QFETCH(int, kind);
    QFETCH(QStringList, grids);
    QDialog *w = open(Kind(kind));
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    // The milk window shows its log only after a read: each grid's tab read,
    // the main tab shown meanwhile, so that the grid is drawn while hidden as
    // after a snapshot (the same drawing, at a fifth of the exchanges); a
    // beverage image opens.
    if (kind == Milk) {
        for (const QString &name : grids) {
            // The read button reads the area of the tab in front, and a grid's parent is its tab
            // page.
            tabs->setCurrentWidget(w->findChild<QWidget *>(name)->parentWidget());
            QTest::mouseClick(static_cast<QPushButton *>(control("btnRead")), Qt::LeftButton);
            // Makes sure that the transfer is still running when the tab is changed below;
            // otherwise the grid could have been filled while visible, which is not the case meant
            // here.
            QVERIFY(link()->Busy());
            tabs->setCurrentIndex(0);
            QVERIFY(WaitTransferEnd(link()));
        }
    } else {
        openBeverageImage();
    }
    QCOMPARE(m_answer->texts(), QStringList());
    // Design size, 1024x768, and as small as the window goes.
    for (const QSize size : {kind == Milk ? QSize(685, 481) : QSize(685, 447), QSize(1024, 768), QSize(1, 1)}) {
        w->resize(size);
        // The window takes the larger of the asked and the smallest size in each direction, so 1x1
        // becomes the minimum while a size above it is taken as it is.
        QTRY_COMPARE(w->size(), size.expandedTo(w->minimumSize()));
        for (const QString &name : grids) {
            auto *grid = w->findChild<TColorStringGrid *>(name);
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                              tabs->tabBar()->tabRect(tabs->indexOf(grid->parentWidget())).center());
            QTRY_VERIFY(grid->isVisible());
            // More than the caption row and one line, so that the widths are judged on real
            // contents.
            QVERIFY(grid->RowCount() > 2);
            const QString narrow = NarrowColumn(grid);
            QVERIFY2(narrow.isEmpty(),
                     qPrintable(QStringLiteral("%1x%2: ").arg(size.width()).arg(size.height()) + narrow));
            // The log: no column narrower than its share of the width.
            if (name == QLatin1String("GridLastMeas"))
                for (int c = 0; c < grid->ColCount(); ++c)
                    QVERIFY(grid->ColWidths(c) >= grid->viewport()->width() / grid->ColCount() - 1);
        }
        // Back to the main tab before the next size, so the grids are hidden while the window
        // changes and must have the right widths once shown again.
        tabs->setCurrentIndex(0);
    }
}

void TestWindowsInUse::printTextColumnOnEveryFill()
{
    m_milkSim.setVersion(1); // a short snapshot
    auto *w = static_cast<TForm2 *>(open(Milk));
    TColorStringGrid *grid = w->GridPrint;
    // Run after each of the three ways the grid gets its contents, since each of them could set
    // the widths anew.
    auto textColumnFills = [&] {
        QTRY_VERIFY(grid->isVisible());
        // The equation below could also hold in a grid squeezed to almost nothing; this rules that
        // out.
        QVERIFY(grid->ColWidths(1) > 100);
        // Column 1 takes what the other two leave, less 2 px. With a view of 600 px and columns of
        // 40 and 160 px it must be 398 px.
        QCOMPARE(grid->ColWidths(1), grid->viewport()->width() - grid->ColWidths(0) - grid->ColWidths(2) - 2);
    };
    // First visit.
    w->PageControl1->setCurrentWidget(w->TabPrint);
    textColumnFills();
    // After a snapshot taken on the main tab.
    w->PageControl1->setCurrentWidget(w->TabMain);
    takeSnapshot();
    // Resized while the grid is hidden behind the main tab, so its text column has to be fitted to
    // the new width when the tab is shown.
    w->resize(800, 560);
    w->PageControl1->setCurrentWidget(w->TabPrint);
    textColumnFills();
    QVERIFY(!grid->Cells(1, 1).isEmpty());
    // After a file open.
    const QString file = m_dir.filePath(QStringLiteral("t.prn"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file has the full 1038 bytes of the template. The two pieces below fill the first 14 + 7
    // = 21 of them, and the other 1017 stay zero.
    QByteArray bytes(1038, '\0');
    // The lengths are given explicitly because the literals contain zero bytes, at which a plain
    // conversion from a C string would stop. The bytes 41 and 42 are the text AB expected in the
    // first line.
    bytes.replace(0, 14, QByteArray("\x01\x1b\x74\x11\x1b\x64\x02\x00\x01\x41\x42\x0d\x0a\x1b", 14));
    bytes.replace(14, 7, QByteArray("\x64\x02\x1d\x56\x01\x00\x00", 7));
    f.write(bytes);
    f.close();
    m_answer->queueFileName(file);
    QTest::mouseClick(w->btnOpen, Qt::LeftButton);
    QCOMPARE(m_answer->texts(), QStringList());
    QCOMPARE(grid->Cells(1, 1), QStringLiteral("AB"));
    textColumnFills();
}

void TestWindowsInUse::columnsSizedByDragging_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("grid");
    QTest::newRow("GridPrint") << int(Milk) << "GridPrint";
    QTest::newRow("GridLastMeas") << int(Milk) << "GridLastMeas";
    QTest::newRow("GridUsrPad") << int(Beverage) << "GridUsrPad";
    QTest::newRow("GridPad") << int(Beverage) << "GridPad";
}

void TestWindowsInUse::columnsSizedByDragging()
{
    QFETCH(int, kind);
    QFETCH(QString, grid);
    QDialog *w = open(Kind(kind));
    auto *g = w->findChild<TColorStringGrid *>(grid);
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    tabs->setCurrentWidget(g->parentWidget());
    QTRY_VERIFY(g->isVisible());
    // Compared as a difference, since the starting width depends on the font and the window.
    const int before = g->ColWidths(1);
    // Drag the right border of column 1 in the caption row 25 px to the right.
    const QRect cell = g->visualRect(g->model()->index(0, 1));
    // The last pixel that still belongs to column 1, in row 0: the press has to land close enough
    // to the border to take hold of it.
    const QPoint border(cell.left() + g->ColWidths(1) - 1, cell.center().y());
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, border);
    // Made by hand so that it states the left button as held down. A move carries no button of its
    // own, hence NoButton first and LeftButton in the set of pressed ones.
    QMouseEvent move(QEvent::MouseMove, border + QPoint(25, 0), g->viewport()->mapToGlobal(border + QPoint(25, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g->viewport(), &move);
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, border + QPoint(25, 0));
    QCOMPARE(g->ColWidths(1), before + 25);
}

void TestWindowsInUse::captionsApartFromTheirFields_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("milk") << int(Milk);
    QTest::newRow("beverage") << int(Beverage);
}

// A caption's text ends well before the field it names begins.
void TestWindowsInUse::captionsApartFromTheirFields()
{
    QFETCH(int, kind);
    QDialog *w = open(Kind(kind));
    const std::pair<const char *, const char *> pairs[] = {
        {"Label4", "ComboBox1"}, {"Label5", "NumberEdit1"}, {"Label6", "versProg"}, {"Label7", "IndTime"}};
    // As far apart as the style sets controls in a row.
    const int room = w->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    // A style may give -1 here when it has no single spacing, and the comparison below would then
    // accept captions that touch their fields.
    QVERIFY(room > 0);
    for (const auto &[caption, field] : pairs) {
        auto *label = static_cast<QLabel *>(control(caption));
        QWidget *value = control(field);
        QTRY_VERIFY(label->isVisible());
        // The end of the text is reckoned from the left edge of the label, which is right for
        // left-aligned captions alone.
        QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        // Both ends are mapped into the window, as a label and its field may have different
        // parents. Contents starting at 10 with 60 px of text end at 70; a field at 78 then leaves
        // a gap of 8.
        const int textEnd = label->mapTo(w, label->contentsRect().topLeft()).x()
                            + label->fontMetrics().horizontalAdvance(label->text());
        const int gap = value->mapTo(w, QPoint(0, 0)).x() - textEnd;
        QVERIFY2(gap >= room,
                 qPrintable(QStringLiteral("\"%1\" %2 px from %3").arg(label->text()).arg(gap).arg(field)));
    }
}

void TestWindowsInUse::beverageRangeSelection()
{
    QDialog *w = open(Beverage);
    openBeverageImage();
    for (const char *name : {"GridUsrPad", "GridPad"}) {
        auto *g = w->findChild<TColorStringGrid *>(QLatin1String(name));
        w->findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentWidget(g->parentWidget());
        QTRY_VERIFY(g->isVisible());
        // A click in cell 1,1 and a Shift click in 2,2 span two rows by two columns, hence the
        // four selected cells.
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(1, 1)).center());
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          g->visualRect(g->model()->index(2, 2)).center());
        QCOMPARE(g->selectionModel()->selectedIndexes().size(), 4);
        // Nothing is editable.
        QTest::keyClick(g->viewport(), Qt::Key_F2);
        // F2 is Qt's usual key for editing a cell. Either no editor was made at all, or there is
        // one that isn't shown.
        QVERIFY(!g->viewport()->findChild<QLineEdit *>() || !g->viewport()->findChild<QLineEdit *>()->isVisible());
    }
}

void TestWindowsInUse::escapeLeavesWindowOpen_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("focus");
    // Each place is a tab and a control on it, joined by a slash and split again below into two
    // columns.
    const QList<QPair<int, QStringList>> where = {
        {Milk,
         {"TabMain/NumberEdit1", "TabMain/ComboBox1", "TabMain/btnReadFull", "TabMain/btnRead", "TabPrint/GridPrint",
          "TabPrint/SpinEdit1", "TabExtInd/cmbExtInd2", "TabLastMeas/GridLastMeas"}},
        {Beverage,
         {"TabMain/NumberEdit1", "TabMain/ComboBox1", "TabMain/btnSetTime", "TabUsrPad/GridUsrPad", "TabPad/GridPad"}},
    };
    for (const auto &[kind, places] : where)
        for (const QString &place : places) {
            const QStringList parts = place.split(QLatin1Char('/'));
            QTest::addRow("%s, %s", kind == Milk ? "milk" : "beverage", qPrintable(place))
                << kind << parts[0] << parts[1];
        }
}

void TestWindowsInUse::escapeLeavesWindowOpen()
{
    QFETCH(int, kind);
    QFETCH(QString, tab);
    QFETCH(QString, focus);
    QDialog *w = open(Kind(kind));
    // Set up before the key is sent. QDialog answers Esc by rejecting itself, which hides it and
    // emits finished(), so the two checks at the end cover both signs of it.
    QSignalSpy finished(w, &QDialog::finished);
    w->findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentWidget(control(qPrintable(tab)));
    QWidget *target = control(qPrintable(focus));
    QTRY_VERIFY(target->isVisible());
    // The control can take the focus only once its page is visible, which is why the wait comes
    // first.
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    if (auto *edit = qobject_cast<TNumberEdit *>(target)) {
        QTest::keyClicks(edit, "12");
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(edit->text(), QStringLiteral("0")); // Esc restores the number
    } else {
        // Sent to the widget that really has the focus: hasFocus() is also true when a focus proxy
        // holds it for the target.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }
    // Lets events posted by the key run, so that a close coming a little later is not missed.
    QCoreApplication::processEvents();
    QVERIFY(w->isVisible());
    QCOMPARE(finished.count(), 0);
}

void TestWindowsInUse::closeQuestion_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("snapshot");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("asked");
    // A question is expected in just the rows where a snapshot was taken and not saved.
    QTest::newRow("milk, nothing to lose") << int(Milk) << false << false << false << false;
    QTest::newRow("milk, snapshot saved") << int(Milk) << true << true << false << false;
    QTest::newRow("milk, snapshot unsaved, no") << int(Milk) << true << false << false << true;
    QTest::newRow("milk, snapshot unsaved, yes") << int(Milk) << true << false << true << true;
    QTest::newRow("beverage, nothing to lose") << int(Beverage) << false << false << false << false;
    QTest::newRow("beverage, snapshot saved") << int(Beverage) << true << true << false << false;
    QTest::newRow("beverage, snapshot unsaved, no") << int(Beverage) << true << false << false << true;
    QTest::newRow("beverage, snapshot unsaved, yes") << int(Beverage) << true << false << true << true;
}

void TestWindowsInUse::closeQuestion()
{
    QFETCH(int, kind);
    QFETCH(bool, snapshot);
    QFETCH(bool, saved);
    QFETCH(bool, yes);
    QFETCH(bool, asked);
    // Shortens the milk snapshot; the beverage rows are not affected and read their memory in
    // full.
    m_milkSim.setVersion(1); // a short snapshot
    QDialog *w = open(Kind(kind));
    if (snapshot)
        takeSnapshot();
    if (saved) {
        // Named by the kind, so the milk and beverage rows don't write to the same file. The name
        // has no extension: the window adds .bin, as the check below shows.
        const QString file = m_dir.filePath(QString::number(kind) + QStringLiteral("-snapshot"));
        m_answer->queueFileName(file);
        QTest::mouseClick(static_cast<QPushButton *>(control("btnSaveFull")), Qt::LeftButton);
        QVERIFY(QFile::exists(file + QStringLiteral(".bin")));
    }
    QCOMPARE(m_answer->texts(), QStringList());
    // Without a queued button the box is answered with No, so the other rows queue nothing.
    if (yes)
        m_answer->boxButtons.enqueue(QMessageBox::Yes);
    const bool closed = CloseByUser(w);
    if (!asked) {
        QCOMPARE(m_answer->texts(), QStringList());
        QVERIFY(closed);
        return;
    }
    QCOMPARE(m_answer->texts(), QStringList{kSnapshotQuestion});
    QCOMPARE(m_answer->boxes[0].defaultButton, QMessageBox::No);
    QCOMPARE(m_answer->boxes[0].buttonTexts, (QStringList{"Да", "Нет"}));
    QCOMPARE(closed, yes);
    // A window closed by the program (or by the system ending it) never asks.
    if (!yes) {
        // The window still holds its unsaved snapshot here, so a question would come up if close()
        // from the program asked one.
        m_answer->clear();
        w->close();
        QVERIFY(!w->isVisible());
        QCOMPARE(m_answer->texts(), QStringList());
    }
}

void TestWindowsInUse::closeDuringWriteStopsIt()
{
    auto *w = static_cast<TForm2 *>(open(Milk));
    w->PageControl1->setCurrentWidget(w->TabPrint);
    // Slows the exchanges down so that the write is still under way when the window is closed.
    SimFaults slow;
    slow.delayMs = 1;
    m_milkSim.setFaults(slow);
    // The count must start from zero, or exchanges made before would be added to the 1038 expected
    // below.
    m_milkSim.clearLog();
    // "No" first: the write goes on to its end.
    QTest::mouseClick(w->btnWrite, Qt::LeftButton);
    QVERIFY(w->EEP1->Busy());
    QVERIFY(!CloseByUser(w));
    QCOMPARE(m_answer->texts(), QStringList{kWriteQuestion});
    QCOMPARE(m_answer->boxes[0].defaultButton, QMessageBox::No);
    QVERIFY(WaitTransferEnd(w->EEP1));
    // Compared again after the end: finishing the write must not have brought up another box.
    QCOMPARE(m_answer->texts(), QStringList{kWriteQuestion});
    // One exchange for each of the 1038 bytes of the print template: the refused close has skipped
    // none and repeated none.
    QCOMPARE(m_milkSim.cellExchanges(), 1038);
    // Then "yes": the write stops after the cell in progress, the window goes
    // without a further box.
    m_answer->clear();
    m_milkSim.clearLog();
    QTest::mouseClick(w->btnWrite, Qt::LeftButton);
    QVERIFY(w->EEP1->Busy());
    // Waits until some cells have gone out, so that the stop falls in the middle of the write and
    // not before its first cell.
    QTRY_VERIFY(m_milkSim.cellExchanges() > 10);
    m_answer->boxButtons.enqueue(QMessageBox::Yes);
    QVERIFY(CloseByUser(w));
    // The closed window is only hidden, as m_w still owns it, so its transfer can be waited for.
    QVERIFY(WaitTransferEnd(w->EEP1));
    QCOMPARE(m_answer->texts(), QStringList{kWriteQuestion});
    QVERIFY(m_milkSim.cellExchanges() < 1038);
}

// The window is closed while its write waits for the device server: asked
// as during the write, a yes keeps the write from starting at all.
void TestWindowsInUse::closeWhileConnectingForAWrite()
{
    SimAnalyzer server(SimAnalyzer::Model::Milk);
    server.setVersion(4);
    QString error;
    QVERIFY2(server.startNetwork(SimTransport::Rfc2217, 0, &error), qPrintable(error));
    // Another client first: the server takes the window's connection only
    // when that one goes, and the window waits in the negotiation meanwhile.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, server.tcpPort());
    // The connection is complete as soon as the system has it, even if the server has not turned
    // to it yet.
    QVERIFY(other.waitForConnected(5000));
    const DeviceImage before = server.image();

    auto *w = static_cast<TForm2 *>(open(Milk));
    w->PageControl1->setCurrentWidget(w->TabPrint);
    w->ComboBox1->setEditText(server.portName());
    // Set inside the timer and checked after the click. They start as false, so a timer that never
    // fires fails the test.
    bool connecting = false;
    bool closed = false;
    // Armed before the click, because the click stays inside the connecting wait and returns once
    // that is over. The wait handles events, so the timer fires in the midst of it.
    QTimer::singleShot(0, w, [&] {
        connecting = w->EEP1->Busy();
        m_answer->boxButtons.enqueue(QMessageBox::Yes);
        closed = CloseByUser(w);
        // Comes after the close on purpose. It frees the server for the window's connection, the
        // waiting ends, and the write must then find that it is no longer wanted.
        other.abort();
    });
    w->btnWrite->click();

    QVERIFY(connecting);
    QVERIFY(closed);
    QCOMPARE(m_answer->texts(), QStringList{kWriteQuestion});
    QVERIFY(!w->EEP1->Busy());
    // The version query went through on the window's connection; no cell
    // was written.
    QCOMPARE(server.connections(), 2);
    QCOMPARE(server.cellExchanges(), 0);
    QVERIFY(server.image() == before);
}

void TestWindowsInUse::listFollowsScrolledGrid()
{
    m_milkSim.setVersion(1); // a short snapshot
    auto *w = static_cast<TForm2 *>(open(Milk));
    w->resize(685, 481);
    takeSnapshot();
    w->PageControl1->setCurrentWidget(w->TabPrint);
    TColorStringGrid *grid = w->GridPrint;
    QTRY_VERIFY(grid->isVisible());
    // CellRect() is in the grid's coordinates, while mouse events go to its viewport, so the point
    // is mapped from one to the other.
    const QPoint at = grid->viewport()->mapFrom(grid, grid->CellRect(2, 3).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTRY_VERIFY(w->cmbPrint->isVisible());
    // The wheel over the grid, not over the list.
    const QPoint elsewhere = grid->viewport()->mapFrom(grid, grid->CellRect(1, 6).center());
    // -120 in the angle is one notch of an ordinary wheel, turned to scroll down.
    QWheelEvent wheel(elsewhere, grid->viewport()->mapToGlobal(elsewhere), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &wheel);
    // Proves that the grid has really moved; without that the list would be in the right place by
    // itself.
    QTRY_VERIFY(grid->verticalScrollBar()->value() > 0);
    // Hidden, or over exactly the cell it edits.
    if (w->cmbPrint->isVisible()) {
        // Moved by the grid's position into the coordinates of its parent, which the list is
        // placed in. With the grid at 8,8 and the cell at 300,60 the list must begin at 309,69,
        // one pixel inside the cell.
        const QRect cell = grid->CellRect(2, 3).translated(grid->pos());
        QCOMPARE(w->cmbPrint->geometry().topLeft(), cell.topLeft() + QPoint(1, 1));
    }
}

void TestWindowsInUse::failedOpenShowsTheImage()
{
    auto *w = static_cast<TForm2 *>(open(Milk));
    w->PageControl1->setCurrentWidget(w->TabPrint);
    QTest::mouseClick(w->btnRead, Qt::LeftButton);
    QVERIFY(WaitTransferEnd(w->EEP1));
    // Kept as the reference: the same line must be back after the refused file.
    const QString line1 = w->GridPrint->Cells(1, 1);
    QCOMPARE(line1, QStringLiteral("   ПРОТОКОЛ АНАЛИЗА"));
    // An edit not yet stored, then a failed open.
    w->GridPrint->SetCells(1, 1, QStringLiteral("XX"));
    const QString wrong = m_dir.filePath(QStringLiteral("template.txt"));
    QFile f(wrong);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The right length for a template, so the refusal can come from the name alone, as the message
    // expected below says.
    f.write(QByteArray(1038, 'A'));
    f.close();
    m_answer->queueFileName(wrong);
    QTest::mouseClick(w->btnOpen, Qt::LeftButton);
    QCOMPARE(m_answer->texts(), QStringList{QStringLiteral("Ошибка чтения файла\nРасширение имени файла не .prn")});
    // XX is gone as well: the grid is drawn again from the image, which the failed open has left
    // as it was.
    QCOMPARE(w->GridPrint->Cells(1, 1), line1);
    // A write now sends the analyzer's own template back, not an emptied one
    // (a placeholder pair inside a line goes after its text, as always).
    auto area = [](const DeviceImage &image) {
        return QByteArray(reinterpret_cast<const char *>(image.data()) + 192, 1038);
    };
    // Taken before the write: 1038 bytes from offset 192 of the image, that is 192 to 1229.
    const QByteArray before = area(m_milkSim.image());
    QTest::mouseClick(w->btnWrite, Qt::LeftButton);
    QVERIFY(WaitTransferEnd(w->EEP1));
    QCOMPARE(m_answer->texts(), QStringList{QStringLiteral("Ошибка чтения файла\nРасширение имени файла не .prn")});
    const QByteArray after = area(m_milkSim.image());
    // The first line follows these 9 bytes: 19 characters and the line end make the 21 compared
    // next. The areas are not compared as a whole, since a placeholder pair may move within its
    // line.
    QCOMPARE(after.left(9), before.left(9));
    // Line 1 in code page 866.
    QCOMPARE(after.mid(9, 21), QByteArray("   \x8f\x90\x8e\x92\x8e\x8a\x8e\x8b \x80\x8d\x80\x8b\x88\x87\x80\r\n"));
    // The same number of line ends means that no line was lost or added on the way through the
    // grid.
    QCOMPARE(after.count("\r\n"), before.count("\r\n"));
    QCOMPARE(after.size(), 1038);
}

void TestWindowsInUse::enterClicksFocusedButtonOnly_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("starts");
    QTest::newRow("milk, on btnReadFull") << int(Milk) << "btnReadFull" << true;
    QTest::newRow("milk, in NumberEdit1") << int(Milk) << "NumberEdit1" << false;
    QTest::newRow("beverage, on btnReadFull") << int(Beverage) << "btnReadFull" << true;
    QTest::newRow("beverage, in NumberEdit1") << int(Beverage) << "NumberEdit1" << false;
}

void TestWindowsInUse::enterClicksFocusedButtonOnly()
{
    QFETCH(int, kind);
    QFETCH(QString, focus);
    QFETCH(bool, starts);
    open(Kind(kind));
    QWidget *target = control(qPrintable(focus));
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    // Return is the key of the main block and Enter that of the number pad; Qt reports them as
    // different keys.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(link()->Busy(), starts);
        // The start is what the key does; the snapshot is stopped there.
        if (starts)
            QTest::mouseClick(static_cast<QPushButton *>(control("btnReadFull")), Qt::LeftButton);
        // Reached in the rows without a transfer too, where it must succeed at once. In the others
        // the second key needs an idle window, or it would stop the snapshot instead of starting
        // one.
        QVERIFY(WaitTransferEnd(link()));
    }
    QCOMPARE(m_answer->texts(), QStringList());
    QVERIFY(m_w->isVisible());
}

void TestWindowsInUse::russianDialogs()
{
    // Loaded before the dialogs are made, because they take their texts when they are built.
    QVERIFY(LoadQtTranslation());
    QFileDialog dialog;
    // The dialog of the desktop has no Qt children, so the button box and the file model could not
    // be found in it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    // The type column of a folder in the file list (a text Qt's catalog lacks).
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("снимки")));
    auto *files = dialog.findChild<QFileSystemModel *>();
    QVERIFY(files);
    dialog.setDirectory(m_dir.path());
    const QString folder = m_dir.path() + QStringLiteral("/снимки");
    // The file model reads folders in the background, so the new folder turns up some time after
    // the directory is set.
    QTRY_VERIFY(files->index(folder).isValid());
    QTRY_COMPARE(files->index(folder, 2).data().toString(), QStringLiteral("Папка"));
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Нет"));
}

void TestWindowsInUse::homeLeftAlone()
{
    // Taken from the user database and not from HOME, which may have been pointed elsewhere for
    // the run: it is the person's real folder that must stay untouched.
    const QString home = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_dir);
    for (auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::AppConfigLocation,
                          QStandardPaths::GenericDataLocation, QStandardPaths::CacheLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        // The slash keeps neighbours apart: with /home/ann as the home, /home/anna/x is not inside
        // it, though it begins with the same letters.
        QVERIFY2(!path.startsWith(home + QLatin1Char('/')) && path != home, qPrintable(path));
    }
}

void TestWindowsInUse::longPortNamesReadable_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("milk") << int(Milk);
    QTest::newRow("beverage") << int(Beverage);
}

// The port field is narrow; a URL chosen or typed there must still be
// readable in full somewhere: in its tooltip and in the drop-down list.
void TestWindowsInUse::longPortNamesReadable()
{
    QFETCH(int, kind);
    const QString url = QStringLiteral("rfc2217://collector-7.dairy-lab.example:4001");
    QDialog *w = open(Kind(kind), {url});
    auto *ports = static_cast<QComboBox *>(control("ComboBox1"));
    QTRY_VERIFY(ports->isVisible());
    const int index = ports->findText(url);
    // Fails for -1, when the URL is not in the list, and for 0, which is the simulator's port.
    // Since the URL isn't the one shown at first, choosing it below is a real change.
    QVERIFY(index > 0);
    QVERIFY(ports->width() < ports->fontMetrics().horizontalAdvance(url)); // the case at hand

    ports->setCurrentIndex(index);
    QCOMPARE(ports->toolTip(), url);
    ports->showPopup();
    QTRY_VERIFY(ports->view()->isVisible());
    // The list that drops down may be wider than the field, and its viewport is measured because a
    // frame or scroll bar takes its share of the rest.
    QVERIFY2(ports->view()->viewport()->width() >= ports->view()->fontMetrics().horizontalAdvance(url),
             qPrintable(QString::number(ports->view()->viewport()->width())));
    ports->hidePopup();

    // Typed by hand: the tooltip follows the text.
    const QString typed = QStringLiteral("socket://[fe80::1]:7001");
    ports->setFocus(Qt::TabFocusReason);
    // Typing replaces the selection; otherwise the new address would be mixed with the URL chosen
    // before.
    ports->lineEdit()->selectAll();
    QTest::keyClicks(ports->lineEdit(), typed);
    QCOMPARE(ports->currentText(), typed);
    QCOMPARE(ports->toolTip(), typed);
    QVERIFY(w->isVisible());
}

// Makes the application object and runs the private slots in the order they are declared. The
// class is defined in a .cpp file, so its moc output has to be included below.
QTEST_MAIN(TestWindowsInUse)
#include "tst_windows_in_use.moc"
