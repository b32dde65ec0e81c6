// How the client recovers from faults: a broker that stops answering, a connect
// attempt that fails at once, retries while offline, no free packet identifier,
// and a stream that can no longer be framed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "ClientFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using DeadLinkTest = ClientTest;

// CONNECT leaves at 100 ms with keep alive 10, and no CONNACK comes: at 10099 ms the link is still
// connected, and at 10100 ms it is closed once, exactly 10 s after CONNECT. The second connect
// attempt comes 6000 ms after that close. The client was never online, so no "Offline abrupt"
// event is expected.
TEST_F(DeadLinkTest, NoConnAckWithinKeepAliveClosesTheLinkAndTriesAgainSixSecondsLater) {
  Client->Activate(true);
  Advance(100);
  Link->Accept();  // CONNECT leaves at 100 ms
  Advance(9999);
  EXPECT_THAT(TakeSent(), ElementsAre("CONNECT CID50123 keep10 clean0"));
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Connected);
  Advance(1);
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  EXPECT_EQ(LinkLog.Closes, 1);
  Advance(5999);
  EXPECT_THAT(LinkLog.ConnectAttempts, SizeIs(1));
  Advance(1);
  EXPECT_THAT(LinkLog.ConnectAttempts, SizeIs(2));
  EXPECT_THAT(std::count(Log.begin(), Log.end(), "Offline abrupt"), 0);
}

// The deadline counts from the first unanswered PINGREQ at 7600 ms, so the client goes offline at
// 17600 ms and not 10 s after the second PINGREQ at 15100 ms. One offline event and one reconnect
// 6000 ms later are expected.
TEST_F(DeadLinkTest, SilenceForKeepAliveSecondsAfterPingReqTakesTheClientOfflineOnce) {
  BringOnline();  // CONNECT at 100 ms, CONNACK at once
  Advance(7500);  // PINGREQ at 7600 ms
  EXPECT_THAT(TakeSent(), ElementsAre("PINGREQ"));
  Advance(7500);  // a second PINGREQ does not put the deadline off
  EXPECT_THAT(TakeSent(), ElementsAre("PINGREQ"));
  Advance(2499);
  EXPECT_TRUE(Client->Online());
  Advance(1);  // 10 s after the first PINGREQ
  EXPECT_FALSE(Client->Online());
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  EXPECT_THAT(TakeLog(), ElementsAre("Mon No answer from the broker within 10 s", "Offline abrupt"));
  Advance(6000);
  EXPECT_THAT(LinkLog.ConnectAttempts, SizeIs(2));
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Connecting to broker.test on Port 1883"));
}

// Twenty rounds of 9500 ms each run far past any 10 s deadline. An answer 2000 ms after each
// PINGREQ keeps the link from ever being closed.
TEST_F(DeadLinkTest, AnyBytesFromTheBrokerKeepTheLinkUp) {
  BringOnline();
  for (int Round = 0; Round < 20; ++Round) {
    Advance(7500);
    ASSERT_THAT(TakeSent(), ElementsAre("PINGREQ")) << "round " << Round;
    Advance(2000);
    // Not necessarily a PINGRESP: any packet shows the broker is there.
    Link->Deliver(Round % 2 == 0 ? Broker::PingResp() : Broker::PubAck(999));
    // This clears whatever the client sent in reply, so the next round's assertion sees only its
    // own PINGREQ.
    TakeSent();
  }
  EXPECT_TRUE(Client->Online());
  EXPECT_EQ(LinkLog.Closes, 0);
}

// With keep alive 0, neither a missing CONNACK nor ten minutes of silence closes the link, and the
// response timer is never armed.
TEST_F(DeadLinkTest, KeepAliveZeroWatchesNothing) {
  Client->SetKeepAlive(0);
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  Advance(600000);
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Connected);
  EXPECT_FALSE(Clock->Armed(TMQTTClient::ResponseTimer));
}

// Port is 32-bit so that 70000, which is past the 16-bit range the link takes, can be handed to
// the client. Name labels the case both in test names and through PrintTo.
struct TFailingConnect {
  const char* Name;
  const char* Host;
  std::int32_t Port;
  bool LinkThrows;
  friend void PrintTo(const TFailingConnect& aCase, std::ostream* anOut) { *anOut << aCase.Name; }
};

class ConnectFailingAtOnce : public ClientTest, public ::testing::WithParamInterface<TFailingConnect> {};

