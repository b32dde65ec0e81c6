#include "NoticeText.h"

#include "JsonReader.h"
#include "Notice.h"

namespace {

Json::TValue StringValue(const QString& aText) {
  Json::TValue value;
  value.Kind = Json::TValue::TKind::String;
  value.Text = aText;
  return value;
}

// A shown field: quoted, with line breaks and quotes escaped so one message stays one line.
std::string Shown(const QString& aText) { return Json::ToJson(StringValue(aText)).toStdString(); }

// "topic=T qos=Q retained=yes|no " into aHead, emptied first.
void WriteHead(std::string& aHead, const std::string& aTopic, int aQos, bool aRetained) {
  aHead.clear();
  aHead += "topic=";
  aHead += aTopic;
  aHead += " qos=";
  aHead += char('0' + aQos);
  aHead += aRetained ? " retained=yes " : " retained=no ";
}

}  // namespace


QString NoticeJson(const QString& aTitle, const QString& aContent, bool anIsMore, const QString& anUrl,
                   const QString& aMarker) {
  Json::TValue notice;
  notice.Kind = Json::TValue::TKind::Object;
  notice.Members.emplace_back(QStringLiteral("title"), StringValue(aTitle));
  notice.Members.emplace_back(QStringLiteral("content"), StringValue(aContent));
  Json::TValue more;
  more.Kind = anIsMore ? Json::TValue::TKind::True : Json::TValue::TKind::False;
  notice.Members.emplace_back(QStringLiteral("ismore"), std::move(more));
  if (!anUrl.isEmpty()) notice.Members.emplace_back(QStringLiteral("url"), StringValue(anUrl));
  if (!aMarker.isEmpty()) notice.Members.emplace_back(QStringLiteral("confirm"), StringValue(aMarker));
  return Json::ToJson(notice);
}

const std::string& DescribeDrop(std::string& aHead, const std::string& aTopic, int aQos, bool aRetained,
                                std::string_view aReason) {
  WriteHead(aHead, aTopic, aQos, aRetained);
  aHead.insert(0, "dropped ");
  aHead += "reason=";
  aHead += aReason;
  return aHead;
}

std::string_view DescribeMessage(std::string& aHead, const std::string& aTopic, const std::string& aPayload, int aQos,
                                 bool aRetained, const QByteArray& aCodePage) {
  WriteHead(aHead, aTopic, aQos, aRetained);
  if (const std::optional<TNotice> notice = ReadNoticePayload(aPayload, aCodePage)) {
    aHead += "title=" + Shown(notice->Title);
    aHead += " content=" + Shown(notice->Content);
    aHead += notice->IsMore ? " ismore=yes" : " ismore=no";
    if (!notice->Url.isEmpty()) aHead += " url=" + Shown(notice->Url.toString());
    return {};
  }
  aHead += "payload=";
  return aPayload;
}
