/*
 * Supplies the fixture's helpers: a hex dump, a decoder that turns a packet the client sent into
 * one readable line, broker packets built by a separate TMQTTParser, and the ClientTest wiring.
 * The constructor hands a fake link and a manual clock to the client but keeps raw pointers to
 * both, which stay usable while Client lives. It also routes every client event into the one Log.
 * Advance and the clock's BeforeExpiry hook both call Settle, so a requested delayed close is
 * carried out before each timer expiry and after each step, as an event loop would.
 */
#include "ClientFixture.h"

#include <cstdio>
#include <utility>

// Writes two uppercase hex digits per byte, separated by spaces, e.g. "62 02 00 01". The cast
// through unsigned char keeps bytes of 0x80 and above from sign-extending, and Digits holds the
// two digits plus the terminator.
std::string ToHex(std::string_view aBytes) {
  std::string Text;
  for (const char Byte : aBytes) {
    char Digits[4];
    std::snprintf(Digits, sizeof Digits, "%02X", static_cast<unsigned>(static_cast<unsigned char>(Byte)));
    if (!Text.empty()) Text += ' ';
    Text += Digits;
  }
  return Text;
}

// Each decoding callback overwrites Line, so for input holding several packets only the last one
// shows. When no callback fires, the packet is printed in hex after "UNDECODED".
std::string Describe(std::string_view aPacket) {
  TMQTTParser Decoder;
  std::string Line;
  // Reads the header flags of the packet being decoded at the moment it is called, so it gives
  // that packet's flags only inside a callback.
  const auto Flags = [&Decoder] {
    return " q" + std::to_string(Decoder.RxQos) + " dup" + std::to_string(Decoder.RxDup) + " retain" +
           std::to_string(Decoder.RxRetain);
  };
  // Only the client ID, keep-alive and clean flag reach the line; the other arguments are ignored.
  const auto Connect = [&Line](const char* aKind) {
    return [&Line, aKind](const std::string&, std::uint8_t, const std::string& aClientID, const std::string&,
                          const std::string&, std::uint16_t aKeepAlive, bool aClean) {
      Line = std::string(aKind) + " " + aClientID + " keep" + std::to_string(aKeepAlive) + " clean" +
             std::to_string(aClean);
    };
  };
  const auto Topics = [](const TMQTTTopicList& aTopics, bool WithQos) {
    std::string Text;
    for (const TMQTTTopicItem& Item : aTopics) {
      Text += " " + Item.Text;
      if (WithQos) Text += ":" + std::to_string(Item.Tag);
    }
    return Text;
  };
  const auto WithID = [&Line, &Decoder](const char* aKind) {
    return [&Line, &Decoder, aKind](std::uint16_t anID) {
      Line = std::string(aKind) + " " + std::to_string(anID);
      // Only a PUBREL line shows its DUP flag, so a re-issued PUBREL can be told apart from the
      // first one.
      if (Decoder.RxMsg == mtPUBREL) Line += " dup" + std::to_string(Decoder.RxDup);
    };
  };
  Decoder.OnConnect = Connect("CONNECT");
  Decoder.OnBrokerConnect = Connect("BROKERCONNECT");
  Decoder.OnPublish = [&](std::uint16_t anID, const std::string& aTopic, const std::string& aMessage) {
    Line = "PUBLISH " + std::to_string(anID) + " " + aTopic + " '" + aMessage + "'" + Flags();
  };
  Decoder.OnPubAck = WithID("PUBACK");
  Decoder.OnPubRec = WithID("PUBREC");
  Decoder.OnPubRel = WithID("PUBREL");
  Decoder.OnPubComp = WithID("PUBCOMP");
  Decoder.OnSubscribe = [&](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    Line = "SUBSCRIBE " + std::to_string(anID) + Topics(aTopics, true);
  };
  Decoder.OnUnsubscribe = [&](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    Line = "UNSUBSCRIBE " + std::to_string(anID) + Topics(aTopics, false);
  };
  Decoder.OnPing = [&Line] { Line = "PINGREQ"; };
  Decoder.OnDisconnect = [&Line] { Line = "DISCONNECT"; };
  Decoder.Parse(aPacket);
  return Line.empty() ? "UNDECODED " + ToHex(aPacket) : Line;
}

