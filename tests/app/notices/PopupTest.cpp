// The popup on its own: what a notice puts on screen, how the link follows "ismore" and what
// its click asks for, that markup is shown as characters, how the user dismisses it, where it
// appears, paging through the notices of the run with the mouse and the keyboard, and what
// assistive technology is told.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>

#include "Notice.h"
#include "TextFit.h"
#include "Unit_Msg.h"

namespace {

class PopupTest : public testing::Test {
 protected:
  void Show(const char* aPayload) {
    const std::optional<TNotice> notice = ReadNotice(QString::fromUtf8(aPayload));
    ASSERT_TRUE(notice.has_value()) << aPayload;
    FForm.ShowNotice(*notice);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FForm));
  }

  TForm_Msg FForm;
};

// A label's pixels, rendered as a sibling of the popup's body text with the same text and size.
QImage RenderLike(const QLabel& aModel, Qt::TextFormat aFormat) {
  QLabel label(aModel.parentWidget());
  label.setTextFormat(aFormat);
  label.setWordWrap(true);
  label.setAlignment(aModel.alignment());
  label.setFont(aModel.font());
  label.setGeometry(aModel.geometry());
  label.setText(aModel.text());
  return label.grab().toImage();
}

int CountPixels(const QImage& anImage, const std::function<bool(QColor)>& aTest) {
  int count = 0;
  for (int y = 0; y < anImage.height(); ++y)
    for (int x = 0; x < anImage.width(); ++x) count += aTest(anImage.pixelColor(x, y)) ? 1 : 0;
  return count;
}

