// What a broker can make the client hold or wait for: refused packets that
// would be too large, incoming packets over the maximum size, unreleased QoS 2
// messages, and response deadlines that a drip of bytes does not meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "ClientFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One byte over TMQTTParser::MaxStringBytes, so no packet that carries it as a topic can be
// encoded. The refused operations and the Publish return-value test share it.
const std::string TooLongTopic(TMQTTParser::MaxStringBytes + 1, 't');

// One named client call whose packet cannot be built. PrintTo lets gtest show the Name in failure
// messages instead of the struct's bytes, and the suite's name generator below uses the same Name.
struct TTooLargeOperation {
  const char* Name;
  std::function<void(TMQTTClient&)> Run;
  friend void PrintTo(const TTooLargeOperation& aCase, std::ostream* anOut) { *anOut << aCase.Name; }
};

class RefusedAsTooLarge : public ClientTest, public ::testing::WithParamInterface<TTooLargeOperation> {};

// Each refused call must leave no trace: no bytes on the link, Subscriptions unchanged, no
// InFlight record and identifier 1 still next. It must raise exactly one OnFailure, with reason 3,
// whose CloseClient arrives false. Settling afterwards and staying online shows that no delayed
// close was requested either.
TEST_P(RefusedAsTooLarge, SendsNothingChangesNothingTakesNoIdentifierAndReportsFailureThree) {
  BringOnline();
  Client->SetLocalBounce(true);
  // Preset so that a refused list can be seen neither to add its valid "fine" entry nor to remove
  // "gone". One entry over the limit refuses the whole list.
  Client->Subscriptions = {{"#", MQTTTag::Acknowledged(1)}, {"gone", MQTTTag::Acknowledged(0)}};
  const TMQTTTopicList Before = Client->Subscriptions;

  GetParam().Run(*Client);

  EXPECT_THAT(TakeSent(), IsEmpty());
  EXPECT_EQ(Client->Subscriptions, Before);
  EXPECT_EQ(Client->InFlight.Count(), 0u);
  EXPECT_THAT(TakeLog(), ElementsAre("Failure 3 close0"));
  EXPECT_EQ(Client->NextMessageID(), 1) << "no identifier was used up";
  Settle();
  EXPECT_TRUE(Client->Online());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RefusedAsTooLarge,
    ::testing::Values(
        TTooLargeOperation{"PublishTopic", [](TMQTTClient& C) { C.Publish(TooLongTopic, "m", qtAT_LEAST_ONCE, false); }},
        TTooLargeOperation{"PublishQos0Topic",
                           [](TMQTTClient& C) { C.Publish(TooLongTopic, "m", qtAT_MOST_ONCE, false); }},
        TTooLargeOperation{"PublishPayload",
                           [](TMQTTClient& C) {
                             // A payload of MaxRemainingLength bytes already fills the whole
                             // remaining length. The two topic-length bytes and the topic "t" then
                             // push it 3 bytes over; at QoS 0 no identifier is added.
                             const std::string Payload(TMQTTParser::MaxRemainingLength, 'p');
                             C.Publish("t", Payload, qtAT_MOST_ONCE, false);
                           }},
        TTooLargeOperation{"Subscribe", [](TMQTTClient& C) { C.Subscribe(TooLongTopic, qtEXACTLY_ONCE); }},
        TTooLargeOperation{"SubscribeList",
                           [](TMQTTClient& C) { C.Subscribe(TMQTTTopicList{{"fine", 1}, {TooLongTopic, 1}}); }},
        TTooLargeOperation{"Unsubscribe", [](TMQTTClient& C) { C.Unsubscribe(TooLongTopic); }},
        TTooLargeOperation{"UnsubscribeList",
                           [](TMQTTClient& C) { C.Unsubscribe(TMQTTTopicList{{"gone", 0}, {TooLongTopic, 0}}); }}),
    [](const auto& anInfo) { return std::string(anInfo.param.Name); });

