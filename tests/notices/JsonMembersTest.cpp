// Reading an object for a few members only: the members kept read exactly as Parse and the
// reading rules read them, every other member is skipped yet checked by the same grammar and
// depth limit, and a repeated key keeps its later value.
#include "JsonReader.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace {

// The members every ReadMembers call here asks for, in this order; values[i] always belongs to
// Keys[i]. The third key is non-ASCII and is also matched when unquoted.
constexpr std::array<QStringView, 3> Keys{u"title", u"content", u"通知"};

// "title=String:t content=- 通知=Object:{...}", or "no object": what aText's members read as.
std::string Described(bool anObject, const std::array<std::optional<Json::TTextValue>, Keys.size()>& aValues) {
  if (!anObject) return "no object";
  std::string out;
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    out += Keys[i].toString().toStdString() + '=';
    if (aValues[i])
      out += std::to_string(static_cast<int>(aValues[i]->Kind)) + ':' + aValues[i]->Text.toStdString() +
             (Json::AsFlag(*aValues[i]) ? " (set)" : " (unset)");
    else
      out += '-';
    out += ' ';
  }
  return out;
}

// The members as the whole built value gives them.
std::string ByParse(QStringView aText) {
  // The reference reading builds the whole value with Parse and looks each key up with Member. A
  // document that fails, or is not an object, prints as no object.
  const std::optional<Json::TValue> root = Json::Parse(aText);
  std::array<std::optional<Json::TTextValue>, Keys.size()> values;
  const bool object = root && root->Kind == Json::TValue::TKind::Object;
  for (std::size_t i = 0; object && i < Keys.size(); ++i)
    if (const Json::TValue* member = root->Member(Keys[i])) values[i] = Json::TTextValue{member->Kind, Json::AsText(*member)};
  return Described(object, values);
}

std::string ByReadMembers(QStringView aText) {
  std::array<std::optional<Json::TTextValue>, Keys.size()> values;
  // Returns false for the whole document on any grammar or depth error, even one inside a member
  // it only skips.
  const bool object = Json::ReadMembers(aText, Keys, values);
  return Described(object, values);
}

struct MembersCase {
  const char* name;
  QString input;
  std::string expected;  // as Described prints it
};

