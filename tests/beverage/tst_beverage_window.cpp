// The beverage-analyzer window against a simulated analyzer on a
// pseudo-terminal: buttons pressed, boxes and dialogs answered as a person
// does, and what the window then shows.
#include "../common/GuiAnswerer.h"
#include "../common/ShownClock.h"
#include "../common/UserClose.h"
#include "ProgramRun.h"
#include "RecordFixture.h"

#include "ClGrid.h"
#include "DeviceInfo.h"
#include "EEP.h"
#include "Protocol.h"
#include "RecordArea.h"
#include "SimAnalyzer.h"
#include "TextGrid.h"
#include "Unit3.h"
#include "WindowCommon.h"
#include "numedit.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace testsupport; // the record fixture and its texts

namespace {

// The expected captions and messages are compared whole or by prefix, so a change of wording in
// the window has to be made here too. The stop caption is what either read button shows while its
// transfer runs, and pressing the button again then ends the transfer.
const QString kNotFinished = QStringLiteral("Действие не завершено");
const QString kReadFileError = QStringLiteral("Ошибка чтения файла");
const QString kUnsupported = QStringLiteral("Эта версия прибора не поддерживается");
const QString kStop = QStringLiteral("Остановить");
const QString kReadCaption = QStringLiteral("Читать из прибора");
const QString kReadFullCaption = QStringLiteral("Сделать полный снимок прибора");

// The constructor copies the bytes, so the result stays valid after the image it was made from is
// gone.
QByteArray bytesOf(const DeviceImage &img)
{
    return QByteArray(reinterpret_cast<const char *>(img.data()), int(img.size()));
}

// What LoadImage makes of a file's bytes.
DeviceImage imageOfFile(const QByteArray &bytes)
{
    DeviceImage img;
    // Cells beyond the end of a short file read as 0xFF, which is how an erased record area looks.
    // A file of 2,048 bytes therefore gives an image whose cells from 2048 on are all 0xFF.
    img.fill(0xFF);
    // The smaller of the two sizes bounds the copy: a short file leaves the filling above in
    // place, and a file longer than the image loses its tail.
    std::copy_n(bytes.constData(), std::min<int>(bytes.size(), kImageSize), img.begin());
    return img;
}

// The number passed in is the one the window later reports as the file's own: 0x0102 is shown as
// 258 and 0x1234 as 4660.
DeviceImage beverageImage(std::uint16_t device)
{
    return BeverageRecordsImage(device);
}

} // namespace

// QtTest calls init() before and cleanup() after each data row, so every row works with its own
// simulator, window, answerer and folder. The slots ending in _data fill the table for the test of
// the same name.
class TestBeverageWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialState();
    void fullSnapshot_data();
    void fullSnapshot();
    void saveFullSnapshot();
    void readTab_data();
    void readTab();
    void firmwareLabel_data();
    void firmwareLabel();
    void stopOrFailure_data();
    void stopOrFailure();
    void openImage_data();
    void openImage();
    void openOverUnsavedSnapshot_data();
    void openOverUnsavedSnapshot();
    void lossesAtSignal();
    void exportGrid_data();
    void exportGrid();
    void setClockAndReadBack();
    void compareWithSnapshot();
    void visitReport();
    void screenshot();

