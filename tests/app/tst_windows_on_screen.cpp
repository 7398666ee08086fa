// The windows on a screen smaller than they are: run with QT_SCALE_FACTOR=2
// on a 1280×1024 and on a 1024×768 screen (the offscreen platform's screen
// set by a configuration file), every control of every tab lies on the
// screen, or inside a scroll area that does and reaches it by scrolling.
#include "ArchiveWindow.h"
#include "GuiAnswerer.h"
#include "SimAnalyzer.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

enum Kind { Chooser, Milk, Beverage, Archive };

QRect GlobalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The scroll area whose contents hold `w`, if any (grids scroll their cells,
// not controls: only a QScrollArea counts).
QScrollArea *ScrollingParent(QWidget *w, QWidget *window)
{
    for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(p); area && area->widget() && area->widget()->isAncestorOf(w))
            return area;
    return nullptr;
}

// Why `w` cannot be reached on `screen`; empty when it can.
QString OutOfReach(QWidget *w, QWidget *window, const QRect &screen)
{
    const QRect r = GlobalRect(w);
    auto where = [](const QRect &q) {
        return QStringLiteral("%1,%2 %3x%4").arg(q.x()).arg(q.y()).arg(q.width()).arg(q.height());
    };
    QScrollArea *area = ScrollingParent(w, window);
    if (!area) {
        return screen.contains(r)
                   ? QString()
                   : QStringLiteral("%1 at %2 off the screen %3").arg(w->objectName(), where(r), where(screen));
    }
    // The scroll area on the screen, the control within what it scrolls,
    // and the scroll bars long enough to bring every part of that into view.
    const QRect viewport = GlobalRect(area->viewport());
    if (!screen.contains(GlobalRect(area)))
        return QStringLiteral("scroll area at %1 off the screen %2").arg(where(GlobalRect(area)), where(screen));
    if (!GlobalRect(area->widget()).contains(r))
        return QStringLiteral("%1 at %2 outside the scrolled contents").arg(w->objectName(), where(r));
    if (area->horizontalScrollBar()->maximum() < area->widget()->width() - viewport.width()
        || area->verticalScrollBar()->maximum() < area->widget()->height() - viewport.height())
        return QStringLiteral("%1: the scroll bars do not reach all of the contents").arg(w->objectName());
    return QString();
}

} // namespace

class TestWindowsOnScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void everyControlReachable_data();
    void everyControlReachable();
    void longPortNameShowsItsStart_data();
    void longPortNameShowsItsStart();
    void progressAndStatusInSight_data();
    void progressAndStatusInSight();

private:
    QDialog *open(Kind kind, const QStringList &morePorts = {});

    SimAnalyzer m_milkSim{SimAnalyzer::Model::Milk};
    SimAnalyzer m_beverageSim{SimAnalyzer::Model::Beverage};
    std::unique_ptr<QDialog> m_w;
    QTemporaryDir m_dir;
};

void TestWindowsOnScreen::initTestCase()
{
    // The run says which screen it set up; the platform must have taken it.
    const QByteArray wanted = qgetenv("VARNEX_TEST_SCREEN");
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
    qInfo("screen %dx%d device pixels, scale %g", pixels.width(), pixels.height(), screen->devicePixelRatio());
    if (!wanted.isEmpty())
        QCOMPARE(QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height()), QString::fromLatin1(wanted));
    QString error;
    QVERIFY2(m_milkSim.start(&error), qPrintable(error));
    QVERIFY2(m_beverageSim.start(&error), qPrintable(error));
}

void TestWindowsOnScreen::cleanup()
{
    m_w.reset();
}

QDialog *TestWindowsOnScreen::open(Kind kind, const QStringList &morePorts)
{
    const QStringList ports = QStringList{(kind == Beverage ? m_beverageSim : m_milkSim).portName()} + morePorts;
    if (kind == Chooser)
        m_w = std::make_unique<TForm1>(ports);
    else if (kind == Archive)
        m_w = std::make_unique<TArchiveWindow>(m_dir.filePath(QStringLiteral("archive.sqlite")));
    else if (kind == Milk)
        m_w = std::make_unique<TForm2>(ports);
    else
        m_w = std::make_unique<TForm3>(ports);
    m_w->show();
    m_w->activateWindow();
    if (!QTest::qWaitForWindowActive(m_w.get()))
        qWarning("window not active");
    return m_w.get();
}

void TestWindowsOnScreen::everyControlReachable_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("chooser") << int(Chooser);
    QTest::newRow("milk") << int(Milk);
    QTest::newRow("beverage") << int(Beverage);
    QTest::newRow("archive") << int(Archive);
}

void TestWindowsOnScreen::everyControlReachable()
{
    QFETCH(int, kind);
    QDialog *w = open(Kind(kind));
    const QRect screen = w->screen()->availableGeometry();
    auto check = [&] {
        int seen = 0;
        for (QWidget *c : w->findChildren<QWidget *>()) {
            const QString name = c->objectName();
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || c->isWindow() || !c->isVisibleTo(w))
                continue;
            ++seen;
            const QString problem = OutOfReach(c, w, screen);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        QVERIFY(seen > 0);
    };
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    if (!tabs)
        tabs = w->findChild<QTabWidget *>(QStringLiteral("Tabs")); // the archive window's
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTRY_VERIFY(tabs->currentWidget()->isVisible());
        QCoreApplication::processEvents(); // the layout settles
        check();
        if (QTest::currentTestFailed())
            qWarning("on tab %d", i);
    }
    if (!tabs)
        check();
    // The window as placed, its frame (the title bar to move it by) included.
    const QRect frame = w->frameGeometry();
    QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("window %1x%2 at %3,%4 on %5x%6")
                                                    .arg(frame.width())
                                                    .arg(frame.height())
                                                    .arg(frame.x())
                                                    .arg(frame.y())
                                                    .arg(screen.width())
                                                    .arg(screen.height())));
}

