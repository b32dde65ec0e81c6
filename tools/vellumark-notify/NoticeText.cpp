#include "NoticeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "CodePage.h"

namespace {

QString JsonString(const QString& aText) {
  QString out;
  out.reserve(aText.size() + 2);
  out += u'"';
  for (const QChar c : aText) {
    switch (c.unicode()) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\b': out += u"\\b"; break;
      case u'\f': out += u"\\f"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default:
        if (c.unicode() < 0x20)
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        else
          out += c;
    }
  }
  out += u'"';
  return out;
}

// A shown field: quoted, with line breaks and quotes escaped so one message stays one line.
std::string Shown(const QString& aText) { return JsonString(aText).toStdString(); }

bool LooksLikeObject(const std::string& aPayload) {
  for (const char c : aPayload) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '{';
  }
  return false;
}

}  // namespace

QString NoticeJson(const QString& aTitle, const QString& aContent, bool anIsMore, const QString& anUrl) {
  QString json = QStringLiteral("{\"title\":") + JsonString(aTitle) + QStringLiteral(",\"content\":") +
                 JsonString(aContent) + QStringLiteral(",\"ismore\":") +
                 (anIsMore ? QStringLiteral("true") : QStringLiteral("false"));
  if (!anUrl.isEmpty()) json += QStringLiteral(",\"url\":") + JsonString(anUrl);
  json += u'}';
  return json;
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
  if (LooksLikeObject(aPayload)) {
    const QString text = CodePage::Decode(QByteArrayView(aPayload.data(), static_cast<qsizetype>(aPayload.size())), aCodePage);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isObject()) {
      const QJsonObject notice = doc.object();
      line += "title=" + Shown(notice.value(u"title").toVariant().toString());
      line += " content=" + Shown(notice.value(u"content").toVariant().toString());
      line += notice.value(u"ismore").toVariant().toBool() ? " ismore=yes" : " ismore=no";
      const QString url = notice.value(u"url").toString();
      if (!url.isEmpty()) line += " url=" + Shown(url);
      return line;
    }
  }
  line += "payload=";
  line += aPayload;
  return line;
}
