// The milk-analyzer window driven as a person drives it, against the
// simulated analyzer on a pseudo-terminal.
#include "ComPort.h"
#include "DeviceInfo.h"
#include "DiffFixture.h"
#include "GuiAnswerer.h"
#include "ProgramRun.h"
#include "Indicator.h"
#include "ListStrings.h"
#include "PrintTemplate.h"
#include "Protocol.h"
#include "RecordFixture.h"
#include "ShownClock.h"
#include "SimAnalyzer.h"
#include "TestLocales.h"
#include "Unit2.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

// The title-bar close button and Alt+F4 reach a window as a spontaneous close
// event; QCoreApplication keeps the sender of such events to itself, so it is
// reached through an explicit instantiation.
bool SendSpontaneousClose(QObject *receiver, QEvent *event);
// Access rules do not apply to the arguments of an explicit instantiation, so the member function
// of QCoreApplication can be named there. The friend defined in the class body is an ordinary
// function of the enclosing namespace, and it forwards to whatever Send was given.
template<bool (*Send)(QObject *, QEvent *)> struct SpontaneousCloser {
    friend bool SendSpontaneousClose(QObject *receiver, QEvent *event) { return Send(receiver, event); }
};
// Instantiating the struct is what gives the function declared above its body; without this line
// the call in closeByUser would not link.
template struct SpontaneousCloser<&QCoreApplication::sendSpontaneousEvent>;

namespace {
const QString kNotDone = QStringLiteral("Действие не завершено");
// The caption a command's own button carries while its transfer runs; pressing the button again in
// that state stops the transfer.
const QString kStop = QStringLiteral("Остановить");
// First line of the box for a file that cannot be read or written; the reason follows after a line
// feed.
const QString kReadFile = QStringLiteral("Ошибка чтения файла");
const QString kWriteFile = QStringLiteral("Ошибка записи файла");

// What run() can carry out. The table of stopWithItsOwnButton stores these values as int, so the
// enum needs no metatype declaration.
enum Command { ReadMain, ReadPrint, ReadIndicator, ReadLog, WritePrint, ReadFull, SetTime };

// A file that cannot be opened and an empty file both give an empty array. Callers compare the
// result with known content or a known size, so an absent file shows up there as a failed
// comparison.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True when every byte was taken. The destructor of f closes the file on return, so a reader that
// opens it afterwards finds the whole content.
bool writeFile(const QString &name, const QByteArray &data)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Copies the cells first to last, both included: 180 to 187 gives 187 - 180 + 1 = 8 bytes. The
// range is not checked, so it must lie inside the image. Being a copy, the result can be kept as a
// "before" state while the image changes.
QByteArray slice(const DeviceImage &image, int first, int last)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()) + first, last - first + 1);
}

// Lower-case hex digits, the form visitReportMatchesTool looks for in the PDF. A file that cannot
// be opened gives the digest of no data, not an error.
QString sha256Of(const QString &file)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256).toHex());
}

// The PDF's text as an independent reader takes it out.
QString pdfText(const QString &pdf)
{
    QProcess reader;
    // The last argument, a dash, sends the text to standard output, and -layout keeps what stands
    // on one line of the page together, so a label and its value can be searched for as one
    // string.
    reader.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // A reader that cannot be started, hangs for a minute or ends with an error gives an empty
    // text, on which the callers' searches fail.
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        return QString();
    return QString::fromUtf8(reader.readAllStandardOutput());
}
} // namespace

// One simulated analyzer serves the whole run, while init() puts its memory, version, number and
// faults back and makes a new answerer and a new window before every test row. A test presses the
// window's buttons, lets waitIdle() see the transfer end, and then compares three places: what the
// window shows, what the simulator holds or counted, and which boxes and dialogs m_answer
// recorded. Answers to boxes and file dialogs have to be queued before the press that raises them.
class TestMilkWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startState();
    // Qt Test runs the slots in the order they are declared, so in a full run this test has filled
    // m_overPty before the network rows ask for it.
    void fullSnapshotFillsTheViews();
    void fullSnapshotOverTheNetwork_data();
    void fullSnapshotOverTheNetwork();
    void readAllowanceFromTheEnvironment_data();
    void readAllowanceFromTheEnvironment();
    void modelLabels_data();
    void modelLabels();
    void stopWithItsOwnButton_data();
    void stopWithItsOwnButton();
    void setClock();
    void setClockUnanswered_data();
    void setClockUnanswered();
    void snapshotFileName();
    void portSharedWithVarnex_data();
    void portSharedWithVarnex();

    void printTemplateReadEditWrite();
    void printPlaceholderRefused();
    void wheelOverListScrollsGrid();
    void indicatorRefusalStopsTheWrite();
    void arrowKeysOnlyBrowseTheList();
    void changedTabsAreMarkedAndAskedOnClose();
    void deviceNumberSelectsOnClickAndCtrlA();

    void fileDialogs_data();
    void fileDialogs();
    void printFileRoundTrip();
    void indicatorFileRoundTrip();
    void badSettingFiles_data();
    void badSettingFiles();
    void nonUtf8FileNames_data();
    void nonUtf8FileNames();
    void measurementExport();

    void compareWithSnapshot();
    void visitReportMatchesTool();
    void visitReportTellsTheClock();

private:
    void press(QAbstractButton *button);
    // One write error box, the system's reason on its second line.
    void checkWriteFileError();
    void reactivate();
    void waitIdle();
    void openTab(QWidget *page);
    void chooseInList(int row, int index);
    void run(Command command);
    bool closeByUser();
    QStringList shownViews() const;

    // Started once in initTestCase(), so its port name stays the same for every window made in the
    // run.
    SimAnalyzer m_sim{SimAnalyzer::Model::Milk};
    // Stands in for the person at message boxes and file dialogs: it takes the queued file names
    // and box buttons and keeps a record of what came up in boxes and dialogs.
    std::unique_ptr<GuiAnswerer> m_answer;
    // Held by pointer because some tests throw the window away and make another, to change the
    // environment it starts from or to prove that values come from a file.
    std::unique_ptr<TForm2> m_w;
    // Shared by the tests and not emptied between them, so each test uses file names of its own;
    // badSettingFiles removes its file before it starts.
    QTemporaryDir m_dir;
    // A full snapshot over the pseudo-terminal of init()'s analyzer and the
    // views it filled.
    std::optional<std::pair<DeviceImage, QStringList>> m_overPty;
};

// A failure here makes Qt Test skip the test functions, so they can take the running simulator and
// the directory for granted.
void TestMilkWindow::initTestCase()
{
    QString error;
    QVERIFY2(m_sim.start(&error), qPrintable(error));
    QVERIFY(m_dir.isValid());
}

// The analyzer is put back before the window is made, so nothing a test changed in it, such as a
// version, a delay or a memory cell, reaches the next one.
void TestMilkWindow::init()
{
    m_sim.setImage(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk));
    m_sim.setVersion(4);
    m_sim.setDeviceNumber(0);
    m_sim.setFaults(SimFaults{});
    // The tests that look at cellExchanges() rely on the count starting from zero here; a count
    // left over from an earlier test would let a wait for the first cell end at once.
    m_sim.clearLog();
    m_answer = std::make_unique<GuiAnswerer>();
    // An answer a loaded machine delivers late is no fault here; the rows
    // about an analyzer that does not answer take the allowance away.
    qputenv("VARNEX_READ_ALLOWANCE_MS", "2000");
    m_w = std::make_unique<TForm2>(QStringList{m_sim.portName()});
    m_w->show();
    m_w->activateWindow();
    // Key presses go to the focus widget, and there is one only while a window of the program is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
}

// The window goes first, so the answerer is there for as long as the window exists.
void TestMilkWindow::cleanup()
{
    m_w.reset();
    m_answer.reset();
}

// A visible button gets real mouse events, a hidden one a direct click(); a disabled button reacts
// to neither. A transfer runs on after this returns and needs waitIdle(), but boxes and dialogs
// raised by the click itself have been answered by then, which is why tests read m_answer directly
// after a press.
void TestMilkWindow::press(QAbstractButton *button)
{
    if (button->isVisible())
        QTest::mouseClick(button, Qt::LeftButton);
    else
        button->click(); // a button on a tab that is not shown
}

// The offscreen platform does not give the activation back to the window when
// a modal box or a popup closes, as a window manager does.
void TestMilkWindow::reactivate()
{
    m_w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
}

// Needed after every press that starts a transfer, before its result is looked at. A failed
// QVERIFY leaves just this helper: the calling test is marked as failed but runs on. The same
// holds for the other helpers.
void TestMilkWindow::waitIdle()
{
    QVERIFY(WaitTransferEnd(m_w->EEP1));
}

// The page must belong to PageControl1. The wait lets the layout settle, so positions taken
// afterwards are those on screen.
void TestMilkWindow::openTab(QWidget *page)
{
    m_w->PageControl1->setCurrentWidget(page);
    QTRY_VERIFY(page->isVisible());
}

// Clicks the choice column of a row and picks an entry of the list that comes up.
void TestMilkWindow::chooseInList(int row, int index)
{
    TColorStringGrid *grid = m_w->GridPrint;
    // A row outside the visible part has no place to click on, so it is scrolled into view before
    // its rectangle is asked for.
    grid->scrollToItem(grid->item(row, 2));
    const QRect cell = grid->CellRect(2, row);
    // CellRect counts from the corner of the grid, while the click goes to the viewport inside it;
    // mapFrom converts one into the other.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->viewport()->mapFrom(grid, cell.center()));
    QTRY_VERIFY(m_w->cmbPrint->isVisible());
    m_w->cmbPrint->showPopup();
    QAbstractItemView *view = m_w->cmbPrint->view();
    QTRY_VERIFY(view->isVisible());
    // The index counts the entries from 0. The rectangle is in coordinates of the list's viewport,
    // which is the widget that gets the click below.
    const QRect item = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    // Taking an entry puts the list away, so its disappearance shows that the choice has gone into
    // the cell.
    QTRY_VERIFY(!m_w->cmbPrint->isVisible());
    reactivate();
}

