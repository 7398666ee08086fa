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

QTEST_MAIN(TestChooser)
#include "tst_chooser.moc"
