/*
 * Drives the client through its session life against the fixture's fake link and manual clock. The
 * tests cover its defaults, the 100 ms wait before the first attempt, how the client identifier is
 * chosen and kept, and what the CONNECT carries. They also cover how CONNACK refusals and failed
 * attempts are retried, when PINGREQ goes out, and what switching off or destroying the client
 * sends. Unless a test seeds the clock, every draw is the middle of its bound, so expected delays
 * are fixed numbers: the 6000 ms after a lost connection is 5000 plus half of 2000. Tests that
 * seed the clock read the drawn value back from Clock->Draws instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "ClientFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using SessionTest = ClientTest;

TEST_F(SessionTest, NewClientIsOffAndDestroyingItOpensNothingAndRaisesNothing) {
  EXPECT_FALSE(Client->Enabled());
  EXPECT_FALSE(Client->Online());
  EXPECT_EQ(Client->KeepAlive(), 10);
  EXPECT_EQ(Client->MaxRetries(), 8);
  EXPECT_EQ(Client->RetryTime(), 60u);
  EXPECT_EQ(Client->Port(), 1883);
  // A full minute passes with the client off. No attempt may start in it, and destroying the
  // client afterwards logs nothing.
  Advance(60000);
  Client.reset();
  EXPECT_TRUE(LinkLog.Destroyed);
  EXPECT_THAT(LinkLog.ConnectAttempts, IsEmpty());
  EXPECT_THAT(Log, IsEmpty());
}

TEST_F(SessionTest, ConnectsOneHundredMillisecondsAfterActivate) {
  Client->Activate(true);
  EXPECT_THAT(TakeLog(), ElementsAre("EnableChange"));
  Advance(99);
  EXPECT_THAT(LinkLog.ConnectAttempts, IsEmpty());
  Advance(1);
  EXPECT_THAT(LinkLog.ConnectAttempts, ElementsAre("broker.test:1883"));
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Connecting to broker.test on Port 1883"));
}

TEST_F(SessionTest, ActivateWithTheCurrentValueDoesNothing) {
  Client->Activate(false);
  EXPECT_THAT(TakeLog(), IsEmpty());
  // Only the change from off to on logs EnableChange; the earlier call and the repeat both match
  // the current value.
  Client->Activate(true);
  Client->Activate(true);
  EXPECT_THAT(TakeLog(), ElementsAre("EnableChange"));
}

TEST_F(SessionTest, EmptyClientIDBecomesCIDAndLocalPortAndIsKeptForLaterConnections) {
  BringOnline();
  // The identifier is taken from the first connection's local port. After the port changes to
  // 40000, the next CONNECT still carries CID50123, so it is chosen once and then kept.
  EXPECT_EQ(Client->ClientID(), "CID50123");
  Link->DropFromFarSide();
  Link->Port = 40000;
  // 6000 ms is the reconnect delay: 5000 plus the middle of the 2000 ms spread.
  Advance(6000);
  Link->Accept();
  EXPECT_THAT(TakeSent(), ElementsAre("CONNECT CID50123 keep10 clean0"));
  EXPECT_THAT(TakeLog(), ElementsAre("Offline abrupt", "Mon Connecting to broker.test on Port 1883",
                                     "ClientID CID50123"));
}

TEST_F(SessionTest, FirstLoginSendsConnectWithTheDefaultIdentifier) {
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  EXPECT_THAT(TakeSent(), ElementsAre("CONNECT CID50123 keep10 clean0"));
  Link->Deliver(Broker::ConnAck(0));
  EXPECT_TRUE(Client->Online());
  EXPECT_THAT(TakeLog(), ElementsAre("EnableChange", "Mon Connecting to broker.test on Port 1883",
                                     "ClientID CID50123", "Mon Connection ACCEPTED", "Online"));
}

TEST_F(SessionTest, OnClientIDMayReplaceTheIdentifierAndTheReplacementStays) {
  Client->SetClientID("preset");
  int Calls = 0;
  // The hook runs before each CONNECT but rewrites only "preset". On the second login it sees the
  // kept "replaced" and leaves it, which is why there are two calls and one identifier.
  Client->OnClientID = [&Calls](std::string& aClientID) {
    ++Calls;
    if (aClientID == "preset") aClientID = "replaced";
  };
  BringOnline();
  Link->DropFromFarSide();
  Advance(6000);
  Link->Accept();
  EXPECT_EQ(Calls, 2);
  EXPECT_EQ(Client->ClientID(), "replaced");
  EXPECT_THAT(LinkLog.Sent, ::testing::SizeIs(1));
  EXPECT_THAT(TakeSent(), ElementsAre("CONNECT replaced keep10 clean0"));
}

TEST_F(SessionTest, BrokerFlagSendsTheBrokerConnectVariant) {
  Client->SetBroker(true);
  Client->SetClientID("bridge");
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  ASSERT_EQ(LinkLog.Sent.size(), 1u);
  // Only the first byte of the single sent packet is compared; the whole packet is printed in hex
  // when it differs.
  EXPECT_EQ(static_cast<unsigned char>(LinkLog.Sent[0][0]), 0x02) << ToHex(LinkLog.Sent[0]);
}

TEST_F(SessionTest, CleanSessionEmptiesBothStoresBeforeConnectAndOtherwiseTheyStay) {
  // Both settings run on one client. Each round ends switched off with both stores emptied by
  // hand, so the second round starts from the same state as the first.
  for (const bool Clean : {false, true}) {
    SCOPED_TRACE(Clean ? "clean" : "not clean");
    Client->SetClean(Clean);
    Client->InFlight.AddPacket(7, "\x32", 0, 60);
    Client->Releasables.AddMsg(8, "t", "m", qtEXACTLY_ONCE, 0, 0, false);
    std::size_t HeldAtClientID = 99;
    // 99 marks a hook that never ran. A count of 1 shows the hook sees the stores before a clean
    // session empties them.
    Client->OnClientID = [&](std::string&) { HeldAtClientID = Client->InFlight.Count(); };
    Client->Activate(true);
    Advance(100);
    Link->Accept();
    EXPECT_EQ(HeldAtClientID, 1u);
    EXPECT_EQ(Client->InFlight.Count(), Clean ? 0u : 1u);
    EXPECT_EQ(Client->Releasables.Count(), Clean ? 0u : 1u);
    EXPECT_THAT(TakeSent(), ElementsAre(std::string("CONNECT CID50123 keep10 clean") + (Clean ? "1" : "0")));
    Client->Activate(false);
    Settle();
    TakeSent();
    Client->InFlight.Clear();
    Client->Releasables.Clear();
  }
}

struct TRefusal {
  std::uint8_t Code;
  const char* Text;
  friend void PrintTo(const TRefusal& aCase, std::ostream* anOut) { *anOut << "CONNACK " << int{aCase.Code}; }
};

class ConnAckRefusal : public ClientTest, public ::testing::WithParamInterface<TRefusal> {};

// A refusal stands until the broker's settings change: the client stays on and
// tries again after 5 to 10 min, spread so that many refused clients do not come
// back together, and logs in once the broker lets it.
TEST_P(ConnAckRefusal, StaysOnAndTriesAgainFiveToTenMinutesLater) {
  std::vector<int> Refused;
  Client->OnLoginRefused = [&Refused](std::uint8_t aCode) { Refused.push_back(aCode); };
  Clock->SeedRandom(3);
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  TakeSent();
  TakeLog();
  Link->Deliver(Broker::ConnAck(GetParam().Code));
  Settle();
  EXPECT_THAT(Refused, ElementsAre(GetParam().Code));
  EXPECT_THAT(TakeSent(), IsEmpty());
  EXPECT_THAT(TakeLog(), ElementsAre(std::string("Mon Connection ") + GetParam().Text));
  EXPECT_TRUE(Client->Enabled());
  EXPECT_FALSE(Client->Online());
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  ASSERT_FALSE(Clock->Draws.empty());
  // A refusal draws over 300000 ms, so the wait is 300000 plus the draw, between 5 and 10 minutes;
  // the seeded engine makes the exact value known.
  EXPECT_EQ(Clock->Draws.back().Bound, 300000u);
  const std::uint64_t Delay = 300000u + Clock->Draws.back().Value;
  Advance(Delay - 1);
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(1));
  Advance(1);
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(2));
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  EXPECT_TRUE(Client->Online());
  // Back to the quick reconnection once logged in.
  Link->DropFromFarSide();
  // Once a login has succeeded, a later loss draws over 2000 ms again instead of the refusal's
  // 300000.
  EXPECT_EQ(Clock->Draws.back().Bound, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Codes, ConnAckRefusal,
                         ::testing::Values(TRefusal{1, "PROTOCOL UNACCEPTABLE"},
                                           TRefusal{2, "IDENTIFIER REJECTED"}, TRefusal{4, "BAD LOGIN"},
                                           TRefusal{5, "NOT AUTHORISED"}, TRefusal{9, "RESERVED 9"}));

TEST_F(SessionTest, RefusalsInARowEachWaitFiveToTenMinutesAndSwitchingOnAgainTriesAtOnce) {
  Client->Activate(true);
  Advance(100);
  for (int Refusal = 1; Refusal <= 3; ++Refusal) {
    Link->Accept();
    Link->Deliver(Broker::ConnAck(5));
    Settle();
    // Unseeded, each draw is 150000, half of 300000, so every refusal waits 450000 ms. Refusals in
    // a row do not widen the spread the way refused TCP attempts do.
    EXPECT_EQ(Clock->Remaining(TMQTTClient::ConnectTimer), 450000u) << "refusal " << Refusal;
    Advance(450000);
  }
  Link->Accept();
  Link->Deliver(Broker::ConnAck(5));
  Settle();
  // Switching off and on again drops the long wait and restores the 100 ms delay of a fresh start.
  Client->Activate(false);
  Client->Activate(true);
  EXPECT_EQ(Clock->Remaining(TMQTTClient::ConnectTimer), 100u);
}

TEST_F(SessionTest, LostConnectionRaisesOfflineAndReconnectsSixSecondsLater) {
  BringOnline();
  Link->DropFromFarSide();
  EXPECT_THAT(TakeLog(), ElementsAre("Offline abrupt"));
  EXPECT_FALSE(Client->Online());
  // Neither the ping timer nor the retry timer stays armed once the client is offline.
  EXPECT_FALSE(Clock->Armed(TMQTTClient::PingTimer));
  EXPECT_FALSE(Clock->Armed(TMQTTClient::RetryTimer));
  Advance(5999);
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(1));
  Advance(1);
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(2));
}

// What ended the connection, as a command waiting for an answer needs to know it.
TEST_F(SessionTest, EndedByBrokerTellsAFarSideCloseFromTheClientsOwnEnd) {
  BringOnline();
  Link->DropFromFarSide();
  EXPECT_TRUE(Client->EndedByBroker());
  // 7000 ms is past the 6000 ms reconnect delay, so the new attempt has started.
  Advance(7000);
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  ASSERT_TRUE(Client->Online());
  Link->Deliver(Broker::ConnAck(0));  // a second CONNACK: a protocol error, the client closes
  EXPECT_FALSE(Client->Online());
  EXPECT_FALSE(Client->EndedByBroker());
}

TEST_F(SessionTest, RefusedAttemptsAreRetriedWithAWideningSpreadWithoutOffline) {
  Client->Activate(true);
  Advance(100);
  // The clock draws the middle of each spread: 2, 4 and 8 s.
  for (const std::uint64_t Delay : {6000u, 7000u, 9000u}) {
    // Each delay is the 5000 ms base plus half of a bound that doubles per failure: 6000, 7000 and
    // then 9000.
    const std::size_t Attempts = LinkLog.ConnectAttempts.size();
    Link->Refuse(10061);
    Advance(Delay - 1);
    EXPECT_EQ(LinkLog.ConnectAttempts.size(), Attempts) << Delay;
    Advance(1);
  }
  // The first attempt plus three retries gives four. No Offline is raised because the client never
  // got online.
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(4));
  EXPECT_THAT(std::count(Log.begin(), Log.end(), "Offline abrupt"), 0);
}

// A link that knows why an attempt failed (a refused certificate) has it told on the monitor;
// the attempt is retried after the same delay as any other.
TEST_F(SessionTest, AFailedAttemptWithAReasonIsToldAndRetried) {
  Client->Activate(true);
  Advance(100);
  Link->Refuse(10061);
  Advance(6000);
  TakeMonitor();
  Link->Failure = "TLS: unknown authority";
  Link->Refuse(10061);
  EXPECT_THAT(TakeMonitor(), ElementsAre("Connection failed: TLS: unknown authority"));
  // After two refusals the bound is 4000, so the retry comes 5000 + 2000 = 7000 ms later and makes
  // the third attempt.
  Advance(7000);
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(3));
  EXPECT_FALSE(Client->Online());
}

TEST_F(SessionTest, PingReqGoesOutKeepAliveTimesSevenHundredFiftyAfterTheLastPacketSent) {
  BringOnline();  // CONNECT left at 100 ms
  // The publish at 5100 ms restarts the 7500 ms interval (10 × 750), so PINGREQ is due at 12600.
  // Advancing 7499 reaches 12599 and the next millisecond sends it; the incoming PUBLISH leaves
  // the deadline alone.
  Advance(5000);
  Client->Publish("t", "x", qtAT_MOST_ONCE, false);  // sent at 5100 ms
  Link->Deliver(Broker::Publish(0, "in", "y", qtAT_MOST_ONCE));  // received packets don't count
  TakeSent();
  Advance(7499);
  EXPECT_THAT(TakeSent(), IsEmpty());
  Advance(1);
  EXPECT_THAT(TakeSent(), ElementsAre("PINGREQ"));
  Link->Deliver(Broker::PingResp());
  // The PINGRESP is received, not sent, so the next PINGREQ follows 7500 ms after the previous
  // one.
  Advance(7500);
  EXPECT_THAT(TakeSent(), ElementsAre("PINGREQ"));
}

TEST_F(SessionTest, KeepAliveZeroNeverSendsPingReq) {
  Client->SetKeepAlive(0);
  BringOnline();
  // Ten minutes pass with no ping sent, and the link is not cut for lack of an answer.
  Advance(600000);
  EXPECT_THAT(TakeSent(), IsEmpty());
  EXPECT_FALSE(Clock->Armed(TMQTTClient::PingTimer));
  EXPECT_TRUE(Client->Online());
}

TEST_F(SessionTest, SwitchingOffWhileOnlineSaysGoodbyeAndStaysOff) {
  BringOnline();
  Client->Activate(false);
  EXPECT_THAT(TakeSent(), ElementsAre("DISCONNECT"));
  EXPECT_THAT(TakeLog(), ElementsAre("EnableChange"));
  EXPECT_TRUE(Client->Online());  // until the requested close is done
  for (const int Timer : {TMQTTClient::ConnectTimer, TMQTTClient::PingTimer, TMQTTClient::RetryTimer}) {
    EXPECT_FALSE(Clock->Armed(Timer)) << "timer " << Timer;
  }
  // Settle carries out the requested close; only then is Offline reported, as graceful.
  Settle();
  EXPECT_THAT(TakeLog(), ElementsAre("Offline graceful"));
  EXPECT_FALSE(Client->Online());
  // A minute later there is still only the first attempt: switching off leaves nothing that
  // reconnects.
  Advance(60000);
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(1));
  EXPECT_THAT(Log, IsEmpty());
}

TEST_F(SessionTest, SwitchingBackOnBeforeTheCloseIsDoneSaysGoodbyeAgainAndReconnects) {
  BringOnline();
  Client->Activate(false);
  // Switching back on while the close is pending sends a second DISCONNECT. Once the close is
  // done, reconnection follows the ordinary 6000 ms delay.
  Client->Activate(true);
  EXPECT_THAT(TakeSent(), ElementsAre("DISCONNECT", "DISCONNECT"));
  EXPECT_THAT(TakeLog(), ElementsAre("EnableChange", "EnableChange"));
  Settle();
  EXPECT_THAT(TakeLog(), ElementsAre("Offline graceful"));
  Advance(5999);
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(1));
  Advance(1);
  EXPECT_THAT(LinkLog.ConnectAttempts, ::testing::SizeIs(2));
}

TEST_F(SessionTest, DestroyingAnOnlineClientSendsNothingAndHearsNoMoreFromItsLink) {
  BringOnline();
  // The QoS 1 publish leaves a message awaiting acknowledgement. Destroying the client still
  // closes the link once, sends no DISCONNECT and raises no event.
  Client->Publish("t", "x", qtAT_LEAST_ONCE, false);
  TakeSent();
  TakeLog();
  Client.reset();
  EXPECT_TRUE(LinkLog.Destroyed);
  EXPECT_EQ(LinkLog.Closes, 1);
  EXPECT_THAT(LinkLog.Sent, IsEmpty());
  EXPECT_THAT(Log, IsEmpty());
}

TEST_F(SessionTest, SetWillGoesIntoTheNextConnect) {
  Client->SetWill("last/will", "gone", qtAT_LEAST_ONCE, true);
  Client->Activate(true);
  Advance(100);
  Link->Accept();
  // The flag bits 04, 08 and 20 add up to 2C.
  ASSERT_EQ(LinkLog.Sent.size(), 1u);
  // connect flags: will 04, will QoS 1 08, will retain 20
  EXPECT_EQ(static_cast<unsigned char>(LinkLog.Sent[0][11]), 0x2C) << ToHex(LinkLog.Sent[0]);
}

}  // namespace
