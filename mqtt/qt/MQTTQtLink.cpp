#include "MQTTQtLink.h"

#include "MQTTQtSocketTransport.h"

#include <QMetaObject>
#include <QSignalBlocker>
#include <QSslSocket>
#include <QtGlobal>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {
// How long a requested close may wait for unsent bytes before the link is aborted.
constexpr int FlushGraceMs = 2000;
// How long a TLS handshake may take once the TCP connection stands.
constexpr int HandshakeLimitMs = 10000;

QString HandshakeFailure(QAbstractSocket::SocketError anError, const QString& aText) {
  if (anError == QAbstractSocket::RemoteHostClosedError)
    return QStringLiteral("the broker closed the connection during the TLS handshake (not a TLS port?)");
  return QStringLiteral("TLS handshake failed (not a TLS port?): %1").arg(aText);
}
}  // namespace

int TMQTTQtLink::ErrorCode(QAbstractSocket::SocketError anError) {
  return anError == QAbstractSocket::UnknownSocketError ? -1 : static_cast<int>(anError) + 1;
}

TMQTTQtLink::TMQTTQtLink(TMQTTLinkSecurity aSecurity, QObject* aParent)
    : QObject(aParent),
      FSecurity(std::move(aSecurity)),
      FSocket(FSecurity.Tls ? new QSslSocket(this) : new QTcpSocket(this)) {
  if (auto* tls = qobject_cast<QSslSocket*>(FSocket)) {
    FHandshakeLimit = new QTimer(this);
    FHandshakeLimit->setSingleShot(true);
    FHandshakeLimit->setInterval(HandshakeLimitMs);
    connect(FHandshakeLimit, &QTimer::timeout, this, [this] {
      if (FPhase == TPhase::Connecting)
        FailAttempt(QStringLiteral("no TLS handshake within %1 s (not a TLS port?)").arg(HandshakeLimitMs / 1000));
    });
    connect(tls, &QTcpSocket::connected, this, [this] {
      if (FPhase == TPhase::Connecting) FHandshakeLimit->start();
    });
    connect(tls, &QSslSocket::encrypted, this, &TMQTTQtLink::SocketEncrypted);
    // Left unignored, the errors end the handshake; the reason is kept for the attempt's end.
    connect(tls, &QSslSocket::sslErrors, this,
            [this](const QList<QSslError>& anErrors) { NoteFailure(MQTTTls::CertificateRefusal(anErrors)); });
    connect(tls, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError anError) {
      if (FPhase == TPhase::Connecting && FHandshakeLimit->isActive())
        NoteFailure(HandshakeFailure(anError, FSocket->errorString()));
    });
  } else {
    connect(FSocket, &QTcpSocket::connected, this, [this] {
      if (FPhase == TPhase::Connecting) TakeOver(TakeOverPlainConnection(*FSocket, this));
    });
  }
  connect(FSocket, &QTcpSocket::disconnected, this, &TMQTTQtLink::Settle);
  connect(FSocket, &QTcpSocket::errorOccurred, this, &TMQTTQtLink::Settle);
  connect(FSocket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState aState) {
    if (aState == QAbstractSocket::UnconnectedState) Settle();
  });
}

TMQTTQtLink::~TMQTTQtLink() {
  FSocket->disconnect(this);
  ReleaseTransport();
  FSocket->abort();
}

void TMQTTQtLink::Connect(const std::string& aHost, std::uint16_t aPort) {
  if (aHost.empty()) throw std::runtime_error("MQTT link: no host to connect to");
  if (aPort == 0) throw std::runtime_error("MQTT link: port 0 cannot be connected to");
  // Whatever is still under way ends first, and says so before anything of this attempt.
  Abort();
  FPhase = TPhase::Connecting;
  ++FSessionNumber;
  FFailureText.clear();
  const QString host = QString::fromStdString(aHost);
  auto* tls = qobject_cast<QSslSocket*>(FSocket);
  if (tls == nullptr) {
    // connectToHost may fail at once; the failure is still reported after Connect returns.
    FInConnect = true;
    FSocket->connectToHost(host, aPort);
    FInConnect = false;
    return;
  }
  QString problem;
  const std::optional<QSslConfiguration> configuration = MQTTTls::ClientConfiguration(FSecurity, problem);
  if (!configuration) {
    // Like any failed attempt, reported after Connect returns.
    const unsigned session = FSessionNumber;
    QMetaObject::invokeMethod(
        this,
        [this, session, problem] {
          if (session == FSessionNumber && FPhase == TPhase::Connecting) FailAttempt(problem);
        },
        Qt::QueuedConnection);
    return;
  }
  tls->setSslConfiguration(*configuration);
  FInConnect = true;
  tls->connectToHostEncrypted(host, aPort);  // the broker's certificate must name host
  FInConnect = false;
}

