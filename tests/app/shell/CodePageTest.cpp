// The system code page: iconv through the locale's charset, replacement characters for bad
// bytes, and the C locale read as UTF-8.
#include "CodePage.h"
#include "GbkLocale.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

// Formats bytes as space-separated hex pairs, so a failure message shows exactly which bytes went
// in or came out.
std::string Hex(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }

// Switches LC_CTYPE for one test and puts the previous locale back afterwards.
class ScopedCtype {
 public:
  // A null name makes setlocale only report the current locale. The result is copied into a
  // std::string because the next setlocale call may overwrite the buffer it points to.
  explicit ScopedCtype(const char* name) : FOld(std::setlocale(LC_CTYPE, nullptr)) {
    // If the locale is not available, setlocale returns null and leaves LC_CTYPE as it was. FOk
    // then stays false, and the test asserts on ok() before relying on the switch.
    FOk = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  // Restores the saved locale whether or not the switch succeeded, so later tests in the same
  // process start from the same LC_CTYPE.
  ~ScopedCtype() { std::setlocale(LC_CTYPE, FOld.c_str()); }
  bool ok() const { return FOk; }

 private:
  std::string FOld;
  bool FOk = false;
};

// One row of the decode table: the name becomes the test's name, and text is the exact UTF-16
// expected from bytes read as charset.
struct DecodeCase {
  const char* name;
  QByteArray charset;
  QByteArray bytes;
  QString text;
};

class CodePageDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(CodePageDecode, TurnsBytesIntoTextWithReplacementForBadBytes) {
  const DecodeCase& c = GetParam();
  const QString got = CodePage::Decode(c.bytes, c.charset);
  // The result is also dumped as its raw UTF-16 units in memory order, so a wrong replacement or a
  // lost character shows up even where the terminal cannot print it.
  EXPECT_EQ(got, c.text) << "bytes " << Hex(c.bytes) << " as " << c.charset.constData()
                         << " gave UTF-16 " << Hex(QByteArray(reinterpret_cast<const char*>(got.utf16()),
                                                               got.size() * 2));
}

// The Unicode replacement character, which is expected wherever the input holds bytes that cannot
// be decoded.
const QString kReplacement(QChar(0xFFFD));

// In the GBK bad-trail case, one replacement takes the lead byte and the space after it is read
// again as itself. An unknown charset falls back to UTF-8, and empty input gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, CodePageDecode,
    testing::Values(
        DecodeCase{"Utf8Chinese", "UTF-8", "\xE9\x80\x9A\xE7\x9F\xA5", QString::fromUtf8("通知")},
        DecodeCase{"Utf8LoneContinuation", "UTF-8", "a\x80z", "a" + kReplacement + "z"},
        DecodeCase{"Utf8CutShortAtEnd", "UTF-8", "ok\xE9\x80", "ok" + kReplacement},
        DecodeCase{"GbkChinese", "GBK", "\xCD\xA8\xD6\xAA", QString::fromUtf8("通知")},
        DecodeCase{"GbkBadTrailByte", "GBK", "\xCD\x20x", kReplacement + " x"},
        DecodeCase{"GbkCutShortAtEnd", "GBK", "A\xCD", "A" + kReplacement},
        DecodeCase{"UnknownCharsetReadsUtf8", "NO-SUCH-CHARSET", "\xE9\x80\x9A\xFF",
                   QString::fromUtf8("通") + kReplacement},
        DecodeCase{"Empty", "GBK", "", ""}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// All 256 byte values in a row. Decoding must not stop at the zero byte (the text starts with
// characters 0 and 1), and each charset meets at least one byte it cannot read.
TEST(CodePage, DecodeSurvivesEveryByteValue) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
  for (const QByteArray& charset : {QByteArray("UTF-8"), QByteArray("GBK"), QByteArray("BIG5")}) {
    const QString text = CodePage::Decode(all, charset);
    EXPECT_TRUE(text.startsWith(QString(QChar(0)) + QChar(1))) << charset.constData();
    EXPECT_TRUE(text.contains(kReplacement)) << charset.constData();
  }
}

// Encode gives no value for text the charset cannot hold, for an unknown charset or for a lone
// surrogate. Empty text gives an empty array rather than no value, which value_or("x") tells
// apart.
TEST(CodePage, EncodeRoundTripsAndRefusesWhatTheCharsetCannotHold) {
  const std::optional<QByteArray> gbk = CodePage::Encode(QString::fromUtf8("通知"), "GBK");
  ASSERT_TRUE(gbk.has_value());
  EXPECT_EQ(*gbk, QByteArray("\xCD\xA8\xD6\xAA")) << Hex(*gbk);

  EXPECT_FALSE(CodePage::Encode(QString::fromUtf8("😀"), "GBK").has_value());
  EXPECT_FALSE(CodePage::Encode(QString::fromUtf8("通知"), "ISO-8859-1").has_value());
  EXPECT_FALSE(CodePage::Encode(u"abc", "NO-SUCH-CHARSET").has_value());
  const QChar loneSurrogate(0xD800);
  EXPECT_FALSE(CodePage::Encode(QString(loneSurrogate), "UTF-8").has_value());
  EXPECT_EQ(CodePage::Encode(u"", "GBK").value_or("x"), QByteArray());
}

TEST(CodePage, CLocaleCountsAsUtf8) {
  CodePage::SystemName();  // the one-time setlocale(LC_CTYPE, "") happens before we switch
  ScopedCtype c("C");
  ASSERT_TRUE(c.ok());
  // Under the C locale the name reported is UTF-8, and the one-argument Decode reads through that
  // system name.
  EXPECT_EQ(CodePage::SystemName(), QByteArray("UTF-8"));
  EXPECT_EQ(CodePage::Decode("\xE9\x80\x9A\xE7\x9F\xA5"), QString::fromUtf8("通知"));
}

TEST(CodePage, GbkLocaleReadsAndWritesGbk) {
  ScopedGbkCtype gbk;
  // ScopedGbkCtype switches to a GBK locale for this scope; the test is skipped when it could not
  // be made active.
  if (!gbk.Active()) GTEST_SKIP() << "localedef could not build zh_CN.GBK";
  EXPECT_EQ(CodePage::SystemName(), QByteArray("GBK"));
  EXPECT_EQ(CodePage::Decode("\xCD\xA8\xD6\xAA"), QString::fromUtf8("通知"));
  EXPECT_EQ(CodePage::Encode(QString::fromUtf8("关于")).value_or(""), QByteArray("\xB9\xD8\xD3\xDA"));
}

}  // namespace