// Even a QoS 0 publish takes an identifier (1 here) and QoS 2 takes the next one (2). A refused
// publish returns 0 without consuming one.
TEST_F(ClientTest, PublishReturnsTheIdentifierItTookOrZeroWhenRefused) {
  BringOnline();
  EXPECT_EQ(Client->Publish("t", "a", qtAT_MOST_ONCE, false), 1);
  EXPECT_EQ(Client->Publish("t", "b", qtEXACTLY_ONCE, false), 2);
  EXPECT_EQ(Client->Publish(TooLongTopic, "c", qtAT_LEAST_ONCE, false), 0);
}

// A username one byte over MaxStringBytes makes the CONNECT impossible to build. Once the TCP
// connection is accepted, the client sends DISCONNECT in its place, reports failure 3 with
// CloseClient true and switches itself off. A minute later it has made no second connect attempt.
TEST_F(ClientTest, LoginTooLargeToBuildSwitchesTheClientOffWithFailureThree) {
  Client->SetUsername(std::string(TMQTTParser::MaxStringBytes + 1, 'u'));
  Client->Activate(true);
  Advance(100);
  // Discards what activation logged, keeping only what the accepted connection brings.
  TakeLog();
  Link->Accept();
  EXPECT_THAT(TakeSent(), ElementsAre("DISCONNECT"));
  EXPECT_THAT(TakeLog(), ElementsAre("ClientID CID50123", "Failure 3 close1", "EnableChange"));
  EXPECT_FALSE(Client->Enabled());
  Settle();
  Advance(60000);
  EXPECT_EQ(LinkLog.ConnectAttempts.size(), 1u);
}

// A client that takes packets of at most 100 bytes.
class OversizePublishTest : public ClientTest {
 protected:
  static constexpr std::size_t Limit = 100;
  void SetUp() override {
    Client->SetMaxPacketSize(Limit);
    BringOnline();
  }
  // A PUBLISH of exactly aSize bytes on topic "big".
  static std::string PublishOfSize(std::size_t aSize, std::uint16_t anID, TMQTTQOSType aQos) {
    // Counts 2 for the type byte and a one-byte remaining length, 2 for the topic length, 3 for
    // "big", and 2 for an identifier except at QoS 0. For example, QoS 1 at 100 bytes leaves 100 -
    // 9 = 91 payload bytes. The one-byte remaining length holds at Limit and Limit + 1.
    const std::size_t Header = 2 + 2 + 3 + (aQos == qtAT_MOST_ONCE ? 0 : 2);
    return Broker::Publish(anID, "big", std::string(aSize - Header, 'x'), aQos);
  }
};

// One QoS for the oversize PUBLISH, and the answers the client must still send for it, as Describe
// lines.
struct TOversizeCase {
  const char* Name;
  TMQTTQOSType Qos;
  std::vector<std::string> Answer;
};

class OversizePublish : public OversizePublishTest, public ::testing::WithParamInterface<TOversizeCase> {};

// A 101-byte PUBLISH with identifier 9 is skipped with a monitor line and answered as its QoS
// requires. It is never handed to OnMsg and, at QoS 2, is not held. The packet after it is still
// delivered, and one of exactly 100 bytes is not skipped, so the bound is inclusive.
TEST_P(OversizePublish, IsSkippedAnsweredAndReportedButNeverDelivered) {
  const std::string AtLimit = PublishOfSize(Limit, 7, GetParam().Qos);
  const std::string Over = PublishOfSize(Limit + 1, 9, GetParam().Qos);
  // Guards the size arithmetic in PublishOfSize, so the boundary really lies between 100 and 101
  // bytes.
  ASSERT_EQ(AtLimit.size(), Limit);
  // Byte by byte: the skipped packet must not upset the framing of the next one.
  for (char Byte : Over + Broker::Publish(0, "next", "ok", qtAT_MOST_ONCE)) Link->Deliver(std::string_view(&Byte, 1));
  EXPECT_THAT(TakeSent(), ::testing::ElementsAreArray(GetParam().Answer));
  // A QoS 0 PUBLISH carries no identifier, so the skip is reported with 0.
  const std::uint16_t ID = GetParam().Qos == qtAT_MOST_ONCE ? 0 : 9;
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Message " + std::to_string(ID) +
                                         " skipped: 101 bytes, over the maximum packet size of 100",
                                     "Msg next 'ok' q0 retain0"));
  EXPECT_EQ(Client->Releasables.Count(), 0u);
  EXPECT_TRUE(Client->Online());

  Link->Deliver(AtLimit);
  EXPECT_THAT(TakeMonitor(), ::testing::Not(::testing::Contains(::testing::HasSubstr("skipped"))));
}

