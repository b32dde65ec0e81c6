// bench_rabbitmq_cluster: RabbitMQ nodes clustered on loopback with HAProxy in front of
// them, for bench/fanout, through the tests' own launchers. It prints
//   ready proxy=<port> nodes=<port>,<port>,...
// once every node and the proxy accept, then takes one command a line on standard input:
//   kill <node>     SIGKILL to the node's Erlang VM; answers "killed <node> <us>"
//   start <node>    starts it again (it rejoins); answers "started <node> <us>"
// Standard input closing, or --seconds passing, stops everything it started.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "HAProxy.h"
#include "RabbitMQ.h"

namespace {

long long NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Run(int argc, char* argv[]) {
  int nodes = 2;
  int seconds = 1800;
  int maxConnections = 8000;
  bool mirror = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mirror-sessions") {
      mirror = true;
    } else if (arg == "--nodes" && i + 1 < argc) {
      nodes = std::stoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::stoi(argv[++i]);
    } else if (arg == "--max-connections" && i + 1 < argc) {
      maxConnections = std::stoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "Usage: bench_rabbitmq_cluster [--nodes N] [--mirror-sessions] [--max-connections C] "
                   "[--seconds S]\n");
      return 2;
    }
  }
  TestSupport::TRabbitMQCluster cluster(nodes, {.MirrorSessions = mirror});
  TestSupport::THAProxy proxy({.Backends = cluster.Ports(), .Balance = "roundrobin", .MaxConnections = maxConnections});
  std::string ports;
  for (const auto port : cluster.Ports()) ports += (ports.empty() ? "" : ",") + std::to_string(port);
  std::printf("ready proxy=%u nodes=%s\n", proxy.Port(), ports.c_str());
  std::fflush(stdout);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 200) <= 0) continue;
    if (!std::getline(std::cin, line)) break;
    std::istringstream command(line);
    std::string verb;
    int node = -1;
    command >> verb >> node;
    if (node < 0 || node >= cluster.Size()) {
      std::printf("error no node %d\n", node);
    } else if (verb == "kill") {
      cluster.Node(node).Kill();
      std::printf("killed %d %lld\n", node, NowMicroseconds());
    } else if (verb == "start") {
      cluster.Node(node).Start();
      std::printf("started %d %lld\n", node, NowMicroseconds());
    } else {
      std::printf("error unknown command %s\n", verb.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A reader gone away must not end this program before it has stopped what it started.
  signal(SIGPIPE, SIG_IGN);
  // Whatever fails, the nodes and the proxy started so far are stopped on the way out.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
}
