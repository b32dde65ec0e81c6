// Bounding outside texts for windows: a cut never splits a character (a surrogate pair, a letter
// and its accents, an emoji sequence), a caption or body over its bound ends in "…", an address
// keeps both ends around its "…", and a text within its bound is kept as it is.
#include "TextFit.h"

#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string Utf16Hex(const QString& aText) {
  return QByteArray(reinterpret_cast<const char*>(aText.utf16()), aText.size() * 2).toHex(' ').toStdString();
}

struct CutCase {
  const char* name;
  QString text;
  qsizetype max;
  QString expected;
};

// Test listings name a case by its name, not by its characters.
void PrintTo(const CutCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class TextFitCut : public testing::TestWithParam<CutCase> {};

TEST_P(TextFitCut, KeepsTheLongestHeadOfWholeCharacters) {
  const CutCase& c = GetParam();
  EXPECT_EQ(Utf16Hex(TextFit::Cut(c.text, c.max)), Utf16Hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextFitCut,
    testing::Values(
        CutCase{"ShortTextKept", "abc", 3, "abc"},
        CutCase{"PlainTextCutAtTheBound", "abcdef", 4, "abcd"},
        CutCase{"NothingLeftForZero", "abc", 0, ""},
        CutCase{"SurrogatePairNotSplit", QString::fromUtf16(u"a\U0001F600b"), 2, "a"},
        CutCase{"SurrogatePairEndingAtTheBoundKept", QString::fromUtf16(u"a\U0001F600b"), 3,
                QString::fromUtf16(u"a\U0001F600")},
        CutCase{"AccentStaysWithItsLetter", QString::fromUtf16(u"cafe\u0301!"), 4, "caf"},
        CutCase{"EmojiSequenceKeptWhole", QString::fromUtf16(u"a\U0001F468\u200D\U0001F469\u200D\U0001F467z"), 6,
                "a"},
        CutCase{"FlagsKeptInPairs", QString::fromUtf16(u"\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8"), 6,
                QString::fromUtf16(u"\U0001F1E8\U0001F1F3")},
        CutCase{"OneLongClusterCutBetweenCodePoints", QString::fromUtf16(u"e\u0301\u0301\u0301\u0301\u0301\u0301"), 4,
                QString::fromUtf16(u"e\u0301\u0301\u0301")},
        CutCase{"OneLongClusterOfPairsCutBetweenPairs",
                QString::fromUtf16(u"e\U0001D167\U0001D167\U0001D167\U0001D167"), 4,
                QString::fromUtf16(u"e\U0001D167")}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// CJK, ASCII, a surrogate pair, a combining mark, a family joined by ZWJ and a flag, five times over.
QString MixedText() {
  return QString::fromUtf16(u"通知 a\U0001F600e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E8\U0001F1F3x")
      .repeated(5);
}

// Every bound over a text mixing all of the above: a head, within the bound, ending where the
// whole text has a character boundary.
TEST(TextFitCutEverywhere, EndsOnABoundaryOfTheWholeText) {
  const QString text = MixedText();
  QTextBoundaryFinder whole(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype max = 0; max <= text.size() + 1; ++max) {
    const QString cut = TextFit::Cut(text, max);
    ASSERT_LE(cut.size(), max);
    ASSERT_TRUE(text.startsWith(cut));
    whole.setPosition(cut.size());
    ASSERT_TRUE(whole.isAtBoundary()) << "bound " << max << " cut at " << cut.size();
    // No whole character was given away: the next boundary lies beyond the bound.
    if (cut.size() < text.size()) {
      ASSERT_GT(whole.toNextBoundary(), max) << "bound " << max;
    }
  }
}

// The caption's bound and the body's: each bound falls inside a surrogate pair of one of the texts.
class TextFitElided : public testing::TestWithParam<qsizetype> {};

TEST_P(TextFitElided, LongTextEndsInAnEllipsisWithinTheBound) {
  for (const QString& text : {QString::fromUtf16(u"\U0001F600").repeated(5000), u'a' + QString::fromUtf16(u"\U0001F600").repeated(5000)}) {
    const QString shown = TextFit::Elided(text, GetParam());
    EXPECT_LE(shown.size(), GetParam());
    EXPECT_GE(shown.size(), GetParam() - 2);
    ASSERT_TRUE(shown.endsWith(TextFit::Ellipsis));
    const QString head = shown.chopped(TextFit::Ellipsis.size());
    EXPECT_TRUE(text.startsWith(head));
    EXPECT_FALSE(head.back().isHighSurrogate()) << Utf16Hex(head.right(4));
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, TextFitElided, testing::Values(TextFit::CaptionChars, TextFit::PopupBodyChars));

// Every bound over the mixed text: a head and a tail of whole characters around "…", within the bound.
TEST(TextFitElidedMiddle, KeepsWholeCharactersAtBothEnds) {
  const QString text = MixedText();
  QTextBoundaryFinder whole(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype max = 1; max <= text.size() + 1; ++max) {
    const QString shown = TextFit::ElidedMiddle(text, max);
    ASSERT_LE(shown.size(), max);
    if (max >= text.size()) {
      ASSERT_EQ(shown, text);
      continue;
    }
    const qsizetype at = shown.indexOf(TextFit::Ellipsis);
    ASSERT_GE(at, 0) << "bound " << max;
    const QString head = shown.left(at);
    const QString tail = shown.mid(at + TextFit::Ellipsis.size());
    ASSERT_TRUE(text.startsWith(head) && text.endsWith(tail)) << "bound " << max;
    whole.setPosition(head.size());
    ASSERT_TRUE(whole.isAtBoundary()) << "bound " << max;
    whole.setPosition(text.size() - tail.size());
    ASSERT_TRUE(whole.isAtBoundary()) << "bound " << max;
  }
}

TEST(TextFitElidedMiddle, AddressKeepsItsSiteAndItsEnd) {
  const QString address = QStringLiteral("https://evil.example/") + QString(500, u'x') + QStringLiteral("/end.html");
  const QString shown = TextFit::ElidedMiddle(address, 40);
  EXPECT_EQ(shown, QStringLiteral("https://evil.example…xxxxxxxxxx/end.html"));
}

TEST(TextFitElided, TextWithinTheBoundIsKeptWithoutAnEllipsis) {
  const QString title = QString(TextFit::CaptionChars, u'x');
  EXPECT_EQ(TextFit::Elided(title, TextFit::CaptionChars), title);
  EXPECT_EQ(TextFit::Elided(title + u'y', TextFit::CaptionChars), QString(TextFit::CaptionChars - 1, u'x') + TextFit::Ellipsis);
}

}  // namespace
