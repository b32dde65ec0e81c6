// The builder half of TMQTTParser: settings and one Send* per packet type.
// Every builder sizes its packet first (refusing what the format cannot carry
// before it writes a byte), then writes straight into the transmit buffer.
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

// Clears the transmit buffer, refuses a remaining length the format cannot
// carry (leaving the buffer empty), then writes the fixed header and the
// remaining length with room reserved for the whole packet.
void BeginPacket(std::string& aTx, std::size_t aRemaining, TMQTTMessageType aType, bool aDup, TMQTTQOSType aQos,
                 bool aRetain) {
  aTx.clear();
  aTx.reserve(1 + RemainingLengthSize(aRemaining) + aRemaining);
  PutFixedHeader(aTx, aType, aDup, aQos, aRetain);
  PutRemainingLength(aTx, aRemaining);
}

// Remaining lengths of the packets a client asks for; StringSize throws for a
// string the format cannot carry.
std::size_t PublishLength(std::string_view aTopic, std::size_t aMessageSize, TMQTTQOSType aQOS) {
  const bool WithID = aQOS == qtAT_LEAST_ONCE || aQOS == qtEXACTLY_ONCE;
  return StringSize(aTopic) + (WithID ? 2 : 0) + aMessageSize;
}

std::size_t SubscribeLength(std::string_view aTopic) { return 2 + StringSize(aTopic) + 1; }

std::size_t SubscribeLength(const TMQTTTopicList& Topics) {
  std::size_t Remaining = 2;
  for (const TMQTTTopicItem& Item : Topics) Remaining += StringSize(Item.Text) + 1;
  return Remaining;
}

std::size_t UnsubscribeLength(std::string_view aTopic) { return 2 + StringSize(aTopic); }

std::size_t UnsubscribeLength(const TMQTTTopicList& Topics) {
  std::size_t Remaining = 2;
  for (const TMQTTTopicItem& Item : Topics) Remaining += StringSize(Item.Text);
  return Remaining;
}

template <class TLength>
bool Fits(TLength&& aLength) {
  try {
    RemainingLengthSize(aLength());
    return true;
  } catch (const EMQTTPacketTooLarge&) {
    return false;
  }
}

// The four acknowledgements of the publish flow and UNSUBACK: header, 02, id.
void PutIDPacket(std::string& aTx, TMQTTMessageType aType, bool aDup, TMQTTQOSType aQos, std::uint16_t anID) {
  BeginPacket(aTx, 2, aType, aDup, aQos, false);
  PutID(aTx, anID);
}

}  // namespace

bool TMQTTParser::PublishFits(std::string_view aTopic, std::size_t aMessageSize, TMQTTQOSType aQOS) {
  return Fits([&] { return PublishLength(aTopic, aMessageSize, aQOS); });
}

bool TMQTTParser::SubscribeFits(std::string_view aTopic) {
  return Fits([&] { return SubscribeLength(aTopic); });
}

bool TMQTTParser::SubscribeFits(const TMQTTTopicList& Topics) {
  return Fits([&] { return SubscribeLength(Topics); });
}

bool TMQTTParser::UnsubscribeFits(std::string_view aTopic) {
  return Fits([&] { return UnsubscribeLength(aTopic); });
}

bool TMQTTParser::UnsubscribeFits(const TMQTTTopicList& Topics) {
  return Fits([&] { return UnsubscribeLength(Topics); });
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
  FTxStream.clear();
  std::size_t Remaining = ConnectFixedPart + StringSize(aClientID);
  if (FWillFlag) Remaining += StringSize(WillTopic) + StringSize(WillMessage);
  if (!aUsername.empty()) Remaining += StringSize(aUsername);
  if (!aPassword.empty()) Remaining += StringSize(aPassword);
  RemainingLengthSize(Remaining);

  // Only once the packet is known to fit: a refused CONNECT changes nothing.
  SetKeepAlive(aKeepAlive);
  BeginPacket(FTxStream, Remaining, aType, false, qtAT_LEAST_ONCE, false);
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
  if (OnSend) OnSend(0, 0, FTxStream);
}

void TMQTTParser::SendConnAck(std::uint8_t aCode) {
  BeginPacket(FTxStream, 2, mtCONNACK, false, qtAT_MOST_ONCE, false);
  PutByte(FTxStream, 0);
  PutByte(FTxStream, aCode);
  if (OnSend) OnSend(0, 0, FTxStream);
}

