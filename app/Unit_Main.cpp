#include "Unit_Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "AboutBox.h"
#include "BrokerAccount.h"
#include "Browser.h"
#include "MQTTQtClient.h"
#include "NoticeLink.h"
#include "TextFit.h"
#include "Unit_Flash.h"
#include "Unit_Ini.h"
#include "VellumarkConfig.h"
#include "WindowGeometry.h"

const QString HomeBaseUrl = QString::fromUtf8(VellumarkConfig::HomeBaseUrl);

const QString TForm_Main::LoadingText = MainTexts::LoadingText;

namespace {

// How long the window waits, while it is destroyed, for the client's goodbye to leave the socket.
constexpr int DisconnectFlushMs = 1500;

// The status bar's height, and its panels' within it: QStatusBar keeps 3 px above its items and 2 below.
constexpr int StatusBarHeight = 21;
constexpr int StatusPanelHeight = StatusBarHeight - 3 - 2;

}  // namespace

TForm_Main::TForm_Main(const QString& anAppDir, TForm_Flash* aFlash, TMainSettings aSettings)
    : TSkinForm(AllBorderIcons), FAppDir(anAppDir), FFlash(aFlash), FSettings(std::move(aSettings)) {
  setWindowTitle(QStringLiteral("Vellumark"));
  setWindowIcon(QIcon(QStringLiteral(":/skin/vellumark.png")));
  setMinimumSize(WindowGeometry::MinimumSize);
  resize(1184, 566);

  if (const QString problem = BrowserEngineProblem(); !problem.isEmpty())
    throw EBrowserEngine(problem.toStdString());

  Profile = NewBrowserProfile(this);
  Chromium1 = new QWebEngineView(Body());
  auto* page = new TBrowserPage(Profile, Chromium1);
  Chromium1->setPage(page);
  Chromium1->setContextMenuPolicy(Qt::NoContextMenu);
  connect(Chromium1, &QWebEngineView::loadStarted, this, &TForm_Main::Chromium1LoadStart);
  connect(Chromium1, &QWebEngineView::loadFinished, this, &TForm_Main::Chromium1LoadEnd);
  connect(page, &TBrowserPage::ErrorPageShown, this, &TForm_Main::Chromium1LoadError);

  bsSkinMainMenuBar1 = new QMenuBar(Body());
  bsSkinMainMenuBar1->setNativeMenuBar(false);
  bsSkinMainMenuBar1->setFixedHeight(22);
  S1 = bsSkinMainMenuBar1->addMenu(MainTexts::SystemMenu);
  N1 = S1->addAction(MainTexts::Back, this, &TForm_Main::N1Click);
  N2 = S1->addAction(MainTexts::Reload, this, &TForm_Main::N2Click);
  N3 = S1->addAction(MainTexts::Home, this, &TForm_Main::N3Click);
  S1->addSeparator();
  N5 = S1->addAction(MainTexts::Exit, this, &TForm_Main::N5Click);
  A1 = bsSkinMainMenuBar1->addMenu(MainTexts::AboutMenu);
  N7 = A1->addAction(MainTexts::AboutUs, this, &TForm_Main::N7Click);

  std::string keysProblem;
  if (std::optional<std::vector<TNoticeKey>> keys = ParseNoticeKeys(FSettings.NoticeKeys, keysProblem))
    FNoticeVerifier.emplace(std::move(*keys));
  else
    qWarning("The notice keys cannot be read (%s): no notice is shown", keysProblem.c_str());

  MQTTClient1 = NewQtMQTTClient(FSettings.BrokerSecurity);
  MQTTClient1->SetHost(FSettings.BrokerHost);
  MQTTClient1->SetPort(FSettings.BrokerPort);
  MQTTClient1->SetUsername(FSettings.BrokerUsername);
  MQTTClient1->SetPassword(FSettings.BrokerPassword);
  MQTTClient1->SetClientID(MQTTClient1Identity.ClientID());
  MQTTClient1->SetKeepAlive(10);
  MQTTClient1->SetMaxRetries(8);
  MQTTClient1->SetRetryTime(60);
  MQTTClient1->SetClean(false);
  MQTTClient1->SetBroker(false);
  MQTTClient1->SetAutoSubscribe(false);
  MQTTClient1->SetLocalBounce(false);
  // Notices with room to spare: a bigger packet is skipped as it arrives, acknowledged so that
  // it is not sent again, and shows nothing.
  MQTTClient1->SetMaxPacketSize(1 << 20);
  NoticeStatus = new TNoticeStatus(TNoticeStatus::DefaultGrace, this);
  MQTTClient1->OnOnline = [this] { MQTTClient1Online(); };
  MQTTClient1->OnOffline = [this](bool) { NoticeStatus->Offline(); };
  MQTTClient1->OnLoginRefused = [this](std::uint8_t aCode) { NoticeStatus->LoginRefused(aCode); };
  MQTTClient1->OnSubscribed = [this](const std::string&, TMQTTQOSType) { NoticeStatus->Subscribed(); };
  MQTTClient1->OnSubscribeRefused = [this](const std::string&, bool aProbable) {
    NoticeStatus->SubscribeRefused(aProbable);
  };
  MQTTClient1->OnMsg = [this](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                              bool aRetained) { MQTTClient1Msg(aTopic, aMessage, aQos, aRetained); };

  bsSkinStatusBar1 = new QStatusBar(Body());
  bsSkinStatusBar1->setSizeGripEnabled(false);
  bsSkinStatusBar1->setFixedHeight(StatusBarHeight);
  auto addPanel = [this](int aWidth) {
    auto* panel = new QLabel(bsSkinStatusBar1);
    panel->setObjectName(QStringLiteral("StatusPanel"));
    panel->setTextFormat(Qt::PlainText);
    // Fixed in both directions: a new text then repaints the panel alone. A label that may grow
    // asks the status bar for a new layout, which repaints the whole bar, twice when the
    // text's line height differs from the empty label's.
    if (aWidth > 0) panel->setFixedSize(aWidth, StatusPanelHeight);
    bsSkinStatusBar1->addWidget(panel, aWidth > 0 ? 0 : 1);
    return panel;
  };
  bsSkinStatusPanel1 = addPanel(120);
  bsSkinStatusPanel2 = addPanel(120);
  bsSkinStatusPanel3 = addPanel(0);
  connect(NoticeStatus, &TNoticeStatus::TextChanged, bsSkinStatusPanel3, &QLabel::setText);

  BodyLayout()->addWidget(bsSkinMainMenuBar1);
  BodyLayout()->addWidget(Chromium1, 1);
  BodyLayout()->addWidget(bsSkinStatusBar1);

  try {
    FormCreate();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), QString::fromStdString(error.what()));
  }
}

