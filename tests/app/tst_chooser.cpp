// The model chooser: its layout and texts, and which window each choice opens.
#include "Demo.h"
#include "EEP.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QComboBox>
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
    // Wider than drawn (75) and centred again: "Продолжить" in the windows'
    // font needs the room.
    QCOMPARE(button->geometry(), QRect(56, 152, 100, 25));
    QVERIFY(!button->isDefault());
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

QTEST_MAIN(TestChooser)
#include "tst_chooser.moc"
