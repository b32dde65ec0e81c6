// TRabbitMQ: a real RabbitMQ node with its MQTT plugin for one test, on free
// 127.0.0.1 ports; TRabbitMQCluster: nodes of it clustered on loopback.
//
//   TestSupport::TRabbitMQ node;                    // written config, started, MQTT port accepting
//   client->SetPort(node.Port());
//   node.Kill();                                    // the node is lost: SIGKILL to its Erlang VM
//
//   TestSupport::TRabbitMQCluster cluster(2, {.MirrorSessions = true});
//   cluster.Node(1).Port();
//
// Everything a node writes (config, database, logs, its Erlang cookie) lives in a fresh
// temporary folder removed with the object; no system service, file or port is used.
// Each node or cluster has an Erlang port mapper (epmd) of its own on a free loopback port,
// started and stopped by its process id, so a port mapper someone else runs is never
// touched. Every listener (MQTT, AMQP, Erlang distribution) binds 127.0.0.1 only. A node
// is stopped by the process id of its start script, and ends should the test process die.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Processes.h"

#include "TempFolder.h"

namespace TestSupport {

// An Erlang port mapper on a free loopback port, run as a child of the test.
class TEpmd {
 public:
  TEpmd();
  ~TEpmd();
  TEpmd(const TEpmd&) = delete;
  TEpmd& operator=(const TEpmd&) = delete;
  std::uint16_t Port() const { return FPort; }

 private:
  std::uint16_t FPort = 0;
  pid_t FPid = -1;
};

struct TRabbitMQOptions {
  // Session queues of MQTT clients (Clean false) get a copy on every node of the
  // cluster, so that a session outlives the loss of the node it was made on.
  bool MirrorSessions = false;
  // MQTT clients without a user name log in as guest.
  bool AllowAnonymous = true;
  // Start in the constructor.
  bool StartNow = true;
};

class TRabbitMQ {
 public:
  explicit TRabbitMQ(TRabbitMQOptions anOptions = {});
  // A node of a cluster: its name, the port mapper and cookie it shares with its peers,
  // and the names of every node of the cluster (its own among them).
  TRabbitMQ(TRabbitMQOptions anOptions, std::string aNodeName, std::shared_ptr<TEpmd> anEpmd, std::string aCookie,
            std::vector<std::string> aClusterNodes);
  ~TRabbitMQ();
  TRabbitMQ(const TRabbitMQ&) = delete;
  TRabbitMQ& operator=(const TRabbitMQ&) = delete;

  // Starts the node and waits (up to 240 s) until its MQTT port accepts; throws on failure.
  // The ports are picked at the first start; later starts reuse them and the node's data.
  void Start();
  // SIGTERM to the start script, which stops the node in order; SIGKILL after 60 s.
  void Stop();
  // SIGKILL to the Erlang VM: the node is gone without a word to its clients or peers.
  void Kill();
  bool Running() const { return FPid > 0; }

  std::uint16_t Port() const { return FMqttPort; }  // MQTT
  const std::string& NodeName() const { return FNodeName; }
  const std::string& Folder() const { return FDir.Path(); }
  // The node's log so far.
  std::string Log() const;
  bool LogContains(const std::string& aText) const;
  // Runs anArgv with the environment through which rabbitmqctl reaches this node.
  TProcessResult RunBeside(const std::vector<std::string>& anArgv) const;

 private:
  void WriteFiles();
  // "env" and the variables that name the node, its port mapper and its cookie.
  std::vector<std::string> NodeEnvironment() const;
  // The Erlang VM the start script runs, or -1.
  pid_t VmPid() const;
  void Reap(int aSeconds);

  TRabbitMQOptions FOptions;
  TTempFolder FDir;
  std::string FNodeName;
  std::shared_ptr<TEpmd> FEpmd;
  std::string FCookie;
  std::vector<std::string> FClusterNodes;
  std::uint16_t FMqttPort = 0;
  std::uint16_t FAmqpPort = 0;
  std::uint16_t FDistPort = 0;
  pid_t FPid = -1;
};

// Nodes clustered on loopback through the configured peer list: the first forms the
// cluster, each later one joins it as it starts for the first time.
class TRabbitMQCluster {
 public:
  explicit TRabbitMQCluster(int aNodes, TRabbitMQOptions anOptions = {});
  TRabbitMQ& Node(int anIndex) { return *FNodes.at(static_cast<std::size_t>(anIndex)); }
  int Size() const { return static_cast<int>(FNodes.size()); }
  std::vector<std::uint16_t> Ports() const;

 private:
  std::shared_ptr<TEpmd> FEpmd;
  std::vector<std::unique_ptr<TRabbitMQ>> FNodes;
};

}  // namespace TestSupport
