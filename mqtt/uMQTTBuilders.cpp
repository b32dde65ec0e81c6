// The builder half of TMQTTParser: settings and one Send* per packet type.
// Every builder sizes its packet first (refusing what the format cannot carry
// before it writes a byte), then writes straight into the transmit buffer.
#include <optional>
#include <string>
#include <utility>

#include "uMQTT.h"
#include "uMQTTWire.h"

using namespace uMQTTWire;

namespace {

constexpr std::string_view ProtocolName = "MQIsdp";
constexpr std::uint8_t ProtocolVersion = 3;
// "MQIsdp" with its length, the version, the connect flags and the keep-alive.
constexpr std::size_t ConnectFixedPart = 2 + ProtocolName.size() + 1 + 1 + 2;

// A remaining length being summed: empty once a part is more than the format can
// carry, so that asking whether a packet fits never throws.
using TLength = std::optional<std::size_t>;

TLength operator+(TLength aLeft, TLength aRight) {
  if (!aLeft || !aRight) return std::nullopt;
  return *aLeft + *aRight;
}

bool Fits(TLength aLength) { return aLength && RemainingLengthSize(*aLength); }

// Clears the transmit buffer, refuses a remaining length the format cannot
// carry (leaving the buffer empty), then writes the fixed header and the
// remaining length with room reserved for the whole packet.
void BeginPacket(std::string& aTx, TLength aRemaining, TMQTTFixedHeader aHeader) {
  aTx.clear();
  if (!Fits(aRemaining))
    throw EMQTTPacketTooLarge(std::string("MQTT ") + MessageTypeTexts[aHeader.Type & 0x0F] +
                              " over the format's limits: a string over 65,535 bytes or a packet over 256 MiB");
  aTx.reserve(1 + *RemainingLengthSize(*aRemaining) + *aRemaining);
  PutFixedHeader(aTx, aHeader);
  PutRemainingLength(aTx, *aRemaining);
}

// Remaining lengths of the packets a client asks for.
TLength PublishLength(std::string_view aTopic, std::size_t aMessageSize, TMQTTQOSType aQOS) {
  const bool WithID = aQOS == qtAT_LEAST_ONCE || aQOS == qtEXACTLY_ONCE;
  return StringSize(aTopic) + TLength(aMessageSize + (WithID ? 2 : 0));
}

TLength SubscribeLength(std::string_view aTopic) { return TLength(2 + 1) + StringSize(aTopic); }

TLength SubscribeLength(const TMQTTTopicList& Topics) {
  TLength Remaining = 2;
  for (const TMQTTTopicItem& Item : Topics) Remaining = Remaining + StringSize(Item.Text) + TLength(1);
  return Remaining;
}

TLength UnsubscribeLength(std::string_view aTopic) { return TLength(2) + StringSize(aTopic); }

TLength UnsubscribeLength(const TMQTTTopicList& Topics) {
  TLength Remaining = 2;
  for (const TMQTTTopicItem& Item : Topics) Remaining = Remaining + StringSize(Item.Text);
  return Remaining;
}

// The four acknowledgements of the publish flow and UNSUBACK: header, 02, id.
void PutIDPacket(std::string& aTx, TMQTTMessageType aType, bool aDup, TMQTTQOSType aQos, std::uint16_t anID) {
  BeginPacket(aTx, 2, {aType, aDup, aQos, false});
  PutID(aTx, anID);
}

}  // namespace

bool TMQTTParser::PublishFits(std::string_view aTopic, std::size_t aMessageSize, TMQTTQOSType aQOS) {
  return Fits(PublishLength(aTopic, aMessageSize, aQOS));
}

bool TMQTTParser::SubscribeFits(std::string_view aTopic) {
  return Fits(SubscribeLength(aTopic));
}

bool TMQTTParser::SubscribeFits(const TMQTTTopicList& Topics) {
  return Fits(SubscribeLength(Topics));
}

bool TMQTTParser::UnsubscribeFits(std::string_view aTopic) {
  return Fits(UnsubscribeLength(aTopic));
}

bool TMQTTParser::UnsubscribeFits(const TMQTTTopicList& Topics) {
  return Fits(UnsubscribeLength(Topics));
}

