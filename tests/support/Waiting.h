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

// The same for a condition no event announces (a count the simulator's
// thread keeps): it is looked at again every `stepMs` as well, as QTRY_
// does, while the link's events are still served as they come.
bool pollUntil(const std::function<bool()> &done, int ms, int stepMs = 5);

} // namespace testsupport
