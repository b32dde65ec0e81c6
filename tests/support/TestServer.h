// The end-to-end tests' web server: http_server.py on a loopback port, with every request path
// it has seen. Started and stopped by the test; it also stops itself after a bounded lifetime.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTest>

class TTestServer {
 public:
  // Only a guard against a test that dies without stopping it: a whole suite on a busy machine
  // must end well within it.
  static constexpr int LifetimeSeconds = 1800;

  // aPort 0 picks a free port.
  bool Start(const QString& aRoot, quint16 aPort = 0) {
    FProcess.setProgram(QStringLiteral("python3"));
    FProcess.setArguments({QStringLiteral(VELLUMARK_E2E_SERVER), "--root", aRoot, "--port", QString::number(aPort),
                           "--lifetime", QString::number(LifetimeSeconds)});
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&FProcess, &QProcess::readyReadStandardOutput, [this] { ReadLines(); });
    FProcess.start();
    if (!FProcess.waitForStarted(10000)) return false;
    return QTest::qWaitFor([this] { return FPort != 0; }, 20000);
  }
  ~TTestServer() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) FProcess.kill();
    FProcess.waitForFinished(5000);
  }

  quint16 Port() const { return FPort; }
  QString Base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(FPort); }
  // Request paths (with query) in arrival order.
  const QStringList& Requests() const { return FRequests; }
  bool Saw(const QString& aPath) const { return FRequests.contains(aPath); }

 private:
  void ReadLines() {
    while (FProcess.canReadLine()) {
      const QString line = QString::fromUtf8(FProcess.readLine()).trimmed();
      if (line.startsWith(QStringLiteral("PORT ")))
        FPort = line.mid(5).toUShort();
      else if (line.startsWith(QStringLiteral("GET ")))
        FRequests << line.mid(4);
    }
  }

  QProcess FProcess;
  quint16 FPort = 0;
  QStringList FRequests;
};
