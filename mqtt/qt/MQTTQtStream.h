// TMQTTQtStream: a connected TCP socket's descriptor, read and written directly on the
// owner's thread. Each readable event is one read into memory kept between reads, with no
// size query before it and no copy through a socket buffer; writes go straight to the
// kernel, and what it does not take waits, in order, until the descriptor is writable again.
// The stream owns the descriptor and closes it on Close or when it is destroyed.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TMQTTQtStream : public QObject {
  Q_OBJECT

 public:
  TMQTTQtStream(int aDescriptor, QObject* aParent);
  ~TMQTTQtStream() override;
  TMQTTQtStream(const TMQTTQtStream&) = delete;
  TMQTTQtStream& operator=(const TMQTTQtStream&) = delete;

  // Hands the bytes to the kernel or queues them; false when the connection has failed.
  bool Write(std::string_view aBytes);
  bool Flushed() const { return FUnsent.empty(); }
  // Closes the descriptor at once, unsent bytes dropped; nothing is raised afterwards. Safe
  // from inside the stream's own events.
  void Close();
  std::uint16_t LocalPort() const { return FLocalPort; }

  // Every byte of one read, in one piece. No further data event is raised while it runs.
  std::function<void(std::string_view aBytes)> OnData;
  // The peer closed the connection (aSocketError is QAbstractSocket::RemoteHostClosedError)
  // or it failed; raised once, after which the stream raises nothing more.
  std::function<void(int aSocketError)> OnEnded;
  // Everything queued has reached the kernel.
  std::function<void()> OnFlushed;

 private:
  void ReadReady();
  void WriteReady();
  void End(int aSocketError);

  int FDescriptor;
  std::uint16_t FLocalPort = 0;
  QSocketNotifier FReadNotifier;
  QSocketNotifier FWriteNotifier;
  std::string FUnsent;
  std::string FReadBuffer;
  bool FEnded = false;
};
