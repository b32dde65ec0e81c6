// The main window under a real window manager (openbox, which with-window-manager starts) on a
// screen 800 pixels high: minimised and brought back as a user does it (the frame's minimise
// button; the task bar's activation, or the popup's "查看更多"), in each state the user can
// leave it in, and the about box with the longest text the configuration holds.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>
#include <memory>

#include "AboutBox.h"
#include "IniFile.h"
#include "MessageBoxAnswer.h"
#include "Notice.h"
#include "QtTranslation.h"
#include "StartUp.h"
#include "TestServer.h"
#include "Unit_Main.h"
#include "Unit_Msg.h"
#include "WindowWiring.h"

namespace {

constexpr int PageTimeoutMs = 45000;
constexpr int WindowTimeoutMs = 10000;

// Where the user left the window: not where the program first puts it.
const QRect UserRect(210, 150, 900, 600);

// The output of one of the X utilities, run to its end (bounded).
QString Output(const QString& aProgram, const QStringList& anArguments) {
  QProcess process;
  process.start(aProgram, anArguments);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The window's place and size as the X server has them, which is what the user sees; Qt's own
// record of the place can lag behind a window manager that moves and resizes in one step.
QRect ScreenGeometry(const QWidget* aWindow) {
  const QString info = Output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(aWindow->winId())});
  auto field = [&info](const char* aName) {
    const QRegularExpression line(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(aName)));
    return line.match(info).captured(1).toInt();
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// The same with the window manager's title bar and borders; empty while the window has none.
QRect ScreenFrameGeometry(const QWidget* aWindow) {
  const QString extents = Output(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(aWindow->winId()),
                                                            QStringLiteral("_NET_FRAME_EXTENTS")});
  const QRegularExpressionMatch edges =
      QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
  if (!edges.hasMatch() || edges.captured(3).toInt() == 0) return {};
  return ScreenGeometry(aWindow).adjusted(-edges.captured(1).toInt(), -edges.captured(3).toInt(),
                                          edges.captured(2).toInt(), edges.captured(4).toInt());
}

QString Describe(const QRect& aRect) {
  return QStringLiteral("%1 x %2 at (%3, %4)").arg(aRect.width()).arg(aRect.height()).arg(aRect.x()).arg(aRect.y());
}

}  // namespace

class WindowStateTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() { StartUp::PrepareProcess(); }

 private:
  TTestServer FSite;
  TMainSettings FSettings = TMainSettings::Compiled();
  std::unique_ptr<QTemporaryDir> FAppDir;
  std::unique_ptr<TForm_Main> FMain;
  std::unique_ptr<TForm_Msg> FMsg;

  // Both windows as the program builds and wires them.
  void StartProgram(const QByteArray& aConfig) {
    FAppDir = std::make_unique<QTemporaryDir>();
    QFile config(FAppDir->filePath(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(aConfig);
    config.close();
    FMain = std::make_unique<TForm_Main>(FAppDir->path(), nullptr, FSettings);
    FMsg = std::make_unique<TForm_Msg>();
    ConnectWindows(*FMain, *FMsg);
    FMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FMain.get()));
  }

  // What a task bar does when the user clicks the window's entry: asks the window manager to activate it.
  void ActivateThroughTheWindowManager(QWidget* aWindow) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(aWindow->winId())});
    QVERIFY(xdotool.waitForFinished(WindowTimeoutMs));
    QVERIFY2(xdotool.exitCode() == 0, xdotool.readAllStandardError().constData());
  }

 private slots:
  void initTestCase() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    QVERIFY(xprop.waitForFinished(WindowTimeoutMs));
    QVERIFY2(xprop.readAllStandardOutput().contains("window id"), "no window manager: run under with-window-manager");
    QVERIFY(FSite.Start(QStringLiteral(VELLUMARK_E2E_SITE)));
    FSettings.HomeBaseUrl = FSite.Base();
    QVERIFY(InstallQtTranslation(*qApp));
  }

  void cleanup() {
    FMain.reset();
    FMsg.reset();
    FAppDir.reset();
  }

  void restoringFromMinimisedKeepsWhatTheUserGaveTheWindow_data() {
    QTest::addColumn<QString>("state");  // as the user left the window: normal, rolled up or maximised
    QTest::addColumn<bool>("byLink");    // brought back by "查看更多" rather than the task bar
    for (const char* state : {"normal", "rolled up", "maximised"}) {
      QTest::addRow("%s, task bar", state) << QString::fromLatin1(state) << false;
      QTest::addRow("%s, 查看更多", state) << QString::fromLatin1(state) << true;
    }
  }

  void restoringFromMinimisedKeepsWhatTheUserGaveTheWindow() {
    QFETCH(QString, state);
    QFETCH(bool, byLink);
    StartProgram("[config]\r\nsign=windows\r\n");
    FMain->setGeometry(UserRect);
    QTRY_COMPARE_WITH_TIMEOUT(ScreenGeometry(FMain.get()), UserRect, WindowTimeoutMs);
    if (state == u"rolled up") {
      FMain->CaptionButton(TSkinForm::biRollUp)->click();
      QTRY_COMPARE_WITH_TIMEOUT(ScreenGeometry(FMain.get()).height(),
                                TSkinForm::CaptionHeight + 2 * TSkinForm::ResizeBorder, WindowTimeoutMs);
    } else if (state == u"maximised") {
      FMain->CaptionButton(TSkinForm::biMaximize)->click();
      QTRY_COMPARE_WITH_TIMEOUT(ScreenGeometry(FMain.get()), FMain->screen()->availableGeometry(), WindowTimeoutMs);
    }
    const QRect before = ScreenGeometry(FMain.get());

    FMain->CaptionButton(TSkinForm::biMinimize)->click();
    // The window manager has taken it off the screen.
    QTRY_VERIFY_WITH_TIMEOUT(!FMain->windowHandle()->isExposed(), WindowTimeoutMs);
    QVERIFY(FMain->isMinimized());

    if (byLink) {
      FMsg->ShowNotice(TNotice{QStringLiteral("通知"), QStringLiteral("内容"), true,
                               QUrl(FSite.Base() + QStringLiteral("page2.html"))});
      QVERIFY(QTest::qWaitForWindowExposed(FMsg.get()));
      QTest::mouseClick(FMsg->bsSkinLinkLabel1, Qt::LeftButton);
    } else {
      ActivateThroughTheWindowManager(FMain.get());
    }
    QTRY_VERIFY_WITH_TIMEOUT(FMain->windowHandle()->isExposed(), WindowTimeoutMs);
    QVERIFY(!FMain->isMinimized());
    if (byLink) QTRY_COMPARE_WITH_TIMEOUT(FMain->Chromium1->url().path(), QStringLiteral("/page2.html"), PageTimeoutMs);
    // Let every configure event of the restore arrive before looking.
    QTest::qWait(500);
    const QRect after = ScreenGeometry(FMain.get());
    QVERIFY2(after == before, qPrintable(QStringLiteral("%1 back as %2").arg(Describe(before), Describe(after))));
    QCOMPARE(FMain->RolledUp(), state == u"rolled up");
    QCOMPARE(FMain->Body()->isVisible(), state != u"rolled up");
    QCOMPARE(FMain->isMaximized(), state == u"maximised");
  }

  void aboutBoxWithTheLongestConfiguredTextFitsTheScreenWithItsButtonOnIt() {
    const QString sentence = QStringLiteral("Korvane 客户服务中心为您提供全天候的咨询与技术支持。");
    const QString about = sentence.repeated(3000 / sentence.size() + 1);
    StartProgram("[config]\r\nabout=" + about.toUtf8() + "\r\n");
    const QRect available = FMain->screen()->availableGeometry();
    QCOMPARE(available.height(), 800);

    struct TSeenAbout {
      QString text;
      QRect frame;
      QRect button;
    };
    auto seen = std::make_shared<TSeenAbout>();
    AnswerNextModal<TAboutBox>([seen](TAboutBox& aBox) {
      QRect frame;
      const bool framed =
          QTest::qWaitFor([&] { return !(frame = ScreenFrameGeometry(&aBox)).isEmpty(); }, WindowTimeoutMs);
      QAbstractButton* ok = aBox.Buttons->button(QDialogButtonBox::Ok);
      const QPoint okOnScreen = ScreenGeometry(&aBox).topLeft() + ok->mapTo(&aBox, QPoint(0, 0));
      *seen = {aBox.Text->text(), framed ? frame : QRect(), QRect(okOnScreen, ok->size())};
      if (QTest::qWaitForWindowExposed(&aBox)) {
        QTest::qWait(200);  // for the screenshot only: the box's first paint
        QDir().mkpath(QStringLiteral(VELLUMARK_E2E_SHOTS));
        aBox.screen()->grabWindow(0).save(QDir(QStringLiteral(VELLUMARK_E2E_SHOTS)).filePath("about-box.png"));
      }
      QTest::mouseClick(ok, Qt::LeftButton);
    });
    FMain->N7->trigger();
    QCOMPARE(seen->text, about.left(TIniFile::MaxValueLength));
    QVERIFY2(!seen->frame.isEmpty(), "the box never had a window manager's frame");
    QVERIFY2(available.contains(seen->frame),
             qPrintable(Describe(seen->frame) + QStringLiteral(" on ") + Describe(available)));
    QVERIFY2(available.contains(seen->button), qPrintable(QStringLiteral("OK button ") + Describe(seen->button)));
  }
};

QTEST_MAIN(WindowStateTest)
#include "WindowStateTest.moc"
