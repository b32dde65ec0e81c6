#include "Notice.h"

#include <array>

#include "CodePage.h"
#include "JsonReader.h"
#include "PlainText.h"

namespace {

// The members a notice reads; every other member is skipped unbuilt.
enum TNoticeMember { nmTitle, nmContent, nmIsMore, nmUrl };
constexpr std::array<QStringView, 4> NoticeKeys{u"title", u"content", u"ismore", u"url"};
// Written by a sender that wants to tell its own copy of a notice from any other.
constexpr QStringView MarkerKey = u"confirm";


// False when UTF-8 bytes cannot decode to an object: the reader finds '{' only after byte-order
// marks and white space, so most payloads skip decoding. Skipping more than it does only errs towards reading.
bool MayHoldObject(std::string_view aPayload, const QByteArray& aCharset) {
  if (!CodePage::IsUtf8(aCharset)) return true;
  std::string_view rest = aPayload;
  for (;;) {
    if (rest.starts_with("\xEF\xBB\xBF")) {
      rest.remove_prefix(3);
    } else if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
      rest.remove_prefix(1);
    } else {
      return rest.starts_with('{');
    }
  }
}

}  // namespace

bool IsWebAddress(const QUrl& anUrl) {
  const QString scheme = anUrl.scheme();
  return anUrl.isValid() && (scheme == u"http" || scheme == u"https") && !anUrl.host().isEmpty() &&
         anUrl.toEncoded().size() <= MaxAddressChars;
}

QString NoticeJson(const QString& aTitle, const QString& aContent, bool anIsMore, const QString& anUrl,
                   const QString& aMarker) {
  Json::TValue notice;
  notice.Kind = Json::TValue::TKind::Object;
  notice.Members.emplace_back(NoticeKeys[nmTitle].toString(), Json::StringValue(aTitle));
  notice.Members.emplace_back(NoticeKeys[nmContent].toString(), Json::StringValue(aContent));
  Json::TValue more;
  more.Kind = anIsMore ? Json::TValue::TKind::True : Json::TValue::TKind::False;
  notice.Members.emplace_back(NoticeKeys[nmIsMore].toString(), std::move(more));
  if (!anUrl.isEmpty()) notice.Members.emplace_back(NoticeKeys[nmUrl].toString(), Json::StringValue(anUrl));
  if (!aMarker.isEmpty()) notice.Members.emplace_back(MarkerKey.toString(), Json::StringValue(aMarker));
  return Json::ToJson(notice);
}

std::optional<TNotice> ReadNotice(QStringView aText) {
  std::array<std::optional<Json::TTextValue>, NoticeKeys.size()> members;
  if (!Json::ReadMembers(aText, NoticeKeys, members)) return std::nullopt;

  TNotice notice;
  if (const auto& title = members[nmTitle]) notice.Title = PlainText::Clean(title->Text, PlainText::TLines::One);
  if (const auto& content = members[nmContent]) notice.Content = PlainText::Clean(content->Text, PlainText::TLines::Many);
  if (const auto& more = members[nmIsMore]) notice.IsMore = Json::AsFlag(*more);
  if (const auto& url = members[nmUrl]; url && url->Kind == Json::TValue::TKind::String) {
    const QUrl candidate(url->Text.trimmed(), QUrl::StrictMode);
    if (IsWebAddress(candidate)) notice.Url = candidate;
  }
  return notice;
}

std::optional<TNotice> ReadNoticePayload(std::string_view aPayload, const QByteArray& aCharset) {
  if (!MayHoldObject(aPayload, aCharset)) return std::nullopt;
  const QByteArrayView bytes(aPayload.data(), static_cast<qsizetype>(aPayload.size()));
  return ReadNotice(CodePage::Decode(bytes, aCharset));
}
