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

std::string DescribeMessage(const std::string& aTopic, const std::string& aPayload, int aQos, bool aRetained,
                            const QByteArray& aCodePage) {
  std::string line;
  line.reserve(aTopic.size() + aPayload.size() + 48);
  line += "topic=";
  line += aTopic;
  line += " qos=";
  line += char('0' + aQos);
  line += aRetained ? " retained=yes " : " retained=no ";
  if (const std::optional<TNotice> notice = ReadNoticePayload(aPayload, aCodePage)) {
    line += "title=" + Shown(notice->Title);
    line += " content=" + Shown(notice->Content);
    line += notice->IsMore ? " ismore=yes" : " ismore=no";
    if (!notice->Url.isEmpty()) line += " url=" + Shown(notice->Url.toString());
    return line;
  }
  line += "payload=";
  line += aPayload;
  return line;
}
