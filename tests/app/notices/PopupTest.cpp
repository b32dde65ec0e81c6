// The popup on its own: what a notice puts on screen, how the link follows "ismore" and what
// its click asks for, that markup is shown as characters, and how the user dismisses it.
#include <QApplication>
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
  EXPECT_GE(body.size(), TextFit::PopupBodyChars - 1);
  EXPECT_TRUE(content.startsWith(body));
  EXPECT_FALSE(body.back().isHighSurrogate());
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