// Closes the window as its title-bar button does; true when it went.
bool TestMilkWindow::closeByUser()
{
    QCloseEvent event;
    // Marked as spontaneous, the event looks like one from the window system and not like a
    // close() from the program. If a tab has unsaved changes, the answer to the question must
    // already be in m_answer->boxButtons.
    SendSpontaneousClose(m_w.get(), &event);
    QCoreApplication::processEvents();
    // The answer is read from the window itself, not from the event's accepted flag: refusing the
    // question leaves it visible.
    return !m_w->isVisible();
}

// Carries out one command from press to end of transfer. btnRead and btnWrite work on the tab that
// is shown, so the commands for one area open its tab first, and that tab stays open afterwards.
void TestMilkWindow::run(Command command)
{
    switch (command) {
    // Opens no tab of its own: it counts on the main tab being shown, as it is in a new window.
    case ReadMain:
        press(m_w->btnRead);
        break;
    case ReadPrint:
        openTab(m_w->TabPrint);
        press(m_w->btnRead);
        break;
    case ReadIndicator:
        openTab(m_w->TabExtInd);
        press(m_w->btnRead);
        break;
    case ReadLog:
        openTab(m_w->TabLastMeas);
        press(m_w->btnRead);
        break;
    case WritePrint:
        openTab(m_w->TabPrint);
        press(m_w->btnWrite);
        break;
    case ReadFull:
        press(m_w->btnReadFull);
        break;
    case SetTime:
        press(m_w->btnSetTime);
        break;
    }
    waitIdle();
}

// The window as it stands before anything was exchanged with the analyzer: captions, table sizes,
// which buttons are enabled on which tab, and how the layout follows a new size.
void TestMilkWindow::startState()
{
    TForm2 &w = *m_w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Конфигуратор"));
    QCOMPARE(w.PageControl1->currentWidget(), w.TabMain);
    QCOMPARE(w.ComboBox1->currentText(), m_sim.portName());
    QCOMPARE(w.btnRead->text(), QStringLiteral("Читать из прибора"));
    QCOMPARE(w.btnReadFull->text(), QStringLiteral("Сделать полный снимок прибора"));
    QCOMPARE(w.PageControl1->tabText(3), QStringLiteral("Измерения"));
    QCOMPARE(w.GridPrint->Cells(1, 0), QStringLiteral("  Текст"));
    QCOMPARE(w.GridPrint->Cells(0, 49), QStringLiteral("49"));
    // Row 0 holds the captions, so the 49 lines of the template are rows 1 to 49.
    QCOMPARE(w.GridPrint->RowCount(), 50);
    QCOMPARE(w.GridLastMeas->ColCount(), 6);
    QCOMPARE(w.GridLastMeas->Cells(0, 0), QStringLiteral("№ ст"));
    QCOMPARE(w.cmbPrint->count(), 15);
    QCOMPARE(w.cmbExtInd4->currentText(), QStringLiteral("Температура"));
    // There is nothing to save until a full snapshot has been taken.
    QVERIFY(!w.btnSaveFull->isEnabled());
    QVERIFY(!w.Gauge1->isVisible());
    // The list is laid over a cell of this table, so the rows must be as high as the list.
    QCOMPARE(w.GridPrint->DefaultRowHeight(), w.cmbPrint->height());
    // No designer placeholder is left on screen.
    for (QAbstractButton *b : w.findChildren<QAbstractButton *>())
        QVERIFY2(!b->text().startsWith(QLatin1String("btn")), qPrintable(b->text()));
    for (QLabel *l : w.findChildren<QLabel *>())
        QVERIFY2(!l->text().startsWith(QLatin1String("Label")), qPrintable(l->text()));
    // Buttons by tab.
    QVERIFY(!w.btnWrite->isEnabled() && !w.btnOpen->isEnabled() && !w.btnSave->isEnabled());
    openTab(w.TabLastMeas);
    // Measurements can be saved to a file, but not opened from one or written to the analyzer.
    QVERIFY(!w.btnWrite->isEnabled() && !w.btnOpen->isEnabled() && w.btnSave->isEnabled());
    openTab(w.TabPrint);
    QVERIFY(w.btnWrite->isEnabled() && w.btnOpen->isEnabled() && w.btnSave->isEnabled());
    // The layout stretches: panel on the right, gauge row at the bottom.
    w.resize(900, 600);
    // QRect::right() is left plus width minus 1, so a panel that touches the window's edge ends at
    // width - 1. The wait gives the resize time to reach the layout.
    QTRY_COMPARE(w.Panel1->geometry().right(), w.width() - 1);
    QCOMPARE(w.Panel1->width(), 185);
    // The panel keeps its 185 pixels and the tabs get the rest, 900 - 185 = 715.
    QCOMPARE(w.PageControl1->width(), 900 - 185);
    QCOMPARE(w.GridPrint->ColWidths(2), qRound(w.GridPrint->DefaultColWidth() * 3.5));
    // The text column takes what the number and choice columns leave of the viewport, less 2
    // pixels.
    QCOMPARE(w.GridPrint->ColWidths(1),
             w.GridPrint->viewport()->width() - w.GridPrint->ColWidths(0) - w.GridPrint->ColWidths(2) - 2);
}

// Follows one full snapshot from the press to the filled tabs: first the state while it runs, then
// the image against the analyzer's memory, then each view against that image.
void TestMilkWindow::fullSnapshotFillsTheViews()
{
    TForm2 &w = *m_w;
    const DeviceImage image = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    press(w.btnReadFull);
    // The press returns while the transfer is still running, which is what makes the checks of the
    // running state possible.
    QVERIFY(w.EEP1->Busy());
    QCOMPARE(w.btnReadFull->text(), kStop);
    QVERIFY(w.Gauge1->isVisible());
    QCOMPARE(w.Gauge1->ForeColor(), w.palette().color(QPalette::Active, QPalette::Highlight));
    // Waits for the gauge to move, so progress is seen during the transfer and not just at its
    // end.
    QTRY_VERIFY(w.Gauge1->value() > 0);
    waitIdle();

    QCOMPARE(m_answer->texts(), QStringList());
    QVERIFY(!w.Gauge1->isVisible());
    QCOMPARE(w.btnReadFull->text(), QStringLiteral("Сделать полный снимок прибора"));
    QVERIFY(w.EEP1->Image == image);
    // A full snapshot shows the firmware code itself; reading the main tab shows a model name in
    // the same label, tamris47 for this analyzer.
    QCOMPARE(w.versProg->text(), QStringLiteral("v4701"));
    QVERIFY(w.btnSaveFull->isEnabled());
    // The print, indicator and log views.
    const PrintTemplateView view = DecodePrintTemplate(image);
    // The expected texts come from decoding the image, so the table must agree with
    // DecodePrintTemplate on every line. Entry 0 of the view is left out because row 0 is the
    // caption row.
    for (int r = 1; r < 50; ++r) {
        QCOMPARE(w.GridPrint->Cells(1, r), view.text[r]);
        QCOMPARE(w.GridPrint->Cells(2, r), view.choice[r]);
    }
    QCOMPARE(w.SpinEdit2->value(), 3);
    QCOMPARE(w.cmbExtInd1->currentText(), QStringLiteral("Температура"));
    QCOMPARE(w.cmbExtInd3->currentText(), QStringLiteral("Белок"));
    QCOMPARE(w.cmbExtInd4->currentText(), QStringLiteral("СОМО"));
    // The table had 6 columns before; the number of columns follows the data that was read.
    QCOMPARE(w.GridLastMeas->ColCount(), 11);
    // One caption row and 16 measurements, so row 16 below is the last one.
    QCOMPARE(w.GridLastMeas->RowCount(), 17);
    QCOMPARE(w.GridLastMeas->Cells(1, 0), QStringLiteral("№ гр."));
    QCOMPARE(w.GridLastMeas->Cells(9, 0), QStringLiteral("Время"));
    QCOMPARE(w.GridLastMeas->Cells(9, 1), QStringLiteral("08:15"));
    QCOMPARE(w.GridLastMeas->Cells(10, 16), QStringLiteral("13/03/15"));
    // The log columns share the width.
    QCOMPARE(w.GridLastMeas->DefaultColWidth(), w.GridLastMeas->viewport()->width() / 11 - 1);
    // The network rows compare with this snapshot of the same analyzer.
    m_overPty = std::make_pair(w.EEP1->Image, shownViews());
}

// What the window shows after a snapshot: the firmware code and every view.
QStringList TestMilkWindow::shownViews() const
{
    QStringList texts{m_w->versProg->text(), QString::number(m_w->SpinEdit2->value())};
    // Caption rows go into the list too. A table with another number of rows or columns gives a
    // list of another length, so a comparison of two such lists also catches a changed shape.
    for (TColorStringGrid *grid : {m_w->GridPrint, m_w->GridLastMeas})
        for (int r = 0; r < grid->RowCount(); ++r)
            for (int c = 0; c < grid->ColCount(); ++c)
                texts << grid->Cells(c, r);
    for (QComboBox *list : {m_w->cmbExtInd1, m_w->cmbExtInd2, m_w->cmbExtInd3, m_w->cmbExtInd4})
        texts << list->currentText();
    return texts;
}

// Lets the transport be a column type of the test table and be fetched back from it.
Q_DECLARE_METATYPE(SimTransport)

