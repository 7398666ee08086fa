#include "SimFixture.h"

#include "Waiting.h"

#include <QCoreApplication>
#include <QTest>

namespace testsupport {

std::unique_ptr<SimAnalyzer> startedSim(SimAnalyzer::Model model)
{
    return startedSim(model, SimTransport::Pty);
}

std::unique_ptr<SimAnalyzer> startedSim(SimAnalyzer::Model model, SimTransport transport)
{
    auto sim = std::make_unique<SimAnalyzer>(model);
    QString error;
    if (!sim->startNetwork(transport, 0, &error)) {
        QTest::qFail(qPrintable(QStringLiteral("the simulated analyzer did not start: ") + error), __FILE__, __LINE__);
        return nullptr;
    }
    return sim;
}

bool serveUntilCells(SimAnalyzer &sim, int cells, const std::function<bool()> &done, int ms)
{
    // The application object outlives a call still under way on the
    // serving thread when the listener is taken away.
    sim.setCellListener([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    const bool ok = serveUntil([&] { return sim.cellExchanges() >= cells || done(); }, ms);
    sim.setCellListener({});
    return ok;
}

} // namespace testsupport
