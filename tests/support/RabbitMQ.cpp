/*
 * Runs RabbitMQ nodes with the MQTT plugin as children, each with its files in its own temporary
 * folder and registered with a private epmd. TEpmd starts the port mapper on a free loopback port.
 * TRabbitMQ writes the cookie, plugin list, config and optional definitions, then runs the server
 * script through env with the node's environment and waits until the MQTT port accepts. The nodes
 * of a TRabbitMQCluster share one epmd, one cookie and the list of all node names, and are started
 * one after another. Stop and Kill reach the VM, which is the script's child, through /proc.
 */
#include "RabbitMQ.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "Mosquitto.h"
#include "Processes.h"

namespace TestSupport {

namespace {

// The start script itself, not Debian's wrapper in /usr/sbin, which switches to the
// system's rabbitmq user and its folders.
const char* const ServerScript = "/usr/lib/rabbitmq/bin/rabbitmq-server";

// Thirty-two letters from A to Z, drawn from random_device. Each single node and each cluster gets
// its own cookie.
std::string RandomCookie() {
  std::random_device random;
  std::uniform_int_distribution<int> letter(0, 25);
  std::string cookie;
  for (int i = 0; i < 32; ++i) cookie += static_cast<char>('A' + letter(random));
  return cookie;
}

// Returns an empty string when the file is missing.
std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A port free now and different from anOthers.
std::uint16_t DistinctFreePort(const std::vector<std::uint16_t>& anOthers) {
  // FreeLoopbackPort closes its socket, so the kernel may hand out the same port again. With 40000
  // already taken for MQTT, another 40000 is drawn again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::uint16_t port = FreeLoopbackPort();
    if (std::find(anOthers.begin(), anOthers.end(), port) == anOthers.end()) return port;
  }
  throw std::runtime_error("no distinct free loopback port");
}

}  // namespace

TEpmd::TEpmd() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    FPort = FreeLoopbackPort();
    // ERL_EPMD_ADDRESS makes epmd listen on loopback only.
    FPid = SpawnChild({"env", "ERL_EPMD_ADDRESS=127.0.0.1", "epmd", "-port", std::to_string(FPort)}, "/dev/null",
                      "/dev/null", "/dev/null");
    if (AwaitListening(FPid, FPort, 10s)) return;
    // A mapper that is still running without listening is killed and reaped before the next
    // attempt.
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }
  throw std::runtime_error("epmd did not start");
}

// SIGTERM, then SIGKILL after 5 s. Because the mapper is held by shared_ptr, this runs when its
// last node or cluster lets go of it.
TEpmd::~TEpmd() { Terminate(FPid, 5s); }

// A single node with its own epmd, a fresh cookie and no peers. The empty name makes the
// constructor derive one from the folder.
TRabbitMQ::TRabbitMQ(TRabbitMQOptions anOptions)
    : TRabbitMQ(anOptions, "", std::make_shared<TEpmd>(), RandomCookie(), {}) {}

TRabbitMQ::TRabbitMQ(TRabbitMQOptions anOptions, std::string aNodeName, std::shared_ptr<TEpmd> anEpmd,
                     std::string aCookie, std::vector<std::string> aClusterNodes)
    : FOptions(anOptions),
      FDir("vellumark-rabbitmq"),
      FNodeName(std::move(aNodeName)),
      FEpmd(std::move(anEpmd)),
      FCookie(std::move(aCookie)),
      FClusterNodes(std::move(aClusterNodes)) {
  // A name of the folder's own, so that nodes of concurrent tests never meet at the port mapper.
  if (FNodeName.empty()) FNodeName = "vm-" + std::filesystem::path(FDir.Path()).filename().string() + "@localhost";
  if (FOptions.StartNow) Start();
}

TRabbitMQ::~TRabbitMQ() {
  if (FPid > 0) Stop();
}