TMQTTParser::TMQTTParser() {
  SetKeepAlive(10);
  FKeepAliveCount = 0;  // the countdown starts unarmed
}

void TMQTTParser::SetKeepAlive(std::uint16_t aValue) {
  FKeepAlive = aValue;
  FKeepAliveCount = static_cast<std::uint32_t>(aValue) * 10;
}

void TMQTTParser::SetWill(std::string aTopic, std::string aMessage, TMQTTQOSType aQos, bool aRetain) {
  FWillFlag = !aTopic.empty() && !aMessage.empty();
  WillTopic = std::move(aTopic);
  WillMessage = std::move(aMessage);
  WillQos = aQos;
  WillRetain = aRetain;
}

void TMQTTParser::SendConnect(const std::string& aClientID, const std::string& aUsername,
                              const std::string& aPassword, std::uint16_t aKeepAlive, bool aClean) {
  SendConnectPacket(mtCONNECT, aClientID, aUsername, aPassword, aKeepAlive, aClean);
}

void TMQTTParser::SendBrokerConnect(const std::string& aClientID, const std::string& aUsername,
                                    const std::string& aPassword, std::uint16_t aKeepAlive, bool aClean) {
  SendConnectPacket(mtBROKERCONNECT, aClientID, aUsername, aPassword, aKeepAlive, aClean);
}

// CONNECT and BROKERCONNECT share one layout; the header's QoS field is 1 in both.
void TMQTTParser::SendConnectPacket(TMQTTMessageType aType, const std::string& aClientID,
                                    const std::string& aUsername, const std::string& aPassword,
                                    std::uint16_t aKeepAlive, bool aClean) {
  TLength Remaining = TLength(ConnectFixedPart) + StringSize(aClientID);
  if (FWillFlag) Remaining = Remaining + StringSize(WillTopic) + StringSize(WillMessage);
  if (!aUsername.empty()) Remaining = Remaining + StringSize(aUsername);
  if (!aPassword.empty()) Remaining = Remaining + StringSize(aPassword);
  // The keep-alive only once the packet is known to fit: a refused CONNECT changes nothing.
  BeginPacket(FTxStream, Remaining, {aType, false, qtAT_LEAST_ONCE, false});
  SetKeepAlive(aKeepAlive);
  std::uint8_t Flags = 0;
  if (!aUsername.empty()) Flags |= 0x80;
  if (!aPassword.empty()) Flags |= 0x40;
  if (FWillFlag) {
    Flags |= 0x04 | ((WillQos & 0x03) << 3);
    if (WillRetain) Flags |= 0x20;
  }
  if (aClean) Flags |= 0x02;
  PutString(FTxStream, ProtocolName);
  PutByte(FTxStream, ProtocolVersion);
  PutByte(FTxStream, Flags);
  PutID(FTxStream, aKeepAlive);
  PutString(FTxStream, aClientID);
  if (FWillFlag) {
    PutString(FTxStream, WillTopic);
    PutString(FTxStream, WillMessage);
  }
  if (!aUsername.empty()) PutString(FTxStream, aUsername);
  if (!aPassword.empty()) PutString(FTxStream, aPassword);
  Transmit(0);
}

void TMQTTParser::SendConnAck(std::uint8_t aCode) {
  BeginPacket(FTxStream, 2, {mtCONNACK, false, qtAT_MOST_ONCE, false});
  PutByte(FTxStream, 0);
  PutByte(FTxStream, aCode);
  Transmit(0);
}

void TMQTTParser::SendPublish(std::uint16_t anID, std::string_view aTopic, std::string_view aMessage,
                              TMQTTQOSType aQOS, bool aDup, bool aRetain) {
  BeginPacket(FTxStream, PublishLength(aTopic, aMessage.size(), aQOS), {mtPUBLISH, aDup, aQOS, aRetain});
  PutString(FTxStream, aTopic);
  if (aQOS == qtAT_LEAST_ONCE || aQOS == qtEXACTLY_ONCE) PutID(FTxStream, anID);
  FTxStream.append(aMessage);
  Transmit(anID);
}

