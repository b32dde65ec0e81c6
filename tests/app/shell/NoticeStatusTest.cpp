// What the status bar says of the notice channel, from sequences of the client's events: nothing
// while notices arrive, "not connected" once a lost or never-made connection outlasts the grace,
// a refusal at once and until a login succeeds.
#include <QSignalSpy>
#include <QTest>

#include "NoticeStatus.h"

using namespace std::chrono_literals;

namespace {

// Events by name: online, offline, subscribed, refused:<code>, subscribe-refused, subscribe-refused-probably.
void Play(TNoticeStatus& aStatus, const QStringList& anEvents) {
  for (const QString& event : anEvents) {
    if (event == u"online")
      aStatus.Online();
    else if (event == u"offline")
      aStatus.Offline();
    else if (event == u"subscribed")
      aStatus.Subscribed();
    else if (event.startsWith(u"refused:"))
      aStatus.LoginRefused(static_cast<std::uint8_t>(event.mid(8).toInt()));
    else if (event == u"subscribe-refused")
      aStatus.SubscribeRefused(false);
    else if (event == u"subscribe-refused-probably")
      aStatus.SubscribeRefused(true);
    else
      QFAIL(qPrintable(QStringLiteral("unknown event ") + event));
  }
}

}  // namespace

class NoticeStatusTest : public QObject {
  Q_OBJECT

 private slots:
  // Each sequence is played at once; then the grace (1 ms here) has every chance to pass.
  void textOnceTheGraceHasPassed_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("text");
    QTest::newRow("never online") << QStringList{} << NoticeStatusTexts::Offline;
    QTest::newRow("online and subscribed") << QStringList{"online", "subscribed"} << QString();
    QTest::newRow("online, the subscription pending") << QStringList{"online"} << QString();
    QTest::newRow("lost after subscribing") << QStringList{"online", "subscribed", "offline"}
                                            << NoticeStatusTexts::Offline;
    QTest::newRow("lost and back") << QStringList{"online", "subscribed", "offline", "online", "subscribed"}
                                   << QString();
    QTest::newRow("bad password") << QStringList{"refused:4"} << QStringLiteral("通知服务拒绝登录：用户名或密码错误");
    QTest::newRow("refusal outlasts the connection it ended")
        << QStringList{"refused:5", "offline"} << QStringLiteral("通知服务拒绝登录：未获授权");
    QTest::newRow("refusal after being online")
        << QStringList{"online", "subscribed", "offline", "refused:2", "offline"}
        << QStringLiteral("通知服务拒绝登录：客户端标识被拒绝");
    QTest::newRow("unknown refusal code") << QStringList{"refused:9"} << QStringLiteral("通知服务拒绝登录：代码 9");
    QTest::newRow("refusal cleared by a later login")
        << QStringList{"refused:5", "offline", "online", "subscribed"} << QString();
    QTest::newRow("subscription refused") << QStringList{"online", "subscribe-refused"}
                                          << NoticeStatusTexts::SubscribeRefused;
    QTest::newRow("subscription probably refused") << QStringList{"online", "subscribe-refused-probably"}
                                                   << NoticeStatusTexts::SubscribeProbablyRefused;
  }

  void textOnceTheGraceHasPassed() {
    QFETCH(QStringList, events);
    QFETCH(QString, text);
    TNoticeStatus status(1ms);
    QSignalSpy changes(&status, &TNoticeStatus::TextChanged);
    Play(status, events);
    QTest::qWait(50);
    QCOMPARE(status.Text(), text);
    if (!changes.isEmpty()) QCOMPARE(changes.last().at(0).toString(), text);
  }

  // Within the grace a lost connection shows nothing: a reconnection is under way.
  void nothingWithinTheGrace_data() {
    QTest::addColumn<QStringList>("events");
    QTest::newRow("just started") << QStringList{};
    QTest::newRow("just lost") << QStringList{"online", "subscribed", "offline"};
    QTest::newRow("lost twice") << QStringList{"online", "subscribed", "offline", "online", "offline"};
  }

  void nothingWithinTheGrace() {
    QFETCH(QStringList, events);
    TNoticeStatus status(1h);
    QSignalSpy changes(&status, &TNoticeStatus::TextChanged);
    Play(status, events);
    QCoreApplication::processEvents();
    QCOMPARE(status.Text(), QString());
    QCOMPARE(changes.count(), 0);
  }

  // The grace of a lost connection is counted from the loss, not from an earlier one.
  void anotherLossAfterTheTextKeepsItAndTellsOnce() {
    TNoticeStatus status(1ms);
    QSignalSpy changes(&status, &TNoticeStatus::TextChanged);
    QTRY_COMPARE(status.Text(), NoticeStatusTexts::Offline);
    status.Offline();
    status.Offline();
    QTest::qWait(20);
    QCOMPARE(changes.count(), 1);
  }
};

QTEST_GUILESS_MAIN(NoticeStatusTest)
#include "NoticeStatusTest.moc"
