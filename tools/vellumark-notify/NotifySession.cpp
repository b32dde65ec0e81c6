#include "NotifySession.h"

#include <QCoreApplication>

#include <cstdio>

#include "MQTTQtClient.h"

namespace {
// How long the goodbye may take before the program exits anyway.
constexpr int GoodbyeLimitMs = 3000;
// How long a printed line may wait in the output buffer.
constexpr int FlushDelayMs = 20;
}  // namespace

TNotifySession::TNotifySession(const TSessionSettings& aSettings)
    : FSettings(aSettings), FClient(NewQtMQTTClient()) {
  FClient->SetHost(FSettings.Host.toStdString());
  FClient->SetPort(FSettings.Port);
  FClient->SetUsername(FSettings.Username.toStdString());
  FClient->SetPassword(FSettings.Password.toStdString());

  FDeadline.setSingleShot(true);
  connect(&FDeadline, &QTimer::timeout, this, [this] {
    Fail(QStringLiteral("broker %1:%2 not reachable within %3 s")
             .arg(FSettings.Host)
             .arg(FSettings.Port)
             .arg(FSettings.TimeoutSeconds));
  });
  FGoodbyeLimit.setSingleShot(true);
  connect(&FGoodbyeLimit, &QTimer::timeout, this, [this] { Quit(FExitCode); });
  FFlush.setSingleShot(true);
  FFlush.setInterval(FlushDelayMs);
  connect(&FFlush, &QTimer::timeout, this, [] { std::fflush(stdout); });
}

TNotifySession::~TNotifySession() { std::fflush(stdout); }

int TNotifySession::Run(std::function<void()> anOnline, std::function<void()> aMonitor) {
  FClient->OnMon = [this, aMonitor = std::move(aMonitor)](const std::string& aText) {
    if (aText.rfind("Connection ", 0) == 0) FLastConnectionText = QString::fromStdString(aText);
    if (FSettings.Verbose) Print("mon: " + aText);
    if (aMonitor) aMonitor();
  };
  FClient->OnOnline = std::move(anOnline);
  FClient->OnEnableChange = [this] {
    // Switched off without being asked: the broker refused the login.
    if (!FClient->Enabled() && !FFinishing) {
      const QString reason = FLastConnectionText.isEmpty() ? QStringLiteral("login refused") : FLastConnectionText;
      Fail(QStringLiteral("%1:%2: %3").arg(FSettings.Host).arg(FSettings.Port).arg(reason));
    }
  };
  FClient->OnOffline = [this](bool) {
    if (FFinishing) Quit(FExitCode);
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
    if (wasOnline)
      FGoodbyeLimit.start(GoodbyeLimitMs);  // OnOffline quits once the link has closed
    else
      Quit(FExitCode);
  });
}

void TNotifySession::Fail(const QString& aMessage, int anExitCode) {
  std::fflush(stdout);
  std::fprintf(stderr, "vellumark-notify: %s\n", aMessage.toLocal8Bit().constData());
  Finish(anExitCode);
}

void TNotifySession::Print(std::string_view aLine) {
  // Only the event loop's thread writes: the stream lock would cost more than the copy.
  fwrite_unlocked(aLine.data(), 1, aLine.size(), stdout);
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
