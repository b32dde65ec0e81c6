// Outside text made to read as stored: which characters go, what a caption and a body keep of
// line breaks and tabs, and that everything else (letters of any script, emoji sequences,
// joiners) passes unchanged.
#include "PlainText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares texts as UTF-16 code units in hex, so an invisible or removed character shows up
// plainly in a failure.
std::string Utf16Hex(const QString& aText) {
  std::string hex;
  // Each unit is padded to four digits, so a surrogate pair appears as two separate units.
  for (const QChar c : aText) hex += QString::number(c.unicode(), 16).rightJustified(4, u'0').toStdString() + ' ';
  return hex;
}

struct TCleanCase {
  const char* Name;
  QString Text;
  QString Caption;  // PlainText::TLines::One
  QString Body;     // PlainText::TLines::Many
};

void PrintTo(const TCleanCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class PlainTextClean : public testing::TestWithParam<TCleanCase> {};

// Each input is cleaned both ways: One for a caption and Many for a body.
TEST_P(PlainTextClean, GivesTheCaptionAndTheBody) {
  const TCleanCase& c = GetParam();
  EXPECT_EQ(Utf16Hex(PlainText::Clean(c.Text, PlainText::TLines::One)), Utf16Hex(c.Caption));
  EXPECT_EQ(Utf16Hex(PlainText::Clean(c.Text, PlainText::TLines::Many)), Utf16Hex(c.Body));
}

// Builds a QString from a UTF-16 literal, so characters outside the Basic Multilingual Plane
// arrive as surrogate pairs.
QString U(const char16_t* aText) { return QString::fromUtf16(aText); }

INSTANTIATE_TEST_SUITE_P(
    Table, PlainTextClean,
    testing::Values(
        TCleanCase{"PlainTextUnchanged", U(u"通知 Notice ok"), U(u"通知 Notice ok"), U(u"通知 Notice ok")},
        TCleanCase{"Empty", U(u""), U(u""), U(u"")},
        // Shown with the override, the name reads "invoiceexe.txt".
        TCleanCase{"RightToLeftOverrideRemoved", U(u"invoice\u202Etxt.exe"), U(u"invoicetxt.exe"), U(u"invoicetxt.exe")},
        TCleanCase{"EveryEmbeddingAndOverrideRemoved", U(u"a\u202Ab\u202Bc\u202Cd\u202De\u202Ef"), U(u"abcdef"),
                   U(u"abcdef")},
        TCleanCase{"EveryIsolateRemoved", U(u"a\u2066b\u2067c\u2068d\u2069e"), U(u"abcde"), U(u"abcde")},
        TCleanCase{"MarksRemoved", U(u"a\u200Eb\u200Fc\u061Cd"), U(u"abcd"), U(u"abcd")},
        TCleanCase{"NulRemovedNotCuttingShort", QStringLiteral("safe") + QChar(0) + QStringLiteral(".exe"),
                   U(u"safe.exe"), U(u"safe.exe")},
        TCleanCase{"OtherC0ControlsRemoved", U(u"a\u0001b\u001Bc[31md\u0008e\u001Ff"), U(u"abc[31mdef"),
                   U(u"abc[31mdef")},
        TCleanCase{"DeleteAndC1ControlsRemoved", U(u"a\u007Fb\u0080c\u009Bd\u009Fe"), U(u"abcde"), U(u"abcde")},
        TCleanCase{"LineBreaksOneSpaceInACaptionKeptInABody", U(u"one\r\ntwo\nthree\rfour"), U(u"one two three four"),
                   U(u"one\r\ntwo\nthree\rfour")},
        TCleanCase{"SeparatorsOneSpaceInACaptionKeptInABody", U(u"a\u2028b\u2029c"), U(u"a b c"), U(u"a\u2028b\u2029c")},
        TCleanCase{"RareBreaksBecomeNewlinesInABody", U(u"a\u000Bb\u000Cc\u0085d"), U(u"a b c d"), U(u"a\nb\nc\nd")},
        TCleanCase{"TabsOneSpaceInACaptionKeptInABody", U(u"k\t\tv"), U(u"k v"), U(u"k\t\tv")},
        TCleanCase{"RunOfBreaksAndRemovedCharactersIsOneSpace", U(u"a\n\u202E\n\t") + QChar(0) + u'b', U(u"a b"),
                   U(u"a\n\n\tb")},
        TCleanCase{"BreaksAtTheEndsLeaveNoSpaceInACaption", U(u"\r\n title \n"), U(u" title "),
                   U(u"\r\n title \n")},
        TCleanCase{"RightToLeftLettersAndJoinersKept", U(u"שלום \u0645\u0631\u062D\u0628\u0627 👩\u200D💻 \u200B"),
                   U(u"שלום \u0645\u0631\u062D\u0628\u0627 👩\u200D💻 \u200B"),
                   U(u"שלום \u0645\u0631\u062D\u0628\u0627 👩\u200D💻 \u200B")},
        TCleanCase{"SurrogatePairsKept", U(u"😀x😀"), U(u"😀x😀"), U(u"😀x😀")}),
    [](const testing::TestParamInfo<TCleanCase>& anInfo) { return std::string(anInfo.param.Name); });

}  // namespace
