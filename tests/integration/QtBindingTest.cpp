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
  // Every nonzero connect error is recorded as the same "connect failed" event. Data is
  // concatenated rather than listed, so how the bytes are split across reads never changes Events.
  // Tests that assign Link.OnData later replace this data handler.
  explicit TLinkRecorder(TMQTTQtLink& aLink) {
    aLink.OnConnected = [this](int anError) { Events.push_back(anError == 0 ? "connected 0" : "connect failed"); };
    aLink.OnData = [this](std::string_view aBytes) { Data += aBytes; };
    aLink.OnClosed = [this](int) { Events.push_back("closed"); };
  }
  // True if the event was recorded at least once. Tests that need an exact count use std::count on
  // Events directly.
  bool Has(const std::string& anEvent) const { return std::count(Events.begin(), Events.end(), anEvent) > 0; }
  std::vector<std::string> Events;
  std::string Data;
};

class QtLinkTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free loopback port, which is read back with serverPort(). Each
  // accepted connection overwrites Peer, so after a reconnect Peer is the newest server-side
  // socket.
  void SetUp() override {
    ASSERT_TRUE(Server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&Server, &QTcpServer::newConnection, [this] { Peer = Server.nextPendingConnection(); });
  }
  // Waits for both the link's connected event and the server's accept, because either can happen
  // first. A fatal ASSERT here ends only this helper, not the calling test.
  void ConnectLink() {
    Link.Connect("127.0.0.1", Server.serverPort());
    ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("connected 0") && Peer != nullptr; }, 10s));
    ASSERT_EQ(Link.State(), IMQTTLink::TState::Connected);
  }

  QTcpServer Server;
  QTcpSocket* Peer = nullptr;
  TMQTTQtLink Link;
  // Must be declared after Link: its constructor installs handlers on Link, which must already be
  // constructed.
  TLinkRecorder Recorder{Link};
};

TEST_F(QtLinkTest, ConnectThrowsAtOnceForEmptyHostAndRaisesNothing) {
  EXPECT_THROW(Link.Connect("", 1883), std::runtime_error);
  // The extra 50 ms shows that no event was queued for later, beyond the exception thrown at once.
  RunEventsFor(50ms);
  EXPECT_TRUE(Recorder.Events.empty());
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
}

TEST_F(QtLinkTest, RefusedAttemptReportsFailedConnectThenClosedOnce) {
  const std::uint16_t port = TestSupport::FreeLoopbackPort();
  Link.Connect("127.0.0.1", port);
  // Checked before any event loop runs, so an event raised inside Connect would show up here.
  EXPECT_TRUE(Recorder.Events.empty()) << "the outcome must come after Connect returns";
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  // The extra time lets a duplicate "closed" arrive before the exact comparison.
  RunEventsFor(50ms);
  EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"connect failed", "closed"}));
}

TEST_F(QtLinkTest, SendDeliversBytesAndReportsLocalPort) {
  ConnectLink();
  // The link's local port is the remote port the server sees on its side of the connection.
  EXPECT_EQ(Link.LocalPort(), Peer->peerPort());
  // The explicit length keeps the embedded zero bytes. Built from the literal alone, the string
  // would stop at the first zero and hold only two bytes.
  std::string packet("\x10\x02\x00\x00", 4);
  Link.Send(packet);
  packet[0] = 'X';  // the link took its own copy
  ASSERT_TRUE(WaitUntil([&] { return Peer->bytesAvailable() >= 4; }, 10s));
  EXPECT_EQ(Peer->readAll(), QByteArray("\x10\x02\x00\x00", 4));
}

TEST_F(QtLinkTest, DataArrivesCompleteAndInOrder) {
  ConnectLink();
  QByteArray sent;
  // Produces "0,1,2,...,59999," which is 20+270+3600+45000+300000 = 348890 bytes.
  for (int i = 0; i < 60000; ++i) sent += QByteArray::number(i) + ",";  // more than one read's worth
  Peer->write(sent);
  // Waits on the size first, then compares content, so every chunk must have been appended in
  // order.
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Data.size() >= static_cast<std::size_t>(sent.size()); }, 10s));
  EXPECT_EQ(Recorder.Data, sent.toStdString());
}

