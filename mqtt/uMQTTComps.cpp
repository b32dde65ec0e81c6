// TMQTTClient: construction, destruction and the small operations. The
// lifecycle is in uMQTTSession.cpp, the transmit path in uMQTTTransmit.cpp,
// QoS delivery in uMQTTDelivery.cpp and subscriptions in uMQTTSubscriptions.cpp.
#include <stdexcept>

#include "uMQTTComps.h"

TMQTTClient::TMQTTClient(std::unique_ptr<IMQTTLink> aLink, std::unique_ptr<IMQTTTimers> aTimers)
    : Link(std::move(aLink)), Timers(std::move(aTimers)) {
  if (!Link || !Timers) throw std::invalid_argument("TMQTTClient needs a link and timers");

  Parser.OnSend = [this](std::uint16_t anID, std::int32_t Retry, const std::string& aStream) {
    ParserSend(anID, Retry, aStream);
  };
  // Receiving handlers are skipped for the rest of a byte run that lost its framing.
  const auto Receiving = [this](auto aHandler) {
    return [this, aHandler](const auto&... anArgs) {
      if (!FRxDiscard) (this->*aHandler)(anArgs...);
    };
  };
  Parser.OnConnAck = Receiving(&TMQTTClient::ParserConnAck);
  Parser.OnPublish = Receiving(&TMQTTClient::ParserPublish);
  Parser.OnPubAck = Receiving(&TMQTTClient::ParserPubAck);
  Parser.OnPubRec = Receiving(&TMQTTClient::ParserPubRec);
  Parser.OnPubRel = Receiving(&TMQTTClient::ParserPubRel);
  Parser.OnPubComp = Receiving(&TMQTTClient::ParserPubComp);
  Parser.OnSubAck = Receiving(&TMQTTClient::ParserSubAck);
  Parser.OnUnsubAck = Receiving(&TMQTTClient::ParserUnsubAck);
  Parser.OnPublishSkipped = Receiving(&TMQTTClient::ParserPublishSkipped);
  Parser.OnPacketEnd = [this] { PacketArrived(); };
  Parser.OnProtocolError = [this] {
    // The codec has forgotten the type of a packet it could not frame.
    if (Parser.RxMsg == mtReserved15) {
      ProtocolError("remaining length over four bytes");
    } else {
      ProtocolError(std::string(MessageTypeTexts[Parser.RxMsg]) + " over the maximum packet size");
    }
  };
  Parser.SetKeepAlive(10);

  Timers->OnExpired = [this](int anID) { TimerProc(anID); };
  Link->OnConnected = [this](int anError) { LinkConnected(anError); };
  Link->OnData = [this](std::string_view aBytes) { LinkDataAvailable(aBytes); };
  Link->OnClosed = [this](int anError) { LinkClosed(anError); };
}

TMQTTClient::~TMQTTClient() {
  // From here on no event of the link or the timers reaches the client.
  Link->OnConnected = nullptr;
  Link->OnData = nullptr;
  Link->OnClosed = nullptr;
  Timers->OnExpired = nullptr;

  Releasables.Clear();
  Subscriptions.clear();
  InFlight.Clear();
  for (const int Timer : {ConnectTimer, PingTimer, RetryTimer, ResponseTimer}) Timers->Kill(Timer);
  Timers.reset();
  try {
    Link->Close();
  } catch (const std::exception&) {
    // The link is released below whether or not it closed cleanly.
  }
  Link.reset();
}

void TMQTTClient::Ping() { Parser.SendPing(); }

void TMQTTClient::SetWill(std::string aTopic, std::string aMessage, TMQTTQOSType aQos, bool aRetain) {
  Parser.SetWill(std::move(aTopic), std::move(aMessage), aQos, aRetain);
}

void TMQTTClient::Mon(const std::string& aStr) {
  if (OnMon) OnMon(aStr);
}