private:
    // The shared controls are the window base's members; the record grids
    // are this window's own and found by name.
    TColorStringGrid *gridControl(const char *name) const
    {
        auto *g = form->findChild<TColorStringGrid *>(QLatin1String(name));
        // A missing grid ends the whole program here, because a null pointer handed to the callers
        // would be dereferenced at once.
        if (!g)
            qFatal("no grid %s", name);
        return g;
    }
    TextGrid grid(const char *name) const { return GridToText(gridControl(name)); }
    Rows rows(const char *name) const
    {
        // The grid is copied to text once and then regrouped row by row, so that it can be
        // compared directly with the fixture's tables.
        const TextGrid g = grid(name);
        Rows result;
        for (int r = 0; r < g.RowCount; ++r) {
            QStringList row;
            for (int c = 0; c < g.ColCount; ++c)
                row << g.Cell(c, r);
            result << row;
        }
        return result;
    }
    QString text(const QLineEdit *edit) const { return edit->text(); }
    // The click is handled before this returns. Whatever dialog or box it opens has to find its
    // answer already queued in the answerer.
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // The two reads, by the names the data tables use.
    QPushButton *readButton(const QString &name) const
    {
        // Any name other than btnRead selects the full read, so the data tables may use only the
        // two names btnRead and btnReadFull.
        return name == QLatin1String("btnRead") ? form->btnRead : form->btnReadFull;
    }
    void selectTab(int index)
    {
        QTabBar *bar = form->PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        // A failed comparison inside a helper leaves only the helper. The test is marked as
        // failed, but the caller's next statements still run.
        QCOMPARE(form->PageControl1->currentIndex(), index);
    }
    // The result tells whether the transfer ended within the limit, so callers check it before
    // looking at the window.
    bool waitIdle(int ms = 30000) { return WaitTransferEnd(form->EEP1, ms); }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir->filePath(name);
        QFile f(path);
        // Empty content is fine: zero bytes written equal a size of zero, and the file still comes
        // into being. The file object closes the file when it goes out of scope, so its content is
        // on disk before a click makes the window open it.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Opens a file through btnOpen as a person does.
    void openFile(const QString &path)
    {
        // The name is queued before the click, because the dialog opens and takes its answer while
        // the click is being handled.
        answerer->queueFileName(path);
        click(form->btnOpen);
    }

    // These are pointers so that each row can build them afresh. They are null until init()
    // reaches them, and again after cleanup().
    std::unique_ptr<SimAnalyzer> sim;
    std::unique_ptr<TForm3> form;
    std::unique_ptr<GuiAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestBeverageWindow::init()
{
    // The simulator has to run before the window is built, because its port name is known only
    // then and is passed to the window's constructor.
    sim = std::make_unique<SimAnalyzer>(SimAnalyzer::Model::Beverage);
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    answerer = std::make_unique<GuiAnswerer>();
    // An answer a loaded machine delivers late is no fault here; the rows
    // about an analyzer that falls silent take the allowance away.
    qputenv("VARNEX_READ_ALLOWANCE_MS", "2000");
    // The simulator's port is the only entry in the list, so the port box already shows it and no
    // test has to choose a port.
    form = std::make_unique<TForm3>(QStringList{sim->portName()});
    form->show();
    // Mouse clicks and the visibility checks need a window that is really on screen, so the test
    // waits for that.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void TestBeverageWindow::compareWithSnapshot()
{
    // The last visit's snapshot; two notepad entries made since.
    const DeviceImage before = SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage);
    // The old snapshot goes to a file because both sides need it as one: the window picks it in a
    // dialog and the command line tool takes its path.
    const QString old = writeFile(QStringLiteral("old.bin"),
                                  QByteArray(reinterpret_cast<const char *>(before.data()), int(before.size())));
    for (int n = 1; n <= 2; ++n)
        QVERIFY(sim->appendRecord(kUsrPadAddress, QByteArray(32, char(n))));
    // The analyzer's memory now, opened from a file: the comparison takes
    // the window's image wherever it came from, and the snapshot over the
    // line has rows of its own.
    const QString now = writeFile(QStringLiteral("now.bin"), bytesOf(sim->image()));
    openFile(now);
    QCOMPARE(answerer->texts(), QStringList());
    QVERIFY(form->EEP1->Image == sim->image());
    // The image already open in the window is the new side of the comparison, so only the old file
    // is asked for.
    answerer->queueFileName(old);
    click(form->btnCompare);
    QDialog *dialog = nullptr;
    // The dialog is looked up by its object name until it exists and is visible. The loop keeps
    // events running meanwhile, which the dialog needs in order to appear.
    QTRY_VERIFY((dialog = form->findChild<QDialog *>(QStringLiteral("CompareDialog"))) && dialog->isVisible());
    const QString shown = dialog->findChild<QPlainTextEdit *>(QStringLiteral("DiffText"))->toPlainText();

    // The same two files go through the command line tool. Comparing the window with the tool's
    // output keeps both from drifting apart in wording or order.
    const testsupport::ProgramRun tool =
        testsupport::runProgram(QStringLiteral(VARNEX_EXECUTABLE), {"diff", old, now}, 60000);
    // For the tool, status 1 means that the images differ; 0 would mean equal images and 2 a
    // failure to compare.
    QCOMPARE(tool.exitCode, 1);
    QCOMPARE(shown, tool.outText());
    QVERIFY2(shown.startsWith(QStringLiteral("Блокнот (7168..8381), изменено байт: ")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("\n  добавлено записей: 2\n")), qPrintable(shown));
    // Each added entry has a line of its own, so the number of these lines has to agree with the
    // total of 2 checked just above.
    QCOMPARE(shown.count(QStringLiteral("\n  добавлена: ")), 2);
    // The measurements were not touched, and an area without changes must not be mentioned at all.
    QVERIFY2(!shown.contains(QStringLiteral("Измерения")), qPrintable(shown));
}

void TestBeverageWindow::visitReport()
{
    // A snapshot (which reads the clock first), then the clock set.
    sim->setClock(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    click(form->btnReadFull);
    QVERIFY(waitIdle());
    // The hash is taken over the image held by the window, since that is the snapshot the report
    // has to identify.
    const QString sha = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(form->EEP1->Image.data()), kImageSize),
                                 QCryptographicHash::Sha256)
            .toHex());
    // Setting the clock after the snapshot gives the report both figures it must show: the
    // analyzer's old time and the time after setting.
    click(form->btnSetTime);
    QCOMPARE(answerer->texts(), QStringList());
    const QString pdf = dir->filePath(QStringLiteral("visit.pdf"));
    answerer->queueFileName(pdf);
    click(form->btnReport);
    // Only the PDF name was given to the dialog. The text twin with the same base name has to
    // appear beside it without a further question.
    QFile twin(dir->filePath(QStringLiteral("visit.txt")));
    QVERIFY(twin.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(twin.readAll());
    // The old clock is matched only up to "04:0". It starts at 04:05:06 and keeps running, so the
    // text holds until 04:09:59, which leaves almost five minutes for the snapshot.
    const QStringList says = {"Анализатор: rovis48\n",
                              "Код прошивки: s4801\n",
                              "Порт: " + sim->portName() + "\n",
                              "  часы прибора до установки: 2001-02-03 04:0",
                              "  часы прибора после установки: " + QDate::currentDate().toString(Qt::ISODate),
                              "  1. " + sha + "\n",
                              "Записано в прибор: ничего\n"};
    for (const QString &s : says)
        QVERIFY2(text.contains(s), qPrintable(s + " missing in:\n" + text));

    QProcess reader;
    // pdftotext writes to standard output when its target is "-". If the program is not installed,
    // the wait below returns false and the test fails there.
    reader.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(reader.waitForFinished(60000));
    const QString read = QString::fromUtf8(reader.readAllStandardOutput());
    // Only figures made of ASCII characters are searched for in the PDF. The Russian labels are
    // checked in the text twin above.
    for (const QString &figure :
         {QStringLiteral("rovis48"), QStringLiteral("s4801"), sha, QStringLiteral("2001-02-03 04:0")})
        QVERIFY2(read.contains(figure), qPrintable(figure + " missing in:\n" + read));
}

