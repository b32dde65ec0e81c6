#include "NotifySession.h"

#include <QCoreApplication>

#include <cstdio>

#include "MQTTQtLink.h"
#include "MQTTQtTimers.h"
#include "NotifyCommands.h"

namespace {
// How long the goodbye may take before the program exits anyway.
constexpr int GoodbyeLimitMs = 3000;
// How long a printed line may wait in the output buffer.
constexpr int FlushDelayMs = 20;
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
  FClient->SetHost(FSettings.Host.toStdString());
  FClient->SetPort(FSettings.Port);
  FClient->SetUsername(FSettings.Username.toStdString());
  FClient->SetPassword(FSettings.Password.toStdString());
  FClient->SetMaxPacketSize(static_cast<std::size_t>(FSettings.MaxPacketSize));

  FDeadlineText = QStringLiteral("broker %1:%2 not reachable within %3 s")
                      .arg(FSettings.Host)
                      .arg(FSettings.Port)
                      .arg(FSettings.TimeoutSeconds);
  FDeadline.setSingleShot(true);
  connect(&FDeadline, &QTimer::timeout, this, [this] { Fail(FDeadlineText); });
  FGoodbyeLimit.setSingleShot(true);
  connect(&FGoodbyeLimit, &QTimer::timeout, this, [this] {
    if (FGoodbyeProves) {
      PrintError(QStringLiteral("the connection did not close within %1 ms after the goodbye").arg(GoodbyeLimitMs));
      Quit(ExitCode::Failure);
      return;
    }
    Quit(FExitCode);
  });
  FFlush.setSingleShot(true);
  FFlush.setInterval(FlushDelayMs);
  connect(&FFlush, &QTimer::timeout, this, [] { std::fflush(stdout); });
}

TNotifySession::~TNotifySession() { std::fflush(stdout); }

int TNotifySession::Run(std::function<void()> anOnline) {
  FClient->OnMon = [this](const std::string& aText) {
    if (FSettings.Verbose) Print("mon: " + aText);
  };
  FClient->OnOnline = std::move(anOnline);
  FClient->OnLoginRefused = [this](std::uint8_t aCode) {
    Fail(QStringLiteral("%1:%2: login refused: %3")
             .arg(FSettings.Host)
             .arg(FSettings.Port)
             .arg(QString::fromStdString(ConnAckText(aCode))));
  };
  FClient->OnFailure = [this](std::int32_t aReason, bool&) { Fail(FailureText(aReason)); };
  FClient->OnOffline = [this](bool aGraceful) {
    if (!FFinishing) return;
    if (FGoodbyeProves && !aGraceful) {
      PrintError(QStringLiteral("the connection ended before the goodbye"));
      Quit(ExitCode::Failure);
      return;
    }
    Quit(FExitCode);
  };
  FDeadline.start(FSettings.TimeoutSeconds * 1000);
  FClient->Activate(true);
  return QCoreApplication::exec();
}

void TNotifySession::Finish(int anExitCode, bool aGoodbyeProves) {
  if (FFinishing) return;
  FFinishing = true;
  FExitCode = anExitCode;
  FGoodbyeProves = aGoodbyeProves;
  FDeadline.stop();
  // Never switch the client off from inside one of its own handlers.
  QTimer::singleShot(0, this, [this] {
    const bool wasOnline = FClient->Online();
    FClient->Activate(false);
    if (wasOnline) {
      FGoodbyeLimit.start(GoodbyeLimitMs);  // OnOffline quits once the link has closed
    } else if (FGoodbyeProves) {
      PrintError(QStringLiteral("the connection ended before the goodbye"));
      Quit(ExitCode::Failure);
    } else {
      Quit(FExitCode);
    }
  });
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