void TestMilkWindow::fullSnapshotOverTheNetwork_data()
{
    QTest::addColumn<SimTransport>("transport");
    QTest::newRow("raw TCP") << SimTransport::RawTcp;
    QTest::newRow("Telnet") << SimTransport::Rfc2217;
}

// The way to the analyzer must make no difference: the image and views read over the network have
// to equal those read over the pseudo-terminal.
void TestMilkWindow::fullSnapshotOverTheNetwork()
{
    QFETCH(SimTransport, transport);
    // Over the pseudo-terminal once for both rows (fullSnapshotFillsTheViews
    // keeps its own): init() gives each the same analyzer.
    if (!m_overPty) {
        // Reached when no earlier test or row has stored the comparison snapshot, for instance
        // when this test is run by itself.
        press(m_w->btnReadFull);
        waitIdle();
        QCOMPARE(m_answer->texts(), QStringList());
        m_overPty = std::make_pair(m_w->EEP1->Image, shownViews());
    }
    const DeviceImage overPty = m_overPty->first;
    const QStringList viewsOverPty = m_overPty->second;

    // A second simulator that gets the image and version of the first, so any difference found
    // below comes from the transport.
    SimAnalyzer server(SimAnalyzer::Model::Milk);
    server.setImage(m_sim.image());
    server.setVersion(m_sim.version());
    QString error;
    QVERIFY2(server.startNetwork(transport, 0, &error), qPrintable(error));
    // A fresh window; the user types the URL into the port field.
    m_w = std::make_unique<TForm2>(QStringList{m_sim.portName()});
    m_w->show();
    reactivate();
    QVERIFY(m_w->ComboBox1->isEditable());
    const int listed = m_w->ComboBox1->count();
    m_w->ComboBox1->lineEdit()->selectAll();
    // The text is typed key by key, since typing into an editable list could add entries or change
    // them; the two checks below compare the list with its state before.
    QTest::keyClicks(m_w->ComboBox1->lineEdit(), server.portName());
    QCOMPARE(m_w->ComboBox1->count(), listed); // the local list stays as it was
    QCOMPARE(m_w->ComboBox1->itemText(0), m_sim.portName());
    press(m_w->btnReadFull);
    waitIdle();
    QCOMPARE(m_answer->texts(), QStringList());
    // Version, clock and transfer on the click's one connection.
    QCOMPARE(server.connections(), 1);
    QVERIFY(m_w->EEP1->Image == overPty);
    QCOMPARE(shownViews(), viewsOverPty);
}

// The analyzer will answer 300 ms late. An allowance of 400 ms covers that and no box comes up; an
// allowance of 0 counts the same as none.
void TestMilkWindow::readAllowanceFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("allowance"); // null: not set
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("none") << QByteArray() << QStringList{QStringLiteral("Прибор не отвечает")};
    QTest::newRow("0") << QByteArray("0") << QStringList{QStringLiteral("Прибор не отвечает")};
    QTest::newRow("400") << QByteArray("400") << QStringList();
}

void TestMilkWindow::readAllowanceFromTheEnvironment()
{
    // Answers 300 ms late: too late without an allowance.
    QFETCH(QByteArray, allowance);
    QFETCH(QStringList, boxes);
    // A null array means that the variable is not set at all, which is a different case from the
    // text 0.
    if (allowance.isNull())
        qunsetenv("VARNEX_READ_ALLOWANCE_MS");
    else
        qputenv("VARNEX_READ_ALLOWANCE_MS", allowance);
    m_w = std::make_unique<TForm2>(QStringList{m_sim.portName()}); // the window takes it when it is made
    qunsetenv("VARNEX_READ_ALLOWANCE_MS");
    m_w->show();
    reactivate();
    SimFaults late;
    late.delayMs = 300;
    m_sim.setFaults(late);
    // A mark that no analyzer sends: if it is still there after the read, the label was not
    // touched.
    m_w->versProg->setText(QStringLiteral("before"));
    run(ReadMain);
    QCOMPARE(m_answer->texts(), boxes);
    QCOMPARE(m_w->versProg->text(), boxes.isEmpty() ? QStringLiteral("tamris47") : QStringLiteral("before"));
    // The delay is taken away first, so it does not carry over into the exchanges that follow.
    m_sim.setFaults({});
    // A late answer left behind is waited out before the next test's exchange.
    TComPort::WaitOutGuard(m_sim.portName());
}

// The first letter picks the name and the digits are carried over: v47 gives tamris47, r48 gives
// damvar48. An unknown letter leaves the label as it was.
void TestMilkWindow::modelLabels_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("label");
    QTest::newRow("v, 7") << QByteArray("v47") << QStringLiteral("tamris47");
    QTest::newRow("v, 8") << QByteArray("v48") << QStringLiteral("tamris48");
    QTest::newRow("r") << QByteArray("r48") << QStringLiteral("damvar48");
    QTest::newRow("s") << QByteArray("s48") << QStringLiteral("rovis48");
    QTest::newRow("other keeps the label") << QByteArray("x47") << QStringLiteral("before");
}

void TestMilkWindow::modelLabels()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, label);
    // The code lies in the analyzer's memory from cell 2040 on: for r48 the cells 2040, 2041 and
    // 2042 get r, 4 and 8. What follows in memory stays as it was.
    for (int i = 0; i < code.size(); ++i)
        m_sim.setByte(2040 + i, std::uint8_t(code[i]));
    m_w->versProg->setText(QStringLiteral("before"));
    run(ReadMain);
    QCOMPARE(m_answer->texts(), QStringList());
    QCOMPARE(m_w->versProg->text(), label);
}

void TestMilkWindow::stopWithItsOwnButton_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("full snapshot") << int(ReadFull);
    QTest::newRow("print read") << int(ReadPrint);
    QTest::newRow("print write") << int(WritePrint);
}

// The button that started a transfer is the one that stops it. Checks for two reads and a write
// that the other buttons have no effect meanwhile, and what is left in the window and in the
// analyzer after the stop.
void TestMilkWindow::stopWithItsOwnButton()
{
    QFETCH(int, command);
    TForm2 &w = *m_w;
    SimFaults slow;
    // Slows the answers down so that the transfer is still running when the clicks below come.
    slow.delayMs = 3;
    m_sim.setFaults(slow);
    QPushButton *own = command == ReadFull ? w.btnReadFull : command == ReadPrint ? w.btnRead : w.btnWrite;
    if (command != ReadFull)
        openTab(w.TabPrint);
    // A copy, to be compared after the stop.
    const DeviceImage imageBefore = w.EEP1->Image;
    press(own);
    QVERIFY(w.EEP1->Busy());
    QCOMPARE(own->text(), kStop);
    // A write shows a red gauge, a read the highlight colour of the palette.
    QCOMPARE(w.Gauge1->ForeColor(),
             command == WritePrint ? QColor(Qt::red) : w.palette().color(QPalette::Active, QPalette::Highlight));
    // The other buttons neither stop it nor start anything.
    for (QPushButton *other : {w.btnRead, w.btnWrite, w.btnReadFull, w.btnSetTime})
        if (other != own)
            other->click();
    // Still the same transfer, and no box: the clicks on the other buttons were swallowed without
    // a word.
    QVERIFY(w.EEP1->Busy());
    QCOMPARE(m_answer->texts(), QStringList());
    // Stopped once the analyzer has taken a cell: on a loaded machine the
    // worker may not have sent one yet, and a write stopped before its
    // first cell rightly says that nothing changed.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.cellExchanges() > 0, 10000);
    // The second press of the same button, whose caption now offers the stop.
    press(own);
    waitIdle();
    // The user's own stop is no error: a notice on the status line.
    QCOMPARE(m_answer->texts(), QStringList());
    QVERIFY2(w.StatusText->text().startsWith(QStringLiteral("Остановлено")), qPrintable(w.StatusText->text()));
    QCOMPARE(own->text() == kStop, false);
    // The print template alone has 1229 - 192 + 1 = 1038 cells and a full snapshot has more, so a
    // count below 1000 shows that the transfer really broke off.
    QVERIFY(m_sim.cellExchanges() < 1000);
    if (command != WritePrint) // a stopped read leaves the image as it was
        QVERIFY(w.EEP1->Image == imageBefore);
    // A stopped write has changed the analyzer and says how far it got.
    static const QRegularExpression written(
        QStringLiteral("^Остановлено \\(выполнено \\d+ %\\); записано (\\d+) из 1038 ячеек; область прибора неполна$"));
    const QRegularExpressionMatch m = written.match(w.StatusText->text());
    QVERIFY2(m.hasMatch() == (command == WritePrint), qPrintable(w.StatusText->text()));
    // The number told to the user must be the number of cells the analyzer took, not the number
    // the window meant to send.
    if (command == WritePrint)
        QCOMPARE(m.captured(1).toInt(), m_sim.cellExchanges());
    // The firmware code is shown after a finished snapshot; a stopped one leaves the label empty.
    QCOMPARE(w.versProg->text(), QString());
}

