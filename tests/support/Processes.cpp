#include "Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace TestSupport {

namespace {

std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vellumark-proc-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const std::string& anInput)
    : FDir(MakeTempFolder()) {
  if (argv.empty()) throw std::invalid_argument("TChildProcess: empty argument list");
  {
    std::ofstream in(FDir + "/in", std::ios::binary);
    in << anInput;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (FDir + "/in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (FDir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (FDir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&FPid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::filesystem::remove_all(FDir);
    throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
  }
}

TChildProcess::~TChildProcess() {
  if (!FReaped) Kill();
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

bool TChildProcess::Finished() {
  if (FReaped) return true;
  const pid_t r = waitpid(FPid, &FStatus, WNOHANG);
  if (r == FPid) FReaped = true;
  return FReaped;
}

void TChildProcess::Kill() {
  if (FReaped) return;
  kill(FPid, SIGKILL);
  FKilled = true;
  waitpid(FPid, &FStatus, 0);
  FReaped = true;
}

TProcessResult TChildProcess::Wait(std::chrono::milliseconds aLimit) {
  TProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  while (!Finished()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill();
      result.TimedOut = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  result.ExitCode = (!FKilled && WIFEXITED(FStatus)) ? WEXITSTATUS(FStatus) : -1;
  result.Out = ReadFile(FDir + "/out");
  result.Err = ReadFile(FDir + "/err");
  return result;
}

std::string TChildProcess::OutputSoFar() const { return ReadFile(FDir + "/out"); }

TProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds aLimit,
                          const std::string& anInput) {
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

std::string Hex(const std::string& aBytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : aBytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : " %02x", c);
    out += buf;
  }
  return out;
}

}  // namespace TestSupport
