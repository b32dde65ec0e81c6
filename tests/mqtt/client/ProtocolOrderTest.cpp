// The order a broker must keep: CONNACK first and once, nothing else before
// an accepted login. And the one refusal that is only a passing condition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClientFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProtocolOrderTest : public ClientTest {
 protected:
  // Activate(true), connect timer, accepted TCP connection: CONNECT has gone out.
  void LoggingIn() {
    // Switching on arms the connect timer for 100 ms, so Advance(100) starts the first attempt.
    // The two Take calls drop what that produced, so each test sees only what its own delivered
    // bytes cause.
    Client->Activate(true);
    Advance(100);
    Link->Accept();
    TakeSent();
    TakeLog();
  }
};

struct TBeforeLogin {
  const char* Name;
  std::string Bytes;
  const char* Text;
};

// Each case feeds the half-logged-in client one packet that a broker may send only after an
// accepted CONNACK.
class PacketBeforeLogin : public ProtocolOrderTest, public ::testing::WithParamInterface<TBeforeLogin> {};

TEST_P(PacketBeforeLogin, ClosesTheLinkDeliversNothingAndTriesAgainLater) {
  LoggingIn();
  Link->Deliver(GetParam().Bytes);
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  EXPECT_FALSE(Client->Online());
  EXPECT_THAT(TakeSent(), IsEmpty());
  std::vector<std::string> Expected = {std::string("Mon Protocol error: ") + GetParam().Text};
  EXPECT_EQ(TakeLog(), Expected);
  // 6000 ms is the 5000 ms base plus 1000, the middle of the 2000 ms spread drawn by the unseeded
  // clock, so exactly one new attempt has started.
  Advance(6000);
  EXPECT_EQ(LinkLog.ConnectAttempts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketBeforeLogin,
    ::testing::Values(
        TBeforeLogin{"Publish", Broker::Publish(0, "early", "x", qtAT_MOST_ONCE), "PUBLISH without an accepted login"},
        TBeforeLogin{"PublishQos1", Broker::Publish(5, "early", "x", qtAT_LEAST_ONCE),
                     "PUBLISH without an accepted login"},
        TBeforeLogin{"PubRel", Broker::PubRel(5), "PUBREL without an accepted login"},
        TBeforeLogin{"PingResp", Broker::PingResp(), "PINGRESP without an accepted login"}),
    [](const auto& anInfo) { return std::string(anInfo.param.Name); });

TEST_F(ProtocolOrderTest, RefusalFollowedByAPublishInTheSameReadDeliversNothing) {
  LoggingIn();
  // The refusal and the PUBLISH arrive in a single read. The PUBLISH is still read after the
  // refusal, and it is rejected as a protocol error rather than handed on. The 450000 ms wait is
  // 300000 plus the middle of a 300000 spread.
  Link->Deliver(Broker::ConnAck(5) + Broker::Publish(0, "late", "x", qtAT_MOST_ONCE));
  EXPECT_THAT(TakeSent(), IsEmpty());
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Connection NOT AUTHORISED",
                                     "Mon Protocol error: PUBLISH without an accepted login"));
  // The refusal's long wait stands, whoever closed the link.
  EXPECT_EQ(Clock->Remaining(TMQTTClient::ConnectTimer), 450000u);
}

TEST_F(ProtocolOrderTest, SecondConnAckClosesTheLinkAndTheStoresStayClean) {
  Client->SetAutoSubscribe(true);
  Client->OnOnline = [this] { Client->Subscribe("/velum", qtEXACTLY_ONCE); };
  LoggingIn();
  std::string Flood = Broker::ConnAck(0);
  // One accepted CONNACK is followed by 1000 more. The first brings the client online and its
  // subscriptions go out. The second closes the link, so no later CONNACK adds packets and
  // InFlight holds just the two SUBSCRIBEs.
  for (int Repeat = 0; Repeat < 1000; ++Repeat) Flood += Broker::ConnAck(0);
  Link->Deliver(Flood);
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  EXPECT_THAT(TakeSent(), ElementsAre("SUBSCRIBE 1 /velum:2", "SUBSCRIBE 2 /velum:2"));
  EXPECT_THAT(TakeMonitor(), ::testing::Contains("Protocol error: second CONNACK"));
  EXPECT_EQ(Client->InFlight.Count(), 2u);
}

TEST_F(ProtocolOrderTest, ServerUnavailableIsTriedAgainAfterTheReconnectDelay) {
  LoggingIn();
  // Code 3 leaves the client on and is retried after the ordinary delay: 5000 ms plus the middle
  // 1000 of the 2000 spread, not minutes later.
  Link->Deliver(Broker::ConnAck(3));
  EXPECT_TRUE(Client->Enabled());
  EXPECT_THAT(TakeSent(), IsEmpty());
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Connection SERVER UNAVILABLE"));
  Advance(5999);
  EXPECT_EQ(LinkLog.ConnectAttempts.size(), 1u);
  Advance(1);
  EXPECT_EQ(LinkLog.ConnectAttempts.size(), 2u);
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  EXPECT_TRUE(Client->Online());
}

TEST_F(ProtocolOrderTest, EveryRefusalIsReportedWithItsCode) {
  std::vector<int> Refused;
  Client->OnLoginRefused = [&](std::uint8_t aCode) { Refused.push_back(aCode); };
  // Neither code switches the client off, so it is switched off between rounds. Otherwise the next
  // Activate(true) would match the current value and do nothing.
  for (std::uint8_t Code : {3, 1}) {
    LoggingIn();
    Link->Deliver(Broker::ConnAck(Code));
    Settle();
    if (Client->Enabled()) Client->Activate(false);
  }
  EXPECT_THAT(Refused, ElementsAre(3, 1));
}

}  // namespace