// For every cause, the first attempt logs only its "Connecting" line, and nothing follows for 5999
// ms. The same line is logged again at 6000 ms. The link stays Closed because the fake's Connect
// throws before it would enter Connecting.
TEST_P(ConnectFailingAtOnce, IsTriedAgainSixSecondsLater) {
  Client->SetHost(GetParam().Host);
  Client->SetPort(GetParam().Port);
  Link->ThrowOnConnect = GetParam().LinkThrows;
  Client->Activate(true);
  Advance(100);
  const std::string Text =
      std::string("Mon Connecting to ") + GetParam().Host + " on Port " + std::to_string(GetParam().Port);
  EXPECT_THAT(TakeLog(), ElementsAre("EnableChange", Text));
  Advance(5999);
  EXPECT_THAT(Log, IsEmpty());
  Advance(1);
  EXPECT_THAT(TakeLog(), ElementsAre(Text));
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
}

// The name generator uses Name, so each instance is reported under its cause, such as EmptyHost.
INSTANTIATE_TEST_SUITE_P(Causes, ConnectFailingAtOnce,
                         ::testing::Values(TFailingConnect{"EmptyHost", "", 1883, false},
                                           TFailingConnect{"UnresolvableHost", "no.such.host", 1883, true},
                                           TFailingConnect{"PortOutOfRange", "broker.test", 70000, false}),
                         [](const auto& anInfo) { return std::string(anInfo.param.Name); });

using OfflineRetryTest = ClientTest;

// A QoS 1 message starts with counter 60 and loses one per 100 ms sweep, so it is at 30 after 3000
// ms. While offline, the retry timer is disarmed and the counter stays at 30 through 66 s. After
// the next CONNACK, the sweeps resume: nothing at 2900 ms, and the re-issue with dup1 at 3000 ms.
TEST_F(OfflineRetryTest, CountdownsStandStillOfflineAndGoOnAfterTheNextConnAck) {
  BringOnline();
  Client->Publish("t", "x", qtAT_LEAST_ONCE, false);  // counter 60
  Advance(3000);                                     // 30 sweeps
  ASSERT_EQ(Client->InFlight.GetPacket(1)->Counter, 30u);
  Link->DropFromFarSide();
  EXPECT_FALSE(Clock->Armed(TMQTTClient::RetryTimer));
  Advance(6000);  // an attempt that hangs for a minute
  Advance(60000);
  ASSERT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(Client->InFlight.GetPacket(1)->Counter, 30u);
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  TakeSent();
  Advance(2900);
  EXPECT_THAT(TakeSent(), IsEmpty());
  Advance(100);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 1 t 'x' q1 dup1 retain0"));
}

// Both messages are at counter 1 after 59 sweeps, and both reach zero in the 60th. Message 2 is
// handled first, and its send hits the reset. The sweep then stops, so message 1 keeps counter 1
// and both records stay in flight. After reconnecting, a single sweep re-issues message 1.
TEST_F(OfflineRetryTest, ResetFoundByAReissueStopsTheSweepAndLosesNoRecord) {
  BringOnline();
  Client->Publish("t", "one", qtAT_LEAST_ONCE, false);
  Client->Publish("t", "two", qtAT_LEAST_ONCE, false);
  Advance(5900);
  TakeSent();
  TakeLog();
  Link->ResetOnSend = true;
  Advance(100);  // both expire in this sweep; the newest is re-issued first and finds the reset
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Message 2 disposed of..", "Mon Re-issuing Message 2 Retry 1",
                                     "Mon Message 2 created.", "Offline abrupt"));
  EXPECT_FALSE(Clock->Armed(TMQTTClient::RetryTimer));
  ASSERT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(Client->InFlight.GetPacket(1)->Counter, 1u);

  Advance(6000);
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  TakeSent();
  Advance(100);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 1 t 'one' q1 dup1 retain0"));
}

class NoFreeIdentifierTest : public ClientTest {
 protected:
  // ID is 32-bit so the loop can end after 65535. A 16-bit counter would wrap to 0 and never stop.
  // Identifier 0 is not added.
  void HoldEveryIdentifier() {
    for (std::uint32_t ID = 1; ID <= 65535; ++ID) {
      Client->InFlight.AddPacket(static_cast<std::uint16_t>(ID), "\x32", 0, 0);
    }
  }
};

// A return of 0 means no identifier is free. Once only 700 is free, 700 is returned.
TEST_F(NoFreeIdentifierTest, NextMessageIDReturnsZeroAndResumesOnceAnIdentifierIsFree) {
  BringOnline();
  EXPECT_EQ(Client->NextMessageID(), 1);
  HoldEveryIdentifier();
  EXPECT_EQ(Client->NextMessageID(), 0);
  Client->InFlight.DelPacket(700);
  EXPECT_EQ(Client->NextMessageID(), 700);
}

struct TRefusedOperation {
  const char* Name;
  std::function<void(TMQTTClient&)> Run;
  friend void PrintTo(const TRefusedOperation& aCase, std::ostream* anOut) { *anOut << aCase.Name; }
};

class RefusedForNoIdentifier : public NoFreeIdentifierTest,
                               public ::testing::WithParamInterface<TRefusedOperation> {};

