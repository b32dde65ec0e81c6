/*
 * Drives a client through a test fixture to check subscription handling. Subscribe and Unsubscribe
 * update the Subscriptions list and send one packet per call, SUBACKs rewrite the tags of matching
 * entries, and the login pass sends the list again. A local-bounce fixture checks that a publish
 * matching a subscription reaches OnMsg before the PUBLISH leaves. A refusal fixture records
 * OnSubscribed and OnSubscribeRefused as text lines to check reported refusals, the count of
 * connections ended before a SUBACK, and the long back-off that count triggers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ClientFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using SubscriptionTest = ClientTest;

TEST_F(SubscriptionTest, SubscribingAgainKeepsOneEntryWithTheNewIdentifierAndQos) {
  BringOnline();
  Client->Subscribe("a/b", qtEXACTLY_ONCE);
  // The expected tags hold the SUBSCRIBE identifier above bit 16, the list position in the next
  // byte and the requested QoS at the bottom: identifier 1, position 0 and QoS 2 give 0x00010002.
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"a/b", 0x00010002u}}));
  Client->Subscribe("a/b", qtAT_LEAST_ONCE);
  // Subscribing again rewrites the single entry: identifier 2 and QoS 1 give 0x00020001.
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"a/b", 0x00020001u}}));
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 1 a/b:2", "SUBSCRIBE 2 a/b:1"));
  EXPECT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{1, 2}));
}

TEST_F(SubscriptionTest, EmptyTopicDoesNothingAtAll) {
  BringOnline();
  Client->Subscribe("", qtAT_LEAST_ONCE);
  Client->Unsubscribe("");
  EXPECT_THAT(Client->Subscriptions, IsEmpty());
  EXPECT_THAT(TakeSent(), IsEmpty());
  // No identifier was used, so the next one is still 1.
  EXPECT_EQ(Client->NextMessageID(), 1);
}

TEST_F(SubscriptionTest, SubAckGrantingLessIsWhatTheResubscriptionPassAsksFor) {
  Client->SetAutoSubscribe(true);
  BringOnline();
  Client->Subscribe("n", qtEXACTLY_ONCE);
  // Asked for 2 and granted 1: the entry becomes 0xFF01, the granted QoS over 0xFF00, and the
  // in-flight record is gone.
  Link->Deliver(Broker::SubAck(1, {qtAT_LEAST_ONCE}));
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"n", 0xFF01u}}));
  EXPECT_EQ(Client->InFlight.Count(), 0u);
  EXPECT_THAT(TakeMonitor(), ElementsAre("Message 1 created.", "Message 1 disposed of."));

  Link->DropFromFarSide();
  Advance(6000);
  Link->Accept();
  TakeSent();
  Link->Deliver(Broker::ConnAck(0));
  // After the reconnect, the pass asks for the granted QoS 1, not the original 2.
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 2 n:1"));
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"n", 0xFF01u}}));
}

TEST_F(SubscriptionTest, GrantOfThreeIsAskedForAgainAtQos2NotAsAMalformedQos3) {
  Client->SetAutoSubscribe(true);
  BringOnline();
  Client->Subscribe("n", qtAT_LEAST_ONCE);
  // The broker answers with the reserved value 3; the next login pass must ask for QoS 2.
  Link->Deliver(Broker::SubAck(1, {qtReserved3}));
  Link->DropFromFarSide();
  Advance(6000);
  Link->Accept();
  TakeSent();
  Link->Deliver(Broker::ConnAck(0));
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 2 n:2"));
}

TEST_F(SubscriptionTest, ListOf300TracksThe255FirstPositionsOnly) {
  BringOnline();
  TMQTTTopicList Topics;
  // Each topic's tag is its index, and the expectations read the requested QoS from its lowest two
  // bits; index 6 asks for 2.
  for (std::uint32_t Index = 0; Index < 300; ++Index) Topics.push_back({"t/" + std::to_string(Index), Index});
  Client->Subscribe(Topics);

  ASSERT_EQ(LinkLog.Sent.size(), 1u);
  const std::string Line = Describe(LinkLog.Sent[0]);
  // One space after the packet name, then one before each of the 300 topics: 1 + 300 = 301.
  EXPECT_EQ(std::count(Line.begin(), Line.end(), ' '), 301) << "one SUBSCRIBE with 300 topics";
  EXPECT_EQ(Line.substr(0, 24), "SUBSCRIBE 1 t/0:0 t/1:1 ");

  ASSERT_EQ(Client->Subscriptions.size(), 300u);
  for (std::uint32_t Index = 0; Index < 300; ++Index) {
    // Positions 0..254 carry identifier 1 and their position; index 10 gives 0x10000 + 0x0A00 + 2
    // = 0x10A02. From 255 on, the tag keeps only the QoS.
    const std::uint32_t Expected = Index <= 254 ? 0x10000u + Index * 256 + Index % 4 : Index % 4;
    ASSERT_EQ(Client->Subscriptions[Index].Tag, Expected) << "position " << Index;
  }

  std::vector<TMQTTQOSType> Granted(300, qtAT_MOST_ONCE);
  Link->Deliver(Broker::SubAck(1, Granted));
  for (std::uint32_t Index = 0; Index < 300; ++Index) {
    // Only tracked positions take the grant; the rest keep their plain QoS.
    const std::uint32_t Expected = Index <= 254 ? 0xFF00u : Index % 4;
    ASSERT_EQ(Client->Subscriptions[Index].Tag, Expected) << "position " << Index;
  }
}

TEST_F(SubscriptionTest, FilterTwiceInOneListGetsOneEntryWithItsLaterPosition) {
  BringOnline();
  Client->Subscribe(TMQTTTopicList{{"x", 1}, {"y", 0}, {"x", 2}});
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 1 x:1 y:0 x:2"));
  // "x" keeps its later position 2 with QoS 2, and "y" sits at position 1.
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"x", 0x00010202u}, {"y", 0x00010100u}}));
}

TEST_F(SubscriptionTest, EmptyListStillUsesAnIdentifierAndSendsAnEmptySubscribe) {
  BringOnline();
  Client->Subscriptions = {{"kept", 0xFF02u}};
  Client->Subscribe(TMQTTTopicList{});
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 1"));
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"kept", 0xFF02u}}));
}

TEST_F(SubscriptionTest, SubAckChangesOnlyTheEntriesItHasValuesFor) {
  BringOnline();
  Client->Subscribe(TMQTTTopicList{{"a", 2}, {"b", 2}});
  Client->Subscribe("c", qtAT_LEAST_ONCE);
  // An empty SUBACK changes no entry but still ends in-flight record 1.
  Link->Deliver(Broker::SubAck(1, {}));
  EXPECT_EQ(Client->Subscriptions[0].Tag, 0x00010002u);
  EXPECT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{2}));
  // A second SUBACK for 1 still finds "a" by the identifier in its tag and sets 0xFF02; "b" gets
  // no value and stays as it was.
  Link->Deliver(Broker::SubAck(1, {qtEXACTLY_ONCE}));
  // Three values, but only one entry carries identifier 2, so only "c" changes.
  Link->Deliver(Broker::SubAck(2, {qtAT_MOST_ONCE, qtAT_MOST_ONCE, qtAT_MOST_ONCE}));
  EXPECT_EQ(Client->Subscriptions,
            (TMQTTTopicList{{"a", 0xFF02u}, {"b", 0x00010102u}, {"c", 0xFF00u}}));
  Link->Deliver(Broker::SubAck(0, {qtEXACTLY_ONCE}));  // an identifier never handed out matches nothing
  EXPECT_EQ(Client->Subscriptions[1].Tag, 0x00010102u);
  // Each SUBACK produces a disposal line, including the repeat for 1 and the one for 0.
  EXPECT_THAT(TakeMonitor(), ElementsAre("Message 1 created.", "Message 2 created.", "Message 1 disposed of.",
                                         "Message 1 disposed of.", "Message 2 disposed of.",
                                         "Message 0 disposed of."));
}

TEST_F(SubscriptionTest, UntrackedEntriesIgnoreEverySubAck) {
  BringOnline();
  // 256 topics: position 255 lies past the tracked range, so its tag stays the plain QoS 1 after
  // the SUBACK.
  TMQTTTopicList Topics(256, TMQTTTopicItem{"", 1});
  for (std::size_t Index = 0; Index < Topics.size(); ++Index) Topics[Index].Text = std::to_string(Index);
  Client->Subscribe(Topics);
  Link->Deliver(Broker::SubAck(1, std::vector<TMQTTQOSType>(256, qtEXACTLY_ONCE)));
  EXPECT_EQ(Client->Subscriptions[255].Tag, 1u);
}

TEST_F(SubscriptionTest, UnsubscribeDropsTheEntryAtOnceAndUnsubAckOnlyTheRecord) {
  BringOnline();
  Client->Subscriptions = {{"a", 0xFF01u}, {"b", 0xFF02u}, {"c", 0xFF00u}};
  Client->Unsubscribe("b");
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"a", 0xFF01u}, {"c", 0xFF00u}}));
  // An unknown filter still uses an identifier and sends an UNSUBSCRIBE.
  Client->Unsubscribe("never");
  Client->Unsubscribe(TMQTTTopicList{{"c", 0}, {"a", 0}});
  EXPECT_THAT(Client->Subscriptions, IsEmpty());
  EXPECT_THAT(TakeSent(), ElementsAre("UNSUBSCRIBE 1 b", "UNSUBSCRIBE 2 never", "UNSUBSCRIBE 3 c a"));
  EXPECT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{1, 2, 3}));
  // UNSUBACK 2 removes only its in-flight record; the list already changed when each call was
  // made.
  Link->Deliver(Broker::UnsubAck(2));
  EXPECT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{1, 3}));
  EXPECT_THAT(TakeMonitor(), ElementsAre("Message 1 created.", "Message 2 created.", "Message 3 created.",
                                         "Message 2 disposed of."));
}

TEST_F(SubscriptionTest, PassingTheListItselfWorksOnACopy) {
  BringOnline();
  Client->Subscriptions = {{"a", 0xFF01u}, {"b", 0xFF02u}};
  // The list is passed to the call that rewrites it; the expected tags show each entry rebuilt
  // from its original QoS.
  Client->Subscribe(Client->Subscriptions);
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"a", 0x00010001u}, {"b", 0x00010102u}}));
  Client->Unsubscribe(Client->Subscriptions);
  EXPECT_THAT(Client->Subscriptions, IsEmpty());
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 1 a:1 b:2", "UNSUBSCRIBE 2 a b"));
}

TEST_F(SubscriptionTest, SubscribeWhileOfflineChangesTheListAndTheLoginPassSendsIt) {
  Client->SetAutoSubscribe(true);
  Client->Subscribe("late", qtEXACTLY_ONCE);
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"late", 0x00010002u}}));
  // Subscribes from inside the online handler, during the login itself.
  Client->OnOnline = [this] {
    Log.push_back("Online");
    Client->Subscribe("from/online", qtAT_LEAST_ONCE);
  };
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  TakeSent();
  Link->Deliver(Broker::ConnAck(0));
  // The handler's subscription first; the pass then repeats it with the rest.
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 2 from/online:1", "SUBSCRIBE 3 late:2", "SUBSCRIBE 4 from/online:1"));
  // The tags keep identifiers 1 and 2 from the offline call and the handler, not the 3 and 4 the
  // pass used.
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"late", 0x00010002u}, {"from/online", 0x00020001u}}));
}

class LocalBounceTest : public ClientTest {
 protected:
  void SetUp() override {
    BringOnline();
    Client->SetLocalBounce(true);
    // Two patterns match "news/today"; delivery must still happen once.
    Client->Subscriptions = {{"news/+", 0xFF02u}, {"news/#", 0xFF01u}, {"other", 0xFF00u}};
  }
};

TEST_F(LocalBounceTest, MatchingMessageReachesOnMsgOnceBeforeThePublishLeaves) {
  std::vector<std::size_t> SentWhenDelivered;
  const auto Logged = Client->OnMsg;
  Client->OnMsg = [&](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained) {
    // Records how many packets had been sent at delivery, to show that delivery comes first. It
    // also checks that Parser.RxQos equals the delivered QoS during the call.
    SentWhenDelivered.push_back(LinkLog.Sent.size());
    EXPECT_EQ(Client->Parser.RxQos, aQos);
    Logged(aTopic, aMessage, aQos, aRetained);
  };
  Client->Publish("news/today", "hello", qtAT_LEAST_ONCE, true);
  EXPECT_THAT(SentWhenDelivered, ElementsAre(0u));
  // Delivered with QoS 1 but with retain cleared, although the publish asked to retain.
  EXPECT_THAT(TakeLog(), ElementsAre("Msg news/today 'hello' q1 retain0", "Mon Message 1 created."));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 1 news/today 'hello' q1 dup0 retain1"));
}

TEST_F(LocalBounceTest, BounceBetweenTheBytesOfAnIncomingPublishLeavesItsQosAlone) {
  const std::string Incoming = Broker::Publish(7, "in", "hello", qtAT_LEAST_ONCE);
  // Only the first byte arrives, so the parser is inside a packet when the local publish bounces;
  // the rest must still read as a QoS 1 publish and be acknowledged.
  Link->Deliver(Incoming.substr(0, 1));
  Client->Publish("news/today", "mine", qtAT_MOST_ONCE, false);
  Link->Deliver(Incoming.substr(1));
  EXPECT_THAT(TakeLog(), ElementsAre("Msg news/today 'mine' q0 retain0", "Msg in 'hello' q1 retain0"));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 0 news/today 'mine' q0 dup0 retain0", "PUBACK 7"));
}

TEST_F(LocalBounceTest, NonMatchingMessageOnlyGoesToTheBroker) {
  Client->Publish("sport", "goal", qtAT_MOST_ONCE, false);
  EXPECT_THAT(TakeLog(), IsEmpty());
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 0 sport 'goal' q0 dup0 retain0"));
}

TEST_F(LocalBounceTest, WithoutOnMsgNoMatchingIsDone) {
  Client->OnMsg = nullptr;
  // Set beforehand so that any change made by a bounce would show.
  Client->Parser.RxQos = qtAT_MOST_ONCE;
  Client->Publish("news/today", "hello", qtEXACTLY_ONCE, false);
  EXPECT_EQ(Client->Parser.RxQos, qtAT_MOST_ONCE);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 1 news/today 'hello' q2 dup0 retain0"));
}

}  // namespace

// Subscription events as lines: "granted a:1", "refused b", "refused b probably".
class SubscribeRefusalTest : public ClientTest {
 protected:
  // Turns both callbacks into lines in Events, the format described above the class.
  SubscribeRefusalTest() {
    Client->SetAutoSubscribe(true);
    Client->OnSubscribed = [this](const std::string& aFilter, TMQTTQOSType aGranted) {
      Events.push_back("granted " + aFilter + ":" + std::to_string(aGranted));
    };
    Client->OnSubscribeRefused = [this](const std::string& aFilter, bool aProbable) {
      Events.push_back("refused " + aFilter + (aProbable ? " probably" : ""));
    };
  }
  // The next attempt, logged in; returns the identifier of the SUBSCRIBE that
  // went out with the login. What it sent is taken out of the log.
  std::uint16_t Rejoin(std::uint64_t aDelay) {
    Advance(aDelay);
    Link->Accept();
    Link->Deliver(Broker::ConnAck(0));
    // Reads the number after "SUBSCRIBE "; 0 means no SUBSCRIBE went out.
    for (const std::string& Packet : TakeSent())
      if (Packet.rfind("SUBSCRIBE ", 0) == 0) return static_cast<std::uint16_t>(std::stoi(Packet.substr(10)));
    return 0;
  }
  std::vector<std::string> TakeEvents() { return std::exchange(Events, {}); }

  std::vector<std::string> Events;
};

// The two return bytes the test treats as refusals: the parser's named refusal value and 0xFF.
constexpr auto RefusedByte = static_cast<TMQTTQOSType>(TMQTTParser::SubAckRefusal);
constexpr auto LastRefusedByte = static_cast<TMQTTQOSType>(0xFF);

TEST_F(SubscribeRefusalTest, ReturnByteOf0x80OrMoreIsARefusalAndTheFilterIsAskedForAgainLater) {
  BringOnline();
  Client->Subscribe(TMQTTTopicList{{"a", 1}, {"b", 2}, {"c", 0}});
  TakeSent();
  Link->Deliver(Broker::SubAck(1, {qtAT_LEAST_ONCE, RefusedByte, LastRefusedByte}));
  EXPECT_THAT(TakeEvents(), ElementsAre("granted a:1", "refused b", "refused c"));
  // Refused entries fall back to their plain requested QoS, 2 and 0, so the next login asks for
  // them again; only "a" gets 0xFF01.
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"a", 0xFF01u}, {"b", 2u}, {"c", 0u}}));
  EXPECT_THAT(TakeMonitor(), ElementsAre("Message 1 created.", "Message 1 disposed of.", "Subscription to b refused",
                                         "Subscription to c refused"));

  // The re-subscription pass asks again at the requested QoS; its refusal is told as well.
  Link->DropFromFarSide();
  Advance(6000);
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  // Each entry goes out in its own SUBSCRIBE: "a" at its granted 1, "b" and "c" at their requested
  // QoS.
  EXPECT_THAT(TakeSent(), ElementsAre("CONNECT CID50123 keep10 clean0", "SUBSCRIBE 2 a:1", "SUBSCRIBE 3 b:2",
                                      "SUBSCRIBE 4 c:0"));
  // Two SUBACKs in one delivery: only the refusal of "b" is reported, and the client stays online.
  Link->Deliver(Broker::SubAck(3, {RefusedByte}) + Broker::SubAck(4, {qtAT_MOST_ONCE}));
  EXPECT_THAT(TakeEvents(), ElementsAre("refused b"));
  EXPECT_TRUE(Client->Online());
}

// A SUBSCRIBE from an earlier connection, answered on this one: the entry that awaits it tells the filter.
TEST_F(SubscribeRefusalTest, RefusalOfASubscribeFromAnEarlierConnectionIsReportedForItsFilter) {
  Client->SetAutoSubscribe(false);
  BringOnline();
  Client->Subscribe("x", qtAT_LEAST_ONCE);
  Link->DropFromFarSide();
  Rejoin(6000);
  // The entry still carrying identifier 1 names the filter, and its tag falls back to the plain
  // QoS 1.
  Link->Deliver(Broker::SubAck(1, {RefusedByte}));
  EXPECT_THAT(TakeEvents(), ElementsAre("refused x"));
  EXPECT_EQ(Client->Subscriptions, (TMQTTTopicList{{"x", 1u}}));
}

TEST_F(SubscribeRefusalTest, ThreeConnectionsEndedBeforeTheSubAckAreAProbableRefusalFollowedByTheLongBackOff) {
  Client->Subscriptions = {{"s", MQTTTag::Acknowledged(1)}};
  BringOnline();  // SUBSCRIBE 1 s:1 goes out with the login
  Link->DropFromFarSide();
  Rejoin(6000);
  Link->DropFromFarSide();
  // Two connections have ended before the SUBACK, and nothing is reported yet.
  EXPECT_THAT(TakeEvents(), IsEmpty());
  Rejoin(6000);
  TakeLog();
  Link->DropFromFarSide();
  EXPECT_THAT(TakeEvents(), ElementsAre("refused s probably"));
  EXPECT_THAT(TakeMonitor(), ElementsAre("Subscription to s probably refused: the broker ended 3 connections in a "
                                         "row before its SUBACK"));
  // After the third end, the reconnect waits 450000 instead of the usual 6000.
  EXPECT_EQ(Clock->Remaining(TMQTTClient::ConnectTimer), 450000u);

  // A SUBACK at the next attempt starts the count again; the end of that
  // connection, with every answer in, does not count.
  Rejoin(450000);
  Link->Deliver(Broker::SubAck(4, {qtAT_LEAST_ONCE}));
  // End 0 closes a connection whose SUBACK arrived and does not count. Ends 1 and 2 each follow an
  // unanswered SUBSCRIBE, so the drop after the loop is the third and brings the report; the delay
  // stays 6000 throughout the loop.
  for (int End = 0; End <= 2; ++End) {
    Link->DropFromFarSide();
    EXPECT_EQ(Clock->Remaining(TMQTTClient::ConnectTimer), 6000u) << "end " << End;
    Rejoin(6000);
  }
  EXPECT_THAT(TakeEvents(), IsEmpty());
  Link->DropFromFarSide();
  EXPECT_THAT(TakeEvents(), ElementsAre("refused s probably"));
}

TEST_F(SubscribeRefusalTest, ConnectionsTheClientEndsItselfOrEndedWithEveryAnswerInDoNotCount) {
  Client->Subscriptions = {{"s", MQTTTag::Acknowledged(1)}};
  BringOnline();
  std::uint16_t Unanswered = 0;
  for (int Cut = 1; Cut <= 4; ++Cut) {
    Advance(10000);  // no answer to the SUBSCRIBE within the keep-alive: the client ends it
    ASSERT_FALSE(Client->Online()) << "cut " << Cut;
    // Keeps the identifier of the SUBSCRIBE sent on the new connection, so the next loop can
    // answer it.
    Unanswered = Rejoin(6000);
  }
  for (int Cut = 1; Cut <= 4; ++Cut) {
    ASSERT_NE(Unanswered, 0);
    // Every connection here gets its SUBACK before the far side ends it, so none of them counts.
    Link->Deliver(Broker::SubAck(Unanswered, {qtAT_LEAST_ONCE}));
    Link->DropFromFarSide();
    Unanswered = Rejoin(6000);
  }
  EXPECT_THAT(TakeEvents(), IsEmpty());
  // The client is online at the end, so no reconnect is pending.
  EXPECT_EQ(Clock->Remaining(TMQTTClient::ConnectTimer), std::nullopt);
}
