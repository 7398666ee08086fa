// Windows closed at random moments of a full snapshot: nothing hangs,
// nothing crashes, and nothing of the transfer reaches the window after it
// has gone.
#include "GuiAnswerer.h"
#include "SimAnalyzer.h"
#include "SimFixture.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Waiting.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kRuns = 50;
// Fixed, so that a failing run can be repeated; VARNEX_CLOSE_SEED picks others.
quint32 seed()
{
    bool ok = false;
    const quint32 s = qEnvironmentVariable("VARNEX_CLOSE_SEED").toUInt(&ok);
    return ok ? s : 20160101u;
}

using testsupport::serveUntil;
using testsupport::serveUntilCells;

// Where in the transfer the window goes.
enum class Moment { AtOnce, AfterCells, AfterProgress, InTimeOut, NearTheEnd };

} // namespace

class TestCloseDuringWork : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void closeWindow_data();
    void closeWindow();

private:
    QDialog *create(bool milk, TEEP **link);

    std::unique_ptr<SimAnalyzer> m_milk, m_beverage;
};

void TestCloseDuringWork::initTestCase()
{
    m_milk = std::make_unique<SimAnalyzer>(SimAnalyzer::Model::Milk);
    m_beverage = std::make_unique<SimAnalyzer>(SimAnalyzer::Model::Beverage);
    QString error;
    QVERIFY2(m_milk->start(&error), qPrintable(error));
    QVERIFY2(m_beverage->start(&error), qPrintable(error));
    // Version 1: a milk snapshot of 2,048 cells, a progress event every 20,
    // so that moments near its end are reached quickly.
    m_milk->setVersion(1);
    qInfo("seed %u", seed());
}

// A window whose port list starts with its analyzer.
QDialog *TestCloseDuringWork::create(bool milk, TEEP **link)
{
    const QStringList ports{(milk ? m_milk : m_beverage)->portName()};
    if (milk) {
        auto *w = new TForm2(ports);
        *link = w->EEP1;
        return w;
    }
    auto *w = new TForm3(ports);
    *link = w->EEP1;
    return w;
}

void TestCloseDuringWork::closeWindow_data()
{
    QTest::addColumn<bool>("milk");
    QTest::newRow("milk window") << true;
    QTest::newRow("beverage window") << false;
}

void TestCloseDuringWork::closeWindow()
{
    QFETCH(bool, milk);
    SimAnalyzer &sim = milk ? *m_milk : *m_beverage;
    QRandomGenerator random(seed() + (milk ? 0 : 1));
    GuiAnswerer answer;
    int progressTotal = 0;

    for (int run = 0; run < kRuns; ++run) {
        // Early moments mostly, to keep the loop short; a time-out costs its
        // 200 ms and the drain after it, the end of a milk snapshot a third
        // of a second.
        const int pick = random.bounded(16);
        const Moment moment = pick <= 1    ? Moment::AtOnce
                              : pick <= 7  ? Moment::AfterCells
                              : pick <= 13 ? Moment::AfterProgress
                              : pick == 14 ? Moment::InTimeOut
                              : milk       ? Moment::NearTheEnd
                                           : Moment::AfterCells;
        sim.setFaults({});
        sim.clearLog();
        TEEP *link = nullptr;
        QPointer<QDialog> w = create(milk, &link);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));

        // Counts the progress events, next to the window's own handler.
        int progress = 0;
        auto windowHandler = link->OnProgressReadWrite;
        link->OnProgressReadWrite = [&progress, windowHandler](QObject *s) {
            windowHandler(s);
            ++progress;
        };
        int cells = 0;
        if (moment == Moment::InTimeOut) {
            // The analyzer falls silent: the window goes while the worker
            // waits out its read time-out.
            SimFaults f;
            f.silentAfterCells = random.bounded(1, 50);
            sim.setFaults(f);
            cells = f.silentAfterCells;
        } else if (moment == Moment::AfterCells) {
            cells = random.bounded(200);
        } else if (moment == Moment::NearTheEnd) {
            // Up to the last cell, when the completion may already be queued.
            cells = random.bounded(2030, 2049);
        }
        // A progress event every 20 cells of the milk snapshot, every 348 of
        // the beverage one.
        const int progressWanted = moment == Moment::AfterProgress ? random.bounded(1, milk ? 9 : 2) : 0;

        w->findChild<QPushButton *>(QStringLiteral("btnReadFull"))->click();
        QVERIFY2(link->Busy(), qPrintable(QStringLiteral("run %1: no transfer").arg(run)));
        // Each answered cell wakes the loop; the progress events and the end do too.
        QVERIFY(serveUntilCells(
            sim, cells, [&] { return !link->Busy(); }, 20000));
        QVERIFY(serveUntil([&] { return progress >= progressWanted || !link->Busy(); }, 20000));
        progressTotal += progress;

        QElapsedTimer closing;
        closing.start();
        w->close();
        delete w;
        QVERIFY(w.isNull());
        // The worker has been waited for: at most the request in flight is
        // still answered, nothing more is asked.
        const int cellsAtClose = sim.cellExchanges();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY2(closing.elapsed() < 3000,
                 qPrintable(QStringLiteral("run %1: closing took %2 ms").arg(run).arg(closing.elapsed())));
        QVERIFY(sim.cellExchanges() <= cellsAtClose + 1);
        QVERIFY2(answer.boxes.isEmpty(),
                 qPrintable(QStringLiteral("run %1: a box after closing: %2").arg(run).arg(answer.texts().join(", "))));
        QVERIFY(QApplication::topLevelWidgets().size() <= 1 || !QApplication::activeModalWidget());
    }
    qInfo("%d progress events before the windows went", progressTotal);

    // The analyzer is still served by a new window.
    sim.setFaults({});
    TEEP *link = nullptr;
    std::unique_ptr<QDialog> w(create(milk, &link));
    w->show();
    const std::uint8_t version = sim.version();
    link->Port = sim.portName();
    QCOMPARE(link->ReadVersion(), version);
}

QTEST_MAIN(TestCloseDuringWork)
#include "tst_close_during_work.moc"
