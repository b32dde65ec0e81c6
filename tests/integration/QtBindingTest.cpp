// The Qt binding's promises to the client, over real loopback sockets and timers.
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "EventWait.h"
#include "MQTTQtLink.h"
#include "MQTTQtTimers.h"
#include "Mosquitto.h"

using namespace std::chrono_literals;
using TestSupport::RunEventsFor;
using TestSupport::WaitUntil;

namespace {

// Records the link's events in order: "connected 0", "data <bytes>", "closed".
struct TLinkRecorder {
  explicit TLinkRecorder(TMQTTQtLink& aLink) {
    aLink.OnConnected = [this](int anError) { Events.push_back(anError == 0 ? "connected 0" : "connect failed"); };
    aLink.OnData = [this](std::string_view aBytes) { Data += aBytes; };
    aLink.OnClosed = [this](int) { Events.push_back("closed"); };
  }
  bool Has(const std::string& anEvent) const { return std::count(Events.begin(), Events.end(), anEvent) > 0; }
  std::vector<std::string> Events;
  std::string Data;
};

class QtLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&Server, &QTcpServer::newConnection, [this] { Peer = Server.nextPendingConnection(); });
  }
  void ConnectLink() {
    Link.Connect("127.0.0.1", Server.serverPort());
    ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("connected 0") && Peer != nullptr; }, 10s));
    ASSERT_EQ(Link.State(), IMQTTLink::TState::Connected);
  }

  QTcpServer Server;
  QTcpSocket* Peer = nullptr;
  TMQTTQtLink Link;
  TLinkRecorder Recorder{Link};
};

TEST_F(QtLinkTest, ConnectThrowsAtOnceForEmptyHostAndRaisesNothing) {
  EXPECT_THROW(Link.Connect("", 1883), std::runtime_error);
  RunEventsFor(50ms);
  EXPECT_TRUE(Recorder.Events.empty());
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
}

TEST_F(QtLinkTest, RefusedAttemptReportsFailedConnectThenClosedOnce) {
  const std::uint16_t port = TestSupport::FreeLoopbackPort();
  Link.Connect("127.0.0.1", port);
  EXPECT_TRUE(Recorder.Events.empty()) << "the outcome must come after Connect returns";
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  RunEventsFor(50ms);
  EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"connect failed", "closed"}));
}

TEST_F(QtLinkTest, SendDeliversBytesAndReportsLocalPort) {
  ConnectLink();
  EXPECT_EQ(Link.LocalPort(), Peer->peerPort());
  std::string packet("\x10\x02\x00\x00", 4);
  Link.Send(packet);
  packet[0] = 'X';  // the link took its own copy
  ASSERT_TRUE(WaitUntil([&] { return Peer->bytesAvailable() >= 4; }, 10s));
  EXPECT_EQ(Peer->readAll(), QByteArray("\x10\x02\x00\x00", 4));
}

TEST_F(QtLinkTest, DataArrivesCompleteAndInOrder) {
  ConnectLink();
  QByteArray sent;
  for (int i = 0; i < 60000; ++i) sent += QByteArray::number(i) + ",";  // more than one read's worth
  Peer->write(sent);
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Data.size() >= static_cast<std::size_t>(sent.size()); }, 10s));
  EXPECT_EQ(Recorder.Data, sent.toStdString());
}

TEST_F(QtLinkTest, CloseDelayedWaitsForTheEventLoopThenClosesOnce) {
  ConnectLink();
  Link.Send("bye");
  Link.CloseDelayed();
  EXPECT_FALSE(Recorder.Has("closed")) << "the close must wait until the current event has returned";
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
  // What was sent before the close reaches the peer.
  ASSERT_TRUE(WaitUntil([&] { return Peer->bytesAvailable() >= 3 || Peer->state() != QAbstractSocket::ConnectedState; }, 10s));
  EXPECT_EQ(Peer->readAll(), QByteArray("bye"));
  Link.CloseDelayed();  // harmless when already closed
  RunEventsFor(50ms);
  EXPECT_EQ(std::count(Recorder.Events.begin(), Recorder.Events.end(), "closed"), 1);
}

