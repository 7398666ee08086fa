// The model chooser: its layout and texts, and which window each choice opens.
#include "Demo.h"
#include "EEP.h"
#include "ArchiveWindow.h"
#include "GuiAnswerer.h"
#include "PortInfo.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QScreen>
#include <QTabWidget>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <functional>

namespace {
// Runs the chooser's model window (modal) from a click on "Продолжить":
// `act` once it shows, then the window is closed as the user closes it.
void RunModelWindow(TForm1 &form, const std::function<void(TAnalyzerWindow *)> &act)
{
    struct Runner : QObject {
        TForm1 *form;
        std::function<void(TAnalyzerWindow *)> act;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            TAnalyzerWindow *w = form->ModelWindow();
            if (e->type() == QEvent::Show && w && o == w) {
                qApp->removeEventFilter(this);
                QMetaObject::invokeMethod(
                    w,
                    [this, w] {
                        act(w);
                        w->close();
                    },
                    Qt::QueuedConnection);
            }
            return false;
        }
    } runner;
    runner.form = &form;
    runner.act = act;
    qApp->installEventFilter(&runner);
    form.show();
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    qApp->removeEventFilter(&runner);
}

// The port field as the user types into it.
void TypePort(TAnalyzerWindow *w, const QString &port)
{
    w->ComboBox1->setEditText(port);
}

// "Читать из прибора" on `tab`, waited for; false when it did not read.
bool ReadTab(TAnalyzerWindow *w, const QString &tab)
{
    w->PageControl1->setCurrentWidget(w->findChild<QWidget *>(tab));
    w->btnRead->click();
    return WaitTransferEnd(w->EEP1) && w->StatusText->text().startsWith(QStringLiteral("Готово: прочитано ячеек"));
}

// A window's geometry as QWidget::saveGeometry keeps it, moved onto a
// monitor of the same size to the right of `screen` (the second one).
QByteArray OnSecondMonitor(const QByteArray &saved, const QScreen *screen)
{
    QDataStream in(saved);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic;
    quint16 major, minor;
    QRect frame, normal, geometry;
    qint32 screenNumber, screenWidth;
    quint8 maximized, fullScreen;
    in >> magic >> major >> minor >> frame >> normal >> screenNumber >> maximized >> fullScreen >> screenWidth
        >> geometry;
    if (in.status() != QDataStream::Ok || major != 3)
        return QByteArray();
    const QPoint right(screen->geometry().width(), 0);
    QByteArray moved;
    QDataStream out(&moved, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << magic << major << minor << frame.translated(right) << normal.translated(right) << qint32(1) << maximized
        << fullScreen << screenWidth << geometry.translated(right);
    return moved;
}
} // namespace

class TestChooser : public QObject {
    Q_OBJECT
private slots:
    void layoutAndTexts();
    void choiceOpensWindow_data();
    void choiceOpensWindow();
    void demoPortListedFirst();
    void archiveWindowFromChooserAndRecordTabs();
    void choicesComeBack();
    void absentPortFallsBack_data();
    void absentPortFallsBack();
    void commandLinePortWins();
    void portListTellsAdaptersApart();
    void columnWidthsComeBack_data();
    void columnWidthsComeBack();
    void geometryComesBack_data();
    void geometryComesBack();
    void geometryOffScreenComesBackOnIt_data();
    void geometryOffScreenComesBackOnIt();
    void stablePortNameComesBack();

private:
    // The user's kept settings in a folder of the test function's own.
    void IsolateSettings();
    std::unique_ptr<QTemporaryDir> m_settings;
};