void TestMilkWindow::setClock()
{
    // A date far in the past, so that the check against the computer's time below cannot pass
    // unless the clock was set.
    m_sim.setClock(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    run(SetTime);
    QCOMPARE(m_answer->texts(), QStringList());
    QCOMPARE(m_sim.lastSetClockBytes().size(), 8);
    QVERIFY(qAbs(m_sim.clock().secsTo(QDateTime::currentDateTime())) < 5);
    // With code 4 the window reads the clock back after setting it, so its own value is the new
    // time as well. Five seconds leave room for the exchange.
    QVERIFY(qAbs(wire::fromDateTimeValue(m_w->DeviceTime).secsTo(QDateTime::currentDateTime())) < 5);
    // The date and the two spaces after it are compared; the time behind them moves on during the
    // test.
    QVERIFY2(m_w->IndTime->text().startsWith(shownDate(QDate::currentDate()) + QStringLiteral("  ")),
             qPrintable(m_w->IndTime->text()));

    // Code 2: a plain box and no read back.
    m_sim.setVersion(2);
    m_sim.setClock(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    // The reading left by the first part is wiped from the value and from the label, so that an
    // empty label at the end proves that no clock was read back.
    m_w->DeviceTime = 0;
    m_w->ShowClock(0);
    run(SetTime);
    // The first part raised no box, so this is the first one in the record.
    QCOMPARE(m_answer->texts(), QStringList{QStringLiteral("Время и дата установлены")});
    QCOMPARE(m_answer->boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(m_answer->boxes[0].title, QApplication::applicationDisplayName());
    QVERIFY(qAbs(m_sim.clock().secsTo(QDateTime::currentDateTime())) < 5);
    QCOMPARE(m_w->IndTime->text(), QString());
}

// Silence at the read-back comes after the analyzer took the new time, silence at the set command
// before it; the second column tells which of the two clocks to expect.
void TestMilkWindow::setClockUnanswered_data()
{
    QTest::addColumn<int>("silentCommand");
    QTest::addColumn<bool>("clockSet");
    QTest::addColumn<QString>("box");
    QTest::newRow("read-back unanswered")
        << int(wire::CmdReadClock) << true << "Время и дата установлены, проверка не прочитана";
    QTest::newRow("set unanswered") << int(wire::CmdSetClock) << false << "Прибор не отвечает";
}

// A version-3 analyzer checks a set clock by reading it back: a set that was
// confirmed is never reported as failed, and an unchecked clock is not shown.
void TestMilkWindow::setClockUnanswered()
{
    QFETCH(int, silentCommand);
    QFETCH(bool, clockSet);
    QFETCH(QString, box);
    m_sim.setVersion(3);
    // Without the allowance given by init() the silence is reported sooner.
    m_w->EEP1->ReadAllowanceMs = 0;
    const QDateTime old(QDate(2000, 1, 1), QTime(0, 0));
    m_sim.setClock(old);
    // Puts the old time on screen, to see later whether it stays or goes.
    run(ReadMain);
    const QString oldShown = m_w->IndTime->text();
    QVERIFY2(oldShown.startsWith(shownDate(old.date())), qPrintable(oldShown));
    // Empties the status line, so whatever it holds at the end was written by the set command.
    m_w->StatusText->clear();
    SimFaults faults;
    faults.silentCommand = silentCommand;
    m_sim.setFaults(faults);
    run(SetTime);
    QCOMPARE(m_answer->texts(), QStringList{box});
    QCOMPARE(m_answer->boxes[0].icon, clockSet ? QMessageBox::Warning : QMessageBox::Critical);
    QCOMPARE(m_w->StatusText->text(),
             clockSet ? QStringLiteral("Готово: время установлено, проверка не прочитана") : QString());
    // Compares two truth values: the clock is near the computer's time exactly in the row where
    // the set command was answered.
    QCOMPARE(qAbs(m_sim.clock().secsTo(QDateTime::currentDateTime())) < 5, clockSet);
    // The old reading is wrong once the set went through; unchecked, none is shown.
    QCOMPARE(m_w->IndTime->text(), clockSet ? QString() : oldShown);
}

void TestMilkWindow::portSharedWithVarnex_data()
{
    QTest::addColumn<QStringList>("second"); // while the window has the port
    QTest::addColumn<QStringList>("holder"); // has the port when the window comes
    QTest::addColumn<QString>("holderName");
    QTest::newRow("varnex") << QStringList{QStringLiteral("version"), QStringLiteral("--port"),
                                           QStringLiteral("%PORT%")}
                            << QStringList{QStringLiteral("read"),          QStringLiteral("--port"),
                                           QStringLiteral("%PORT%"),        QStringLiteral("--range"),
                                           QStringLiteral("0..399"),        QStringLiteral("-o"),
                                           QStringLiteral("%DIR%/held.bin")}
                            << QStringLiteral("varnex read");
    // The same command serves in both roles, first refused while the window has the port, then
    // holding it. The marks for port and directory are filled in by expand() once they are known.
    const QStringList pull = {QStringLiteral("archive"), QStringLiteral("pull"), QStringLiteral("--port"),
                              QStringLiteral("%PORT%"),  QStringLiteral("--db"), QStringLiteral("%DIR%/a.sqlite")};
    QTest::newRow("archive pull") << pull << pull << QStringLiteral("varnex archive pull");
}

// The window and the command-line tool (a timed archive pull too) never
// talk to the analyzer at the same time: whoever comes second is refused at
// once and told who has the port; the first one's work is whole.
void TestMilkWindow::portSharedWithVarnex()
{
    QFETCH(QStringList, second);
    QFETCH(QStringList, holder);
    QFETCH(QString, holderName);
    // The list is taken by value because replaceInStrings changes it in place; the fetched rows
    // keep their marks.
    const auto expand = [this](QStringList args) {
        return args.replaceInStrings(QStringLiteral("%PORT%"), m_sim.portName())
            .replaceInStrings(QStringLiteral("%DIR%"), m_dir.path());
    };
    TForm2 &w = *m_w;
    const QString varnex = QStringLiteral(VARNEX_EXECUTABLE);
    // Code 3: a shorter snapshot holds the port as a whole image does.
    m_sim.setVersion(3);
    SimFaults slow;
    slow.delayMs = 5;
    m_sim.setFaults(slow);
    press(w.btnReadFull);
    QVERIFY(w.EEP1->Busy());
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.cellExchanges() > 0, 10000);
    const testsupport::ProgramRun refused = testsupport::runProgram(varnex, expand(second), 60000);
    // Still busy after the tool has ended: it was refused during the window's transfer, not after
    // it.
    QVERIFY(w.EEP1->Busy());
    // The delay has done its work, so the rest of the snapshot may run at full speed.
    m_sim.setFaults(SimFaults{});
    waitIdle();
    QCOMPARE(refused.exitCode, 1);
    // The message names the holder of the port by program name and process number, and here the
    // holder is this test program.
    QCOMPARE(refused.errText(), QStringLiteral("varnex: Порт занят: %1 (процесс %2)\n")
                                    .arg(QCoreApplication::applicationName())
                                    .arg(QCoreApplication::applicationPid()));
    QCOMPARE(m_answer->texts(), QStringList());
    // The snapshot with code 3 ends before the whole image does, so the comparison stops at its
    // last cell.
    QCOMPARE(slice(w.EEP1->Image, 0, kSnapshotMiddle.last),
             slice(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk), 0, kSnapshotMiddle.last));

    // Now varnex has it, in the middle of a transfer.
    QSemaphore firstCell;
    // Longer delays than before, to keep the tool busy while the window tries to get the port.
    slow.delayMs = 20;
    m_sim.setFaults(slow);
    // The listener refers to a local variable of this test, so it must be taken away before the
    // test returns.
    m_sim.setCellListener([&firstCell] { firstCell.release(); });
    const QStringList holder_args = holder;
    QProcess holding;
    holding.start(varnex, expand(holder_args));
    QVERIFY(holding.waitForStarted(30000));
    // Blocks without running the event loop, so the release has to come from another thread. Once
    // it does, the tool has the port and has moved a cell.
    const bool started = firstCell.tryAcquire(1, 60000);
    // Removed before the check below, because a failing QVERIFY returns at once and would leave
    // the simulator with a reference to a semaphore that is gone.
    m_sim.setCellListener(nullptr);
    QVERIFY(started);
    run(ReadMain);
    // The tool is still at work after the window's attempt, so the refusal cannot stem from a port
    // left behind.
    QCOMPARE(holding.state(), QProcess::Running);
    m_sim.setFaults(SimFaults{});
    QCOMPARE(m_answer->texts(), QStringList{QStringLiteral("Ошибка открытия порта\nПорт занят: %1 (процесс %2)")
                                                .arg(holderName)
                                                .arg(holding.processId())});
    QVERIFY(holding.waitForFinished(60000));
    // The window's attempt did not disturb the tool: it ends without an error and, below, its data
    // are whole.
    QCOMPARE(holding.exitCode(), 0);
    if (holder.first() == QLatin1String("read")) {
        QCOMPARE(readFile(m_dir.filePath(QStringLiteral("held.bin"))),
                 slice(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk), 0, 399));
    } else {
        // The pull stored its records: the archive says it is healthy.
        QCOMPARE(testsupport::runProgram(varnex,
                                         expand({QStringLiteral("archive"), QStringLiteral("status"),
                                                 QStringLiteral("--db"), QStringLiteral("%DIR%/a.sqlite")}),
                                         60000)
                     .exitCode,
                 0);
    }

    // Free again once it has ended.
    m_answer->boxes.clear();
    reactivate();
    run(ReadMain);
    QCOMPARE(m_answer->texts(), QStringList());
}

