/*
 * Takes over a plain TCP connection as a raw POSIX descriptor: TakeOverPlainConnection duplicates
 * the Qt socket's descriptor, aborts the socket and wraps the copy in a TMQTTQtStream. Writes use
 * non-blocking send; what the kernel refuses waits in FUnsent while the write notifier is on, and
 * OnFlushed follows once it drains. Each read notification reads one chunk into a per-thread
 * shared buffer for OnData. End of stream or a fatal errno ends the stream once through OnEnded
 * with a QAbstractSocket error number; Close shuts the descriptor and raises nothing.
 */
#include "MQTTQtStream.h"

#include <QAbstractSocket>
#include <QSignalBlocker>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {
// Maps an errno from send or read to the QAbstractSocket error the link expects, e.g. ECONNRESET
// or EPIPE to RemoteHostClosedError; anything else becomes UnknownSocketError, which the link's
// ErrorCode turns into -1.
int SocketErrorOf(int anErrno) {
  switch (anErrno) {
    case ECONNRESET:
    case EPIPE:
      return QAbstractSocket::RemoteHostClosedError;
    case ETIMEDOUT:
      return QAbstractSocket::SocketTimeoutError;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return QAbstractSocket::NetworkError;
    default:
      return QAbstractSocket::UnknownSocketError;
  }
}
}  // namespace

IMQTTQtTransport* TakeOverPlainConnection(QTcpSocket& aSocket, QObject* aParent) {
  // The duplicate is taken before the abort; when dup fails (-1) the connection is still aborted
  // and nullptr returned, which the link reports as a resource error.
  const int descriptor = ::dup(static_cast<int>(aSocket.socketDescriptor()));
  {
    // Closes the socket's own copy of the descriptor; the connection lives on in the stream's.
    QSignalBlocker quiet(aSocket);
    aSocket.abort();
  }
  return descriptor < 0 ? nullptr : new TMQTTQtStream(descriptor, aParent);
}

TMQTTQtStream::TMQTTQtStream(int aDescriptor, QObject* aParent)
    : IMQTTQtTransport(aParent),
      FDescriptor(aDescriptor),
      FReadNotifier(aDescriptor, QSocketNotifier::Read),
      FWriteNotifier(aDescriptor, QSocketNotifier::Write) {
  const int one = 1;
  ::setsockopt(FDescriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(FDescriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    // Both port fields hold the port in network byte order, hence ntohs.
    const auto port = local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                                  : reinterpret_cast<const sockaddr_in&>(local).sin_port;
    FLocalPort = ntohs(port);
  }
  // The write notifier stays off until a send leaves bytes over; on a writable socket it would
  // otherwise fire on every turn.
  FWriteNotifier.setEnabled(false);
  connect(&FReadNotifier, &QSocketNotifier::activated, this, &TMQTTQtStream::ReadReady);
  connect(&FWriteNotifier, &QSocketNotifier::activated, this, &TMQTTQtStream::WriteReady);
}

TMQTTQtStream::~TMQTTQtStream() { Close(); }

void TMQTTQtStream::Close() {
  FEnded = true;
  FReadNotifier.setEnabled(false);
  FWriteNotifier.setEnabled(false);
  FUnsent.clear();
  if (FDescriptor >= 0) ::close(std::exchange(FDescriptor, -1));
}

void TMQTTQtStream::Write(std::string_view aBytes) {
  if (FEnded) return;
  if (FUnsent.empty()) {
    const ssize_t sent = ::send(FDescriptor, aBytes.data(), aBytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A would-block error leaves sent at -1, so all of aBytes is queued; a partial send, say 3 of
    // 10 bytes, queues the last 7. Sending directly only when nothing is queued keeps the bytes in
    // order.
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      End(SocketErrorOf(errno));
      return;
    }
    if (sent > 0) aBytes.remove_prefix(static_cast<std::size_t>(sent));
    if (aBytes.empty()) return;
  }
  FUnsent.append(aBytes);
  FWriteNotifier.setEnabled(true);
}

void TMQTTQtStream::WriteReady() {
  if (FEnded) return;
  const ssize_t sent = ::send(FDescriptor, FUnsent.data(), FUnsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) End(SocketErrorOf(errno));
    return;
  }
  FUnsent.erase(0, static_cast<std::size_t>(sent));
  if (!FUnsent.empty()) return;
  FWriteNotifier.setEnabled(false);
  if (OnFlushed) OnFlushed();
}

// One read buffer for all the links of a thread, so that an idle link holds none. A read that
// nests in another link's handler finds it taken and uses a buffer of its own for that read.
namespace {
thread_local std::string SpareReadBuffer;
}  // namespace

void TMQTTQtStream::ReadReady() {
  if (FEnded) return;
  // A handler's modal loop must not see the next read before this one is handled.
  FReadNotifier.setEnabled(false);
  // Moving the spare buffer out leaves it empty, so a read nested in OnData allocates its own; the
  // buffer is put back after the handler returns.
  std::string buffer = std::move(SpareReadBuffer);
  buffer.resize(ReadChunkBytes);
  const ssize_t got = ::read(FDescriptor, buffer.data(), buffer.size());
  if (got > 0) {
    if (OnData) OnData(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  } else if (got == 0) {
    End(QAbstractSocket::RemoteHostClosedError);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    End(SocketErrorOf(errno));
  }
  SpareReadBuffer = std::move(buffer);
  if (!FEnded) FReadNotifier.setEnabled(true);
}

void TMQTTQtStream::End(int aSocketError) {
  if (FEnded) return;
  FEnded = true;
  FReadNotifier.setEnabled(false);
  FWriteNotifier.setEnabled(false);
  if (OnEnded) OnEnded(aSocketError);
}