void TestChooser::IsolateSettings()
{
    m_settings = std::make_unique<QTemporaryDir>();
    QVERIFY(m_settings->isValid());
    // As main names the program.
    QCoreApplication::setOrganizationName(QStringLiteral("Varnex"));
    QCoreApplication::setApplicationName(QStringLiteral("Конфигуратор"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings->path());
}

void TestChooser::layoutAndTexts()
{
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Конфигуратор varnex.01"));
    QCOMPARE(form.size(), QSize(212, 201));
    QCOMPARE(form.minimumSize(), form.maximumSize()); // no resizing
    auto *group = form.findChild<QGroupBox *>(QStringLiteral("RadioGroup1"));
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Выберите прибор"));
    QCOMPARE(group->geometry(), QRect(40, 24, 131, 105));
    QStringList items;
    for (QRadioButton *b : group->findChildren<QRadioButton *>())
        items << b->text();
    // Latin M in the first item, Cyrillic М in the third.
    QCOMPARE(items, (QStringList{QString::fromUtf8("Тамрис-2(2M)"), QString::fromUtf8("Ровис-2"),
                                 QString::fromUtf8("Дамвар-1(1\u041C)")}));
    QCOMPARE(form.ItemIndex(), 0);
    auto *button = form.findChild<QPushButton *>(QStringLiteral("Button1"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Продолжить"));
    // Wider than drawn (75): "Продолжить" in the windows' font needs the
    // room; beside it the archive's button.
    QCOMPARE(button->geometry(), QRect(8, 152, 96, 25));
    QVERIFY(!button->isDefault());
    auto *archive = form.findChild<QPushButton *>(QStringLiteral("btnArchive"));
    QVERIFY(archive);
    QCOMPARE(archive->text(), QStringLiteral("Архив"));
    QCOMPARE(archive->toolTip(), QStringLiteral("Архив измерений"));
    QCOMPARE(archive->geometry(), QRect(108, 152, 96, 25));
    QVERIFY(!archive->isDefault());
    QVERIFY(archive->fontMetrics().horizontalAdvance(archive->text()) < archive->width() - 8);
}

void TestChooser::choiceOpensWindow_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("milk");
    QTest::newRow("nothing chosen") << -1 << true;
    QTest::newRow("Тамрис-2(2M)") << 0 << true;
    QTest::newRow("Ровис-2") << 1 << false;
    QTest::newRow("Дамвар-1(1М)") << 2 << false;
}

void TestChooser::choiceOpensWindow()
{
    QFETCH(int, index);
    QFETCH(bool, milk);
    TForm1 form;
    form.show();
    form.SetItemIndex(index);
    QCOMPARE(form.ItemIndex(), index);

    bool sawModelWindow = false;
    bool chooserHidden = false;
    // The model window runs modally: look at it when it shows and close it.
    struct Closer : QObject {
        TForm1 *form;
        bool milk;
        bool *saw, *hidden;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            QWidget *w = form->ModelWindow();
            if (e->type() == QEvent::Show && w && o == w) {
                *saw = milk ? qobject_cast<TForm2 *>(w) != nullptr : qobject_cast<TForm3 *>(w) != nullptr;
                *hidden = !form->isVisible();
                QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
            }
            return false;
        }
    } closer;
    closer.form = &form;
    closer.milk = milk;
    closer.saw = &sawModelWindow;
    closer.hidden = &chooserHidden;
    qApp->installEventFilter(&closer);
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    qApp->removeEventFilter(&closer);
    QVERIFY(sawModelWindow);
    QVERIFY(chooserHidden);
    // The chooser does not come back.
    QVERIFY(!form.isVisible());
}

void TestChooser::demoPortListedFirst()
{
    DemoSession demo;
    QString error;
    QVERIFY2(demo.start(QStringLiteral("milk"), &error), qPrintable(error));
    TForm2 window(ExtraPortNames(demo.portName(), {QStringLiteral("/dev/ttyUSB9")}));
    auto *ports = window.findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    QVERIFY(ports);
    QCOMPARE(ports->currentText(), demo.portName());
    QCOMPARE(ports->itemText(1), QStringLiteral("/dev/ttyUSB9"));
    QVERIFY(!demo.start(QStringLiteral("coffee"), &error));
}

// No analyzer needed: the chooser's button opens the archive window, and so
// does the button under each window's records, for the analyzer at hand.
void TestChooser::archiveWindowFromChooserAndRecordTabs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("archive.sqlite"));
    QSettings().setValue(QStringLiteral("archive/database"), db);
    {
        // Two analyzers: the windows open the archive on their own.
        archive::Archive a;
        QVERIFY(a.Open(db));
        for (const QString &name : {QStringLiteral("Лаборатория"), QStringLiteral("Пункт приёма №1")}) {
            archive::Batch b;
            b.analyzer = name;
            b.firmware = QStringLiteral("v4701");
            b.seen = QDateTime::currentDateTimeUtc();
            b.areas.push_back({QStringLiteral("log"), "BFWTD", {QByteArray(12, '\1')}, std::nullopt, false});
            QVERIFY(a.Store(b));
        }
    }
    TForm1 form;
    form.show();
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnArchive")), Qt::LeftButton);
    auto *archive = form.findChild<TArchiveWindow *>();
    QVERIFY(archive);
    QVERIFY(archive->isVisible());
    QCOMPARE(archive->windowTitle(), QStringLiteral("Архив измерений"));
    QVERIFY(form.isVisible()); // the chooser stays
    QTRY_COMPARE(archive->cmbAnalyzer->count(), 3);
    QCOMPARE(archive->cmbAnalyzer->currentText(), QStringLiteral("все"));
    archive->close();

    QSettings().setValue(QStringLiteral("archive/names/")
                             + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("/dev/ttyUSB9:0"))),
                         QStringLiteral("Пункт приёма №1"));
    for (const bool milk : {true, false}) {
        std::unique_ptr<TAnalyzerWindow> w;
        if (milk)
            w = std::make_unique<TForm2>(QStringList{QStringLiteral("/dev/ttyUSB9")});
        else
            w = std::make_unique<TForm3>(QStringList{QStringLiteral("/dev/ttyUSB9")});
        w->ComboBox1->setCurrentText(QStringLiteral("/dev/ttyUSB9"));
        QCOMPARE(w->btnArchive->text(), QStringLiteral("Архив измерений"));
        QVERIFY(!w->btnArchive->isHidden());
        QCOMPARE(w->chkKeepArchive->text(), QStringLiteral("Сохранять в архив"));
        w->btnArchive->click();
        auto *opened = w->findChild<TArchiveWindow *>();
        QVERIFY(opened);
        QTRY_COMPARE(opened->cmbAnalyzer->count(), 3);
        QCOMPARE(opened->cmbAnalyzer->currentText(), QStringLiteral("Пункт приёма №1"));
        delete opened;
    }
}

