#include "MQTTQtLink.h"

#include <QMetaObject>
#include <QSignalBlocker>
#include <QTimer>
#include <QtGlobal>

#include <sys/socket.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {
// How long a requested close may wait for unsent bytes before the link is aborted.
constexpr int FlushGraceMs = 2000;
// The most read from the socket for one data event.
constexpr qint64 ReadChunkBytes = 64 * 1024;
}  // namespace

int TMQTTQtLink::ErrorCode(QAbstractSocket::SocketError anError) {
  return anError == QAbstractSocket::UnknownSocketError ? -1 : static_cast<int>(anError) + 1;
}

TMQTTQtLink::TMQTTQtLink(QObject* aParent) : QObject(aParent), FSocket(new QTcpSocket(this)) {
  // Reads of bounded size reuse heap memory; a flood read whole at once would take
  // fresh pages from the system for every read.
  FSocket->setReadBufferSize(ReadChunkBytes);
  connect(FSocket, &QTcpSocket::connected, this, &TMQTTQtLink::SocketConnected);
  connect(FSocket, &QTcpSocket::readyRead, this, &TMQTTQtLink::SocketReadyRead);
  connect(FSocket, &QTcpSocket::disconnected, this, &TMQTTQtLink::Settle);
  connect(FSocket, &QTcpSocket::errorOccurred, this, &TMQTTQtLink::Settle);
  connect(FSocket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState aState) {
    if (aState == QAbstractSocket::UnconnectedState) Settle();
  });
}

TMQTTQtLink::~TMQTTQtLink() {
  FSocket->disconnect(this);
  FSocket->abort();
}

void TMQTTQtLink::Connect(const std::string& aHost, std::uint16_t aPort) {
  if (aHost.empty()) throw std::runtime_error("MQTT link: no host to connect to");
  if (aPort == 0) throw std::runtime_error("MQTT link: port 0 cannot be connected to");
  if (FSocket->state() != QAbstractSocket::UnconnectedState) {
    // A close still in progress: finish it quietly, the new attempt replaces it.
    QSignalBlocker quiet(FSocket);
    FSocket->abort();
  }
  FSessionOpen = false;
  FClosingOnRequest = false;
  FAttemptPending = true;
  FPending.clear();
  ++FSessionNumber;
  // connectToHost may fail at once; the failure is still reported after Connect returns.
  FInConnect = true;
  FSocket->connectToHost(QString::fromStdString(aHost), aPort);
  FInConnect = false;
}

IMQTTLink::TState TMQTTQtLink::State() const {
  switch (FSocket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
      return TState::Connecting;
    case QAbstractSocket::ConnectedState:
      return TState::Connected;
    default:
      return TState::Closed;
  }
}

