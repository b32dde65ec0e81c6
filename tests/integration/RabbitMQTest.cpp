// The client through its Qt binding, and vellumark-notify, against a real RabbitMQ node
// with its MQTT plugin: what behaves as with mosquitto, and what a user sees differently
// (a QoS 2 subscription is granted QoS 1; a QoS 2 PUBLISH is answered with PUBACK).
#include <gtest/gtest.h>

#include <memory>

#include "DesktopProbe.h"
#include "Processes.h"
#include "RabbitMQ.h"

using namespace std::chrono_literals;
using TestSupport::RunProcess;
using TestSupport::TChildProcess;
using TestSupport::WaitUntil;

namespace {

const std::string Notify = VELLUMARK_NOTIFY_PATH;

std::string NoticePayload(const std::string& aTitle) {
  return "{\"title\":\"" + aTitle + "\",\"content\":\"c\",\"ismore\":false}";
}

// A node takes ten seconds or more to start, so every test here shares one, started by
// the first and stopped when the program ends; each test uses client identifiers and
// topics of its own.
TestSupport::TRabbitMQ& Node() {
  static TestSupport::TRabbitMQ node;
  return node;
}

class RabbitMQTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Node(); }

  static std::vector<std::string> NotifyArgs(std::initializer_list<std::string> anArgs) {
    std::vector<std::string> argv{Notify};
    argv.insert(argv.end(), anArgs.begin(), anArgs.end());
    argv.insert(argv.end(), {"--port", std::to_string(Node().Port())});
    return argv;
  }
  static TestSupport::TProcessResult Send(const std::string& aTopic, const std::string& aTitle, int aQos,
                                          std::initializer_list<std::string> anExtra = {}) {
    auto argv = NotifyArgs({"send", "--topic", aTopic, "--title", aTitle, "--content", "c", "--qos",
                            std::to_string(aQos), "--timeout", "4"});
    argv.insert(argv.end(), anExtra.begin(), anExtra.end());
    return RunProcess(argv, 20s);
  }
  // Starts "listen" and waits for its "subscribed" line.
  static std::unique_ptr<TChildProcess> StartListener(const std::string& aTopic, int aCount) {
    auto listener = std::make_unique<TChildProcess>(
        NotifyArgs({"listen", "--topic", aTopic, "--count", std::to_string(aCount)}));
    EXPECT_TRUE(WaitUntil([&] { return listener->OutputSoFar().find("subscribed to ") != std::string::npos; }, 10s))
        << listener->Wait(0ms).Err;
    return listener;
  }
};

TEST_F(RabbitMQTest, DesktopLoginIsAcceptedAndItsQos2SubscriptionIsGrantedQos1) {
  TDesktopProbe desktop(Node().Port(), "vm-rabbit-grant");
  desktop.Client->Activate(true);
  ASSERT_TRUE(desktop.WaitOnlines(1));
  ASSERT_TRUE(desktop.WaitGrants(1));
  EXPECT_EQ(desktop.Grants, std::vector<TMQTTQOSType>{qtAT_LEAST_ONCE});
  EXPECT_EQ(desktop.CountMon("Connection ACCEPTED"), 1u);
  // The grant below the request is no failure: notices arrive at the granted QoS.
  const auto sent = Send("/velum", "granted", 1);
  ASSERT_EQ(sent.ExitCode, 0) << sent.Err;
  ASSERT_TRUE(desktop.WaitReceived(1));
  EXPECT_EQ(desktop.Received[0].Message, NoticePayload("granted"));
  EXPECT_EQ(desktop.Received[0].Qos, qtAT_LEAST_ONCE);
  EXPECT_TRUE(desktop.Offlines.empty());
}

TEST_F(RabbitMQTest, VellumarkNotifyListenIsToldTheGrantedQos) {
  auto listener = StartListener("/velum/listen-grant", 1);
  ASSERT_EQ(Send("/velum/listen-grant", "told", 1).ExitCode, 0);
  const auto heard = listener->Wait(15s);
  EXPECT_EQ(heard.ExitCode, 0) << heard.Err;
  EXPECT_EQ(heard.Out, "subscribed to /velum/listen-grant at QoS 1\n"
                       "topic=/velum/listen-grant qos=1 retained=no title=\"told\" content=\"c\" ismore=no\n");
}

struct TSendCase {
  const char* Name;
  int Qos;
  TMQTTQOSType Delivered;  // at the desktop, whose subscription was granted QoS 1
  int SendExit;
  const char* SendError;   // in vellumark-notify's standard error
};