// The window goes first, while the simulator and the answerer it may still call on exist, and the
// folder goes last. Resetting a null pointer does nothing, so this also works after init() has
// stopped halfway.
void TestBeverageWindow::cleanup()
{
    form.reset(); // may still be transferring
    answerer.reset();
    sim.reset();
    dir.reset();
}

void TestBeverageWindow::initialState()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Конфигуратор"));
    QCOMPARE(form->ComboBox1->currentText(), sim->portName());
    auto *pages = form->PageControl1;
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabMain"));
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->tabText(0), QStringLiteral("Общие"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Блокнот"));
    QCOMPARE(pages->tabText(2), QStringLiteral("Измерения"));
    QCOMPARE(form->btnOpen->text(), QStringLiteral("Читать из файла"));
    QCOMPARE(form->btnSave->text(), QStringLiteral("Сохранить в файл"));
    QCOMPARE(form->btnRead->text(), kReadCaption);
    QCOMPARE(form->btnSetTime->text(), QStringLiteral("Установить время"));
    QCOMPARE(form->btnReadFull->text(), kReadFullCaption);
    QCOMPARE(form->btnSaveFull->text(), QStringLiteral("Сохранить полный снимок"));
    // On the first page there is nothing to export, and without a snapshot there is nothing to
    // save in full, so both buttons start disabled.
    QVERIFY(!form->btnSave->isEnabled());
    QVERIFY(!form->btnSaveFull->isEnabled());
    QVERIFY(text(form->versProg).isEmpty());
    QVERIFY(text(form->IndTime).isEmpty());
    // isHidden() asks about the gauge itself, whereas isVisible() would also be false merely
    // because a parent is not shown.
    QVERIFY(form->Gauge1->isHidden());
    QCOMPARE(form->NumberEdit1->text(), QStringLiteral("0"));
    QCOMPARE(rows("GridUsrPad"), kInitialRows);
    QCOMPARE(rows("GridPad"), kInitialRows);
    QVERIFY(!gridControl("GridPad")->Editable());

    // The export is offered on the record pages only.
    selectTab(2);
    // The export becomes available with the page alone, although no records have been read and the
    // grid still has its initial rows.
    QVERIFY(form->btnSave->isEnabled());
    selectTab(0);
    QVERIFY(!form->btnSave->isEnabled());

    // Esc in the device number field does not close the window.
    QTest::keyClick(form->NumberEdit1, Qt::Key_Escape);
    QVERIFY(form->isVisible());
}

void TestBeverageWindow::fullSnapshot_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<bool>("gridsRefreshed");
    QTest::newRow("s4801: both record areas") << QByteArray("s4801") << true;
    // With this firmware code the snapshot itself still succeeds: image, label and clock are
    // checked as in the other row, and only the two grids must keep their content.
    QTest::newRow("s5801: the grids stay") << QByteArray("s5801") << false;
}

void TestBeverageWindow::fullSnapshot()
{
    QFETCH(QByteArray, firmware);
    QFETCH(bool, gridsRefreshed);

    DeviceImage img = beverageImage(7);
    // The firmware code is laid over the fixture's image at its fixed address, so the rows differ
    // in those characters only.
    std::copy(firmware.begin(), firmware.end(), img.begin() + kFirmwareFirst);
    sim->setImage(img);
    sim->setDeviceNumber(7);
    // The number is set in the image, in the simulator and in the window's field. The last two
    // have to agree, because an analyzer does not answer a request meant for another number.
    form->NumberEdit1->SetValue(7);
    const TextGrid usrPadBefore = grid("GridUsrPad");
    const TextGrid padBefore = grid("GridPad");

    click(form->btnReadFull);
    // The click returns while the transfer is still running, so the changed caption can be seen
    // before the wait.
    QCOMPARE(form->btnReadFull->text(), kStop);
    QVERIFY(waitIdle());

    QCOMPARE(answerer->texts(), QStringList());
    QCOMPARE(form->btnReadFull->text(), kReadFullCaption);
    QVERIFY(form->Gauge1->isHidden());
    // After a full snapshot the label is the raw code, such as s4801. Reading the first page gives
    // rovis48 instead, and opening a file gives rovis4801.
    QCOMPARE(text(form->versProg), QString::fromLatin1(firmware));
    QVERIFY(form->btnSaveFull->isEnabled());
    QVERIFY(!text(form->IndTime).isEmpty());
    QVERIFY(form->EEP1->Image == img);
    if (gridsRefreshed) {
        QCOMPARE(rows("GridUsrPad"), kNotepadRows);
        QCOMPARE(rows("GridPad"), kPadRows);
        QCOMPARE(grid("GridPad").RowCount, 3);
    } else {
        // The grids must equal what they were before the click, and not merely lack the new
        // records.
        QCOMPARE(grid("GridUsrPad"), usrPadBefore);
        QCOMPARE(grid("GridPad"), padBefore);
    }
}

