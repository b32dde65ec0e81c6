// THAProxy: a real HAProxy in TCP mode on a free 127.0.0.1 port in front of brokers
// on loopback ports, for one test; its config is written by the object, which starts
// it as a child and stops it by its process id.
//
//   TestSupport::THAProxy proxy({cluster.Ports()});
//   client->SetPort(proxy.Port());
//
// Each broker is checked every 500 ms: one that stops accepting is taken out of the
// rotation within about a second and its open connections are cut, so clients come
// back through the brokers still up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace TestSupport {

struct THAProxyOptions {
  std::vector<std::uint16_t> Backends;
  // "first": every client goes to the first broker that is up (a test knows where its
  // client is); "roundrobin" or "leastconn" spread them.
  std::string Balance = "first";
  // The most connections held at once.
  int MaxConnections = 4096;
};

class THAProxy {
 public:
  explicit THAProxy(THAProxyOptions anOptions);
  ~THAProxy();
  THAProxy(const THAProxy&) = delete;
  THAProxy& operator=(const THAProxy&) = delete;

  std::uint16_t Port() const { return FPort; }
  pid_t Pid() const { return FPid; }

 private:
  void Stop();

  THAProxyOptions FOptions;
  TTempFolder FDir;
  std::uint16_t FPort = 0;
  pid_t FPid = -1;
};

}  // namespace TestSupport
