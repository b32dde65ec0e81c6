// The notice payload as vellumark-notify writes and shows it: the JSON object the
// popup reads ({"title":...,"content":...,"ismore":...[,"url":...]}), and one
// printable line per received message.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// The notice as JSON text, keys in the popup's order, strings escaped.
QString NoticeJson(const QString& aTitle, const QString& aContent, bool anIsMore, const QString& anUrl);

// One line (no newline) describing a received message: topic, QoS, retained flag,
// and either the notice's fields (payload decoded from aCodePage and read by the
// popup's reading rules) or the payload bytes unchanged. Written over aLine, whose
// memory serves the next message again.
void DescribeMessage(std::string& aLine, const std::string& aTopic, const std::string& aPayload, int aQos, bool aRetained,
                     const QByteArray& aCodePage);
