// TMQTTQtLink: the client's TCP link over QTcpSocket. Connection, data and
// closure reach the client as IMQTTLink events on the thread that owns the link.
// It never lets an exception from a client handler into Qt's event loop: such an
// error is reported with qWarning and aborts the connection, which then reports
// itself closed.
#pragma once

#include <QObject>
#include <QTcpSocket>

#include <string>

#include "MQTTLink.h"

class TMQTTQtLink : public QObject, public IMQTTLink {
  Q_OBJECT

 public:
  // Error codes passed to OnConnected/OnClosed: 0 is success, otherwise the
  // socket's error + 1 (QAbstractSocket numbers its errors from 0), or
  // ClosedByOwner when the link was closed on request.
  static constexpr int ClosedByOwner = -2;
  static int ErrorCode(QAbstractSocket::SocketError anError);

  explicit TMQTTQtLink(QObject* aParent = nullptr);
  ~TMQTTQtLink() override;

  void Connect(const std::string& aHost, std::uint16_t aPort) override;
  TState State() const override;
  void Send(std::string_view aBytes) override;
  void CloseDelayed() override;
  void Close() override;
  std::uint16_t LocalPort() const override;

  // The socket's own description of its last error, for diagnostics.
  QString ErrorString() const { return FSocket->errorString(); }

 private:
  void SocketConnected();
  void SocketReadyRead();
  // Raises the end of an attempt or of a session once the socket is unconnected.
  void Settle();
  // Runs a client handler; an exception is reported and aborts the connection.
  template <class TCall>
  void Guarded(const char* anEvent, TCall&& aCall);
  void Abort();
  void PerformDelayedClose();
  void FlushPending();

  QTcpSocket* FSocket;  // owned through the Qt parent
  bool FAttemptPending = false;  // Connect called, OnConnected not raised yet
  bool FSessionOpen = false;     // OnConnected(0) raised, OnClosed not yet
  bool FClosingOnRequest = false;  // the end about to be raised was asked for
  bool FInConnect = false;
  bool FInReadEvent = false;  // packets sent now leave when the data event is done
  bool FFlushQueued = false;
  std::string FPending;       // packets sent and not yet handed to the socket
  std::string FReadBuffer;    // received bytes of the current data event
  unsigned FSessionNumber = 0;
};
