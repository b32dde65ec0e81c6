// Unit_Main: the main window. A skinned frame holding the menu bar, the browser view Chromium1
// and a three-panel status bar (the page's loading text in the first panel, in the third what
// keeps notices from arriving); it owns the MQTT client MQTTClient1, switched on while the window
// is created and off when it is destroyed. Every close request passes the confirmation box.
#pragma once

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ClientIdentity.h"
#include "MainSettings.h"
#include "Notice.h"
#include "NoticeStatus.h"
#include "NoticeVerifier.h"
#include "SkinForm.h"
#include "uMQTTComps.h"

class QWebEngineProfile;
class QWebEngineView;
class TForm_Flash;

// The company site's root address as the program was built, ending in "/"; the default of
// TMainSettings::HomeBaseUrl.
extern const QString HomeBaseUrl;

// The browser engine cannot start; the program reports it and ends.
class EBrowserEngine : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The texts the main window shows, in one place.
namespace MainTexts {
inline const QString LoadingText = QStringLiteral("页面加载中...");
inline const QString SystemMenu = QStringLiteral("系统(&S)");
inline const QString Back = QStringLiteral("后退");
inline const QString Reload = QStringLiteral("刷新");
inline const QString Home = QStringLiteral("返回首页");
inline const QString Exit = QStringLiteral("退出");
inline const QString AboutMenu = QStringLiteral("关于(&A)");
inline const QString AboutUs = QStringLiteral("关于我们");
inline const QString AboutCaption = QStringLiteral("关于");
inline const QString BoxCaption = QStringLiteral("提示");
inline const QString ConfirmExit = QStringLiteral("您确定要退出软件吗？");
inline const QString NoBrowser = QStringLiteral("无法打开默认浏览器：\n");
inline const QString StartingSplash = QStringLiteral("开始初始化内存...");
inline const QString StartedSplash = QStringLiteral("全部数据加载完毕，程序即将启动...");
}  // namespace MainTexts

class TForm_Main : public TSkinForm {
  Q_OBJECT
 public:
  static const QString LoadingText;  // "页面加载中..."

  // anAppDir is where "config.ini" is read; aFlash, when given, shows the two start-up texts.
  // Throws EBrowserEngine when the browser engine cannot start.
  explicit TForm_Main(const QString& anAppDir, TForm_Flash* aFlash = nullptr,
                      TMainSettings aSettings = TMainSettings::Compiled());
  ~TForm_Main() override;

  const TMainSettings& Settings() const { return FSettings; }
  // The home site's root + "?" + the sign read at start-up, joined as they stand.
  QString HomeAddressText() const;
  QUrl HomeAddress() const;
  // Brings the window to the front, as the user left it: restored from minimised, shown, raised, active.
  void BringToFront();
  // BringToFront, then opens anAddress in the view.
  void ShowAndLoad(const QUrl& anAddress);
  // What the popup's link asks for: aNoticeUrl in the view when it is on the home site, in the user's
  // default browser when it is another web address, and the home address in the view otherwise.
  void OpenNoticeLink(const QUrl& aNoticeUrl);

  void setLoadingText(const QString& str);

  // Showing a hidden window places it first (FormShow), before its children are shown, so that
  // the browser view starts at its final size instead of drawing the page once more after a resize.
  void setVisible(bool aVisible) override;

  // The notice channel's handlers (Unit_Main_Notices.cpp).
  void MQTTClient1Online();
  void MQTTClient1Msg(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained);

  // Components, in the order the window builds them.
  QWebEngineProfile* Profile;
  QWebEngineView* Chromium1;
  QMenuBar* bsSkinMainMenuBar1;
  QMenu* S1;
  QAction* N1;
  QAction* N2;
  QAction* N3;
  QAction* N5;
  QMenu* A1;
  QAction* N7;
  // MQTTClient1's identifier, claimed for as long as the window lives (so declared before the client).
  TClientIdentity MQTTClient1Identity;
  std::unique_ptr<TMQTTClient> MQTTClient1;
  // What MQTTClient1's events say of the notice channel, shown in bsSkinStatusPanel3.
  TNoticeStatus* NoticeStatus;
  QStatusBar* bsSkinStatusBar1;
  QLabel* bsSkinStatusPanel1;
  QLabel* bsSkinStatusPanel2;
  QLabel* bsSkinStatusPanel3;

 signals:
  // A delivered message that reads as a notice.
  void NoticeArrived(const TNotice& aNotice);

 protected:
  void closeEvent(QCloseEvent* anEvent) override;

 private:
  void FormCreate();
  void FormShow();
  void FormCloseQuery(bool& CanClose);
  void FormDestroy();
  void UseBrokerAccountOf(const QString& aConfigFile);

  void N1Click();
  void N2Click();
  void N3Click();
  void N5Click();
  void N7Click();

  void Chromium1LoadStart();
  void Chromium1LoadEnd();
  void Chromium1LoadError();

  QString FAppDir;
  TForm_Flash* FFlash;
  TMainSettings FSettings;
  // Decides which delivered notices are shown; none when the compiled-in key list is faulty.
  std::optional<TNoticeVerifier> FNoticeVerifier;
  bool FShownOnce = false;
};
