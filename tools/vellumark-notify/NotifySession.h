// TNotifySession: one MQTT client on the Qt event loop for the duration of a
// command, with the parts both commands share: a bounded wait for the broker, the
// exits for a refused login, a refused or failed operation and a connection the
// broker closed before it answered, an orderly goodbye (DISCONNECT, then wait for
// the close), monitor texts on request, and buffered standard output. It logs in
// with a clean session and a fresh random client identifier unless told otherwise.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string_view>

#include "uMQTTComps.h"

// Prints "vellumark-notify: aMessage" on stderr.
void PrintError(const QString& aMessage);
// The failure line of a subscription the broker refused.
QString SubscriptionRefusedText(const std::string& aTopic);

namespace ExitCode {
constexpr int Ok = 0;
constexpr int Failure = 1;  // broker unreachable, login refused, exchange not completed
constexpr int Usage = 2;    // bad arguments
}  // namespace ExitCode

struct TSessionSettings {
  QString Host = QStringLiteral("127.0.0.1");
  quint16 Port = 1883;
  QString Username;
  QString Password;
  QString ClientId;   // empty: a fresh random one
  bool Clean = true;  // false keeps the session on the broker between connections
  int TimeoutSeconds = 10;
  int MaxPacketSize = 16 << 20;
  bool Tls = false;
  QString CaFile;  // PEM authorities for TLS; empty: the system's
  bool Verbose = false;
};

class TNotifySession : public QObject {
  Q_OBJECT

 public:
  explicit TNotifySession(const TSessionSettings& aSettings);
  ~TNotifySession() override;

  TMQTTClient& Client() { return *FClient; }
  const TSessionSettings& Settings() const { return FSettings; }

  // Switches the client on and runs the event loop until Finish or Fail; returns the exit code.
  // anOnline runs at every accepted login. A refused login and every OnFailure
  // end the command with ExitCode::Failure and one line that says why.
  int Run(std::function<void()> anOnline);
  // The command is done: goodbye to the broker, then exit with anExitCode.
  void Finish(int anExitCode);
  // aPacket went out and the command waits for its answer: should the broker close the
  // connection first, the command fails with "...closed the connection after the aPacket"
  // and aLikelyCause. Answered() ends the wait.
  void AwaitAnswer(const QString& aPacket, const QString& aLikelyCause);
  void Answered() { FAwaited.clear(); }
  // Sends PINGREQ and runs aThen at its PINGRESP: the broker has read everything sent before.
  void AfterBrokerRead(std::function<void()> aThen);
  // Prints "vellumark-notify: aMessage" on stderr and finishes with anExitCode.
  void Fail(const QString& aMessage, int anExitCode = ExitCode::Failure);
  // The deadline for reaching the broker no longer applies.
  void ReachedBroker() { FDeadline.stop(); }
  // What the failure line says when the deadline runs out from now on.
  void SetDeadlineText(const QString& aText) { FDeadlineText = aText; }
  // Writes one line, aLine then aRest, to standard output; flushed within a few
  // milliseconds, so a flood costs a few writes per second rather than one per message.
  void Print(std::string_view aLine, std::string_view aRest = {});

 private:
  static QString FailureText(std::int32_t aReason);
  // Why the broker was not reached by the deadline.
  QString UnreachedText() const;
  void Quit(int anExitCode);
  void ScheduleFlush();

  TSessionSettings FSettings;
  std::unique_ptr<TMQTTClient> FClient;
  QTimer FDeadline;
  QTimer FGoodbyeLimit;
  QTimer FFlush;  // flushes standard output shortly after a line was written
  QString FDeadlineText;  // once logged in
  std::function<void()> FAfterRead;  // runs at the next PINGRESP
  QString FAwaited;       // the packet whose answer the command waits for, and what its loss means
  bool FConnected = false;  // a TCP (or TLS) connection was made at least once
  bool FLoggedIn = false;   // a login was accepted at least once
  bool FFinishing = false;
  int FExitCode = ExitCode::Ok;
};