void TestBeverageWindow::saveFullSnapshot()
{
    const DeviceImage img = beverageImage(12);
    sim->setImage(img);
    sim->setDeviceNumber(12);
    form->NumberEdit1->SetValue(12);
    click(form->btnReadFull);
    QVERIFY(waitIdle());
    QVERIFY(answerer->boxes.isEmpty());

    // The proposed name carries the device number and the time of saving.
    // Device number, date and time without leading zeros.
    const auto name = [](const QDateTime &t) {
        return QStringLiteral("12_") + t.toString(QStringLiteral("yyyy-M-d_H-m"));
    };
    // The name is worked out before and after the click and either is accepted, because the minute
    // can turn while the dialog is being answered. The fifth of March at seven past nine ends in
    // 3-5_9-7.
    const QString before = name(QDateTime::currentDateTime());
    // The name is given without a suffix. The dialog's default suffix has to make snap.bin of it,
    // which is the file opened below.
    answerer->queueFileName(dir->filePath(QStringLiteral("snap")));
    click(form->btnSaveFull);
    const QString after = name(QDateTime::currentDateTime());
    QCOMPARE(answerer->dialogs.size(), 1);
    const auto dialog = answerer->dialogs.first();
    QVERIFY(dialog.save);
    QCOMPARE(dialog.nameFilters, QStringList{QStringLiteral("двоичные файлы (*.bin)")});
    QCOMPARE(dialog.defaultSuffix, QStringLiteral("bin"));
    QVERIFY2(dialog.proposedName == before || dialog.proposedName == after, qPrintable(dialog.proposedName));

    QFile saved(dir->filePath(QStringLiteral("snap.bin")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytesOf(img));
    saved.close();

    // Saving over an existing file asks first; confirmed, the file is replaced.
    const QString existing = writeFile(QStringLiteral("old.bin"), "junk");
    // The dialog of the first save is forgotten here, so the single box counted below can only
    // come from the second save.
    answerer->clear();
    answerer->boxButtons.enqueue(QMessageBox::Yes);
    answerer->queueFileName(existing);
    click(form->btnSaveFull);
    QCOMPARE(answerer->boxes.size(), 1);
    // The question has to name the file that would be lost, so that the user can tell which one is
    // meant.
    QVERIFY(answerer->boxes.first().text.contains(QStringLiteral("old.bin")));
    QFile replaced(existing);
    QVERIFY(replaced.open(QIODevice::ReadOnly));
    QCOMPARE(replaced.readAll(), bytesOf(img));
}

void TestBeverageWindow::readTab_data()
{
    QTest::addColumn<int>("page");
    // The numbers are tab positions, in the order that initialState() checks.
    QTest::newRow("TabMain") << 0;
    QTest::newRow("TabUsrPad") << 1;
    QTest::newRow("TabPad") << 2;
}

void TestBeverageWindow::readTab()
{
    QFETCH(int, page);

    // A clock is known and ticking before the read.
    click(form->btnSetTime);
    QVERIFY(!text(form->IndTime).isEmpty());
    QVERIFY(form->DeviceTime > 0);

    // The new image is put in after the clock was set, so the grids can show its records only if
    // the read below fetched them.
    sim->setImage(beverageImage(0));
    const TextGrid usrPadBefore = grid("GridUsrPad");
    const TextGrid padBefore = grid("GridPad");
    selectTab(page);
    click(form->btnRead);
    QCOMPARE(form->btnRead->text(), kStop);
    // Only the pressed button turns into the stop button; the other keeps its caption.
    QCOMPARE(form->btnReadFull->text(), kReadFullCaption);
    QVERIFY(waitIdle());

    QCOMPARE(answerer->texts(), QStringList());
    QCOMPARE(form->btnRead->text(), kReadCaption);
    QVERIFY(form->Gauge1->isHidden());
    // Reading one page is not a full snapshot, so saving a full one must stay unavailable.
    QVERIFY(!form->btnSaveFull->isEnabled());
    switch (page) {
    case 0: {
        QCOMPARE(text(form->versProg), QStringLiteral("rovis48"));
        // The clock was read again with the firmware code.
        const QDateTime now = sim->clock();
        // The display may lag behind the simulator's clock, so the text for the present moment and
        // the one for five seconds earlier are both accepted.
        QVERIFY2(text(form->IndTime) == shownClock(now) || text(form->IndTime) == shownClock(now.addSecs(-5)),
                 qPrintable(text(form->IndTime)));
        QCOMPARE(grid("GridUsrPad"), usrPadBefore);
        QCOMPARE(grid("GridPad"), padBefore);
        break;
    }
    case 1:
        QCOMPARE(rows("GridUsrPad"), kNotepadRows);
        QCOMPARE(grid("GridPad"), padBefore);
        break;
    case 2:
        QCOMPARE(rows("GridPad"), kPadRows);
        QCOMPARE(grid("GridUsrPad"), usrPadBefore);
        break;
    }
    if (page != 0) {
        // The record reads forget the clock: the display stays empty.
        QVERIFY(text(form->IndTime).isEmpty());
        QCOMPARE(form->DeviceTime, 0.0);
        QVERIFY(text(form->versProg).isEmpty());
    }
}

void TestBeverageWindow::firmwareLabel_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QString>("label"); // empty: the previous text stays
    // The first letter selects the name and the next two characters are appended: v4701 becomes
    // tamris47 and r4801 becomes damvar48. A letter outside the list leaves the label alone.
    QTest::newRow("s") << QByteArray("s4801") << "rovis48";
    QTest::newRow("r") << QByteArray("r4801") << "damvar48";
    QTest::newRow("v, 7") << QByteArray("v4701") << "tamris47";
    QTest::newRow("v, 8") << QByteArray("v4801") << "tamris48";
    QTest::newRow("other letter") << QByteArray("x4801") << QString();
}

