// Bounded waits that keep the Qt event loop of the calling thread running, so that
// sockets and timers make progress while a test waits for their outcome.
#pragma once

#include <chrono>
#include <functional>

namespace TestSupport {

// Runs the event loop until aCondition holds or aLimit has passed; returns the
// condition's last value. Checks at least every 10 ms.
bool WaitUntil(const std::function<bool()>& aCondition, std::chrono::milliseconds aLimit);

// Runs the event loop for aPeriod, for tests that must show that nothing happens.
void RunEventsFor(std::chrono::milliseconds aPeriod);

}  // namespace TestSupport