void TMQTTParser::SendPubAck(std::uint16_t anID) {
  PutIDPacket(FTxStream, mtPUBACK, false, qtAT_MOST_ONCE, anID);
  Transmit(anID);
}

void TMQTTParser::SendPubRec(std::uint16_t anID) {
  PutIDPacket(FTxStream, mtPUBREC, false, qtAT_MOST_ONCE, anID);
  Transmit(anID);
}

void TMQTTParser::SendPubRel(std::uint16_t anID, bool aDup) {
  PutIDPacket(FTxStream, mtPUBREL, aDup, qtAT_LEAST_ONCE, anID);
  Transmit(anID);
}

void TMQTTParser::SendPubComp(std::uint16_t anID) {
  PutIDPacket(FTxStream, mtPUBCOMP, false, qtAT_MOST_ONCE, anID);
  Transmit(anID);
}

void TMQTTParser::SendUnsubAck(std::uint16_t anID) {
  PutIDPacket(FTxStream, mtUNSUBACK, false, qtAT_MOST_ONCE, anID);
  Transmit(anID);
}

void TMQTTParser::SendSubscribe(std::uint16_t anID, std::string_view aTopic, TMQTTQOSType aQOS) {
  BeginPacket(FTxStream, SubscribeLength(aTopic), {mtSUBSCRIBE, false, qtAT_LEAST_ONCE, false});
  PutID(FTxStream, anID);
  PutString(FTxStream, aTopic);
  PutByte(FTxStream, aQOS);
  Transmit(anID);
}

void TMQTTParser::SendSubscribe(std::uint16_t anID, const TMQTTTopicList& Topics) {
  BeginPacket(FTxStream, SubscribeLength(Topics), {mtSUBSCRIBE, false, qtAT_LEAST_ONCE, false});
  PutID(FTxStream, anID);
  for (const TMQTTTopicItem& Item : Topics) {
    PutString(FTxStream, Item.Text);
    PutByte(FTxStream, static_cast<std::uint8_t>(Item.Tag & 0x03));
  }
  Transmit(anID);
}

void TMQTTParser::SendUnsubscribe(std::uint16_t anID, std::string_view aTopic) {
  BeginPacket(FTxStream, UnsubscribeLength(aTopic), {mtUNSUBSCRIBE, false, qtAT_LEAST_ONCE, false});
  PutID(FTxStream, anID);
  PutString(FTxStream, aTopic);
  Transmit(anID);
}

void TMQTTParser::SendUnsubscribe(std::uint16_t anID, const TMQTTTopicList& Topics) {
  BeginPacket(FTxStream, UnsubscribeLength(Topics), {mtUNSUBSCRIBE, false, qtAT_LEAST_ONCE, false});
  PutID(FTxStream, anID);
  for (const TMQTTTopicItem& Item : Topics) PutString(FTxStream, Item.Text);
  Transmit(anID);
}

void TMQTTParser::SendSubAck(std::uint16_t anID, const std::vector<TMQTTQOSType>& Qoss) {
  BeginPacket(FTxStream, 2 + Qoss.size(), {mtSUBACK, false, qtAT_MOST_ONCE, false});
  PutID(FTxStream, anID);
  for (TMQTTQOSType Qos : Qoss) PutByte(FTxStream, Qos);
  Transmit(anID);
}

// Header and a zero remaining length: PINGREQ, PINGRESP, DISCONNECT.
void TMQTTParser::SendPing() {
  BeginPacket(FTxStream, 0, {mtPINGREQ, false, qtAT_MOST_ONCE, false});
  Transmit(0);
}

void TMQTTParser::SendPingResp() {
  BeginPacket(FTxStream, 0, {mtPINGRESP, false, qtAT_MOST_ONCE, false});
  Transmit(0);
}

void TMQTTParser::SendDisconnect() {
  BeginPacket(FTxStream, 0, {mtDISCONNECT, false, qtAT_MOST_ONCE, false});
  Transmit(0);
}

void TMQTTParser::Transmit(std::uint16_t anID) {
  if (OnSend) OnSend(anID, 0, FTxStream);
}
