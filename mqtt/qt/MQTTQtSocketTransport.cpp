/*
 * Carries a standing connection over the Qt socket its owner made. Write hands bytes to the socket
 * and flushes; ReadReady drains what is buffered through a reused buffer into OnData; Written
 * raises OnFlushed whenever nothing waits, encrypted or not. The socket's error and state signals
 * end the transport only once it is unconnected, and End raises OnEnded at most once. Close cuts
 * the socket's signals to this object first, and its flag stops further events.
 */
#include "MQTTQtSocketTransport.h"

#include <QSignalBlocker>
#include <QSslSocket>

TMQTTQtSocketTransport::TMQTTQtSocketTransport(QTcpSocket& aSocket, QObject* aParent)
    : IMQTTQtTransport(aParent), FSocket(aSocket) {
  FSocket.setReadBufferSize(static_cast<qint64>(ReadChunkBytes));
  FSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  connect(&FSocket, &QIODevice::readyRead, this, &TMQTTQtSocketTransport::ReadReady);
  connect(&FSocket, &QIODevice::bytesWritten, this, &TMQTTQtSocketTransport::Written);
  // A TLS socket can report its plain bytes written while encrypted bytes still wait, so Written
  // also runs on the encrypted count to catch the moment both reach zero.
  if (auto* tls = qobject_cast<QSslSocket*>(&FSocket))
    connect(tls, &QSslSocket::encryptedBytesWritten, this, &TMQTTQtSocketTransport::Written);
  connect(&FSocket, &QAbstractSocket::errorOccurred, this, &TMQTTQtSocketTransport::StateChanged);
  connect(&FSocket, &QAbstractSocket::stateChanged, this, &TMQTTQtSocketTransport::StateChanged);
}

void TMQTTQtSocketTransport::Write(std::string_view aBytes) {
  if (FEnded || FClosed) return;
  if (FSocket.write(aBytes.data(), static_cast<qint64>(aBytes.size())) < 0) {
    End(FSocket.error());
    return;
  }
  FSocket.flush();  // now, rather than on a later turn of the event loop
}

bool TMQTTQtSocketTransport::Flushed() const {
  const auto* tls = qobject_cast<const QSslSocket*>(&FSocket);
  return FSocket.bytesToWrite() == 0 && (tls == nullptr || tls->encryptedBytesToWrite() == 0);
}

void TMQTTQtSocketTransport::Close() {
  if (FClosed) return;
  FClosed = true;
  FSocket.disconnect(this);
  // An orderly disconnect only when nothing waits; with bytes still queued the socket is aborted,
  // its signals blocked so its owner hears no event from it.
  if (Flushed()) {
    FSocket.disconnectFromHost();
  } else {
    QSignalBlocker quiet(FSocket);
    FSocket.abort();
  }
}

void TMQTTQtSocketTransport::ReadReady() {
  if (FReading) return;
  FReading = true;
  // Everything buffered, read into memory kept between reads; what arrives while OnData runs
  // is read when it returns.
  for (qint64 available = FSocket.bytesAvailable(); available > 0 && !FEnded && !FClosed;
       available = FSocket.bytesAvailable()) {
    if (FReadBuffer.size() < static_cast<std::size_t>(available)) FReadBuffer.resize(static_cast<std::size_t>(available));
    const qint64 got = FSocket.read(FReadBuffer.data(), available);
    // A read that yields nothing stops the loop instead of retrying the same count.
    if (got <= 0) break;
    if (OnData) OnData(std::string_view(FReadBuffer.data(), static_cast<std::size_t>(got)));
  }
  FReading = false;
}

void TMQTTQtSocketTransport::Written() {
  if (!FEnded && !FClosed && OnFlushed && Flushed()) OnFlushed();
}

void TMQTTQtSocketTransport::StateChanged() {
  // An error is raised before the socket is unconnected; the end waits for that.
  if (FSocket.state() == QAbstractSocket::UnconnectedState) End(FSocket.error());
}

void TMQTTQtSocketTransport::End(int aSocketError) {
  if (FEnded || FClosed) return;
  FEnded = true;
  if (OnEnded) OnEnded(aSocketError);
}
