// The splash window, the skinned frame and the about box as a user meets them: real picture
// files on disk, the compiled-in picture, the error box for a broken picture, the frame's own
// move and resize when no window manager does them, Qt's standard buttons in Chinese, the exit
// confirmation readable under a dark desktop theme, and an about box that fits the screen
// whatever its text and shows a one-line text whole.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

#include "AboutBox.h"
#include "CorneredPicture.h"
#include "MessageBoxAnswer.h"
#include "QtTranslation.h"
#include "SkinForm.h"
#include "Unit_Flash.h"
#include "Unit_Ini.h"
#include "VellumarkConfig.h"
#include "WindowGeometry.h"

namespace {


void SendMouse(QWidget* aTarget, QEvent::Type aType, const QPoint& aLocal, Qt::MouseButtons aButtons) {
  const QPoint global = aTarget->mapToGlobal(aLocal);
  QMouseEvent event(aType, QPointF(aLocal), QPointF(global),
                    aType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, aButtons, Qt::NoModifier);
  QApplication::sendEvent(aTarget, &event);
}

// A text of aLength characters; in lines of aLineLength characters when that is given.
QString AboutText(int aLength, int aLineLength = 0) {
  const QString sentence = QStringLiteral("Korvane 客户服务中心为您提供全天候的咨询与技术支持。");
  QString text;
  for (int i = 0; text.size() < aLength; ++i)
    text += aLineLength > 0 && i % (aLineLength + 1) == aLineLength ? QChar(u'\n') : sentence.at(i % sentence.size());
  return text;
}

// WCAG's relative luminance and contrast ratio of two colours.
double Luminance(const QColor& aColour) {
  auto channel = [](double aValue) {
    return aValue <= 0.03928 ? aValue / 12.92 : std::pow((aValue + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(aColour.redF()) + 0.7152 * channel(aColour.greenF()) + 0.0722 * channel(aColour.blueF());
}

double Contrast(const QColor& aOne, const QColor& anOther) {
  const double one = Luminance(aOne), other = Luminance(anOther);
  return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
}

// A desktop theme of light text on dark windows, as the user's platform theme would set it.
QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
  dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
  return dark;
}

}  // namespace

enum class TScroll { Never, WhenTallerThanTheScreen, Always };
Q_DECLARE_METATYPE(TScroll)

class ShellWindowsTest : public QObject {
  Q_OBJECT

 public:
  // The program's locale, which chooses Qt's translation.
  static void initMain() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }

 private slots:
  void initTestCase() { QVERIFY(InstallQtTranslation(*qApp)); }

  void standardButtonsReadInChinese() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("您确定要退出软件吗？"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    TAboutBox about(QStringLiteral("关于"), QStringLiteral("关于我们"));
    QCOMPARE(about.Buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  }

  void aboutBoxFitsTheScreenAndScrollsWhatDoesNotFit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TScroll>("scroll");
    QTest::newRow("default text") << TIniOptions::DefaultAbout().replace(u'\r', u'\n') << TScroll::Never;
    QTest::newRow("2047 characters in one paragraph") << AboutText(2047) << TScroll::WhenTallerThanTheScreen;
    QTest::newRow("2047 characters in short lines") << AboutText(2047, 8) << TScroll::Always;
  }

  void aboutBoxFitsTheScreenAndScrollsWhatDoesNotFit() {
    QFETCH(QString, text);
    QFETCH(TScroll, scroll);
    TAboutBox box(QStringLiteral("关于"), text);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QRect available = box.screen()->availableGeometry();
    QVERIFY2(available.contains(box.frameGeometry()),
             qPrintable(QStringLiteral("box %1 x %2 at (%3, %4) on a screen of %5 x %6")
                            .arg(box.frameGeometry().width()).arg(box.frameGeometry().height())
                            .arg(box.frameGeometry().x()).arg(box.frameGeometry().y())
                            .arg(available.width()).arg(available.height())));
    QAbstractButton* ok = box.Buttons->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isVisible());
    QVERIFY(available.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
    QCOMPARE(box.Text->text(), text);
    QVERIFY(box.Version->isVisible());
    QVERIFY(available.contains(QRect(box.Version->mapToGlobal(QPoint(0, 0)), box.Version->size())));
    QCOMPARE(box.Version->text(), QStringLiteral("版本 ") + QString::fromUtf8(VellumarkConfig::Version));

    // What the area does not show, its scroll bar reaches, down to the last line.
    QScrollBar* bar = box.TextArea->verticalScrollBar();
    const int hidden = box.Text->height() - box.TextArea->viewport()->height();
    QCOMPARE(bar->isVisible(), hidden > 0);
    if (scroll == TScroll::Never) QCOMPARE(hidden, 0);
    if (scroll == TScroll::Always) QVERIFY(hidden > 0);
    if (hidden > 0) QCOMPARE(bar->maximum(), hidden);
    QCOMPARE(box.Text->width(), box.TextArea->viewport()->width());
  }

  // One line of text, from narrower than the box's least text width to wider than its most, in the
  // skinned frame as the main window opens it: the whole text shows, without a scroll bar.
  void aboutBoxShowsAOneLineTextWhole() {
    TSkinForm owner(TSkinForm::AllBorderIcons);
    const QString word = QStringLiteral("Korvane 客服 ");
    QStringList hidden;
    for (int length = 20; length <= 90; length += 3) {
      const QString text = word.repeated(length / word.size() + 1).left(length).trimmed();
      TAboutBox box(QStringLiteral("关于"), text, &owner);
      box.show();
      QVERIFY(QTest::qWaitForWindowExposed(&box));
      const int needed = box.Text->heightForWidth(box.TextArea->viewport()->width());
      if (box.TextArea->verticalScrollBar()->isVisible() || needed > box.TextArea->viewport()->height())
        hidden << QStringLiteral("%1 px wide: needs %2 px in %3 x %4")
                      .arg(box.Text->fontMetrics().horizontalAdvance(text))
                      .arg(needed)
                      .arg(box.TextArea->viewport()->width())
                      .arg(box.TextArea->viewport()->height());
    }
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(u'\n')));
  }

  // The exit confirmation sits in the light skin: its text must stay dark when the desktop's is light.
  void exitConfirmationIsReadableUnderADarkTheme() {
    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    TSkinForm owner(TSkinForm::AllBorderIcons);
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("您确定要退出软件吗？"),
                    QMessageBox::Ok | QMessageBox::Cancel, &owner);
    box.show();
    const bool exposed = QTest::qWaitForWindowExposed(&box);
    const QImage shown = box.grab().toImage();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QApplication::setPalette(before);
    QVERIFY(exposed);
    QVERIFY(label);
    const QRect textRect(label->mapTo(&box, QPoint(0, 0)), label->size());
    const QColor background = shown.pixelColor(textRect.bottomRight());
    double best = 1;
    for (int y = textRect.top(); y <= textRect.bottom(); ++y)
      for (int x = textRect.left(); x <= textRect.right(); ++x)
        best = std::max(best, Contrast(shown.pixelColor(x, y), background));
    QVERIFY2(best >= 4.5, qPrintable(QStringLiteral("text against %1: contrast %2").arg(background.name()).arg(best)));
  }

  void splashWithoutPictureIsWhiteAtDesignSizeWithTheLabelAt27And24() {
    QTemporaryDir dir;
    TForm_Flash flash(dir.path());
    flash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&flash));
    QCOMPARE(flash.size(), QSize(791, 473));
    QCOMPARE(flash.LblStatus->pos(), QPoint(27, 24));
    QCOMPARE(flash.grab().toImage().pixelColor(400, 300), QColor(Qt::white));
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QCOMPARE(flash.pos(), WindowGeometry::CentredOn(screen, QSize(791, 473)));
  }

  void splashTakesThePictureSizeAndAlphaAndIsCentred() {
    QTemporaryDir dir;
    QVERIFY(TestSupport::CorneredPicture().save(dir.filePath("splash.png"), "PNG"));
    TForm_Flash flash(dir.path());
    flash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&flash));
    QCOMPARE(flash.size(), QSize(400, 300));
    QCOMPARE(flash.Picture().pixelColor(0, 0).alpha(), 0);
    QCOMPARE(flash.Picture().pixelColor(200, 150).alpha(), 255);
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QCOMPARE(flash.pos(), WindowGeometry::CentredOn(screen, QSize(400, 300)));
  }

  void jpegNamedSplashPngIsShown() {
    QTemporaryDir dir;
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    QVERIFY(picture.save(dir.filePath("splash.png"), "JPG"));
    QFile file(dir.filePath("splash.png"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(2).toHex(), QByteArray("ffd8"));
    TForm_Flash flash(dir.path());
    QCOMPARE(flash.size(), QSize(320, 200));
    QVERIFY(qAbs(flash.Picture().pixelColor(160, 100).red() - 200) < 8);
  }

  void undecodablePictureIsReportedAndTheSplashStaysWhite() {
    QTemporaryDir dir;
    QFile file(dir.filePath("splash.png"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n this is no picture");
    file.close();
    const auto seen = AnswerNextMessageBox();
    TForm_Flash flash(dir.path());
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QCOMPARE(seen->title, QCoreApplication::applicationName());
    QVERIFY2(seen->text.contains(dir.filePath("splash.png")), qPrintable(seen->text));
    QCOMPARE(flash.size(), QSize(791, 473));
    QVERIFY(flash.Picture().isNull());
  }

  void compiledInPictureLoadsAndAMissingResourceIsAnError() {
    QTemporaryDir dir;
    TForm_Flash flash(dir.path());
    TForm_Flash::YXForm_FromResource(&flash, "splash.png", "splash");
    QCOMPARE(flash.size(), QSize(520, 320));
    QCOMPARE(flash.Picture().pixelColor(0, 0).alpha(), 0);
    QVERIFY_THROWS_EXCEPTION(EPictureError, TForm_Flash::YXForm_FromResource(&flash, "none.png", "splash"));
  }

  void statusTextShowsAtOnceAndPausesASecondEachTime() {
    QTemporaryDir dir;
    TForm_Flash flash(dir.path());
    flash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&flash));
    QElapsedTimer elapsed;
    elapsed.start();
    flash.SetStatusText(QStringLiteral("开始初始化内存..."));
    QVERIFY(elapsed.elapsed() >= 1000);
    flash.SetStatusText(QStringLiteral("全部数据加载完毕，程序即将启动..."));
    QVERIFY(elapsed.elapsed() >= 2000);
    QCOMPARE(flash.LblStatus->text(), QStringLiteral("全部数据加载完毕，程序即将启动..."));
    QVERIFY(flash.LblStatus->width() > 100);
  }

  void executeIsTrueOnlyForTheModalResultOk() {
    for (const int result : {1, 2}) {
      QTimer poll;
      connect(&poll, &QTimer::timeout, &poll, [&poll, result] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* flash = qobject_cast<TForm_Flash*>(w); flash && flash->isVisible()) {
            poll.stop();
            flash->CloseModal(result);
          }
      });
      poll.start(50);
      QCOMPARE(TForm_Flash::Execute(nullptr), result == 1);
    }
  }

  void frameWithoutCaptionButtonsHasNoneAndNoSystemMenu() {
    TSkinForm form({});
    for (const auto icon : {TSkinForm::biSystemMenu, TSkinForm::biMinimize, TSkinForm::biMaximize, TSkinForm::biRollUp,
                            TSkinForm::biClose})
      QVERIFY(!form.CaptionButton(icon));
    QVERIFY(!form.SystemMenu());
    form.setWindowTitle(QStringLiteral("您有新消息"));
    QCOMPARE(form.CaptionTitle()->text(), QStringLiteral("您有新消息"));
  }

  void captionDragMovesAndEdgeDragResizesWithoutAWindowManager() {
    TSkinForm form(TSkinForm::AllBorderIcons);
    form.setMinimumSize(300, 200);
    form.setGeometry(100, 100, 500, 400);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Under a bare X server the window system refuses to move or resize; the frame does it itself.
    const QPoint grip(200, 10);
    SendMouse(form.Caption(), QEvent::MouseButtonPress, grip, Qt::LeftButton);
    SendMouse(form.Caption(), QEvent::MouseMove, grip + QPoint(50, 30), Qt::LeftButton);
    SendMouse(form.Caption(), QEvent::MouseButtonRelease, grip + QPoint(50, 30), Qt::NoButton);
    QTRY_COMPARE(form.pos(), QPoint(150, 130));

    QWidget* frame = form.childAt(form.width() - 1, form.height() - 1);
    QVERIFY(frame);
    const QPoint corner = frame->mapFrom(&form, QPoint(form.width() - 1, form.height() - 1));
    SendMouse(frame, QEvent::MouseButtonPress, corner, Qt::LeftButton);
    SendMouse(frame, QEvent::MouseMove, corner + QPoint(40, 20), Qt::LeftButton);
    SendMouse(frame, QEvent::MouseButtonRelease, corner + QPoint(40, 20), Qt::NoButton);
    QTRY_COMPARE(form.size(), QSize(540, 420));

    // Never below the minimum size.
    SendMouse(frame, QEvent::MouseButtonPress, corner + QPoint(40, 20), Qt::LeftButton);
    SendMouse(frame, QEvent::MouseMove, corner - QPoint(1000, 1000), Qt::LeftButton);
    SendMouse(frame, QEvent::MouseButtonRelease, corner - QPoint(1000, 1000), Qt::NoButton);
    QTRY_COMPARE(form.size(), QSize(300, 200));
  }
};

QTEST_MAIN(ShellWindowsTest)
#include "ShellWindowsTest.moc"
