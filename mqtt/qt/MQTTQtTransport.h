// IMQTTQtTransport: how the Qt link moves the bytes of a connection that stands, whatever
// carries them: the adopted descriptor (TMQTTQtStream, POSIX) or a Qt socket
// (TMQTTQtSocketTransport, for TLS). The link reads and writes through this alone, so it has
// one read path and one write path; a transport never decides when a session ends, it only
// tells the link that its connection did.
#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

class QTcpSocket;

class IMQTTQtTransport : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The most one data event carries: reads of bounded size reuse heap memory, where a flood
  // read whole at once would take fresh pages from the system for every read.
  static constexpr std::size_t ReadChunkBytes = 64 * 1024;

  // Hands the bytes on now or queues them in order. A failure raises OnEnded, possibly before
  // Write returns.
  virtual void Write(std::string_view aBytes) = 0;
  // Whether everything written has left for the peer.
  virtual bool Flushed() const = 0;
  // Ends the connection without waiting, unsent bytes dropped; nothing is raised afterwards.
  // Safe from inside the transport's own events.
  virtual void Close() = 0;
  virtual std::uint16_t LocalPort() const = 0;

  // Every byte of one read, in one piece. No further data event is raised while it runs.
  std::function<void(std::string_view aBytes)> OnData;
  // The peer closed the connection (aSocketError is QAbstractSocket::RemoteHostClosedError)
  // or it failed; raised once, after which the transport raises nothing more.
  std::function<void(int aSocketError)> OnEnded;
  // Everything queued has left for the peer.
  std::function<void()> OnFlushed;
};

// The plain TCP connection aSocket has just made, taken over by the transport of the platform:
// on POSIX systems its descriptor (MQTTQtStream.cpp, aSocket is left unconnected), elsewhere
// the socket itself (MQTTQtPlainSocket.cpp). nullptr when the connection cannot be taken over.
IMQTTQtTransport* TakeOverPlainConnection(QTcpSocket& aSocket, QObject* aParent);
