// The gauge's text: the share done and the time left at the pace so far;
// how it is painted, and how often.
#include "Gauge.h"

#include <QProgressBar>
#include <QtTest>

class TestGauge : public QObject {
    Q_OBJECT
private slots:
    void progressText_data();
    void progressText();
    void shownOnTheBar();
    void paintedAsAProgressBar_data();
    void paintedAsAProgressBar();
    void onePaintPerStep();
};

namespace {

// Largest difference of one colour channel between two images of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size())
        return 256;
    int most = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return most;
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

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

// The gauge keeps its groove between paints: after every change of size,
// colour or state it must still look as a progress bar of the same settings
// (antialiasing may round one level apart).
void TestGauge::paintedAsAProgressBar_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<QSize>("firstSize");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("enabled");
    const QColor highlight = QPalette().color(QPalette::Active, QPalette::Highlight);
    QTest::newRow("empty") << 0 << QSize(900, 20) << QSize(900, 20) << highlight << true;
    QTest::newRow("part way") << 37 << QSize(900, 20) << QSize(900, 20) << highlight << true;
    QTest::newRow("full") << 100 << QSize(900, 20) << QSize(900, 20) << highlight << true;
    QTest::newRow("wider after a paint") << 37 << QSize(300, 20) << QSize(640, 20) << highlight << true;
    QTest::newRow("higher after a paint") << 37 << QSize(640, 20) << QSize(640, 31) << highlight << true;
    QTest::newRow("red after a paint") << 55 << QSize(640, 20) << QSize(640, 20) << QColor(Qt::red) << true;
    QTest::newRow("disabled") << 55 << QSize(640, 20) << QSize(640, 20) << highlight << false;
}

void TestGauge::paintedAsAProgressBar()
{
    QFETCH(int, done);
    QFETCH(QSize, firstSize);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    QFETCH(bool, enabled);
    TGauge gauge;
    gauge.resize(firstSize);
    gauge.ShowProgress(done / 2, 100, 4000);
    gauge.grab(); // painted once before the change
    gauge.resize(size);
    gauge.SetForeColor(colour);
    gauge.setEnabled(enabled);
    gauge.ShowProgress(done, 100, 4000);

    QProgressBar bar;
    bar.setPalette(gauge.palette());
    bar.setRange(0, 100);
    bar.setAlignment(Qt::AlignCenter);
    bar.resize(size);
    bar.setValue(gauge.value());
    bar.setFormat(gauge.format());
    bar.setTextVisible(true);
    bar.setEnabled(enabled);
    QVERIFY(!gauge.text().isEmpty());
    const int difference = largestDifference(gauge.grab().toImage(), bar.grab().toImage());
    QVERIFY2(difference <= 2, qPrintable(QStringLiteral("a colour differs by %1").arg(difference)));
}

// A step of a transfer paints the bar once, not once for the value and once
// more for its text: the window paints it a hundred times per transfer.
void TestGauge::onePaintPerStep()
{
    TGauge gauge;
    gauge.resize(600, 20);
    gauge.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gauge));
    PaintCounter counter;
    gauge.installEventFilter(&counter);
    for (int done = 1; done <= 3; ++done) {
        counter.paints = 0;
        gauge.ShowProgress(done, 4, 1000 * done);
        QTRY_VERIFY(counter.paints >= 1);
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 1);
    }
    // Nothing new to show: no paint.
    counter.paints = 0;
    gauge.ShowProgress(3, 4, 3000);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);
}

QTEST_MAIN(TestGauge)
#include "tst_gauge.moc"
