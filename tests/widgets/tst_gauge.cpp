// The gauge's text: the share done and the time left at the pace so far.
#include "Gauge.h"

#include <QtTest>

class TestGauge : public QObject {
    Q_OBJECT
private slots:
    void progressText_data();
    void progressText();
    void shownOnTheBar();
};

void TestGauge::progressText_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing done yet: no guess") << 0 << 100 << qint64(5000) << "0 %";
    QTest::newRow("a quarter in 10 s") << 25 << 100 << qint64(10000) << "25 %, осталось 0:30";
    QTest::newRow("rounded up, never 0:00 before the end") << 99 << 100 << qint64(1000) << "99 %, осталось 0:01";
    QTest::newRow("minutes") << 1 << 100 << qint64(5400) << "1 %, осталось 8:55";
    QTest::newRow("over an hour") << 1 << 1000 << qint64(4000) << "0 %, осталось 1:06:36";
    QTest::newRow("finished") << 100 << 100 << qint64(9000) << "100 %";
    QTest::newRow("steps not counted") << 0 << 0 << qint64(0) << "0 %";
}

void TestGauge::progressText()
{
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(TGauge::ProgressText(done, total, elapsedMs), text);
}

void TestGauge::shownOnTheBar()
{
    TGauge gauge;
    gauge.ShowProgress(3, 4, 3000);
    QCOMPARE(gauge.value(), 75);
    QVERIFY(gauge.isTextVisible());
    QCOMPARE(gauge.text(), QStringLiteral("75 %, осталось 0:01"));
}

QTEST_MAIN(TestGauge)
#include "tst_gauge.moc"
