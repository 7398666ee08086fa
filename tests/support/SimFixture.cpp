#include "SimFixture.h"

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
        QTest::qFail(qPrintable(QStringLiteral("the simulated analyzer did not start: ") + error), __FILE__,
                     __LINE__);
        return nullptr;
    }
    return sim;
}

} // namespace testsupport
