// TMosquitto: a real mosquitto broker for one test, on a free 127.0.0.1 port.
//
//   TestSupport::TMosquitto broker;            // written config, started, accepting
//   client->SetPort(broker.Port());
//   broker.Stop(); broker.Start();             // down and up again on the same port
//   broker.Freeze(); broker.Unfreeze();        // SIGSTOP / SIGCONT
//   WaitUntil([&] { return broker.LogContains("as CID"); }, 5s);
//
// The broker's files (config, log, persistence, password file) live in a fresh
// temporary folder that is removed with the object. The listener takes MQTT 3.1,
// limits on in-flight and queued messages are off (so counted floods lose nothing),
// and the log records connections. It is stopped by its process id, never by name,
// and ends by itself should the test process die first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"
#include "TestCertificates.h"

namespace TestSupport {

struct TMosquittoOptions {
  // Keep sessions and queued messages across restarts (saved on every change).
  bool Persistence = false;
  // Without anonymous access, only these user/password pairs may log in.
  bool AllowAnonymous = true;
  std::vector<std::pair<std::string, std::string>> Users;
  // Lines of an ACL file ("user alice", "topic read /velum", ...); empty: no ACL, everything allowed.
  std::vector<std::string> Acl = {};
  // Lines added to the configuration after the fixture's own.
  std::vector<std::string> ExtraConfig = {};
  // The listener speaks TLS (mosquitto's default: 1.2 and 1.3) with these files, and nothing else.
  std::optional<TTlsFiles> Tls = std::nullopt;
  // Start in the constructor.
  bool StartNow = true;
};

class TMosquitto {
 public:
  explicit TMosquitto(TMosquittoOptions anOptions = {});
  ~TMosquitto();
  TMosquitto(const TMosquitto&) = delete;
  TMosquitto& operator=(const TMosquitto&) = delete;

  // Starts the broker and waits (up to 10 s) until its port accepts; throws on failure.
  // The first start picks the port; later starts reuse it.
  void Start();
  // SIGTERM (and SIGCONT, in case it is frozen), then waits for the exit; SIGKILL after 10 s.
  void Stop();
  // SIGKILL: no chance to save or to say goodbye.
  void Kill();
  void Freeze();    // SIGSTOP
  void Unfreeze();  // SIGCONT
  bool Running() const { return FPid > 0; }

  std::uint16_t Port() const { return FPort; }
  const std::string& Folder() const { return FDir.Path(); }
  // The broker's log so far.
  std::string Log() const;
  bool LogContains(const std::string& aText) const;

 private:
  void WriteConfig();
  void Reap(std::chrono::milliseconds aLimit);

  TMosquittoOptions FOptions;
  TTempFolder FDir;
  std::uint16_t FPort = 0;
  pid_t FPid = -1;
};

// A loopback port that nothing listens on at the moment of the call.
std::uint16_t FreeLoopbackPort();
// True when a TCP connection to 127.0.0.1:aPort is accepted.
bool PortAccepts(std::uint16_t aPort);
// Waits up to aLimit until 127.0.0.1:aPort accepts (true) or the child aPid exits (false: reaped,
// aPid set to -1). Neither within the limit: false, the child left running.
bool AwaitListening(pid_t& aPid, std::uint16_t aPort, std::chrono::milliseconds aLimit);

}  // namespace TestSupport