// A restart brings back the model, its port and device number, and the
// folder each file dialog was left in; another model keeps its own.
void TestChooser::choicesComeBack()
{
    IsolateSettings();
    DemoSession demo;
    QString error;
    QVERIFY2(demo.start(QStringLiteral("beverage"), &error), qPrintable(error));
    QTemporaryDir files;
    const QString folder = files.path() + QStringLiteral("/снимки");
    QVERIFY(QDir().mkpath(folder));
    QFile image(folder + QStringLiteral("/чужой.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write("не снимок") > 0);
    image.close();
    GuiAnswerer answerer;

    {
        TForm1 form;
        form.RememberChoices();
        QCOMPARE(form.ItemIndex(), 0); // nothing kept yet
        form.SetItemIndex(2);
        RunModelWindow(form, [&](TAnalyzerWindow *w) {
            TypePort(w, demo.portName());
            w->NumberEdit1->setValue(77);
            // A file opened from the folder: the image dialog was left there.
            answerer.queueFileName(image.fileName());
            QTest::mouseClick(w->btnOpen, Qt::LeftButton);
        });
    }
    QCOMPARE(answerer.dialogs.size(), 1);
    answerer.clear();

    {
        TForm1 form;
        form.RememberChoices();
        QCOMPARE(form.ItemIndex(), 2);
        RunModelWindow(form, [&](TAnalyzerWindow *w) {
            QVERIFY(qobject_cast<TForm3 *>(w));
            QCOMPARE(w->ComboBox1->currentText(), demo.portName());
            QCOMPARE(int(w->NumberEdit1->Value()), 77);
            answerer.queueFileName(QString()); // cancelled
            QTest::mouseClick(w->btnOpen, Qt::LeftButton);
        });
        QCOMPARE(answerer.dialogs.size(), 1);
        QCOMPARE(answerer.dialogs[0].directory, folder);
    }

    {
        TForm1 form;
        form.RememberChoices();
        form.SetItemIndex(0);
        RunModelWindow(form, [&](TAnalyzerWindow *w) {
            QVERIFY(qobject_cast<TForm2 *>(w));
            QCOMPARE(int(w->NumberEdit1->Value()), 0);
            QVERIFY(w->ComboBox1->currentText() != demo.portName());
        });
    }
    QCOMPARE(TForm1().ItemIndex(), 0); // only a chooser asked to remember
    TForm1 again;
    again.RememberChoices();
    QCOMPARE(again.ItemIndex(), 0);
}

// A kept port that is not there now leaves the field as a first start
// does, silently.
void TestChooser::absentPortFallsBack_data()
{
    QTest::addColumn<QString>("kept"); // empty: a device typed in, gone since
    QTest::newRow("device gone") << QString();
    QTest::newRow("adapter unplugged") << QStringLiteral(
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QTest::newRow("no such name") << QStringLiteral("ttyUSB97");
    QTest::newRow("broken URL") << QStringLiteral("socket://:0");
}

void TestChooser::absentPortFallsBack()
{
    QFETCH(QString, kept);
    IsolateSettings();
    QString firstListed;
    {
        TForm3 fresh;
        firstListed = fresh.ComboBox1->currentText();
    }
    GuiAnswerer answerer;
    if (kept.isEmpty()) {
        kept = m_settings->path() + QStringLiteral("/ttyVIRT0");
        QFile device(kept);
        QVERIFY(device.open(QIODevice::WriteOnly));
        TForm1 form;
        form.RememberChoices();
        RunModelWindow(form, [&](TAnalyzerWindow *w) { TypePort(w, kept); });
        QCOMPARE(QSettings().value(QStringLiteral("tamris2/port")).toString(), kept);
        QVERIFY(device.remove());
    } else {
        QSettings().setValue(QStringLiteral("model"), QStringLiteral("rovis2"));
        QSettings().setValue(QStringLiteral("rovis2/port"), kept);
    }
    TForm1 form;
    form.RememberChoices();
    RunModelWindow(form, [&](TAnalyzerWindow *w) { QCOMPARE(w->ComboBox1->currentText(), firstListed); });
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join('\n')));
}

// A port given on the command line is chosen over the kept one, and a run
// with one leaves the kept port as it was.
void TestChooser::commandLinePortWins()
{
    IsolateSettings();
    QSettings().setValue(QStringLiteral("tamris2/port"), QStringLiteral("socket://analyzer.local:4001"));
    {
        TForm1 form(ExtraPortNames(QString(), {QStringLiteral("/dev/ttyUSB9")}));
        form.RememberChoices();
        RunModelWindow(
            form, [&](TAnalyzerWindow *w) { QCOMPARE(w->ComboBox1->currentText(), QStringLiteral("/dev/ttyUSB9")); });
    }
    TForm1 form;
    form.RememberChoices();
    RunModelWindow(form, [&](TAnalyzerWindow *w) {
        QCOMPARE(w->ComboBox1->currentText(), QStringLiteral("socket://analyzer.local:4001"));
    });
}

// The drop-down shows what the system knows of each port; a pick puts the
// name alone into the field (it goes to the line).
void TestChooser::portListTellsAdaptersApart()
{
    TForm2 window({QStringLiteral("socket://analyzer.local:4001")});
    const QList<PortRecord> ports = SerialPortRecords({QStringLiteral("socket://analyzer.local:4001")});
    QComboBox *list = window.ComboBox1;
    QCOMPARE(list->count(), ports.size());
    const QFontMetrics metrics = list->view()->fontMetrics();
    for (int i = 0; i < ports.size(); ++i) {
        QCOMPARE(list->itemText(i), ports[i].name);
        const QStyleOptionViewItem option;
        const QModelIndex index = list->model()->index(i, 0);
        // What the drop-down draws for the entry is its label.
        QVERIFY(list->itemDelegate()->sizeHint(option, index).width()
                >= metrics.horizontalAdvance(PortLabel(ports[i])));
        QVERIFY(list->view()->minimumWidth() > metrics.horizontalAdvance(PortLabel(ports[i])));
        list->setCurrentIndex(i);
        QCOMPARE(list->currentText(), ports[i].name);
    }
}

// A column the user widened stays so after a read, which fits the other
// columns to their texts, and after a restart, and after the next read there.
void TestChooser::columnWidthsComeBack_data()
{
    QTest::addColumn<QString>("demo");
    QTest::addColumn<int>("model"); // the chooser's item
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("grid");
    QTest::newRow("milk log") << QStringLiteral("milk") << 0 << QStringLiteral("TabLastMeas")
                              << QStringLiteral("GridLastMeas");
    QTest::newRow("beverage measurements")
        << QStringLiteral("beverage") << 1 << QStringLiteral("TabPad") << QStringLiteral("GridPad");
}

void TestChooser::columnWidthsComeBack()
{
    QFETCH(QString, demo);
    QFETCH(int, model);
    QFETCH(QString, tab);
    QFETCH(QString, grid);
    IsolateSettings();
    DemoSession sim;
    QString error;
    QVERIFY2(sim.start(demo, &error), qPrintable(error));
    GuiAnswerer answerer;
    constexpr int col = 2;
    int widened = 0;
    {
        TForm1 form;
        form.RememberChoices();
        form.SetItemIndex(model);
        RunModelWindow(form, [&](TAnalyzerWindow *w) {
            TypePort(w, sim.portName());
            w->chkKeepArchive->setChecked(false);
            w->PageControl1->setCurrentWidget(w->findChild<QWidget *>(tab));
            auto *g = w->findChild<TColorStringGrid *>(grid);
            widened = g->ColWidths(col) + 61;
            // As the user's drag of the column's border does.
            g->horizontalHeader()->resizeSection(col, widened);
            QVERIFY(ReadTab(w, tab));
            QCOMPARE(g->ColWidths(col), widened);
        });
    }
    QVERIFY(!QTest::currentTestFailed());

    TForm1 form;
    form.RememberChoices();
    RunModelWindow(form, [&](TAnalyzerWindow *w) {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->ComboBox1->currentText(), sim.portName());
        w->PageControl1->setCurrentWidget(w->findChild<QWidget *>(tab));
        auto *g = w->findChild<TColorStringGrid *>(grid);
        QCOMPARE(g->ColWidths(col), widened);
        QVERIFY(ReadTab(w, tab));
        QCOMPARE(g->ColWidths(col), widened);
        for (int c = 0; c < g->ColCount(); ++c)
            if (c != col)
                QVERIFY2(
                    g->ColWidths(c) >= g->ColumnTextWidth(c),
                    qPrintable(
                        QStringLiteral("column %1: %2 < %3").arg(c).arg(g->ColWidths(c)).arg(g->ColumnTextWidth(c))));
    });
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join('\n')));
}