void TRabbitMQ::WriteFiles() {
  {
    const std::string cookie = FDir.Path() + "/.erlang.cookie";
    // An earlier Start left the cookie at mode 0400, so it is removed and not opened for writing.
    std::filesystem::remove(cookie);
    std::ofstream(cookie) << FCookie;
    // Erlang refuses a cookie that others may read.
    chmod(cookie.c_str(), 0400);
  }
  std::ofstream(FDir.Path() + "/enabled_plugins") << "[rabbitmq_mqtt].\n";
  // An empty file, so RABBITMQ_CONF_ENV_FILE points at a file that sets nothing.
  std::ofstream(FDir.Path() + "/rabbitmq-env.conf");
  std::ofstream conf(FDir.Path() + "/rabbitmq.conf");
  conf << "listeners.tcp.1 = 127.0.0.1:" << FAmqpPort << "\n"
       << "mqtt.listeners.tcp.1 = 127.0.0.1:" << FMqttPort << "\n"
       << "mqtt.allow_anonymous = " << (FOptions.AllowAnonymous ? "true" : "false") << "\n"
       << "disk_free_limit.absolute = 50MB\n"
       << "log.console = false\n"
       << "log.file.level = info\n";
  // Every node lists all node names, itself included, so each one can find the nodes already
  // running.
  if (!FClusterNodes.empty()) {
    conf << "cluster_formation.peer_discovery_backend = classic_config\n";
    for (std::size_t i = 0; i < FClusterNodes.size(); ++i)
      conf << "cluster_formation.classic_config.nodes." << i + 1 << " = " << FClusterNodes[i] << "\n";
  }
  if (FOptions.MirrorSessions) {
    // Definitions given at boot replace the default user, so the guest login is listed too.
    conf << "load_definitions = " << FDir.Path() << "/definitions.json\n";
    // The policy applies ha-mode all to queues whose names begin with "mqtt-subscription-", which
    // mirrors them on every node.
    std::ofstream(FDir.Path() + "/definitions.json")
        << R"({"users": [{"name": "guest", "password": "guest", "tags": "administrator"}],)"
        << R"( "vhosts": [{"name": "/"}],)"
        << R"( "permissions": [{"user": "guest", "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}],)"
        << R"( "policies": [{"vhost": "/", "name": "mqtt-sessions-on-every-node", "pattern": "^mqtt-subscription-",)"
        << R"( "apply-to": "queues", "priority": 0, "definition": {"ha-mode": "all", "ha-sync-mode": "automatic"}}]})"
        << "\n";
  }
}

void TRabbitMQ::Start() {
  // Calling Start again while running does nothing.
  if (FPid > 0) return;
  // All three ports are chosen only on the first start and are reused on every restart. Each one
  // differs from those chosen before it.
  if (FMqttPort == 0) {
    FMqttPort = FreeLoopbackPort();
    FAmqpPort = DistinctFreePort({FMqttPort});
    FDistPort = DistinctFreePort({FMqttPort, FAmqpPort});
  }
  WriteFiles();
  const std::string err = FDir.Path() + "/stderr";
  // The node must never start a port mapper of its own: it would outlive the test.
  const std::string erlArgs = "-kernel inet_dist_use_interface {127,0,0,1} -start_epmd false";
  // env runs the script with the node's environment followed by the settings below, so every file
  // the node reads or writes is in its folder.
  std::vector<std::string> argv = NodeEnvironment();
  argv.insert(argv.end(), {"RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
                     "RABBITMQ_NODE_PORT=" + std::to_string(FAmqpPort),
                     "RABBITMQ_DIST_PORT=" + std::to_string(FDistPort),
                     "RABBITMQ_MNESIA_BASE=" + FDir.Path() + "/mnesia",
                     "RABBITMQ_LOG_BASE=" + FDir.Path() + "/log",
                     "RABBITMQ_ENABLED_PLUGINS_FILE=" + FDir.Path() + "/enabled_plugins",
                     "RABBITMQ_CONFIG_FILE=" + FDir.Path() + "/rabbitmq.conf",
                     "RABBITMQ_ADVANCED_CONFIG_FILE=" + FDir.Path() + "/advanced.config",
                     "RABBITMQ_CONF_ENV_FILE=" + FDir.Path() + "/rabbitmq-env.conf",
                     "RABBITMQ_FEATURE_FLAGS_FILE=" + FDir.Path() + "/feature_flags",
                     "RABBITMQ_PID_FILE=" + FDir.Path() + "/pid",
                     "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=" + erlArgs,
                     ServerScript});
  // stderr is appended, so a failed start reports the output of every earlier run too.
  FPid = SpawnChild(argv, "/dev/null", FDir.Path() + "/stdout", err, true);
  // A node killed before takes far longer to come back than a fresh one: with a cluster of
  // two it waits for its peer in the MQTT plugin's client-identifier group, up to minutes.
  if (AwaitListening(FPid, FMqttPort, 240s)) return;
  // Kill reaches the VM as well as the script. The error then includes the node's stderr and
  // stdout.
  if (FPid > 0) Kill();
  throw std::runtime_error("RabbitMQ node " + FNodeName + " did not start: " + ReadFile(err) +
                           ReadFile(FDir.Path() + "/stdout"));
}