TEST_F(PopupTest, StartsHiddenWithTheDesignCaptionAndAFixedClientArea) {
  EXPECT_FALSE(FForm.isVisible());
  EXPECT_EQ(FForm.windowTitle(), QString::fromUtf8("您有新消息"));
  EXPECT_EQ(FForm.Client->size(), QSize(358, 197));
  EXPECT_EQ(FForm.minimumSize(), FForm.maximumSize()) << "the popup must not be resizable";
  EXPECT_EQ(FForm.Label1->geometry(), QRect(8, 8, 342, 150));
  EXPECT_EQ(FForm.bsSkinLinkLabel1->geometry(), QRect(285, 168, 65, 17));
  EXPECT_TRUE(FForm.bsSkinLinkLabel1->alignment() & Qt::AlignRight);
  EXPECT_EQ(FForm.bsSkinLinkLabel1->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(FForm.windowFlags() & Qt::Tool);
  EXPECT_TRUE(FForm.testAttribute(Qt::WA_ShowWithoutActivating));
  for (auto icon : {TSkinForm::biSystemMenu, TSkinForm::biMinimize, TSkinForm::biMaximize, TSkinForm::biRollUp,
                    TSkinForm::biClose})
    EXPECT_EQ(FForm.CaptionButton(icon), nullptr) << "caption button " << icon;
}

TEST_F(PopupTest, NoticeFillsCaptionBodyAndLink) {
  Show(R"({"title":5,"content":"正文","ismore":"false"})");
  EXPECT_TRUE(FForm.isVisible());
  EXPECT_EQ(FForm.windowTitle(), "5");
  EXPECT_EQ(FForm.CaptionTitle()->text(), "5");
  EXPECT_EQ(FForm.Label1->text(), QString::fromUtf8("正文"));
  EXPECT_TRUE(FForm.bsSkinLinkLabel1->isVisible()) << "the string \"false\" reads as true";
}

TEST_F(PopupTest, LinkHiddenByANoticeWithoutMoreWhileThePopupStaysShown) {
  Show(R"({"title":"一","content":"first","ismore":true})");
  EXPECT_TRUE(FForm.bsSkinLinkLabel1->isVisible());
  Show(R"({"title":"二","content":"second","ismore":false})");
  EXPECT_TRUE(FForm.isVisible());
  EXPECT_FALSE(FForm.bsSkinLinkLabel1->isVisible());
  EXPECT_EQ(FForm.windowTitle(), QString::fromUtf8("二"));
  EXPECT_EQ(FForm.Label1->text(), "second");
}

TEST_F(PopupTest, MarkupIsShownAsCharacters) {
  Show(R"({"title":"<i>t</i>","content":"<b>bold</b> <font color=red size=7>BIG</font> &amp;"})");
  EXPECT_EQ(FForm.Label1->text(), R"(<b>bold</b> <font color=red size=7>BIG</font> &amp;)");
  EXPECT_EQ(FForm.CaptionTitle()->text(), "<i>t</i>");
  const QImage shown = FForm.Label1->grab().toImage();
  EXPECT_EQ(shown, RenderLike(*FForm.Label1, Qt::PlainText));
  EXPECT_NE(shown, RenderLike(*FForm.Label1, Qt::RichText));
  EXPECT_EQ(CountPixels(shown, [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }), 0)
      << "no red text: the font tag was not obeyed";
}

TEST_F(PopupTest, LongContentIsWrappedAndCutAtTheLabelsLowerEdge) {
  const QString words = QString::fromUtf8("通知内容 notice text ").repeated(60);
  FForm.ShowNotice(TNotice{"T", words, false, {}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&FForm));
  EXPECT_EQ(FForm.Label1->size(), QSize(342, 150));
  EXPECT_GT(FForm.Label1->heightForWidth(342), 150) << "the text must be longer than the label for this test";
  EXPECT_EQ(FForm.Client->size(), QSize(358, 197));
  EXPECT_TRUE(FForm.findChildren<QScrollBar*>().isEmpty());
  // Ink in the label's last rows: the text runs to the lower edge and is cut there.
  const QImage shown = FForm.Label1->grab().toImage();
  const QImage lastRows = shown.copy(0, shown.height() - 12, shown.width(), 12);
  EXPECT_GT(CountPixels(lastRows, [](QColor c) { return c.lightness() < 128; }), 0);
}

// Texts far beyond what a window can show: the window system gets a bounded caption, the label a
// bounded body, and neither cut splits an emoji.
TEST_F(PopupTest, SixteenMebibyteTitleAndContentShowBoundedAndUnsplit) {
  // Both bounds fall inside a surrogate pair: the title's pairs start at even indexes, the content's at odd ones.
  const QString title = QString::fromUtf16(u"\U0001F600").repeated(8 << 20);
  const QString content = u'a' + title;
  const QSize designSize = FForm.size();
  FForm.ShowNotice(TNotice{title, content, true, {}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&FForm));
  QTest::qWait(100);  // the caption and body are painted

  const QString caption = FForm.windowTitle();
  EXPECT_LE(caption.size(), TextFit::CaptionChars);
  ASSERT_TRUE(caption.endsWith(TextFit::Ellipsis));
  const QString head = caption.chopped(TextFit::Ellipsis.size());
  EXPECT_TRUE(title.startsWith(head));
  EXPECT_FALSE(head.back().isHighSurrogate());
  EXPECT_EQ(FForm.windowHandle()->title(), caption) << "what the window system was given";
  EXPECT_EQ(FForm.CaptionTitle()->text(), caption);

  const QString body = FForm.Label1->text();
  EXPECT_LE(body.size(), TextFit::PopupBodyChars);
  EXPECT_GE(body.size(), TextFit::PopupBodyChars - 2);
  ASSERT_TRUE(body.endsWith(TextFit::Ellipsis));
  const QString bodyHead = body.chopped(TextFit::Ellipsis.size());
  EXPECT_TRUE(content.startsWith(bodyHead));
  EXPECT_FALSE(bodyHead.back().isHighSurrogate());
  EXPECT_TRUE(FForm.isVisible());
  EXPECT_EQ(FForm.size(), designSize);
}

// The body's bound is never seen: that many of the narrowest characters, with room to break
// lines, need well over the label's height.
TEST_F(PopupTest, BodyBoundLiesBeyondWhatTheLabelCanShow) {
  for (const char* unit : {". ", "i ", "l ", "| ", "' ", ", "}) {
    const QString body = QString::fromLatin1(unit).repeated(TextFit::PopupBodyChars / 2);
    FForm.ShowNotice(TNotice{"t", body, false, {}});
    const int needed = FForm.Label1->heightForWidth(FForm.Label1->width());
    EXPECT_GT(needed, 2 * FForm.Label1->height()) << "\"" << unit << "\" needs " << needed << " px";
  }
}

TEST_F(PopupTest, LinkTurnsBlueUnderThePointer) {
  Show(R"({"title":"t","content":"c","ismore":true})");
  auto blue = [](QColor c) { return c.blue() > 200 && c.red() < 80 && c.green() < 80; };
  EXPECT_EQ(CountPixels(FForm.bsSkinLinkLabel1->grab().toImage(), blue), 0);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(FForm.bsSkinLinkLabel1, &enter);
  EXPECT_GT(CountPixels(FForm.bsSkinLinkLabel1->grab().toImage(), blue), 0);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(FForm.bsSkinLinkLabel1, &leave);
  EXPECT_EQ(CountPixels(FForm.bsSkinLinkLabel1->grab().toImage(), blue), 0);
}

TEST_F(PopupTest, LinkClickAsksForTheLatestNoticesAddress) {
  QSignalSpy asked(&FForm, &TForm_Msg::MoreClicked);
  Show(R"({"title":"t","content":"c","ismore":true,"url":"https://www.korvane.example/news/7.html"})");
  QTest::mouseClick(FForm.bsSkinLinkLabel1, Qt::LeftButton);
  Show(R"({"title":"t","content":"c","ismore":true})");
  QTest::mouseClick(FForm.bsSkinLinkLabel1, Qt::LeftButton);
  // A press that leaves the link before it is released is no click.
  QTest::mousePress(FForm.bsSkinLinkLabel1, Qt::LeftButton);
  QTest::mouseRelease(FForm.bsSkinLinkLabel1, Qt::LeftButton, {}, QPoint(-5, -5));
  ASSERT_EQ(asked.count(), 2);
  EXPECT_EQ(asked.at(0).at(0).toUrl(), QUrl("https://www.korvane.example/news/7.html"));
  EXPECT_EQ(asked.at(1).at(0).toUrl(), QUrl()) << "a notice without an address asks for none";
}

TEST_F(PopupTest, AppearsInTheBottomRightCornerOfTheWorkAreaAtItsDesignSize) {
  const QSize designSize = FForm.size();
  Show(R"({"title":"t","content":"c"})");
  const QRect workArea = FForm.screen()->availableGeometry();
  QTRY_COMPARE(FForm.frameGeometry().bottomRight(), workArea.bottomRight());
  EXPECT_EQ(FForm.size(), designSize);
  EXPECT_EQ(FForm.Client->size(), QSize(358, 197));
  // Moved by the user, it stays where it was put while it is shown.
  FForm.move(workArea.topLeft() + QPoint(40, 40));
  QTRY_COMPARE(FForm.pos(), workArea.topLeft() + QPoint(40, 40));
  Show(R"({"title":"t2","content":"c2"})");
  EXPECT_EQ(FForm.pos(), workArea.topLeft() + QPoint(40, 40));
  // Hidden and shown again by the next notice: back in the corner.
  FForm.hide();
  Show(R"({"title":"t3","content":"c3"})");
  QTRY_COMPARE(FForm.frameGeometry().bottomRight(), workArea.bottomRight());
}

TEST_F(PopupTest, ShowingANoticeLeavesTheKeyboardWithTheActiveWindow) {
  QLineEdit edit;
  edit.setWindowTitle(QStringLiteral("typing here"));
  edit.show();
  edit.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
  for (int i = 0; i < 3; ++i) {
    Show(R"({"title":"t","content":"c","ismore":true})");
    QTest::qWait(50);
  }
  EXPECT_EQ(QApplication::activeWindow(), &edit);
  EXPECT_FALSE(FForm.isActiveWindow());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
  EXPECT_EQ(edit.text(), QStringLiteral("abc"));
}

// Five notices in a burst: every one is kept, the newest shows as 1 / 5, and the controls page
// towards the oldest and back; a new notice shows itself as 1 / 6.
TEST_F(PopupTest, BurstIsKeptAndPagedNewestFirst) {
  for (int i = 1; i <= 5; ++i)
    FForm.ShowNotice(TNotice{QStringLiteral("标题%1").arg(i), QStringLiteral("内容%1").arg(i), i % 2 == 0, {}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&FForm));
  EXPECT_EQ(FForm.PositionLabel->text(), QStringLiteral("1 / 5"));
  EXPECT_EQ(FForm.Label1->text(), QStringLiteral("内容5"));
  EXPECT_FALSE(FForm.PreviousButton->isEnabled());
  EXPECT_TRUE(FForm.NextButton->isEnabled());
  for (int shown = 2; shown <= 5; ++shown) {
    QTest::mouseClick(FForm.NextButton, Qt::LeftButton);
    const int number = 6 - shown;
    EXPECT_EQ(FForm.PositionLabel->text(), QStringLiteral("%1 / 5").arg(shown));
    EXPECT_EQ(FForm.windowTitle(), QStringLiteral("标题%1").arg(number));
    EXPECT_EQ(FForm.Label1->text(), QStringLiteral("内容%1").arg(number));
    EXPECT_EQ(FForm.bsSkinLinkLabel1->isVisible(), number % 2 == 0) << "notice " << number;
  }
  EXPECT_FALSE(FForm.NextButton->isEnabled()) << "the oldest is the last";
  QTest::mouseClick(FForm.PreviousButton, Qt::LeftButton);
  EXPECT_EQ(FForm.PositionLabel->text(), QStringLiteral("4 / 5"));
  EXPECT_EQ(FForm.Label1->text(), QStringLiteral("内容2"));
  Show(R"({"title":"六","content":"内容6"})");
  EXPECT_EQ(FForm.PositionLabel->text(), QStringLiteral("1 / 6"));
  EXPECT_EQ(FForm.Label1->text(), QStringLiteral("内容6"));
}

TEST_F(PopupTest, LinkAsksForTheAddressOfTheNoticeShown) {
  QSignalSpy asked(&FForm, &TForm_Msg::MoreClicked);
  Show(R"({"title":"old","content":"c","ismore":true,"url":"https://a.example/old"})");
  Show(R"({"title":"new","content":"c","ismore":true,"url":"https://a.example/new"})");
  QTest::mouseClick(FForm.NextButton, Qt::LeftButton);
  QTest::mouseClick(FForm.bsSkinLinkLabel1, Qt::LeftButton);
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toUrl(), QUrl("https://a.example/old"));
}

// Once the user brings the popup forward, Tab reaches the paging controls and the link, and
// Enter and Space work them.
TEST_F(PopupTest, KeyboardReachesAndWorksThePagingControlsAndTheLink) {
  QSignalSpy asked(&FForm, &TForm_Msg::MoreClicked);
  Show(R"({"title":"1","content":"one","ismore":true,"url":"https://a.example/1"})");
  Show(R"({"title":"2","content":"two","ismore":true,"url":"https://a.example/2"})");
  Show(R"({"title":"3","content":"three","ismore":true,"url":"https://a.example/3"})");
  FForm.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&FForm));

  // At 1 / 3 "previous" is off: the chain holds "next" and the link.
  QSet<QWidget*> reached;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &FForm, Qt::Key_Tab);
    reached << QApplication::focusWidget();
  }
  EXPECT_TRUE(reached.contains(FForm.NextButton));
  EXPECT_TRUE(reached.contains(FForm.bsSkinLinkLabel1));

  FForm.NextButton->setFocus();
  QTest::keyClick(FForm.NextButton, Qt::Key_Return);
  EXPECT_EQ(FForm.PositionLabel->text(), QStringLiteral("2 / 3"));
  QTest::keyClick(FForm.NextButton, Qt::Key_Space);
  EXPECT_EQ(FForm.PositionLabel->text(), QStringLiteral("3 / 3"));
  // "next" is off now and has handed the focus on; "previous" takes Enter the same way.
  EXPECT_FALSE(FForm.NextButton->hasFocus());
  FForm.PreviousButton->setFocus();
  QTest::keyClick(FForm.PreviousButton, Qt::Key_Enter);
  EXPECT_EQ(FForm.PositionLabel->text(), QStringLiteral("2 / 3"));

  FForm.bsSkinLinkLabel1->setFocus();
  QTest::keyClick(FForm.bsSkinLinkLabel1, Qt::Key_Return);
  QTest::keyClick(FForm.bsSkinLinkLabel1, Qt::Key_Space);
  ASSERT_EQ(asked.count(), 2);
  EXPECT_EQ(asked.at(0).at(0).toUrl(), QUrl("https://a.example/2"));
  EXPECT_EQ(asked.at(1).at(0).toUrl(), QUrl("https://a.example/2"));
  EXPECT_TRUE(FForm.isVisible());
}

// What assistive technology reads, through Qt's accessibility interfaces in process.
QString AccessibleName(QObject* anObject) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(anObject);
  return iface ? iface->text(QAccessible::Name) : QStringLiteral("(no interface)");
}

// The popup is an alert, named by the notice's title and described by its body.
TEST_F(PopupTest, AssistiveTechnologyMeetsAnAlertWithNamedParts) {
  Show(R"({"title":"停电通知","content":"今晚停电","ismore":true})");
  Show(R"({"title":"第二条","content":"明早恢复","ismore":true})");
  QAccessibleInterface* popup = QAccessible::queryAccessibleInterface(&FForm);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->role(), QAccessible::AlertMessage);
  EXPECT_EQ(popup->text(QAccessible::Name), QStringLiteral("第二条"));
  EXPECT_EQ(popup->text(QAccessible::Description), QStringLiteral("明早恢复"));
  EXPECT_EQ(AccessibleName(FForm.bsSkinLinkLabel1), QStringLiteral("查看更多"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(FForm.bsSkinLinkLabel1)->role(), QAccessible::Link);
  EXPECT_EQ(AccessibleName(FForm.PreviousButton), QStringLiteral("上一条"));
  EXPECT_EQ(AccessibleName(FForm.NextButton), QStringLiteral("下一条"));
  EXPECT_EQ(AccessibleName(FForm.PositionLabel), QStringLiteral("第 1 条，共 2 条"));
}

TEST(SkinFrameAccessibility, CaptionButtonsCarryTheirNames) {
  TSkinForm frame(TSkinForm::AllBorderIcons);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  const std::pair<TSkinForm::TBorderIcon, const char*> names[] = {{TSkinForm::biSystemMenu, "系统菜单"},
                                                                  {TSkinForm::biMinimize, "最小化"},
                                                                  {TSkinForm::biMaximize, "最大化"},
                                                                  {TSkinForm::biRollUp, "卷起"},
                                                                  {TSkinForm::biClose, "关闭"}};
  for (const auto& [icon, name] : names) {
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(frame.CaptionButton(icon));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf8(name)) << "caption button " << icon;
  }
  frame.ToggleMaximized();
  QTRY_VERIFY(frame.isMaximized());
  EXPECT_EQ(AccessibleName(frame.CaptionButton(TSkinForm::biMaximize)), QStringLiteral("恢复"));
}