// Every operation, including a QoS 0 publish, is expected to send nothing and leave the
// subscriptions and the 65535 in-flight records as they were. Each reports one failure with code 2
// and leaves the client online after settling.
TEST_P(RefusedForNoIdentifier, SendsNothingChangesNothingAndReportsFailureTwo) {
  BringOnline();
  Client->SetLocalBounce(true);
  Client->Subscriptions = {{"kept/#", MQTTTag::Acknowledged(1)}, {"gone", MQTTTag::Acknowledged(0)}};
  HoldEveryIdentifier();
  const TMQTTTopicList Before = Client->Subscriptions;

  GetParam().Run(*Client);

  EXPECT_THAT(TakeSent(), IsEmpty());
  EXPECT_EQ(Client->Subscriptions, Before);
  EXPECT_EQ(Client->InFlight.Count(), 65535u);
  EXPECT_THAT(TakeLog(), ElementsAre("Failure 2 close0"));
  Settle();
  EXPECT_TRUE(Client->Online());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RefusedForNoIdentifier,
    ::testing::Values(
        TRefusedOperation{"Publish", [](TMQTTClient& C) { C.Publish("kept/x", "m", qtAT_LEAST_ONCE, false); }},
        TRefusedOperation{"PublishQos0", [](TMQTTClient& C) { C.Publish("other", "m", qtAT_MOST_ONCE, false); }},
        TRefusedOperation{"Subscribe", [](TMQTTClient& C) { C.Subscribe("new", qtEXACTLY_ONCE); }},
        TRefusedOperation{"SubscribeList", [](TMQTTClient& C) { C.Subscribe(TMQTTTopicList{{"new", 1}}); }},
        TRefusedOperation{"Unsubscribe", [](TMQTTClient& C) { C.Unsubscribe("gone"); }},
        TRefusedOperation{"UnsubscribeList", [](TMQTTClient& C) { C.Unsubscribe(TMQTTTopicList{{"gone", 0}}); }}),
    [](const auto& anInfo) { return std::string(anInfo.param.Name); });

// Identifier 40 is the only one free. It goes to the SUBSCRIBE for "a", and the pass reports
// failure 2 instead of sending "b".
TEST_F(NoFreeIdentifierTest, ResubscriptionPassStopsAtTheFirstMissingIdentifier) {
  Client->SetAutoSubscribe(true);
  Client->Subscriptions = {{"a", MQTTTag::Acknowledged(1)}, {"b", MQTTTag::Acknowledged(2)}};
  HoldEveryIdentifier();
  Client->InFlight.DelPacket(40);  // room for exactly one SUBSCRIBE
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  TakeSent();
  Link->Deliver(Broker::ConnAck(0));
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 40 a:1"));
  EXPECT_THAT(TakeLog(), ElementsAre("EnableChange", "Mon Connecting to broker.test on Port 1883",
                                     "ClientID CID50123", "Mon Connection ACCEPTED", "Online",
                                     "Mon Message 40 created.", "Failure 2 close0"));
}

// The handler's request to close shows up as a pending delayed close on the link. Settling runs
// that close, which takes the client offline.
TEST_F(NoFreeIdentifierTest, HandlerAskingToCloseTakesTheClientOffline) {
  BringOnline();
  HoldEveryIdentifier();
  FailureSetsCloseClient = true;
  Client->Publish("t", "m", qtAT_LEAST_ONCE, false);
  EXPECT_TRUE(Link->ClosePending());
  Settle();
  EXPECT_THAT(TakeLog(), ElementsAre("Failure 2 close0", "Offline abrupt"));
}

using ProtocolErrorTest = ClientTest;

TEST_F(ProtocolErrorTest, FifthRemainingLengthByteClosesTheLinkAndDropsTheRestOfTheBytes) {
  BringOnline();
  // The fourth length byte asks for a fifth; the codec would take the next
  // bytes as a new packet, which must not reach the application.
  const std::string Unframed("\x30\xFF\xFF\xFF\xFF", 5);
  // The unframed header and a valid PUBLISH arrive in one chunk. The expected log has no "Msg
  // after" line, so the bytes after the bad length are dropped.
  Link->Deliver(Unframed + Broker::Publish(0, "after", "garbage", qtAT_MOST_ONCE));
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  EXPECT_EQ(LinkLog.Closes, 1);
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Protocol error: remaining length over four bytes", "Offline abrupt"));
  // On the new link, a CONNACK and a PUBLISH arriving together are both parsed. Framing therefore
  // starts afresh and is not left broken by the earlier error.
  Advance(6000);
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0) + Broker::Publish(0, "fresh", "ok", qtAT_MOST_ONCE));
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Connecting to broker.test on Port 1883", "ClientID CID50123",
                                     "Mon Connection ACCEPTED", "Online", "Msg fresh 'ok' q0 retain0"));
}

}  // namespace
