// The writing primitives of the codec: every builder encodes through these,
// so the fixed header, remaining length, string and identifier encodings
// each exist exactly once. They append to a byte buffer and never send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uMQTT.h"

namespace uMQTTWire {

// The one-byte writers are inline: every packet, acknowledgements included, goes through them.
inline void PutByte(std::string& aBuf, std::uint8_t aByte) { aBuf.push_back(static_cast<char>(aByte)); }

inline void PutFixedHeader(std::string& aBuf, TMQTTFixedHeader aHeader) { PutByte(aBuf, aHeader.Byte()); }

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

// Bytes PutString will write; none for a string the format cannot carry.
std::optional<std::size_t> StringSize(std::string_view aStr);

// Bytes PutRemainingLength will write for aLength; none above 268,435,455.
std::optional<std::size_t> RemainingLengthSize(std::size_t aLength);

}  // namespace uMQTTWire