void TestMilkWindow::snapshotFileName()
{
    m_sim.setVersion(1);
    m_sim.setDeviceNumber(5);
    // The window's number field is set to the number given to the analyzer; it is also the first
    // part of the proposed file name.
    m_w->NumberEdit1->setValue(5);
    run(ReadFull);
    QVERIFY(m_w->btnSaveFull->isEnabled());

    const QString base = m_dir.filePath(QStringLiteral("snap"));
    m_answer->queueFileName(base);
    // Taken on both sides of the press, because the minute can change while the dialog comes up; a
    // name made from either time is right.
    const QDateTime before = QDateTime::currentDateTime();
    press(m_w->btnSaveFull);
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(m_answer->dialogs.size(), 1);
    const GuiAnswerer::Dialog d = m_answer->dialogs[0];
    QVERIFY(d.save);
    QCOMPARE(d.nameFilters, QStringList{QStringLiteral("двоичные файлы (*.bin)")});
    QCOMPARE(d.defaultSuffix, QStringLiteral("bin"));
    // Device number, date and time without leading zeros.
    const auto name = [](const QDateTime &t) {
        // Single format letters give numbers without padding, so five past nine ends the name with
        // 9-5.
        return QStringLiteral("5_") + t.toString(QStringLiteral("yyyy-M-d_H-m"));
    };
    QVERIFY2(d.proposedName == name(before) || d.proposedName == name(after), qPrintable(d.proposedName));
    QVERIFY(d.proposedName.startsWith(QStringLiteral("5_")));
    // The answerer gave a name without an extension, and the file is found with .bin added.
    const QByteArray saved = readFile(base + QStringLiteral(".bin"));
    // The file has the size of a whole image, though only its first 2048 bytes are compared with
    // the analyzer's memory.
    QCOMPARE(saved.size(), kImageSize);
    QCOMPARE(saved.left(2048), slice(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk), 0, 2047));

    // A file that cannot be written.
    m_answer->clear();
    m_answer->queueFileName(m_dir.filePath(QStringLiteral("missing/dir/snap.bin")));
    press(m_w->btnSaveFull);
    checkWriteFileError();
}

// Edits one line of the template in all its parts and follows it into the analyzer: the text is
// typed into the cell, the placeholder picked from the list, the number of copies set in its
// field.
void TestMilkWindow::printTemplateReadEditWrite()
{
    TForm2 &w = *m_w;
    DeviceImage expected = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    run(ReadPrint);
    const PrintTemplateView shownView = DecodePrintTemplate(expected);
    QCOMPARE(w.GridPrint->Cells(1, 1), shownView.text[1]);
    QCOMPARE(w.GridPrint->Cells(2, 2), shownView.choice[2]);

    // Edit line 1's text in place, as typed.
    TColorStringGrid *grid = w.GridPrint;
    const QRect cell = grid->CellRect(1, 1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->viewport()->mapFrom(grid, cell.center()));
    // The double click opens the cell's editor, which appears as a child of the grid's viewport.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->viewport()->mapFrom(grid, cell.center()));
    QLineEdit *editor = nullptr;
    // The assignment is part of the condition, so it is made again at each try until the editor
    // exists.
    QTRY_VERIFY((editor = grid->viewport()->findChild<QLineEdit *>()) && editor->isVisible());
    editor->selectAll();
    for (QChar c : QStringLiteral("ИТОГ")) // typed key by key (keyClicks is Latin-1 only)
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
    // Return closes the editor and puts its text into the cell.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(grid->Cells(1, 1), QStringLiteral("ИТОГ"));
    // And give it a placeholder with the in-place list.
    chooseInList(1, 10); // <СМО>
    QCOMPARE(grid->Cells(2, 1), QStringLiteral("<СМО>"));
    QCOMPARE(w.cmbPrint->isVisible(), false);
    w.SpinEdit3->setValue(2);

    m_sim.clearLog();
    press(w.btnWrite);
    waitIdle();
    QCOMPARE(m_answer->texts(), QStringList());

    // Makes the same three changes to the decoded template and encodes them into the original
    // image with version code 4. Comparing whole images afterwards also shows that no cell outside
    // the template was changed.
    PrintTemplateView view = shownView;
    view.text[1] = QStringLiteral("ИТОГ");
    view.choice[1] = QStringLiteral("<СМО>");
    view.copies = 2;
    QVERIFY(EncodePrintTemplate(expected, view, 4).ok);
    QCOMPARE(slice(m_sim.image(), 0, kImageSize - 1), slice(expected, 0, kImageSize - 1));
    // Line 1 in code page 866, then the placeholder pair of <СМО> (15).
    QCOMPARE(slice(m_sim.image(), 201, 206), QByteArray("\x88\x92\x8e\x83\x00\x0f", 6));
    // The number of copies is the first cell of the print area, which runs from 192 to 1229.
    QCOMPARE(m_sim.byte(192), 2);
}

// A placeholder the analyzer's version does not know must stop the write before the first cell
// goes out, and the window must lead the user to the row in question.
void TestMilkWindow::printPlaceholderRefused()
{
    TForm2 &w = *m_w;
    m_sim.setVersion(3);
    run(ReadPrint);
    chooseInList(3, 9); // <Соли>
    m_sim.clearLog();
    const QByteArray before = slice(m_sim.image(), 0, kImageSize - 1);
    press(w.btnWrite);
    waitIdle();
    QCOMPARE(m_answer->texts(), QStringList{QStringLiteral("Параметр <Соли> не существует в этой версии прибора")});
    // Not a single cell was exchanged, so the template was checked as a whole before the transfer.
    QCOMPARE(m_sim.cellExchanges(), 0);
    QCOMPARE(slice(m_sim.image(), 0, kImageSize - 1), before);
    // The list is up over the refused row's choice.
    QCOMPARE(w.GridPrint->Row(), 3);
    QCOMPARE(w.GridPrint->Col(), 2);
    QTRY_VERIFY(w.cmbPrint->isVisible());
    QCOMPARE(w.cmbPrint->currentText(), QStringLiteral("<Соли>"));
    // CellRect counts from the corner of the grid. Adding the grid's position gives coordinates of
    // the parent, in which the list is placed.
    const QRect cell = w.GridPrint->CellRect(2, 3).translated(w.GridPrint->pos());
    QCOMPARE(w.cmbPrint->geometry().topLeft(), cell.topLeft() + QPoint(1, 1));
    // With code 4 the same template goes out, <Соли> as parameter code 14.
    m_sim.setVersion(4);
    press(w.btnWrite);
    waitIdle();
    // The count is still 1, the box of the refused try: the second write raised none.
    QCOMPARE(m_answer->texts().size(), 1);
    // The pair 00 0E is the placeholder and 0D 0A the line end after it. It is looked for anywhere
    // in the print area.
    QVERIFY(slice(m_sim.image(), 192, 1229).contains(QByteArray("\x00\x0e\x0d\x0a", 4)));
}

// Turning the wheel over the list, open or closed, must scroll the table behind it and put the
// list away, with neither the entry nor the cell changed.
void TestMilkWindow::wheelOverListScrollsGrid()
{
    TForm2 &w = *m_w;
    run(ReadPrint);
    // A small window, so that the rows do not all fit and the scroll bar has somewhere to go; its
    // maximum is checked below before the wheel is turned.
    w.resize(685, 481);
    chooseInList(1, 0);
    // Bring the list up again and turn the wheel over its open drop-down.
    const QRect cell = w.GridPrint->CellRect(2, 2);
    QTest::mouseClick(w.GridPrint->viewport(), Qt::LeftButton, {},
                      w.GridPrint->viewport()->mapFrom(w.GridPrint, cell.center()));
    QTRY_VERIFY(w.cmbPrint->isVisible());
    // Entry and cell text are kept from before the wheel, which would step through the entries of
    // an ordinary list.
    const int index = w.cmbPrint->currentIndex();
    const QString cellText = w.GridPrint->Cells(2, 2);
    w.cmbPrint->showPopup();
    QAbstractItemView *view = w.cmbPrint->view();
    QTRY_VERIFY(view->isVisible());
    QScrollBar *bar = w.GridPrint->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    const int scrolled = bar->value();
    const QPoint local = view->viewport()->rect().center();
    // An angle of -120 is one notch of the wheel towards the user, so the table has to scroll
    // down. The event carries no pixel distance.
    QWheelEvent wheel(local, view->viewport()->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QTRY_VERIFY(bar->value() > scrolled);
    QCOMPARE(w.cmbPrint->currentIndex(), index);
    QVERIFY(!w.cmbPrint->isVisible());
    QCOMPARE(w.GridPrint->Cells(2, 2), cellText);
    reactivate();
    // With the list gone the focus belongs to the table, so that its keys work again.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.GridPrint));

    // Over the closed list as well.
    QTest::mouseClick(w.GridPrint->viewport(), Qt::LeftButton, {},
                      w.GridPrint->viewport()->mapFrom(w.GridPrint, w.GridPrint->CellRect(2, 5).center()));
    QTRY_VERIFY(w.cmbPrint->isVisible());
    const int index2 = w.cmbPrint->currentIndex();
    const int scrolled2 = bar->value();
    const QPoint mid = w.cmbPrint->rect().center();
    QWheelEvent wheel2(mid, w.cmbPrint->mapToGlobal(mid), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.cmbPrint, &wheel2);
    QTRY_VERIFY(bar->value() > scrolled2);
    QCOMPARE(w.cmbPrint->currentIndex(), index2);
    QVERIFY(!w.cmbPrint->isVisible());
}

// Keys as a person presses them: to the widget that has the focus.
static void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    // With no focus widget the key has nowhere to go; returning here marks the test as failed
    // instead of passing a null pointer on.
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

// Moving through the list with the arrow keys must not touch the cell. Enter takes the entry; Esc
// and a click on another cell both leave the old choice in place.
void TestMilkWindow::arrowKeysOnlyBrowseTheList()
{
    TForm2 &w = *m_w;
    run(ReadPrint);
    TColorStringGrid *grid = w.GridPrint;
    // Text and choice of each row follow one another from row 1 on, so the choice of row r is at 2
    // * (r - 1) + 1: shown[1] for row 1, shown[3] for row 2.
    QStringList shown;
    for (int r = 1; r < grid->RowCount(); ++r)
        shown << grid->Cells(1, r) << grid->Cells(2, r);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->viewport()->mapFrom(grid, grid->CellRect(1, 1).center()));
    // Moves from the text column to the choice column, where the list comes up by itself and takes
    // the focus.
    pressKey(Qt::Key_Right);
    QTRY_VERIFY(w.cmbPrint->isVisible() && w.cmbPrint->hasFocus());
    const int first = w.cmbPrint->findText(grid->Cells(2, 1));
    for (int i = 0; i < 6; ++i)
        pressKey(Qt::Key_Down);
    pressKey(Qt::Key_Up);
    QStringList now;
    for (int r = 1; r < grid->RowCount(); ++r)
        now << grid->Cells(1, r) << grid->Cells(2, r);
    QCOMPARE(now, shown);
    // A changed template would add an asterisk to the caption, so browsing does not count as a
    // change.
    QCOMPARE(w.PageControl1->tabText(w.PageControl1->indexOf(w.TabPrint)), QStringLiteral("Печать"));
    QVERIFY(w.cmbPrint->isVisible());
    // Six steps down end at the last entry at the latest, then one step goes up. With 15 entries
    // and a start at 10, that is min(16, 14) - 1 = 13.
    const int browsed = qMin(first + 6, w.cmbPrint->count() - 1) - 1;
    QCOMPARE(w.cmbPrint->currentIndex(), browsed);

    // Esc leaves the cell; Enter takes the entry browsed to.
    pressKey(Qt::Key_Escape);
    QTRY_VERIFY(!w.cmbPrint->isVisible());
    QCOMPARE(grid->Cells(2, 1), shown[1]);
    QTRY_VERIFY(grid->hasFocus());
    pressKey(Qt::Key_Down); // the grid's own arrow: next row, its list comes up
    QTRY_VERIFY(w.cmbPrint->isVisible() && w.cmbPrint->hasFocus());
    QCOMPARE(grid->Row(), 2);
    // Browses to the first entry, so that there is something that could wrongly be taken when the
    // list is left.
    pressKey(Qt::Key_Home);
    // Leaving the list for another cell takes nothing either.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->viewport()->mapFrom(grid, grid->CellRect(1, 5).center()));
    QTRY_VERIFY(!w.cmbPrint->isVisible());
    QCOMPARE(grid->Cells(2, 2), shown[3]);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->viewport()->mapFrom(grid, grid->CellRect(2, 2).center()));
    QTRY_VERIFY(w.cmbPrint->isVisible() && w.cmbPrint->hasFocus());
    pressKey(Qt::Key_Home);
    pressKey(Qt::Key_Return);
    QTRY_VERIFY(!w.cmbPrint->isVisible());
    // This time Return follows Home, and the first entry is in the cell, while row 1 keeps its
    // choice.
    QCOMPARE(grid->Cells(2, 2), w.cmbPrint->itemText(0));
    QCOMPARE(grid->Cells(2, 1), shown[1]);
    QCOMPARE(w.EEP1->Busy(), false);
}

