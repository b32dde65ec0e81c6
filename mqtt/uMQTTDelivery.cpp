// TMQTTClient: publishing, the QoS 1 and QoS 2 exchanges in both directions,
// and the retry sweep that re-issues unanswered packets.
#include <algorithm>

#include "uMQTTComps.h"

namespace {
constexpr std::uint32_t RetryTickMs = 100;

// Whether a stored packet is an own PUBLISH at aQos (what PUBACK and PUBCOMP complete).
bool IsPublishAt(const TMQTTPacket* aRecord, TMQTTQOSType aQos) {
  if (aRecord == nullptr || aRecord->Msg.empty()) return false;
  const TMQTTFixedHeader Header = TMQTTFixedHeader::Read(static_cast<std::uint8_t>(aRecord->Msg.front()));
  return Header.Type == mtPUBLISH && Header.Qos == aQos;
}
}  // namespace

std::uint16_t TMQTTClient::Publish(std::string_view aTopic, std::string_view aMessage, TMQTTQOSType aQos,
                                   bool aRetain) {
  // Checked before the local bounce, so that a refused publish has no effect at all.
  if (!MayTakeIdentifier(TMQTTParser::PublishFits(aTopic, aMessage.size(), aQos))) return 0;
  if (FLocalBounce && OnMsg) LocalBounce(aTopic, aMessage, aQos);
  // The bounce's handler may have taken the last identifiers.
  const std::uint16_t ID = NextMessageID();
  if (ID == 0) {
    Refuse(FailureNoFreeIdentifier);
    return 0;
  }
  Parser.SendPublish(ID, aTopic, aMessage, aQos, false, aRetain);
  return ID;
}

void TMQTTClient::ParserPublish(std::uint16_t anID, const std::string& aTopic, const std::string& aMessage) {
  const TMQTTQOSType Qos = Parser.RxQos;
  const bool Retain = Parser.RxRetain;
  switch (Qos) {
    case qtAT_MOST_ONCE:
      if (OnMsg) OnMsg(aTopic, aMessage, Qos, Retain);
      break;
    case qtAT_LEAST_ONCE:
      Parser.SendPubAck(anID);
      if (OnMsg) OnMsg(aTopic, aMessage, Qos, Retain);
      break;
    case qtEXACTLY_ONCE: {
      TMQTTMessage* Held = Releasables.GetMsg(anID);
      // A resend (DUP) of a held message changes nothing. Without DUP it is a new
      // message: a broker that lost its state reuses identifiers, and the held one is gone.
      if (Held != nullptr && Parser.RxDup) {
        Parser.SendPubRec(anID);
        MonText("Message ", anID, " already stored.");
        break;
      }
      if (Releasables.Count() == 0) FHeldBytes = 0;
      const std::size_t Freed = Held != nullptr ? std::min(FHeldBytes, HeldCost(Held->Topic, Held->Message)) : 0;
      if (FHeldBytes - Freed + HeldCost(aTopic, aMessage) > FMaxHeldBytes) {
        ProtocolError("unreleased QoS 2 messages over " + std::to_string(FMaxHeldBytes) + " bytes");
        break;
      }
      Parser.SendPubRec(anID);
      if (Held != nullptr) {
        ForgetHeld(*Held);
        Releasables.Recycle(Releasables.Remove(Held));
        MonText("Message ", anID, " replaced: a new message on a held identifier.");
      }
      Releasables.AddMsg(anID, aTopic, aMessage, Qos, 0, 0, Retain);
      FHeldBytes += HeldCost(aTopic, aMessage);
      MonText("Message ", anID, " stored and idle.");
      break;
    }
    case qtReserved3:
      break;
  }
}

void TMQTTClient::ParserPubAck(std::uint16_t anID) {
  const TMQTTPacket* Record = InFlight.GetPacket(anID);
  // RabbitMQ takes a QoS 2 PUBLISH at QoS 1 and answers it with PUBACK.
  const bool Downgraded = IsPublishAt(Record, qtEXACTLY_ONCE) && Record->Publishing;
  const bool Completes = Downgraded || IsPublishAt(Record, qtAT_LEAST_ONCE);
  InFlight.DelPacket(anID);
  if (Downgraded) MonText("ACK Message ", anID, DowngradedAckText);
  MonText("ACK Message ", anID, " disposed of.");
  if (Completes && OnPublishAcknowledged) OnPublishAcknowledged(anID);
}