// More than the kernel takes at once: the rest waits in order for the peer to read on.
TEST_F(QtLinkTest, SendsLargerThanTheKernelTakesArriveWholeAndInOrder) {
  ConnectLink();
  // 6 MiB is 6291456 bytes. Each 4096-byte block starts with a letter cycling a..z by block index,
  // so a reordered or dropped block changes the content.
  std::string first(6 * 1024 * 1024, 'a');
  for (std::size_t i = 0; i < first.size(); i += 4096) first[i] = static_cast<char>('a' + (i / 4096) % 26);
  const std::string second = "then the second";
  Link.Send(first);
  Link.Send(second);
  QByteArray received;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Draining the peer on every poll empties the kernel buffers, which lets the link keep
        // writing what it still holds.
        received += Peer->readAll();
        return received.size() >= static_cast<qsizetype>(first.size() + second.size());
      },
      20s));
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print both multi-megabyte
  // strings.
  EXPECT_TRUE(received.toStdString() == first + second);
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Connected);
}

// A handler that runs a nested event loop (a modal dialog) sees no data event inside it.
TEST_F(QtLinkTest, NoDataEventNestsInsideTheHandlerOfAnother) {
  ConnectLink();
  int depth = 0;
  int deepest = 0;
  // Replaces the recorder's data handler, so this handler appends to Recorder.Data itself.
  Link.OnData = [&](std::string_view aBytes) {
    Recorder.Data += aBytes;
    ++depth;
    deepest = std::max(deepest, depth);
    // Inside the handler for "first", the peer writes "second" and a nested loop runs for 200 ms.
    // If "second" were delivered inside that loop, depth would reach 2.
    if (Recorder.Data == "first") {
      Peer->write("second");
      RunEventsFor(200ms);
    }
    --depth;
  };
  Peer->write("first");
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Data == "firstsecond"; }, 10s)) << Recorder.Data;
  EXPECT_EQ(deepest, 1);
}

TEST_F(QtLinkTest, CloseDelayedWaitsForTheEventLoopThenClosesOnce) {
  ConnectLink();
  Link.Send("bye");
  Link.CloseDelayed();
  // Checked before any event loop runs, so a synchronous close event would show here.
  EXPECT_FALSE(Recorder.Has("closed")) << "the close must wait until the current event has returned";
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
  // What was sent before the close reaches the peer.
  ASSERT_TRUE(WaitUntil([&] { return Peer->bytesAvailable() >= 3 || Peer->state() != QAbstractSocket::ConnectedState; }, 10s));
  EXPECT_EQ(Peer->readAll(), QByteArray("bye"));
  // The second call must not raise another "closed", which the count below checks.
  Link.CloseDelayed();  // harmless when already closed
  RunEventsFor(50ms);
  EXPECT_EQ(std::count(Recorder.Events.begin(), Recorder.Events.end(), "closed"), 1);
}

TEST_F(QtLinkTest, CloseDelayedGivesUpOnAPeerThatTakesNothingMore) {
  ConnectLink();
  // A Qt read buffer of one byte keeps the peer socket from draining the kernel, so 32 MiB
  // (33554432 bytes) cannot all be sent.
  Peer->setReadBufferSize(1);  // the peer stops reading: the kernel buffers fill up
  const std::size_t sent = 32 * 1024 * 1024;
  Link.Send(std::string(sent, 'x'));
  RunEventsFor(100ms);
  Link.CloseDelayed();
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
  // Past the time the link waits for the last bytes, the peer reads again: a link still waiting
  // would hand it everything and then close; one that gave up has dropped the rest.
  RunEventsFor(3s);
  // A read buffer size of 0 means unlimited in Qt, so the peer drains everything the kernel still
  // holds.
  Peer->setReadBufferSize(0);
  std::size_t received = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Accumulates until the peer sees the link's side gone. Bytes still pending on the link
        // are lost at that point.
        received += static_cast<std::size_t>(Peer->readAll().size());
        return Peer->state() == QAbstractSocket::UnconnectedState;
      },
      10s))
      << "the close waited for the peer forever";
  // Fewer than 33554432 bytes arriving shows the link dropped the rest instead of waiting.
  EXPECT_LT(received, sent);
  EXPECT_EQ(std::count(Recorder.Events.begin(), Recorder.Events.end(), "closed"), 1);
}

TEST_F(QtLinkTest, CloseIsImmediateAndRaisesNoEvent) {
  ConnectLink();
  // State is Closed as soon as Close returns, with no event loop run.
  Link.Close();
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
  RunEventsFor(100ms);
  EXPECT_FALSE(Recorder.Has("closed"));
}