// Follows the asterisk on the captions of two tabs and the question it brings up on closing, until
// writing one tab and reading the other again clears both.
void TestMilkWindow::changedTabsAreMarkedAndAskedOnClose()
{
    TForm2 &w = *m_w;
    const auto caption = [&w](QWidget *tab) { return w.PageControl1->tabText(w.PageControl1->indexOf(tab)); };
    run(ReadPrint);
    QCOMPARE(caption(w.TabPrint), QStringLiteral("Печать"));
    const QString before = w.GridPrint->Cells(2, 3);
    // Picks an entry other than the present one, 8 if the cell already holds entry 9, so that the
    // choice is a real change.
    chooseInList(3, before == PrintChoices().at(9) ? 8 : 9);
    QCOMPARE(caption(w.TabPrint), QStringLiteral("Печать*"));
    QCOMPARE(caption(w.TabExtInd), QStringLiteral("Внеш.инд"));
    // Queued before the close, which raises the question and needs its answer at once.
    m_answer->boxButtons.enqueue(QMessageBox::No);
    QVERIFY(!closeByUser());
    QCOMPARE(m_answer->boxes.size(), 1);
    QCOMPARE(m_answer->boxes[0].text,
             QStringLiteral("Изменения на вкладке «Печать» не записаны в прибор и не сохранены в файл "
                            "и при закрытии окна будут потеряны.\nЗакрыть окно?"));
    QCOMPARE(m_answer->boxes[0].defaultButton, QMessageBox::No);
    reactivate();

    // The indicator lists as well; both tabs are named.
    openTab(w.TabExtInd);
    w.cmbExtInd2->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(w.cmbExtInd2->hasFocus());
    // On a closed list the arrow key changes the entry directly, and that marks the tab.
    pressKey(Qt::Key_Down);
    QCOMPARE(caption(w.TabExtInd), QStringLiteral("Внеш.инд*"));
    m_answer->boxButtons.enqueue(QMessageBox::No);
    QVERIFY(!closeByUser());
    QCOMPARE(m_answer->texts().last(),
             QStringLiteral("Изменения на вкладках «Печать» и «Внеш.инд» не записаны в прибор и не "
                            "сохранены в файл и при закрытии окна будут потеряны.\nЗакрыть окно?"));
    reactivate();

    // Written or read again: the marks go, and so does the question.
    run(WritePrint);
    QCOMPARE(caption(w.TabPrint), QStringLiteral("Печать"));
    run(ReadIndicator);
    QCOMPARE(caption(w.TabExtInd), QStringLiteral("Внеш.инд"));
    // The number of boxes so far; if it is the same after closing, the window went without asking.
    const int asked = m_answer->boxes.size();
    QVERIFY(closeByUser());
    QCOMPARE(m_answer->boxes.size(), asked);
}

void TestMilkWindow::deviceNumberSelectsOnClickAndCtrlA()
{
    TNumberEdit *field = m_w->NumberEdit1;
    QCOMPARE(field->text(), QStringLiteral("0"));
    // A click anywhere in the field, where the caret would land left of the 0.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(6, field->height() / 2));
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(field->selectedText(), QStringLiteral("0"));
    // The 5 replaces the selected 0; without the selection the two digits would stand side by
    // side.
    pressKey(Qt::Key_5);
    QCOMPARE(field->text(), QStringLiteral("5"));
    // Once typed into, a click places the caret.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(6, field->height() / 2));
    QCOMPARE(field->selectedText(), QString());
    // The field is in use by now and its click selected nothing, so the key combination has to
    // select the content for the 7 to replace it.
    pressKey(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(field->selectedText(), QStringLiteral("5"));
    pressKey(Qt::Key_7);
    QCOMPARE(field->text(), QStringLiteral("7"));
}

// The second of the four choices is unknown to version code 3. The write must stop there with the
// focus on that list, and the analyzer must stay as it was.
void TestMilkWindow::indicatorRefusalStopsTheWrite()
{
    TForm2 &w = *m_w;
    m_sim.setVersion(3);
    openTab(w.TabExtInd);
    w.cmbExtInd1->setCurrentIndex(1); // Жир
    w.cmbExtInd2->setCurrentIndex(6); // Лактоза: not in code 3
    w.cmbExtInd3->setCurrentIndex(4);
    w.cmbExtInd4->setCurrentIndex(2);
    const QByteArray simBefore = slice(m_sim.image(), 0, kImageSize - 1);
    press(w.btnWrite);
    waitIdle();
    QCOMPARE(m_answer->texts(), QStringList{QStringLiteral("Параметр Лактоза не существует в этой версии прибора")});
    // The first choice has got into the window's own image as 54 00; from the refused one on, the
    // cells are zero.
    QCOMPARE(slice(w.EEP1->Image, 180, 187), QByteArray("\x54\x00\x00\x00\x00\x00\x00\x00", 8));
    QCOMPARE(m_sim.cellExchanges(), 0);
    QCOMPARE(slice(m_sim.image(), 0, kImageSize - 1), simBefore);
    reactivate();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.cmbExtInd2));

    // Code 4 knows it: all four go out.
    m_sim.setVersion(4);
    press(w.btnWrite);
    waitIdle();
    QCOMPARE(m_answer->texts().size(), 1);
    // Each choice takes two cells, the first being 0x50 plus four times the entry's index: 1, 6, 4
    // and 2 give 54, 68, 60 and 58. The second is zero.
    QCOMPARE(slice(m_sim.image(), 180, 187), QByteArray("\x54\x00\x68\x00\x60\x00\x58\x00", 8));
}

// The tab is given by its page index. The measurements have just a save row, since opening is
// disabled on that tab.
void TestMilkWindow::fileDialogs_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("print open") << 1 << false << QStringLiteral("файлы для печати (*.prn)") << "prn";
    QTest::newRow("print save") << 1 << true << QStringLiteral("файлы для печати (*.prn)") << "prn";
    QTest::newRow("indicator open") << 2 << false << QStringLiteral("файлы внешней индикации (*.ind)") << "ind";
    QTest::newRow("indicator save") << 2 << true << QStringLiteral("файлы внешней индикации (*.ind)") << "ind";
    QTest::newRow("log save") << 3 << true << QStringLiteral("текстовые файлы (*.txt)") << "txt";
}

void TestMilkWindow::fileDialogs()
{
    QFETCH(int, tab);
    QFETCH(bool, save);
    QFETCH(QString, filter);
    QFETCH(QString, suffix);
    openTab(m_w->PageControl1->widget(tab));
    // A pattern no view would produce, so that the comparison after the cancelled dialog shows any
    // cell that was touched.
    m_w->EEP1->Image.fill(0x5A);
    const DeviceImage before = m_w->EEP1->Image;
    // No file name is queued, and the answerer cancels the dialog.
    press(save ? m_w->btnSave : m_w->btnOpen); // cancelled
    QCOMPARE(m_answer->dialogs.size(), 1);
    QCOMPARE(m_answer->dialogs[0].save, save);
    QCOMPARE(m_answer->dialogs[0].nameFilters, QStringList{filter});
    QCOMPARE(m_answer->dialogs[0].defaultSuffix, suffix);
    QCOMPARE(m_answer->dialogs[0].proposedName, QString());
    QCOMPARE(m_answer->texts(), QStringList());
    QVERIFY(m_w->EEP1->Image == before);
}

