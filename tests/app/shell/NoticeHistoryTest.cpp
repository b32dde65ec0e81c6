// The popup's history: newest first, every notice of a burst kept, the oldest dropped past the bound.
#include "NoticeHistory.h"

#include <gtest/gtest.h>

namespace {

TNotice Numbered(int aNumber) { return TNotice{QString::number(aNumber), QStringLiteral("body"), false, {}}; }

struct HistoryCase {
  const char* name;
  int added;       // notices 1..added, in that order
  int count;       // what the history holds then
  int oldestKept;  // the number of the notice at the last index
};

class NoticeHistoryTable : public testing::TestWithParam<HistoryCase> {};

TEST_P(NoticeHistoryTable, HoldsTheNewestFirstUpToTheBound) {
  const HistoryCase& c = GetParam();
  TNoticeHistory history;
  for (int i = 1; i <= c.added; ++i) history.Add(Numbered(i));
  ASSERT_EQ(history.Count(), c.count);
  if (c.count == 0) return;
  EXPECT_EQ(history.At(0).Title, QString::number(c.added)) << "the newest comes first";
  EXPECT_EQ(history.At(c.count - 1).Title, QString::number(c.oldestKept));
  for (int i = 1; i < c.count; ++i)
    EXPECT_EQ(history.At(i).Title.toInt(), history.At(i - 1).Title.toInt() - 1) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoticeHistoryTable,
    testing::Values(HistoryCase{"Empty", 0, 0, 0}, HistoryCase{"One", 1, 1, 1},
                    HistoryCase{"BurstOfFiveKeepsEveryOne", 5, 5, 1},
                    HistoryCase{"ExactlyTheBound", TNoticeHistory::Capacity, TNoticeHistory::Capacity, 1},
                    HistoryCase{"OnePastTheBoundDropsTheOldest", TNoticeHistory::Capacity + 1,
                                TNoticeHistory::Capacity, 2},
                    HistoryCase{"FarPastTheBound", 3 * TNoticeHistory::Capacity + 7, TNoticeHistory::Capacity,
                                2 * TNoticeHistory::Capacity + 8}),
    [](const testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

TEST(NoticeHistory, KeepsEveryFieldOfANotice) {
  TNoticeHistory history;
  history.Add(TNotice{QStringLiteral("标题"), QStringLiteral("内容"), true, QUrl(QStringLiteral("https://a.example/"))});
  history.Add(Numbered(2));
  const TNotice& kept = history.At(1);
  EXPECT_EQ(kept.Title, QStringLiteral("标题"));
  EXPECT_EQ(kept.Content, QStringLiteral("内容"));
  EXPECT_TRUE(kept.IsMore);
  EXPECT_EQ(kept.Url, QUrl(QStringLiteral("https://a.example/")));
}

}  // namespace
