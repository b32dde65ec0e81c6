// Child processes for tests: bounded runs of command-line programs, and the
// mosquitto clients (always MQTT 3.1, "-V mqttv31"). Every wait has a time limit;
// a child still running at its limit is killed. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace TestSupport {

using namespace std::chrono_literals;

struct TProcessResult {
  int ExitCode = -1;     // the exit status, or -1 when killed by a signal or the limit
  bool TimedOut = false;
  std::string Out;       // standard output, as bytes
  std::string Err;       // standard error
};

// A child with its output captured in files; it is killed and reaped when destroyed.
class TChildProcess {
 public:
  // Starts argv[0] (searched on PATH) with the given standard input. Throws on failure.
  explicit TChildProcess(const std::vector<std::string>& argv, const std::string& anInput = {});
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // True once the child has exited (reaps it); never blocks.
  bool Finished();
  // Waits up to aLimit for the exit, killing the child at the limit; then returns
  // everything it wrote. Callable once the child is finished, too.
  TProcessResult Wait(std::chrono::milliseconds aLimit);
  // The standard output so far.
  std::string OutputSoFar() const;
  void Kill();

 private:
  pid_t FPid = -1;
  int FStatus = 0;
  bool FReaped = false;
  bool FKilled = false;
  TTempFolder FDir;
};

// Starts argv[0] (searched on PATH) with its standard streams on the given files
// (an empty name keeps the test's own). The child receives SIGTERM should the test
// process die first, so no broker or client outlives a crashed test. Throws on failure.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::string& anInput, const std::string& anOutput,
                 const std::string& anError, bool anAppendError = false);

// Waits up to aLimit for the child aPid to exit; true when it did (and was reaped).
bool ReapWithin(pid_t aPid, std::chrono::milliseconds aLimit);
// SIGTERM, up to aLimit for the exit, then SIGKILL; the child is reaped and aPid set to -1.
void Terminate(pid_t& aPid, std::chrono::milliseconds aLimit);

// Runs a program to its end within aLimit.
TProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds aLimit,
                          const std::string& anInput = {});

// mosquitto_pub -V mqttv31 -h 127.0.0.1 -p aPort -t aTopic -m aMessage -q aQos [-r] [extra...]
TProcessResult MosquittoPub(std::uint16_t aPort, const std::string& aTopic, const std::string& aMessage, int aQos,
                            bool aRetain = false, const std::vector<std::string>& anExtra = {},
                            std::chrono::milliseconds aLimit = 10s);

// The argument list of mosquitto_sub -V mqttv31 for aCount messages (-C), each
// printed with -F aFormat (default: the payload), and any extra arguments.
std::vector<std::string> MosquittoSubArgs(std::uint16_t aPort, const std::string& aTopic, int aQos, int aCount,
                                          const std::vector<std::string>& anExtra = {},
                                          const std::string& aFormat = "%p");

// Hex of a byte string, for failure messages ("e4 bd a0").
std::string Hex(const std::string& aBytes);

}  // namespace TestSupport