namespace Broker {
namespace {
// Uses a fresh codec per packet, so TxStream holds just the one packet that was built.
template <class TBuild>
std::string Build(TBuild aBuild) {
  TMQTTParser Codec;
  aBuild(Codec);
  return Codec.TxStream();
}
}  // namespace

std::string ConnAck(std::uint8_t aCode) {
  return Build([&](TMQTTParser& Codec) { Codec.SendConnAck(aCode); });
}
std::string PubAck(std::uint16_t anID) {
  return Build([&](TMQTTParser& Codec) { Codec.SendPubAck(anID); });
}
std::string PubRec(std::uint16_t anID) {
  return Build([&](TMQTTParser& Codec) { Codec.SendPubRec(anID); });
}
std::string PubRel(std::uint16_t anID) {
  return Build([&](TMQTTParser& Codec) { Codec.SendPubRel(anID); });
}
std::string PubComp(std::uint16_t anID) {
  return Build([&](TMQTTParser& Codec) { Codec.SendPubComp(anID); });
}
std::string SubAck(std::uint16_t anID, const std::vector<TMQTTQOSType>& Qoss) {
  return Build([&](TMQTTParser& Codec) { Codec.SendSubAck(anID, Qoss); });
}
std::string UnsubAck(std::uint16_t anID) {
  return Build([&](TMQTTParser& Codec) { Codec.SendUnsubAck(anID); });
}
std::string PingResp() {
  return Build([](TMQTTParser& Codec) { Codec.SendPingResp(); });
}
std::string Publish(std::uint16_t anID, std::string_view aTopic, std::string_view aMessage, TMQTTQOSType aQos,
                    bool aDup, bool aRetain) {
  return Build([&](TMQTTParser& Codec) { Codec.SendPublish(anID, aTopic, aMessage, aQos, aDup, aRetain); });
}
}  // namespace Broker

ClientTest::ClientTest() {
  auto OwnedLink = std::make_unique<TFakeLink>(LinkLog);
  auto OwnedClock = std::make_unique<TManualClock>();
  Link = OwnedLink.get();
  Clock = OwnedClock.get();
  Client = std::make_unique<TMQTTClient>(std::move(OwnedLink), std::move(OwnedClock));
  // Carries out a requested delayed close before each timer expiry, as the event loop would
  // between events.
  Clock->BeforeExpiry = [this] { Settle(); };
  Client->SetHost("broker.test");

  Client->OnMon = [this](const std::string& aStr) { Log.push_back("Mon " + aStr); };
  Client->OnOnline = [this] { Log.push_back("Online"); };
  Client->OnOffline = [this](bool Graceful) { Log.push_back(Graceful ? "Offline graceful" : "Offline abrupt"); };
  Client->OnEnableChange = [this] { Log.push_back("EnableChange"); };
  Client->OnClientID = [this](std::string& aClientID) { Log.push_back("ClientID " + aClientID); };
  Client->OnMsg = [this](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained) {
    Log.push_back("Msg " + aTopic + " '" + aMessage + "' q" + std::to_string(aQos) + " retain" +
                  std::to_string(aRetained));
  };
  // The logged CloseClient is the value the client passed in, before any override from
  // FailureSetsCloseClient. This is why tests that set it to false still see "close1".
  Client->OnFailure = [this](std::int32_t aReason, bool& CloseClient) {
    Log.push_back("Failure " + std::to_string(aReason) + " close" + std::to_string(CloseClient));
    if (FailureSetsCloseClient) CloseClient = *FailureSetsCloseClient;
  };
}

void ClientTest::Advance(std::uint64_t aMilliseconds) {
  // Settling first lets a close requested by the previous step happen before time moves.
  Settle();
  Clock->Advance(aMilliseconds);
  Settle();
}

void ClientTest::BringOnline() {
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  ASSERT_TRUE(Client->Online());
  LinkLog.Sent.clear();
  Log.clear();
}

std::vector<std::string> ClientTest::TakeSent() {
  std::vector<std::string> Lines;
  for (const std::string& Packet : LinkLog.Sent) Lines.push_back(Describe(Packet));
  LinkLog.Sent.clear();
  return Lines;
}

std::vector<std::string> ClientTest::TakeLog() { return std::exchange(Log, {}); }

// Drops the non-monitor lines as well, because the whole Log is cleared.
std::vector<std::string> ClientTest::TakeMonitor() {
  std::vector<std::string> Texts;
  for (const std::string& Line : Log) {
    if (Line.rfind("Mon ", 0) == 0) Texts.push_back(Line.substr(4));
  }
  Log.clear();
  return Texts;
}

// Reads the InFlight store by index, so a re-issued record appears wherever the store now keeps
// it.
std::vector<std::uint16_t> ClientTest::InFlightIDs() {
  std::vector<std::uint16_t> IDs;
  for (std::size_t Index = 0; Index < Client->InFlight.Count(); ++Index) {
    IDs.push_back(Client->InFlight.GetItem(static_cast<std::ptrdiff_t>(Index))->ID);
  }
  return IDs;
}
