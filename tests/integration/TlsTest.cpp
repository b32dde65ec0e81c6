// TLS to a real mosquitto with a TLS listener, certificates made by openssl: notices both
// ways through vellumark-notify and the client's Qt binding when the broker proves who it
// is, and refused attempts, told why and retried, when it does not.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClientProbe.h"
#include "EventWait.h"
#include "Mosquitto.h"
#include "Processes.h"
#include "TestCertificates.h"

using namespace std::chrono_literals;
using TestSupport::TChildProcess;
using TestSupport::TMosquitto;
using TestSupport::TMosquittoOptions;
using TestSupport::TProcessResult;
using TestSupport::TTestCertificates;
using TestSupport::TTlsFiles;
using TestSupport::WaitUntil;

namespace {

const std::string Notify = VELLUMARK_NOTIFY_PATH;
// The client's pause between attempts: at least ShortestPause, and never more than ReconnectDelay.
constexpr auto ShortestPause = 5s;
constexpr auto ReconnectDelay = 7s;

std::size_t Count(const std::string& aText, const std::string& aPart) {
  std::size_t n = 0;
  for (auto at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + aPart.size())) ++n;
  return n;
}

// Waits (up to 10 s) until every connection the broker accepted has ended in its log: only then
// has it written all it ever will about them, and a missing login line proves no login. A link
// that logged in stays open, so the wait then runs out and the check after it still fails.
void AwaitConnectionsEnded(const TMosquitto& aBroker) {
  WaitUntil([&] {
    const std::string log = aBroker.Log();
    return Count(log, "New connection from ") <= Count(log, "Client <unknown> ") + Count(log, "on client <unknown>");
  }, 10s);
}

// Made once, on first use, for every test of this file.
TTestCertificates& Certificates() {
  static TTestCertificates certificates;
  return certificates;
}

class TlsTest : public ::testing::Test {
 protected:
  static std::unique_ptr<TMosquitto> TlsBroker(const TTlsFiles& aFiles) {
    TMosquittoOptions options;
    options.Tls = aFiles;
    return std::make_unique<TMosquitto>(options);
  }

  static TMQTTLinkSecurity TrustingAuthority() {
    return {true, QString::fromStdString(Certificates().Authority())};
  }

  // vellumark-notify with the given arguments, the port and --tls --cafile when aCaFile is set.
  static std::vector<std::string> NotifyArgs(std::vector<std::string> anArgs, std::uint16_t aPort,
                                             const std::string& aCaFile) {
    anArgs.insert(anArgs.begin(), Notify);
    anArgs.insert(anArgs.end(), {"--port", std::to_string(aPort)});
    if (!aCaFile.empty()) anArgs.insert(anArgs.end(), {"--tls", "--cafile", aCaFile});
    return anArgs;
  }

  // Runs a child to its end while the event loop keeps the in-process clients going.
  static TProcessResult Finish(TChildProcess& aChild, std::chrono::milliseconds aLimit = 20s) {
    WaitUntil([&] { return aChild.Finished(); }, aLimit);
    return aChild.Wait(0ms);
  }
};

class TlsDelivery : public TlsTest, public ::testing::WithParamInterface<int> {};

// The tool and the binding each publish once at the QoS of the case; each hears the other.
TEST_P(TlsDelivery, NoticesGoBothWaysBetweenTheToolAndTheBinding) {
  const int qos = GetParam();
  auto broker = TlsBroker(Certificates().Broker());
  const std::string ca = Certificates().Authority();

  TClientProbe probe(broker->Port(), 10, TrustingAuthority());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1)) << broker->Log();
  ASSERT_TRUE(probe.SubscribeAndWait("/velum", qtEXACTLY_ONCE));

  TChildProcess listener(NotifyArgs({"listen", "--count", "1"}, broker->Port(), ca));
  ASSERT_TRUE(WaitUntil([&] { return listener.OutputSoFar().find("subscribed to ") != std::string::npos; }, 10s))
      << broker->Log();
  probe.Client->Publish("/velum", R"({"title":"from the binding","content":"tls"})", static_cast<TMQTTQOSType>(qos),
                        false);
  const TProcessResult heard = Finish(listener);
  EXPECT_EQ(heard.ExitCode, 0) << heard.Err;
  EXPECT_NE(heard.Out.find("qos=" + std::to_string(qos) + " retained=no title=\"from the binding\""),
            std::string::npos)
      << heard.Out;

  TChildProcess sender(NotifyArgs({"send", "--qos", std::to_string(qos), "--title", "from the tool", "--content", "tls"},
                                  broker->Port(), ca));
  const TProcessResult sent = Finish(sender);
  EXPECT_EQ(sent.ExitCode, 0) << sent.Err;
  ASSERT_TRUE(probe.WaitReceived(2)) << broker->Log();
  EXPECT_EQ(probe.Received[1].Message, R"({"title":"from the tool","content":"tls","ismore":false})");
  EXPECT_EQ(probe.Received[1].Qos, static_cast<TMQTTQOSType>(qos));
  EXPECT_EQ(probe.CountMon("Connection failed"), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachQos, TlsDelivery, ::testing::Values(0, 1, 2),
                         [](const auto& anInfo) { return "Qos" + std::to_string(anInfo.param); });