// The window moved and resized by the user, shown and laid out, is where
// and as large as it was after a restart.
void TestChooser::geometryComesBack_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("milk") << 0;
    QTest::newRow("beverage") << 1;
}

void TestChooser::geometryComesBack()
{
    QFETCH(int, model);
    IsolateSettings();
    QRect placed;
    {
        TForm1 form;
        form.RememberChoices();
        form.SetItemIndex(model);
        RunModelWindow(form, [&](TAnalyzerWindow *w) {
            QVERIFY(QTest::qWaitForWindowExposed(w));
            const QRect screen = w->screen()->availableGeometry();
            const QSize size = (w->size() - QSize(37, 29)).expandedTo(w->minimumSizeHint());
            placed = QRect(screen.topLeft() + QPoint(83, 71), size);
            w->setGeometry(placed);
            QTRY_COMPARE(w->geometry(), placed);
            QVERIFY(screen.contains(w->frameGeometry()));
        });
    }
    QVERIFY(!QTest::currentTestFailed());
    TForm1 form;
    form.RememberChoices();
    RunModelWindow(form, [&](TAnalyzerWindow *w) {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->geometry(), placed);
    });
}

// A geometry kept where no screen is now comes back whole on the screen
// there is: the window never opens out of sight.
void TestChooser::geometryOffScreenComesBackOnIt_data()
{
    QTest::addColumn<QString>("kept");
    QTest::newRow("on a second monitor, gone since") << QStringLiteral("monitor");
    QTest::newRow("half off the screen") << QStringLiteral("half off");
    QTest::newRow("larger than the screen") << QStringLiteral("larger");
}