TForm_Main::~TForm_Main() {
  FormDestroy();
  // Pages go before their profile.
  delete Chromium1;
}

void TForm_Main::FormCreate() {
  if (FFlash) FFlash->SetStatusText(MainTexts::StartingSplash);
  MQTTClient1->Activate(true);
  const QString configFile = QDir(FAppDir).filePath(QStringLiteral("config.ini"));
  IniOptions->LoadFromFile(configFile);
  UseBrokerAccountOf(configFile);
  Chromium1->load(HomeAddress());
  setWindowTitle(TextFit::Elided(QStringLiteral("Vellumark-") + IniOptions->configname(), TextFit::CaptionChars));
  if (FFlash) FFlash->SetStatusText(MainTexts::StartedSplash);
}

// The customer's own account, when config.ini gives one, replaces the compiled-in account before
// the first attempt; its password never goes to a broker reached in plain text unless built so.
void TForm_Main::UseBrokerAccountOf(const QString& aConfigFile) {
  const std::optional<TBrokerAccount> account = TBrokerAccount::FromIniFile(aConfigFile);
  if (!account) return;
  MQTTClient1->SetUsername(account->Username);
  if (!account->Password.empty() && !FSettings.BrokerSecurity.Tls && !FSettings.AllowPlainPassword) {
    qWarning("config.ini: the broker password is not used: this program reaches the broker without TLS");
    MQTTClient1->SetPassword({});
    return;
  }
  MQTTClient1->SetPassword(account->Password);
}

