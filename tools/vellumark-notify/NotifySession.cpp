#include "NotifySession.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>

#include "MQTTQtLink.h"
#include "MQTTQtTimers.h"

namespace {
// How long the goodbye may take before the program exits anyway.
constexpr int GoodbyeLimitMs = 3000;
// How long a printed line may wait in the output buffer.
constexpr int FlushDelayMs = 20;

// "vmn-" and 16 hex digits: within MQTT 3.1's 23 characters, and never met again.
std::string RandomClientId() {
  const quint64 random = QRandomGenerator::system()->generate64();
  return "vmn-" + QByteArray::number(random, 16).rightJustified(16, '0').toStdString();
}
}  // namespace

TNotifySession::TNotifySession(const TSessionSettings& aSettings) : FSettings(aSettings) {
  auto link = std::make_unique<TMQTTQtLink>(TMQTTLinkSecurity{FSettings.Tls, FSettings.CaFile});
  // An error that escaped a handler aborts the connection; the command fails with it.
  link->OnHandlerError = [this](const std::string& aText) { Fail(QString::fromStdString(aText)); };
  // A broker that cannot prove who it is will not prove it on the next attempt either.
  link->OnSecurityFailure = [this](const std::string& aText) {
    Fail(QStringLiteral("%1:%2: %3").arg(FSettings.Host).arg(FSettings.Port).arg(QString::fromStdString(aText)));
  };
  FClient = std::make_unique<TMQTTClient>(std::move(link), std::make_unique<TMQTTQtTimers>());
  // Told apart: a broker that never took the connection, and one that took it but never answered the login.
  FClient->Link->OnConnected = [this, clientConnected = std::move(FClient->Link->OnConnected)](int anError) {
    if (anError == 0) FConnected = true;
    clientConnected(anError);
  };
  FClient->SetClientID(FSettings.ClientId.isEmpty() ? RandomClientId() : FSettings.ClientId.toStdString());
  FClient->SetClean(FSettings.Clean);
  // The client leaves the codec's PINGRESP event to its owner.
  FClient->Parser.OnPingResp = [this] {
    if (FAfterRead) std::exchange(FAfterRead, nullptr)();
  };
  FClient->SetHost(FSettings.Host.toStdString());
  FClient->SetPort(FSettings.Port);
  FClient->SetUsername(FSettings.Username.toStdString());
  FClient->SetPassword(FSettings.Password.toStdString());
  FClient->SetMaxPacketSize(static_cast<std::size_t>(FSettings.MaxPacketSize));

  FDeadline.setSingleShot(true);
  connect(&FDeadline, &QTimer::timeout, this, [this] { Fail(FLoggedIn ? FDeadlineText : UnreachedText()); });
  FGoodbyeLimit.setSingleShot(true);
  connect(&FGoodbyeLimit, &QTimer::timeout, this, [this] { Quit(FExitCode); });
  FFlush.setSingleShot(true);
  FFlush.setInterval(FlushDelayMs);
  connect(&FFlush, &QTimer::timeout, this, [] { std::fflush(stdout); });
}

TNotifySession::~TNotifySession() { std::fflush(stdout); }

int TNotifySession::Run(std::function<void()> anOnline) {
  FClient->OnMon = [this](const std::string& aText) {
    if (FSettings.Verbose) Print("mon: " + aText);
    if (aText.ends_with(TMQTTClient::DowngradedAckText))
      PrintError(QStringLiteral("the broker acknowledged the QoS 2 notice at QoS 1 (it does not offer QoS 2)"));
  };
  FClient->OnOnline = [this, online = std::move(anOnline)] {
    FLoggedIn = true;
    online();
  };
  FClient->OnLoginRefused = [this](std::uint8_t aCode) {
    Fail(QStringLiteral("%1:%2: login refused: %3")
             .arg(FSettings.Host)
             .arg(FSettings.Port)
             .arg(QString::fromStdString(ConnAckText(aCode))));
  };
  FClient->OnFailure = [this](std::int32_t aReason, bool&) { Fail(FailureText(aReason)); };
  FClient->OnOffline = [this](bool) {
    // A PINGRESP proves only what was read on its own connection.
    FAfterRead = nullptr;
    if (FFinishing) {
      Quit(FExitCode);
    } else if (!FAwaited.isEmpty() && FClient->EndedByBroker()) {
      Fail(QStringLiteral("the broker %1:%2 closed the connection after the %3")
               .arg(FSettings.Host)
               .arg(FSettings.Port)
               .arg(FAwaited));
    }
  };
  FDeadline.start(FSettings.TimeoutSeconds * 1000);
  FClient->Activate(true);
  return QCoreApplication::exec();
}

