// TTestBroker: a minimal MQTT 3.1 broker for tests, built only on the codec's
// broker side (CONNECT parsing, CONNACK, SUBACK, UNSUBACK, PINGRESP and the
// publish flow answers). It serves several clients on one loopback port:
// connect, subscribe, publish at QoS 0, 1 and 2 with forwarding to matching
// subscribers, ping, unsubscribe, disconnect. No retained messages, no sessions
// kept across connections, no retries. A fixture, not a product feature.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uMQTT.h"

class TTestBroker : public QObject {
  Q_OBJECT

 public:
  struct TLogin {
    std::string Protocol;
    std::uint8_t Version = 0;
    std::string ClientID;
    std::uint16_t KeepAlive = 0;
    bool Clean = false;
    std::uint16_t PeerPort = 0;
  };

  // Listens on 127.0.0.1 at a free port; throws when it cannot.
  TTestBroker();
  ~TTestBroker() override;

  std::uint16_t Port() const { return FServer.serverPort(); }
  // Every CONNECT seen, in order.
  const std::vector<TLogin>& Logins() const { return FLogins; }
  // Messages accepted from publishers (after PUBREL at QoS 2), in order.
  std::size_t Published() const { return FPublished; }
  std::size_t Sessions() const { return FSessions.size(); }
  // Topic filters held, over all sessions.
  std::size_t Filters() const;
  std::size_t Pings() const { return FPings; }
  std::size_t Unsubscribes() const { return FUnsubscribes; }
  // While silent, the broker reads but answers nothing: a hung peer.
  void SetSilent(bool aSilent) { FSilent = aSilent; }

 private:
  struct TSession {
    QTcpSocket* Socket = nullptr;  // owned through the Qt parent
    TMQTTParser Parser;
    bool LoggedIn = false;
    std::vector<std::pair<std::string, TMQTTQOSType>> Filters;
    std::map<std::uint16_t, std::pair<std::string, std::string>> Held;  // QoS 2 awaiting PUBREL
    std::uint16_t NextID = 0;
  };

  void Accept();
  void Wire(TSession& aSession);
  void Forward(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos);
  void Drop(TSession* aSession);

  QTcpServer FServer;
  std::vector<std::unique_ptr<TSession>> FSessions;
  std::vector<TLogin> FLogins;
  std::size_t FPublished = 0;
  std::size_t FPings = 0;
  std::size_t FUnsubscribes = 0;
  bool FSilent = false;
};
