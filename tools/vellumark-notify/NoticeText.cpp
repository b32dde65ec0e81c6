/*
 * Formats one line per received or dropped message into a buffer the caller owns. WriteHead clears
 * the buffer and writes the topic, QoS and retained flag. DescribeDrop then appends a reason, and
 * DescribeMessage appends either the notice fields or the start of a raw payload.
 */
#include "NoticeText.h"

#include "JsonReader.h"
#include "Notice.h"

namespace {

// A shown field: quoted, with line breaks and quotes escaped so one message stays one line.
std::string Shown(const QString& aText) { return Json::ToJson(Json::StringValue(aText)).toStdString(); }

// "topic=T qos=Q retained=yes|no " into aHead, emptied first.
void WriteHead(std::string& aHead, const std::string& aTopic, int aQos, bool aRetained) {
  aHead.clear();
  aHead += "topic=";
  aHead += aTopic;
  aHead += " qos=";
  // A single digit: QoS 0 to 2 gives '0' to '2'.
  aHead += char('0' + aQos);
  aHead += aRetained ? " retained=yes " : " retained=no ";
}

}  // namespace

const std::string& DescribeDrop(std::string& aHead, const std::string& aTopic, int aQos, bool aRetained,
                                std::string_view aReason) {
  WriteHead(aHead, aTopic, aQos, aRetained);
  // Inserting at the front shifts the head already written, so "topic=a qos=1 retained=no "
  // becomes "dropped topic=a qos=1 retained=no reason=...".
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
    // An empty view: the notice fields already complete the line in aHead.
    return {};
  }
  // The line ends with "payload=", and the caller writes the returned payload right after it.
  aHead += "payload=";
  return aPayload;
}
