// What each model and version code allows, over every code 0..255, against
// the gating tables written out below.
#include "Capabilities.h"
#include "OperationKind.h"

#include <QTest>

namespace {

// Checks CapabilitiesOf() for both models and all 256 version codes against tables written by
// hand, and then the related rules for choices, model names and stopping a transfer.
// everyCode_data() unfolds each table row into one test per code and passes on the index of the
// row; everyCode() uses it to find the expected values again and compares them field by field. The
// short enumerators take their numbers from Gate, so a table entry and a real result can be
// compared as integers. The tables are constant, so the tests do not depend on their order.
enum G { N = int(Gate::Nothing), R = int(Gate::Refuse), Y = int(Gate::Go) };

// One row: the codes first..last all behave alike. A range is {first, last};
// {-1, -1} stands for none.
struct Row {
    // Both ends are included, here and in the log and snapshot ranges. The tables fill the fields
    // by position, so a field added or moved here needs the same change in every row.
    int first, last;
    G readMain, readOther;
    bool clockCleared, clockOnMain;
    int logFirst, logLast;
    G write;
    int snapFirst, snapLast;
    bool clockBeforeSnapshot;
    G setClock;
    bool clockReadBack;
    bool allChoices;
};

// The milk analyzer window's table.
const Row kMilk[] = {
    // first last main other  clr    main   log                write snapshot        clk    set readBack all
    {0, 0, N, N, false, false, -1, -1, R, -1, -1, false, N, false, false},
    {1, 1, Y, R, true, false, -1, -1, R, 0, 2047, false, R, false, false},
    {2, 2, Y, R, true, false, -1, -1, R, 0, 16383, false, Y, false, false},
    {3, 3, Y, Y, false, true, 15382, 18394, Y, 0, 16383, true, Y, true, false},
    {4, 8, Y, Y, false, true, 15382, 20800, Y, 0, 34815, true, Y, true, true},
    {9, 63, N, N, false, false, -1, -1, Y, -1, -1, false, R, false, true},
    {64, 255, N, N, false, false, -1, -1, R, -1, -1, false, R, false, true},
};

// The beverage analyzer window's table (it has no write command).
const Row kBeverage[] = {
    {0, 3, N, N, false, false, -1, -1, R, -1, -1, false, R, false, false},
    {4, 63, N, N, false, false, -1, -1, R, -1, -1, false, R, false, true},
    {64, 65, Y, Y, true, true, -1, -1, R, 0, 34815, true, Y, true, true},
    {66, 255, N, N, false, false, -1, -1, R, 0, 34815, true, Y, true, true},
};

// Only the first bound decides: -1 gives no range, while 0 is a valid start, so {0, 2047} becomes
// a range.
std::optional<MemRange> RangeOf(int first, int last)
{
    if (first < 0)
        return std::nullopt;
    return MemRange{first, last};
}

// Ranges are compared as text so that a failure shows both sides, such as "0..2047" against
// "none".
QString Describe(const std::optional<MemRange> &r)
{
    return r ? QStringLiteral("%1..%2").arg(r->first).arg(r->last) : QStringLiteral("none");
}

} // namespace

class TestCapabilities : public QObject {
    Q_OBJECT
private slots:
    void everyCode_data();
    void everyCode();
    void choicesByIndex_data();
    void choicesByIndex();
    void modelOfVersion_data();
    void modelOfVersion();
    void modelNames();
    void stopRules_data();
    void stopRules();
};

void TestCapabilities::everyCode_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("row");
    // The counter goes up once per code across all rows. For the milk table that is 1 + 1 + 1 + 1
    // + 5 + 55 + 192 = 256, so a code left out of a range changes the sum.
    const auto add = [](Model model, const char *name, const Row *rows, int count) {
        int covered = 0;
        for (int i = 0; i < count; ++i)
            for (int code = rows[i].first; code <= rows[i].last; ++code, ++covered)
                QTest::addRow("%s %d", name, code) << int(model) << code << i;
        QCOMPARE(covered, 256); // the table itself covers every code once
    };
    // The size comes from the array itself, so a new table row is picked up without a change here.
    add(Model::Milk, "milk", kMilk, int(std::size(kMilk)));
    add(Model::Beverage, "beverage", kBeverage, int(std::size(kBeverage)));
}

void TestCapabilities::everyCode()
{
    QFETCH(int, model);
    QFETCH(int, code);
    QFETCH(int, row);
    // The index counts within the table of one model, so the model has to choose the same table
    // that produced it.
    const Row &want = (Model(model) == Model::Milk ? kMilk : kBeverage)[row];
    const Capabilities got = CapabilitiesOf(Model(model), static_cast<std::uint8_t>(code));
    QCOMPARE(int(got.readMain), int(want.readMain));
    QCOMPARE(int(got.readOther), int(want.readOther));
    QCOMPARE(got.clockClearedOnRead, want.clockCleared);
    QCOMPARE(got.clockReadOnMain, want.clockOnMain);
    // The bounds of the table become an optional range first, so that "none" compares equal on
    // both sides.
    QCOMPARE(Describe(got.log), Describe(RangeOf(want.logFirst, want.logLast)));
    QCOMPARE(int(got.write), int(want.write));
    QCOMPARE(Describe(got.snapshot), Describe(RangeOf(want.snapFirst, want.snapLast)));
    QCOMPARE(got.clockBeforeSnapshot, want.clockBeforeSnapshot);
    QCOMPARE(int(got.setClock), int(want.setClock));
    QCOMPARE(got.clockReadBack, want.clockReadBack);
    QCOMPARE(got.allChoices, want.allChoices);
}

