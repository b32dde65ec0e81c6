// The client, through its Qt binding, against a real mosquitto and the mosquitto
// command-line clients (MQTT 3.1), each test with a broker of its own.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <filesystem>
#include <set>

#include "ClientProbe.h"
#include "MQTTQtTimers.h"
#include "Mosquitto.h"
#include "Processes.h"

using namespace std::chrono_literals;
using TestSupport::MosquittoPub;
using TestSupport::MosquittoSubArgs;
using TestSupport::RunEventsFor;
using TestSupport::TChildProcess;
using TestSupport::TMosquitto;
using TestSupport::TMosquittoOptions;
using TestSupport::WaitUntil;

namespace {

// Starts a mosquitto_sub with a fixed identifier and waits until the broker has granted it.
std::unique_ptr<TChildProcess> StartSubscriber(TMosquitto& aBroker, const std::string& anID, const std::string& aTopic,
                                               int aQos, int aCount, const std::vector<std::string>& anExtra = {}) {
  std::vector<std::string> extra{"-i", anID};
  extra.insert(extra.end(), anExtra.begin(), anExtra.end());
  // The "%q %p" format prints each message as its QoS, a space and the payload, which is the shape
  // the publishing test builds its expected output from.
  auto sub = std::make_unique<TChildProcess>(MosquittoSubArgs(aBroker.Port(), aTopic, aQos, aCount, extra, "%q %p"));
  // The broker's own SUBACK line for this identifier shows the subscription is in place, so
  // anything published after the helper returns reaches the subscriber. On a timeout this is only
  // an EXPECT, so the process is still returned and the broker log is printed.
  EXPECT_TRUE(WaitUntil([&] { return aBroker.LogContains("Sending SUBACK to " + anID); }, 10s))
      << "mosquitto_sub " << anID << " was not subscribed\n" << aBroker.Log();
  return sub;
}

TEST(MosquittoClientTest, LoginIsMqtt31WithCidPlusLocalPortAsIdentifier) {
  TMosquitto broker;
  TClientProbe probe(broker.Port());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  // The identifier is "CID" followed by the local TCP port of the client's link, so a link bound
  // to local port 40123 must log in as "CID40123".
  const std::string expected = "CID" + std::to_string(probe.Client->Link->LocalPort());
  EXPECT_EQ(probe.Client->ClientID(), expected);
  // mosquitto writes "p1" for protocol "MQIsdp" version 3, "c0" for a kept session.
  EXPECT_TRUE(WaitUntil([&] { return broker.LogContains("as " + expected + " (p1, c0, k10)"); }, 5s)) << broker.Log();
  // Exactly one acceptance text shows that the first attempt logged in, with no earlier attempt
  // that failed.
  EXPECT_EQ(probe.CountMon("Connection ACCEPTED"), 1u);
}

// The instantiation further down runs each test of this fixture once for each of QoS 0, 1 and 2.
class MosquittoQosTest : public ::testing::TestWithParam<int> {};

TEST_P(MosquittoQosTest, MessagesFromMosquittoPubArriveOnceEachInOrder) {
  const int qos = GetParam();
  TMosquitto broker;
  TClientProbe probe(broker.Port());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  // The subscription asks for the same QoS as the publisher uses. The broker delivers at the lower
  // of the two, so the QoS received equals the one sent.
  ASSERT_TRUE(probe.SubscribeAndWait("vm/in/#", static_cast<TMQTTQOSType>(qos)));

  const std::string lines = "first\nsecond\nthird\nfourth\nfifth\n";
  // With -l, mosquitto_pub sends each line of standard input as its own message, which gives five
  // messages in a known order. -V mqttv31 makes it speak the same protocol version as the client.
  const auto pub = TestSupport::RunProcess({"mosquitto_pub", "-V", "mqttv31", "-h", "127.0.0.1", "-p",
                                            std::to_string(broker.Port()), "-t", "vm/in/x", "-q", std::to_string(qos), "-l"},
                                           10s, lines);
  ASSERT_EQ(pub.ExitCode, 0) << pub.Err;
  ASSERT_TRUE(probe.WaitReceived(5)) << "got " << probe.Received.size();
  // Once the fifth message is in, events run a while longer, so a redelivered copy would be
  // counted before the size check.
  RunEventsFor(300ms);  // a duplicate would show up now
  ASSERT_EQ(probe.Received.size(), 5u);
  const std::vector<std::string> expected{"first", "second", "third", "fourth", "fifth"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(probe.Received[i].Message, expected[i]);
    EXPECT_EQ(probe.Received[i].Topic, "vm/in/x");
    EXPECT_EQ(probe.Received[i].Qos, qos);
    EXPECT_FALSE(probe.Received[i].Retained);
  }
  // Releasables must be empty after the exchanges, at every QoS.
  EXPECT_EQ(probe.Client->Releasables.Count(), 0u);
}

TEST_P(MosquittoQosTest, PublishedMessageReachesMosquittoSubOnceAndExchangeCompletes) {
  const int qos = GetParam();
  TMosquitto broker;
  TClientProbe probe(broker.Port());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  // The subscriber exits after two messages, so its Finished() below means both have arrived.
  auto sub = StartSubscriber(broker, "vm-sub", "vm/out", qos, 2);

  // The length is given explicitly because the payload holds a NUL byte, where construction from a
  // C string would stop.
  const std::string payload("bin\x00\xff\x01", 6);
  probe.Client->Publish("vm/out", payload, static_cast<TMQTTQOSType>(qos), false);
  // The outgoing exchange is over once InFlight is empty. At QoS 0 that is at once; at QoS 1 and 2
  // it is when the broker's last answer arrives.
  ASSERT_TRUE(WaitUntil([&] { return probe.Client->InFlight.Count() == 0; }, 10s)) << "exchange not completed";
  // A QoS 1 publish ends with PUBACK and a QoS 2 publish ends with PUBCOMP. Neither text may
  // appear for the other levels, and neither appears at QoS 0.
  EXPECT_EQ(probe.CountMon("ACK Message"), qos == 1 ? 1u : 0u);
  EXPECT_EQ(probe.CountMon("COMP Message"), qos == 2 ? 1u : 0u);
  // A second, different message proves that the first one came once only.
  probe.Client->Publish("vm/out", "end", static_cast<TMQTTQOSType>(qos), false);
  ASSERT_TRUE(WaitUntil([&] { return sub->Finished(); }, 10s));
  const auto result = sub->Wait(1s);
  // For QoS 1 the subscriber must print "1 " plus the six payload bytes and a newline, then "1
  // end" and a newline. Any extra copy of the first message would sit between the two.
  const std::string expected = std::to_string(qos) + " " + payload + "\n" + std::to_string(qos) + " end\n";
  // Both strings are shown in hex because the payload holds bytes that do not print.
  EXPECT_EQ(result.Out, expected) << "got " << TestSupport::Hex(result.Out) << "\nwant " << TestSupport::Hex(expected);
}

INSTANTIATE_TEST_SUITE_P(EachQos, MosquittoQosTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Qos" + std::to_string(info.param); });

TEST(MosquittoClientTest, RetainedMessageIsDeliveredAgainAfterEachReconnection) {
  TMosquitto broker;
  // The retained message is stored before the client exists, so each later subscription must get
  // it from the broker's store.
  ASSERT_EQ(MosquittoPub(broker.Port(), "vm/retained", "kept", 1, true).ExitCode, 0);
  TClientProbe probe(broker.Port());
  // Like the shell: subscribe on every login.
  probe.Client->OnOnline = [&] {
    ++probe.Onlines;
    probe.Client->Subscribe("vm/retained", qtEXACTLY_ONCE);
  };
  // Received grows by one each round: round 2 waits for a total of 2, round 3 for 3.
  for (int round = 1; round <= 3; ++round) {
    probe.Client->Activate(true);
    ASSERT_TRUE(probe.WaitReceived(static_cast<std::size_t>(round))) << "round " << round;
    EXPECT_EQ(probe.Received.back().Message, "kept");
    EXPECT_TRUE(probe.Received.back().Retained);
    probe.Client->Activate(false);
    ASSERT_TRUE(probe.WaitOfflines(static_cast<std::size_t>(round)));
    // An Offlines entry is true when the client itself ended the session, and false when the
    // broker or the link did.
    EXPECT_TRUE(probe.Offlines.back()) << "switching off ends the session gracefully";
  }
  EXPECT_EQ(probe.Received.size(), 3u);
}

TEST(MosquittoClientTest, BrokerRestartOnSamePortGivesOfflineThenNewLoginAfterFiveToSevenSecondsWithSameIdentifier) {
  TMosquitto broker;
  TClientProbe probe(broker.Port());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  const std::string id = probe.Client->ClientID();

  // The broker restarts on the same port, so the client's stored address stays valid.
  broker.Stop();
  ASSERT_TRUE(probe.WaitOfflines(1));
  EXPECT_FALSE(probe.Offlines[0]) << "the broker ended it, not the client";
  // The clock starts at the offline report, so the elapsed time measures the reconnection delay
  // alone.
  QElapsedTimer sinceOffline;
  sinceOffline.start();
  broker.Start();
  // 15 s leaves room for the longest delay of 7 s plus the login.
  ASSERT_TRUE(probe.WaitOnlines(2, 15s));
  EXPECT_GE(sinceOffline.elapsed(), 5000) << "the new attempt waits for the connect timer, 5 to 7 s";
  EXPECT_EQ(probe.Client->ClientID(), id);
  // Two connect texts, one for the first login and one after the restart, mean no failed attempt
  // came in between.
  EXPECT_EQ(probe.CountMon("Connecting to 127.0.0.1 on Port " + std::to_string(broker.Port())), 2u);
  // The new login again asks to keep the session (c0) under the same identifier.
  EXPECT_TRUE(WaitUntil([&] { return broker.LogContains("as " + id + " (p1, c0"); }, 5s)) << broker.Log();
}

TEST(MosquittoClientTest, KeptSessionReceivesMessagesHeldAcrossBrokerRestartOnce) {
  TMosquittoOptions options;
  // With persistence on, the queued messages and the kept session survive the Stop and Start
  // below.
  options.Persistence = true;
  TMosquitto broker(options);
  TClientProbe probe(broker.Port());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  // The subscription is made once. After going offline, only the kept session still holds it.
  ASSERT_TRUE(probe.SubscribeAndWait("vm/held", qtEXACTLY_ONCE));
  probe.Client->Activate(false);
  ASSERT_TRUE(probe.WaitOfflines(1));

  // The QoS 1 and QoS 2 messages are published while the client is away. The broker must queue
  // them for the kept session.
  for (const auto& [message, qos] : {std::pair{"one", 1}, std::pair{"two", 2}, std::pair{"three", 2}})
    ASSERT_EQ(MosquittoPub(broker.Port(), "vm/held", message, qos).ExitCode, 0);
  broker.Stop();
  broker.Start();
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitReceived(3));
  // After the three arrive, events run longer so that a duplicate from the restart would be
  // counted.
  RunEventsFor(500ms);
  ASSERT_EQ(probe.Received.size(), 3u);
  // The queued messages must come out in the order they were published.
  EXPECT_EQ(probe.Received[0].Message, "one");
  EXPECT_EQ(probe.Received[1].Message, "two");
  EXPECT_EQ(probe.Received[2].Message, "three");
}

TEST(MosquittoClientTest, UnansweredPublishIsReissuedAfterReconnectionAndDeliveredOnce) {
  TMosquittoOptions options;
  options.Persistence = true;
  TMosquitto broker(options);
  // A kept session for a subscriber that is away when the message is sent.
  auto away = StartSubscriber(broker, "vm-away", "vm/late", 2, 1, {"-c", "-E"});
  ASSERT_TRUE(WaitUntil([&] { return away->Finished(); }, 10s));
  // The database file on disk shows the away subscriber's session has been saved, so it outlives
  // the Kill below.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(broker.Folder() + "/mosquitto.db"); }, 10s));

  TClientProbe probe(broker.Port());
  probe.Client->SetRetryTime(10);  // re-issue after 1 s instead of 6 s
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  // A frozen broker reads nothing, so the next PUBLISH stays unanswered while the client waits.
  broker.Freeze();
  probe.Client->Publish("vm/late", "once", qtEXACTLY_ONCE, false);
  // The QoS 2 publish is recorded as in flight as soon as it is sent.
  ASSERT_EQ(probe.Client->InFlight.Count(), 1u);
  broker.Kill();  // the PUBLISH dies unread in the frozen broker's socket
  ASSERT_TRUE(probe.WaitOfflines(1));
  EXPECT_EQ(probe.Client->InFlight.Count(), 1u) << "a kept session keeps its in-flight records";

  broker.Start();
  ASSERT_TRUE(probe.WaitOnlines(2, 15s));
  // After the new login the client reissues the recorded PUBLISH, and the record goes away once
  // the exchange completes.
  ASSERT_TRUE(WaitUntil([&] { return probe.Client->InFlight.Count() == 0; }, 10s));
  EXPECT_GE(probe.CountMon("Re-issuing Message"), 1u);

  // The away subscriber comes back under its identifier with its kept session, and exits after one
  // message or after 10 s.
  auto back = TChildProcess(MosquittoSubArgs(broker.Port(), "vm/late", 2, 1, {"-i", "vm-away", "-c", "-W", "10"}));
  const auto first = back.Wait(15s);
  EXPECT_EQ(first.Out, "once\n");
  // A second return must find nothing queued. The 2 s limit lets it end, and empty output proves
  // the message was not stored twice.
  auto again = TChildProcess(MosquittoSubArgs(broker.Port(), "vm/late", 2, 1, {"-i", "vm-away", "-c", "-W", "2"}));
  EXPECT_EQ(again.Wait(10s).Out, "") << "delivered twice";
}

struct TLoginCase {
  const char* Name;
  std::string Username;
  std::string Password;
  bool Accepted;
};

// With this PrintTo, gtest names the case in its output instead of dumping the struct's bytes.
void PrintTo(const TLoginCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class MosquittoLoginTest : public ::testing::TestWithParam<TLoginCase> {};

// A refused client stays on and waits 5 to 10 min before its next attempt: well past the
// ordinary 5 to 7 s, which is as long as the test watches.
TEST_P(MosquittoLoginTest, PasswordBrokerAcceptsKnownUserAndRefusedClientWaitsMinutesBeforeTryingAgain) {
  const TLoginCase& c = GetParam();
  // Only alice with her password may log in; anonymous logins are refused.
  TMosquitto broker(TMosquittoOptions{.AllowAnonymous = false, .Users = {{"alice", "s3cret"}}});
  TClientProbe probe(broker.Port());
  probe.Client->SetUsername(c.Username);
  probe.Client->SetPassword(c.Password);
  probe.Client->Activate(true);
  if (c.Accepted) {
    ASSERT_TRUE(probe.WaitOnlines(1));
    return;
  }
  ASSERT_TRUE(probe.WaitMon("Connection NOT AUTHORISED"));
  // IsArmed is reached through the Qt timer implementation. The test stops here if the client uses
  // other timers.
  auto* timers = dynamic_cast<TMQTTQtTimers*>(probe.Client->Timers.get());
  ASSERT_NE(timers, nullptr);
  // After the refusal the client must schedule another attempt rather than give up.
  ASSERT_TRUE(WaitUntil([&] { return timers->IsArmed(TMQTTClient::ConnectTimer); }, 5s))
      << "no further attempt scheduled";
  // The client stays switched on through the refusal: its enable state changed once, for the
  // switch-on.
  EXPECT_TRUE(probe.Client->Enabled());
  EXPECT_EQ(probe.EnableChanges, 1);
  // 8 s passes the ordinary 5 to 7 s delay, so a retry on the ordinary schedule would show up as a
  // second connect text.
  RunEventsFor(8s);
  EXPECT_EQ(probe.Onlines, 0);
  EXPECT_TRUE(probe.Offlines.empty()) << "never online, so never offline";
  EXPECT_EQ(probe.CountMon("Connecting to"), 1u);
  EXPECT_TRUE(timers->IsArmed(TMQTTClient::ConnectTimer));
}

INSTANTIATE_TEST_SUITE_P(Logins, MosquittoLoginTest,
                         ::testing::Values(TLoginCase{"KnownUser", "alice", "s3cret", true},
                                           TLoginCase{"Anonymous", "", "", false},
                                           TLoginCase{"WrongPassword", "alice", "guess", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TSwitchCase {
  const char* Name;
  bool OnInTheSameEvent;  // or once the close has begun
};

void PrintTo(const TSwitchCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class MosquittoSwitchTest : public ::testing::TestWithParam<TSwitchCase> {};

// Switching off asks for a delayed close, switching on arms the next attempt 100 ms later. With a
// broker that reads nothing the close takes far longer than that.
TEST_P(MosquittoSwitchTest, OffAndOnDuringASlowCloseGoesOfflineOnceThenLogsInAgainForGood) {
  TMosquitto broker;
  TClientProbe probe(broker.Port());
  std::vector<bool> onlineAtConnection;
  // The OnClientID handler runs when a connection is being set up. Recording Online() at that
  // moment shows whether the old session still counted as online.
  probe.Client->OnClientID = [&](std::string&) { onlineAtConnection.push_back(probe.Client->Online()); };
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  broker.Freeze();
  // Far more than the socket buffers hold: the goodbye waits behind it.
  probe.Client->Publish("vm/big", std::string(32 * 1024 * 1024, 'x'), qtAT_MOST_ONCE, false);
  // This gives the client time to start writing the large publish into the frozen broker's socket.
  RunEventsFor(100ms);

  probe.Client->Activate(false);
  // In the second case, 20 ms of events run between off and on, so the close has already begun
  // when the client is switched on again.
  if (!GetParam().OnInTheSameEvent) RunEventsFor(20ms);
  probe.Client->Activate(true);
  // The offline report for the old session must arrive even though a switch-on came before the
  // close finished.
  ASSERT_TRUE(probe.WaitOfflines(1, 5s)) << "the end of the closed session was never reported";
  EXPECT_TRUE(probe.Offlines[0]) << "the client said goodbye";
  EXPECT_FALSE(probe.Client->Online());

  // Once thawed, the broker drains the old socket and can answer the new login.
  broker.Unfreeze();
  ASSERT_TRUE(probe.WaitOnlines(2, 15s));
  RunEventsFor(8s);  // past the longest reconnection delay: nothing left over disturbs the new session
  EXPECT_EQ(probe.Offlines.size(), 1u);
  EXPECT_EQ(probe.Onlines, 2);
  EXPECT_TRUE(probe.Client->Online());
  // Both connections must have started while the client was offline: the first at the start, the
  // second only after the old session's end was reported.
  EXPECT_EQ(onlineAtConnection, (std::vector<bool>{false, false})) << "a new connection while still online";
}

INSTANTIATE_TEST_SUITE_P(Switches, MosquittoSwitchTest,
                         ::testing::Values(TSwitchCase{"OnInTheSameEvent", true},
                                           TSwitchCase{"OnOnceTheCloseBegan", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(MosquittoClientTest, FrozenBrokerIsDroppedByTheDeadLinkRuleAndRejoinedWhenItThaws) {
  TMosquitto broker;
  TClientProbe probe(broker.Port(), 2);
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1));
  broker.Freeze();
  // PINGREQ 1.5 s after the last packet, then 2 s without an answer.
  ASSERT_TRUE(probe.WaitOfflines(1, 15s));
  // False means the link rule ended the session, not a goodbye from the client.
  EXPECT_FALSE(probe.Offlines[0]);
  broker.Unfreeze();
  // 20 s covers the reconnection delay after the broker thaws and resumes reading.
  ASSERT_TRUE(probe.WaitOnlines(2, 20s));
  EXPECT_TRUE(probe.Client->Online());
}

}  // namespace