INSTANTIATE_TEST_SUITE_P(Qos, OversizePublish,
                         ::testing::Values(TOversizeCase{"Qos0", qtAT_MOST_ONCE, {}},
                                           TOversizeCase{"Qos1", qtAT_LEAST_ONCE, {"PUBACK 9"}},
                                           TOversizeCase{"Qos2", qtEXACTLY_ONCE, {"PUBREC 9"}}),
                         [](const auto& anInfo) { return std::string(anInfo.param.Name); });

// A 500-byte QoS 2 PUBLISH with identifier 4 is answered with PUBREC, and its PUBREL with PUBCOMP,
// although nothing was delivered for it in between.
TEST_F(OversizePublishTest, SkippedQos2MessageIsCompletedByItsPubRelWithoutDelivery) {
  Link->Deliver(PublishOfSize(500, 4, qtEXACTLY_ONCE) + Broker::PubRel(4));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBREC 4", "PUBCOMP 4"));
  EXPECT_THAT(TakeLog(), ::testing::Not(::testing::Contains(::testing::StartsWith("Msg"))));
}

// The 200 return codes plus the 2-byte identifier make a 202-byte SUBACK body. Only PUBLISH is
// skipped when oversize; any other type closes the link. The PUBLISH after it is never delivered,
// since the log ends with the abrupt offline.
TEST_F(OversizePublishTest, OtherOversizePacketIsAProtocolErrorThatClosesTheLink) {
  Link->Deliver(Broker::SubAck(3, std::vector<TMQTTQOSType>(200, qtAT_LEAST_ONCE)) +
                Broker::Publish(0, "after", "x", qtAT_MOST_ONCE));
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Protocol error: SUBACK over the maximum packet size", "Offline abrupt"));
}

TEST_F(OversizePublishTest, PublishTooShortForItsTopicIsDroppedWithoutAnAnswer) {
  // Announces a 65,535-byte topic in a 200-byte body.
  std::string Packet("\x32\xC8\x01\xFF\xFF", 5);
  // The 200 - 2 bytes fill the rest of the body after the two topic-length bytes, so the body is
  // as long as its header says and framing continues at the next packet, which is delivered. No
  // answer goes out and no skip is reported, although this packet is also over Limit.
  Packet += std::string(200 - 2, 'x');
  Link->Deliver(Packet + Broker::Publish(0, "next", "ok", qtAT_MOST_ONCE));
  EXPECT_THAT(TakeSent(), IsEmpty());
  EXPECT_THAT(TakeLog(), ElementsAre("Msg next 'ok' q0 retain0"));
}

class HeldBytesTest : public ClientTest {
 protected:
  void SetUp() override {
    // Leaves room for exactly three messages of 10 bytes beside the fixed per-message overhead;
    // the monitor text below gives this bound as 414.
    Client->SetMaxHeldBytes(3 * (TMQTTClient::HeldMessageOverhead + 10));
    BringOnline();
  }
  // Topic "t" and a 9-byte payload: 10 bytes beside the record.
  static std::string Held(std::uint16_t anID) { return Broker::Publish(anID, "t", "123456789", qtEXACTLY_ONCE); }
};