void TMQTTParser::SendPublish(std::uint16_t anID, std::string_view aTopic, std::string_view aMessage,
                              TMQTTQOSType aQOS, bool aDup, bool aRetain) {
  FTxStream.clear();
  BeginPacket(FTxStream, PublishLength(aTopic, aMessage.size(), aQOS), mtPUBLISH, aDup, aQOS, aRetain);
  PutString(FTxStream, aTopic);
  if (aQOS == qtAT_LEAST_ONCE || aQOS == qtEXACTLY_ONCE) PutID(FTxStream, anID);
  FTxStream.append(aMessage);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendPubAck(std::uint16_t anID) {
  PutIDPacket(FTxStream, mtPUBACK, false, qtAT_MOST_ONCE, anID);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendPubRec(std::uint16_t anID) {
  PutIDPacket(FTxStream, mtPUBREC, false, qtAT_MOST_ONCE, anID);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendPubRel(std::uint16_t anID, bool aDup) {
  PutIDPacket(FTxStream, mtPUBREL, aDup, qtAT_LEAST_ONCE, anID);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendPubComp(std::uint16_t anID) {
  PutIDPacket(FTxStream, mtPUBCOMP, false, qtAT_MOST_ONCE, anID);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendUnsubAck(std::uint16_t anID) {
  PutIDPacket(FTxStream, mtUNSUBACK, false, qtAT_MOST_ONCE, anID);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendSubscribe(std::uint16_t anID, std::string_view aTopic, TMQTTQOSType aQOS) {
  FTxStream.clear();
  BeginPacket(FTxStream, SubscribeLength(aTopic), mtSUBSCRIBE, false, qtAT_LEAST_ONCE, false);
  PutID(FTxStream, anID);
  PutString(FTxStream, aTopic);
  PutByte(FTxStream, aQOS);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendSubscribe(std::uint16_t anID, const TMQTTTopicList& Topics) {
  FTxStream.clear();
  BeginPacket(FTxStream, SubscribeLength(Topics), mtSUBSCRIBE, false, qtAT_LEAST_ONCE, false);
  PutID(FTxStream, anID);
  for (const TMQTTTopicItem& Item : Topics) {
    PutString(FTxStream, Item.Text);
    PutByte(FTxStream, static_cast<std::uint8_t>(Item.Tag & 0x03));
  }
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendUnsubscribe(std::uint16_t anID, std::string_view aTopic) {
  FTxStream.clear();
  BeginPacket(FTxStream, UnsubscribeLength(aTopic), mtUNSUBSCRIBE, false, qtAT_LEAST_ONCE, false);
  PutID(FTxStream, anID);
  PutString(FTxStream, aTopic);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendUnsubscribe(std::uint16_t anID, const TMQTTTopicList& Topics) {
  FTxStream.clear();
  BeginPacket(FTxStream, UnsubscribeLength(Topics), mtUNSUBSCRIBE, false, qtAT_LEAST_ONCE, false);
  PutID(FTxStream, anID);
  for (const TMQTTTopicItem& Item : Topics) PutString(FTxStream, Item.Text);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

void TMQTTParser::SendSubAck(std::uint16_t anID, const std::vector<TMQTTQOSType>& Qoss) {
  FTxStream.clear();
  BeginPacket(FTxStream, 2 + Qoss.size(), mtSUBACK, false, qtAT_MOST_ONCE, false);
  PutID(FTxStream, anID);
  for (TMQTTQOSType Qos : Qoss) PutByte(FTxStream, Qos);
  if (OnSend) OnSend(anID, 0, FTxStream);
}

// Header and a zero remaining length: PINGREQ, PINGRESP, DISCONNECT.
void TMQTTParser::SendPing() {
  BeginPacket(FTxStream, 0, mtPINGREQ, false, qtAT_MOST_ONCE, false);
  if (OnSend) OnSend(0, 0, FTxStream);
}

void TMQTTParser::SendPingResp() {
  BeginPacket(FTxStream, 0, mtPINGRESP, false, qtAT_MOST_ONCE, false);
  if (OnSend) OnSend(0, 0, FTxStream);
}

void TMQTTParser::SendDisconnect() {
  BeginPacket(FTxStream, 0, mtDISCONNECT, false, qtAT_MOST_ONCE, false);
  if (OnSend) OnSend(0, 0, FTxStream);
}
