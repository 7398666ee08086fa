#pragma once
// A started simulated analyzer for a test.
#include "SimAnalyzer.h"

#include <memory>

namespace testsupport {

// The analyzer of a model, serving its pseudo-terminal; nothing (after a
// failed check) when it cannot start.
std::unique_ptr<SimAnalyzer> startedSim(SimAnalyzer::Model model = SimAnalyzer::Model::Milk);
// The same on a transport: a pseudo-terminal, or a free loopback TCP port
// (its portName() is the URL a client opens).
std::unique_ptr<SimAnalyzer> startedSim(SimAnalyzer::Model model, SimTransport transport);

} // namespace testsupport
