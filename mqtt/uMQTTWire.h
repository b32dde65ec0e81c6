// The writing primitives of the codec: every builder encodes through these,
// so the fixed header, remaining length, string and identifier encodings
// each exist exactly once. They append to a byte buffer and never send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uMQTT.h"

namespace uMQTTWire {

// The one-byte writers are inline: every packet, acknowledgements included, goes through them.
inline void PutByte(std::string& aBuf, std::uint8_t aByte) { aBuf.push_back(static_cast<char>(aByte)); }

// type x 16 + DUP x 8 + QoS x 2 + RETAIN; the QoS is kept to its two bits so a
// stray ordinal can never spill into the type nibble.
inline void PutFixedHeader(std::string& aBuf, TMQTTMessageType aType, bool aDup, TMQTTQOSType aQos, bool aRetain) {
  PutByte(aBuf, static_cast<std::uint8_t>(((aType & 0x0F) << 4) | (aDup ? 0x08 : 0) | ((aQos & 0x03) << 1) |
                                          (aRetain ? 0x01 : 0)));
}

// Seven bits per byte, least significant group first, bit 7 set while more
// follow. Throws EMQTTPacketTooLarge above 268,435,455 (four bytes).
void PutRemainingLength(std::string& aBuf, std::size_t aLength);

// Two-byte big-endian byte count, then the UTF-8 bytes.
// Throws EMQTTPacketTooLarge above 65,535 bytes.
void PutString(std::string& aBuf, std::string_view aStr);

// Packet identifier or keep-alive: high byte first.
inline void PutID(std::string& aBuf, std::uint16_t anID) {
  PutByte(aBuf, static_cast<std::uint8_t>(anID >> 8));
  PutByte(aBuf, static_cast<std::uint8_t>(anID & 0xFF));
}

// Bytes PutString will write; throws as PutString does, before anything is written.
std::size_t StringSize(std::string_view aStr);

// Bytes PutRemainingLength will write for aLength; throws as it does.
std::size_t RemainingLengthSize(std::size_t aLength);

}  // namespace uMQTTWire