void TestChooser::geometryOffScreenComesBackOnIt()
{
    QFETCH(QString, kept);
    IsolateSettings();
    {
        TForm1 form;
        form.RememberChoices();
        RunModelWindow(form, [&](TAnalyzerWindow *w) {
            QVERIFY(QTest::qWaitForWindowExposed(w));
            const QRect screen = w->screen()->availableGeometry();
            if (kept == QLatin1String("half off"))
                w->move(screen.right() - w->width() / 2, screen.bottom() - w->height() / 3);
            else if (kept == QLatin1String("larger"))
                w->setGeometry(QRect(screen.topLeft() + QPoint(40, 30), screen.size() + QSize(300, 200)));
            else
                w->move(screen.topLeft() + QPoint(50, 40));
        });
    }
    QVERIFY(!QTest::currentTestFailed());
    if (kept == QLatin1String("monitor")) {
        const QString key = QStringLiteral("tamris2/geometry");
        const QByteArray moved = OnSecondMonitor(QSettings().value(key).toByteArray(), qApp->primaryScreen());
        QVERIFY(!moved.isEmpty());
        QSettings().setValue(key, moved);
    }
    TForm1 form;
    form.RememberChoices();
    RunModelWindow(form, [&](TAnalyzerWindow *w) {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QRect screen = qApp->primaryScreen()->availableGeometry();
        QVERIFY2(screen.contains(w->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                     .arg(w->frameGeometry().x())
                                                                     .arg(w->frameGeometry().y())
                                                                     .arg(w->frameGeometry().width())
                                                                     .arg(w->frameGeometry().height())));
    });
}

