/*
 * Decodes the bytes as a broker would, rebuilds every decoded packet through a second parser's
 * send methods, and compares the rebuilt bytes with the input. Each Decoder callback forwards its
 * fields to the matching Builder call and notes the identifier, the number of filters and whether
 * any filter's tag is above exactly-once; OnPacketEnd counts the complete packets. After Parse,
 * the type and QoS come from the Decoder's Rx fields, and the fault checks run in a fixed order
 * where the first match wins. Fault stays null when no check matches.
 */
#include "sent_packet.h"

#include <cstddef>
#include <string>

TSentPacket DecodeSent(std::string_view aBytes) {
  TSentPacket Packet;
  TMQTTParser Decoder;
  TMQTTParser Builder;
  // Counts OnPacketEnd calls: zero means the bytes held no complete packet, and more than one
  // fails the first fault check.
  int Packets = 0;
  std::size_t Filters = 0;
  bool QosAbove2 = false;
  Decoder.OnPacketEnd = [&] { ++Packets; };
  Decoder.OnSetWill = [&](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetain) {
    Builder.SetWill(aTopic, aMessage, aQos, aRetain);
  };
  Decoder.OnConnect = [&](const std::string&, std::uint8_t, const std::string& aClientID, const std::string& aUserName,
                          const std::string& aPassword, std::uint16_t aKeepAlive, bool aClean) {
    Builder.SendConnect(aClientID, aUserName, aPassword, aKeepAlive, aClean);
  };
  Decoder.OnPublish = [&](std::uint16_t anID, const std::string& aTopic, const std::string& aMessage) {
    Packet.ID = anID;
    // Passes the Decoder's Rx flags so that the rebuilt fixed header carries the same QoS, DUP and
    // retain bits as the received one.
    Builder.SendPublish(anID, aTopic, aMessage, Decoder.RxQos, Decoder.RxDup, Decoder.RxRetain);
  };
  // The assignment both records the identifier in Packet and hands it to the builder.
  Decoder.OnPubAck = [&](std::uint16_t anID) { Builder.SendPubAck(Packet.ID = anID); };
  Decoder.OnPubRec = [&](std::uint16_t anID) { Builder.SendPubRec(Packet.ID = anID); };
  Decoder.OnPubRel = [&](std::uint16_t anID) { Builder.SendPubRel(Packet.ID = anID, Decoder.RxDup); };
  Decoder.OnPubComp = [&](std::uint16_t anID) { Builder.SendPubComp(Packet.ID = anID); };
  Decoder.OnSubscribe = [&](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    Packet.ID = anID;
    Filters = aTopics.size();
    // The flag stays set once any filter asks for more than exactly-once, so one such filter among
    // several is enough.
    for (const TMQTTTopicItem& Item : aTopics) QosAbove2 = QosAbove2 || Item.Tag > qtEXACTLY_ONCE;
    Builder.SendSubscribe(anID, aTopics);
  };
  Decoder.OnUnsubscribe = [&](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    Packet.ID = anID;
    Filters = aTopics.size();
    Builder.SendUnsubscribe(anID, aTopics);
  };
  Decoder.OnPing = [&] { Builder.SendPing(); };
  Decoder.OnDisconnect = [&] { Builder.SendDisconnect(); };
  Decoder.Parse(aBytes);
  Packet.Type = Decoder.RxMsg;
  Packet.Qos = Decoder.RxQos;
  const bool Subscription = Packet.Type == mtSUBSCRIBE || Packet.Type == mtUNSUBSCRIBE;
  // QoS 0 PUBLISH, PUBACK and the other packets expect no reply, so only these count.
  Packet.AsksForAnswer = Subscription || (Packet.Type == mtPUBLISH && Packet.Qos != qtAT_MOST_ONCE);

  // MQTT 3.1 marks a re-sent SUBSCRIBE and UNSUBSCRIBE with DUP too; their builders never do.
  std::string Expected = Builder.TxStream();
  if (Subscription && Decoder.RxDup && !Expected.empty())
    Expected.front() = static_cast<char>(Expected.front() | 0x08);
  // Any difference, such as trailing bytes or a valid encoding the builders would not produce, is
  // reported here and hides every later check.
  if (Packets != 1 || Expected != aBytes) {
    Packet.Fault = "sent bytes are not one well-formed client packet";
  } else if (Packet.Type == mtPUBLISH && Packet.Qos == qtReserved3) {
    Packet.Fault = "PUBLISH at QoS 3";
  } else if (Packet.AsksForAnswer && Packet.ID == 0) {
    Packet.Fault = "packet that asks for an answer carries identifier 0";
  } else if (Subscription && Filters == 0) {
    Packet.Fault = "SUBSCRIBE or UNSUBSCRIBE without a filter";
  } else if (QosAbove2) {
    Packet.Fault = "SUBSCRIBE asking for QoS 3";
  }
  return Packet;
}
