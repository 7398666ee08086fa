#pragma once
// A started simulated analyzer for a test.
#include "SimAnalyzer.h"

#include <memory>

namespace testsupport {

// The analyzer of a model, serving its pseudo-terminal; nothing (after a
// failed check) when it cannot start.
std::unique_ptr<SimAnalyzer> startedSim(SimAnalyzer::Model model = SimAnalyzer::Model::Milk);

} // namespace testsupport
