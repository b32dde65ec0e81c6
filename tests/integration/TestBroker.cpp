/*
 * Serves MQTT 3.1 clients on one loopback port, one TSession per accepted socket. Accept creates a
 * session and Wire binds its parser's callbacks to answers and counters. Forward copies each
 * accepted publish to the logged-in sessions with a matching filter, and Drop removes a session
 * after its socket has disconnected. Sessions are owned by FSessions and sockets by the broker as
 * their Qt parent; the lambdas hold raw session pointers, which stay valid until Drop erases the
 * session.
 */
#include "TestBroker.h"

#include <algorithm>
#include <stdexcept>

#include "uMQTTTopics.h"

TTestBroker::TTestBroker() {
  // Port 0 lets the system choose a free port, which Port() reads back from the server.
  if (!FServer.listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("test broker cannot listen: " + FServer.errorString().toStdString());
  connect(&FServer, &QTcpServer::newConnection, this, &TTestBroker::Accept);
}

TTestBroker::~TTestBroker() {
  // The sockets are Qt children and outlive FSessions until the QObject base deletes them. Cutting
  // their connections first keeps any late signal from reaching a lambda that holds a freed
  // session pointer.
  for (auto& session : FSessions) session->Socket->disconnect(this);
}

std::size_t TTestBroker::Filters() const {
  std::size_t count = 0;
  for (const auto& session : FSessions) count += session->Filters.size();
  return count;
}

void TTestBroker::Accept() {
  // One newConnection signal may stand for several waiting sockets, so the loop drains them all.
  while (QTcpSocket* socket = FServer.nextPendingConnection()) {
    socket->setParent(this);
    auto session = std::make_unique<TSession>();
    session->Socket = socket;
    Wire(*session);
    // The pointer is taken before the move; moving the unique_ptr does not move the session, so
    // the pointer stays valid.
    TSession* raw = session.get();
    FSessions.push_back(std::move(session));
    connect(socket, &QTcpSocket::readyRead, this, [this, raw] {
      const QByteArray bytes = raw->Socket->readAll();
      // A silent broker still reads, and so empties the socket, but never parses, so no answer of
      // any kind goes back.
      if (!FSilent) raw->Parser.Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    });
    // Queued: a session may end inside its own parser's event.
    connect(socket, &QTcpSocket::disconnected, this, [this, raw] { Drop(raw); }, Qt::QueuedConnection);
  }
}

void TTestBroker::Wire(TSession& s) {
  TMQTTParser& p = s.Parser;
  TSession* session = &s;
  // Every packet the parser encodes is written straight to this session's socket; the id and count
  // arguments are ignored.
  p.OnSend = [session](std::uint16_t, std::int32_t, const std::string& aStream) {
    session->Socket->write(aStream.data(), static_cast<qint64>(aStream.size()));
  };
  // Shared by both connect callbacks. The user name and password are ignored, so any credentials
  // are accepted. The login is recorded before the checks, so refused attempts also appear in
  // Logins.
  auto login = [this, session](const std::string& aProtocol, std::uint8_t aVersion, const std::string& aClientID,
                               const std::string&, const std::string&, std::uint16_t aKeepAlive, bool aClean) {
    FLogins.push_back({aProtocol, aVersion, aClientID, aKeepAlive, aClean, session->Socket->peerPort()});
    // Only protocol "MQIsdp" at version 3 is accepted. A 3.1.1 client sends "MQTT" at level 4 and
    // gets return code 1.
    if (aProtocol != "MQIsdp" || aVersion != 3) {
      session->Parser.SendConnAck(1);  // unacceptable protocol version
      session->Socket->disconnectFromHost();
    } else if (aClientID.empty() || aClientID.size() > 23) {
      session->Parser.SendConnAck(2);  // identifier rejected
      session->Socket->disconnectFromHost();
    } else {
      // Only logged-in sessions receive forwarded messages.
      session->LoggedIn = true;
      session->Parser.SendConnAck(0);
    }
  };
  p.OnConnect = login;
  p.OnBrokerConnect = login;
  p.OnSubscribe = [session](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    std::vector<TMQTTQOSType> granted;
    for (const auto& topic : aTopics) {
      // The low two bits of Tag carry the requested QoS, and the reserved value 3 is clamped to
      // exactly once. For example, Tag 3 is granted 2.
      const auto qos = static_cast<TMQTTQOSType>(std::min<std::uint32_t>(topic.Tag & 3u, qtEXACTLY_ONCE));
      auto& filters = session->Filters;
      // Subscribing again to a filter already held replaces its QoS instead of adding a second
      // entry, so Filters() does not grow.
      auto it = std::find_if(filters.begin(), filters.end(), [&](const auto& f) { return f.first == topic.Text; });
      if (it != filters.end())
        it->second = qos;
      else
        filters.emplace_back(topic.Text, qos);
      granted.push_back(qos);
    }
    session->Parser.SendSubAck(anID, granted);
  };
  p.OnUnsubscribe = [this, session](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    // Counted once per UNSUBSCRIBE packet, however many topics it names.
    ++FUnsubscribes;
    for (const auto& topic : aTopics)
      std::erase_if(session->Filters, [&](const auto& f) { return f.first == topic.Text; });
    session->Parser.SendUnsubAck(anID);
  };
  p.OnPing = [this, session] {
    ++FPings;
    session->Parser.SendPingResp();
  };
  p.OnDisconnect = [session] { session->Socket->disconnectFromHost(); };
  p.OnPublish = [this, session](std::uint16_t anID, const std::string& aTopic, const std::string& aMessage) {
    // The parser's RxQos gives the QoS of the PUBLISH being handled.
    switch (session->Parser.RxQos) {
      case qtAT_MOST_ONCE:
        ++FPublished;
        Forward(aTopic, aMessage, qtAT_MOST_ONCE);
        break;
      case qtAT_LEAST_ONCE:
        session->Parser.SendPubAck(anID);
        ++FPublished;
        Forward(aTopic, aMessage, qtAT_LEAST_ONCE);
        break;
      case qtEXACTLY_ONCE:
        // Held until PUBREL, so a repeated PUBLISH is passed on only once.
        session->Held[anID] = {aTopic, aMessage};
        session->Parser.SendPubRec(anID);
        break;
      default:
        break;
    }
  };
  p.OnPubRel = [this, session](std::uint16_t anID) {
    // PUBCOMP is sent even when nothing is held, so a repeated PUBREL is completed without
    // forwarding the message twice.
    auto it = session->Held.find(anID);
    if (it != session->Held.end()) {
      auto [topic, message] = std::move(it->second);
      session->Held.erase(it);
      ++FPublished;
      Forward(topic, message, qtEXACTLY_ONCE);
    }
    session->Parser.SendPubComp(anID);
  };
  // This answers the broker's own QoS 2 sends; no state is kept for them and nothing is retried.
  p.OnPubRec = [session](std::uint16_t anID) { session->Parser.SendPubRel(anID); };
}

void TTestBroker::Forward(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos) {
  for (auto& s : FSessions) {
    if (!s->LoggedIn) continue;
    for (const auto& [filter, granted] : s->Filters) {
      if (!FilterMatches(filter, aTopic)) continue;
      // Delivery uses the lower of the two QoS values: a QoS 2 publish to a filter granted 1 goes
      // out at 1.
      const TMQTTQOSType qos = std::min(aQos, granted);
      std::uint16_t id = 0;
      if (qos != qtAT_MOST_ONCE) {
        // Ids wrap from 65535 to 1, skipping 0, which only QoS 0 sends use.
        if (++s->NextID == 0) s->NextID = 1;
        id = s->NextID;
      }
      s->Parser.SendPublish(id, aTopic, aMessage, qos, false, false);
      break;  // one copy per subscriber, at its first matching filter
    }
  }
}

void TTestBroker::Drop(TSession* aSession) {
  // Drop runs from the queued disconnected signal, so the socket is deleted later rather than
  // inside its own signal. The erase destroys the session and its parser.
  aSession->Socket->deleteLater();
  std::erase_if(FSessions, [aSession](const auto& s) { return s.get() == aSession; });
}
