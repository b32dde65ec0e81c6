// The client test fixture: a TMQTTClient on a fake link and a manual clock,
// one log of everything the client raised (events and monitor texts, in order),
// broker packets made by a second codec, and a readable decoding of what the
// client sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FakeLink.h"
#include "ManualClock.h"
#include "uMQTTComps.h"

std::string ToHex(std::string_view aBytes);

// One packet as a line, e.g. "PUBLISH 3 a/b 'hi' q1 dup0 retain0",
// "SUBSCRIBE 4 a:2 b:0", "PUBREL 7 dup1", "CONNECT CID50123 keep10 clean0".
std::string Describe(std::string_view aPacket);

// Broker packets.
namespace Broker {
std::string ConnAck(std::uint8_t aCode);
std::string PubAck(std::uint16_t anID);
std::string PubRec(std::uint16_t anID);
std::string PubRel(std::uint16_t anID);
std::string PubComp(std::uint16_t anID);
std::string SubAck(std::uint16_t anID, const std::vector<TMQTTQOSType>& Qoss);
std::string UnsubAck(std::uint16_t anID);
std::string PingResp();
std::string Publish(std::uint16_t anID, std::string_view aTopic, std::string_view aMessage, TMQTTQOSType aQos,
                    bool aDup = false, bool aRetain = false);
}  // namespace Broker

class ClientTest : public ::testing::Test {
 protected:
  ClientTest();

  // The event loop: a requested delayed close is carried out.
  void Settle() { Link->RunPendingClose(); }
  // Time moves on; the event loop runs before every expiry and at the end.
  void Advance(std::uint64_t aMilliseconds);
  // Activate(true), connect timer, accepted TCP connection, CONNACK 0; the
  // logs are emptied afterwards.
  void BringOnline();
  // Sent packets decoded, and taken out of the log.
  std::vector<std::string> TakeSent();
  // Log lines taken out of the log.
  std::vector<std::string> TakeLog();
  // Only the monitor texts of the log, taken out of it.
  std::vector<std::string> TakeMonitor();
  // Ids of the InFlight records, in store order.
  std::vector<std::uint16_t> InFlightIDs();

  TFakeLinkLog LinkLog;
  TFakeLink* Link = nullptr;
  TManualClock* Clock = nullptr;
  std::unique_ptr<TMQTTClient> Client;

  // Everything raised, e.g. "Mon Connection ACCEPTED", "Online", "Offline graceful",
  // "EnableChange", "Msg a/b 'hi' q1 retain0", "Failure 1", "ClientID CID50123".
  std::vector<std::string> Log;
  // What an OnFailure handler leaves in CloseClient; unset leaves it as given.
  std::optional<bool> FailureSetsCloseClient;
};
