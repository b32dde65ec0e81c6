// Reading a notice payload: decoding in the system code page, the members by the
// reading rules, what is dropped, and which "url" values the link may open.
#include "Notice.h"

#include <gtest/gtest.h>

#include <string>

#include "CodePage.h"
#include "GbkLocale.h"

namespace {

// Shows payload bytes as space-separated hex in failure messages, so bytes that do not decode
// still read plainly.
std::string Hex(std::string_view aBytes) {
  return QByteArray(aBytes.data(), static_cast<qsizetype>(aBytes.size())).toHex(' ').toStdString();
}

struct NoticeCase {
  const char* name;
  QString payload;
  QString title;
  QString content;
  bool ismore;
  QString url;  // empty: no address of its own, the link opens the home address
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const NoticeCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class NoticeReading : public testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeReading, FillsTitleContentLinkAndAddress) {
  const NoticeCase& c = GetParam();
  // ReadNotice takes text that is already decoded. Code-page handling is tested separately through
  // ReadNoticePayload.
  const std::optional<TNotice> notice = ReadNotice(c.payload);
  ASSERT_TRUE(notice.has_value()) << "payload " << c.payload.toStdString();
  EXPECT_EQ(notice->Title, c.title) << "title " << notice->Title.toStdString();
  EXPECT_EQ(notice->Content, c.content) << "content " << notice->Content.toStdString();
  EXPECT_EQ(notice->IsMore, c.ismore);
  // A refused or absent url leaves Url empty, so its text form compares equal to "".
  EXPECT_EQ(notice->Url.toString(), c.url) << "url " << notice->Url.toString().toStdString();
}

// The cases fix the reading rules. ismore is true for any non-empty string, including "false", and
// false for 0 or when absent. A number title reads as its digits. An object content reads as
// compact JSON text. Member names must match in letter case. Unquoted names, single quotes and
// trailing text are accepted. The title is reduced to one line, while the content keeps its line
// breaks. Only http and https addresses with a host are kept, trimmed of surrounding spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, NoticeReading,
    testing::Values(
        NoticeCase{"AllThreeMembers", R"({"title":"T","content":"C","ismore":true})", "T", "C", true, ""},
        NoticeCase{"IsmoreStringFalseShowsLink", R"({"title":"T","content":"C","ismore":"false"})", "T", "C", true, ""},
        NoticeCase{"TitleNumberFive", R"({"title":5,"content":"C","ismore":false})", "5", "C", false, ""},
        NoticeCase{"ContentObjectAsJsonText", R"({"title":"T","content":{"a":[1,null]},"ismore":0})", "T",
                   R"({"a":[1,null]})", false, ""},
        NoticeCase{"MissingMembersEmptyAndFalse", "{}", "", "", false, ""},
        NoticeCase{"KeysMatchLetterCase", R"({"Title":"T","CONTENT":"C","IsMore":true})", "", "", false, ""},
        NoticeCase{"LenientSyntax", R"({title:'T',content:'C',ismore:1} trailing)", "T", "C", true, ""},
        NoticeCase{"HtmlKeptAsCharacters", R"({"title":"<b>T</b>","content":"<img src=x>"})", "<b>T</b>",
                   "<img src=x>", false, ""},
        NoticeCase{"TitleOneLineInStoredOrder", R"({"title":"ok\u202Etxt.exe\n\u0000x","content":"C"})",
                   "oktxt.exe x", "C", false, ""},
        NoticeCase{"ContentInStoredOrderWithItsLines", R"({"title":"T","content":"a\u2067b\u2069\r\n\tc\u0000"})", "T",
                   "ab\r\n\tc", false, ""},
        NoticeCase{"HttpsUrlKept", R"({"ismore":true,"url":"https://example.com/a?b=1"})", "", "", true,
                   "https://example.com/a?b=1"},
        NoticeCase{"HttpUrlKeptTrimmed", R"({"url":" http://127.0.0.1:8080/x "})", "", "", false,
                   "http://127.0.0.1:8080/x"},
        NoticeCase{"JavascriptUrlRefused", R"j({"url":"javascript:alert(1)"})j", "", "", false, ""},
        NoticeCase{"FileUrlRefused", R"({"url":"file:///etc/passwd"})", "", "", false, ""},
        NoticeCase{"RelativeUrlRefused", R"({"url":"/page2.html"})", "", "", false, ""},
        NoticeCase{"HttpWithoutHostRefused", R"({"url":"http:///x"})", "", "", false, ""},
        NoticeCase{"UrlNotAStringRefused", R"({"url":["https://example.com/"]})", "", "", false, ""}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

// Members other than the four are skipped, never read as notice fields; a repeated member reads as its later value.
INSTANTIATE_TEST_SUITE_P(
    OtherAndRepeatedMembers, NoticeReading,
    testing::Values(
        NoticeCase{"LargeUnknownMemberBetweenTheFour",
                   R"({"title":"T","x":[0,0,0,{"title":"inner","ismore":true}],"content":"C","y":{"url":"https://a.example/"}})",
                   "T", "C", false, ""},
        NoticeCase{"RepeatedMembersReadTheirLaterValues",
                   R"({"title":"first","ismore":1,"url":"https://a.example/","title":{"b":2,"a":1,"b":[3]},"ismore":0,)"
                   R"("url":"https://b.example/"})",
                   R"({"b":[3],"a":1})", "", false, "https://b.example/"}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

class NoticeDropping : public testing::TestWithParam<const char*> {};

TEST_P(NoticeDropping, PayloadThatIsNoObjectGivesNoNotice) {
  // Each payload is decoded as UTF-8 before reading, so these cases test only the JSON structure,
  // not the code page.
  EXPECT_FALSE(ReadNotice(QString::fromUtf8(GetParam())).has_value()) << "payload " << GetParam();
}

// Anything that is not a complete JSON object gives no notice. This includes an array, a bare
// string, a number, null and an object missing its closing brace, even though trailing text after
// a complete object is accepted.
INSTANTIATE_TEST_SUITE_P(Table, NoticeDropping,
                         testing::Values("", "hello", "[1,2]", "\"title\"", "5", "null", R"({"title":"T")",
                                         "<html><body>hi</body></html>"));

// A fault inside a member that is skipped still drops the notice, as it does anywhere else.
INSTANTIATE_TEST_SUITE_P(MalformedSkippedMember, NoticeDropping,
                         testing::Values(R"({"title":"T","x":"\q"})", R"({"title":"T","x":[1,]})",
                                         R"({"x":{"a" 1},"title":"T"})", R"({"title":"T","x":[tru]})"));

TEST(NoticePayload, GbkBytesReadUnderAGbkLocale) {
  // Switches the character type locale to GBK for this scope. If the locale cannot be built, the
  // test is skipped rather than failed.
  ScopedGbkCtype gbk;
  if (!gbk.Active()) GTEST_SKIP() << "no zh_CN.GBK locale could be built";
  // {"title":"通知","content":"内容","ismore":true} in GBK
  const std::string payload =
      "{\"title\":\"\xCD\xA8\xD6\xAA\",\"content\":\"\xC4\xDA\xC8\xDD\",\"ismore\":true}";
  // CodePage::SystemName() is expected to report the GBK locale set above, so the bytes decode as
  // the sender wrote them.
  const std::optional<TNotice> notice = ReadNoticePayload(payload, CodePage::SystemName());
  ASSERT_TRUE(notice.has_value()) << "payload " << Hex(payload);
  EXPECT_EQ(notice->Title, QString::fromUtf8("通知")) << "payload " << Hex(payload);
  EXPECT_EQ(notice->Content, QString::fromUtf8("内容")) << "payload " << Hex(payload);
  EXPECT_TRUE(notice->IsMore);
}

// When told the code page is GBK, the reader decodes UTF-8 bytes as GBK. It still gives a notice,
// but not with the sender's title.
TEST(NoticePayload, Utf8ChineseReadThroughGbkIsNotTheSenderText) {
  const std::string payload = "{\"title\":\"\xE9\x80\x9A\xE7\x9F\xA5\"}";  // 通知 in UTF-8
  const std::optional<TNotice> notice = ReadNoticePayload(payload, "GBK");
  ASSERT_TRUE(notice.has_value()) << "payload " << Hex(payload);
  EXPECT_NE(notice->Title, QString::fromUtf8("通知"));
}

// Both byte orders are read twice, alternately. Each payload must therefore be decoded by its own
// byte order mark, not by the order of the payload before it.
TEST(NoticePayload, Utf16NoticesInEitherByteOrderAreEachReadAsNotices) {
  const QString json = QString::fromUtf8("{\"title\":\"通知\"}");
  QByteArray little("\xFF\xFE");
  QByteArray big("\xFE\xFF");
  for (const QChar c : json) {
    // The little-endian copy takes the low byte first, the big-endian copy the high byte first.
    // ASCII characters contribute a zero byte.
    little.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
    big.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode() & 0xFF));
  }
  for (const QByteArray& payload : {little, big, little, big}) {
    // QByteArray::toStdString uses the array's size, so the zero bytes of the UTF-16 text stay in
    // the std::string.
    const std::optional<TNotice> notice = ReadNoticePayload(payload.toStdString(), "UTF-16");
    ASSERT_TRUE(notice.has_value()) << "payload " << Hex(payload.toStdString());
    EXPECT_EQ(notice->Title, QString::fromUtf8("通知")) << "payload " << Hex(payload.toStdString());
  }
}

TEST(NoticePayload, InvalidBytesBecomeReplacementCharactersNotADroppedNotice) {
  // The literal is split after \xFE so the following 'b' is not taken as another hex digit of the
  // escape.
  const std::string payload = "{\"title\":\"a\xFF\xFE" "b\",\"ismore\":true}";
  const std::optional<TNotice> notice = ReadNoticePayload(payload, "UTF-8");
  ASSERT_TRUE(notice.has_value()) << "payload " << Hex(payload);
  // The letters on either side of the invalid bytes survive, so the bad bytes are replaced in
  // place rather than cutting the title short.
  EXPECT_TRUE(notice->Title.startsWith(u'a') && notice->Title.endsWith(u'b')) << Hex(payload);
  EXPECT_TRUE(notice->Title.contains(QChar(QChar::ReplacementCharacter)));
  EXPECT_TRUE(notice->IsMore);
}

TEST(NoticeWriting, WrittenNoticeReadsBackFieldForField) {
  struct TCase {
    QString Title, Content;
    bool IsMore;
    QString Url, Marker;
  };
  const TCase cases[] = {
      {"Maintenance \"tonight\"", "line one\nline two\t\\ end", true, "https://example.com/a?b=1", ""},
      {QString::fromUtf8("系统通知"), QString::fromUtf8("今晚 22:00 维护"), false, "", "0123456789abcdef"},
      {"", "", false, "", ""},
  };
  for (const TCase& c : cases) {
    // A non-empty marker adds a "confirm" member. The quotes, line breaks, tab and backslash in
    // the first case must be escaped for the read-back to match.
    const QString json = NoticeJson(c.Title, c.Content, c.IsMore, c.Url, c.Marker);
    const std::optional<TNotice> notice = ReadNotice(json);
    ASSERT_TRUE(notice.has_value()) << json.toStdString();
    EXPECT_EQ(notice->Title, c.Title) << json.toStdString();
    EXPECT_EQ(notice->Content, c.Content) << json.toStdString();
    EXPECT_EQ(notice->IsMore, c.IsMore) << json.toStdString();
    EXPECT_EQ(notice->Url.toString(), c.Url) << json.toStdString();
    EXPECT_EQ(json.contains(QStringLiteral("\"confirm\":")), !c.Marker.isEmpty()) << json.toStdString();
  }
  // With no marker and no url, the written JSON holds only title, content and ismore, in that
  // order, with no url member.
  EXPECT_EQ(NoticeJson("T", "C", false, ""), QStringLiteral(R"({"title":"T","content":"C","ismore":false})"));
}

}  // namespace
