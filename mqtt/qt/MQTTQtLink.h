// TMQTTQtLink: the client's TCP link. A QTcpSocket makes the connection (name lookup,
// every address tried); with TLS a QSslSocket, and the connection counts as made only once the
// handshake and the checks of the broker's certificate have passed. Once it stands, one
// transport (MQTTQtTransport.h) carries its bytes: the adopted descriptor for plain TCP on POSIX
// systems, the socket itself for TLS. The link keeps the phases of attempt and session; it
// reads and writes through the transport alone. Connection, data and closure reach the client
// as IMQTTLink events on the thread that owns the link.
// It never lets an exception from a client handler into Qt's event loop: such an
// error is reported with qWarning and aborts the connection, which then reports
// itself closed.
//
// Every attempt and every session ends exactly once, and its end is raised before
// anything of the next attempt: Connect first ends whatever is still under way. A
// requested close raises the session's end as soon as it is performed; the transport
// then hands its last bytes to the peer on its own, for a bounded time, which the
// next Connect cuts short.
#pragma once

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <string>

#include "MQTTLink.h"
#include "MQTTQtTls.h"
#include "MQTTQtTransport.h"

class TMQTTQtLink : public QObject, public IMQTTLink {
  Q_OBJECT

 public:
  // Error codes passed to OnConnected/OnClosed: 0 is success, otherwise the
  // socket's error + 1 (QAbstractSocket numbers its errors from 0), or
  // ClosedByOwner when the link was closed on request.
  static constexpr int ClosedByOwner = -2;
  static int ErrorCode(QAbstractSocket::SocketError anError);

  explicit TMQTTQtLink(TMQTTLinkSecurity aSecurity = {}, QObject* aParent = nullptr);
  ~TMQTTQtLink() override;

  void Connect(const std::string& aHost, std::uint16_t aPort) override;
  TState State() const override;
  void Send(std::string_view aBytes) override;
  void CloseDelayed() override;
  void Close() override;
  std::uint16_t LocalPort() const override;
  std::string FailureText() const override { return FFailureText.toStdString(); }

  // Told of an error that escaped a client handler, before the connection is
  // aborted; unset, the error goes to qWarning.
  std::function<void(const std::string& aText)> OnHandlerError;
  // Told why a TLS attempt failed (the same words as FailureText), before the attempt's end.
  std::function<void(const std::string& aText)> OnSecurityFailure;

 private:
  enum class TPhase {
    Idle,        // nothing under way, nothing owed
    Connecting,  // Connect called, OnConnected not raised yet
    Open,        // OnConnected(0) raised, the end not yet
    Closing,     // the end raised on request; the transport still hands its last bytes to the peer
  };

  // The connection stands (plain TCP: made; TLS: the handshake and the checks passed); aTransport,
  // when there is one, carries it from now on.
  void TakeOver(IMQTTQtTransport* aTransport);
  // The received bytes of one read, to the client; the answers leave together afterwards.
  void DataArrived(std::string_view aBytes);
  void TransportEnded(int aSocketError);
  // Ends the transport at once, if there is one.
  void ReleaseTransport();
  // TLS: the handshake is done and Qt has verified the chain and the name.
  void SocketEncrypted();
  // TLS: the reason a failing attempt will be told with, kept from the first that is known.
  void NoteFailure(const QString& aText);
  // Ends the attempt now with the reason given.
  void FailAttempt(const QString& aText);
  // Raises the end of an attempt once its socket is unconnected.
  void Settle();
  // Raises what the end of anEnded owes the client: OnConnected for an attempt, then
  // OnClosed; nothing for Idle, nor for Closing, whose end was raised when it began.
  void RaiseEnd(TPhase anEnded, int aCode);
  // Runs a client handler; an exception is reported and aborts the connection.
  template <class TCall>
  void Guarded(const char* anEvent, TCall&& aCall);
  // Ends at once whatever is under way, as if on request.
  void ReportHandlerError(const char* anEvent, const char* aWhat);
  void Abort();
  // Aborts the socket quietly and forgets what was under way; returns the phase left.
  TPhase Drop();
  void PerformDelayedClose();
  void FlushPending();

  TMQTTLinkSecurity FSecurity;
  QTcpSocket* FSocket;  // makes the connections; a QSslSocket with TLS; owned through the Qt parent
  IMQTTQtTransport* FTransport = nullptr;  // the connection once it stands; owned through the Qt parent
  QTimer* FHandshakeLimit = nullptr;  // TLS only: a peer that never completes the handshake
  QString FFailureText;               // why the attempt of the moment failed, when more is known
  TPhase FPhase = TPhase::Idle;
  unsigned FSessionNumber = 0;  // told to delayed work, which must not touch a later attempt
  bool FInConnect = false;      // a failure of the attempt found inside Connect is raised after it
  bool FInReadEvent = false;    // packets sent now leave when the data event is done
  bool FFlushQueued = false;
  std::string FPending;       // packets sent and not yet handed to the transport
};
