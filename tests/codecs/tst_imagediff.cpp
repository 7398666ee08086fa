// The areas two images are compared by, and what the diff says of each:
// the cases the visit fixture does not show.
#include "ImageDiff.h"
#include "SimAnalyzer.h"

#include <QtTest>
#include <functional>

namespace {

using Change = std::function<void(DeviceImage &)>;

// The expected texts lean on this default image: byte 3000 is FF and the template's count of
// copies is 1. A change of the defaults has to be followed in the rows.
DeviceImage milk()
{
    return SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
}
DeviceImage beverage()
{
    return SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage);
}

} // namespace

// Both types are columns of the table and pass through QVariant, which needs them declared.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(DeviceImage)

class TestImageDiff : public QObject {
    Q_OBJECT
private slots:
    void areas_data();
    void areas();
};

// Each row changes a start image and lists fragments the diff text must contain ("says") and must
// not contain ("never").
void TestImageDiff::areas_data()
{
    QTest::addColumn<DeviceImage>("before");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("never");

    // The lambda is wrapped in Change explicitly, because the type streamed into a row must be
    // exactly the type of its column.
    QTest::newRow("byte of no area") << milk() << Change([](DeviceImage &i) {
        i[3000] = 0x5A;
    }) << QStringList{"Прочие области, изменено байт: 1\n  адрес 3000: было FF, стало 5A\n"}
                                     << QStringList{"Шаблон"};
    // Twenty equal bytes from 3000 on split into a line of 16, 3000..3015, and one of 4,
    // 3016..3019.
    QTest::newRow("long run, 16 bytes a line")
        << milk() << Change([](DeviceImage &i) { std::fill(i.begin() + 3000, i.begin() + 3020, 0x11); })
        << QStringList{"  адреса 3000..3015: было FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF, "
                       "стало 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n",
                       "  адреса 3016..3019: было FF FF FF FF, стало 11 11 11 11\n"}
        << QStringList{};
    // The number is stored low byte first: 2 + 1 * 256 = 258.
    QTest::newRow("device number") << milk() << Change([](DeviceImage &i) {
        i[4] = 2;
        i[5] = 1;
    }) << QStringList{"Номер прибора (4..5), изменено байт: 2\n", "  номер прибора: было 0, стало 258\n"}
                                   << QStringList{"Прочие"};
    // The XOR flips one bit, so the byte differs whatever the default image holds. The record must
    // be reported as changed, not as a new one.
    QTest::newRow("record changed in place")
        << milk() << Change([](DeviceImage &i) { i[kMilkLogAddress + 13 + 1] ^= 0x01; })
        << QStringList{"Журнал измерений (15382..20800), изменено байт: 1\n", "  изменена: было «"}
        << QStringList{"добавлен"};
    // Once the header differs the records are not compared, so no line may speak of added or
    // changed ones.
    QTest::newRow("log header changed") << milk() << Change([](DeviceImage &i) { i[kMilkLogAddress + 11] = 8; })
                                        << QStringList{"  заголовок области записей изменён: записи не сравниваются\n"}
                                        << QStringList{"добавлен", "изменена:"};
    QTest::newRow("unknown firmware: template bytes are other bytes")
        <<
        [] {
            // The firmware is altered in the start image and so is the same on both sides; it adds
            // no difference of its own, but byte 192 is no longer read as a template.
            DeviceImage i = milk();
            i[kFirmwareFirst] = 'x';
            return i;
        }()
        << Change([](DeviceImage &i) { i[kTemplateFirst] = 2; })
        << QStringList{"Прочие области, изменено байт: 1\n  адрес 192: было 01, стало 02\n"}
        << QStringList{"Шаблон", "копий"};
    // The byte must be reported under one area only, the measurements, and not a second time as
    // notepad.
    QTest::newRow("beverage: the notepad's last address is the measurements' header")
        << beverage() << Change([](DeviceImage &i) { i[kPadAddress] = 0; })
        << QStringList{"Измерения (8382..20216), изменено байт: 1\n"} << QStringList{"Блокнот"};
    // A known field is shown twice: as the raw byte at its address and as the decoded count.
    QTest::newRow("milk template counts") << milk() << Change([](DeviceImage &i) {
        i[kTemplateFirst] = 3;
    }) << QStringList{"Шаблон печати (192..1229), изменено байт: 1\n  адрес 192: было 01, стало 03\n  копий: было 1, стало 3\n"}
                                          << QStringList{"строка"};
}

void TestImageDiff::areas()
{
    QFETCH(DeviceImage, before);
    QFETCH(Change, change);
    QFETCH(QStringList, says);
    QFETCH(QStringList, never);
    DeviceImage after = before;
    change(after);
    const ImageDiff diff = DiffImages(before, after, QLocale::c());
    // Catches a row whose change happens to write the value already there.
    QVERIFY(!diff.equal());
    const QString text = ImageDiffText(diff);
    for (const QString &s : says)
        QVERIFY2(text.contains(s), qPrintable(text));
    for (const QString &s : never)
        QVERIFY2(!text.contains(s), qPrintable(text));
    // Turned round, the same areas and bytes with old and new swapped.
    const ImageDiff back = DiffImages(after, before, QLocale::c());
    // Sizes first: a failed QCOMPARE leaves the function, so the loop below never indexes past the
    // end of back.areas.
    QCOMPARE(back.areas.size(), diff.areas.size());
    for (size_t k = 0; k < diff.areas.size(); ++k) {
        QCOMPARE(back.areas[k].name, diff.areas[k].name);
        QCOMPARE(back.areas[k].changedBytes, diff.areas[k].changedBytes);
    }
}

QTEST_GUILESS_MAIN(TestImageDiff)
#include "tst_imagediff.moc"