TEST_F(QtLinkTest, CloseDelayedGivesUpOnAPeerThatTakesNothingMore) {
  ConnectLink();
  Peer->setReadBufferSize(1);  // the peer stops reading: the kernel buffers fill up
  Link.Send(std::string(32 * 1024 * 1024, 'x'));
  RunEventsFor(100ms);
  Link.CloseDelayed();
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s)) << "the close waited for the peer forever";
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
}

TEST_F(QtLinkTest, CloseIsImmediateAndRaisesNoEvent) {
  ConnectLink();
  Link.Close();
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
  RunEventsFor(100ms);
  EXPECT_FALSE(Recorder.Has("closed"));
}

TEST_F(QtLinkTest, PeerClosingIsReportedOnce) {
  ConnectLink();
  Peer->write("last");
  Peer->disconnectFromHost();
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  RunEventsFor(50ms);
  EXPECT_EQ(Recorder.Data, "last") << "bytes sent before the close are delivered before it";
  EXPECT_EQ(std::count(Recorder.Events.begin(), Recorder.Events.end(), "closed"), 1);
}

TEST_F(QtLinkTest, ExceptionFromDataHandlerAbortsConnectionAndReportsClosed) {
  ConnectLink();
  Link.OnData = [](std::string_view) { throw std::runtime_error("handler failed"); };
  Peer->write("x");
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
  ASSERT_TRUE(WaitUntil([&] { return Peer->state() == QAbstractSocket::UnconnectedState; }, 10s));
}

TEST_F(QtLinkTest, LinkConnectsAgainAfterAClose) {
  ConnectLink();
  Link.Close();
  Recorder.Events.clear();
  Peer = nullptr;
  ConnectLink();
}

TEST(QtTimersTest, ArmingAgainReplacesTheEarlierPeriod) {
  TMQTTQtTimers timers;
  std::vector<int> expired;
  timers.OnExpired = [&](int anID) { expired.push_back(anID); };
  timers.Arm(1, 60000);
  timers.Arm(1, 20);
  ASSERT_TRUE(WaitUntil([&] { return !expired.empty(); }, 10s)) << "the 60 s arming was not replaced";
  RunEventsFor(100ms);
  EXPECT_EQ(expired, std::vector<int>{1}) << "a one-shot timer expires once per arming";
  EXPECT_FALSE(timers.IsArmed(1));
}

TEST(QtTimersTest, ArmingAgainWithALongerPeriodPostponesTheExpiry) {
  TMQTTQtTimers timers;
  std::vector<int> expired;
  timers.OnExpired = [&](int anID) { expired.push_back(anID); };
  timers.Arm(2, 20);
  timers.Kill(2);
  timers.Arm(2, 60000);
  RunEventsFor(200ms);
  EXPECT_TRUE(expired.empty()) << "expired at the first, replaced period";
  EXPECT_TRUE(timers.IsArmed(2));
  timers.Arm(2, 20);  // and shorter again
  ASSERT_TRUE(WaitUntil([&] { return !expired.empty(); }, 10s));
  EXPECT_FALSE(timers.IsArmed(2));
}

TEST(QtTimersTest, KilledTimerNeverExpiresAndKillingAnUnarmedOneIsHarmless) {
  TMQTTQtTimers timers;
  std::vector<int> expired;
  timers.OnExpired = [&](int anID) { expired.push_back(anID); };
  timers.Kill(3);
  timers.Arm(2, 20);
  timers.Arm(3, 30);
  timers.Kill(2);
  ASSERT_TRUE(WaitUntil([&] { return !expired.empty(); }, 10s));
  RunEventsFor(100ms);
  EXPECT_EQ(expired, std::vector<int>{3});
}

TEST(QtTimersTest, ExceptionFromExpiryHandlerStaysInsideTheBinding) {
  TMQTTQtTimers timers;
  int calls = 0;
  timers.OnExpired = [&](int) {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  timers.Arm(1, 1);
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }, 10s));
  timers.Arm(1, 1);  // still usable afterwards
  ASSERT_TRUE(WaitUntil([&] { return calls == 2; }, 10s));
}

}  // namespace
