// TNoticeVerifier: decides whether a received notice may be shown. With keys, only a
// notice signed by one of them (NoticeSignature.h), for the topic it arrived on, not
// yet expired and not seen before is shown; everything else is dropped with its
// reason. Without keys every notice is shown, signed or not. It remembers a bounded
// number of notice ids, so a flood of notices costs no more memory than that.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "NoticeKeys.h"

enum class TNoticeCheck { Shown, Unsigned, MalformedTrailer, UnknownKey, BadSignature, Expired, Replayed };

// A few words for a log line or the tool's output: "unsigned", "bad signature", ...
std::string_view NoticeCheckText(TNoticeCheck aCheck);

class TNoticeVerifier {
 public:
  // How many notice ids are remembered by default: the most recent ones are kept.
  static constexpr std::size_t DefaultRememberedIds = 4096;

  explicit TNoticeVerifier(std::vector<TNoticeKey> aKeys, std::size_t aRememberedIds = DefaultRememberedIds);

  // The verdict on aPayload (bytes as received) that arrived on aTopic, at aNow (seconds
  // since 1970, UTC). A notice is remembered only once it is shown.
  TNoticeCheck Check(std::string_view aTopic, std::string_view aPayload, std::int64_t aNow);

  bool HasKeys() const { return !FKeys.empty(); }

 private:
  void Remember(std::string_view aNoticeId);

  std::vector<TNoticeKey> FKeys;
  std::size_t FRememberedIds;
  std::deque<std::string> FOrder;  // oldest first
  std::unordered_set<std::string_view> FSeen;  // views into FOrder's strings
};
