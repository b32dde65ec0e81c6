/*
 * Runs a mosquitto broker as a child on a loopback port and provides the socket helpers that the
 * other fixtures share. Start picks a port, WriteConfig writes the config for it, and the broker
 * is spawned and polled with AwaitListening until its port accepts. Stop, Kill, Freeze and
 * Unfreeze signal FPid. Reap waits for the exit and sets FPid back to -1. FPort is kept after the
 * first successful start, so restarts listen on the same port.
 */
#include "Mosquitto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Processes.h"

namespace TestSupport {

namespace {

sockaddr_in Loopback(std::uint16_t aPort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(aPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// Binding port 0 makes the kernel assign an unused port, which getsockname reads back. The socket
// is then closed, so the port is free only at that moment and may be taken before the caller binds
// it.
std::uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    close(fd);
    throw std::system_error(err, std::generic_category(), "bind to a free loopback port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// A blocking connect that succeeds only once something listens. A refused connection or a socket
// failure both give false.
bool PortAccepts(std::uint16_t aPort) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = Loopback(aPort);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TMosquitto::TMosquitto(TMosquittoOptions anOptions) : FOptions(std::move(anOptions)), FDir("vellumark-mosquitto") {
  if (FOptions.StartNow) Start();
}

TMosquitto::~TMosquitto() {
  if (FPid > 0) Stop();
}

void TMosquitto::WriteConfig() {
  std::ofstream conf(FDir.Path() + "/mosquitto.conf");
  conf << "listener " << FPort << " 127.0.0.1\n"
       << "allow_anonymous " << (FOptions.AllowAnonymous ? "true" : "false") << "\n"
       << "max_inflight_messages 0\n"
       << "max_queued_messages 0\n"
       << "log_dest file " << FDir.Path() << "/mosquitto.log\n"
       << "log_type all\n"
       << "connection_messages true\n"
       << "log_timestamp true\n";
  if (FOptions.Tls) {
    conf << "cafile " << FOptions.Tls->CaFile << "\n"
         << "certfile " << FOptions.Tls->CertFile << "\n"
         << "keyfile " << FOptions.Tls->KeyFile << "\n";
  }
  // Started as root, mosquitto drops to the user "mosquitto", who may not write here.
  if (geteuid() == 0) conf << "user root\n";
  // Saving at every change and each second means a Kill still leaves the sessions of a moment
  // before on disk.
  if (FOptions.Persistence) {
    conf << "persistence true\n"
         << "persistence_location " << FDir.Path() << "/\n"
         << "autosave_on_changes true\n"
         << "autosave_interval 1\n";
  }
  if (!FOptions.Users.empty()) {
    const std::string file = FDir.Path() + "/passwords";
    bool first = true;
    // The -c flag creates or overwrites the file, so only the first user gets it. For alice and
    // then bob, the calls are "mosquitto_passwd -c -b file alice pw" and "mosquitto_passwd -b file
    // bob pw".
    for (const auto& [user, password] : FOptions.Users) {
      std::vector<std::string> argv{"mosquitto_passwd", "-b"};
      if (first) argv.insert(argv.begin() + 1, "-c");
      argv.insert(argv.end(), {file, user, password});
      const auto r = RunProcess(argv, 10s);
      // Throws before password_file is written, so no config ever points at a partial password
      // file.
      if (r.ExitCode != 0) throw std::runtime_error("mosquitto_passwd failed: " + r.Err);
      first = false;
    }
    conf << "password_file " << file << "\n";
  }
  if (!FOptions.Acl.empty()) {
    const std::string file = FDir.Path() + "/acl";
    std::ofstream acl(file);
    for (const std::string& line : FOptions.Acl) acl << line << "\n";
    conf << "acl_file " << file << "\n";
  }
  // These come last, after the fixture's own settings.
  for (const std::string& line : FOptions.ExtraConfig) conf << line << "\n";
}

void TMosquitto::Start() {
  // Calling Start again while running does nothing.
  if (FPid > 0) return;
  // A port picked at random may be taken by someone else before the broker binds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // FPort is 0 only before the first successful start, because a failed first attempt resets it
    // below.
    const bool portChosen = FPort != 0;
    if (!portChosen) FPort = FreeLoopbackPort();
    WriteConfig();
    const std::string conf = FDir.Path() + "/mosquitto.conf";
    const std::string err = FDir.Path() + "/stderr";
    // stderr is appended, so the error thrown after three failures holds the output of every
    // attempt.
    FPid = SpawnChild({"mosquitto", "-c", conf}, "/dev/null", "/dev/null", err, true);
    if (AwaitListening(FPid, FPort, 10s)) return;
    // AwaitListening has already reaped an exited child and set FPid to -1. Only a child that is
    // still running needs Stop.
    if (FPid > 0) Stop();
    // The same port after a restart may still be held for a moment; a new one only on first start.
    if (!portChosen) FPort = 0;
    std::this_thread::sleep_for(100ms);
  }
  std::ifstream in(FDir.Path() + "/stderr");
  throw std::runtime_error("mosquitto did not start: " +
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Waits up to aLimit. If the child is still running, it is killed with SIGKILL and reaped with a
// blocking waitpid, so FPid is always -1 afterwards.
void TMosquitto::Reap(std::chrono::milliseconds aLimit) {
  if (!ReapWithin(FPid, aLimit)) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  FPid = -1;
}

void TMosquitto::Stop() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  // A child stopped by Freeze cannot act on SIGTERM until SIGCONT resumes it.
  kill(FPid, SIGCONT);
  Reap(10s);
}

void TMosquitto::Kill() {
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  Reap(10s);
}

void TMosquitto::Freeze() {
  if (FPid > 0) kill(FPid, SIGSTOP);
}

void TMosquitto::Unfreeze() {
  if (FPid > 0) kill(FPid, SIGCONT);
}

// The whole file is read on each call. If the broker has not yet created the log, the result is
// empty.
std::string TMosquitto::Log() const {
  std::ifstream in(FDir.Path() + "/mosquitto.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TMosquitto::LogContains(const std::string& aText) const { return Log().find(aText) != std::string::npos; }

// Checking for an exit before each connect means a broker that dies on a bad config is reported at
// once rather than after the full limit. Polls every 10 ms.
bool AwaitListening(pid_t& aPid, std::uint16_t aPort, std::chrono::milliseconds aLimit) {
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(aPid, nullptr, WNOHANG) == aPid) {
      aPid = -1;
      return false;
    }
    if (PortAccepts(aPort)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace TestSupport