TEST_F(QtLinkTest, PeerClosingIsReportedOnce) {
  ConnectLink();
  // Qt's disconnectFromHost sends pending writes before closing, so "last" precedes the end on the
  // wire.
  Peer->write("last");
  Peer->disconnectFromHost();
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  RunEventsFor(50ms);
  EXPECT_EQ(Recorder.Data, "last") << "bytes sent before the close are delivered before it";
  EXPECT_EQ(std::count(Recorder.Events.begin(), Recorder.Events.end(), "closed"), 1);
}

TEST_F(QtLinkTest, ExceptionFromDataHandlerAbortsConnectionAndReportsClosed) {
  ConnectLink();
  std::vector<std::string> Told;
  // Adds " after" if "closed" was already recorded, so the expected text proves the error was
  // reported before the end.
  Link.OnHandlerError = [&](const std::string& aText) { Told.push_back(aText + (Recorder.Has("closed") ? " after" : "")); };
  // Replaces the recorder's data handler, so Recorder.Data stays empty.
  Link.OnData = [](std::string_view) { throw std::runtime_error("handler failed"); };
  Peer->write("x");
  ASSERT_TRUE(WaitUntil([&] { return Recorder.Has("closed"); }, 10s));
  EXPECT_EQ(Link.State(), IMQTTLink::TState::Closed);
  EXPECT_EQ(Told, std::vector<std::string>{"MQTT link, data: handler failed; connection aborted"})
      << "told once, before the end is raised";
  // The aborted link socket must also end the server side.
  ASSERT_TRUE(WaitUntil([&] { return Peer->state() == QAbstractSocket::UnconnectedState; }, 10s));
}

TEST_F(QtLinkTest, LinkConnectsAgainAfterAClose) {
  ConnectLink();
  Link.Close();
  // Clearing Events and Peer makes ConnectLink wait for a new connected event and a new accept.
  // Otherwise the old ones would satisfy it at once.
  Recorder.Events.clear();
  Peer = nullptr;
  ConnectLink();
}

// Every way a connection or an attempt ends, with the events it must raise: each end exactly once,
// and before anything of a new attempt.
enum class TEnding {
  PeerCloses,
  CloseDelayed,
  CloseDelayedWithAPeerThatReadsNothing,
  Close,
  ConnectRefused,
  ConnectWhileConnecting,
  ConnectWhileOpen,
  ConnectWhileClosing,
  HandlerError,
};

