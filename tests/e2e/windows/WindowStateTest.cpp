// The main window under a real window manager (openbox, which with-window-manager starts) on a
// screen 800 pixels high: minimised and brought back as a user does it (the frame's minimise
// button; the task bar's activation, or the popup's "查看更多"), in each state the user can
// leave it in, and the about box with the longest text the configuration holds. The popup as
// notices arrive while the user types in another window, a real double-click and drag on the
// caption, and the splash's shape on a desktop without a compositing manager.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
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
#include "Compositing.h"
#include "IniFile.h"
#include "CorneredPicture.h"
#include "MessageBoxAnswer.h"
#include "Notice.h"
#include "QtTranslation.h"
#include "StartUp.h"
#include "Unit_Flash.h"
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

// Runs xdotool with anArguments to its end (bounded) while events go on; true when it succeeded.
bool XDoTool(const QStringList& anArguments, int aTimeoutMs = 30000) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), anArguments);
  if (!xdotool.waitForStarted(aTimeoutMs)) return false;
  if (!QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, aTimeoutMs)) {
    xdotool.kill();
    xdotool.waitForFinished();
    return false;
  }
  return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// One pixel of what the screen shows.
QColor ScreenPixel(const QPoint& aPoint) {
  return QGuiApplication::primaryScreen()->grabWindow(0, aPoint.x(), aPoint.y(), 1, 1).toImage().pixelColor(0, 0);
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

  // The user types in another window while five notices arrive: every character lands there, the
  // popup never has the X input focus, and it sits in the bottom right corner of the work area.
  void noticesArriveWithoutTakingTheKeyboard() {
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("typing"));
    edit.setGeometry(100, 100, 600, 40);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    ActivateThroughTheWindowManager(&edit);
    QTRY_VERIFY_WITH_TIMEOUT(edit.hasFocus() && QApplication::activeWindow() == &edit, WindowTimeoutMs);
    FMsg = std::make_unique<TForm_Msg>();

    const QString typed = QStringLiteral("the quick brown fox jumps over the lazy dog 0123456789");
    QProcess typist;
    typist.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), typed});
    QVERIFY(typist.waitForStarted(WindowTimeoutMs));
    for (int i = 1; i <= 5; ++i) {
      QTest::qWait(300);
      FMsg->ShowNotice(TNotice{QStringLiteral("通知 %1").arg(i), QStringLiteral("内容"), true, {}}, edit.screen());
    }
    QVERIFY(QTest::qWaitFor([&] { return typist.state() == QProcess::NotRunning; }, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(edit.text(), typed, WindowTimeoutMs);
    QVERIFY(FMsg->isVisible());
    QCOMPARE(FMsg->PositionLabel->text(), QStringLiteral("1 / 5"));
    QCOMPARE(Output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(),
             QString::number(edit.winId()));
    QVERIFY(!FMsg->isActiveWindow());

    const QRect workArea = FMsg->screen()->availableGeometry();
    const QRect shown = ScreenGeometry(FMsg.get());
    QVERIFY2(shown.bottomRight() == workArea.bottomRight() && shown.size() == FMsg->size(),
             qPrintable(Describe(shown) + QStringLiteral(" in ") + Describe(workArea)));
    QCOMPARE(FMsg->Client->size(), QSize(358, 197));
  }

  // Real pointer events through the X server and the window manager, as a user's mouse makes them.
  void doubleClickOnTheCaptionMaximisesAndADragMoves() {
    TSkinForm form(TSkinForm::AllBorderIcons);
    form.setWindowTitle(QStringLiteral("frame"));
    form.setGeometry(UserRect);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE_WITH_TIMEOUT(ScreenGeometry(&form), UserRect, WindowTimeoutMs);
    auto captionPoint = [&form] {
      const QPoint at = ScreenGeometry(&form).topLeft() + form.Caption()->mapTo(&form, QPoint(300, 15));
      return QStringList{QString::number(at.x()), QString::number(at.y())};
    };

    QVERIFY(XDoTool(QStringList{QStringLiteral("mousemove")} + captionPoint() +
                    QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(form.isMaximized(), WindowTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(ScreenGeometry(&form), form.screen()->availableGeometry(), WindowTimeoutMs);
    QVERIFY(XDoTool(QStringList{QStringLiteral("mousemove")} + captionPoint() +
                    QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(!form.isMaximized(), WindowTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(ScreenGeometry(&form), UserRect, WindowTimeoutMs);

    // A drag moves the window with the pointer, from the point where it passed the drag distance.
    const QStringList from = captionPoint();
    const QPoint start(from.at(0).toInt(), from.at(1).toInt());
    QStringList drag{QStringLiteral("mousemove"), from.at(0), from.at(1), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int step = 1; step <= 8; ++step)
      drag << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
           << QString::number(start.x() + 10 * step) << QString::number(start.y() + 5 * step);
    drag << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mouseup") << QStringLiteral("1");
    QVERIFY(XDoTool(drag));
    const int slack = QApplication::startDragDistance();
    auto movedWithThePointer = [&] {
      const QPoint moved = ScreenGeometry(&form).topLeft() - UserRect.topLeft();
      return moved.x() <= 80 && moved.x() >= 80 - slack && moved.y() <= 40 && moved.y() >= 40 - slack;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(movedWithThePointer(), qPrintable(Describe(ScreenGeometry(&form))), WindowTimeoutMs);
    QVERIFY(!form.isMaximized());
  }

  // openbox composites nothing: the splash's transparent corners are cut away rather than black.
  void splashTakesThePicturesShapeWithoutACompositingManager() {
    QVERIFY(!CompositingManagerRunning());
    const QImage picture = TestSupport::CorneredPicture();
    QWidget backdrop;
    backdrop.setWindowTitle(QStringLiteral("backdrop"));
    backdrop.setStyleSheet(QStringLiteral("background: #ffffff;"));
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
    QTemporaryDir dir;
    TForm_Flash flash(dir.path());
    TForm_Flash::YXForm_FromGraphic(&flash, picture);
    flash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&flash));
    const QRegion shape = flash.mask();
    QVERIFY(!shape.isEmpty());
    for (const QPoint corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 299), QPoint(399, 299), QPoint(5, 5)})
      QVERIFY2(!shape.contains(corner), qPrintable(QStringLiteral("corner (%1, %2)").arg(corner.x()).arg(corner.y())));
    for (const QPoint inside : {QPoint(200, 150), QPoint(40, 0), QPoint(0, 40), QPoint(399, 150)})
      QVERIFY2(shape.contains(inside), qPrintable(QStringLiteral("(%1, %2)").arg(inside.x()).arg(inside.y())));
    // On screen, over a white window: white where the picture is transparent, never black.
    QTRY_VERIFY_WITH_TIMEOUT(ScreenPixel(ScreenGeometry(&flash).topLeft() + QPoint(200, 150)) == QColor(40, 120, 220),
                             WindowTimeoutMs);
    const QPoint origin = ScreenGeometry(&flash).topLeft();
    for (const QPoint corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 299), QPoint(399, 299)}) {
      const QColor seen = ScreenPixel(origin + corner);
      QVERIFY2(seen == QColor(Qt::white), qPrintable(QStringLiteral("corner (%1, %2) shows %3")
                                                         .arg(corner.x()).arg(corner.y()).arg(seen.name())));
    }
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