void TMQTTQtLink::Send(std::string_view aBytes) {
  if (aBytes.empty()) return;
  if (FSocket->state() != QAbstractSocket::ConnectedState) {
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
  if (FPending.empty() || FSocket->state() != QAbstractSocket::ConnectedState) return;
  std::string_view rest(FPending);
  // With nothing queued in the socket the packets go straight to the kernel: no copy into Qt's
  // buffer and no write notifier switched on and off. Whatever the kernel refuses (a full
  // buffer, an error) goes the usual way, which queues it or reports the error as before.
  if (FSocket->bytesToWrite() == 0) {
    const ssize_t sent = ::send(static_cast<int>(FSocket->socketDescriptor()), rest.data(), rest.size(),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (rest.empty()) {
    FPending.clear();
    return;
  }
  const qint64 written = FSocket->write(rest.data(), static_cast<qint64>(rest.size()));
  FPending.clear();
  if (written < 0) {
    Abort();
    return;
  }
  FSocket->flush();  // now, rather than on a later turn of the event loop
}

void TMQTTQtLink::CloseDelayed() {
  QMetaObject::invokeMethod(this, &TMQTTQtLink::PerformDelayedClose, Qt::QueuedConnection);
}

void TMQTTQtLink::Close() {
  FPending.clear();
  FAttemptPending = false;
  FSessionOpen = false;
  FClosingOnRequest = false;
  QSignalBlocker quiet(FSocket);
  FSocket->abort();
}

std::uint16_t TMQTTQtLink::LocalPort() const { return FSocket->localPort(); }

void TMQTTQtLink::PerformDelayedClose() {
  switch (FSocket->state()) {
    case QAbstractSocket::UnconnectedState:
    case QAbstractSocket::ClosingState:
      return;
    case QAbstractSocket::ConnectedState: {
      FlushPending();
      if (FSocket->state() != QAbstractSocket::ConnectedState) return;
      FClosingOnRequest = true;
      FSocket->disconnectFromHost();  // sends what is buffered first, then closes
      if (FSocket->state() == QAbstractSocket::UnconnectedState) return;
      // A peer that takes nothing more must not keep the link half-closed forever.
      const auto session = FSessionNumber;
      QTimer::singleShot(FlushGraceMs, this, [this, session] {
        if (session == FSessionNumber && FSocket->state() == QAbstractSocket::ClosingState) Abort();
      });
      return;
    }
    default:
      Abort();
      return;
  }
}

void TMQTTQtLink::SocketConnected() {
  if (!FAttemptPending) return;
  FAttemptPending = false;
  FSessionOpen = true;
  FSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  Guarded("connected", [this] {
    if (OnConnected) OnConnected(0);
  });
}

void TMQTTQtLink::SocketReadyRead() {
  if (!FSessionOpen) {
    FSocket->readAll();
    return;
  }
  // Everything buffered, read into memory kept between reads (readAll allocates each time); a
  // data event nested in a handler's modal loop finds the buffer taken and makes its own.
  const qint64 available = FSocket->bytesAvailable();
  if (available <= 0) return;
  std::string buffer = std::move(FReadBuffer);
  if (buffer.size() < static_cast<std::size_t>(available)) buffer.resize(static_cast<std::size_t>(available));
  const qint64 got = FSocket->read(buffer.data(), available);
  if (got > 0) {
    FInReadEvent = true;
    Guarded("data", [this, &buffer, got] {
      if (OnData) OnData(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    });
    FInReadEvent = false;
  }
  FReadBuffer = std::move(buffer);
  if (got <= 0) return;
  // The answers to everything just read leave together.
  FlushPending();
}

void TMQTTQtLink::Settle() {
  if (FSocket->state() != QAbstractSocket::UnconnectedState) return;
  if (FInConnect) {
    // Never raise the end of an attempt from inside Connect itself.
    QMetaObject::invokeMethod(this, &TMQTTQtLink::Settle, Qt::QueuedConnection);
    return;
  }
  const bool attempt = std::exchange(FAttemptPending, false);
  const bool session = std::exchange(FSessionOpen, false);
  if (!attempt && !session) return;
  FPending.clear();
  FInReadEvent = false;
  const int code = std::exchange(FClosingOnRequest, false) ? ClosedByOwner : ErrorCode(FSocket->error());
  if (attempt) {
    Guarded("connect failed", [this, code] {
      if (OnConnected) OnConnected(code != 0 ? code : ClosedByOwner);
    });
  }
  Guarded("closed", [this, code] {
    if (OnClosed) OnClosed(code);
  });
}

template <class TCall>
void TMQTTQtLink::Guarded(const char* anEvent, TCall&& aCall) {
  try {
    aCall();
  } catch (const std::exception& e) {
    qWarning("MQTT link, %s: %s; connection aborted", anEvent, e.what());
    Abort();
  } catch (...) {
    qWarning("MQTT link, %s: unknown error; connection aborted", anEvent);
    Abort();
  }
}

void TMQTTQtLink::Abort() {
  FClosingOnRequest = true;
  FSocket->abort();
  Settle();  // the socket may already have been unconnected, with the end still owed
}
