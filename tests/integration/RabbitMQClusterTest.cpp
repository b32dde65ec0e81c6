// Two RabbitMQ nodes clustered on loopback with HAProxy in TCP mode in front of them;
// the client knows only the proxy's address. The node the client is on is lost
// (SIGKILL to its Erlang VM): the client must come back through the proxy on the other
// node by itself, and notices at QoS 1 must keep arriving.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "DesktopProbe.h"
#include "EventWait.h"
#include "HAProxy.h"
#include "Processes.h"
#include "RabbitMQ.h"

using namespace std::chrono_literals;
using TestSupport::RunEventsFor;
using TestSupport::RunProcess;
using TestSupport::THAProxy;
using TestSupport::TRabbitMQCluster;
using TestSupport::WaitUntil;

namespace {

const std::string Notify = VELLUMARK_NOTIFY_PATH;
// The client's longest reconnect delay, and room beyond it for the proxy to see the node
// gone and for the login on the other node.
constexpr auto ReconnectBound = 7s + 10s;

int Send(std::uint16_t aPort, const std::string& aTitle) {
  const auto sent = RunProcess({Notify, "send", "--port", std::to_string(aPort), "--title", aTitle, "--content", "c",
                                "--qos", "1", "--timeout", "10"},
                               20s);
  EXPECT_EQ(sent.ExitCode, 0) << aTitle << ": " << sent.Err;
  return sent.ExitCode;
}

std::string NoticePayload(const std::string& aTitle) {
  return "{\"title\":\"" + aTitle + "\",\"content\":\"c\",\"ismore\":false}";
}

// The proxy sends every client to the first node while it is up: the client is on node 0.
struct TClusterBehindProxy {
  explicit TClusterBehindProxy(bool aMirrorSessions)
      : Cluster(2, {.MirrorSessions = aMirrorSessions}), Proxy({.Backends = Cluster.Ports()}) {}
  TRabbitMQCluster Cluster;
  THAProxy Proxy;
};

TEST(RabbitMQClusterTest, DesktopComesBackThroughTheProxyWhenItsNodeIsLostAndMissesNoNotice) {
  TClusterBehindProxy site(true);
  TDesktopProbe desktop(site.Proxy.Port(), "vm-cluster-mirrored");
  desktop.Client->Activate(true);
  ASSERT_TRUE(desktop.WaitGrants(1));
  ASSERT_EQ(Send(site.Cluster.Node(0).Port(), "to node 0"), 0);
  ASSERT_EQ(Send(site.Cluster.Node(1).Port(), "to node 1"), 0);
  ASSERT_TRUE(desktop.WaitReceived(2));

  const auto lost = std::chrono::steady_clock::now();
  site.Cluster.Node(0).Kill();
  ASSERT_TRUE(desktop.WaitOfflines(1));
  ASSERT_EQ(Send(site.Cluster.Node(1).Port(), "while away"), 0);
  ASSERT_TRUE(desktop.WaitOnlines(2, ReconnectBound)) << "no login through the proxy after the node was lost";
  ASSERT_TRUE(desktop.WaitGrants(2));
  const auto back = std::chrono::steady_clock::now();
  ASSERT_EQ(Send(site.Proxy.Port(), "after"), 0);
  ASSERT_TRUE(WaitUntil([&] { return desktop.CountReceived(NoticePayload("after")) > 0; }, 10s));
  RunEventsFor(500ms);  // a late repeat would show here

  for (const char* title : {"to node 0", "to node 1", "while away", "after"})
    EXPECT_GE(desktop.CountReceived(NoticePayload(title)), 1u) << title << " was lost";
  std::cout << "node lost -> online again: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(back - lost).count() << " ms; notices received "
            << desktop.Received.size() << " for 4 sent\n";
}

TEST(RabbitMQClusterTest, WithoutMirroringTheSessionOfALostNodeIsAProbableRefusalUntilTheNodeReturns) {
  TClusterBehindProxy site(false);
  TDesktopProbe desktop(site.Proxy.Port(), "vm-cluster-unmirrored");
  std::vector<bool> refusals;
  desktop.Client->OnSubscribeRefused = [&](const std::string&, bool aProbable) { refusals.push_back(aProbable); };
  desktop.Client->Activate(true);
  ASSERT_TRUE(desktop.WaitGrants(1));

  site.Cluster.Node(0).Kill();
  // The other node accepts the login, then closes the connection at the subscription of a
  // session whose queue lived on the lost node: three such ends in a row are a probable
  // refusal, and the client waits 5 to 10 min before it tries again.
  ASSERT_TRUE(WaitUntil([&] { return !refusals.empty(); }, 3 * ReconnectBound));
  EXPECT_EQ(refusals, std::vector<bool>{true});
  EXPECT_EQ(desktop.Grants.size(), 1u);
  EXPECT_GE(desktop.Onlines, 4);
  const int loginsWhileWaiting = desktop.Onlines;
  RunEventsFor(2 * ReconnectBound);
  EXPECT_EQ(desktop.Onlines, loginsWhileWaiting) << "the client did not wait after the probable refusal";

  site.Cluster.Node(0).Start();
  // Switched off and on, as a user would, the desktop tries at once: the session is back with its node.
  desktop.Client->Activate(false);
  desktop.Client->Activate(true);
  ASSERT_TRUE(desktop.WaitGrants(2, ReconnectBound + 10s)) << "the session did not come back with its node";
  ASSERT_EQ(Send(site.Proxy.Port(), "node back"), 0);
  ASSERT_TRUE(WaitUntil([&] { return desktop.CountReceived(NoticePayload("node back")) > 0; }, 10s));
}

}  // namespace