IMQTTLink::TState TMQTTQtLink::State() const {
  switch (FPhase) {
    case TPhase::Idle:
    case TPhase::Closing:
      return TState::Closed;
    case TPhase::Open:
      return TState::Connected;
    case TPhase::Connecting:
      break;
  }
  // A TLS attempt whose TCP connection stands is still connecting until the handshake is done.
  switch (FSocket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
    case QAbstractSocket::ConnectedState:
      return TState::Connecting;
    default:
      return TState::Closed;
  }
}

void TMQTTQtLink::Send(std::string_view aBytes) {
  if (aBytes.empty()) return;
  if (FTransport == nullptr) {
    Abort();  // nothing can be written any more: the link is reported closed
    return;
  }
  // Packets built during one event are gathered and leave in one write when it is done.
  FPending.append(aBytes);
  if (!FInReadEvent && !FFlushQueued) {
    FFlushQueued = true;
    QMetaObject::invokeMethod(this, &TMQTTQtLink::FlushPending, Qt::QueuedConnection);
  }
}

void TMQTTQtLink::FlushPending() {
  FFlushQueued = false;
  if (FPending.empty() || FTransport == nullptr) return;
  // A failed write ends the transport, which reports the end and drops what is pending.
  FTransport->Write(FPending);
  FPending.clear();
}

void TMQTTQtLink::CloseDelayed() {
  // Meant for the connection of the moment, never for one that Connect starts before it runs.
  const unsigned session = FSessionNumber;
  QMetaObject::invokeMethod(
      this,
      [this, session] {
        if (session == FSessionNumber) PerformDelayedClose();
      },
      Qt::QueuedConnection);
}

void TMQTTQtLink::Close() { Drop(); }

std::uint16_t TMQTTQtLink::LocalPort() const {
  return FTransport != nullptr ? FTransport->LocalPort() : FSocket->localPort();
}

void TMQTTQtLink::PerformDelayedClose() {
  switch (FPhase) {
    case TPhase::Idle:
    case TPhase::Closing:
      return;
    case TPhase::Connecting:
      Abort();
      return;
    case TPhase::Open:
      break;
  }
  FlushPending();
  // A connection already on its way out (the peer closed, a write failed) reports its own end.
  if (FPhase != TPhase::Open || FTransport == nullptr) return;
  FPhase = TPhase::Closing;
  // What the peer has not taken yet goes first, then the transport is closed.
  if (FTransport->Flushed()) {
    ReleaseTransport();
    FPhase = TPhase::Idle;
  } else {
    FTransport->OnFlushed = [this] {
      ReleaseTransport();
      FPhase = TPhase::Idle;
    };
    // A peer that takes nothing more must not keep the connection half-closed forever.
    const auto session = FSessionNumber;
    QTimer::singleShot(FlushGraceMs, this, [this, session] {
      if (session == FSessionNumber && FPhase == TPhase::Closing) Drop();
    });
  }
  // The session is over for the client now, however long the last bytes take: a new attempt
  // may follow at once, and its events must come after this end.
  RaiseEnd(TPhase::Open, ClosedByOwner);
}

void TMQTTQtLink::TakeOver(IMQTTQtTransport* aTransport) {
  if (aTransport == nullptr) {
    RaiseEnd(std::exchange(FPhase, TPhase::Idle), ErrorCode(QAbstractSocket::SocketResourceError));
    return;
  }
  FTransport = aTransport;
  FTransport->OnData = [this](std::string_view aBytes) { DataArrived(aBytes); };
  FTransport->OnEnded = [this](int aSocketError) { TransportEnded(aSocketError); };
  FPhase = TPhase::Open;
  Guarded("connected", [this] {
    if (OnConnected) OnConnected(0);
  });
}

