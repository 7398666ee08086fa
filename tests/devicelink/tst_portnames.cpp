// The port list's order: the rule the Windows registry reader and the Linux
// port enumeration share.
#include "EEP.h"
#include "PortNameSort.h"

#include <QtTest>

class TstPortNames : public QObject {
    Q_OBJECT
private slots:
    void order_data();
    void order();
};

void TstPortNames::order_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("listed");
    QTest::newRow("text order, COM10 before COM2") << QStringList{"COM2", "COM10", "COM1"} << "COM1,COM10,COM2";
    QTest::newRow("case ignored in the order") << QStringList{"COM3", "com2", "COM10", "COM1"} << "COM1,COM10,com2,COM3";
    QTest::newRow("duplicate dropped, first spelling kept")
        << QStringList{"com3", "COM1", "COM3", "COM1"} << "COM1,com3";
    QTest::newRow("empty names dropped") << QStringList{"", "COM4", ""} << "COM4";
    QTest::newRow("prefix first") << QStringList{"COM11", "COM1"} << "COM1,COM11";
    // Letters fold to lower case: '_' (0x5F) lies between 'Z' and 'a'.
    QTest::newRow("underscore before letters") << QStringList{"COMA", "COM_"} << "COM_,COMA";
    QTest::newRow("Linux names") << QStringList{"ttyUSB1", "ttyS0", "ttyACM0"} << "ttyACM0,ttyS0,ttyUSB1";
    QTest::newRow("nothing") << QStringList{} << "";
}

void TstPortNames::order()
{
    QFETCH(QStringList, names);
    QFETCH(QString, listed);
    QCOMPARE(SortPortNames(names).join(','), listed);

    std::vector<std::u16string> plain;
    for (const QString &n : names)
        plain.push_back(n.toStdU16String());
    QStringList fromPlain;
    for (const std::u16string &n : SortPortNameList(plain))
        fromPlain << QString::fromStdU16String(n);
    QCOMPARE(fromPlain.join(','), listed);
}

QTEST_APPLESS_MAIN(TstPortNames)
#include "tst_portnames.moc"
