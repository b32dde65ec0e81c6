// The system code page: iconv through the locale's charset, replacement characters for bad
// bytes, and the C locale read as UTF-8.
#include "CodePage.h"
#include "GbkLocale.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Space-separated hex of the bytes, so a failure message shows exactly which bytes went in or came
// out.
std::string Hex(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }

// Switches LC_CTYPE for one test and puts the previous locale back afterwards.
class ScopedCtype {
 public:
  // The current LC_CTYPE name is queried first (setlocale with nullptr changes nothing) and copied
  // into a std::string, because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  explicit ScopedCtype(const char* name) : FOld(std::setlocale(LC_CTYPE, nullptr)) {
    // When the named locale does not exist, setlocale returns nullptr and leaves LC_CTYPE as it
    // was, so a test must check ok() before relying on the switch.
    FOk = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  // Restores even when the switch failed, which then just sets the same locale again.
  ~ScopedCtype() { std::setlocale(LC_CTYPE, FOld.c_str()); }
  bool ok() const { return FOk; }

 private:
  std::string FOld;
  bool FOk = false;
};

// One row of the decode table: name becomes the gtest case name, and bytes read as charset must
// give exactly text.
struct DecodeCase {
  const char* name;
  QByteArray charset;
  QByteArray bytes;
  QString text;
};

class CodePageDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(CodePageDecode, TurnsBytesIntoTextWithReplacementForBadBytes) {
  const DecodeCase& c = GetParam();
  // No fallback is allowed for: bad bytes must show up as U+FFFD in the returned text, never as a
  // failure or a shortened result.
  const QString got = CodePage::Decode(c.bytes, c.charset);
  // The result is printed as UTF-16 code units in hex, so a missing or misplaced U+FFFD is visible
  // even where a terminal cannot show it.
  EXPECT_EQ(got, c.text) << "bytes " << Hex(c.bytes) << " as " << c.charset.constData()
                         << " gave UTF-16 " << Hex(QByteArray(reinterpret_cast<const char*>(got.utf16()),
                                                               got.size() * 2));
}

// U+FFFD, the Unicode replacement character, which the expected texts use wherever input bytes
// cannot be decoded.
const QString Replacement(QChar(0xFFFD));