struct DismissCase {
  const char* name;
  std::function<void(TForm_Msg&)> act;
  bool hides;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const DismissCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class PopupDismissing : public PopupTest, public testing::WithParamInterface<DismissCase> {};

TEST_P(PopupDismissing, HidesOnEscOrBodyClickAndTheNextNoticeShowsItAgain) {
  const DismissCase& c = GetParam();
  Show(R"({"title":"t","content":"c","ismore":true})");
  c.act(FForm);
  EXPECT_EQ(FForm.isVisible(), !c.hides);
  Show(R"({"title":"next","content":"again","ismore":false})");
  EXPECT_TRUE(FForm.isVisible());
  EXPECT_EQ(FForm.Label1->text(), "again");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PopupDismissing,
    testing::Values(
        DismissCase{"Esc", [](TForm_Msg& f) { QTest::keyClick(&f, Qt::Key_Escape); }, true},
        DismissCase{"ClickOnText", [](TForm_Msg& f) { QTest::mouseClick(f.Label1, Qt::LeftButton); }, true},
        DismissCase{"ClickBelowText",
                    [](TForm_Msg& f) { QTest::mouseClick(f.Client, Qt::LeftButton, {}, QPoint(20, 180)); }, true},
        DismissCase{"OtherKey", [](TForm_Msg& f) { QTest::keyClick(&f, Qt::Key_A); }, false},
        DismissCase{"ClickOnLink", [](TForm_Msg& f) { QTest::mouseClick(f.bsSkinLinkLabel1, Qt::LeftButton); },
                    false}),
    [](const testing::TestParamInfo<DismissCase>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
