// TNoticeHistory: the notices of this run, newest first, for the popup to page through. Bounded:
// past Capacity the oldest goes. Kept in memory only; a new start begins empty. No widgets.
#pragma once

#include <QtGlobal>
#include <deque>

#include "Notice.h"

class TNoticeHistory {
 public:
  static constexpr qsizetype Capacity = 100;

  // aNotice becomes the newest, at index 0.
  void Add(TNotice aNotice);
  qsizetype Count() const { return static_cast<qsizetype>(FNotices.size()); }
  // 0 is the newest; anIndex must be below Count().
  const TNotice& At(qsizetype anIndex) const { return FNotices.at(static_cast<std::size_t>(anIndex)); }

 private:
  std::deque<TNotice> FNotices;
};