void TNotifySession::Finish(int anExitCode) {
  if (FFinishing) return;
  FFinishing = true;
  FExitCode = anExitCode;
  FDeadline.stop();
  // Never switch the client off from inside one of its own handlers.
  QTimer::singleShot(0, this, [this] {
    const bool wasOnline = FClient->Online();
    FClient->Activate(false);
    if (wasOnline) {
      FGoodbyeLimit.start(GoodbyeLimitMs);  // OnOffline quits once the link has closed
    } else {
      Quit(FExitCode);
    }
  });
}

void TNotifySession::AwaitAnswer(const QString& aPacket, const QString& aLikelyCause) {
  FAwaited = aLikelyCause.isEmpty() ? aPacket : QStringLiteral("%1 (%2)").arg(aPacket, aLikelyCause);
}

void TNotifySession::AfterBrokerRead(std::function<void()> aThen) {
  FAfterRead = std::move(aThen);
  FClient->Ping();
}

QString TNotifySession::UnreachedText() const {
  if (FConnected)
    return QStringLiteral("broker %1:%2 took the connection but did not answer the login within %3 s")
        .arg(FSettings.Host)
        .arg(FSettings.Port)
        .arg(FSettings.TimeoutSeconds);
  return QStringLiteral("broker %1:%2 not reachable within %3 s")
      .arg(FSettings.Host)
      .arg(FSettings.Port)
      .arg(FSettings.TimeoutSeconds);
}

void TNotifySession::Fail(const QString& aMessage, int anExitCode) {
  // Only the first reason is told: what follows from it is no news.
  if (FFinishing) return;
  std::fflush(stdout);
  PrintError(aMessage);
  Finish(anExitCode);
}

QString TNotifySession::FailureText(std::int32_t aReason) {
  switch (aReason) {
    case TMQTTClient::FailureRetriesExhausted:
      return QStringLiteral("the broker did not answer a packet after every retry");
    case TMQTTClient::FailureNoFreeIdentifier:
      return QStringLiteral("no free packet identifier");
    case TMQTTClient::FailurePacketTooLarge:
      return QStringLiteral("the packet is too large for MQTT (a topic, user name or password over 65,535 bytes, "
                            "or a message over 256 MiB)");
    default:
      return QStringLiteral("failure %1").arg(aReason);
  }
}

void TNotifySession::Print(std::string_view aLine, std::string_view aRest) {
  // Only the event loop's thread writes: the stream lock would cost more than the copy.
  fwrite_unlocked(aLine.data(), 1, aLine.size(), stdout);
  fwrite_unlocked(aRest.data(), 1, aRest.size(), stdout);
  putc_unlocked('\n', stdout);
  ScheduleFlush();
}

void TNotifySession::ScheduleFlush() {
  if (!FFlush.isActive()) FFlush.start();
}

void TNotifySession::Quit(int anExitCode) {
  std::fflush(stdout);
  QCoreApplication::exit(anExitCode);
}

void PrintError(const QString& aMessage) {
  std::fprintf(stderr, "vellumark-notify: %s\n", aMessage.toLocal8Bit().constData());
}

QString SubscriptionRefusedText(const std::string& aTopic) {
  return QStringLiteral("the broker refused the subscription to %1 (the account may not read it)")
      .arg(QString::fromStdString(aTopic));
}