void TestWindowsOnScreen::longPortNameShowsItsStart_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("milk") << int(Milk);
    QTest::newRow("beverage") << int(Beverage);
}

// The narrow port field shows where a long name begins (the host), the
// whole name in its tooltip: chosen from the list, typed and left.
void TestWindowsOnScreen::longPortNameShowsItsStart()
{
    QFETCH(int, kind);
    const QString url = QStringLiteral("rfc2217://very-long-host-name.example:7001");
    QDialog *w = open(Kind(kind), {url});
    auto *ports = w->findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    QVERIFY(ports);
    QVERIFY(ports->lineEdit()->width() < ports->fontMetrics().horizontalAdvance(url)); // the case at hand

    auto showsStart = [&] {
        QLineEdit *edit = ports->lineEdit();
        // The caret at the start puts the text's start in view.
        if (edit->cursorPosition() != 0)
            return false;
        return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() <= edit->contentsRect().left() + 4;
    };
    // Chosen from the list as a person does: the list opens, the entry is clicked.
    ports->showPopup();
    QTRY_VERIFY(ports->view()->isVisible());
    const QModelIndex entry = ports->model()->index(ports->findText(url), 0);
    ports->view()->scrollTo(entry);
    QTest::mouseClick(ports->view()->viewport(), Qt::LeftButton, {}, ports->view()->visualRect(entry).center());
    QTRY_VERIFY(!ports->view()->isVisible());
    QCOMPARE(ports->currentText(), url);
    QVERIFY2(showsStart(), qPrintable(QString::number(ports->lineEdit()->cursorPosition())));
    QCOMPARE(ports->toolTip(), url);

    // Typed by hand, then the focus moves on.
    const QString typed = QStringLiteral("socket://another-very-long-host.example:4001");
    ports->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(ports->hasFocus());
    ports->lineEdit()->selectAll();
    QTest::keyClicks(ports->lineEdit(), typed);
    QCOMPARE(ports->lineEdit()->cursorPosition(), typed.size()); // typing is left alone
    QTest::keyClick(ports->lineEdit(), Qt::Key_Tab);
    QTRY_VERIFY(!ports->hasFocus());
    QCOMPARE(ports->currentText(), typed);
    QVERIFY2(showsStart(), qPrintable(QString::number(ports->lineEdit()->cursorPosition())));
    QCOMPARE(ports->toolTip(), typed);
}

void TestWindowsOnScreen::progressAndStatusInSight_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("milk") << int(Milk);
    QTest::newRow("beverage") << int(Beverage);
}

// What the window is doing shows without scrolling: the progress during a
// full snapshot and the status line after it lie on the screen, outside the
// scrolled part.
void TestWindowsOnScreen::progressAndStatusInSight()
{
    QFETCH(int, kind);
    GuiAnswerer answer;
    // Where things lie is checked, not the transfer: the milk analyzer's short
    // snapshot (code 1) runs to its end; the beverage one, always the whole
    // memory, is stopped once the progress is seen, and its status line then
    // holds the longer of the two texts.
    m_milkSim.setVersion(1);
    auto *w = static_cast<TAnalyzerWindow *>(open(Kind(kind)));
    const QRect screen = w->screen()->availableGeometry();
    auto inSight = [&](QWidget *c) {
        return c->isVisible() && !ScrollingParent(c, w) && screen.contains(GlobalRect(c))
               && w->rect().contains(QRect(c->mapTo(w, QPoint(0, 0)), c->size()));
    };
    QTest::mouseClick(w->btnReadFull, Qt::LeftButton);
    QTRY_VERIFY(w->Gauge1->isVisible());
    QVERIFY2(
        inSight(w->Gauge1),
        qPrintable(QStringLiteral("gauge at %1,%2").arg(GlobalRect(w->Gauge1).x()).arg(GlobalRect(w->Gauge1).y())));
    if (kind == Beverage)
        QTest::mouseClick(w->btnReadFull, Qt::LeftButton); // "Остановить"
    QVERIFY(WaitTransferEnd(w->EEP1));
    QCOMPARE(answer.texts(), QStringList());
    QTRY_VERIFY(w->StatusText->isVisible());
    QVERIFY2(w->StatusText->text().startsWith(kind == Beverage ? QStringLiteral("Остановлено (выполнено ")
                                                               : QStringLiteral("Готово: прочитано ячеек")),
             qPrintable(w->StatusText->text()));
    QVERIFY2(inSight(w->StatusText), qPrintable(QStringLiteral("status line at %1,%2")
                                                    .arg(GlobalRect(w->StatusText).x())
                                                    .arg(GlobalRect(w->StatusText).y())));
}

QTEST_MAIN(TestWindowsOnScreen)
#include "tst_windows_on_screen.moc"