void PrintTo(const TSendCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class RabbitMQSendTest : public RabbitMQTest, public ::testing::WithParamInterface<TSendCase> {};

// At QoS 2 the broker routes the notice at QoS 1 and answers PUBACK, never PUBREC: the sender
// takes that as the end of the exchange, and says so.
TEST_P(RabbitMQSendTest, NoticeFromVellumarkNotifyReachesTheDesktop) {
  const TSendCase& c = GetParam();
  const std::string topic = std::string("/velum/send-") + c.Name;
  TDesktopProbe desktop(Node().Port(), std::string("vm-rabbit-send-") + c.Name, topic);
  desktop.Client->Activate(true);
  ASSERT_TRUE(desktop.WaitGrants(1));
  const auto sent = Send(topic, c.Name, c.Qos);
  EXPECT_EQ(sent.ExitCode, c.SendExit) << sent.Err;
  EXPECT_NE(sent.Err.find(c.SendError), std::string::npos) << sent.Err;
  ASSERT_TRUE(desktop.WaitReceived(1));
  EXPECT_EQ(desktop.Received[0].Message, NoticePayload(c.Name));
  EXPECT_EQ(desktop.Received[0].Qos, c.Delivered);
  EXPECT_FALSE(desktop.Received[0].Retained);
}

INSTANTIATE_TEST_SUITE_P(
    EachQos, RabbitMQSendTest,
    ::testing::Values(TSendCase{"Qos0", 0, qtAT_MOST_ONCE, 0, ""}, TSendCase{"Qos1", 1, qtAT_LEAST_ONCE, 0, ""},
                      TSendCase{"Qos2", 2, qtAT_LEAST_ONCE, 0, "acknowledged the QoS 2 notice at QoS 1"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TPublishCase {
  const char* Name;
  TMQTTQOSType Qos;
  const char* Heard;     // the QoS vellumark-notify listen prints
  bool Acknowledged;     // OnPublishAcknowledged raised
  const char* Answer;    // the client's monitor text of the broker's answer, if one is due
};

void PrintTo(const TPublishCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class RabbitMQPublishTest : public RabbitMQTest, public ::testing::WithParamInterface<TPublishCase> {};

TEST_P(RabbitMQPublishTest, NoticeFromTheClientReachesVellumarkNotifyListen) {
  const TPublishCase& c = GetParam();
  const std::string topic = std::string("/velum/publish-") + c.Name;
  auto listener = StartListener(topic, 1);
  TClientProbe sender(Node().Port());
  std::vector<std::uint16_t> acknowledged;
  sender.Client->OnPublishAcknowledged = [&](std::uint16_t anID) { acknowledged.push_back(anID); };
  sender.Client->Activate(true);
  ASSERT_TRUE(sender.WaitOnlines(1));
  const std::uint16_t id = sender.Client->Publish(topic, NoticePayload(c.Name), c.Qos, false);
  ASSERT_NE(id, 0);
  // The sender lives on this thread's event loop: keep it running while the listener works.
  WaitUntil([&] { return listener->Finished(); }, 15s);
  const auto heard = listener->Wait(0ms);
  EXPECT_EQ(heard.ExitCode, 0) << heard.Err;
  EXPECT_NE(heard.Out.find("topic=" + topic + " qos=" + c.Heard + " retained=no title=\"" + c.Name + "\""),
            std::string::npos)
      << heard.Out;
  if (*c.Answer) {
    EXPECT_TRUE(sender.WaitMon(c.Answer + std::to_string(id)));
  }
  EXPECT_EQ(acknowledged, c.Acknowledged ? std::vector<std::uint16_t>{id} : std::vector<std::uint16_t>{});
  EXPECT_EQ(sender.Client->InFlight.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachQos, RabbitMQPublishTest,
                         ::testing::Values(TPublishCase{"Qos0", qtAT_MOST_ONCE, "0", false, ""},
                                           TPublishCase{"Qos1", qtAT_LEAST_ONCE, "1", true, "ACK Message "},
                                           TPublishCase{"Qos2", qtEXACTLY_ONCE, "1", true, "ACK Message "}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RabbitMQTest, RetainedNoticeReachesALaterSubscriberMarkedRetained) {
  const auto sent = Send("/velum/retained", "kept", 1, {"--retain"});
  ASSERT_EQ(sent.ExitCode, 0) << sent.Err;
  TDesktopProbe desktop(Node().Port(), "vm-rabbit-retained", "/velum/retained");
  desktop.Client->Activate(true);
  ASSERT_TRUE(desktop.WaitReceived(1));
  EXPECT_EQ(desktop.Received[0].Message, NoticePayload("kept"));
  EXPECT_TRUE(desktop.Received[0].Retained);
  EXPECT_EQ(desktop.Received[0].Qos, qtAT_LEAST_ONCE);
}

TEST_F(RabbitMQTest, PersistentSessionKeepsNoticesWhileTheDesktopIsAway) {
  TDesktopProbe desktop(Node().Port(), "vm-rabbit-away", "/velum/away");
  desktop.Client->Activate(true);
  ASSERT_TRUE(desktop.WaitGrants(1));
  desktop.Client->Activate(false);
  ASSERT_TRUE(desktop.WaitOfflines(1));
  ASSERT_TRUE(desktop.Offlines[0]) << "the goodbye was not graceful";
  const std::vector<std::string> titles{"away 1", "away 2", "away 3"};
  for (const auto& title : titles) ASSERT_EQ(Send("/velum/away", title, 1).ExitCode, 0) << title;
  desktop.Client->Activate(true);
  ASSERT_TRUE(desktop.WaitReceived(titles.size()));
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(desktop.Received[i].Message, NoticePayload(titles[i])) << i;
    EXPECT_EQ(desktop.Received[i].Qos, qtAT_LEAST_ONCE) << i;
  }
}

}  // namespace