// The session's two ends over TLS: the client's DISCONNECT reaches the broker before the
// connection closes, and a broker that goes away ends the session once, then takes the client back.
TEST_F(TlsTest, SwitchingOffHandsTheBrokerTheDisconnectBeforeTheConnectionCloses) {
  auto broker = TlsBroker(Certificates().Broker());
  TClientProbe probe(broker->Port(), 10, TrustingAuthority());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1)) << broker->Log();
  probe.Client->Activate(false);
  ASSERT_TRUE(probe.WaitOfflines(1));
  EXPECT_TRUE(probe.Offlines[0]);
  EXPECT_TRUE(WaitUntil([&] { return broker->LogContains("Client " + probe.Client->ClientID() + " disconnected."); }, 5s))
      << broker->Log();
}

TEST_F(TlsTest, ABrokerThatStopsEndsTheSessionOnceAndTheClientLogsInAgain) {
  auto broker = TlsBroker(Certificates().Broker());
  TClientProbe probe(broker->Port(), 10, TrustingAuthority());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitOnlines(1)) << broker->Log();
  broker->Stop();
  ASSERT_TRUE(probe.WaitOfflines(1));
  EXPECT_FALSE(probe.Offlines[0]) << "the broker ended it, not the client";
  broker->Start();
  ASSERT_TRUE(probe.WaitOnlines(2, ReconnectDelay + 8s)) << ::testing::PrintToString(probe.Mons);
  EXPECT_EQ(probe.Offlines.size(), 1u);
}

struct TRefusal {
  const char* Name;
  // The broker at the port the client is told of; a plain one when the files are absent.
  std::function<std::optional<TTlsFiles>()> BrokerFiles;
  std::function<std::string()> ClientCaFile;
  const char* Reason;  // a part of the one line that says why
};

class TlsRefusal : public TlsTest, public ::testing::WithParamInterface<TRefusal> {
 protected:
  std::unique_ptr<TMosquitto> StartBroker() {
    const std::optional<TTlsFiles> files = GetParam().BrokerFiles();
    return files ? TlsBroker(*files) : std::make_unique<TMosquitto>();
  }
};

// The binding tells why on its monitor, stays off the broker and tries again after the pause.
TEST_P(TlsRefusal, TheBindingTellsWhyDeliversNothingAndTriesAgainAfterThePause) {
  auto broker = StartBroker();
  TClientProbe probe(broker->Port(), 10, {true, QString::fromStdString(GetParam().ClientCaFile())});
  probe.Client->OnMsg = [](const std::string&, const std::string&, TMQTTQOSType, bool) {
    ADD_FAILURE() << "a message arrived over a refused link";
  };
  probe.Client->Activate(true);
  const auto toldWhy = [&] {
    return std::count_if(probe.Mons.begin(), probe.Mons.end(), [](const std::string& aText) {
      return aText.starts_with("Connection failed: TLS: ") && aText.find(GetParam().Reason) != std::string::npos;
    });
  };
  ASSERT_TRUE(WaitUntil([&] { return toldWhy() >= 1; }, 15s)) << ::testing::PrintToString(probe.Mons);
  const auto failedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return toldWhy() >= 2; }, ReconnectDelay + 5s)) << ::testing::PrintToString(probe.Mons);
  EXPECT_GE(std::chrono::steady_clock::now() - failedAt, ShortestPause - 500ms);
  EXPECT_EQ(probe.Onlines, 0);
  AwaitConnectionsEnded(*broker);
  EXPECT_EQ(broker->Log().find("New client connected"), std::string::npos) << broker->Log();
}

