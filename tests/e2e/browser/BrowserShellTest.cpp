// The main window end to end: the real browser engine under a virtual display, a loopback web
// server started here, the real configuration file on disk, and the confirmation and about boxes
// answered the way a user would.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <vector>

#include "AboutBox.h"
#include "Browser.h"
#include "DataHome.h"
#include "ErrorPage.h"
#include "MessageBoxAnswer.h"
#include "QtTranslation.h"
#include "StartUp.h"
#include "TestServer.h"
#include "Unit_Ini.h"
#include "Unit_Main.h"
#include "WindowGeometry.h"

namespace {

constexpr int PageTimeoutMs = 45000;

QVariant RunJs(QWebEngineView* aView, const QString& aScript) {
  bool done = false;
  QVariant result;
  aView->page()->runJavaScript(aScript, [&](const QVariant& aValue) {
    result = aValue;
    done = true;
  });
  if (!QTest::qWaitFor([&] { return done; }, 20000)) return QStringLiteral("<script timed out>");
  return result;
}

QString BodyText(QWebEngineView* aView) {
  return RunJs(aView, QStringLiteral("document.body ? document.body.innerText : ''")).toString().trimmed();
}

quint16 RefusedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

const QString ErrorText = QStringLiteral("加载错误，可能是网络错误，返回上一页 ，或 重试");

// The show, resize and layout events a widget receives, in order, with its size at each.
class TEventLog : public QObject {
 public:
  struct TEntry {
    QEvent::Type Type;
    QSize Size;
  };
  explicit TEventLog(QWidget* aWidget) : FWidget(aWidget) { aWidget->installEventFilter(this); }
  const std::vector<TEntry>& Entries() const { return FEntries; }
  int Count(QEvent::Type aType) const {
    return static_cast<int>(
        std::count_if(FEntries.begin(), FEntries.end(), [&](const TEntry& anEntry) { return anEntry.Type == aType; }));
  }
  void Clear() { FEntries.clear(); }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* anEvent) override {
    const QEvent::Type type = anEvent->type();
    if (aWatched == FWidget && (type == QEvent::Show || type == QEvent::Resize || type == QEvent::LayoutRequest))
      FEntries.push_back({type, type == QEvent::Resize ? static_cast<QResizeEvent*>(anEvent)->size() : FWidget->size()});
    return false;
  }

 private:
  QWidget* FWidget;
  std::vector<TEntry> FEntries;
};

}  // namespace

class BrowserShellTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() { StartUp::PrepareProcess(); }

 private:
  // The window claims the notice client's identifier in the data folder: never the real user's.
  TestSupport::TDataHome FDataHome;

  std::unique_ptr<TForm_Main> NewForm(const QByteArray& aConfig) {
    FAppDir = std::make_unique<QTemporaryDir>();
    if (!aConfig.isNull()) {
      QFile config(FAppDir->filePath("config.ini"));
      if (!config.open(QIODevice::WriteOnly)) return nullptr;
      config.write(aConfig);
    }
    auto form = std::make_unique<TForm_Main>(FAppDir->path(), nullptr, FSettings);
    form->show();
    return form;
  }

  bool WaitForTitle(TForm_Main* aForm, const QString& aTitle) {
    return QTest::qWaitFor([&] { return aForm->Chromium1->title() == aTitle; }, PageTimeoutMs);
  }

  void Screenshot(QWidget* aWidget, const QString& aName) {
    const QString path = QDir(QStringLiteral(VELLUMARK_E2E_SHOTS)).filePath(aName);
    QDir().mkpath(QStringLiteral(VELLUMARK_E2E_SHOTS));
    QVERIFY2(aWidget->grab().save(path), qPrintable(path));
  }

  TTestServer FServer;
  TMainSettings FSettings = TMainSettings::Compiled();
  std::unique_ptr<QTemporaryDir> FAppDir;
  const QString FSiteTitle = QStringLiteral("Korvane 客户中心");

 private slots:
  void initTestCase() {
    QVERIFY(FServer.Start(QStringLiteral(VELLUMARK_E2E_SITE)));
    // As the program does at start-up.
    QVERIFY(InstallQtTranslation(*qApp));
  }

  void init() { FSettings.HomeBaseUrl = FServer.Base(); }

  void homeAddressCarriesTheSignUnescapedAndTheCaptionTheName() {
    const auto form = NewForm("[config]\r\nsign=abc 12&x#top\r\nname=测试公司\r\n");
    QVERIFY(form);
    QCOMPARE(form->HomeAddressText(), FServer.Base() + QStringLiteral("?abc 12&x#top"));
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
    // The browser sends the space as %20 and keeps the fragment to itself.
    QTRY_VERIFY_WITH_TIMEOUT(FServer.Saw(QStringLiteral("/?abc%2012&x")), PageTimeoutMs);
    QCOMPARE(form->windowTitle(), QStringLiteral("Vellumark-测试公司"));
    QCOMPARE(form->CaptionTitle()->text(), QStringLiteral("Vellumark-测试公司"));
    QTRY_COMPARE_WITH_TIMEOUT(form->bsSkinStatusPanel1->text(), QString(), PageTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(FServer.Saw(QStringLiteral("/style.css")), PageTimeoutMs);
    Screenshot(form.get(), QStringLiteral("main-window.png"));
  }

  void missingConfigurationGivesTheDefaultCaptionAndAnAddressEndingInQuestionMark() {
    const auto form = NewForm(QByteArray());
    QCOMPARE(form->windowTitle(), QStringLiteral("Vellumark-Korvane公司"));
    QCOMPARE(form->HomeAddressText(), FServer.Base() + u'?');
    QTRY_VERIFY_WITH_TIMEOUT(FServer.Saw(QStringLiteral("/?")), PageTimeoutMs);
  }

  // config.ini is outside input too: a company name of 800 KB (within the file's bound) gives a
  // caption elided within its bound, never split inside an emoji, and the window keeps its place
  // and size on the screen.
  void hugeCompanyNameGivesABoundedCaptionAndTheWindowKeepsItsSize() {
    QByteArray config("[config]\r\nname=");
    config += QByteArray("\xF0\x9F\x98\x80").repeated(200000);
    const auto form = NewForm(config + "\r\n");
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QString caption = form->windowTitle();
    QVERIFY2(caption.size() <= 256, qPrintable(QString::number(caption.size())));
    QVERIFY(caption.startsWith(QStringLiteral("Vellumark-\U0001F600")));
    QVERIFY(caption.endsWith(QStringLiteral("…")));
    QVERIFY(!caption.chopped(1).back().isHighSurrogate());
    QCOMPARE(form->windowHandle()->title(), caption);
    QCOMPARE(form->CaptionTitle()->text(), caption);
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), WindowGeometry::MainWindowRect(screen), 10000);
    QVERIFY2(form->minimumSizeHint().width() <= WindowGeometry::MinimumSize.width(),
             qPrintable(QString::number(form->minimumSizeHint().width())));
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
    Screenshot(form.get(), QStringLiteral("main-window-long-name.png"));
  }

  void firstShowingCoversTheVirtualScreenLessSixtyPixels() {
    const auto form = NewForm(QByteArray());
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), WindowGeometry::MainWindowRect(screen), 10000);
    QCOMPARE(form->bsSkinMainMenuBar1->height(), 22);
    QCOMPARE(form->bsSkinStatusBar1->height(), 21);
    QCOMPARE(form->bsSkinStatusPanel1->width(), 120);
    QCOMPARE(form->bsSkinStatusPanel2->width(), 120);
  }

  // The window is placed before its children are shown, so the page is laid out and drawn once, at
  // the view's final size. A loading text repaints its panel alone: it asks the status bar for no
  // new layout, which would repaint the whole bar while the page loads.
  void browserViewStartsAtItsFinalSizeAndTheLoadingTextAsksForNoLayout() {
    FAppDir = std::make_unique<QTemporaryDir>();
    TForm_Main form(FAppDir->path(), nullptr, FSettings);
    TEventLog view(form.Chromium1);
    TEventLog bar(form.bsSkinStatusBar1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(WaitForTitle(&form, FSiteTitle));
    const auto shown = std::find_if(view.Entries().begin(), view.Entries().end(),
                                    [](const TEventLog::TEntry& anEntry) { return anEntry.Type == QEvent::Show; });
    QVERIFY(shown != view.Entries().end());
    QCOMPARE(shown->Size, form.Chromium1->size());
    for (auto later = shown; later != view.Entries().end(); ++later)
      QVERIFY2(later->Type != QEvent::Resize, qPrintable(QStringLiteral("resized to %1x%2 after it was shown")
                                                             .arg(later->Size.width())
                                                             .arg(later->Size.height())));

    QTRY_COMPARE_WITH_TIMEOUT(form.bsSkinStatusPanel1->text(), QString(), PageTimeoutMs);
    QCoreApplication::sendPostedEvents();
    bar.Clear();
    for (const QString& text : {TForm_Main::LoadingText, QString()}) {
      form.setLoadingText(text);
      QCoreApplication::sendPostedEvents();
      QCOMPARE(bar.Count(QEvent::LayoutRequest), 0);
    }
  }

  void statusShowsTheLoadingTextWhileASlowPageLoadsAndClearsAfter() {
    const auto form = NewForm(QByteArray());
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
    QTRY_COMPARE_WITH_TIMEOUT(form->bsSkinStatusPanel1->text(), QString(), PageTimeoutMs);
    form->Chromium1->load(QUrl(FServer.Base() + QStringLiteral("slow?ms=3000")));
    QTRY_COMPARE_WITH_TIMEOUT(form->bsSkinStatusPanel1->text(), QStringLiteral("页面加载中..."), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FServer.Saw(QStringLiteral("/slow?ms=3000")), PageTimeoutMs);
    QVERIFY(WaitForTitle(form.get(), QStringLiteral("slow")));
    QTRY_COMPARE_WITH_TIMEOUT(form->bsSkinStatusPanel1->text(), QString(), PageTimeoutMs);
  }

  void refusedPortShowsTheErrorPageAndRetryReachesTheServerOnceItIsUp() {
    const quint16 port = RefusedPort();
    FSettings.HomeBaseUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    const auto form = NewForm("[config]\nsign=retry1\n");
    const QUrl failed(FSettings.HomeBaseUrl + QStringLiteral("?retry1"));

    QTRY_COMPARE_WITH_TIMEOUT(BodyText(form->Chromium1), ErrorText, PageTimeoutMs);
    QCOMPARE(form->Chromium1->url(), failed);
    QTRY_COMPARE_WITH_TIMEOUT(form->bsSkinStatusPanel1->text(), QString(), PageTimeoutMs);
    const QString links = RunJs(form->Chromium1, QStringLiteral(
        "Array.from(document.links).map(a => a.getAttribute('href') + '|' + a.textContent).join('\\n')")).toString();
    QCOMPARE(links, QStringLiteral("javascript:history.go(-1);|返回上一页\njavascript:history.go(0);|重试"));
    Screenshot(form.get(), QStringLiteral("error-page.png"));

    TTestServer late;
    QVERIFY(late.Start(QStringLiteral(VELLUMARK_E2E_SITE), port));
    RunJs(form->Chromium1, QStringLiteral("document.links[1].click(); true"));
    QTRY_VERIFY_WITH_TIMEOUT(late.Saw(QStringLiteral("/?retry1")), PageTimeoutMs);
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
    QCOMPARE(form->Chromium1->url(), failed);
  }

  void backLinkOfTheErrorPageReturnsToThePreviousPage() {
    const auto form = NewForm(QByteArray());
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
    const QUrl home = form->Chromium1->url();
    form->Chromium1->load(QUrl(QStringLiteral("http://127.0.0.1:%1/gone.html").arg(RefusedPort())));
    QTRY_COMPARE_WITH_TIMEOUT(BodyText(form->Chromium1), ErrorText, PageTimeoutMs);
    RunJs(form->Chromium1, QStringLiteral("document.links[0].click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(form->Chromium1->url(), home, PageTimeoutMs);
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
  }

  void failedSubFrameShowsTheErrorPageInsideTheOtherwiseNormalPage() {
    const auto form = NewForm(QByteArray());
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
    const QUrl frames(FServer.Base() + QStringLiteral("frames.html"));
    form->Chromium1->load(frames);
    QVERIFY(WaitForTitle(form.get(), QStringLiteral("嵌入页面")));
    QSignalSpy shown(static_cast<TBrowserPage*>(form->Chromium1->page()), &TBrowserPage::ErrorPageShown);
    RunJs(form->Chromium1, QStringLiteral("const f = document.createElement('iframe');"
                                          "f.src = 'http://127.0.0.1:%1/part.html';"
                                          "document.getElementById('slot').appendChild(f); true")
                               .arg(RefusedPort()));
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, PageTimeoutMs);
    QCOMPARE(form->Chromium1->url(), frames);
    QCOMPARE(form->Chromium1->title(), QStringLiteral("嵌入页面"));
    QTRY_COMPARE_WITH_TIMEOUT(form->bsSkinStatusPanel1->text(), QString(), PageTimeoutMs);
    Screenshot(form.get(), QStringLiteral("error-subframe.png"));
  }

  void menuCommandsGoBackReloadAndHome() {
    const auto form = NewForm("[config]\nsign=menu\n");
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
    form->Chromium1->load(QUrl(FServer.Base() + QStringLiteral("blank-target.html")));
    QTRY_VERIFY_WITH_TIMEOUT(BodyText(form->Chromium1) == QStringLiteral("new window target"), PageTimeoutMs);
    form->N1->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(form->Chromium1->url().query(), QStringLiteral("menu"), PageTimeoutMs);
    const qsizetype before = FServer.Requests().count(QStringLiteral("/?menu"));
    form->N2->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(FServer.Requests().count(QStringLiteral("/?menu")) > before, PageTimeoutMs);
    // "返回首页" uses the sign read at start-up, whatever the file says now.
    QFile config(FAppDir->filePath("config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("[config]\nsign=edited\n");
    config.close();
    form->Chromium1->load(QUrl(FServer.Base() + QStringLiteral("blank-target.html")));
    QTRY_VERIFY_WITH_TIMEOUT(BodyText(form->Chromium1) == QStringLiteral("new window target"), PageTimeoutMs);
    const qsizetype homeBefore = FServer.Requests().count(QStringLiteral("/?menu"));
    form->N3->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(FServer.Requests().count(QStringLiteral("/?menu")) > homeBefore, PageTimeoutMs);
    QVERIFY(!FServer.Saw(QStringLiteral("/?edited")));
  }

  void pagesOpenNoNewWindowAndNoContextMenu() {
    const auto form = NewForm(QByteArray());
    QVERIFY(WaitForTitle(form.get(), FSiteTitle));
    const QUrl home = form->Chromium1->url();
    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    const qsizetype requestsBefore = FServer.Requests().size();

    RunJs(form->Chromium1, QStringLiteral("window.open('/blank-target.html?open'); true"));
    RunJs(form->Chromium1, QStringLiteral("document.getElementById('blank').click(); true"));
    // A request that follows the clicks in the page's own order marks that they have been handled.
    RunJs(form->Chromium1, QStringLiteral("fetch('/after-clicks'); true"));
    QTRY_VERIFY_WITH_TIMEOUT(FServer.Saw(QStringLiteral("/after-clicks")), PageTimeoutMs);
    const QStringList since = FServer.Requests().mid(requestsBefore);
    QVERIFY2(!since.contains(QStringLiteral("/blank-target.html")), qPrintable(since.join(' ')));
    QVERIFY2(!since.contains(QStringLiteral("/blank-target.html?open")), qPrintable(since.join(' ')));
    QCOMPARE(form->Chromium1->url(), home);
    QCOMPARE(BodyText(form->Chromium1).contains(QStringLiteral("欢迎使用")), true);
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);

    QCOMPARE(form->Chromium1->contextMenuPolicy(), Qt::NoContextMenu);
    QWidget* surface = form->Chromium1->focusProxy() ? form->Chromium1->focusProxy() : form->Chromium1;
    QTest::mouseClick(surface, Qt::RightButton, {}, surface->rect().center());
    QTest::qWait(300);  // a menu would open within the same event turn; this only lets it paint
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!(qobject_cast<QMenu*>(w) && w->isVisible()));
  }

  void everyCloseRequestAsksAndOnlyOkCloses() {
    const auto form = NewForm(QByteArray());
    QTRY_VERIFY(form->isVisible());
    const QList<std::function<void()>> closePaths = {
        [&] { form->N5->trigger(); },
        [&] { form->CaptionButton(TSkinForm::biClose)->click(); },
        [&] { form->SystemMenu()->actions().last()->trigger(); },
        [&] { form->close(); },
    };
    for (const auto& request : closePaths) {
      const auto seen = AnswerNextMessageBox(QMessageBox::Cancel);
      request();
      QCOMPARE(seen->text, QStringLiteral("您确定要退出软件吗？"));
      QCOMPARE(seen->title, QStringLiteral("提示"));
      QCOMPARE(seen->icon, QMessageBox::Question);
      QCOMPARE(seen->buttons, QMessageBox::Ok | QMessageBox::Cancel);
      QCOMPARE(seen->buttonTexts.at(QMessageBox::Ok), QStringLiteral("确定"));
      QCOMPARE(seen->buttonTexts.at(QMessageBox::Cancel), QStringLiteral("取消"));
      QVERIFY(form->isVisible());
    }
    // OK ends the application's message loop: run it, bounded, and close from inside it.
    const auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    QTimer::singleShot(0, form.get(), [&] { form->N5->trigger(); });
    QTimer safety;
    safety.setSingleShot(true);
    connect(&safety, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    safety.start(60000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(seen->text, QStringLiteral("您确定要退出软件吗？"));
    QVERIFY(!form->isVisible());
  }

  void aboutBoxShowsTheConfiguredTextOrTheThreeLineDefault() {
    struct TSeenAbout {
      QString title;
      QString text;
      QString button;
    };
    auto answer = [] {
      auto seen = std::make_shared<TSeenAbout>();
      AnswerNextModal<TAboutBox>([seen](TAboutBox& aBox) {
        QAbstractButton* ok = aBox.Buttons->button(QDialogButtonBox::Ok);
        *seen = {aBox.windowTitle(), aBox.Text->text(), ok->text()};
        ok->click();
      });
      return seen;
    };
    {
      const auto form = NewForm("[config]\nabout=\"关于 Korvane：一行文字\"\n");
      const auto seen = answer();
      form->N7->trigger();
      QCOMPARE(seen->text, QStringLiteral("关于 Korvane：一行文字"));
      QCOMPARE(seen->title, QStringLiteral("关于"));
      QCOMPARE(seen->button, QStringLiteral("确定"));
    }
    const auto form = NewForm(QByteArray());
    const auto seen = answer();
    form->N7->trigger();
    QCOMPARE(seen->text.split(u'\n').size(), 3);
    QCOMPARE(seen->text, TIniOptions::DefaultAbout().replace(u'\r', u'\n'));
  }

  void skinnedFrameOffersTheSystemMenuHintsAndRollUp() {
    const auto form = NewForm(QByteArray());
    QTRY_VERIFY(form->isVisible());
    QStringList texts;
    for (QAction* action : form->SystemMenu()->actions())
      if (!action->isSeparator()) texts << action->text();
    QCOMPARE(texts, QStringList({"最小化(&n)", "最大化(&x)", "恢复(&R)", "卷起(&l)", "关闭(&C)"}));
    QCOMPARE(form->CaptionButton(TSkinForm::biSystemMenu)->toolTip(), QStringLiteral("系统菜单"));
    QCOMPARE(form->CaptionButton(TSkinForm::biMinimize)->toolTip(), QStringLiteral("最小化"));
    QCOMPARE(form->CaptionButton(TSkinForm::biMaximize)->toolTip(), QStringLiteral("最大化"));
    QCOMPARE(form->CaptionButton(TSkinForm::biRollUp)->toolTip(), QStringLiteral("卷起"));
    QCOMPARE(form->CaptionButton(TSkinForm::biClose)->toolTip(), QStringLiteral("关闭"));

    const int height = form->height();
    form->CaptionButton(TSkinForm::biRollUp)->click();
    QTRY_COMPARE(form->height(), TSkinForm::CaptionHeight + 2 * TSkinForm::ResizeBorder);
    QVERIFY(!form->Body()->isVisible());
    QCOMPARE(form->CaptionButton(TSkinForm::biRollUp)->toolTip(), QStringLiteral("恢复"));
    form->CaptionButton(TSkinForm::biRollUp)->click();
    QTRY_COMPARE(form->height(), height);
    QVERIFY(form->Body()->isVisible());

    // A double click on the caption maximises, another restores.
    QTest::mouseDClick(form->CaptionTitle(), Qt::LeftButton);
    QTRY_VERIFY(form->isMaximized());
    QCOMPARE(form->CaptionButton(TSkinForm::biMaximize)->toolTip(), QStringLiteral("恢复"));
    QTest::mouseDClick(form->CaptionTitle(), Qt::LeftButton);
    QTRY_VERIFY(!form->isMaximized());
  }

  void engineThatCannotStartEndsConstructionWithAnError() {
    qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
    QTemporaryDir dir;
    bool thrown = false;
    try {
      TForm_Main form(dir.path());
    } catch (const EBrowserEngine& error) {
      thrown = QString::fromStdString(error.what()).contains(QStringLiteral("/nonexistent/QtWebEngineProcess"));
    }
    qunsetenv("QTWEBENGINEPROCESS_PATH");
    QVERIFY(thrown);
  }

  void cleanup() { FAppDir.reset(); }
};

QTEST_MAIN(BrowserShellTest)
#include "BrowserShellTest.moc"
