// The codec's broker side, as the minimal test broker, used by the real mosquitto
// command-line clients and by our own client.
#include <gtest/gtest.h>

#include "ClientProbe.h"
#include "Processes.h"
#include "TestBroker.h"

using namespace std::chrono_literals;
using TestSupport::MosquittoSubArgs;
using TestSupport::RunEventsFor;
using TestSupport::TChildProcess;
using TestSupport::WaitUntil;

namespace {

// Runs the event loop (the broker lives on it) until the child has exited.
TestSupport::TProcessResult Finish(TChildProcess& aChild, std::chrono::milliseconds aLimit = 10s) {
  WaitUntil([&] { return aChild.Finished(); }, aLimit);
  // After WaitUntil the child has either exited or used up its limit. A zero wait then collects
  // the result without stopping the event loop again.
  return aChild.Wait(0ms);
}

// The parameter is the QoS used both to subscribe and to publish.
class TestBrokerQosTest : public ::testing::TestWithParam<int> {};

TEST_P(TestBrokerQosTest, MosquittoPubReachesMosquittoSubThroughTheTestBroker) {
  const int qos = GetParam();
  TTestBroker broker;
  // The subscriber prints the QoS, topic and payload of each message and must exit by itself after
  // three messages, or Finish below runs out of time.
  TChildProcess sub(MosquittoSubArgs(broker.Port(), "vm/+/t", qos, 3, {}, "%q %t %p"));
  // The test broker keeps no retained messages, so publishing before the SUBSCRIBE is held would
  // lose them.
  ASSERT_TRUE(WaitUntil([&] { return broker.Filters() == 1; }, 10s)) << "no SUBSCRIBE seen";
  // With -l each line read from standard input becomes a message, which gives three messages from
  // three lines.
  TChildProcess pub({"mosquitto_pub", "-V", "mqttv31", "-h", "127.0.0.1", "-p", std::to_string(broker.Port()), "-t",
                     "vm/a/t", "-q", std::to_string(qos), "-l"},
                    "one\ntwo\nthree\n");
  const auto pubResult = Finish(pub);
  EXPECT_EQ(pubResult.ExitCode, 0) << pubResult.Err;
  const auto subResult = Finish(sub);
  EXPECT_EQ(subResult.ExitCode, 0) << subResult.Err;
  const std::string q = std::to_string(qos);
  // The filter vm/+/t matches vm/a/t. Each message arrives at the QoS it was published with,
  // because the broker grants the QoS that was requested.
  EXPECT_EQ(subResult.Out, q + " vm/a/t one\n" + q + " vm/a/t two\n" + q + " vm/a/t three\n");
  // At QoS 2, Published counts a message only after its PUBREL.
  EXPECT_EQ(broker.Published(), 3u);
  // Both said DISCONNECT and left.
  EXPECT_TRUE(WaitUntil([&] { return broker.Sessions() == 0; }, 5s));
  // One login is expected from each tool.
  ASSERT_EQ(broker.Logins().size(), 2u);
  for (const auto& login : broker.Logins()) {
    EXPECT_EQ(login.Protocol, "MQIsdp");
    EXPECT_EQ(login.Version, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(EachQos, TestBrokerQosTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Qos" + std::to_string(info.param); });

TEST(TestBrokerTest, RefusesAProtocolOtherThanMqtt31) {
  TTestBroker broker;
  // The accepted run shows that the broker works, so the refusal below is caused by -V alone.
  TChildProcess accepted({"mosquitto_pub", "-V", "mqttv31", "-p", std::to_string(broker.Port()), "-t", "t", "-m", "m"});
  const auto ok = Finish(accepted);
  EXPECT_EQ(ok.ExitCode, 0) << ok.Err;
  TChildProcess refused({"mosquitto_pub", "-V", "mqttv311", "-p", std::to_string(broker.Port()), "-t", "t", "-m", "m"});
  const auto r = Finish(refused);
  // The broker answers CONNACK code 1 and closes the connection, and mosquitto_pub then exits with
  // an error.
  EXPECT_NE(r.ExitCode, 0);
  ASSERT_EQ(broker.Logins().size(), 2u);
  // Logins also records refused attempts; a 3.1.1 client names its protocol "MQTT".
  EXPECT_EQ(broker.Logins()[1].Protocol, "MQTT");
  // Only the accepted client published anything.
  EXPECT_EQ(broker.Published(), 1u);
}

TEST(TestBrokerTest, MosquittoSubUnsubscribesAndIsKeptAliveByPingResponses) {
  TTestBroker broker;
  // Subscribes to two filters and unsubscribes one again in the same session.
  TChildProcess sub(MosquittoSubArgs(broker.Port(), "vm/a", 1, 1, {"-t", "vm/b", "-U", "vm/a", "-k", "5"}));
  ASSERT_TRUE(WaitUntil([&] { return broker.Unsubscribes() == 1; }, 10s));
  // Two filters minus the one unsubscribed leave one.
  EXPECT_TRUE(WaitUntil([&] { return broker.Filters() == 1; }, 5s));
  // mosquitto_sub pings after 5 s of silence and would leave without an answer.
  ASSERT_TRUE(WaitUntil([&] { return broker.Pings() >= 1; }, 15s));
  // Half a second more shows that the subscriber stayed after its ping was answered.
  RunEventsFor(500ms);
  EXPECT_FALSE(sub.Finished()) << sub.Wait(0ms).Err;
  TChildProcess pub({"mosquitto_pub", "-V", "mqttv31", "-p", std::to_string(broker.Port()), "-t", "vm/a", "-m", "gone"});
  EXPECT_EQ(Finish(pub).ExitCode, 0);
  TChildProcess pub2({"mosquitto_pub", "-V", "mqttv31", "-p", std::to_string(broker.Port()), "-t", "vm/b", "-m", "kept"});
  EXPECT_EQ(Finish(pub2).ExitCode, 0);
  const auto got = Finish(sub);
  EXPECT_EQ(got.ExitCode, 0) << got.Err;
  EXPECT_EQ(got.Out, "kept\n") << "a message on the unsubscribed filter arrived";
}

TEST(TestBrokerTest, OurClientLogsInSubscribesUnsubscribesAndKeepsAliveWithPings) {
  TTestBroker broker;
  TClientProbe probe(broker.Port(), 1);  // PINGREQ every 750 ms
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  ASSERT_EQ(broker.Logins().size(), 1u);
  // The broker records the client's side of the connection as PeerPort, and the client's
  // identifier is built from that port number.
  EXPECT_EQ(broker.Logins()[0].ClientID, "CID" + std::to_string(broker.Logins()[0].PeerPort));
  EXPECT_EQ(broker.Logins()[0].KeepAlive, 1);

  // This broker grants QoS 2 as requested, so hello takes the full QoS 2 exchange on both legs.
  ASSERT_TRUE(probe.SubscribeAndWait("vm/#", qtEXACTLY_ONCE));
  TChildProcess pub({"mosquitto_pub", "-V", "mqttv31", "-p", std::to_string(broker.Port()), "-t", "vm/x", "-q", "2",
                     "-m", "hello"});
  EXPECT_EQ(Finish(pub).ExitCode, 0);
  ASSERT_TRUE(probe.WaitReceived(1));
  EXPECT_EQ(probe.Received[0].Message, "hello");
  EXPECT_EQ(probe.Received[0].Qos, qtEXACTLY_ONCE);

  probe.Client->Unsubscribe("vm/#");
  // An empty InFlight means the UNSUBACK has arrived.
  ASSERT_TRUE(WaitUntil([&] { return probe.Client->InFlight.Count() == 0 && broker.Filters() == 0; }, 5s));
  TChildProcess late({"mosquitto_pub", "-V", "mqttv31", "-p", std::to_string(broker.Port()), "-t", "vm/x", "-m", "late"});
  // Nobody is subscribed, so Forward finds no match and the message goes nowhere.
  EXPECT_EQ(Finish(late).ExitCode, 0);

  // Several keep-alive periods: PINGRESP answers every PINGREQ, so the dead-link rule stays quiet.
  RunEventsFor(3s);
  EXPECT_TRUE(probe.Offlines.empty());
  EXPECT_EQ(probe.Received.size(), 1u) << "a message after UNSUBSCRIBE was delivered";
}

TEST(TestBrokerTest, SilentBrokerIsDroppedByTheDeadLinkRule) {
  TTestBroker broker;
  TClientProbe probe(broker.Port(), 1);
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  // From here the broker answers no PINGREQ, so the client's keep-alive check has to end the link.
  broker.SetSilent(true);
  ASSERT_TRUE(probe.WaitOfflines(1, 10s));
  // False marks an ending the client did not close gracefully itself.
  EXPECT_FALSE(probe.Offlines[0]);
}

}  // namespace
