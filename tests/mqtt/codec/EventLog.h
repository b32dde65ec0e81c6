// Test support: hex helpers and a recorder that hooks every event of a
// TMQTTParser and writes one text line per event with its arguments; every
// line but OnHeader's ends with "@" and the Rx fields as they read while the
// event runs, e.g. "PubRel 7 @PUBREL q1".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uMQTT.h"

// "30 07 00 03" -> bytes; spaces are ignored.
std::string FromHex(std::string_view aHex);
// bytes -> "30 07 00 03"
std::string ToHex(std::string_view aBytes);

class TEventLog {
 public:
  explicit TEventLog(TMQTTParser& aParser);

  std::vector<std::string> Lines;
  std::string Text() const;  // the lines joined with "\n"

 private:
  void Add(std::string aLine);
  TMQTTParser& FParser;
};
