/*
 * Stores the notices in a deque, newest pushed at the front; once Capacity is passed, the oldest
 * is dropped.
 */
#include "NoticeHistory.h"

#include <utility>

void TNoticeHistory::Add(TNotice aNotice) {
  FNotices.push_front(std::move(aNotice));
  if (Count() > Capacity) FNotices.pop_back();
}
