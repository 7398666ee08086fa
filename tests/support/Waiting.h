#pragma once
// Waiting for the device link without napping.
#include <functional>

namespace testsupport {

// Serves events until `done` holds or `ms` have passed: the link's worker
// waits for each progress hand-over, so a wait that naps between looks
// would slow every transfer. False on time-out.
bool serveUntil(const std::function<bool()> &done, int ms = 30000);

} // namespace testsupport
