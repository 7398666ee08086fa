#pragma once
// Waiting for the device link without napping.
#include <functional>

namespace testsupport {

// Serves events until `done` holds or `ms` have passed, looking at `done`
// after each event: it must turn true in an event the loop serves (the
// link's events run there). The link's worker waits for each progress
// hand-over, so a wait that naps between looks would slow every transfer.
// False on time-out.
bool serveUntil(const std::function<bool()> &done, int ms = 30000);

} // namespace testsupport
