/*
 * Starts HAProxy as a child process that forwards a loopback port to the broker ports in
 * FOptions.Backends. The constructor picks a free port, writes haproxy.cfg into the object's
 * temporary folder and spawns haproxy. It tries three times in all. If the port never accepts, it
 * throws with haproxy's stderr. Stop terminates the child by its pid and is run again by the
 * destructor.
 */
#include "HAProxy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "Mosquitto.h"
#include "Processes.h"

namespace TestSupport {

THAProxy::THAProxy(THAProxyOptions anOptions) : FOptions(std::move(anOptions)), FDir("vellumark-haproxy") {
  // Without a backend, the listen section would have no server line, so this is refused before
  // anything is written or started.
  if (FOptions.Backends.empty()) throw std::invalid_argument("THAProxy: no broker to forward to");
  // A port picked at random may be taken by someone else before HAProxy binds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    FPort = FreeLoopbackPort();
    {
      std::ofstream conf(FDir.Path() + "/haproxy.cfg");
      conf << "global\n"
           << "  maxconn " << FOptions.MaxConnections << "\n"
           << "defaults\n"
           << "  mode tcp\n"
           << "  timeout connect 2s\n"
           // Longer than any keep-alive a client asks for: the broker, not the proxy, ends idle links.
           << "  timeout client 120s\n"
           << "  timeout server 120s\n"
           << "  retries 2\n"
           << "  option redispatch\n"
           << "listen mqtt\n"
           << "  bind 127.0.0.1:" << FPort << "\n"
           << "  balance " << FOptions.Balance << "\n"
           << "  maxconn " << FOptions.MaxConnections << "\n";
      // Servers are numbered from 1, so backends {1883, 1884} become broker1 and broker2.
      for (std::size_t i = 0; i < FOptions.Backends.size(); ++i)
        conf << "  server broker" << i + 1 << " 127.0.0.1:" << FOptions.Backends[i]
             << " check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions\n";
    }
    // Output goes to files in the folder, so the stderr read below can tell why a start failed.
    FPid = SpawnChild({"haproxy", "-db", "-f", FDir.Path() + "/haproxy.cfg"}, "/dev/null", FDir.Path() + "/stdout",
                      FDir.Path() + "/stderr");
    if (AwaitListening(FPid, FPort, 10s)) return;
    // Reaps the failed child and leaves FPid at -1 before the next attempt.
    Stop();
  }
  std::ifstream in(FDir.Path() + "/stderr");
  const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  throw std::runtime_error("haproxy did not start: " + err);
}

THAProxy::~THAProxy() {
  Stop();
}

// SIGTERM, then SIGKILL after 5 s. FPid ends at -1, so a second call does nothing.
void THAProxy::Stop() { Terminate(FPid, 5s); }

}  // namespace TestSupport
