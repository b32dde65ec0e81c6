// Notices end to end: the real main window and popup under the virtual display, wired as the
// program wires them, the real browser engine, a real mosquitto on a free loopback port, notices
// published by the mosquitto command-line client, and the demo site served on loopback for the
// link. Addresses handed to the default browser are caught by a URL handler, no browser starts.
// The client's kept identifier lives in a temporary data folder; another copy of the client
// runs as the identity probe, in a process of its own.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <memory>
#include <string>
#include <vector>

#include "ClientIdentity.h"
#include "DataHome.h"
#include "EventWait.h"
#include "GbkLocale.h"
#include "MessageBoxAnswer.h"
#include "Mosquitto.h"
#include "Processes.h"
#include "TestCertificates.h"
#include "StartUp.h"
#include "TestServer.h"
#include "Unit_Main.h"
#include "Unit_Msg.h"
#include "WindowWiring.h"

using namespace std::chrono_literals;
using TestSupport::Hex;
using TestSupport::TChildProcess;
using TestSupport::TMosquitto;
using TestSupport::TMosquittoOptions;

namespace {

constexpr int DeliveryTimeoutMs = 20000;
// A restarted broker is found again within the client's reconnect pause (5 to 7 s), plus slack.
constexpr int ReconnectTimeoutMs = 30000;
constexpr int PageTimeoutMs = 45000;

int Count(const std::string& aText, const std::string& aNeedle) {
  int count = 0;
  for (std::size_t at = aText.find(aNeedle); at != std::string::npos; at = aText.find(aNeedle, at + 1)) ++count;
  return count;
}

// Stands in for the user's default browser: records what it was asked to open.
class TBrowserCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Opened;

 public slots:
  void Open(const QUrl& anUrl) { Opened << anUrl; }
};

}  // namespace

class NoticesEndToEndTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() { StartUp::PrepareProcess(); }

 private:
  // First: no window may find the real user's data folder.
  TestSupport::TDataHome FDataHome;
  std::unique_ptr<TMosquitto> FBroker;
  std::unique_ptr<QTemporaryDir> FAppDir;
  std::unique_ptr<TForm_Main> FMain;
  std::unique_ptr<TForm_Msg> FMsg;
  // Per test: the server stops itself after a bounded lifetime.
  std::unique_ptr<TTestServer> FSite;
  TBrowserCatcher FBrowser;
  int FDelivered = 0;
  std::vector<std::string> FPayloads;
  TMainSettings FSettings;

  // The main window as the program builds it, its client pointed at this test's broker.
  void StartProgram(TMosquittoOptions anOptions = {}, const QByteArray& aMoreConfig = {}) {
    FBroker = std::make_unique<TMosquitto>(anOptions);
    FAppDir = std::make_unique<QTemporaryDir>();
    QFile config(FAppDir->filePath(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[config]\r\nsign=e2e-notices\r\nname=Notices\r\n" + aMoreConfig);
    config.close();
    OpenMainWindow();
  }

  // Builds the main window again, as the program's next start does, with the same broker and folders.
  void OpenMainWindow() {
    const int subscribed = Count(FBroker->Log(), "Sending SUBACK to CID");
    FSettings.BrokerPort = FBroker->Port();
    FMain = std::make_unique<TForm_Main>(FAppDir->path(), nullptr, FSettings);
    FMsg = std::make_unique<TForm_Msg>();
    ConnectWindows(*FMain, *FMsg);
    // No event has run yet, so nothing has been delivered before the count starts.
    auto handler = FMain->MQTTClient1->OnMsg;
    FMain->MQTTClient1->OnMsg = [this, handler](const std::string& aTopic, const std::string& aMessage,
                                                TMQTTQOSType aQos, bool aRetained) {
      ++FDelivered;
      FPayloads.push_back(aMessage);
      handler(aTopic, aMessage, aQos, aRetained);
    };
    FMain->show();
    QVERIFY2(WaitForSubscriptions(subscribed + 1), FBroker->Log().c_str());
  }

  // Closes the main window as the program's end does, and waits until the broker has seen it go.
  void CloseMainWindow() {
    const std::string id = FMain->MQTTClient1->ClientID();
    FMain.reset();
    QVERIFY2(TestSupport::WaitUntil([&] { return FBroker->LogContains("Client " + id + " disconnected."); }, 10s),
             FBroker->Log().c_str());
  }

  bool WaitForSubscriptions(int aCount) {
    return TestSupport::WaitUntil([&] { return Count(FBroker->Log(), "Sending SUBACK to CID") >= aCount; },
                                  std::chrono::milliseconds(ReconnectTimeoutMs));
  }

  void Publish(const std::string& aPayload, int aQos, bool aRetain = false) {
    const auto result = TestSupport::MosquittoPub(FBroker->Port(), "/velum", aPayload, aQos, aRetain);
    QVERIFY2(result.ExitCode == 0, result.Err.c_str());
  }

  // mosquitto_pub reads the payload from its input: a command line holds no more than 128 KiB.
  void PublishFromInput(const std::string& aPayload, int aQos) {
    const auto result =
        TestSupport::RunProcess({"mosquitto_pub", "-V", "mqttv31", "-h", "127.0.0.1", "-p", std::to_string(FBroker->Port()),
                                 "-t", "/velum", "-q", std::to_string(aQos), "-s"},
                                30s, aPayload);
    QVERIFY2(result.ExitCode == 0, result.Err.c_str());
  }

  // Publishes and waits until the client has handed the message to the window.
  void Deliver(const std::string& aPayload, int aQos, bool aRetain = false) {
    const int before = FDelivered;
    Publish(aPayload, aQos, aRetain);
    QVERIFY2(TestSupport::WaitUntil([&] { return FDelivered > before; }, std::chrono::milliseconds(DeliveryTimeoutMs)),
             ("payload " + Hex(aPayload)).c_str());
  }

  void Screenshot(QWidget* aWidget, const QString& aName) {
    QDir().mkpath(QStringLiteral(VELLUMARK_E2E_SHOTS));
    const QString path = QDir(QStringLiteral(VELLUMARK_E2E_SHOTS)).filePath(aName);
    QVERIFY2(aWidget->grab().save(path), qPrintable(path));
  }

 private slots:
  void initTestCase() {
    for (const char* scheme : {"http", "https"})
      QDesktopServices::setUrlHandler(scheme, &FBrowser, "Open");
  }

  void cleanupTestCase() {
    for (const char* scheme : {"http", "https"})
      QDesktopServices::unsetUrlHandler(scheme);
  }

  void init() {
    FBrowser.Opened.clear();
    FSite = std::make_unique<TTestServer>();
    QVERIFY(FSite->Start(QStringLiteral(VELLUMARK_DEMO_SITE)));
    FSettings = TMainSettings::Compiled();
    FSettings.HomeBaseUrl = FSite->Base();
    FDelivered = 0;
    FPayloads.clear();
  }

  void cleanup() {
    FMain.reset();
    FMsg.reset();
    FBroker.reset();
    FAppDir.reset();
    FSite.reset();
  }

  // The program built for a TLS broker: the notice comes over a verified TLS link.
  void noticeOverTlsReachesThePopup() {
    const TestSupport::TTestCertificates certificates;
    TMosquittoOptions options;
    options.Tls = certificates.Broker();
    FSettings.BrokerSecurity = {true, QString::fromStdString(certificates.Authority())};
    StartProgram(options);
    const int before = FDelivered;
    const auto published = TestSupport::MosquittoPub(FBroker->Port(), "/velum",
                                                     R"({"title":"加密通知","content":"TLS","ismore":false})", 1, false,
                                                     {"--cafile", certificates.Authority()});
    QVERIFY2(published.ExitCode == 0, published.Err.c_str());
    QVERIFY2(TestSupport::WaitUntil([&] { return FDelivered > before; }, std::chrono::milliseconds(DeliveryTimeoutMs)),
             FBroker->Log().c_str());
    QVERIFY(FMsg->isVisible());
    QCOMPARE(FMsg->windowTitle(), QStringLiteral("加密通知"));
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("TLS"));
  }

  void noticeAtEachQosFillsAndShowsThePopup_data() {
    QTest::addColumn<int>("qos");
    QTest::newRow("QoS 0") << 0;
    QTest::newRow("QoS 1") << 1;
    QTest::newRow("QoS 2") << 2;
  }

  void noticeAtEachQosFillsAndShowsThePopup() {
    QFETCH(int, qos);
    StartProgram();
    QVERIFY(!FMsg->isVisible());
    Deliver(R"({"title":"系统通知","content":"服务将于今晚 22:00 维护，预计 30 分钟。","ismore":true})", qos);
    QVERIFY(FMsg->isVisible());
    QCOMPARE(FMsg->windowTitle(), QStringLiteral("系统通知"));
    QCOMPARE(FMsg->CaptionTitle()->text(), QStringLiteral("系统通知"));
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("服务将于今晚 22:00 维护，预计 30 分钟。"));
    QVERIFY(FMsg->bsSkinLinkLabel1->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(FMsg.get()));
    Screenshot(FMsg.get(), QStringLiteral("popup-qos%1.png").arg(qos));
    // The broker handed it to the program at the QoS it was published with.
    const std::string log = FBroker->Log();
    const std::string sent = "Sending PUBLISH to " + FMain->MQTTClient1->ClientID() + " (d0, q" + std::to_string(qos);
    QVERIFY2(log.find(sent) != std::string::npos, log.c_str());
  }

  void laterNoticeWithoutMoreHidesTheLinkAndReplacesTheTexts() {
    StartProgram();
    std::string longContent;
    for (int i = 1; i <= 40; ++i) longContent += "第" + std::to_string(i) + "行通知内容，较长的文字会在标签内换行。 ";
    Deliver(R"({"title":"一","content":")" + longContent + R"(","ismore":true})", 2);
    QVERIFY(FMsg->bsSkinLinkLabel1->isVisible());
    QCOMPARE(FMsg->Label1->size(), QSize(342, 150));
    QVERIFY(QTest::qWaitForWindowExposed(FMsg.get()));
    Screenshot(FMsg.get(), QStringLiteral("popup-long.png"));
    Deliver(R"({title:'二',content:'第二条',ismore:false} and trailing text)", 2);
    QVERIFY(FMsg->isVisible());
    QCOMPARE(FMsg->windowTitle(), QStringLiteral("二"));
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("第二条"));
    QVERIFY(!FMsg->bsSkinLinkLabel1->isVisible());
    Screenshot(FMsg.get(), QStringLiteral("popup-no-link.png"));
  }

  void htmlPayloadIsShownAsCharacters() {
    StartProgram();
    Deliver(R"({"title":"<b>标题</b>","content":"<h1>大字</h1><a href='http://x/'>链接</a> &lt;","ismore":0})", 1);
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("<h1>大字</h1><a href='http://x/'>链接</a> &lt;"));
    QCOMPARE(FMsg->CaptionTitle()->text(), QStringLiteral("<b>标题</b>"));
    QCOMPARE(FMsg->Label1->textFormat(), Qt::PlainText);
    QVERIFY(!FMsg->bsSkinLinkLabel1->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(FMsg.get()));
    Screenshot(FMsg.get(), QStringLiteral("popup-html.png"));
  }

  void payloadThatIsNoJsonObjectShowsNothing_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("plain text") << QByteArray("hello, not json");
    QTest::newRow("array") << QByteArray(R"([{"title":"t"}])");
    QTest::newRow("cut short") << QByteArray(R"({"title":"t","content":)");
    QTest::newRow("ten thousand brackets") << QByteArray(10000, '[');
  }

  void payloadThatIsNoJsonObjectShowsNothing() {
    QFETCH(QByteArray, payload);
    StartProgram();
    Deliver(payload.toStdString(), 2);
    QVERIFY(!FMsg->isVisible());
    // The client stays healthy: the next good notice is shown.
    Deliver(R"({"title":"ok","content":"after","ismore":false})", 2);
    QVERIFY(FMsg->isVisible());
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("after"));
  }

  void gbkNoticeUnderAGbkLocaleShowsItsChineseText() {
    ScopedGbkCtype gbk;
    if (!gbk.Active()) QSKIP("no zh_CN.GBK locale could be built");
    StartProgram();
    // {"title":"通知","content":"内容","ismore":true} in GBK, as a sender on a GBK machine writes it
    Deliver("{\"title\":\"\xCD\xA8\xD6\xAA\",\"content\":\"\xC4\xDA\xC8\xDD\",\"ismore\":true}", 2);
    QCOMPARE(FMsg->windowTitle(), QStringLiteral("通知"));
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("内容"));
    QVERIFY(FMsg->bsSkinLinkLabel1->isVisible());
  }

  void everyReconnectionRenewsTheSubscriptionAndNoticesKeepArriving() {
    StartProgram();
    for (int restart = 1; restart <= 3; ++restart) {
      FBroker->Stop();
      FBroker->Start();
      QVERIFY2(WaitForSubscriptions(1 + restart), FBroker->Log().c_str());
      const std::string content = "after restart " + std::to_string(restart);
      Deliver(R"({"title":"restart","content":")" + content + R"(","ismore":false})", 2);
      QCOMPARE(FMsg->Label1->text(), QString::fromStdString(content));
    }
    const std::string log = FBroker->Log();
    QCOMPARE(Count(log, "Received SUBSCRIBE from CID"), 4);  // the first login and one per restart
    QCOMPARE(Count(log, "/velum (QoS 2)"), 4);
  }

  void retainedNoticeIsShownAgainAfterAReconnection() {
    TMosquittoOptions options;
    options.Persistence = true;  // the retained message survives the broker's restart
    StartProgram(options);
    Deliver(R"({"title":"置顶","content":"保留的通知","ismore":true})", 1, true);
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("保留的通知"));
    QTest::keyClick(FMsg.get(), Qt::Key_Escape);
    QVERIFY(!FMsg->isVisible());

    const int before = FDelivered;
    FBroker->Stop();
    FBroker->Start();
    QVERIFY2(WaitForSubscriptions(2), FBroker->Log().c_str());
    QVERIFY(TestSupport::WaitUntil([&] { return FDelivered > before; }, std::chrono::milliseconds(DeliveryTimeoutMs)));
    QVERIFY(FMsg->isVisible());
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("保留的通知"));
  }

  void moreLinkOpensTheHomeSiteHereOtherSitesInTheBrowserAndElseTheHomeAddress_data() {
    // "{site}" stands for the test's web server (the home site), "{port}" for its port.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expectedPath");  // the request the main window makes; empty for the browser
    QTest::newRow("home site") << QStringLiteral("{site}page2.html") << QStringLiteral("/page2.html");
    QTest::newRow("no address") << QString() << QStringLiteral("/?e2e-notices");
    QTest::newRow("javascript refused") << QStringLiteral("javascript:document.title='pwned'")
                                        << QStringLiteral("/?e2e-notices");
    QTest::newRow("file refused") << QStringLiteral("file:///etc/passwd") << QStringLiteral("/?e2e-notices");
    QTest::newRow("other host") << QStringLiteral("http://localhost:{port}/page2.html") << QString();
    QTest::newRow("other port") << QStringLiteral("http://127.0.0.1:1/page2.html") << QString();
    QTest::newRow("https on the home host") << QStringLiteral("https://127.0.0.1:{port}/page2.html") << QString();
    QTest::newRow("home as user info") << QStringLiteral("http://127.0.0.1:{port}@evil.example/") << QString();
  }

  void moreLinkOpensTheHomeSiteHereOtherSitesInTheBrowserAndElseTheHomeAddress() {
    QFETCH(QString, url);
    QFETCH(QString, expectedPath);
    StartProgram();
    QTRY_VERIFY_WITH_TIMEOUT(FMain->Chromium1->title() == QStringLiteral("Korvane 演示站点"), PageTimeoutMs);
    // Away from home first, so that opening the home address is a visible step.
    const QUrl away(FSite->Base() + QStringLiteral("frame.html"));
    FMain->Chromium1->load(away);
    QTRY_COMPARE_WITH_TIMEOUT(FMain->Chromium1->title(), QStringLiteral("框架"), PageTimeoutMs);
    const qsizetype seen = FSite->Requests().size();

    QString payload = QStringLiteral(R"({"title":"更多","content":"点击查看更多","ismore":true)");
    url.replace(QStringLiteral("{site}"), FSite->Base()).replace(QStringLiteral("{port}"), QString::number(FSite->Port()));
    if (!url.isEmpty()) payload += QStringLiteral(R"(,"url":"%1")").arg(url);
    payload += u'}';
    Deliver(payload.toStdString(), 2);
    QVERIFY(QTest::qWaitForWindowExposed(FMsg.get()));
    QSignalSpy loads(FMain->Chromium1, &QWebEngineView::loadStarted);
    QTest::mouseClick(FMsg->bsSkinLinkLabel1, Qt::LeftButton);

    if (expectedPath.isEmpty()) {
      QCOMPARE(FBrowser.Opened, QList<QUrl>({QUrl(url)}));
      QTest::qWait(1000);  // a load started by mistake reaches the site well within this
      QCOMPARE(loads.count(), 0);
      QCOMPARE(FMain->Chromium1->url(), away);
      const QStringList since = FSite->Requests().mid(seen);
      QVERIFY2(!since.contains(QStringLiteral("/page2.html")), qPrintable(since.join(u' ')));
      return;
    }
    QVERIFY(FBrowser.Opened.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(FSite->Requests().mid(seen).contains(expectedPath), PageTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(FMain->Chromium1->url().toString().endsWith(expectedPath.mid(1)), PageTimeoutMs);
    QVERIFY(FMain->isVisible());
    QVERIFY(FMain->Chromium1->title() != QStringLiteral("pwned"));
  }

  void clientLogsInWithTheIdentifierKeptInTheUsersDataFolder() {
    StartProgram();
    const QString folder = TClientIdentity::DefaultFolder();
    QVERIFY2(folder.startsWith(FDataHome.Path()), qPrintable(folder));
    QFile kept(QDir(folder).filePath(TClientIdentity::FileName));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const std::string id = kept.readAll().toStdString();
    QVERIFY2(TClientIdentity::IsClientID(id), id.c_str());
    QCOMPARE(FMain->MQTTClient1->ClientID(), id);
    QVERIFY2(FBroker->LogContains("as " + id + " (p1, c0, k10)"), FBroker->Log().c_str());
  }

  void noticesPublishedWhileTheProgramWasClosedArriveAtItsNextStart() {
    TMosquittoOptions options;
    options.Persistence = true;
    StartProgram(options);
    const std::string id = FMain->MQTTClient1->ClientID();
    CloseMainWindow();

    const std::string first = R"({"title":"离线一","content":"QoS 1","ismore":false})";
    const std::string second = R"({"title":"离线二","content":"QoS 2","ismore":false})";
    Publish(first, 1);
    Publish(second, 2);
    // The session and its queue outlive the broker's restart too.
    FBroker->Stop();
    FBroker->Start();

    OpenMainWindow();
    QCOMPARE(FMain->MQTTClient1->ClientID(), id);
    const auto limit = std::chrono::milliseconds(DeliveryTimeoutMs);
    QVERIFY2(TestSupport::WaitUntil([&] { return FPayloads.size() >= 2; }, limit), FBroker->Log().c_str());
    QCOMPARE(FPayloads, (std::vector<std::string>{first, second}));
    // The backlog is kept whole: the newest shows, the one before it a page away.
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("QoS 2"));
    QCOMPARE(FMsg->PositionLabel->text(), QStringLiteral("1 / 2"));
    QTest::mouseClick(FMsg->NextButton, Qt::LeftButton);
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("QoS 1"));
    QCOMPARE(FMsg->windowTitle(), QStringLiteral("离线一"));
    const std::string log = FBroker->Log();
    QVERIFY2(log.find("Sending PUBLISH to " + id + " (d0, q1") != std::string::npos, log.c_str());
    QVERIFY2(log.find("Sending PUBLISH to " + id + " (d0, q2") != std::string::npos, log.c_str());
  }

  // Five notices published back to back: every one can be read in the popup, newest first.
  void burstOfNoticesIsKeptWhole() {
    StartProgram();
    for (int i = 1; i <= 5; ++i)
      Publish(R"({"title":"连发)" + std::to_string(i) + R"(","content":"第)" + std::to_string(i) + R"(条","ismore":false})", 1);
    QVERIFY2(TestSupport::WaitUntil([&] { return FDelivered >= 5; }, std::chrono::milliseconds(DeliveryTimeoutMs)),
             FBroker->Log().c_str());
    QCOMPARE(FMsg->PositionLabel->text(), QStringLiteral("1 / 5"));
    for (int shown = 1; shown <= 5; ++shown) {
      QCOMPARE(FMsg->Label1->text(), QStringLiteral("第%1条").arg(6 - shown));
      QTest::mouseClick(FMsg->NextButton, Qt::LeftButton);
    }
    QCOMPARE(FMsg->PositionLabel->text(), QStringLiteral("5 / 5"));
  }

  // The third status panel says when notices cannot arrive, and is empty again once they can.
  void statusBarSaysWhileTheBrokerIsDown() {
    StartProgram();
    QCOMPARE(FMain->bsSkinStatusPanel3->text(), QString());
    FBroker->Stop();
    // The grace (10 s) and the client's noticing of the loss, with room to spare.
    QTRY_COMPARE_WITH_TIMEOUT(FMain->bsSkinStatusPanel3->text(), NoticeStatusTexts::Offline, ReconnectTimeoutMs);
    Screenshot(FMain.get(), QStringLiteral("status-offline.png"));
    FBroker->Start();
    QVERIFY2(WaitForSubscriptions(2), FBroker->Log().c_str());
    QTRY_COMPARE_WITH_TIMEOUT(FMain->bsSkinStatusPanel3->text(), QString(), ReconnectTimeoutMs);
  }

  void statusBarSaysWhenNoBrokerWasEverReached() {
    FBroker = std::make_unique<TMosquitto>();
    const std::uint16_t port = FBroker->Port();
    FBroker->Stop();
    FAppDir = std::make_unique<QTemporaryDir>();
    FSettings.BrokerPort = port;
    FMain = std::make_unique<TForm_Main>(FAppDir->path(), nullptr, FSettings);
    FMain->show();
    QTRY_COMPARE_WITH_TIMEOUT(FMain->bsSkinStatusPanel3->text(), NoticeStatusTexts::Offline, ReconnectTimeoutMs);
  }

  void statusBarSaysWhenTheBrokerRefusesTheLogin() {
    TMosquittoOptions options;
    options.AllowAnonymous = false;
    options.Users = {{"desk", "right"}};
    FBroker = std::make_unique<TMosquitto>(options);
    FAppDir = std::make_unique<QTemporaryDir>();
    FSettings.BrokerPort = FBroker->Port();
    FSettings.BrokerUsername = "desk";
    FSettings.BrokerPassword = "wrong";
    FMain = std::make_unique<TForm_Main>(FAppDir->path(), nullptr, FSettings);
    FMain->show();
    QTRY_VERIFY2_WITH_TIMEOUT(FMain->bsSkinStatusPanel3->text().startsWith(QStringLiteral("通知服务拒绝登录：")),
                              qPrintable(FMain->bsSkinStatusPanel3->text()), DeliveryTimeoutMs);
    Screenshot(FMain.get(), QStringLiteral("status-refused.png"));
  }

  void secondCopyLogsInWithAnIdentifierOfItsOwnAndBothStayConnected() {
    StartProgram();
    const std::string id = FMain->MQTTClient1->ClientID();
    TChildProcess probe({VELLUMARK_IDENTITY_PROBE, TClientIdentity::DefaultFolder().toStdString(),
                         std::to_string(FBroker->Port())});
    QVERIFY2(TestSupport::WaitUntil([&] { return probe.OutputSoFar().find("online\n") != std::string::npos; }, 10s),
             probe.OutputSoFar().c_str());
    const std::string line = probe.OutputSoFar().substr(0, probe.OutputSoFar().find('\n'));
    QCOMPARE(line.size(), TClientIdentity::Length + 6);
    const std::string other = line.substr(0, TClientIdentity::Length);
    QCOMPARE(line.substr(TClientIdentity::Length), std::string(" fresh"));
    QVERIFY(other != id);

    // Longer than two of the client's reconnection pauses (7 s at most): one shared identifier would
    // have had the broker drop one copy whenever the other logged in.
    TestSupport::RunEventsFor(15s);
    const std::string notice = R"({"title":"两个副本","content":"都收到","ismore":false})";
    Deliver(notice, 2);
    QVERIFY2(TestSupport::WaitUntil(
                 [&] { return probe.OutputSoFar().find("notice " + notice + "\n") != std::string::npos; }, 10s),
             probe.OutputSoFar().c_str());
    const std::string log = FBroker->Log();
    QCOMPARE(Count(log, "as " + id + " ("), 1);
    QCOMPARE(Count(log, "as " + other + " ("), 1);
    QCOMPARE(Count(log, "already connected"), 0);
    QCOMPARE(Count(probe.OutputSoFar(), "online\n"), 1);
  }

  // Notices up to the client's packet limit are shown, their texts bounded for the window; a
  // bigger one is skipped, acknowledged so that the broker does not send it again, and shows nothing.
  void noticesUpToThePacketLimitShowAndBiggerOnesAreSkipped() {
    StartProgram();
    QCOMPARE(FMain->MQTTClient1->MaxPacketSize(), std::size_t{1} << 20);
    // A QoS 1 PUBLISH on "/velum": fixed header, 3 length bytes, the topic and the identifier around the payload.
    const std::size_t largest = FMain->MQTTClient1->MaxPacketSize() - (1 + 3 + 2 + 6 + 2);
    // {"title":"😀😀…","content":"大"} padded with spaces to aSize bytes.
    auto emojiNotice = [](std::size_t aSize) {
      std::string title;
      while (title.size() + 4 + 40 < aSize) title += "\xF0\x9F\x98\x80";
      std::string payload = "{\"title\":\"" + title + "\",\"content\":\"大\"";
      payload.append(aSize - payload.size() - 1, ' ');
      return payload + '}';
    };

    const int before = FDelivered;
    PublishFromInput(emojiNotice(largest), 1);
    QVERIFY2(TestSupport::WaitUntil([&] { return FDelivered > before; }, std::chrono::milliseconds(DeliveryTimeoutMs)),
             FBroker->Log().c_str());
    QVERIFY(FMsg->isVisible());
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("大"));
    const QString caption = FMsg->windowTitle();
    QVERIFY2(caption.size() <= 256 && caption.endsWith(QStringLiteral("…")), qPrintable(caption));
    QVERIFY(!caption.chopped(1).back().isHighSurrogate());
    QVERIFY(QTest::qWaitForWindowExposed(FMsg.get()));
    Screenshot(FMsg.get(), QStringLiteral("popup-limit.png"));
    QTest::keyClick(FMsg.get(), Qt::Key_Escape);

    PublishFromInput(emojiNotice(largest + 1), 1);
    Deliver(R"({"title":"after","content":"next","ismore":false})", 1);
    QCOMPARE(FDelivered, before + 2);
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("next"));
    // Every PUBLISH the broker sent was acknowledged, the skipped one too; the broker logs the last
    // PUBACK some time after the client has shown the notice.
    const std::string id = FMain->MQTTClient1->ClientID();
    auto allAcknowledged = [&] {
      const std::string log = FBroker->Log();
      return Count(log, "Sending PUBLISH to " + id) == 3 && Count(log, "Received PUBACK from " + id) == 3;
    };
    QVERIFY2(TestSupport::WaitUntil(allAcknowledged, std::chrono::milliseconds(DeliveryTimeoutMs)), FBroker->Log().c_str());
  }

  // A customer's own account in config.ini replaces the compiled-in (anonymous) one; its password
  // goes to a plain-text broker only when the program is built to allow it.
  void customerAccountFromTheConfigurationLogsIn_data() {
    QTest::addColumn<bool>("allowPlainPassword");
    QTest::newRow("plain text allowed") << true;
    QTest::newRow("plain text refused") << false;
  }
  void customerAccountFromTheConfigurationLogsIn() {
    QFETCH(bool, allowPlainPassword);
    TMosquittoOptions options;
    options.AllowAnonymous = false;
    options.Users = {{"customer-7", "s3cret"}};
    FSettings.AllowPlainPassword = allowPlainPassword;
    if (!allowPlainPassword) {
      FBroker = std::make_unique<TMosquitto>(options);
      FAppDir = std::make_unique<QTemporaryDir>();
      QFile config(FAppDir->filePath(QStringLiteral("config.ini")));
      QVERIFY(config.open(QIODevice::WriteOnly));
      config.write("[config]\r\nsign=x\r\n[broker]\r\nusername=customer-7\r\npassword=s3cret\r\n");
      config.close();
      FSettings.BrokerPort = FBroker->Port();
      FMain = std::make_unique<TForm_Main>(FAppDir->path(), nullptr, FSettings);
      std::vector<std::uint8_t> refusals;
      FMain->MQTTClient1->OnLoginRefused = [&](std::uint8_t aCode) { refusals.push_back(aCode); };
      QVERIFY2(TestSupport::WaitUntil([&] { return !refusals.empty(); }, 10s), FBroker->Log().c_str());
      QCOMPARE(FMain->MQTTClient1->Password(), std::string());
      QVERIFY(!FMain->MQTTClient1->Online());
      return;
    }
    StartProgram(options, "[broker]\r\nusername=customer-7\r\npassword=s3cret\r\n");
    QVERIFY2(FBroker->LogContains("u'customer-7'"), FBroker->Log().c_str());
    const auto published = TestSupport::MosquittoPub(FBroker->Port(), "/velum",
                                                     R"({"title":"账户","content":"customer account"})", 1, false,
                                                     {"-u", "customer-7", "-P", "s3cret"});
    QVERIFY2(published.ExitCode == 0, published.Err.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(FMsg->Label1->text(), QStringLiteral("customer account"), DeliveryTimeoutMs);
  }

  // A program built with notice keys shows a notice signed by one of them and drops an unsigned
  // one and one signed by a key it does not know, even under a known key's id.
  void onlySignedNoticesShowWhenTheProgramHasKeys() {
    QTemporaryDir keys;
    auto newKey = [&](const QString& aName) {
      const std::string pem = keys.filePath(aName + ".pem").toStdString();
      const std::string der = keys.filePath(aName + ".der").toStdString();
      const auto made = TestSupport::RunProcess({"openssl", "genpkey", "-algorithm", "ed25519", "-out", pem}, 30s);
      const auto pub = TestSupport::RunProcess({"openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", der}, 30s);
      QFile derFile(QString::fromStdString(der));
      if (made.ExitCode != 0 || pub.ExitCode != 0 || !derFile.open(QIODevice::ReadOnly)) return std::pair<std::string, QByteArray>{};
      QFile::setPermissions(QString::fromStdString(pem), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      return std::pair{pem, derFile.readAll().right(32).toBase64()};  // the raw key ends the DER form
    };
    const auto [companyKey, companyPublic] = newKey(QStringLiteral("company"));
    const auto [nextKey, nextPublic] = newKey(QStringLiteral("next"));
    const auto [strangerKey, strangerPublic] = newKey(QStringLiteral("stranger"));
    QVERIFY(!companyPublic.isEmpty() && !nextPublic.isEmpty() && !strangerPublic.isEmpty());
    FSettings.NoticeKeys = "k1=" + companyPublic.toStdString() + ";k2=" + nextPublic.toStdString();
    StartProgram();

    auto send = [&](const std::string& aTitle, std::vector<std::string> aSigning) {
      std::vector<std::string> argv{VELLUMARK_NOTIFY_PATH, "send", "--host", "127.0.0.1", "--port",
                                    std::to_string(FBroker->Port()), "--title", aTitle, "--content", aTitle, "--qos", "1"};
      argv.insert(argv.end(), aSigning.begin(), aSigning.end());
      const int before = FDelivered;
      const auto sent = TestSupport::RunProcess(argv, 30s);
      QVERIFY2(sent.ExitCode == 0, sent.Err.c_str());
      QVERIFY(TestSupport::WaitUntil([&] { return FDelivered > before; }, std::chrono::milliseconds(DeliveryTimeoutMs)));
    };
    send("unsigned", {});
    send("stranger", {"--sign-key", strangerKey, "--key-id", "k1"});
    QVERIFY(!FMsg->isVisible());
    send("company", {"--sign-key", companyKey, "--key-id", "k1"});
    QTRY_VERIFY_WITH_TIMEOUT(FMsg->isVisible(), 10000);
    QCOMPARE(FMsg->Label1->text(), QStringLiteral("company"));
    send("rotated", {"--sign-key", nextKey, "--key-id", "k2"});
    QTRY_COMPARE_WITH_TIMEOUT(FMsg->Label1->text(), QStringLiteral("rotated"), 10000);
  }

  void exitAfterConfirmationSaysGoodbyeToTheBroker() {
    StartProgram();
    const std::string id = FMain->MQTTClient1->ClientID();
    QVERIFY(!id.empty());
    AnswerNextMessageBox(QMessageBox::Ok);
    QVERIFY(FMain->close());
    QTRY_VERIFY_WITH_TIMEOUT(!FMain->isVisible(), 10000);
    FMain.reset();  // as the program does once its loop has ended: FormDestroy switches the client off
    QVERIFY2(TestSupport::WaitUntil([&] { return FBroker->LogContains("Client " + id + " disconnected."); }, 10s),
             FBroker->Log().c_str());
    const std::string log = FBroker->Log();
    QVERIFY2(log.find("Received DISCONNECT from " + id) != std::string::npos, log.c_str());
    QVERIFY2(log.find("Client " + id + " closed its connection") == std::string::npos, log.c_str());
    QVERIFY2(log.find("socket error on client " + id) == std::string::npos, log.c_str());
  }
};

QTEST_MAIN(NoticesEndToEndTest)
#include "NoticesEndToEndTest.moc"