// Three held messages fill the bound exactly, and a repeat of identifier 3 is answered without
// changing what is held. A fourth would pass the bound, so it gets no PUBREC, the link closes as a
// protocol error, and the three already held are kept.
TEST_F(HeldBytesTest, UnreleasedMessagesPastTheBoundCloseTheLinkAndTheHeldOnesSurvive) {
  Link->Deliver(Held(1) + Held(2) + Held(3));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBREC 1", "PUBREC 2", "PUBREC 3"));
  EXPECT_TRUE(Client->Online());
  Link->Deliver(Held(3));  // a repeat costs nothing
  EXPECT_THAT(TakeSent(), ElementsAre("PUBREC 3"));
  TakeLog();

  Link->Deliver(Held(4));
  EXPECT_THAT(TakeSent(), IsEmpty());
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Protocol error: unreleased QoS 2 messages over 414 bytes", "Offline abrupt"));
  EXPECT_EQ(Client->Releasables.Count(), 3u);
}

// Thirty released messages add up to ten times the bound, so only the bytes still held count.
// After all are released, three new ones fit and the client stays online.
TEST_F(HeldBytesTest, ReleasedMessagesMakeRoomAgain) {
  for (std::uint16_t ID = 1; ID <= 30; ++ID) {
    Link->Deliver(Held(ID) + Broker::PubRel(ID));
  }
  Link->Deliver(Held(31) + Held(32) + Held(33));
  EXPECT_TRUE(Client->Online());
  EXPECT_EQ(Client->Releasables.Count(), 3u);
}

TEST_F(HeldBytesTest, AReplacedMessageCountsNoLonger) {
  // Twice a small one's cost: it fits beside one small one, and only in place of the other.
  const std::string Larger =
      Broker::Publish(1, "t", std::string(TMQTTClient::HeldMessageOverhead + 19, 'x'), qtEXACTLY_ONCE);
  // A payload of HeldMessageOverhead + 19 bytes plus topic "t" gives Overhead + 20 beside the
  // record, so it costs 2 * (Overhead + 10). Replacing identifier 1 totals three units, whereas
  // held beside both small ones it would total four. After PUBREL 1 frees two units, messages 3
  // and 4 fill the bound to three again.
  Link->Deliver(Held(1) + Held(2) + Larger);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBREC 1", "PUBREC 2", "PUBREC 1"));
  EXPECT_TRUE(Client->Online());
  Link->Deliver(Broker::PubRel(1) + Held(3) + Held(4));
  EXPECT_TRUE(Client->Online());
  EXPECT_EQ(Client->Releasables.Count(), 3u);
}

using ResponseDeadlineTest = ClientTest;

// After the PINGREQ at 7500 ms, nine bytes of a PUBLISH with a 100-byte payload arrive one per
// second without completing it. At 9999 ms after the PINGREQ the client is still online, and at
// 10000 ms it drops, so bytes of an unfinished packet do not count as an answer.
TEST_F(ResponseDeadlineTest, APacketThatDripsDoesNotMeetTheDeadline) {
  BringOnline();
  Advance(7500);
  EXPECT_THAT(TakeSent(), ElementsAre("PINGREQ"));
  const std::string Dripping = Broker::Publish(0, "slow", std::string(100, 'x'), qtAT_MOST_ONCE);
  for (std::size_t Byte = 0; Byte < 9; ++Byte) {
    Link->Deliver(Dripping.substr(Byte, 1));
    Advance(1000);
  }
  Advance(999);
  EXPECT_TRUE(Client->Online());
  Advance(1);
  EXPECT_FALSE(Client->Online());
  EXPECT_THAT(TakeLog(), ElementsAre("Mon No answer from the broker within 10 s", "Offline abrupt"));
}

// One byte sequence that must not count as the CONNACK.
struct TUnansweredLogin {
  const char* Name;
  std::string Bytes;
};

class LoginAnsweredBy : public ClientTest, public ::testing::WithParamInterface<TUnansweredLogin> {};