std::vector<std::string> TRabbitMQ::NodeEnvironment() const {
  // Erlang reads its cookie from $HOME, so pointing HOME at the folder hands the node the cookie
  // written by WriteFiles.
  return {"env", "HOME=" + FDir.Path(), "ERL_EPMD_ADDRESS=127.0.0.1", "ERL_EPMD_PORT=" + std::to_string(FEpmd->Port()),
          "RABBITMQ_NODENAME=" + FNodeName};
}

// Runs a tool beside the node with the same epmd port, name and HOME, so the tool finds the node
// and shares its cookie. The limit is 120 s.
TProcessResult TRabbitMQ::RunBeside(const std::vector<std::string>& anArgv) const {
  std::vector<std::string> argv = NodeEnvironment();
  argv.insert(argv.end(), anArgv.begin(), anArgv.end());
  return RunProcess(argv, 120s);
}

// Takes the first pid listed in the script's children file. An unreadable or empty list gives -1.
pid_t TRabbitMQ::VmPid() const {
  if (FPid <= 0) return -1;
  // The start script runs the VM as its only child.
  std::ifstream children("/proc/" + std::to_string(FPid) + "/task/" + std::to_string(FPid) + "/children");
  pid_t child = -1;
  children >> child;
  return children ? child : -1;
}

void TRabbitMQ::Reap(int aSeconds) {
  if (ReapWithin(FPid, std::chrono::seconds(aSeconds))) {
    FPid = -1;
    return;
  }
  // SIGKILL sent to the script does not reach its child, so the VM is killed first when it can be
  // found.
  if (const pid_t vm = VmPid(); vm > 0) kill(vm, SIGKILL);
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = -1;
}

void TRabbitMQ::Stop() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  Reap(60);
}

void TRabbitMQ::Kill() {
  if (FPid <= 0) return;
  const pid_t vm = VmPid();
  if (vm > 0) kill(vm, SIGKILL);
  // With its VM gone the script ends by itself.
  Reap(vm > 0 ? 10 : 0);
}

std::string TRabbitMQ::Log() const { return ReadFile(FDir.Path() + "/log/" + FNodeName + ".log"); }

bool TRabbitMQ::LogContains(const std::string& aText) const { return Log().find(aText) != std::string::npos; }

TRabbitMQCluster::TRabbitMQCluster(int aNodes, TRabbitMQOptions anOptions) : FEpmd(std::make_shared<TEpmd>()) {
  const std::string cookie = RandomCookie();
  // For test pid 1234 and epmd port 41000, the first node is "vm0-1234-41000@localhost". This
  // keeps concurrent clusters apart.
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(FEpmd->Port());
  std::vector<std::string> names;
  for (int i = 0; i < aNodes; ++i) names.push_back("vm" + std::to_string(i) + "-" + tag + "@localhost");
  const bool startNow = anOptions.StartNow;
  // Nodes are built stopped so that the loop below can start them in order.
  anOptions.StartNow = false;
  for (const auto& name : names) FNodes.push_back(std::make_unique<TRabbitMQ>(anOptions, name, FEpmd, cookie, names));
  // One after the other: a node joins the cluster of the nodes already running.
  if (startNow)
    for (auto& node : FNodes) node->Start();
}

// One MQTT port per node, in node order, ready for THAProxyOptions::Backends.
std::vector<std::uint16_t> TRabbitMQCluster::Ports() const {
  std::vector<std::uint16_t> ports;
  for (const auto& node : FNodes) ports.push_back(node->Port());
  return ports;
}

}  // namespace TestSupport
