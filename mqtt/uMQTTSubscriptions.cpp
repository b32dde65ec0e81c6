// TMQTTClient: the subscription list and its tags, SUBSCRIBE and UNSUBSCRIBE
// with their acknowledgements, the re-subscription pass and the local bounce.
#include <algorithm>

#include "uMQTTComps.h"

namespace {
// Gives the first entry with that text the tag, or appends a new entry.
void SetSubscription(TMQTTTopicList& aList, std::string_view aText, std::uint32_t aTag) {
  const auto Entry =
      std::find_if(aList.begin(), aList.end(), [aText](const TMQTTTopicItem& anItem) { return anItem.Text == aText; });
  if (Entry != aList.end()) {
    Entry->Tag = aTag;
  } else {
    aList.push_back(TMQTTTopicItem{std::string(aText), aTag});
  }
}

// Deletes the last entry with that text, if any.
void DropSubscription(TMQTTTopicList& aList, std::string_view aText) {
  const auto Entry = std::find_if(aList.rbegin(), aList.rend(),
                                  [aText](const TMQTTTopicItem& anItem) { return anItem.Text == aText; });
  if (Entry != aList.rend()) aList.erase(std::next(Entry).base());
}
}  // namespace

void TMQTTClient::Subscribe(std::string_view aTopic, TMQTTQOSType aQos) {
  if (aTopic.empty()) return;
  if (!MayTakeIdentifier(TMQTTParser::SubscribeFits(aTopic))) return;
  const std::uint16_t ID = NextMessageID();
  SetSubscription(Subscriptions, aTopic, MQTTTag::Awaiting(ID, 0, aQos));
  SubscribeSending(ID, aTopic);
  Parser.SendSubscribe(ID, aTopic, aQos);
}

void TMQTTClient::Subscribe(const TMQTTTopicList& Topics) {
  if (&Topics == &Subscriptions) {
    const TMQTTTopicList Copy = Topics;
    Subscribe(Copy);
    return;
  }
  if (!MayTakeIdentifier(TMQTTParser::SubscribeFits(Topics))) return;
  const std::uint16_t ID = NextMessageID();
  for (std::size_t Position = 0; Position < Topics.size(); ++Position) {
    const std::uint32_t Qos = Topics[Position].Tag & 3u;
    const std::uint32_t Tag = Position <= MQTTTag::MaxTrackedPosition
                                  ? MQTTTag::Awaiting(ID, static_cast<std::uint32_t>(Position), Qos)
                                  : MQTTTag::Untracked(Qos);
    SetSubscription(Subscriptions, Topics[Position].Text, Tag);
    SubscribeSending(ID, Topics[Position].Text);
  }
  Parser.SendSubscribe(ID, Topics);
}

void TMQTTClient::Unsubscribe(std::string_view aTopic) {
  if (aTopic.empty()) return;
  // Refused before the list is touched, so that a refusal leaves it as it was.
  if (!MayTakeIdentifier(TMQTTParser::UnsubscribeFits(aTopic))) return;
  const std::uint16_t ID = NextMessageID();
  DropSubscription(Subscriptions, aTopic);
  Parser.SendUnsubscribe(ID, aTopic);
}

void TMQTTClient::Unsubscribe(const TMQTTTopicList& Topics) {
  if (&Topics == &Subscriptions) {
    const TMQTTTopicList Copy = Topics;
    Unsubscribe(Copy);
    return;
  }
  if (!MayTakeIdentifier(TMQTTParser::UnsubscribeFits(Topics))) return;
  const std::uint16_t ID = NextMessageID();
  for (const TMQTTTopicItem& Item : Topics) DropSubscription(Subscriptions, Item.Text);
  Parser.SendUnsubscribe(ID, Topics);
}

