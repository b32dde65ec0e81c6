/*
 * Checks, through the ClientTest fixture, which outgoing packets the client keeps in InFlight for
 * retrying and what each record holds. It also covers how a send interacts with the ping timer and
 * how NextMessageID picks identifiers. BringOnline must run before a packet is built, or nothing
 * leaves on the link. LinkLog, Log and the monitor collect what was sent and reported, and
 * TakeSent and TakeMonitor drain them, so later checks see only new entries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "ClientFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One builder call on the client's parser and whether it must leave an InFlight record; Name also
// names the generated test.
struct TTransmitCase {
  const char* Name;
  std::function<void(TMQTTParser&)> Build;
  bool Recorded;
  friend void PrintTo(const TTransmitCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }
};

class TransmitRule : public ClientTest, public ::testing::WithParamInterface<TTransmitCase> {};

// Every packet is sent exactly once. Only a recorded one adds an InFlight entry holding identifier
// 9, the exact bytes sent, a countdown of 60 (the retry time in force), zero retries and the
// Publishing mark, plus one monitor line.
TEST_P(TransmitRule, RecordsOnlyQos1And2PublishSubscribeUnsubscribeWithAnIdentifier) {
  BringOnline();
  GetParam().Build(Client->Parser);
  ASSERT_EQ(LinkLog.Sent.size(), 1u) << "every packet leaves";
  const std::string Packet = LinkLog.Sent[0];
  if (GetParam().Recorded) {
    ASSERT_EQ(Client->InFlight.Count(), 1u) << ToHex(Packet);
    const TMQTTPacket* Record = Client->InFlight.GetItem(0);
    EXPECT_EQ(Record->ID, 9);
    EXPECT_EQ(Record->Msg, Packet) << ToHex(Record->Msg) << " vs " << ToHex(Packet);
    EXPECT_EQ(Record->Counter, 60u);
    EXPECT_EQ(Record->Retries, 0);
    EXPECT_TRUE(Record->Publishing);
    EXPECT_THAT(TakeMonitor(), ElementsAre("Message 9 created."));
  } else {
    EXPECT_EQ(Client->InFlight.Count(), 0u) << ToHex(Packet);
    EXPECT_THAT(TakeMonitor(), IsEmpty());
  }
}

// Recorded cases are QoS 1 and QoS 2 PUBLISH, SUBSCRIBE and UNSUBSCRIBE, in single and list form.
// Identifier 0 or the reserved QoS 3 turns recording off. Acknowledgements, PUBREL, connect, ping
// and disconnect packets are never recorded.
INSTANTIATE_TEST_SUITE_P(
    Packets, TransmitRule,
    ::testing::Values(
        TTransmitCase{"PublishQos0", [](TMQTTParser& P) { P.SendPublish(9, "t", "m", qtAT_MOST_ONCE, false, false); },
                      false},
        TTransmitCase{"PublishQos1", [](TMQTTParser& P) { P.SendPublish(9, "t", "m", qtAT_LEAST_ONCE, false, false); },
                      true},
        TTransmitCase{"PublishQos2", [](TMQTTParser& P) { P.SendPublish(9, "t", "m", qtEXACTLY_ONCE, false, true); },
                      true},
        TTransmitCase{"PublishQos3", [](TMQTTParser& P) { P.SendPublish(9, "t", "m", qtReserved3, false, false); },
                      false},
        TTransmitCase{"PublishQos1WithIDZero",
                      [](TMQTTParser& P) { P.SendPublish(0, "t", "m", qtAT_LEAST_ONCE, false, false); }, false},
        TTransmitCase{"Subscribe", [](TMQTTParser& P) { P.SendSubscribe(9, "t", qtAT_MOST_ONCE); }, true},
        TTransmitCase{"SubscribeList", [](TMQTTParser& P) { P.SendSubscribe(9, TMQTTTopicList{{"a", 2}}); }, true},
        TTransmitCase{"SubscribeWithIDZero", [](TMQTTParser& P) { P.SendSubscribe(0, "t", qtAT_MOST_ONCE); }, false},
        TTransmitCase{"Unsubscribe", [](TMQTTParser& P) { P.SendUnsubscribe(9, "t"); }, true},
        TTransmitCase{"UnsubscribeList", [](TMQTTParser& P) { P.SendUnsubscribe(9, TMQTTTopicList{{"a", 0}}); },
                      true},
        TTransmitCase{"PubRel", [](TMQTTParser& P) { P.SendPubRel(9, false); }, false},
        TTransmitCase{"PubRelDup", [](TMQTTParser& P) { P.SendPubRel(9, true); }, false},
        TTransmitCase{"PubAck", [](TMQTTParser& P) { P.SendPubAck(9); }, false},
        TTransmitCase{"PubRec", [](TMQTTParser& P) { P.SendPubRec(9); }, false},
        TTransmitCase{"PubComp", [](TMQTTParser& P) { P.SendPubComp(9); }, false},
        TTransmitCase{"Connect", [](TMQTTParser& P) { P.SendConnect("c", "", "", 10, false); }, false},
        TTransmitCase{"BrokerConnect", [](TMQTTParser& P) { P.SendBrokerConnect("c", "", "", 10, false); }, false},
        TTransmitCase{"PingReq", [](TMQTTParser& P) { P.SendPing(); }, false},
        TTransmitCase{"Disconnect", [](TMQTTParser& P) { P.SendDisconnect(); }, false},
        TTransmitCase{"ConnAck", [](TMQTTParser& P) { P.SendConnAck(0); }, false},
        TTransmitCase{"SubAck", [](TMQTTParser& P) { P.SendSubAck(9, {qtEXACTLY_ONCE}); }, false},
        TTransmitCase{"UnsubAck", [](TMQTTParser& P) { P.SendUnsubAck(9); }, false},
        TTransmitCase{"PingResp", [](TMQTTParser& P) { P.SendPingResp(); }, false}),
    [](const auto& anInfo) { return std::string(anInfo.param.Name); });

using TransmitTest = ClientTest;

// The record copies the retry time in force at the moment of sending: 25 here, not 60.
TEST_F(TransmitTest, RecordKeepsTheRetryTimeInForceWhenItWasSent) {
  BringOnline();
  Client->SetRetryTime(25);
  Client->Publish("t", "m", qtAT_LEAST_ONCE, false);
  EXPECT_EQ(Client->InFlight.GetPacket(1)->Counter, 25u);
  EXPECT_THAT(TakeMonitor(), ElementsAre("Message 1 created."));
}

// While the client is only connecting, Publish and Subscribe send nothing, record nothing, leave
// the ping timer unarmed and log nothing. Each still takes an identifier: 1 and 2 are spent, so
// the next is 3.
TEST_F(TransmitTest, PacketAskedForWhileDisconnectedIsDroppedWithoutTraceButUsesItsIdentifier) {
  Client->Activate(true);
  Advance(100);  // connecting, not yet connected
  TakeLog();
  Client->Publish("t", "lost", qtAT_LEAST_ONCE, false);
  Client->Subscribe("s", qtEXACTLY_ONCE);
  EXPECT_THAT(LinkLog.Sent, IsEmpty());
  EXPECT_EQ(Client->InFlight.Count(), 0u);
  EXPECT_FALSE(Clock->Armed(TMQTTClient::PingTimer));
  EXPECT_THAT(Log, IsEmpty());
  EXPECT_EQ(Client->NextMessageID(), 3);
}

// Sending the PUBACK at 7000 restarts the ping timer, so 7500 remain rather than a count carried
// on from connect. After SetKeepAlive(0), a sent PINGREQ leaves the timer disarmed.
TEST_F(TransmitTest, EveryPacketSentPutsTheNextPingOffAndKeepAliveZeroDisarmsIt) {
  BringOnline();
  Advance(7000);
  Link->Deliver(Broker::Publish(4, "in", "m", qtAT_LEAST_ONCE));  // answered with PUBACK
  EXPECT_THAT(TakeSent(), ElementsAre("PUBACK 4"));
  EXPECT_EQ(Clock->Remaining(TMQTTClient::PingTimer), 7500u);
  Client->SetKeepAlive(0);
  Client->Ping();
  EXPECT_THAT(TakeSent(), ElementsAre("PINGREQ"));
  EXPECT_FALSE(Clock->Armed(TMQTTClient::PingTimer));
}

class NextMessageIDTest : public ClientTest {};

TEST_F(NextMessageIDTest, SkipsIdentifiersHeldInFlight) {
  // Identifiers 1 to 3 are taken by InFlight entries, so the counter steps past them to 4, then 5.
  for (const std::uint16_t ID : {1, 2, 3}) Client->InFlight.AddPacket(ID, "\x32", 0, 60);
  EXPECT_EQ(Client->NextMessageID(), 4);
  EXPECT_EQ(Client->NextMessageID(), 5);
}

// Only InFlight blocks an identifier; a message waiting in Releasables under 1 does not stop 1
// from being handed out.
TEST_F(NextMessageIDTest, IdentifiersHeldInReleasablesDoNotCount) {
  Client->Releasables.AddMsg(1, "t", "m", qtEXACTLY_ONCE, 0, 0, false);
  EXPECT_EQ(Client->NextMessageID(), 1);
}

// The first 65534 calls return 1 to 65534, the next returns 65535, and the one after that wraps to
// 1, skipping 0. The second loop spends 2 to 65535, so the next call wraps again; with 1 and 2 in
// flight it lands on 3.
TEST_F(NextMessageIDTest, WrapsFrom65535ToTheFirstFreeIdentifierAndNeverHandsOutZero) {
  for (std::uint32_t Call = 1; Call <= 65534; ++Call) Client->NextMessageID();
  EXPECT_EQ(Client->NextMessageID(), 65535);
  EXPECT_EQ(Client->NextMessageID(), 1);
  for (std::uint32_t Call = 2; Call <= 65535; ++Call) Client->NextMessageID();
  Client->InFlight.AddPacket(1, "\x32", 0, 60);
  Client->InFlight.AddPacket(2, "\x32", 0, 60);
  EXPECT_EQ(Client->NextMessageID(), 3);
}

}  // namespace
