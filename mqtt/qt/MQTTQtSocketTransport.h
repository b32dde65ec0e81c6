// TMQTTQtSocketTransport: the link's transport over a Qt socket whose connection stands: a
// QSslSocket once its handshake and the checks of the broker's certificate have passed, and
// plain TCP where the descriptor cannot be taken over (MQTTQtPlainSocket.cpp). The socket stays
// its owner's, which made the connection; the transport only reads, writes and closes it.
#pragma once

#include <QTcpSocket>

#include <cstdint>
#include <string>
#include <string_view>

#include "MQTTQtTransport.h"

class TMQTTQtSocketTransport : public IMQTTQtTransport {
  Q_OBJECT

 public:
  TMQTTQtSocketTransport(QTcpSocket& aSocket, QObject* aParent);

  // Hands the bytes to the socket, which sends them now as far as the kernel takes them.
  void Write(std::string_view aBytes) override;
  // Nothing waits in the socket, encrypted or not.
  bool Flushed() const override;
  // Lets the socket close in order when everything is flushed (a TLS socket tells the peer), or
  // aborts it.
  void Close() override;
  std::uint16_t LocalPort() const override { return FSocket.localPort(); }

 private:
  void ReadReady();
  void Written();
  void StateChanged();
  void End(int aSocketError);

  QTcpSocket& FSocket;
  std::string FReadBuffer;  // memory kept between reads (readAll allocates each time)
  bool FReading = false;    // inside OnData: a nested readyRead leaves the bytes to this read
  bool FEnded = false;
  bool FClosed = false;
};
