// A packet the client fuzz target saw the client send, decoded as a broker
// reads it, with the reason it is not a well-formed client packet, if any.
#pragma once

#include <cstdint>
#include <string_view>

#include "uMQTT.h"

struct TSentPacket {
  TMQTTMessageType Type = mtReserved15;
  TMQTTQOSType Qos = qtAT_MOST_ONCE;
  std::uint16_t ID = 0;
  // PUBLISH at QoS 1 or 2, SUBSCRIBE, UNSUBSCRIBE: kept by the client until answered.
  bool AsksForAnswer = false;
  const char* Fault = nullptr;
};

// Decodes the bytes as a broker does and builds the packet again from what was
// decoded: one complete packet, encoded as the builders encode it, must come
// out byte for byte.
TSentPacket DecodeSent(std::string_view aBytes);
