/*
 * Lookup tables and a formatter that turn MQTT packet types, QoS values, yes/no flags and CONNACK
 * return codes into text for logs; each table is indexed directly by the value.
 */
#include <string>

#include "uMQTT.h"

// Sixteen entries, one for each value from 0 to 15.
const char* const MessageTypeTexts[16] = {
    "BROKERCONNECT", "CONNECT", "CONNACK",  "PUBLISH",  "PUBACK",   "PUBREC",     "PUBREL",     "PUBCOMP",
    "SUBSCRIBE",     "SUBACK",  "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP", "DISCONNECT", "Reserved15"};

// Value 3 has a text too, so any two-bit QoS prints.
const char* const QosTexts[4] = {"AT_MOST_ONCE", "AT_LEAST_ONCE", "EXACTLY_ONCE", "RESERVED"};

const char* const YesNoTexts[2] = {"NO", "YES"};

std::string ConnAckText(std::uint8_t aCode) {
  // "UNAVILABLE" is the text peers and logs already know; keep its spelling.
  static const char* const Known[6] = {"ACCEPTED",  "PROTOCOL UNACCEPTABLE", "IDENTIFIER REJECTED",
                                       "SERVER UNAVILABLE", "BAD LOGIN", "NOT AUTHORISED"};
  // Codes 0 to 5 have names; any other code, say 7, gives "RESERVED 7".
  if (aCode < 6) return Known[aCode];
  return "RESERVED " + std::to_string(aCode);
}
