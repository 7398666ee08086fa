// The port list's order: the rule the Windows registry reader and the Linux
// port enumeration share.
#include "EEP.h"
#include "PortInfo.h"
#include "PortNameSort.h"

#include <QtTest>

// Checks two pure text rules by table: how a list of port names is ordered and thinned out, and
// how one port's details become a single line of text. Qt Test runs each `_data` slot first, then
// calls the slot of the same name once per row, so a new case is normally just a new row. The
// ordering rows go through both the QString and the UTF-16 form of the sort against one expected
// string, which keeps the two in step. No port is opened and no state passes between rows.
class TstPortNames : public QObject {
    Q_OBJECT
private slots:
    void order_data();
    void order();
    void label_data();
    void label();
};

void TstPortNames::order_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("listed");
    QTest::newRow("text order, COM10 before COM2") << QStringList{"COM2", "COM10", "COM1"} << "COM1,COM10,COM2";
    // Names compare as if in one case but keep their spelling: com2 lands between COM10 and COM3,
    // where a plain code-unit sort would put it last.
    QTest::newRow("case ignored in the order")
        << QStringList{"COM3", "com2", "COM10", "COM1"} << "COM1,COM10,com2,COM3";
    // Duplicates are matched without regard to case, so COM3 is dropped in favour of the earlier
    // com3.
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

    // The same names as UTF-16 strings; the conversion keeps every code unit, so a difference here
    // comes from the sorting and not from the input.
    std::vector<std::u16string> plain;
    for (const QString &n : names)
        plain.push_back(n.toStdU16String());
    QStringList fromPlain;
    for (const std::u16string &n : SortPortNameList(plain))
        fromPlain << QString::fromStdU16String(n);
    QCOMPARE(fromPlain.join(','), listed);
}

// What the port list and `varnex ports -v` show of a port.
void TstPortNames::label_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("maker");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("shown");
    QTest::newRow("all known") << "ttyUSB0"
                               << "FT232R USB UART"
                               << "FTDI"
                               << "A50285BI" << QString::fromUtf8("ttyUSB0 — FT232R USB UART, FTDI (A50285BI)");
    QTest::newRow("no maker") << "ttyUSB0"
                              << "FT232R USB UART"
                              << ""
                              << "A50285BI" << QString::fromUtf8("ttyUSB0 — FT232R USB UART (A50285BI)");
    // The maker is looked for in the description regardless of case: "prolific" is found in
    // "Prolific USB-to-Serial Comm Port", so it is not shown twice.
    QTest::newRow("maker named in the description")
        << "ttyUSB1"
        << "Prolific USB-to-Serial Comm Port"
        << "prolific"
        << "" << QString::fromUtf8("ttyUSB1 — Prolific USB-to-Serial Comm Port");
    QTest::newRow("maker only") << "ttyACM0"
                                << ""
                                << "Microchip Technology Inc."
                                << "" << QString::fromUtf8("ttyACM0 — Microchip Technology Inc.");
    // The dash belongs to the description and maker; a serial number alone follows the name in
    // parentheses without it.
    QTest::newRow("serial number only") << "ttyUSB2"
                                        << ""
                                        << ""
                                        << "0001"
                                        << "ttyUSB2 (0001)";
    // A description that only repeats the name is left out, otherwise this would read as the name,
    // a dash and the name again.
    QTest::newRow("description is the name") << "ttyS0"
                                             << "ttyS0"
                                             << ""
                                             << ""
                                             << "ttyS0";
    // Fields are trimmed before use, and one holding only blanks counts as absent: no stray comma
    // or empty parentheses appear.
    QTest::newRow("blanks around") << "ttyUSB3"
                                   << "  USB Serial "
                                   << " "
                                   << "\t" << QString::fromUtf8("ttyUSB3 — USB Serial");
    QTest::newRow("nothing known") << "ttyS1"
                                   << ""
                                   << ""
                                   << ""
                                   << "ttyS1";
    QTest::newRow("Windows name") << "COM3"
                                  << ""
                                  << ""
                                  << ""
                                  << "COM3";
}

void TstPortNames::label()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, maker);
    QFETCH(QString, serial);
    QFETCH(QString, shown);
    PortRecord port;
    port.name = name;
    port.location = QStringLiteral("/dev/") + name;
    port.description = description;
    port.manufacturer = maker;
    port.serialNumber = serial;
    // Location and vendor number are filled in for every row though no expected label contains
    // them, so a label that began to show either would fail here.
    port.vendorId = 0x0403;
    QCOMPARE(PortLabel(port), shown);
}

// Needs no application object, as nothing here uses an event loop.
QTEST_APPLESS_MAIN(TstPortNames)
#include "tst_portnames.moc"