void TestMilkWindow::printFileRoundTrip()
{
    TForm2 &w = *m_w;
    run(ReadPrint);
    // Picked without regard to the connected analyzer's version: saving to a file does not refuse
    // it.
    chooseInList(4, 12); // <Ст.гомогенизации>: any analyzer, in a file
    w.SpinEdit1->setValue(3);
    w.SpinEdit2->setValue(4);
    w.SpinEdit3->setValue(5);
    QStringList text, choice;
    for (int r = 1; r < 50; ++r) {
        text << w.GridPrint->Cells(1, r);
        choice << w.GridPrint->Cells(2, r);
    }
    const QString base = m_dir.filePath(QStringLiteral("receipt"));
    m_answer->queueFileName(base); // typed without an extension
    press(w.btnSave);
    QCOMPARE(m_answer->texts(), QStringList());
    const QByteArray file = readFile(base + QStringLiteral(".prn"));
    QCOMPARE(file.size(), kTemplateSize);
    // The file is the print area of the window's image, cell for cell, so saving has also brought
    // the edits into that image.
    QCOMPARE(file, slice(w.EEP1->Image, 192, 1229));

    // Another window opens it.
    m_w.reset();
    m_w = std::make_unique<TForm2>(QStringList{m_sim.portName()});
    m_w->show();
    openTab(m_w->TabPrint);
    m_answer->queueFileName(base + QStringLiteral(".PRN").toLower());
    press(m_w->btnOpen);
    QCOMPARE(m_answer->texts(), QStringList());
    for (int r = 1; r < 50; ++r) {
        QCOMPARE(m_w->GridPrint->Cells(1, r), text[r - 1]);
        QCOMPARE(m_w->GridPrint->Cells(2, r), choice[r - 1]);
    }
    QCOMPARE(m_w->SpinEdit1->value(), 3);
    QCOMPARE(m_w->SpinEdit2->value(), 4);
    QCOMPARE(m_w->SpinEdit3->value(), 5);
}

// Saves the four choices, saves again over the same file, and reads them back after the lists were
// changed.
void TestMilkWindow::indicatorFileRoundTrip()
{
    TForm2 &w = *m_w;
    openTab(w.TabExtInd);
    w.cmbExtInd1->setCurrentIndex(11);
    w.cmbExtInd2->setCurrentIndex(6);
    w.cmbExtInd3->setCurrentIndex(0);
    w.cmbExtInd4->setCurrentIndex(5);
    const QString base = m_dir.filePath(QStringLiteral("display"));
    m_answer->queueFileName(base);
    press(w.btnSave);
    QCOMPARE(m_answer->texts(), QStringList());
    const QByteArray file = readFile(base + QStringLiteral(".ind"));
    // Each pair begins with 0x50 plus four times the index: 11, 6, 0 and 5 give 7C, 68, 50 and 64.
    QCOMPARE(file, QByteArray("\x7c\x00\x68\x00\x50\x00\x64\x00", 8));

    // Saving over it asks first.
    w.cmbExtInd4->setCurrentIndex(4);
    // The consent to overwrite has to wait in the queue before the save is pressed.
    m_answer->boxButtons.enqueue(QMessageBox::Yes);
    m_answer->queueFileName(base + QStringLiteral(".ind"));
    press(w.btnSave);
    QCOMPARE(m_answer->boxes.size(), 1);
    QVERIFY(m_answer->boxes[0].text.contains(QStringLiteral("display.ind")));
    // Index 4 instead of 5 turns the last pair from 64 into 60; the others are as before.
    QCOMPARE(readFile(base + QStringLiteral(".ind")), QByteArray("\x7c\x00\x68\x00\x50\x00\x60\x00", 8));
    m_answer->clear();

    // Moves the lists to an entry the file does not contain, so the texts checked below must come
    // from the file.
    for (QComboBox *list : {w.cmbExtInd1, w.cmbExtInd2, w.cmbExtInd3, w.cmbExtInd4})
        list->setCurrentIndex(1);
    m_answer->queueFileName(base + QStringLiteral(".IND"));
    // A copy with the extension in capitals, which must be accepted like the small one.
    QVERIFY(QFile::copy(base + QStringLiteral(".ind"), base + QStringLiteral(".IND")));
    press(w.btnOpen);
    QCOMPARE(m_answer->texts(), QStringList());
    QCOMPARE(w.cmbExtInd1->currentText(), QStringLiteral("Вых.сигнал"));
    QCOMPARE(w.cmbExtInd2->currentText(), QStringLiteral("Лактоза"));
    QCOMPARE(w.cmbExtInd3->currentText(), QStringLiteral("Температура"));
    QCOMPARE(w.cmbExtInd4->currentText(), QStringLiteral("Белок"));
}

void TestMilkWindow::badSettingFiles_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("why");        // the box's second line
    QTest::newRow("indicator, 7 bytes") << 2 << "short.ind" << QByteArray(7, '\x54') << "Файл короче 8 байт";
    QTest::newRow("indicator, missing") << 2 << "none.ind" << QByteArray() << "Файл не найден";
    // This file has the right length of 1038 bytes, so the extension alone decides. The short one
    // below it lacks a single byte.
    QTest::newRow("print, .txt") << 1 << "template.txt" << QByteArray(1038, '\x41') << "Расширение имени файла не .prn";
    QTest::newRow("print, short") << 1 << "short.prn" << QByteArray(1037, '\x41') << "Файл короче 1038 байт";
    // A longer file is as wrong as a short one: most likely another area's.
    QTest::newRow("indicator, 9 bytes") << 2 << "long.ind" << QByteArray(9, '\x54') << "Файл длиннее 8 байт";
    QTest::newRow("print, longer") << 1 << "long.prn" << QByteArray(2000, '\x41') << "Файл длиннее 1038 байт";
}

// A refused file must leave everything as it was: the image, both setting tabs and the template
// table.
void TestMilkWindow::badSettingFiles()
{
    QFETCH(int, tab);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    TForm2 &w = *m_w;
    run(tab == 1 ? ReadPrint : ReadIndicator); // the tab's view filled
    const QString path = m_dir.filePath(name);
    // Clears away whatever an earlier row may have left; for the row with empty content the path
    // then leads to nothing.
    QFile::remove(path);
    if (!content.isEmpty())
        QVERIFY(writeFile(path, content));
    const DeviceImage imageBefore = w.EEP1->Image;
    // The template table as shown before.
    QStringList textsBefore, choicesBefore;
    for (int r = 1; r < 50; ++r) {
        textsBefore << w.GridPrint->Cells(1, r);
        choicesBefore << w.GridPrint->Cells(2, r);
    }
    const int copies = w.SpinEdit3->value();
    const QString choice2 = w.cmbExtInd2->currentText();
    m_answer->queueFileName(path);
    press(w.btnOpen);
    QCOMPARE(m_answer->texts(), QStringList{kReadFile + QLatin1Char('\n') + why});
    QCOMPARE(m_answer->boxes[0].title, QStringLiteral("Ошибка"));
    QVERIFY(w.EEP1->Image == imageBefore);
    QCOMPARE(w.cmbExtInd2->currentText(), choice2);
    QCOMPARE(w.SpinEdit3->value(), copies);
    if (tab == 1) { // the template table shows the unchanged image again
        for (int r = 1; r < 50; ++r) {
            QCOMPARE(w.GridPrint->Cells(1, r), textsBefore[r - 1]);
            QCOMPARE(w.GridPrint->Cells(2, r), choicesBefore[r - 1]);
        }
        // Fixed texts as well, because two equally empty tables would pass the comparison above.
        QCOMPARE(w.GridPrint->Cells(1, 2), QStringLiteral("Дата: ____.____.______"));
        QCOMPARE(w.GridPrint->Cells(0, 7), QStringLiteral("7"));
    }
}

void TestMilkWindow::nonUtf8FileNames_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QByteArray>("name"); // on disk, already there
    QTest::newRow("open .prn") << false << QByteArray("t\xff.prn");
    QTest::newRow("save over .ind") << true << QByteArray("s\xfe.ind");
}

