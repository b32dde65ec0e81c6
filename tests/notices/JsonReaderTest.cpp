// The lenient JSON reader: what it accepts, what it refuses, and the two reading
// rules "value as text" and "value as flag".
#include "JsonReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares strings as hex of their UTF-16 code units, so a NUL, a U+FFFD or a surrogate difference
// shows in the failure message.
std::string Utf16Hex(const QString& aText) {
  return QByteArray(reinterpret_cast<const char*>(aText.utf16()), aText.size() * 2).toHex(' ').toStdString();
}

// --- documents that read: the first complete value, printed back compactly ---

struct ReadCase {
  const char* name;
  QString input;
  QString json;  // the value's compact JSON text
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const ReadCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class JsonReaderReads : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonReaderReads, FirstCompleteValueAsCompactJson) {
  const ReadCase& c = GetParam();
  // Parse reads only the first complete value. ToJson prints it back compactly: no spaces, double
  // quotes, and numbers in their original spelling.
  const std::optional<Json::TValue> value = Json::Parse(c.input);
  ASSERT_TRUE(value.has_value()) << "input " << c.input.toStdString();
  EXPECT_EQ(Json::ToJson(*value), c.json) << "got " << Json::ToJson(*value).toStdString();
}

// DuplicateKeyKeepsLaterValue shows that a repeated key replaces the value where the key first
// stood: a, b, a gives a:3 then b:2. ExactlyAtDepthLimit nests 64 arrays, the most accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderReads,
    testing::Values(
        ReadCase{"StrictObject", R"({"title":"a","ismore":true})", R"({"title":"a","ismore":true})"},
        ReadCase{"WhiteSpaceEverywhere", " \r\n\t{ \"a\" : [ 1 , 2 ] } ", R"({"a":[1,2]})"},
        ReadCase{"UnquotedKeys", R"({title:"t",is_more$2:false})", R"({"title":"t","is_more$2":false})"},
        ReadCase{"SingleQuotedKeysAndStrings", R"({'title':'it\'s "x"'})", R"({"title":"it's \"x\""})"},
        ReadCase{"TrailingTextIgnored", R"({"a":1} and then some {"b":2})", R"({"a":1})"},
        ReadCase{"TrailingGarbageAfterScalar", "42xyz", "42"},
        ReadCase{"NumbersKeepTheirText", "[0,-0,1.50,1e3,-2.5E-7,12345678901234567890123]",
                 "[0,-0,1.50,1e3,-2.5E-7,12345678901234567890123]"},
        ReadCase{"LiteralsAndNesting", "[true,false,null,{},[],{\"x\":[{}]}]", "[true,false,null,{},[],{\"x\":[{}]}]"},
        ReadCase{"DuplicateKeyKeepsLaterValue", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        ReadCase{"ControlCharactersEscapedOnOutput", QString::fromUtf16(u"[\"a\u0001\tb\"]"), R"(["a\u0001\tb"])"},
        ReadCase{"ByteOrderMarkSkipped", QString::fromUtf16(u"\uFEFF{\"a\":1}"), R"({"a":1})"},
        ReadCase{"ExactlyAtDepthLimit", QString(64, u'[') + QString(64, u']'), QString(64, u'[') + QString(64, u']')}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// --- documents that do not read ---

struct RefuseCase {
  const char* name;
  QString input;
};

void PrintTo(const RefuseCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class JsonReaderRefuses : public testing::TestWithParam<RefuseCase> {};

TEST_P(JsonReaderRefuses, TextWithoutACompleteFirstValue) {
  // No partial value comes back: the whole call yields nullopt.
  EXPECT_FALSE(Json::Parse(GetParam().input).has_value()) << "input " << GetParam().input.left(80).toStdString();
}

// Quoting is lenient but numbers are not: a leading plus, a bare dot, a dot without digits or an
// exponent without digits is refused. Nesting past 64 is refused whether the brackets close or not
// and whether arrays or objects nest.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderRefuses,
    testing::Values(RefuseCase{"Empty", ""}, RefuseCase{"OnlySpace", "  \n "}, RefuseCase{"PlainWords", "hello world"},
                    RefuseCase{"UnclosedObject", R"({"a":1)"}, RefuseCase{"UnclosedString", R"({"a":"b})"},
                    RefuseCase{"MissingColon", R"({"a" 1})"}, RefuseCase{"TrailingComma", R"({"a":1,})"},
                    RefuseCase{"BadEscape", R"(["\x41"])"}, RefuseCase{"ShortUnicodeEscape", R"(["\u12"])"},
                    RefuseCase{"LeadingPlus", "+1"}, RefuseCase{"BareDot", "[.5]"},
                    RefuseCase{"DotWithoutDigits", "[1.]"},
                    RefuseCase{"ExponentWithoutDigits", "[1e+]"}, RefuseCase{"MisspeltLiteral", "[tru]"},
                    RefuseCase{"OneLevelTooDeep", QString(65, u'[') + QString(65, u']')},
                    RefuseCase{"TenThousandOpenBrackets", QString(10000, u'[')},
                    RefuseCase{"TenThousandBalancedBrackets", QString(10000, u'[') + QString(10000, u']')},
                    RefuseCase{"TenThousandNestedObjects",
                               QString(10000, u'{').replace(u'{', QStringLiteral("{a:")) + u'1' +
                                   QString(10000, u'}')}),
    [](const testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

// --- escapes ---

struct EscapeCase {
  const char* name;
  QString input;     // a JSON string literal
  QString expected;  // its characters
};

void PrintTo(const EscapeCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class JsonReaderEscapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonReaderEscapes, DecodeToTheirCharacters) {
  const EscapeCase& c = GetParam();
  const std::optional<Json::TValue> value = Json::Parse(c.input);
  ASSERT_TRUE(value.has_value());
  ASSERT_EQ(value->Kind, Json::TValue::TKind::String);
  // Compared as UTF-16 hex, so a replaced surrogate or an embedded NUL cannot hide in the output.
  EXPECT_EQ(Utf16Hex(value->Text), Utf16Hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderEscapes,
    testing::Values(EscapeCase{"Simple", R"("\"\\\/\b\f\n\r\t")", QString::fromUtf16(u"\"\\/\b\f\n\r\t")},
                    EscapeCase{"BmpCharacter", R"("\u901a\u77E5")", QString::fromUtf16(u"通知")},
                    EscapeCase{"SurrogatePair", R"("\ud83d\ude00")", QString::fromUtf16(u"\U0001F600")},
                    EscapeCase{"LoneHighSurrogate", R"("a\ud83dz")", QString::fromUtf16(u"a\uFFFDz")},
                    EscapeCase{"HighSurrogateThenBmpEscape", R"("\ud83d\u0041")", QString::fromUtf16(u"\uFFFDA")},
                    EscapeCase{"LoneLowSurrogate", R"("\ude00")", QString::fromUtf16(u"\uFFFD")},
                    EscapeCase{"NulEscape", R"("a\u0000b")", QString::fromUtf16(u"a\0b", 3)},
                    EscapeCase{"SingleQuoteInSingleQuotes", R"('it\'s')", "it's"},
                    EscapeCase{"DoubleQuoteInSingleQuotes", R"('say "hi"')", "say \"hi\""}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// --- the reading rules ---

struct RuleCase {
  const char* name;
  QString member;  // the JSON text of one value
  QString text;    // read as text
  bool flag;       // read as flag
};

void PrintTo(const RuleCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class JsonReadingRules : public testing::TestWithParam<RuleCase> {};

TEST_P(JsonReadingRules, ValueAsTextAndAsFlag) {
  const RuleCase& c = GetParam();
  // Each value is wrapped as member v of an object with an unquoted key, then reached through
  // Member, the path callers take.
  const std::optional<Json::TValue> object = Json::Parse(QStringLiteral("{v:") + c.member + u'}');
  ASSERT_TRUE(object.has_value()) << "member " << c.member.toStdString();
  const Json::TValue* value = object->Member(u"v");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Json::AsText(*value), c.text) << "got " << Json::AsText(*value).toStdString();
  EXPECT_EQ(Json::AsFlag(*value), c.flag);
}

// AsFlag is false for null, false, the empty string and any number equal to zero however it is
// spelt (-0.000, 0e7). Everything else is true, including the string "false" and empty arrays and
// objects. AsText gives strings without quotes and other values as compact JSON.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReadingRules,
    testing::Values(RuleCase{"StringFalseIsTrue", R"("false")", "false", true},
                    RuleCase{"EmptyString", R"("")", "", false},
                    RuleCase{"StringWithEscapes", R"("a\nb")", "a\nb", true},
                    RuleCase{"NumberFive", "5", "5", true},
                    RuleCase{"NumberZero", "0", "0", false},
                    RuleCase{"NegativeZeroFraction", "-0.000", "-0.000", false},
                    RuleCase{"ZeroWithExponent", "0e7", "0e7", false},
                    RuleCase{"SmallFraction", "0.001", "0.001", true},
                    RuleCase{"True", "true", "true", true},
                    RuleCase{"False", "false", "false", false},
                    RuleCase{"Null", "null", "null", false},
                    RuleCase{"EmptyArray", "[]", "[]", true},
                    RuleCase{"EmptyObject", "{}", "{}", true},
                    RuleCase{"ObjectPrintedCompact", R"({ 'k' : [1, "x"] })", R"({"k":[1,"x"]})", true}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// Member compares keys case-sensitively and only among the object's own members, and returns
// nullptr on a value that is not an object.
TEST(JsonReaderMembers, AreMatchedExactlyAndOnlyAtTheTopLevel) {
  const std::optional<Json::TValue> object = Json::Parse(uR"({"Title":"x","inner":{"title":"y"}})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->Member(u"title"), nullptr);
  ASSERT_NE(object->Member(u"Title"), nullptr);
  // Nested members are reached by chaining Member on the inner value.
  EXPECT_EQ(object->Member(u"inner")->Member(u"title")->Text, "y");

  const std::optional<Json::TValue> array = Json::Parse(u"[1]");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->Member(u"title"), nullptr);
}

}  // namespace