void TestBeverageWindow::firmwareLabel()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QString, label);

    // Something shown before: the label of an opened file.
    sim->setDeviceNumber(1);
    form->NumberEdit1->SetValue(1);
    openFile(writeFile(QStringLiteral("base.bin"), bytesOf(beverageImage(1))));
    // A file's label carries all four digits and a label read from the analyzer only two. So even
    // the "s" row, rovis4801 before and rovis48 after, shows whether the label was rewritten.
    QCOMPARE(text(form->versProg), QStringLiteral("rovis4801"));

    for (int i = 0; i < firmware.size(); ++i)
        sim->setByte(kFirmwareFirst + i, std::uint8_t(firmware[i]));
    // The first page is still selected, and there this button reads the firmware code and the
    // clock.
    click(form->btnRead);
    QVERIFY(waitIdle());
    QCOMPARE(answerer->texts(), QStringList());
    QCOMPARE(text(form->versProg), label.isEmpty() ? QStringLiteral("rovis4801") : label);
    QVERIFY(!text(form->IndTime).isEmpty());
}

void TestBeverageWindow::stopOrFailure_data()
{
    QTest::addColumn<QString>("starter");
    // The page is selected before the start and decides what btnRead reads. For the snapshot it
    // has no such role and stays 0.
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("analyzerFallsSilent");
    QTest::newRow("snapshot stopped") << "btnReadFull" << 0 << false;
    QTest::newRow("measurements stopped") << "btnRead" << 2 << false;
    QTest::newRow("notepad stopped") << "btnRead" << 1 << false;
    QTest::newRow("snapshot, analyzer falls silent") << "btnReadFull" << 0 << true;
    QTest::newRow("measurements, analyzer falls silent") << "btnRead" << 2 << true;
}

void TestBeverageWindow::stopOrFailure()
{
    QFETCH(QString, starter);
    QFETCH(int, page);
    QFETCH(bool, analyzerFallsSilent);
    QPushButton *starterButton = readButton(starter);
    QPushButton *other = starter == QLatin1String("btnRead") ? form->btnReadFull : form->btnRead;

    // Something shown before, which must survive.
    sim->setDeviceNumber(1);
    form->NumberEdit1->SetValue(1);
    openFile(writeFile(QStringLiteral("base.bin"), bytesOf(beverageImage(1))));
    // The image is kept for comparison at the end: cells that arrived before the stop or the
    // failure must not have changed it.
    const DeviceImage imageBefore = form->EEP1->Image;
    const TextGrid usrPadBefore = grid("GridUsrPad");
    const TextGrid padBefore = grid("GridPad");
    QCOMPARE(rows("GridUsrPad"), kNotepadRows);
    QCOMPARE(rows("GridPad"), kPadRows);

    DeviceImage changed = beverageImage(1);
    // With other newest slots the new image would show the same records in a different order. A
    // grid filled from the partial read would thus differ from the one before.
    changed[kPadNewestAt] = 1; // different newest slots
    changed[kNotepadNewestAt] = 2;
    sim->setImage(changed);
    if (analyzerFallsSilent) {
        // Without the allowance the silence is noticed after the line's own time-out, and the row
        // does not wait two seconds longer.
        form->EEP1->ReadAllowanceMs = 0;
        SimFaults f;
        // The analyzer answers 30 cells and then nothing more, so the failure falls in the middle
        // of the transfer.
        f.silentAfterCells = 30;
        sim->setFaults(f);
    }

    selectTab(page);
    click(starterButton);
    QCOMPARE(starterButton->text(), kStop);

    if (!analyzerFallsSilent) {
        // While it runs, the other read and the clock do nothing.
        click(other);
        click(form->btnSetTime);
        QVERIFY(form->EEP1->Busy());
        QCOMPARE(answerer->texts(), QStringList());
        // No bytes of a clock setting may have reached the simulator while the read had the line.
        QCOMPARE(sim->lastSetClockBytes().size(), 0);
        QCOMPARE(starterButton->text(), kStop);
        click(starterButton); // stop
    }
    QVERIFY(waitIdle());

    // The user's own stop is no error: a notice on the status line.
    QCOMPARE(answerer->texts(), analyzerFallsSilent ? QStringList{kNotFinished} : QStringList());
    QCOMPARE(form->StatusText->isVisible(), !analyzerFallsSilent);
    if (!analyzerFallsSilent)
        QVERIFY2(form->StatusText->text().startsWith(QStringLiteral("Остановлено")),
                 qPrintable(form->StatusText->text()));
    QCOMPARE(form->btnRead->text(), kReadCaption);
    QCOMPARE(form->btnReadFull->text(), kReadFullCaption);
    QVERIFY(form->Gauge1->isHidden());
    QVERIFY(!form->btnSaveFull->isEnabled());
    QCOMPARE(text(form->versProg), QStringLiteral("rovis4801"));
    QCOMPARE(grid("GridUsrPad"), usrPadBefore);
    QCOMPARE(grid("GridPad"), padBefore);
    QVERIFY(form->EEP1->Image == imageBefore);
}

