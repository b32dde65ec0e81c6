/*
 * Converts between a named character set and Unicode through iconv, going through UTF-8 in both
 * directions. SystemName reports the locale's codeset and takes an empty or ASCII name as UTF-8.
 * Decode always returns text: each byte it cannot convert becomes U+FFFD, and an unknown charset
 * falls back to reading the bytes as UTF-8. Encode is strict and gives nullopt for invalid UTF-16,
 * an unknown charset, or any character that cannot be converted exactly.
 */
#include "CodePage.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <mutex>

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// iconv_t with RAII; invalid when the charset pair is unknown.
class Converter {
 public:
  Converter(const char* to, const char* from) : FHandle(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(FHandle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open reports failure as (iconv_t)-1, which must not reach iconv_close or iconv.
  bool valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
  iconv_t handle() const { return FHandle; }

 private:
  iconv_t FHandle;
};

bool IsAscii(const QByteArray& name) {
  return name == "ANSI_X3.4-1968" || name.compare("ASCII", Qt::CaseInsensitive) == 0 ||
         name.compare("US-ASCII", Qt::CaseInsensitive) == 0;
}

}  // namespace

namespace CodePage {

QByteArray SystemName() {
  static std::once_flag localeDone;
  // Until the environment's locale is adopted, nl_langinfo reports the C locale's codeset.
  // call_once adopts it a single time, even when the first calls come from several threads.
  std::call_once(localeDone, [] { std::setlocale(LC_CTYPE, ""); });
  QByteArray name(nl_langinfo(CODESET));
  // The C locale reports ASCII, so ASCII is treated as UTF-8 and non-ASCII text is not refused.
  if (name.isEmpty() || IsAscii(name)) return QByteArrayLiteral("UTF-8");
  return name;
}

QString Decode(QByteArrayView bytes, const QByteArray& charset) {
  Converter conv("UTF-8", charset.constData());
  if (!conv.valid()) return QString::fromUtf8(bytes);

  QByteArray out;
  // This allows up to three UTF-8 bytes per input byte, plus room for the final flush, so the
  // buffer rarely grows.
  out.reserve(bytes.size() * 3 + 16);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = static_cast<size_t>(bytes.size());
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(conv.handle(), &in, &inLeft, &dst, &dstLeft);
    // errno is saved before append, which may change it.
    const int error = errno;
    out.append(buffer, dst - buffer);
    if (rc != static_cast<size_t>(-1)) break;
    // E2BIG only means the 4096-byte buffer filled. The loop appends what was converted and
    // resumes where iconv stopped.
    if (error == E2BIG) continue;
    // EILSEQ: one bad byte, replace it and carry on. EINVAL: a sequence cut short at the end.
    out.append(kReplacementUtf8);
    if (error == EINVAL) break;
    ++in;
    --inLeft;
    // This resets the conversion state after the bad byte is skipped, so a half-read sequence does
    // not carry into the next byte.
    iconv(conv.handle(), nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state of stateful charsets.
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(conv.handle(), nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, dst - buffer);
  return QString::fromUtf8(out);
}

std::optional<QByteArray> Encode(QStringView text, const QByteArray& charset) {
  // Unpaired surrogates have no UTF-8 form, so they are refused before any conversion.
  if (!text.isValidUtf16()) return std::nullopt;
  Converter conv(charset.constData(), "UTF-8");
  if (!conv.valid()) return std::nullopt;

  QByteArray utf8 = text.toUtf8();
  QByteArray out;
  char buffer[4096];
  char* in = utf8.data();
  size_t inLeft = static_cast<size_t>(utf8.size());
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(conv.handle(), &in, &inLeft, &dst, &dstLeft);
    const int error = errno;
    out.append(buffer, dst - buffer);
    // Any failure other than a full buffer, such as EILSEQ or EINVAL, rejects the whole text
    // instead of returning part of it.
    if (rc == static_cast<size_t>(-1) && error != E2BIG) return std::nullopt;
    // A positive count means characters were replaced by look-alikes: not the text asked for.
    if (rc != static_cast<size_t>(-1) && rc > 0) return std::nullopt;
  }
  // Return a stateful charset to its initial shift state.
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  if (iconv(conv.handle(), nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
    return std::nullopt;
  out.append(buffer, dst - buffer);
  return out;
}

}  // namespace CodePage
