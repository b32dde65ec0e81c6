/*
 * Claim first tries to reach a running copy's socket. If one answers, it sends the come-forward
 * line and returns false; otherwise it clears any stale socket and listens. Accept checks each
 * peer's line and signals ActivationRequested on an exact match.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace {

// The exact bytes a later copy sends and the first copy compares: five bytes, including the
// newline.
const QByteArray ComeForward = QByteArrayLiteral("show\n");
constexpr int WaitMs = 2000;

}  // namespace

TSingleInstance::TSingleInstance(QString anAddress, QObject* aParent)
    : QObject(aParent), FAddress(std::move(anAddress)) {
  connect(&FServer, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
}

QString TSingleInstance::DefaultAddress() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
      .filePath(QStringLiteral("vellumark.instance"));
}

bool TSingleInstance::Claim() {
  QLockFile lock(FAddress + QStringLiteral(".lock"));
  lock.tryLock(WaitMs);
  QLocalSocket running;
  running.connectToServer(FAddress);
  if (running.waitForConnected(WaitMs)) {
    running.write(ComeForward);
    running.waitForBytesWritten(WaitMs);
    running.disconnectFromServer();
    return false;
  }
  // Removes a socket left by a copy that died, which would otherwise stop listen from taking the
  // address.
  QLocalServer::removeServer(FAddress);
  FServer.setSocketOptions(QLocalServer::UserAccessOption);
  FServer.listen(FAddress);
  return true;
}

void TSingleInstance::Accept() {
  while (QLocalSocket* peer = FServer.nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    auto read = [this, peer] {
      // Waits until the whole line has arrived; a partial read returns, and the next readyRead
      // calls this again.
      if (peer->bytesAvailable() < ComeForward.size()) return;
      if (peer->read(ComeForward.size()) == ComeForward) emit ActivationRequested();
      peer->disconnectFromServer();
    };
    connect(peer, &QLocalSocket::readyRead, this, read);
    // Called once directly in case the bytes came before the readyRead connection was made.
    read();
  }
}