// Only a complete, well-formed CONNACK answers the login; anything else leaves it waiting.
TEST_P(LoginAnsweredBy, NothingButAWellFormedConnAckEndsTheWait) {
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  Link->Deliver(GetParam().Bytes);
  EXPECT_FALSE(Client->Online());
  // The wait runs 10000 ms from the CONNECT: the link is still connected at 9999 ms and closed at
  // 10000 ms, and a second connect attempt follows within the next 6000 ms.
  Advance(9999);
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Connected);
  Advance(1);
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  Advance(6000);
  EXPECT_EQ(LinkLog.ConnectAttempts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginAnsweredBy,
    ::testing::Values(TUnansweredLogin{"NeverCompletes", std::string("\x20\x02\x00", 3)},
                      TUnansweredLogin{"WrongSize", std::string("\x20\x03\x00\x00\x00", 5)},
                      TUnansweredLogin{"WrongSizeThenAPartialPacket", std::string("\x20\x01\x00\xC0", 4)}),
    [](const auto& anInfo) { return std::string(anInfo.param.Name); });

struct TAnswerAwaited {
  const char* Name;
  std::function<void(TMQTTClient&, TFakeLink&)> Ask;
};

// Each parameter makes one request that awaits a broker answer the fake link never sends.
class DeadlineArmedBy : public ClientTest, public ::testing::WithParamInterface<TAnswerAwaited> {};

// A client that sends more often than the ping interval never pings; the
// packets that ask for an answer must watch the broker instead.
TEST_P(DeadlineArmedBy, ASilentBrokerIsNoticedWithinKeepAliveSeconds) {
  BringOnline();
  GetParam().Ask(*Client, *Link);
  // A QoS 0 publish every second keeps the client sending, so no PINGREQ is due. Only the
  // request's own deadline can end the link, at 10 s, with exactly one close.
  for (int Second = 1; Second < 10; ++Second) {
    Advance(1000);
    Client->Publish("busy", "q0", qtAT_MOST_ONCE, false);
  }
  EXPECT_TRUE(Client->Online());
  Advance(1000);
  EXPECT_FALSE(Client->Online());
  EXPECT_EQ(LinkLog.Closes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, DeadlineArmedBy,
    ::testing::Values(
        TAnswerAwaited{"PublishQos1", [](TMQTTClient& C, TFakeLink&) { C.Publish("t", "m", qtAT_LEAST_ONCE, false); }},
        TAnswerAwaited{"PublishQos2", [](TMQTTClient& C, TFakeLink&) { C.Publish("t", "m", qtEXACTLY_ONCE, false); }},
        TAnswerAwaited{"PubRel",
                       [](TMQTTClient& C, TFakeLink& L) {
                         C.Publish("t", "m", qtEXACTLY_ONCE, false);
                         L.Deliver(Broker::PubRec(1));  // meets the PUBLISH's deadline; PUBREL arms a new one
                       }},
        TAnswerAwaited{"Subscribe", [](TMQTTClient& C, TFakeLink&) { C.Subscribe("t", qtAT_LEAST_ONCE); }},
        TAnswerAwaited{"Unsubscribe", [](TMQTTClient& C, TFakeLink&) { C.Unsubscribe("t"); }}),
    [](const auto& anInfo) { return std::string(anInfo.param.Name); });

// No PINGREQ is sent while the login waits, even 8000 ms after CONNECT, past the 7500 ms at which
// an online client pinged in the drip test. The late CONNACK brings one at once.
TEST_F(ResponseDeadlineTest, NoPingReqBeforeConnAckAndOneRightAfterALateConnAck) {
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  Advance(8000);
  EXPECT_THAT(TakeSent(), ElementsAre("CONNECT CID50123 keep10 clean0"));
  Link->Deliver(Broker::ConnAck(0));
  EXPECT_THAT(TakeSent(), ElementsAre("PINGREQ"));
}

}  // namespace