void TestBeverageWindow::openImage_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: the dialog is cancelled
    QTest::addColumn<QString>("box");     // empty: accepted
    QTest::addColumn<Rows>("usrPad");     // the grids when accepted
    QTest::addColumn<Rows>("pad");

    // 0x0102 is 1 * 256 + 2, so this file's own number is told as 258, while the file opened
    // before it holds 4660.
    const QByteArray good = bytesOf(beverageImage(0x0102));
    QByteArray otherSlots = good;
    otherSlots[kPadNewestAt] = 1; // measurements: a different newest slot
    QTest::newRow("accepted") << otherSlots << QString() << kNotepadRows << kPadRowsTurned;
    // The 5,000 extra bytes are ignored: the image is the first part of the file, as imageOfFile()
    // works out for the comparison.
    QTest::newRow("longer file") << (good + QByteArray(5000, 'x')) << QString() << kNotepadRows << kPadRows;
    QTest::newRow("2,048 bytes: the record areas are erased")
        << good.left(2048) << QString() << kNotepadCleared << kPadCleared;

    QByteArray damvar = good;
    // The letter r is a known one when read from the analyzer, where it gives damvar48, yet a file
    // that carries it is refused.
    damvar[kFirmwareFirst] = 'r';
    QTest::newRow("firmware letter r") << damvar << kUnsupported << Rows() << Rows();
    QByteArray lowByte7 = good;
    // 63 is the highest value below the limit of 64, so this row pins the boundary itself.
    lowByte7[7] = 63;
    QTest::newRow("byte 7 below 64") << lowByte7 << kUnsupported << Rows() << Rows();
    // The box says why on its second line.
    const QString tooShort = kReadFileError + QStringLiteral("\nФайл короче 2048 байт");
    // One byte less than the shortest accepted file, which is the row with 2,048 bytes.
    QTest::newRow("2,047 bytes") << good.left(2047) << tooShort << Rows() << Rows();
    // An empty array made from "" is not null, while the default one in the next row is. The test
    // takes null as the sign for a cancelled dialog, so the two must not be exchanged.
    QTest::newRow("empty file") << QByteArray("") << tooShort << Rows() << Rows();
    QTest::newRow("cancelled") << QByteArray() << QString() << Rows() << Rows();
}

void TestBeverageWindow::openImage()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, box);
    QFETCH(Rows, usrPad);
    QFETCH(Rows, pad);

    // A known clock, and something opened before.
    click(form->btnSetTime);
    const QString clockBefore = text(form->IndTime);
    QVERIFY(!clockBefore.isEmpty());
    const DeviceImage base = beverageImage(0x1234);
    // The number the user gave stays; the file's own is told beside it.
    form->NumberEdit1->SetValue(7);
    const QString basePath = writeFile(QStringLiteral("base.bin"), bytesOf(base));
    openFile(basePath);
    QCOMPARE(answerer->texts(), QStringList());
    QCOMPARE(text(form->versProg), QStringLiteral("rovis4801"));
    QCOMPARE(form->NumberEdit1->Value(), 7);
    QCOMPARE(form->NumberEdit1->text(), QStringLiteral("7"));
    QVERIFY(form->StatusText->isVisible());
    QCOMPARE(form->StatusText->text(), QStringLiteral("Готово: прочитан файл %1 (номер прибора в файле: 4660)")
                                           .arg(QDir::toNativeSeparators(basePath)));
    const TextGrid usrPadBefore = grid("GridUsrPad");
    const TextGrid padBefore = grid("GridPad");
    QCOMPARE(rows("GridPad"), kPadRows);
    QCOMPARE(rows("GridUsrPad"), kNotepadRows);
    answerer->clear();

    const bool cancelled = file.isNull();
    // The file is written in the cancelled row too, but its name is never given to the dialog
    // there.
    const QString path = writeFile(QStringLiteral("opened.bin"), file);
    // An empty name in the queue makes the answerer cancel the dialog. Something has to be queued
    // even then, because the dialog does open.
    answerer->queueFileName(cancelled ? QString() : path);
    click(form->btnOpen);

    // A cancelled dialog counts as well: the button has to ask in every row.
    QCOMPARE(answerer->dialogs.size(), 1);
    QCOMPARE(answerer->dialogs.first().nameFilters, QStringList{QStringLiteral("двоичные файлы (*.bin)")});
    QCOMPARE(answerer->dialogs.first().defaultSuffix, QStringLiteral("bin"));
    QVERIFY(!answerer->dialogs.first().save);
    QCOMPARE(answerer->texts(), box.isEmpty() ? QStringList() : QStringList{box});
    QVERIFY(!text(form->IndTime).isEmpty()); // opening leaves the clock alone

    if (!box.isEmpty() || cancelled) {
        QCOMPARE(text(form->versProg), QStringLiteral("rovis4801"));
        QCOMPARE(form->NumberEdit1->Value(), 7);
        QCOMPARE(grid("GridUsrPad"), usrPadBefore);
        QCOMPARE(grid("GridPad"), padBefore);
        // Neither a refused nor an unreadable file becomes the image.
        QVERIFY(form->EEP1->Image == base);
        return;
    }
    const DeviceImage img = imageOfFile(file);
    QVERIFY(form->EEP1->Image == img);
    QCOMPARE(text(form->versProg), QStringLiteral("rovis4801"));
    QCOMPARE(form->NumberEdit1->Value(), 7);
    QVERIFY2(form->StatusText->text().endsWith(QStringLiteral("(номер прибора в файле: 258)")),
             qPrintable(form->StatusText->text()));
    QCOMPARE(rows("GridUsrPad"), usrPad);
    QCOMPARE(rows("GridPad"), pad);
    // An image that came from a file is no snapshot of the analyzer, so it is not offered for
    // saving as one.
    QVERIFY(!form->btnSaveFull->isEnabled());
}

