// The model chooser: its layout and texts, and which window each choice opens.
#include "Demo.h"
#include "EEP.h"
#include "ArchiveWindow.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

class TestChooser : public QObject {
    Q_OBJECT
private slots:
    void layoutAndTexts();
    void choiceOpensWindow_data();
    void choiceOpensWindow();
    void demoPortListedFirst();
    void archiveWindowFromChooserAndRecordTabs();
};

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

    QSettings().setValue(QStringLiteral("archive/names/") + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("/dev/ttyUSB9:0"))),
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

QTEST_MAIN(TestChooser)
#include "tst_chooser.moc"