// The tool says why on one line and fails at once, not when its deadline runs out.
TEST_P(TlsRefusal, TheToolFailsAtOnceWithTheReason) {
  auto broker = StartBroker();
  const auto started = std::chrono::steady_clock::now();
  const TProcessResult sent = TestSupport::RunProcess(
      NotifyArgs({"send", "--title", "never", "--content", "sent", "--timeout", "30"}, broker->Port(), GetParam().ClientCaFile()), 40s);
  EXPECT_EQ(sent.ExitCode, 1) << sent.Err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_NE(sent.Err.find(GetParam().Reason), std::string::npos) << sent.Err;
  EXPECT_EQ(std::count(sent.Err.begin(), sent.Err.end(), '\n'), 1) << sent.Err;
  AwaitConnectionsEnded(*broker);
  EXPECT_EQ(broker->Log().find("New client connected"), std::string::npos) << broker->Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusal,
    ::testing::Values(
        TRefusal{"AnAuthorityThatSignedNothing", [] { return Certificates().Broker(); },
                  [] { return Certificates().Stranger(); }, "unknown authority"},
        TRefusal{"ACertificateForAnotherHost", [] { return Certificates().OtherHost(); },
                  [] { return Certificates().Authority(); }, "host name mismatch"},
        TRefusal{"TheAddressOnlyAsCommonName", [] { return Certificates().AddressInCommonNameOnly(); },
                  [] { return Certificates().Authority(); }, "host name mismatch"},
        TRefusal{"AnExpiredCertificate", [] { return Certificates().Expired(); },
                  [] { return Certificates().Authority(); }, "certificate expired"},
        TRefusal{"APlainBrokerOnTheTlsPort", [] { return std::optional<TTlsFiles>(); },
                  [] { return Certificates().Authority(); }, "not a TLS port"},
        TRefusal{"AnAuthorityFileWithoutCertificates", [] { return Certificates().Broker(); },
                  [] { return Certificates().Broker().KeyFile; }, "no certificate authority could be read"}),
    [](const auto& anInfo) { return std::string(anInfo.param.Name); });

// A plain peer that records what it is sent and answers like an MQTT broker would: the
// client's first bytes are a TLS handshake, and no MQTT ever follows in the clear.
TEST_F(TlsTest, NothingIsSentInPlainTextToAPeerThatDoesNotSpeakTls) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QByteArray received;
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* peer = server.nextPendingConnection();
    ++connections;
    QObject::connect(peer, &QTcpSocket::readyRead, [&received, peer] {
      received += peer->readAll();
      peer->write(QByteArray("\x20\x02\x00\x00", 4));  // CONNACK, accepted
    });
  });
  TClientProbe probe(server.serverPort(), 10, TrustingAuthority());
  probe.Client->Activate(true);
  ASSERT_TRUE(probe.WaitMon("Connection failed: TLS: no TLS handshake within 10 s", 15s))
      << ::testing::PrintToString(probe.Mons);
  ASSERT_TRUE(WaitUntil([&] { return connections >= 2; }, ReconnectDelay + 5s)) << ::testing::PrintToString(probe.Mons);
  ASSERT_GE(received.size(), 2);
  EXPECT_EQ(received.left(2), QByteArray("\x16\x03", 2));  // a TLS handshake record
  EXPECT_EQ(received.indexOf("MQIsdp"), -1);
  EXPECT_EQ(probe.Onlines, 0);
}

// The other way round: a plain client gets nowhere with a TLS listener, and keeps trying.
TEST_F(TlsTest, APlainClientOnATlsPortNeverLogsIn) {
  auto broker = TlsBroker(Certificates().Broker());
  TClientProbe probe(broker->Port());
  probe.Client->Activate(true);
  ASSERT_TRUE(WaitUntil([&] { return probe.CountMon("Connecting to ") >= 2; }, ReconnectDelay + 15s))
      << ::testing::PrintToString(probe.Mons);
  EXPECT_EQ(probe.Onlines, 0);
  AwaitConnectionsEnded(*broker);
  EXPECT_EQ(broker->Log().find("New client connected"), std::string::npos) << broker->Log();
}

}  // namespace