void TestBeverageWindow::openOverUnsavedSnapshot_data()
{
    QTest::addColumn<bool>("agree");      // to the question before the file dialog
    QTest::addColumn<QByteArray>("file"); // what the user then picks
    const QByteArray good = bytesOf(beverageImage(0x0102));
    QByteArray milk = good;
    // Only byte 7 differs from an acceptable file. The value 4 is below the 64 that
    // openImage_data() tests as the limit.
    milk[7] = 4; // a milk analyzer's image
    QTest::newRow("refused file") << true << milk;
    QTest::newRow("too short") << true << good.left(100);
    QTest::newRow("question declined") << false << good;
}

// An open over a snapshot not yet saved asks first ("Нет" preselected); a
// file that cannot be the image leaves image, grids and the unsaved state as
// they were: closing still asks, and saving writes the snapshot.
void TestBeverageWindow::openOverUnsavedSnapshot()
{
    QFETCH(bool, agree);
    QFETCH(QByteArray, file);
    const DeviceImage snapshot = beverageImage(3);
    sim->setImage(snapshot);
    sim->setDeviceNumber(3);
    form->NumberEdit1->SetValue(3);
    click(form->btnReadFull);
    QVERIFY(waitIdle());
    QCOMPARE(answerer->texts(), QStringList());
    QVERIFY(form->EEP1->Image == snapshot);
    const TextGrid usrPadBefore = grid("GridUsrPad");
    const TextGrid padBefore = grid("GridPad");
    const QString labelBefore = text(form->versProg);

    // This answers the first box only. The box that then refuses the file has no button queued for
    // it and is closed by the answerer's default.
    answerer->boxButtons.enqueue(agree ? QMessageBox::Yes : QMessageBox::No);
    const QString other = writeFile(QStringLiteral("other.bin"), file);
    // When the question is declined no file dialog opens, and a name queued for it would be left
    // waiting for a later one.
    if (agree)
        answerer->queueFileName(other);
    click(form->btnOpen);
    QVERIFY(!answerer->boxes.isEmpty());
    QCOMPARE(answerer->boxes.first().text,
             QStringLiteral("Полный снимок прибора не сохранён в файл и будет заменён содержимым "
                            "открываемого файла.\nПродолжить?"));
    QCOMPARE(answerer->boxes.first().defaultButton, QMessageBox::No);
    QCOMPARE(answerer->dialogs.size(), agree ? 1 : 0);
    // Agreeing leads to two boxes, the question and the refusal; declining ends after the
    // question.
    QCOMPARE(answerer->boxes.size(), agree ? 2 : 1); // then the file's refusal
    QVERIFY(form->EEP1->Image == snapshot);
    QCOMPARE(grid("GridUsrPad"), usrPadBefore);
    QCOMPARE(grid("GridPad"), padBefore);
    QCOMPARE(text(form->versProg), labelBefore);
    QCOMPARE(form->NumberEdit1->Value(), 3);

    // Alt+F4 still asks about the snapshot ("Нет": the window stays).
    answerer->clear();
    // No button is queued for this box either, so the answerer's default decides and the window
    // has to stay open.
    QVERIFY(!CloseByUser(form.get()));
    QCOMPARE(answerer->texts(),
             QStringList{QStringLiteral(
                 "Полный снимок прибора не сохранён в файл и при закрытии окна будет потерян.\nЗакрыть окно?")});
    answerer->queueFileName(dir->filePath(QStringLiteral("kept.bin")));
    click(form->btnSaveFull);
    QFile saved(dir->filePath(QStringLiteral("kept.bin")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The saved bytes are the snapshot's, which proves that neither the refused file nor the
    // attempt to close replaced the image.
    QCOMPARE(saved.readAll(), bytesOf(snapshot));
}

// A termination signal closes without a question; what that loses is said.
void TestBeverageWindow::lossesAtSignal()
{
    // A fresh window has nothing to lose, so the list starts empty.
    QCOMPARE(LossesAtSignal(), QStringList());
    sim->setImage(beverageImage(3));
    sim->setDeviceNumber(3);
    form->NumberEdit1->SetValue(3);
    click(form->btnReadFull);
    QVERIFY(waitIdle());
    QCOMPARE(LossesAtSignal(),
             QStringList{QStringLiteral("окно «Конфигуратор» закрыто без вопроса: Полный снимок прибора не "
                                        "сохранён в файл и при закрытии окна будет потерян.")});
    QCOMPARE(answerer->texts(), QStringList());
    answerer->queueFileName(dir->filePath(QStringLiteral("kept.bin")));
    click(form->btnSaveFull);
    // Once the snapshot is in a file it is no longer a loss, and the list is empty again.
    QCOMPARE(LossesAtSignal(), QStringList());
}

void TestBeverageWindow::exportGrid_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("gridName");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("notepad") << 1 << "GridUsrPad" << kNotepadExport1251;
    QTest::newRow("measurements") << 2 << "GridPad" << kPadExport1251;
}

void TestBeverageWindow::exportGrid()
{
    QFETCH(int, page);
    QFETCH(QString, gridName);
    QFETCH(QByteArray, expected);

    const DeviceImage img = beverageImage(5);
    openFile(writeFile(QStringLiteral("records.bin"), bytesOf(img)));
    QCOMPARE(answerer->texts(), QStringList());
    // Opening the file was a dialog too. It is forgotten here so that the one counted below is the
    // export's.
    answerer->clear();

    selectTab(page);
    answerer->queueFileName(dir->filePath(QStringLiteral("export"))); // no suffix typed
    click(form->btnSave);

    QCOMPARE(answerer->texts(), QStringList());
    QCOMPARE(answerer->dialogs.size(), 1);
    QVERIFY(answerer->dialogs.first().save);
    QCOMPARE(answerer->dialogs.first().nameFilters, QStringList{QStringLiteral("текстовые файлы (*.txt)")});
    QCOMPARE(answerer->dialogs.first().defaultSuffix, QStringLiteral("txt"));
    QFile exported(dir->filePath(QStringLiteral("export.txt")));
    QVERIFY(exported.open(QIODevice::ReadOnly));
    const QByteArray bytes = exported.readAll();
    // The whole file is compared, so separators, line ends and encoding all have to match the
    // fixture.
    QCOMPARE(bytes, expected);
    const QByteArray head("\xb9 \xf1\xf2\t\xb9 \xe3\xf0.\t"); // "№ ст", "№ гр." in code page 1251
    QVERIFY(bytes.startsWith(head));
    QVERIFY(bytes.endsWith("\r\n"));

    // Cancelling writes nothing.
    QVERIFY(exported.remove());
    answerer->clear();
    answerer->queueFileName(QString());
    click(form->btnSave);
    QCOMPARE(answerer->dialogs.size(), 1);
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("export.txt"))));
    Q_UNUSED(gridName);
}

