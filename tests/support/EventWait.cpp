/*
 * Bounded waits poll a predicate every 5 ms from a timer inside a nested QEventLoop, so events
 * keep flowing. WaitUntil stops at the condition or the deadline; RunEventsFor stops only at the
 * deadline.
 */
#include "EventWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace TestSupport {

namespace {
// Runs a nested event loop that re-checks aDone every few milliseconds.
void RunLoopUntil(const std::function<bool()>& aDone) {
  // If the predicate already holds, no loop is entered, so the call returns without processing any
  // events.
  if (aDone()) return;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (aDone()) loop.quit();
  });
  poll.start();
  loop.exec();
}
}  // namespace

bool WaitUntil(const std::function<bool()>& aCondition, std::chrono::milliseconds aLimit) {
  QDeadlineTimer deadline(aLimit);
  RunLoopUntil([&] { return aCondition() || deadline.hasExpired(); });
  // The condition is checked again after the loop, so a deadline exit returns false unless the
  // condition came true meanwhile.
  return aCondition();
}

void RunEventsFor(std::chrono::milliseconds aPeriod) {
  QDeadlineTimer deadline(aPeriod);
  RunLoopUntil([&] { return deadline.hasExpired(); });
}

}  // namespace TestSupport