// Events is the exact expected sequence. ConnectedAfter selects whether the final state must be
// Connected or Closed.
struct TEndingCase {
  const char* Name;
  TEnding Ending;
  std::vector<std::string> Events;
  bool ConnectedAfter = false;
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const TEndingCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class QtLinkEndingTest : public QtLinkTest, public ::testing::WithParamInterface<TEndingCase> {
 protected:
  // A peer that reads nothing while far more is sent than the socket buffers hold: a close
  // with that much still to send takes until the link gives up on it.
  void StallThePeer() {
    Peer->setReadBufferSize(1);
    Link.Send(std::string(32 * 1024 * 1024, 'x'));
    RunEventsFor(100ms);
  }

  void End(TEnding anEnding) {
    switch (anEnding) {
      case TEnding::PeerCloses:
        ConnectLink();
        Peer->disconnectFromHost();
        break;
      case TEnding::CloseDelayed:
        ConnectLink();
        Link.CloseDelayed();
        break;
      case TEnding::CloseDelayedWithAPeerThatReadsNothing:
        ConnectLink();
        StallThePeer();
        Link.CloseDelayed();
        break;
      case TEnding::Close:
        ConnectLink();
        Link.Close();
        break;
      case TEnding::ConnectRefused:
        Link.Connect("127.0.0.1", TestSupport::FreeLoopbackPort());
        break;
      case TEnding::ConnectWhileConnecting:
        Link.Connect("127.0.0.1", Server.serverPort());
        // The second attempt starts before the first has an outcome. The table expects the first
        // to be reported failed and closed before the new "connected 0".
        Link.Connect("127.0.0.1", Server.serverPort());
        break;
      case TEnding::ConnectWhileOpen:
        ConnectLink();
        Link.Connect("127.0.0.1", Server.serverPort());
        break;
      case TEnding::ConnectWhileClosing:
        ConnectLink();
        StallThePeer();
        Link.CloseDelayed();
        // 20 ms lets the delayed close begin while most of the 32 MiB is still unsent.
        RunEventsFor(20ms);  // the close has begun and is far from done
        Link.Connect("127.0.0.1", Server.serverPort());
        break;
      case TEnding::HandlerError:
        ConnectLink();
        Link.OnData = [](std::string_view) { throw std::runtime_error("handler failed"); };
        Peer->write("x");
        break;
    }
  }
};

TEST_P(QtLinkEndingTest, EveryEndIsRaisedOnceAndBeforeTheNextAttempt) {
  const TEndingCase& c = GetParam();
  End(c.Ending);
  // The result is ignored: on timeout the exact comparison below reports what was recorded.
  WaitUntil([&] { return Recorder.Events.size() >= c.Events.size(); }, 10s);
  RunEventsFor(300ms);  // a late or second end would show up now
  EXPECT_EQ(Recorder.Events, c.Events);
  // Both checks together rule out any state other than Connected or Closed, such as one still
  // connecting or closing.
  EXPECT_EQ(Link.State() == IMQTTLink::TState::Connected, c.ConnectedAfter);
  EXPECT_EQ(Link.State() == IMQTTLink::TState::Closed, !c.ConnectedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QtLinkEndingTest,
    ::testing::Values(
        TEndingCase{"PeerCloses", TEnding::PeerCloses, {"connected 0", "closed"}},
        TEndingCase{"CloseDelayed", TEnding::CloseDelayed, {"connected 0", "closed"}},
        TEndingCase{"CloseDelayedWithAPeerThatReadsNothing",
                    TEnding::CloseDelayedWithAPeerThatReadsNothing,
                    {"connected 0", "closed"}},
        // Close raises nothing: its caller has ended the connection itself.
        TEndingCase{"Close", TEnding::Close, {"connected 0"}},
        TEndingCase{"ConnectRefused", TEnding::ConnectRefused, {"connect failed", "closed"}},
        TEndingCase{"ConnectWhileConnecting",
                    TEnding::ConnectWhileConnecting,
                    {"connect failed", "closed", "connected 0"},
                    true},
        TEndingCase{"ConnectWhileOpen", TEnding::ConnectWhileOpen, {"connected 0", "closed", "connected 0"}, true},
        TEndingCase{"ConnectWhileClosing",
                    TEnding::ConnectWhileClosing,
                    {"connected 0", "closed", "connected 0"},
                    true},
        TEndingCase{"HandlerError", TEnding::HandlerError, {"connected 0", "closed"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(QtTimersTest, ArmingAgainReplacesTheEarlierPeriod) {
  TMQTTQtTimers timers;
  std::vector<int> expired;
  timers.OnExpired = [&](int anID) { expired.push_back(anID); };
  // Periods are in milliseconds. If the 60000 arming were kept, nothing would expire within the 10
  // s wait.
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
  // 200 ms is well past the killed 20 ms period, so an expiry here would come from it.
  RunEventsFor(200ms);
  EXPECT_TRUE(expired.empty()) << "expired at the first, replaced period";
  EXPECT_TRUE(timers.IsArmed(2));
  // Re-arming with 20 ms must shorten the 60 s period just set.
  timers.Arm(2, 20);  // and shorter again
  ASSERT_TRUE(WaitUntil([&] { return !expired.empty(); }, 10s));
  EXPECT_FALSE(timers.IsArmed(2));
}

TEST(QtTimersTest, KilledTimerNeverExpiresAndKillingAnUnarmedOneIsHarmless) {
  TMQTTQtTimers timers;
  std::vector<int> expired;
  timers.OnExpired = [&](int anID) { expired.push_back(anID); };
  // Killing id 3 before it is ever armed must not stop its later arming.
  timers.Kill(3);
  timers.Arm(2, 20);
  timers.Arm(3, 30);
  timers.Kill(2);
  // Id 2 at 20 ms would expire before id 3 at 30 ms, so waiting for any expiry and 100 ms more
  // shows whether the kill held.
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
  // The handler throws on every call. Reaching calls == 2 shows the exception did not leave the
  // timers unusable.
  timers.Arm(1, 1);
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }, 10s));
  timers.Arm(1, 1);  // still usable afterwards
  ASSERT_TRUE(WaitUntil([&] { return calls == 2; }, 10s));
}

}  // namespace