void PrintTo(const MembersCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class JsonMembersRead : public testing::TestWithParam<MembersCase> {};

TEST_P(JsonMembersRead, AsTheBuiltValueReadsThem) {
  const MembersCase& c = GetParam();
  // Checked against the hand-written expectation and against ByParse, so a case where both readers
  // agree on a wrong answer still fails.
  EXPECT_EQ(ByReadMembers(c.input), c.expected) << "input " << c.input.left(200).toStdString();
  EXPECT_EQ(ByReadMembers(c.input), ByParse(c.input)) << "input " << c.input.left(200).toStdString();
}

// Kinds as Described prints them: 0 Null, 1 False, 2 True, 3 Number, 4 String, 5 Array, 6 Object.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonMembersRead,
    testing::Values(
        MembersCase{"KeptMembersBesideSkippedOnes",
                    R"({"x":[1,{"y":[true,null]}],"title":"t","z":{"a":'b'},"content":5,"w":-1.5e3})",
                    "title=4:t (set) content=3:5 (set) 通知=- "},
        MembersCase{"ObjectReadAsItsCompactText", R"({"content":{ k : [1, 'x', {}] , "e":"a\u0001\tb\"" }})",
                    R"(title=- content=6:{"k":[1,"x",{}],"e":"a\u0001\tb\""} (set) 通知=- )"},
        MembersCase{"RepeatedKeyKeepsTheLaterValue", R"({"title":"a","x":1,"title":{"k":1},"title":"c"})",
                    "title=4:c (set) content=- 通知=- "},
        MembersCase{"RepeatedKeyInsideAKeptValue", R"({"content":{"a":1,"b":{"x":1,"x":[2]},"a":3,"c":0,"b":4}})",
                    R"(title=- content=6:{"a":3,"b":4,"c":0} (set) 通知=- )"},
        MembersCase{"RepeatedInnerKeyInAKeptArray", R"({"content":[{"a":1,"a":2},{"a":{"b":1,"b":2}}]})",
                    R"(title=- content=5:[{"a":2},{"a":{"b":2}}] (set) 通知=- )"},
        MembersCase{"KeySpelledWithEscapes", R"({"\u0074itle":"e",'cont\u0065nt':"f"})",
                    "title=4:e (set) content=4:f (set) 通知=- "},
        MembersCase{"UnquotedNonAsciiKey", "{通知:true,titles:1,titl:2}", "title=- content=- 通知=2:true (set) "},
        MembersCase{"LongerKeyWithAWantedPrefix", R"({"titleeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee":1})",
                    "title=- content=- 通知=- "},
        MembersCase{"KeysAtDeeperLevelsAreNotMembers", R"({"x":{"title":"inner"},"y":[{"content":1}]})",
                    "title=- content=- 通知=- "},
        MembersCase{"LiteralsAndZero", R"({"title":null,"content":0,"通知":false})",
                    "title=0:null (unset) content=3:0 (unset) 通知=1:false (unset) "},
        MembersCase{"TrailingTextIgnored", R"({"title":"t"} {"title":"u")", "title=4:t (set) content=- 通知=- "},
        MembersCase{"SkippedMemberAtTheDepthLimit",
                    QStringLiteral("{\"x\":") + QString(63, u'[') + QString(63, u']') + QStringLiteral(",\"title\":1}"),
                    "title=3:1 (set) content=- 通知=- "},
        MembersCase{"KeptMemberAtTheDepthLimit",
                    QStringLiteral("{\"title\":") + QString(63, u'[') + QString(63, u']') + u'}',
                    "title=5:" + std::string(63, '[') + std::string(63, ']') + " (set) content=- 通知=- "},
        MembersCase{"SkippedMemberOneLevelTooDeep",
                    QStringLiteral("{\"x\":") + QString(64, u'[') + QString(64, u']') + QStringLiteral(",\"title\":1}"),
                    "no object"},
        MembersCase{"SkippedObjectsTooDeep",
                    QStringLiteral("{\"x\":") + QString(64, u'{').replace(u'{', QStringLiteral("{a:")) + u'1' +
                        QString(64, u'}') + u'}',
                    "no object"},
        MembersCase{"SkippedBadEscape", R"({"x":"\q","title":"t"})", "no object"},
        MembersCase{"SkippedShortUnicodeEscape", R"({"x":["\u12"],"title":"t"})", "no object"},
        MembersCase{"SkippedBrokenSurrogateEscape", R"({"x":"\ud83d\uzzzz","title":"t"})", "no object"},
        MembersCase{"SkippedUnpairedSurrogatesRead", R"({"x":"\ud83d\u0041\ude00","title":"t"})",
                    "title=4:t (set) content=- 通知=- "},
        MembersCase{"SkippedUnclosedString", R"({"title":"t","x":"open})", "no object"},
        MembersCase{"SkippedMisspeltLiteral", R"({"x":[tru],"title":"t"})", "no object"},
        MembersCase{"SkippedTrailingComma", R"({"x":[1,],"title":"t"})", "no object"},
        MembersCase{"SkippedMissingColon", R"({"x":{"a" 1},"title":"t"})", "no object"},
        MembersCase{"SkippedBareDot", R"({"x":.5,"title":"t"})", "no object"},
        MembersCase{"SkippedExponentWithoutDigits", R"({"x":1e+,"title":"t"})", "no object"},
        MembersCase{"SkippedEmptyKey", R"({"x":{:1},"title":"t"})", "no object"},
        MembersCase{"UnclosedAfterKeptMembers", R"({"title":"t","content":"c")", "no object"},
        MembersCase{"ArrayIsNoObject", R"([{"title":"t"}])", "no object"},
        MembersCase{"ScalarIsNoObject", "\"title\"", "no object"},
        MembersCase{"ByteOrderMarkThenObject", QString::fromUtf16(u"\uFEFF {\"title\":\"b\"}"),
                    "title=4:b (set) content=- 通知=- "}),
    [](const testing::TestParamInfo<MembersCase>& info) { return std::string(info.param.name); });

// Large members: a skipped one of many small items, and a kept one, around the members kept.
TEST(JsonMembersLarge, ManySmallItemsAreSkippedAndKeptOnesStillRead) {
  // 200000 items of 14 characters make a skipped member of about 2.8 million characters; the
  // leading 0 lets every item follow a comma.
  QString items = QStringLiteral("[0");
  for (int i = 0; i < 200000; ++i) items += QStringLiteral(",{\"k\":[0,\"s\"]}");
  items += u']';
  // The big member sits between two kept ones, so content reads correctly only if skipping finds
  // the exact end of x.
  const QString skipped = QStringLiteral("{\"title\":\"t\",\"x\":") + items + QStringLiteral(",\"content\":\"c\"}");
  EXPECT_EQ(ByReadMembers(skipped), "title=4:t (set) content=4:c (set) 通知=- ");

  // Here the big array itself is kept, and its text must equal what AsText gives for the same
  // array built by Parse.
  const QString kept = QStringLiteral("{\"content\":") + items + u'}';
  std::array<std::optional<Json::TTextValue>, Keys.size()> values;
  ASSERT_TRUE(Json::ReadMembers(kept, Keys, values));
  ASSERT_TRUE(values[1].has_value());
  EXPECT_EQ(values[1]->Text, Json::AsText(*Json::Parse(items)));
}