void TMQTTClient::ParserPubRec(std::uint16_t anID) {
  if (TMQTTPacket* Record = InFlight.GetPacket(anID)) {
    Record->Counter = Parser.RetryTime();
    // A record that had gone dormant counts down again.
    if (Record->Counter != 0) WatchRetries();
    if (Record->Publishing) {
      Record->Publishing = false;
      MonText("REC Message ", anID, " recorded.");
    } else {
      MonText("REC Message ", anID, " already recorded.");
    }
  } else {
    MonText("REC Message ", anID, " not found.");
  }
  Parser.SendPubRel(anID, false);
}

void TMQTTClient::ParserPubRel(std::uint16_t anID) {
  if (TMQTTMessage* Message = Releasables.GetMsg(anID)) {
    MonText("REL Message ", anID, " publishing @ ", QosTexts[Message->Qos & 3u]);
    if (OnMsg) OnMsg(Message->Topic, Message->Message, Message->Qos, Message->Retained);
    ForgetHeld(*Message);
    Releasables.Recycle(Releasables.Remove(Message));
    MonText("REL Message ", anID, " removed from storage.");
  } else {
    MonText("REL Message ", anID, " has been already removed from storage.");
  }
  Parser.SendPubComp(anID);
}

void TMQTTClient::ParserPubComp(std::uint16_t anID) {
  const bool Completes = IsPublishAt(InFlight.GetPacket(anID), qtEXACTLY_ONCE);
  InFlight.DelPacket(anID);
  MonText("COMP Message ", anID, " disposed of.");
  if (Completes && OnPublishAcknowledged) OnPublishAcknowledged(anID);
}

// A PUBLISH over the maximum size is answered as its QoS asks, so that the
// broker does not send it again, but never kept or delivered.
void TMQTTClient::ParserPublishSkipped(std::uint16_t anID, std::size_t aSize) {
  MonText("Message ", anID, " skipped: ", aSize, " bytes, over the maximum packet size of ", Parser.MaxPacketSize());
  if (Parser.RxQos == qtAT_LEAST_ONCE) Parser.SendPubAck(anID);
  if (Parser.RxQos == qtEXACTLY_ONCE) Parser.SendPubRec(anID);
}

void TMQTTClient::ForgetHeld(const TMQTTMessage& aMessage) {
  const std::size_t Cost = HeldCost(aMessage.Topic, aMessage.Message);
  FHeldBytes = FHeldBytes > Cost ? FHeldBytes - Cost : 0;
}

void TMQTTClient::SetDupFlag(std::string& aStream, bool aDup) {
  if (aStream.empty()) return;
  TMQTTFixedHeader Header = TMQTTFixedHeader::Read(static_cast<std::uint8_t>(aStream.front()));
  Header.Dup = aDup;
  aStream.front() = static_cast<char>(Header.Byte());
}

void TMQTTClient::StartRetrySweep() {
  // The timer went with the last connection.
  FRetryArmed = false;
  if (InFlight.Count() != 0) WatchRetries();
}

void TMQTTClient::WatchRetries() {
  if (FRetryArmed || !FOnline || !FEnable) return;
  FRetryArmed = true;
  Timers->Arm(RetryTimer, RetryTickMs);
}

void TMQTTClient::RetrySweep() {
  FRetryArmed = false;
  bool Counting = false;
  // Newest first; records appended during the walk wait for the next sweep,
  // and unlinking the current record shifts only records already passed.
  for (auto Index = static_cast<std::ptrdiff_t>(InFlight.Count()) - 1; Index >= 0; --Index) {
    // A link lost during the sweep stops the countdowns where they stand.
    if (!FOnline) break;
    TMQTTPacket* Record = InFlight.GetItem(Index);
    if (Record == nullptr || Record->Counter == 0) continue;
    if (--Record->Counter > 0) {
      Counting = true;
      continue;
    }

    ++Record->Retries;
    const std::uint16_t ID = Record->ID;
    const std::int32_t Retries = Record->Retries;
    if (Retries > static_cast<std::int32_t>(Parser.MaxRetries())) {
      // Dormant from now on: counter 0, no more re-issues, no more failures.
      bool CloseClient = true;
      if (OnFailure) OnFailure(FailureRetriesExhausted, CloseClient);
      if (CloseClient) Link->CloseDelayed();
    } else if (Record->Publishing) {
      std::unique_ptr<TMQTTPacket> Old = InFlight.Remove(Record);
      MonText("Message ", ID, " disposed of..");
      MonText("Re-issuing Message ", ID, " Retry ", Retries);
      SetDupFlag(Old->Msg, true);
      ParserSend(ID, Retries, Old->Msg);
    } else {
      MonText("Re-issuing PUBREL Message ", ID, " Retry ", Retries);
      Record->Counter = Parser.RetryTime();
      Counting = true;
      Parser.SendPubRel(ID, true);
    }
  }
  // Re-issued packets have armed the next sweep already; dormant records need none.
  if (Counting) WatchRetries();
}