// A port typed as its stable name (a link such as /dev/serial/by-id/ makes;
// here to the simulated analyzer's terminal) is kept as that name, not as
// the device it leads to, and reads through it after a restart.
void TestChooser::stablePortNameComesBack()
{
    IsolateSettings();
    DemoSession sim;
    QString error;
    QVERIFY2(sim.start(QStringLiteral("milk"), &error), qPrintable(error));
    // Typed key by key: a name in Latin letters, as udev makes them.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/serial-XXXXXX"));
    const QString byId = dir.path() + QStringLiteral("/by-id");
    QVERIFY(QDir().mkpath(byId));
    const QString link = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QVERIFY(QFile::link(sim.portName(), link));
    GuiAnswerer answerer;
    {
        TForm1 form;
        form.RememberChoices();
        RunModelWindow(form, [&](TAnalyzerWindow *w) {
            w->chkKeepArchive->setChecked(false);
            QLineEdit *field = w->ComboBox1->lineEdit();
            field->selectAll();
            QTest::keyClicks(field, link);
            QTest::keyClick(field, Qt::Key_Tab);
            QCOMPARE(w->ComboBox1->currentText(), link);
            QVERIFY(ReadTab(w, QStringLiteral("TabMain")));
        });
    }
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(QSettings().value(QStringLiteral("tamris2/port")).toString(), link);
    TForm1 form;
    form.RememberChoices();
    RunModelWindow(form, [&](TAnalyzerWindow *w) {
        QCOMPARE(w->ComboBox1->currentText(), link);
        QVERIFY(ReadTab(w, QStringLiteral("TabMain")));
    });
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join('\n')));
}

QTEST_MAIN(TestChooser)
#include "tst_chooser.moc"
