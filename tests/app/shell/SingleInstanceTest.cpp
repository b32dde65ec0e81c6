// One copy per user: the first claim listens, a later one asks it to come forward and is told to
// end; once the first has gone, or left only a dead socket behind, the next claim wins.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "SingleInstance.h"

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FDir;
  QString Address() const { return FDir.filePath(QStringLiteral("vellumark.instance")); }

 private slots:
  void laterCopiesAskTheFirstToComeForwardAndEnd() {
    auto first = std::make_unique<TSingleInstance>(Address());
    QVERIFY(first->Claim());
    QSignalSpy asked(first.get(), &TSingleInstance::ActivationRequested);
    TSingleInstance second(Address());
    QVERIFY(!second.Claim());
    QTRY_COMPARE(asked.count(), 1);
    TSingleInstance third(Address());
    QVERIFY(!third.Claim());
    QTRY_COMPARE(asked.count(), 2);

    first.reset();
    TSingleInstance next(Address());
    QVERIFY2(next.Claim(), "the first copy has ended: the next one runs");
  }

  // A copy that was killed leaves its socket file, with nobody listening on it.
  void deadCopysSocketIsTakenOver() {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])"),
                  Address()});
    QVERIFY(python.waitForFinished(10000));
    QCOMPARE(python.exitCode(), 0);
    QVERIFY(QFile::exists(Address()));

    TSingleInstance first(Address());
    QVERIFY(first.Claim());
    QSignalSpy asked(&first, &TSingleInstance::ActivationRequested);
    TSingleInstance second(Address());
    QVERIFY(!second.Claim());
    QTRY_COMPARE(asked.count(), 1);
  }

  void otherUsersOrFoldersDoNotMeet() {
    TSingleInstance first(Address());
    QVERIFY(first.Claim());
    QTemporaryDir other;
    TSingleInstance elsewhere(other.filePath(QStringLiteral("vellumark.instance")));
    QVERIFY(elsewhere.Claim());
  }

  void defaultAddressLiesInTheUsersRuntimeFolder() {
    const QString address = TSingleInstance::DefaultAddress();
    QVERIFY2(address.endsWith(QStringLiteral("/vellumark.instance")), qPrintable(address));
    QVERIFY2(QFileInfo(address).isAbsolute(), qPrintable(address));
  }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
