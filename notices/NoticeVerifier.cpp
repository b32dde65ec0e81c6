/*
 * Turns a received payload into a verdict, stopping at the first check that fails. With no keys
 * every payload is shown. Otherwise the payload is split, its key is looked up by id, the
 * signature is checked against the topic, and the expiry is compared with the caller's clock.
 * Last, the notice id is checked against a bounded memory of shown ids. Only a shown notice is
 * remembered, so a dropped one never pushes an id out.
 */
#include "NoticeVerifier.h"

#include <algorithm>

#include "NoticeSignature.h"

std::string_view NoticeCheckText(TNoticeCheck aCheck) {
  switch (aCheck) {
    case TNoticeCheck::Shown:
      return "shown";
    case TNoticeCheck::Unsigned:
      return "unsigned";
    case TNoticeCheck::MalformedTrailer:
      return "malformed signature line";
    case TNoticeCheck::UnknownKey:
      return "unknown key";
    case TNoticeCheck::BadSignature:
      return "bad signature";
    case TNoticeCheck::Expired:
      return "expired";
    case TNoticeCheck::Replayed:
      return "replayed";
  }
  // Reached only when aCheck holds a value outside the enumerators, as a cast can produce.
  return "unknown";
}

TNoticeVerifier::TNoticeVerifier(std::vector<TNoticeKey> aKeys, std::size_t aRememberedIds)
    : FKeys(std::move(aKeys)), FRememberedIds(std::max<std::size_t>(aRememberedIds, 1)) {}

TNoticeCheck TNoticeVerifier::Check(std::string_view aTopic, std::string_view aPayload, std::int64_t aNow) {
  if (FKeys.empty()) return TNoticeCheck::Shown;
  const TSignedPayload payload = SplitSignedPayload(aPayload);
  if (payload.Form == TSignedPayload::TForm::Unsigned) return TNoticeCheck::Unsigned;
  if (payload.Form == TSignedPayload::TForm::Malformed) return TNoticeCheck::MalformedTrailer;
  const auto key = std::find_if(FKeys.begin(), FKeys.end(),
                                [&](const TNoticeKey& aKey) { return aKey.Id == payload.Trailer.KeyId; });
  if (key == FKeys.end()) return TNoticeCheck::UnknownKey;
  if (!SignatureHolds(key->Key.get(), aTopic, payload)) return TNoticeCheck::BadSignature;
  // Expiry and notice id are trusted only after the signature, which covers them. An expiry equal
  // to aNow already counts as expired: expiry 1000 at now 1000 is dropped.
  if (payload.Trailer.Expiry <= aNow) return TNoticeCheck::Expired;
  if (FSeen.contains(payload.Trailer.NoticeId)) return TNoticeCheck::Replayed;
  Remember(payload.Trailer.NoticeId);
  return TNoticeCheck::Shown;
}

// Keeps the newest FRememberedIds ids. With room for 2, showing A, B, C forgets A.
void TNoticeVerifier::Remember(std::string_view aNoticeId) {
  if (FOrder.size() == FRememberedIds) {
    // The set entry is erased before pop_front, because its view points into the string that
    // pop_front destroys.
    FSeen.erase(FOrder.front());
    FOrder.pop_front();
  }
  // A deque keeps its elements in place as it grows and shrinks at the ends, so the views stay valid.
  FOrder.emplace_back(aNoticeId);
  // The view is taken of the deque's own copy, not of aNoticeId, which points into the caller's
  // payload.
  FSeen.insert(FOrder.back());
}
