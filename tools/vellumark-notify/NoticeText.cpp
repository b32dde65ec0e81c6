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

}  // namespace

QString NoticeJson(const QString& aTitle, const QString& aContent, bool anIsMore, const QString& anUrl) {
  Json::TValue notice;
  notice.Kind = Json::TValue::TKind::Object;
  notice.Members.emplace_back(QStringLiteral("title"), StringValue(aTitle));
  notice.Members.emplace_back(QStringLiteral("content"), StringValue(aContent));
  Json::TValue more;
  more.Kind = anIsMore ? Json::TValue::TKind::True : Json::TValue::TKind::False;
  notice.Members.emplace_back(QStringLiteral("ismore"), std::move(more));
  if (!anUrl.isEmpty()) notice.Members.emplace_back(QStringLiteral("url"), StringValue(anUrl));
  return Json::ToJson(notice);
}

void DescribeMessage(std::string& aLine, const std::string& aTopic, const std::string& aPayload, int aQos,
                     bool aRetained, const QByteArray& aCodePage) {
  aLine.clear();
  aLine.reserve(aTopic.size() + aPayload.size() + 48);
  aLine += "topic=";
  aLine += aTopic;
  aLine += " qos=";
  aLine += char('0' + aQos);
  aLine += aRetained ? " retained=yes " : " retained=no ";
  if (const std::optional<TNotice> notice = ReadNoticePayload(aPayload, aCodePage)) {
    aLine += "title=" + Shown(notice->Title);
    aLine += " content=" + Shown(notice->Content);
    aLine += notice->IsMore ? " ismore=yes" : " ismore=no";
    if (!notice->Url.isEmpty()) aLine += " url=" + Shown(notice->Url.toString());
    return;
  }
  aLine += "payload=";
  aLine += aPayload;
}
