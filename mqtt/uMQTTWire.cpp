/*
 * Implements the size checks and the encoders for remaining lengths and strings. Each writer asks
 * its size function first, so both apply one limit and never disagree.
 */
#include "uMQTTWire.h"

#include <string>

namespace uMQTTWire {

std::optional<std::size_t> RemainingLengthSize(std::size_t aLength) {
  if (aLength > TMQTTParser::MaxRemainingLength) return std::nullopt;
  std::size_t Size = 1;
  // One byte per seven-bit group: 321 needs two, since 321 / 128 is 2.
  while (aLength >= 128) {
    aLength /= 128;
    ++Size;
  }
  return Size;
}

void PutRemainingLength(std::string& aBuf, std::size_t aLength) {
  if (!RemainingLengthSize(aLength))
    throw EMQTTPacketTooLarge("MQTT remaining length " + std::to_string(aLength) + " exceeds " +
                              std::to_string(TMQTTParser::MaxRemainingLength));
  // 321 gives 321 % 128 = 65, written 0xC1 because more follows, then 0x02.
  do {
    std::uint8_t Digit = aLength % 128;
    aLength /= 128;
    if (aLength > 0) Digit |= 0x80;
    PutByte(aBuf, Digit);
  } while (aLength > 0);
}

std::optional<std::size_t> StringSize(std::string_view aStr) {
  if (aStr.size() > TMQTTParser::MaxStringBytes) return std::nullopt;
  return 2 + aStr.size();
}

void PutString(std::string& aBuf, std::string_view aStr) {
  if (!StringSize(aStr))
    throw EMQTTPacketTooLarge("MQTT string of " + std::to_string(aStr.size()) + " bytes exceeds " +
                              std::to_string(TMQTTParser::MaxStringBytes));
  // The cast cannot truncate: StringSize refused anything longer.
  PutID(aBuf, static_cast<std::uint16_t>(aStr.size()));
  aBuf.append(aStr);
}

}  // namespace uMQTTWire
