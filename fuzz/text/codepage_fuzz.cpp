// Decodes arbitrary bytes from a charset of the list below and encodes the text
// back, as notices and config.ini are read and written. Aborts when
//  - decoding yields broken UTF-16 (a lone surrogate),
//  - decoding depends on what was decoded before (a converter kept open),
//  - text that encodes decodes to something else (but a leading U+FEFF),
//  - valid UTF-16 or UTF-32 bytes do not come back byte for byte: unchanged
//    without a byte-order mark, in the encoder's byte order with one.
//
// Input layout: byte 0 picks the charset, the rest are the bytes.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "CodePage.h"

namespace {

struct TCharset {
  const char* Name;
  // Whether every Unicode text encodes, and back to itself. Older charsets map
  // some characters to bytes that read as others (SHIFT_JIS: '~' reads as U+203E)
  // or leave some out (glibc's GB18030: a few private-use ones, U+E831 among them).
  bool AllOfUnicode;
  int UnitSize = 0;  // 2 or 4 for the UTF-16 and UTF-32 family
  enum TOrder { NoOrder, ByMark, Little, Big } Order = NoOrder;
  // A character that iconv writes through although it is the charset's own
  // syntax, so that no reader gets it back; 0 for none.
  char16_t Syntax = 0;
};

constexpr std::array<TCharset, 20> Charsets{{
    {"UTF-8", true},
    {"UTF-16", true, 2, TCharset::ByMark},
    {"UTF-16LE", true, 2, TCharset::Little},
    {"UTF-16BE", true, 2, TCharset::Big},
    {"UTF-32", true, 4, TCharset::ByMark},
    {"UTF-32LE", true, 4, TCharset::Little},
    {"UTF-32BE", true, 4, TCharset::Big},
    {"UNICODE", false},
    {"UTF-7", true},
    {"GBK", false},
    {"GB18030", false},
    {"BIG5", false},
    {"SHIFT_JIS", false},
    {"EUC-KR", false},
    {"ISO-2022-JP", false, 0, TCharset::NoOrder, u'\x1B'},
    {"CP1252", false},
    {"ISO-8859-1", false},
    {"KOI8-R", false},
    {"utf8", true},
    {"NO-SUCH-CHARSET", false},
}};

[[noreturn]] void Fail(const char* aWhat, const TCharset& aCharset) {
  std::fprintf(stderr, "%s (%s)\n", aWhat, aCharset.Name);
  std::abort();
}

std::uint32_t Unit(const QByteArray& aBytes, qsizetype aAt, int aSize, bool aBig) {
  std::uint32_t Value = 0;
  for (int I = 0; I < aSize; ++I) {
    const auto Byte = static_cast<std::uint8_t>(aBytes[aAt + (aBig ? I : aSize - 1 - I)]);
    Value = Value << 8 | Byte;
  }
  return Value;
}

// Whether the units of aBytes are whole and name only Unicode scalar values
// (surrogates only as high-low pairs in UTF-16).
bool ValidUnits(const QByteArray& aBytes, int aSize, bool aBig) {
  if (aBytes.size() % aSize != 0) return false;
  for (qsizetype At = 0; At < aBytes.size(); At += aSize) {
    const std::uint32_t Value = Unit(aBytes, At, aSize, aBig);
    const bool High = Value >= 0xD800 && Value <= 0xDBFF;
    const bool Low = Value >= 0xDC00 && Value <= 0xDFFF;
    if (aSize == 4 && (High || Low || Value > 0x10FFFF)) return false;
    if (aSize == 2 && Low) return false;
    if (aSize == 2 && High) {
      At += aSize;
      if (At >= aBytes.size()) return false;
      const std::uint32_t Next = Unit(aBytes, At, aSize, aBig);
      if (Next < 0xDC00 || Next > 0xDFFF) return false;
    }
  }
  return true;
}

// The byte order a mark at the start of aBytes gives, if there is one.
std::optional<bool> MarkIsBig(const QByteArray& aBytes, int aSize) {
  if (aBytes.size() < aSize) return std::nullopt;
  if (Unit(aBytes, 0, aSize, true) == 0xFEFF) return true;
  if (Unit(aBytes, 0, aSize, false) == 0xFEFF) return false;
  return std::nullopt;
}

QByteArray Swapped(const QByteArray& aBytes, int aSize) {
  QByteArray Out = aBytes;
  for (qsizetype At = 0; At + aSize <= Out.size(); At += aSize)
    std::reverse(Out.begin() + At, Out.begin() + At + aSize);
  return Out;
}

// Valid bytes of a UTF-16 or UTF-32 charset encode back to themselves: a
// charset that reads a mark writes one, in an order of its choice.
void CheckBytesRoundTrip(const QByteArray& aBytes, const QString& aText, const TCharset& aCharset) {
  const int Size = aCharset.UnitSize;
  bool Big = aCharset.Order == TCharset::Big;
  if (aCharset.Order == TCharset::ByMark) {
    const std::optional<bool> Mark = MarkIsBig(aBytes, Size);
    // Without a mark the byte order is the decoder's choice; a mark alone is no text to write.
    if (!Mark || aBytes.size() == Size) return;
    Big = *Mark;
  }
  // Decoding drops a U+FEFF that starts the text: such bytes cannot come back.
  const qsizetype Start = aCharset.Order == TCharset::ByMark ? Size : 0;
  if (!ValidUnits(aBytes, Size, Big) || (aBytes.size() > Start && Unit(aBytes, Start, Size, Big) == 0xFEFF))
    return;
  const std::optional<QByteArray> Encoded = CodePage::Encode(aText, aCharset.Name);
  if (!Encoded) Fail("valid text does not encode back", aCharset);
  if (*Encoded == aBytes) return;
  const bool Reordered = aCharset.Order == TCharset::ByMark && MarkIsBig(*Encoded, Size) == !Big &&
                         *Encoded == Swapped(aBytes, Size);
  if (!Reordered) Fail("valid bytes do not encode back to themselves", aCharset);
}

// The text encodes to bytes that decode to it, or does not encode at all.
void CheckTextRoundTrip(const QString& aText, const TCharset& aCharset) {
  const std::optional<QByteArray> Encoded = CodePage::Encode(aText, aCharset.Name);
  if (!Encoded) {
    if (aCharset.AllOfUnicode && aText.isValidUtf16()) Fail("valid text does not encode", aCharset);
    return;
  }
  if (!aText.isValidUtf16()) Fail("broken UTF-16 encodes", aCharset);
  if (aCharset.Syntax != 0 && aText.contains(QChar(aCharset.Syntax))) return;
  const QStringView Expected = QStringView(aText).sliced(aText.startsWith(QChar(0xFEFF)) ? 1 : 0);
  if (CodePage::Decode(*Encoded, aCharset.Name) != Expected)
    Fail("encoded text decodes to something else", aCharset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const TCharset& Charset = Charsets[aData[0] % Charsets.size()];
  const QByteArray Bytes(reinterpret_cast<const char*>(aData) + 1, static_cast<qsizetype>(aSize - 1));

  const QString Text = CodePage::Decode(Bytes, Charset.Name);
  if (!Text.isValidUtf16()) Fail("decoded text is broken UTF-16", Charset);

  // Marks of either byte order, big-endian last, must leave nothing behind.
  for (const char* Marked : {"fffe4100", "0000feff00000041", "feff0041"})
    CodePage::Decode(QByteArray::fromHex(Marked), Charset.Name);
  if (CodePage::Decode(Bytes, Charset.Name) != Text) Fail("decoding depends on what was decoded before", Charset);

  CheckTextRoundTrip(Text, Charset);
  if (Charset.UnitSize != 0) CheckBytesRoundTrip(Bytes, Text, Charset);

  // The bytes taken as UTF-16 code units: any text, lone surrogates included.
  const QString Units(reinterpret_cast<const QChar*>(Bytes.constData()), Bytes.size() / 2);
  if (Charset.AllOfUnicode) CheckTextRoundTrip(Units, Charset);
  return 0;
}