// The placeholders from "<Лактоза>" (8) and the indicator choices from
// "Лактоза" (6) on need version code 4 or higher.
void TestCapabilities::choicesByIndex_data()
{
    // For code 3 the rows stand on both sides of each limit: 5 and 6 for the indicator, 7 and 8
    // for the placeholder. Index -1, no choice at all, counts as known. With code 4, index 200 is
    // accepted too, so the rule has no upper limit.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("placeholder");
    QTest::addColumn<bool>("indicator");
    QTest::newRow("3, none") << 3 << -1 << true << true;
    QTest::newRow("3, first") << 3 << 0 << true << true;
    QTest::newRow("3, added water") << 3 << 5 << true << true;
    QTest::newRow("3, 6") << 3 << 6 << true << false;
    QTest::newRow("3, temperature") << 3 << 7 << true << false;
    QTest::newRow("3, 8") << 3 << 8 << false << false;
    QTest::newRow("3, output signal") << 3 << 13 << false << false;
    QTest::newRow("0, 8") << 0 << 8 << false << false;
    QTest::newRow("4, output signal") << 4 << 13 << true << true;
    QTest::newRow("4, past the lists") << 4 << 200 << true << true;
    QTest::newRow("255, 11") << 255 << 11 << true << true;
}

void TestCapabilities::choicesByIndex()
{
    QFETCH(int, code);
    QFETCH(int, index);
    QFETCH(bool, placeholder);
    QFETCH(bool, indicator);
    // Only the milk model is asked. The beverage side is covered by allChoices in everyCode().
    const Capabilities c = CapabilitiesOf(Model::Milk, static_cast<std::uint8_t>(code));
    QCOMPARE(c.placeholderKnown(index), placeholder);
    QCOMPARE(c.indicatorChoiceKnown(index), indicator);
}

void TestCapabilities::modelOfVersion_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("model");
    // 63 and 64 are the two sides of the border. The code alone decides, so a model is named even
    // for codes at which its table allows no reading.
    QTest::newRow("0") << 0 << int(Model::Milk);
    QTest::newRow("1") << 1 << int(Model::Milk);
    QTest::newRow("63") << 63 << int(Model::Milk);
    QTest::newRow("64") << 64 << int(Model::Beverage);
    QTest::newRow("255") << 255 << int(Model::Beverage);
}

void TestCapabilities::modelOfVersion()
{
    QFETCH(int, code);
    QFETCH(int, model);
    QCOMPARE(int(ModelOfVersion(static_cast<std::uint8_t>(code))), model);
}

void TestCapabilities::modelNames()
{
    // The expected value is wrapped in an optional because QCOMPARE needs the same type on both
    // sides.
    QCOMPARE(ModelFromName(QStringLiteral("milk")), std::optional<Model>(Model::Milk));
    QCOMPARE(ModelFromName(QStringLiteral("beverage")), std::optional<Model>(Model::Beverage));
    // The match is exact: a capital letter or a null string gives no model, not a default one.
    QVERIFY(!ModelFromName(QStringLiteral("Milk")));
    QVERIFY(!ModelFromName(QString()));
    QCOMPARE(ModelName(Model::Milk), QStringLiteral("milk"));
    QCOMPARE(ModelName(Model::Beverage), QStringLiteral("beverage"));
}

// Which button stops a running transfer of each Tag.
void TestCapabilities::stopRules_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("snapshot");
    // The rows mark the edges: 0 is the snapshot, 1 to 9 are reads, 10 belongs to no button and
    // writes begin at 11. The -1 row would catch a read rule that tests only for below 10.
    QTest::newRow("snapshot") << 0 << false << false << true;
    QTest::newRow("firmware") << 1 << true << false << false;
    QTest::newRow("log") << 4 << true << false << false;
    QTest::newRow("9") << 9 << true << false << false;
    QTest::newRow("10") << 10 << false << false << false;
    QTest::newRow("11") << 11 << false << true << false;
    QTest::newRow("template write") << 12 << false << true << false;
    QTest::newRow("indicator write") << 13 << false << true << false;
    QTest::newRow("negative") << -1 << false << false << false;
}

void TestCapabilities::stopRules()
{
    QFETCH(int, tag);
    QFETCH(bool, read);
    QFETCH(bool, write);
    QFETCH(bool, snapshot);
    // All three rules are asked for every tag, so a tag claimed by two buttons would fail.
    QCOMPARE(kind::IsTabRead(tag), read);
    QCOMPARE(kind::IsTabWrite(tag), write);
    QCOMPARE(kind::IsSnapshot(tag), snapshot);
}

// No GUI application is created, as nothing here needs a display.
QTEST_GUILESS_MAIN(TestCapabilities)
#include "tst_capabilities.moc"