// Documents made at random from the lenient grammar, some with one character broken: the members
// kept and the refusals agree with the whole built value on every one.
class TDocumentMaker {
 public:
  // The seed fixes the sequence, so each run makes the same documents and a failure repeats.
  explicit TDocumentMaker(unsigned aSeed) : FRandom(aSeed) {}

  QString Document() {
    QString text = Object(0);
    // One document in four is broken: one character is removed, or one character that matters to
    // the grammar is inserted at a random position.
    if (Pick(4) == 0 && !text.isEmpty()) {
      static const QString breakers = QStringLiteral("{}[]:,\"'\\ux1.e-");
      const auto at = static_cast<qsizetype>(Pick(static_cast<int>(text.size())));
      if (Pick(2) == 0)
        text.remove(at, 1);
      else
        text.insert(at, breakers[Pick(static_cast<int>(breakers.size()))]);
    }
    return text;
  }

 private:
  std::mt19937 FRandom;

  // Uniform in 0 to aCount-1; aCount must be at least 1, which every caller here meets.
  int Pick(int aCount) { return std::uniform_int_distribution<int>(0, aCount - 1)(FRandom); }

  QString Key() {
    // Mixes wanted keys in double quotes, single quotes, no quotes and escapes with a near miss
    // (titles), other keys and an empty quoted key.
    static const QStringList keys{QStringLiteral("\"title\""), QStringLiteral("content"), QStringLiteral("'通知'"),
                                  QStringLiteral("\"\\u0074itle\""), QStringLiteral("titles"), QStringLiteral("\"x\""),
                                  QStringLiteral("y_$1"), QStringLiteral("\"\"")};
    return keys[Pick(static_cast<int>(keys.size()))];
  }

  QString Value(int aDepth) {
    static const QStringList scalars{
        QStringLiteral("0"),       QStringLiteral("-0.0"),          QStringLiteral("12e3"),
        QStringLiteral("true"),    QStringLiteral("false"),         QStringLiteral("null"),
        QStringLiteral("\"\""),    QStringLiteral("'s'"),           QStringLiteral("\"a\\n\\u00e9\\\"\""),
        QStringLiteral("\"\\ud83d\\ude00\""), QStringLiteral("\"\\ud83d\""), QStringLiteral("\"<b>\\t</b>\"")};
    // Past depth 6 only scalars are chosen, which bounds nesting well under the limit of 64.
    // Otherwise 0 is an object, 1 an array and 2 to 4 a scalar, so three draws in five end the
    // branch.
    const int kind = aDepth > 6 ? 2 : Pick(5);
    if (kind == 0) return Object(aDepth + 1);
    if (kind == 1) {
      QString text = QStringLiteral("[");
      // Arrays hold 0 to 3 items, with spaces around the commas.
      for (int i = 0, n = Pick(4); i < n; ++i) text += (i ? QStringLiteral(" , ") : QString()) + Value(aDepth + 1);
      return text + u']';
    }
    return scalars[Pick(static_cast<int>(scalars.size()))];
  }

  QString Object(int aDepth) {
    QString text = QStringLiteral("{");
    // Objects hold 0 to 4 members; the space before each colon exercises whitespace between key
    // and colon.
    for (int i = 0, n = Pick(5); i < n; ++i)
      text += (i ? QStringLiteral(",") : QString()) + Key() + QStringLiteral(" :") + Value(aDepth);
    return text + u'}';
  }
};

TEST(JsonMembersGenerated, AgreeWithTheBuiltValueOnEveryDocument) {
  TDocumentMaker maker(20240611);
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const QString document = maker.Document();
    const std::string expected = ByParse(document);
    ASSERT_EQ(ByReadMembers(document), expected) << "document " << document.toStdString();
    // Refusals are counted by the reference reader; any disagreement already stopped the loop.
    refused += expected == "no object" ? 1 : 0;
  }
  // Both outcomes are exercised.
  EXPECT_GT(refused, 1000);
  // Together with the bound above: out of 20000 documents, at least 1000 are refused and at least
  // 1000 accepted.
  EXPECT_LT(refused, 19000);
}

}  // namespace