// GbkBadTrailByte shows that only the lead byte is replaced and the space after it survives.
// UnknownCharsetReadsUtf8 shows that an unknown charset falls back to UTF-8, with the final 0xFF
// replaced. In the long GBK case, 3000 two-byte characters put the bad byte at offset 6000, so the
// replacement is produced after the first 4 KiB of output. The last lambda names each case by its
// name field.
INSTANTIATE_TEST_SUITE_P(
    Table, CodePageDecode,
    testing::Values(
        DecodeCase{"Utf8Chinese", "UTF-8", "\xE9\x80\x9A\xE7\x9F\xA5", QString::fromUtf8("通知")},
        DecodeCase{"Utf8LoneContinuation", "UTF-8", "a\x80z", "a" + Replacement + "z"},
        DecodeCase{"Utf8CutShortAtEnd", "UTF-8", "ok\xE9\x80", "ok" + Replacement},
        DecodeCase{"GbkChinese", "GBK", "\xCD\xA8\xD6\xAA", QString::fromUtf8("通知")},
        DecodeCase{"GbkBadTrailByte", "GBK", "\xCD\x20x", Replacement + " x"},
        DecodeCase{"GbkCutShortAtEnd", "GBK", "A\xCD", "A" + Replacement},
        DecodeCase{"UnknownCharsetReadsUtf8", "NO-SUCH-CHARSET", "\xE9\x80\x9A\xFF",
                   QString::fromUtf8("通") + Replacement},
        DecodeCase{"Empty", "GBK", "", ""},
        // Longer than the converter's 4 KiB of output at a time, with a bad byte past the first.
        DecodeCase{"GbkLongerThanOneBuffer", "GBK",
                   QByteArray("\xCD\xA8").repeated(3000) + "\xFF" + QByteArray("\xD6\xAA").repeated(3000),
                   QString::fromUtf8("通").repeated(3000) + Replacement + QString::fromUtf8("知").repeated(3000)}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// One charset read several times in a row: every payload must read as if it were the first,
// whatever byte order or shift state the one before it left behind.
struct SequenceStep {
  QByteArray bytes;
  QString text;
};

// The steps run in order against one charset; each step's bytes must decode to its text on its
// own.
struct SequenceCase {
  const char* name;
  QByteArray charset;
  std::vector<SequenceStep> steps;
};

const QString Notice = QString::fromUtf8("通知");
// Each constant is a byte order mark followed by Notice in that encoding, and the tables expect
// every one to read as Notice.
const QByteArray Utf16Le("\xFF\xFE\x1A\x90\xE5\x77", 6);
const QByteArray Utf16Be("\xFE\xFF\x90\x1A\x77\xE5", 6);
// The length is passed explicitly because these literals contain zero bytes, at which the const
// char* constructor would stop.
const QByteArray Utf32Le("\xFF\xFE\x00\x00\x1A\x90\x00\x00\xE5\x77\x00\x00", 12);
const QByteArray Utf32Be("\x00\x00\xFE\xFF\x00\x00\x90\x1A\x00\x00\x77\xE5", 12);

// Without a mark, glibc reads UTF-16 and UTF-32 in the machine's byte order.
QByteArray NativeUtf16(const QString& text) {
  // The UTF-16 code units are copied as they sit in memory, so the bytes are in host order and
  // carry no mark.
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}
QByteArray NativeUtf32(const QString& text) {
  // toUcs4 gives one 32-bit unit per code point: two units for Notice, so 8 bytes in host order.
  const QList<uint> units = text.toUcs4();
  return QByteArray(reinterpret_cast<const char*>(units.constData()), units.size() * 4);
}

// Test listings name a case by its name, not by its bytes.
void PrintTo(const SequenceCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class CodePageSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(CodePageSequence, EveryPayloadReadsAsIfItCameFirst) {
  const SequenceCase& c = GetParam();
  // The steps are decoded one after another on purpose: a step that reads wrongly only after
  // certain predecessors shows that state is carried between calls.
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const SequenceStep& step = c.steps[i];
    const QString got = CodePage::Decode(step.bytes, c.charset);
    EXPECT_EQ(got, step.text) << "payload " << i << " (" << Hex(step.bytes) << ") as " << c.charset.constData()
                              << " gave UTF-16 "
                              << Hex(QByteArray(reinterpret_cast<const char*>(got.utf16()), got.size() * 2));
  }
}

TEST_P(CodePageSequence, EveryEncodingIsWrittenAsIfItCameFirst) {
  const SequenceCase& c = GetParam();
  // The first step's text, encoded before any other call, is the reference every later encoding of
  // it must equal.
  const std::optional<QByteArray> first = CodePage::Encode(c.steps.front().text, c.charset);
  ASSERT_TRUE(first.has_value()) << c.charset.constData();
  // Starts at 1 because step 0 is the reference. Each other text is encoded in between, and the
  // first text is then encoded again.
  for (std::size_t i = 1; i < c.steps.size(); ++i) {
    ASSERT_TRUE(CodePage::Encode(c.steps[i].text, c.charset).has_value());
    const std::optional<QByteArray> again = CodePage::Encode(c.steps.front().text, c.charset);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Hex(*again), Hex(*first)) << "encoding " << i + 1 << " as " << c.charset.constData();
  }
  // The reference encoding must also decode back to its text, so what Encode writes is what Decode
  // reads for the same charset.
  EXPECT_EQ(CodePage::Decode(*first, c.charset), c.steps.front().text) << Hex(*first);
}

// utf16//IGNORE shows that a lower-case name without a hyphen and with an iconv option suffix is
// handled like UTF-16. The LE and BE cases drop the mark with mid(2), because those names fix the
// byte order.
INSTANTIATE_TEST_SUITE_P(
    Table, CodePageSequence,
    testing::Values(
        SequenceCase{"Utf16LittleBigLittle", "UTF-16", {{Utf16Le, Notice}, {Utf16Be, Notice}, {Utf16Le, Notice}}},
        SequenceCase{"Utf16BigLittleBig", "UTF-16", {{Utf16Be, Notice}, {Utf16Le, Notice}, {Utf16Be, Notice}}},
        SequenceCase{"Utf16UnmarkedAfterMarked",
                     "UTF-16",
                     {{NativeUtf16(Notice), Notice},
                      {Utf16Be, Notice},
                      {NativeUtf16(Notice), Notice},
                      {Utf16Le, Notice},
                      {NativeUtf16(Notice), Notice}}},
        SequenceCase{"Utf16NamedInLowerCaseWithOption",
                     "utf16//IGNORE",
                     {{Utf16Le, Notice}, {Utf16Be, Notice}, {Utf16Le, Notice}}},
        SequenceCase{"UnicodeLittleBigLittle", "UNICODE", {{Utf16Le, Notice}, {Utf16Be, Notice}, {Utf16Le, Notice}}},
        SequenceCase{"Utf32LittleBigLittle", "UTF-32", {{Utf32Le, Notice}, {Utf32Be, Notice}, {Utf32Le, Notice}}},
        SequenceCase{"Utf32UnmarkedAfterMarked",
                     "UTF-32",
                     {{Utf32Be, Notice}, {NativeUtf32(Notice), Notice}, {Utf32Le, Notice}}},
        SequenceCase{"Utf16LeKeepsItsOrder", "UTF-16LE", {{Utf16Le.mid(2), Notice}, {Utf16Le.mid(2), Notice}}},
        SequenceCase{"Utf16BeKeepsItsOrder", "UTF-16BE", {{Utf16Be.mid(2), Notice}, {Utf16Be.mid(2), Notice}}},
        SequenceCase{"GbkAfterGbk", "GBK", {{"\xCD\xA8\xD6\xAA", Notice}, {"\xCD\xA8\xD6\xAA", Notice}}},
        // The first payload ends in the two-byte set without switching back: the next starts in ASCII.
        SequenceCase{"Iso2022JpShiftStateEndsWithThePayload",
                     "ISO-2022-JP",
                     {{"\x1B$BDLCN", Notice}, {"ok", "ok"}, {"\x1B$BDLCN\x1B(B", Notice}}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// All 256 byte values in order. For each charset the leading 0x00 and 0x01 must come through as
// U+0000 and U+0001, so a NUL does not end decoding, and at least one byte must be replaced.
TEST(CodePage, DecodeSurvivesEveryByteValue) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
  for (const QByteArray& charset : {QByteArray("UTF-8"), QByteArray("GBK"), QByteArray("BIG5")}) {
    const QString text = CodePage::Decode(all, charset);
    EXPECT_TRUE(text.startsWith(QString(QChar(0)) + QChar(1))) << charset.constData();
    EXPECT_TRUE(text.contains(Replacement)) << charset.constData();
  }
}

TEST(CodePage, EncodeRoundTripsAndRefusesWhatTheCharsetCannotHold) {
  const std::optional<QByteArray> gbk = CodePage::Encode(QString::fromUtf8("通知"), "GBK");
  ASSERT_TRUE(gbk.has_value());
  EXPECT_EQ(*gbk, QByteArray("\xCD\xA8\xD6\xAA")) << Hex(*gbk);

  // Encode gives nullopt rather than a lossy result for a character the charset lacks: an emoji in
  // GBK, or Chinese in ISO-8859-1.
  EXPECT_FALSE(CodePage::Encode(QString::fromUtf8("😀"), "GBK").has_value());
  EXPECT_FALSE(CodePage::Encode(QString::fromUtf8("通知"), "ISO-8859-1").has_value());
  // An unknown charset fails for Encode, unlike Decode, which falls back to UTF-8.
  EXPECT_FALSE(CodePage::Encode(u"abc", "NO-SUCH-CHARSET").has_value());
  const QChar loneSurrogate(0xD800);
  EXPECT_FALSE(CodePage::Encode(QString(loneSurrogate), "UTF-8").has_value());
  // Empty text is a successful encoding to empty bytes; value_or("x") tells this apart from
  // nullopt.
  EXPECT_EQ(CodePage::Encode(u"", "GBK").value_or("x"), QByteArray());
  // Longer than the converter's 4 KiB of output at a time.
  EXPECT_EQ(CodePage::Encode(QString::fromUtf8("通知").repeated(3000), "GBK").value_or("x"),
            QByteArray("\xCD\xA8\xD6\xAA").repeated(3000));
}

TEST(CodePage, CLocaleCountsAsUtf8) {
  CodePage::SystemName();  // the one-time setlocale(LC_CTYPE, "") happens before we switch
  // Restores the earlier locale when the test ends, so later tests see the locale they started
  // with.
  ScopedCtype c("C");
  ASSERT_TRUE(c.ok());
  // Under the C locale SystemName reports UTF-8, and Decode without a charset follows it.
  EXPECT_EQ(CodePage::SystemName(), QByteArray("UTF-8"));
  EXPECT_EQ(CodePage::Decode("\xE9\x80\x9A\xE7\x9F\xA5"), QString::fromUtf8("通知"));
}

TEST(CodePage, GbkLocaleReadsAndWritesGbk) {
  ScopedGbkCtype gbk;
  // Skips rather than fails where the GBK locale cannot be built.
  if (!gbk.Active()) GTEST_SKIP() << "localedef could not build zh_CN.GBK";
  EXPECT_EQ(CodePage::SystemName(), QByteArray("GBK"));
  EXPECT_EQ(CodePage::Decode("\xCD\xA8\xD6\xAA"), QString::fromUtf8("通知"));
  // Encode without a charset also follows the system code page.
  EXPECT_EQ(CodePage::Encode(QString::fromUtf8("关于")).value_or(""), QByteArray("\xB9\xD8\xD3\xDA"));
}

}  // namespace
