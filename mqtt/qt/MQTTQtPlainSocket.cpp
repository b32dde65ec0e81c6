// Plain TCP where the binding has no POSIX descriptor to take over (Windows): the socket that
// made the connection carries it on.
#include "MQTTQtSocketTransport.h"

IMQTTQtTransport* TakeOverPlainConnection(QTcpSocket& aSocket, QObject* aParent) {
  return new TMQTTQtSocketTransport(aSocket, aParent);
}