void TMQTTQtLink::TransportEnded(int aSocketError) {
  FPending.clear();
  FInReadEvent = false;
  ReleaseTransport();
  RaiseEnd(std::exchange(FPhase, TPhase::Idle), ErrorCode(static_cast<QAbstractSocket::SocketError>(aSocketError)));
}

void TMQTTQtLink::ReleaseTransport() {
  if (FTransport == nullptr) return;
  FTransport->Close();
  // It may be inside one of its own events now.
  FTransport->deleteLater();
  FTransport = nullptr;
}

void TMQTTQtLink::SocketEncrypted() {
  FHandshakeLimit->stop();
  if (FPhase != TPhase::Connecting) return;
  const auto* tls = static_cast<QSslSocket*>(FSocket);
  if (!MQTTTls::AddressNamedByCertificate(tls->peerCertificate(), FSocket->peerName())) {
    FailAttempt(QStringLiteral("host name mismatch (%1 is not among the certificate's alternative names)")
                    .arg(FSocket->peerName()));
    return;
  }
  TakeOver(new TMQTTQtSocketTransport(*FSocket, this));
}

void TMQTTQtLink::NoteFailure(const QString& aText) {
  if (FFailureText.isEmpty()) FFailureText = QStringLiteral("TLS: ") + aText;
}

void TMQTTQtLink::FailAttempt(const QString& aText) {
  NoteFailure(aText);
  RaiseEnd(Drop(), ErrorCode(QAbstractSocket::SslHandshakeFailedError));
}

void TMQTTQtLink::DataArrived(std::string_view aBytes) {
  if (FPhase != TPhase::Open) return;  // the session's end is raised; its last bytes count for nothing
  FInReadEvent = true;
  Guarded("data", [this, aBytes] {
    if (OnData) OnData(aBytes);
  });
  FInReadEvent = false;
  // The answers to everything just read leave together.
  FlushPending();
}

void TMQTTQtLink::Settle() {
  // A connection that stands reports its own end through its transport.
  if (FTransport != nullptr || FSocket->state() != QAbstractSocket::UnconnectedState) return;
  if (FInConnect) {
    // Never raise the end of an attempt from inside Connect itself.
    QMetaObject::invokeMethod(this, &TMQTTQtLink::Settle, Qt::QueuedConnection);
    return;
  }
  FPending.clear();
  FInReadEvent = false;
  if (FHandshakeLimit != nullptr) FHandshakeLimit->stop();
  RaiseEnd(std::exchange(FPhase, TPhase::Idle), ErrorCode(FSocket->error()));
}

void TMQTTQtLink::RaiseEnd(TPhase anEnded, int aCode) {
  if (anEnded == TPhase::Connecting) {
    if (!FFailureText.isEmpty()) {
      Guarded("security failure", [this] {
        if (OnSecurityFailure) OnSecurityFailure(FailureText());
      });
    }
    Guarded("connect failed", [this, aCode] {
      if (OnConnected) OnConnected(aCode != 0 ? aCode : ClosedByOwner);
    });
  }
  if (anEnded == TPhase::Connecting || anEnded == TPhase::Open) {
    Guarded("closed", [this, aCode] {
      if (OnClosed) OnClosed(aCode);
    });
  }
}

template <class TCall>
void TMQTTQtLink::Guarded(const char* anEvent, TCall&& aCall) {
  try {
    aCall();
  } catch (const std::exception& e) {
    ReportHandlerError(anEvent, e.what());
    Abort();
  } catch (...) {
    ReportHandlerError(anEvent, "unknown error");
    Abort();
  }
}

void TMQTTQtLink::ReportHandlerError(const char* anEvent, const char* aWhat) {
  const std::string text = std::string("MQTT link, ") + anEvent + ": " + aWhat + "; connection aborted";
  if (OnHandlerError) {
    OnHandlerError(text);
  } else {
    qWarning("%s", text.c_str());
  }
}

void TMQTTQtLink::Abort() { RaiseEnd(Drop(), ClosedByOwner); }

TMQTTQtLink::TPhase TMQTTQtLink::Drop() {
  FPending.clear();
  FInReadEvent = false;
  ReleaseTransport();
  if (FHandshakeLimit != nullptr) FHandshakeLimit->stop();
  if (FSocket->state() != QAbstractSocket::UnconnectedState) {
    QSignalBlocker quiet(FSocket);
    FSocket->abort();
  }
  return std::exchange(FPhase, TPhase::Idle);
}