void TestBeverageWindow::setClockAndReadBack()
{
    // The analyzer starts far in the past, so its clock can agree with the computer's only if the
    // setting arrived.
    sim->setClock(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    const QDateTime before = QDateTime::currentDateTime();
    click(form->btnSetTime);
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(answerer->texts(), QStringList());
    QCOMPARE(sim->lastSetClockBytes().size(), 8);
    // The analyzer now runs on the computer's clock, and the window shows
    // what it read back.
    const QDateTime analyzer = sim->clock();
    // The margins allow for clocks that count whole seconds and for the time that passes between
    // the setting and this reading.
    QVERIFY(analyzer >= before.addSecs(-1) && analyzer <= after.addSecs(2));
    const QString shown = text(form->IndTime);
    QVERIFY2(shown == shownClock(analyzer) || shown == shownClock(before.addSecs(-1)), qPrintable(shown));
    // The stored clock value is checked as well as its text. Fewer than five seconds may lie
    // between the two.
    QVERIFY(qAbs(wire::fromDateTimeValue(form->DeviceTime).secsTo(analyzer)) < 5);
}

// Not a check: with VARNEX_SCREENSHOT=<file.png> it saves a picture of the
// window showing the measurement records after a snapshot.
void TestBeverageWindow::screenshot()
{
    const QString target = qEnvironmentVariable("VARNEX_SCREENSHOT");
    // Without the variable the function ends here and is counted as skipped, not as failed.
    if (target.isEmpty())
        QSKIP("VARNEX_SCREENSHOT not set");
    click(form->btnReadFull);
    QVERIFY(waitIdle(120000));
    selectTab(2);
    // The hidden gauge gives its room back once the layout has been redone.
    QTRY_COMPARE(form->PageControl1->height(), form->height());
    QVERIFY(form->grab().save(target));
}

// The generated main creates the application object that widgets need. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestBeverageWindow)
#include "tst_beverage_window.moc"
