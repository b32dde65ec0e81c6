// Topic helpers of the MQTT client: splitting a topic into its levels, matching
// a filter with "+" and "#" against a topic, and the layout of the integer tag
// kept beside each entry of the client's subscription list. Pure functions;
// no state, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uMQTT.h"

// The levels of a topic: n "/" bytes give n + 1 levels, empty ones included.
// Only "/" is special; levels are compared byte for byte.
std::vector<std::string> SplitLevels(std::string_view aTopic);

// True when the filter matches the topic. "+" stands for exactly one level; a
// final "#" for every remaining level, and after a "/" also for none. A "+" or
// "#" inside a longer level, or a "#" before the last level, is plain text.
bool FilterMatches(std::string_view aFilter, std::string_view aTopic);

// The subscription tag:
//   bits 31..16  identifier of the SUBSCRIBE whose SUBACK is awaited, else 0
//   bits 15..8   position of the filter in that SUBSCRIBE (0..254), FF once acknowledged
//   bits  7..0   requested QoS while awaited, granted QoS once acknowledged
// A filter at position 255 or later of one SUBSCRIBE is untracked: its tag is
// the requested QoS alone.
namespace MQTTTag {
constexpr std::uint32_t MaxTrackedPosition = 254;
constexpr std::uint32_t AcknowledgedPosition = 0xFF;

constexpr std::uint32_t Awaiting(std::uint16_t anID, std::uint32_t aPosition, std::uint32_t aQos) {
  return (std::uint32_t{anID} << 16) | ((aPosition & 0xFFu) << 8) | (aQos & 0xFFu);
}
constexpr std::uint32_t Acknowledged(std::uint32_t aGrantedQos) {
  return (AcknowledgedPosition << 8) + (aGrantedQos & 0xFFu);
}
constexpr std::uint32_t Untracked(std::uint32_t aQos) { return aQos & 3u; }

constexpr std::uint16_t ID(std::uint32_t aTag) { return static_cast<std::uint16_t>(aTag >> 16); }
constexpr std::uint32_t Position(std::uint32_t aTag) { return (aTag >> 8) & 0xFFu; }
constexpr TMQTTQOSType Qos(std::uint32_t aTag) { return static_cast<TMQTTQOSType>(aTag & 3u); }
}  // namespace MQTTTag
