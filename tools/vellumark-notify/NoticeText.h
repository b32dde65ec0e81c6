// The received messages as vellumark-notify shows them: one printable line each.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

// One line (no newline) describing a received message: topic, QoS, retained flag,
// and either the notice's fields (payload decoded from aCodePage and read by the
// popup's reading rules) or the payload bytes unchanged. The line is aHead followed
// by the returned view: aPayload itself when it is shown unchanged, so that a large
// payload is written where it is held, never copied; empty otherwise. aHead is
// written over, and its memory serves the next message again.
std::string_view DescribeMessage(std::string& aHead, const std::string& aTopic, const std::string& aPayload, int aQos,
                                 bool aRetained, const QByteArray& aCodePage);

// One line (no newline) for a message dropped by the signature check: topic, QoS,
// retained flag and why, written over aHead, which is returned.
const std::string& DescribeDrop(std::string& aHead, const std::string& aTopic, int aQos, bool aRetained,
                                std::string_view aReason);
