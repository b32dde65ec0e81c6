// TMQTTQtStream: the link's transport for plain TCP on POSIX systems, a connected socket's
// descriptor read and written directly on the owner's thread. Each readable event is one read
// into memory kept between reads, with no size query before it and no copy through a socket
// buffer; writes go straight to the kernel, and what it does not take waits, in order, until
// the descriptor is writable again. The stream owns the descriptor and closes it on Close or
// when it is destroyed. All the POSIX socket code of the Qt binding is here.
#pragma once

#include <QSocketNotifier>

#include <cstdint>
#include <string>
#include <string_view>

#include "MQTTQtTransport.h"

class TMQTTQtStream : public IMQTTQtTransport {
  Q_OBJECT

 public:
  TMQTTQtStream(int aDescriptor, QObject* aParent);
  ~TMQTTQtStream() override;
  TMQTTQtStream(const TMQTTQtStream&) = delete;
  TMQTTQtStream& operator=(const TMQTTQtStream&) = delete;

  // Hands the bytes to the kernel; what it does not take waits for the descriptor to be writable.
  void Write(std::string_view aBytes) override;
  // Everything written has reached the kernel.
  bool Flushed() const override { return FUnsent.empty(); }
  // Closes the descriptor.
  void Close() override;
  std::uint16_t LocalPort() const override { return FLocalPort; }

 private:
  void ReadReady();
  void WriteReady();
  void End(int aSocketError);

  int FDescriptor;
  std::uint16_t FLocalPort = 0;
  QSocketNotifier FReadNotifier;
  QSocketNotifier FWriteNotifier;
  std::string FUnsent;
  bool FEnded = false;
};