void TMQTTClient::ParserSubAck(std::uint16_t anID, const std::vector<TMQTTQOSType>& Qoss) {
  InFlight.DelPacket(anID);
  MonText("Message ", anID, " disposed of.");
  FSubscribeCuts = 0;
  // The filters this SUBACK answers, by position: those sent on this connection,
  // else (a SUBSCRIBE resent after a reconnection) the entries that await it.
  std::vector<std::string> Answered;
  std::erase_if(FUnansweredFilters, [&](const std::pair<std::uint16_t, std::string>& aSent) {
    if (aSent.first != anID) return false;
    Answered.push_back(aSent.second);
    return true;
  });
  // Identifier 0 is never handed out; matching it would hit the untracked entries.
  if (anID == 0) return;
  std::vector<std::pair<std::string, TMQTTQOSType>> Granted;
  std::vector<std::string> Refused;
  for (TMQTTTopicItem& Entry : Subscriptions) {
    const std::uint32_t Position = MQTTTag::Position(Entry.Tag);
    if (MQTTTag::ID(Entry.Tag) == anID && Position <= MQTTTag::MaxTrackedPosition && Position < Qoss.size()) {
      if (Qoss[Position] >= TMQTTParser::SubAckRefusal) {
        Entry.Tag = MQTTTag::Untracked(MQTTTag::Qos(Entry.Tag));
        if (Answered.empty()) Refused.push_back(Entry.Text);
        continue;
      }
      Entry.Tag = MQTTTag::Acknowledged(Qoss[Position]);
      if (OnSubscribed) Granted.emplace_back(Entry.Text, Qoss[Position]);
    }
  }
  for (std::size_t Position = 0; Position < Answered.size() && Position < Qoss.size(); ++Position)
    if (Qoss[Position] >= TMQTTParser::SubAckRefusal) Refused.push_back(Answered[Position]);
  // Raised once the list is settled: a handler may change it.
  for (const auto& [Filter, Qos] : Granted)
    if (OnSubscribed) OnSubscribed(Filter, Qos);
  for (const std::string& Filter : Refused) {
    MonText("Subscription to ", Filter, " refused");
    if (OnSubscribeRefused) OnSubscribeRefused(Filter, false);
  }
}

void TMQTTClient::ParserUnsubAck(std::uint16_t anID) {
  InFlight.DelPacket(anID);
  MonText("Message ", anID, " disposed of.");
}

void TMQTTClient::Resubscribe() {
  // By index: a handler run by a send may change the list under the pass.
  for (std::size_t Index = 0; Index < Subscriptions.size(); ++Index) {
    // A grant of 3 is not a QoS; asking for it again would make a malformed SUBSCRIBE.
    const TMQTTQOSType Qos = std::min(MQTTTag::Qos(Subscriptions[Index].Tag), qtEXACTLY_ONCE);
    const std::string Topic = Subscriptions[Index].Text;
    // An entry put into the list by hand may be too large to send.
    if (!TMQTTParser::SubscribeFits(Topic)) {
      Refuse(FailurePacketTooLarge);
      continue;
    }
    const std::uint16_t ID = NextMessageID();
    if (ID == 0) {
      Refuse(FailureNoFreeIdentifier);
      return;
    }
    SubscribeSending(ID, Topic);
    Parser.SendSubscribe(ID, Topic, Qos);
  }
}

void TMQTTClient::SubscribeSending(std::uint16_t anID, std::string_view aFilter) {
  if (Link->State() == IMQTTLink::TState::Connected) FUnansweredFilters.emplace_back(anID, aFilter);
}

// A broker that ends every connection before it answers a SUBSCRIBE most likely
// refuses the filter: the client stops hammering it with the same request.
void TMQTTClient::SubscribeCut(const std::vector<std::pair<std::uint16_t, std::string>>& anUnanswered) {
  if (++FSubscribeCuts < ProbableRefusalCuts) return;
  FBackOff = true;
  for (const auto& [ID, Filter] : anUnanswered) {
    MonText("Subscription to ", Filter, " probably refused: the broker ended ", FSubscribeCuts,
            " connections in a row before its SUBACK");
    if (OnSubscribeRefused) OnSubscribeRefused(Filter, true);
  }
}

void TMQTTClient::LocalBounce(std::string_view aTopic, std::string_view aMessage, TMQTTQOSType aQos) {
  for (const TMQTTTopicItem& Entry : Subscriptions) {
    if (FilterMatches(Entry.Text, aTopic)) {
      // The handler reads the published QoS from the codec; a packet the codec is
      // still receiving must find its own QoS there again afterwards.
      const TMQTTQOSType Receiving = Parser.RxQos;
      Parser.RxQos = aQos;
      try {
        OnMsg(std::string(aTopic), std::string(aMessage), aQos, false);
      } catch (...) {
        Parser.RxQos = Receiving;
        throw;
      }
      Parser.RxQos = Receiving;
      return;
    }
  }
}