// The file dialog lists a name whose bytes are not UTF-8 with U+FFFD in
// place of those bytes, and that name leads to no file: it is refused with
// the file error box, never read as missing nor written as a new file.
void TestMilkWindow::nonUtf8FileNames()
{
    QFETCH(bool, save);
    QFETCH(QByteArray, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The path is put together from bytes, since a QString could not carry the byte that is not
    // UTF-8.
    const QByteArray raw = QFile::encodeName(dir.path()) + '/' + name;
    // Valid content for either file type, so the refusal can only be due to the name.
    const QByteArray content =
        save ? QByteArray(8, '\0') : slice(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk), 192, 1229);
    {
        // Opened by its raw bytes through the system call, and handed to QFile as a descriptor
        // that it closes at the end of this block.
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QFile f;
        QVERIFY(f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(f.write(content), qint64(content.size()));
    }
    // What the dialog's list shows for it and returns when it is chosen.
    const QString shown = QFile::decodeName(raw);
    QVERIFY(shown.contains(QChar(0xFFFD)));
    // The names before the attempt: a save that went to the name with U+FFFD would add one.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    TForm2 &w = *m_w;
    openTab(save ? w.TabExtInd : w.TabPrint);
    m_answer->queueFileName(shown);
    press(save ? w.btnSave : w.btnOpen);
    QCOMPARE(m_answer->texts(),
             QStringList{(save ? kWriteFile : kReadFile) + QStringLiteral("\nИмя файла не в кодировке UTF-8")});
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
    QFile kept;
    int fd = ::open(raw.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(kept.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    // Read again by its raw name: the file that was already there still has its old bytes.
    QCOMPARE(kept.readAll(), content);
}

void TestMilkWindow::measurementExport()
{
    TForm2 &w = *m_w;
    m_sim.setImage(testsupport::MilkRecordsImage());
    run(ReadLog);
    openTab(w.TabLastMeas);
    // The caption row and the two measurements of this image.
    QCOMPARE(w.GridLastMeas->RowCount(), 3);
    const QString base = m_dir.filePath(QStringLiteral("log"));
    m_answer->queueFileName(base);
    press(w.btnSave);
    QCOMPARE(m_answer->texts(), QStringList());
    const QByteArray file = readFile(base + QStringLiteral(".txt"));
    QCOMPARE(file, testsupport::kLogExport1251);
    // Caption row in code page 1251, TAB-separated, CR LF ended.
    QVERIFY(file.startsWith(QByteArray("\xb9 \xf1\xf2\t\xb9 \xe3\xf0.\t")));
    // Three line ends for three rows, so the last row is ended too.
    QCOMPARE(file.count("\r\n"), 3);
    QVERIFY(file.contains("\t08:15\t12/03/15\r\n"));

    // A file that cannot be written.
    m_answer->queueFileName(m_dir.filePath(QStringLiteral("no/such/dir/log.txt")));
    // The first save raised no box, so the one from this save is the only one, as the check below
    // expects.
    press(w.btnSave);
    checkWriteFileError();
}

void TestMilkWindow::checkWriteFileError()
{
    QCOMPARE(m_answer->boxes.size(), 1);
    const QStringList lines = m_answer->boxes.first().text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], kWriteFile);
    // The reason comes from the system and its wording can differ, so it just has to be there.
    QVERIFY2(!lines[1].trimmed().isEmpty(), qPrintable(m_answer->boxes.first().text));
}

QTEST_MAIN(TestMilkWindow)
// ---- the visit -------------------------------------------------------------

void TestMilkWindow::compareWithSnapshot()
{
    // The last visit's snapshot, and the analyzer as it is now: a template
    // line changed, three measurements since.
    const QString old = m_dir.filePath(QStringLiteral("visit-old.bin"));
    const QString now = m_dir.filePath(QStringLiteral("visit-now.bin"));
    // The old snapshot is written straight to disk; the new one is taken and saved through the
    // window, as a user would.
    QVERIFY(writeFile(old, slice(testsupport::VisitBefore(), 0, kImageSize - 1)));
    m_sim.setImage(testsupport::VisitAfter());
    run(ReadFull);
    m_answer->queueFileName(now);
    press(m_w->btnSaveFull);
    QCOMPARE(m_w->btnCompare->text(), QStringLiteral("Сравнить со снимком…"));
    m_answer->queueFileName(old);
    press(m_w->btnCompare);
    QDialog *dialog = nullptr;
    // Found by its object name among the window's children. The assignment is repeated at each try
    // until the dialog exists and is visible.
    QTRY_VERIFY((dialog = m_w->findChild<QDialog *>(QStringLiteral("CompareDialog"))) && dialog->isVisible());
    const QString shown = dialog->findChild<QPlainTextEdit *>(QStringLiteral("DiffText"))->toPlainText();
    QCOMPARE(m_answer->dialogs.last().nameFilters, QStringList{QStringLiteral("двоичные файлы (*.bin)")});

    // The tool compares the same two files. It ends with 1 because they differ, which is no
    // failure here.
    const testsupport::ProgramRun tool = testsupport::runProgram(VARNEX_EXECUTABLE, {"diff", old, now}, 60000);
    QCOMPARE(tool.exitCode, 1);
    QCOMPARE(shown, tool.outText());
    // Equal texts from window and tool could still share a mistake, so the text is also held
    // against a fixed one, adapted to the running locale.
    QCOMPARE(shown, testsupport::inRunningLocale(testsupport::kVisitDiff));
    dialog->close();
    // Closing must remove the dialog from the window's children, not just hide it.
    QTRY_VERIFY(!m_w->findChild<QDialog *>(QStringLiteral("CompareDialog")));
}

// Plays a whole visit, snapshot, edit, write, snapshot, and checks that the window's report is the
// text the tool makes from the same two files, and that the PDF carries the same facts.
void TestMilkWindow::visitReportMatchesTool()
{
    TForm2 &w = *m_w;
    const QString first = m_dir.filePath(QStringLiteral("visit-first.bin"));
    const QString last = m_dir.filePath(QStringLiteral("visit-last.bin"));
    // Code 3: its snapshots hold the print template as a whole image does.
    m_sim.setVersion(3);
    run(ReadFull);
    m_answer->queueFileName(first);
    press(w.btnSaveFull);
    // A placeholder changed and written, then the snapshot after.
    openTab(w.TabPrint);
    chooseInList(6, 6); // <Доб.вода>
    run(WritePrint);
    openTab(w.TabMain);
    run(ReadFull);
    m_answer->queueFileName(last);
    press(w.btnSaveFull);
    QCOMPARE(m_answer->texts(), QStringList());

    const QString pdf = m_dir.filePath(QStringLiteral("visit.pdf"));
    m_answer->queueFileName(pdf);
    press(w.btnReport);
    QCOMPARE(m_answer->texts(), QStringList());
    QCOMPARE(m_answer->dialogs.last().nameFilters, QStringList{QStringLiteral("файлы PDF (*.pdf)")});
    // The report is written twice from one file name: visit.txt stands beside the visit.pdf that
    // was asked for.
    const QString text = QString::fromUtf8(readFile(m_dir.filePath(QStringLiteral("visit.txt"))));
    const testsupport::ProgramRun tool =
        testsupport::runProgram(VARNEX_EXECUTABLE, {"report", first, last, "--port", m_sim.portName()}, 60000);
    QCOMPARE(tool.exitCode, 0);
    QCOMPARE(text, tool.outText());
    QVERIFY2(text.section(QStringLiteral("до записи:"), 1).contains(QStringLiteral("      6\tСОМО  %\t<СОМО>\n")),
             qPrintable(text));
    QVERIFY2(
        text.section(QStringLiteral("после записи:"), 1).contains(QStringLiteral("      6\tСОМО  %\t<Доб.вода>\n")),
        qPrintable(text));

    const QString read = pdfText(pdf);
    // What the PDF must contain: the analyzer's identity, the port, the date, the digests of both
    // snapshot files, the changed area and the new placeholder.
    const QStringList figures = {QStringLiteral("Анализатор: tamris47"),
                                 QStringLiteral("Код прошивки: v4701"),
                                 QStringLiteral("Номер прибора: 0"),
                                 QStringLiteral("Порт: ") + m_sim.portName(),
                                 QStringLiteral("Дата: ") + QDate::currentDate().toString(Qt::ISODate),
                                 sha256Of(first),
                                 sha256Of(last),
                                 QStringLiteral("шаблон печати (192..1229)"),
                                 QStringLiteral("<Доб.вода>")};
    for (const QString &figure : figures)
        QVERIFY2(read.contains(figure), qPrintable(figure + QStringLiteral(" missing in:\n") + read));
}

// The report of a visit in which the clock was set but no snapshot was taken. It has to tell the
// analyzer's time before and after the set, and the computer's time.
void TestMilkWindow::visitReportTellsTheClock()
{
    const QDateTime wrong(QDate(2001, 2, 3), QTime(4, 5, 6));
    m_sim.setClock(wrong);
    run(ReadMain);
    const QDateTime before = QDateTime::currentDateTime();
    run(SetTime);
    QCOMPARE(m_answer->texts(), QStringList());
    const QString pdf = m_dir.filePath(QStringLiteral("clock.pdf"));
    m_answer->queueFileName(pdf);
    press(m_w->btnReport);
    const QString text = QString::fromUtf8(readFile(m_dir.filePath(QStringLiteral("clock.txt"))));
    // Seconds pass between the reads: the minutes are what is checked.
    const QString minute = QStringLiteral("yyyy-MM-dd HH:mm");
    // The wrong clock starts at 04:05:06 and runs on, so the first reading may fall into minute 05
    // or 06. The brackets capture the times without their seconds.
    const QRegularExpression lines(QStringLiteral("Установка часов:\n"
                                                  "  часы прибора до установки: (2001-02-03 04:0[56]):\\d\\d\n"
                                                  "  часы компьютера при установке: (\\S+ \\d\\d:\\d\\d):\\d\\d\n"
                                                  "  часы прибора после установки: (\\S+ \\d\\d:\\d\\d):\\d\\d\n"));
    const QRegularExpressionMatch m = lines.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    // Together with the time taken before the set, this encloses both new readings, even if the
    // minute changed in between.
    const QDateTime after = QDateTime::currentDateTime();
    for (int i : {2, 3})
        QVERIFY2(m.captured(i) == before.toString(minute) || m.captured(i) == after.toString(minute),
                 qPrintable(m.captured(i)));
    QVERIFY(text.contains(QStringLiteral("Снимки памяти: не сделаны\n")));

    const QString read = pdfText(pdf);
    // The PDF must show the same three times as the text file.
    for (int i : {1, 2, 3})
        QVERIFY2(read.contains(m.captured(i)), qPrintable(m.captured(i) + QStringLiteral(" missing in:\n") + read));
    QVERIFY(read.contains(QStringLiteral("часы прибора до установки")));
}

#include "tst_milkwindow.moc"