void TForm_Main::FormDestroy() {
  if (!MQTTClient1) return;
  MQTTClient1->Activate(false);
  // The goodbye leaves through the event loop: let it reach the broker, within a bounded time.
  QElapsedTimer waited;
  waited.start();
  while (!MQTTClient1->Disconnected() && waited.elapsed() < DisconnectFlushMs)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
}

QString TForm_Main::HomeAddressText() const { return FSettings.HomeBaseUrl + u'?' + IniOptions->configsign(); }

QUrl TForm_Main::HomeAddress() const { return QUrl(HomeAddressText(), QUrl::TolerantMode); }

void TForm_Main::BringToFront() {
  // Back to the state it had before it was minimised: maximised stays maximised.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TForm_Main::ShowAndLoad(const QUrl& anAddress) {
  BringToFront();
  Chromium1->load(anAddress);
}

void TForm_Main::OpenNoticeLink(const QUrl& aNoticeUrl) {
  const TNoticeLink link = RouteNoticeLink(aNoticeUrl, QUrl(FSettings.HomeBaseUrl), HomeAddress());
  if (link.OpenIn == TNoticeLink::TOpenIn::MainWindow) {
    ShowAndLoad(link.Address);
    return;
  }
  if (!QDesktopServices::openUrl(link.Address))
    QMessageBox::warning(this, MainTexts::BoxCaption, MainTexts::NoBrowser + ShownAddress(link.Address));
}

void TForm_Main::setLoadingText(const QString& str) { bsSkinStatusPanel1->setText(str); }

// The window system's own showings (every restore from minimised) leave the window as the user
// left it; only showing a hidden window places it.
void TForm_Main::setVisible(bool aVisible) {
  if (aVisible && !isVisible()) FormShow();
  TSkinForm::setVisible(aVisible);
}

void TForm_Main::FormShow() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect virtualScreen = screen->virtualGeometry();
  // Later showings keep 60 px from the left and top; the first one also centres.
  setGeometry(FShownOnce ? WindowGeometry::ShownRect(virtualScreen) : WindowGeometry::MainWindowRect(virtualScreen));
  FShownOnce = true;
}

void TForm_Main::closeEvent(QCloseEvent* anEvent) {
  bool canClose = false;
  FormCloseQuery(canClose);
  if (canClose)
    anEvent->accept();
  else
    anEvent->ignore();
}

void TForm_Main::FormCloseQuery(bool& CanClose) {
  QMessageBox box(QMessageBox::Question, MainTexts::BoxCaption, MainTexts::ConfirmExit,
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  CanClose = box.exec() == QMessageBox::Ok;
  if (CanClose) QCoreApplication::exit(0);
}

void TForm_Main::N1Click() { Chromium1->back(); }

void TForm_Main::N2Click() { Chromium1->reload(); }

void TForm_Main::N3Click() { Chromium1->load(HomeAddress()); }

void TForm_Main::N5Click() { close(); }

void TForm_Main::N7Click() {
  // The default text separates its lines by a lone CR, which a label does not break on.
  QString about = IniOptions->configabout();
  about.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  TAboutBox box(MainTexts::AboutCaption, about, this);
  box.exec();
}

void TForm_Main::Chromium1LoadStart() { setLoadingText(LoadingText); }

void TForm_Main::Chromium1LoadEnd() { setLoadingText(QString()); }

// A frame (main or sub-frame) that failed now shows the built-in page; failed sub-frames give Qt
// no load signal of their own, so this is where the loading text ends for them.
void TForm_Main::Chromium1LoadError() { setLoadingText(QString()); }
