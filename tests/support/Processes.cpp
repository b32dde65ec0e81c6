/*
 * Starts and supervises child programs for tests. SpawnChild finds the program on PATH, forks,
 * points the child's standard streams at files and execs it. TChildProcess keeps its input, output
 * and error in a temporary folder and records whether the child was reaped or killed. RunProcess
 * and the mosquitto client helpers are thin layers over it. Every wait polls waitpid with WNOHANG
 * against a steady-clock deadline.
 */
#include "Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace TestSupport {

namespace {

// Returns an empty string when the file is missing.
std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A name containing a slash is used as given. Otherwise each PATH entry is tried in order:
// "/usr/bin:/bin" with "epmd" tries /usr/bin/epmd, then /bin/epmd. An empty entry gives "/epmd".
std::string FindProgram(const std::string& aName) {
  if (aName.find('/') != std::string::npos) return aName;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  // Using <= lets the entry after the last colon be tried. When no colon is left, end is
  // dirs.size() and begin moves past it, which ends the loop.
  while (begin <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + aName;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  throw std::runtime_error(aName + " not found on PATH");
}

}  // namespace

pid_t SpawnChild(const std::vector<std::string>& argv, const std::string& anInput, const std::string& anOutput,
                 const std::string& anError, bool anAppendError) {
  if (argv.empty()) throw std::invalid_argument("SpawnChild: empty argument list");
  // Everything the child needs is prepared before fork: after it, only system calls.
  const std::string program = FindProgram(argv[0]);
  std::vector<char*> args;
  // execv takes non-const char pointers. They point into argv's strings, which outlive the exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Recorded before fork so the child can tell whether it has already been orphaned.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // A parent that died before prctl ran would never send the signal, so getppid is checked after
    // it and the orphan exits with 126.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(126);
    auto redirect = [](const std::string& aFile, int aFlags, int aTarget) {
      if (aFile.empty()) return true;
      // Files the child creates are readable by the owner only.
      const int fd = open(aFile.c_str(), aFlags, 0600);
      return fd >= 0 && dup2(fd, aTarget) >= 0 && close(fd) == 0;
    };
    // A failed redirect exits with 126 and a failed exec with 127. Wait reports these as ordinary
    // exit codes.
    if (!redirect(anInput, O_RDONLY, 0) || !redirect(anOutput, O_WRONLY | O_CREAT | O_TRUNC, 1) ||
        !redirect(anError, O_WRONLY | O_CREAT | (anAppendError ? O_APPEND : O_TRUNC), 2))
      _exit(126);
    // execv does not search PATH, which is why FindProgram resolved the path beforehand.
    execv(program.c_str(), args.data());
    _exit(127);
  }
  return pid;
}

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const std::string& anInput)
    : FDir("vellumark-proc") {
  {
    // The scope closes the file before the spawn, so the child reads the complete input followed
    // by end of file.
    std::ofstream in(FDir.Path() + "/in", std::ios::binary);
    in << anInput;
  }
  FPid = SpawnChild(argv, FDir.Path() + "/in", FDir.Path() + "/out", FDir.Path() + "/err");
}

TChildProcess::~TChildProcess() {
  // A child that was never waited for is killed and reaped, so the destructor leaves no zombie.
  if (!FReaped) Kill();
}

bool TChildProcess::Finished() {
  if (FReaped) return true;
  // Returns 0 while the child runs. FStatus is filled only when the child is reaped.
  const pid_t r = waitpid(FPid, &FStatus, WNOHANG);
  if (r == FPid) FReaped = true;
  return FReaped;
}

void TChildProcess::Kill() {
  if (FReaped) return;
  kill(FPid, SIGKILL);
  // Makes Wait report -1 for a killed child, whatever the status says.
  FKilled = true;
  waitpid(FPid, &FStatus, 0);
  FReaped = true;
}

TProcessResult TChildProcess::Wait(std::chrono::milliseconds aLimit) {
  TProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  // Polls every 5 ms. Once the deadline passes, the child is killed and the result is marked as
  // timed out.
  while (!Finished()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill();
      result.TimedOut = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // A child that calls exit(3) gives 3. A child ended by a signal, or killed by Kill or at the
  // limit, gives -1.
  result.ExitCode = (!FKilled && WIFEXITED(FStatus)) ? WEXITSTATUS(FStatus) : -1;
  result.Out = ReadFile(FDir.Path() + "/out");
  result.Err = ReadFile(FDir.Path() + "/err");
  return result;
}

std::string TChildProcess::OutputSoFar() const { return ReadFile(FDir.Path() + "/out"); }

TProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds aLimit,
                          const std::string& anInput) {
  // Wait reaps the child, so the destructor has nothing left to kill. Only the folder is removed
  // when this returns.
  TChildProcess child(argv, anInput);
  return child.Wait(aLimit);
}

TProcessResult MosquittoPub(std::uint16_t aPort, const std::string& aTopic, const std::string& aMessage, int aQos,
                            bool aRetain, const std::vector<std::string>& anExtra, std::chrono::milliseconds aLimit) {
  std::vector<std::string> argv{"mosquitto_pub", "-V",         "mqttv31", "-h", "127.0.0.1",  "-p",
                                std::to_string(aPort), "-t", aTopic,    "-m", aMessage, "-q", std::to_string(aQos)};
  if (aRetain) argv.push_back("-r");
  argv.insert(argv.end(), anExtra.begin(), anExtra.end());
  return RunProcess(argv, aLimit);
}

std::vector<std::string> MosquittoSubArgs(std::uint16_t aPort, const std::string& aTopic, int aQos, int aCount,
                                          const std::vector<std::string>& anExtra, const std::string& aFormat) {
  std::vector<std::string> argv{"mosquitto_sub", "-V", "mqttv31", "-h", "127.0.0.1", "-p", std::to_string(aPort),
                                "-t", aTopic, "-q", std::to_string(aQos), "-C", std::to_string(aCount),
                                "-F", aFormat};
  argv.insert(argv.end(), anExtra.begin(), anExtra.end());
  return argv;
}

// For "\xe4\xbd" the result is "e4 bd". The 4-byte buffer holds a space, two digits and the
// terminating NUL.
std::string Hex(const std::string& aBytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : aBytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : " %02x", c);
    out += buf;
  }
  return out;
}

bool ReapWithin(pid_t aPid, std::chrono::milliseconds aLimit) {
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each WNOHANG call returns 0 while the child runs and the pid once it has been reaped.
    if (waitpid(aPid, nullptr, WNOHANG) == aPid) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Does nothing for a pid of -1 or 0. In every other case the child ends reaped, with aPid set to
// -1.
void Terminate(pid_t& aPid, std::chrono::milliseconds aLimit) {
  if (aPid <= 0) return;
  kill(aPid, SIGTERM);
  if (!ReapWithin(aPid, aLimit)) {
    kill(aPid, SIGKILL);
    waitpid(aPid, nullptr, 0);
  }
  aPid = -1;
}

}  // namespace TestSupport
