#pragma once
// A started simulated analyzer for a test.
#include "SimAnalyzer.h"

#include <functional>
#include <memory>

namespace testsupport {

// The analyzer of a model, serving its pseudo-terminal; nothing (after a
// failed check) when it cannot start.
std::unique_ptr<SimAnalyzer> startedSim(SimAnalyzer::Model model = SimAnalyzer::Model::Milk);
// The same on a transport: a pseudo-terminal, or a free loopback TCP port
// (its portName() is the URL a client opens).
std::unique_ptr<SimAnalyzer> startedSim(SimAnalyzer::Model model, SimTransport transport);

// Serves events until `sim` has answered `cells` cell exchanges (as
// cellExchanges() counts them) or `done` holds; each counted cell wakes the
// event loop, so nothing looks at the count in between. False on time-out.
bool serveUntilCells(SimAnalyzer &sim, int cells, const std::function<bool()> &done, int ms);

} // namespace testsupport
