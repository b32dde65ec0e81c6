#include "CodePage.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr char ReplacementUtf8[] = "\xEF\xBF\xBD";

// Whether reading aCharset starts by looking for a byte-order mark: glibc's UTF-16, UTF-32 and
// UNICODE under any of their names, the only charsets of its list whose reader a reset leaves
// partly as it was. Any case, "//" options ignored; punctuation too, which only errs towards
// opening afresh.
bool DetectsByteOrder(std::string_view aCharset) {
  std::string name;
  for (const char c : aCharset.substr(0, aCharset.find('/'))) {
    if (c >= 'a' && c <= 'z') name += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
  }
  return name == "UTF16" || name == "UTF32" || name == "UNICODE" || name == "CSUNICODE";
}

// An iconv converter between two charsets, kept open for the next call of the
// same direction: opening one costs more than decoding a whole notice.
class Converter {
 public:
  ~Converter() { CloseHandle(); }

  // The converter from aFrom to aTo in its initial state, or nullptr when the
  // charset pair is unknown.
  iconv_t* Open(const char* aTo, const char* aFrom) {
    if (FTo != aTo || FFrom != aFrom) {
      FTo = aTo;
      FFrom = aFrom;
      FOpenEachTime = DetectsByteOrder(FFrom);
      Reopen();
    } else if (FOpenEachTime) {
      // glibc's reset looks for a byte-order mark again but keeps the byte order of the last
      // one found: little-endian after big-endian would be read swapped.
      Reopen();
    }
    if (!valid()) return nullptr;
    iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
    return &FHandle;
  }

 private:
  bool valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
  void Reopen() {
    CloseHandle();
    FHandle = iconv_open(FTo.c_str(), FFrom.c_str());
  }
  void CloseHandle() {
    if (valid()) iconv_close(FHandle);
    FHandle = reinterpret_cast<iconv_t>(-1);
  }

  std::string FTo;
  std::string FFrom;
  bool FOpenEachTime = false;  // the converter keeps what no reset undoes
  iconv_t FHandle = reinterpret_cast<iconv_t>(-1);
};

thread_local Converter DecodeConverter;
thread_local Converter EncodeConverter;

bool IsAscii(const QByteArray& name) {
  return name == "ANSI_X3.4-1968" || name.compare("ASCII", Qt::CaseInsensitive) == 0 ||
         name.compare("US-ASCII", Qt::CaseInsensitive) == 0;
}

// Ends a conversion: a stateful charset writes what returns it to its initial shift state.
bool AppendShiftReset(iconv_t aConv, QByteArray& anOut) {
  char buffer[64];
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  if (iconv(aConv, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  anOut.append(buffer, dst - buffer);
  return true;
}

}  // namespace

namespace CodePage {

bool IsUtf8(QByteArrayView charset) {
  // Compared by hand: this runs for every payload, and a case-folding compare costs more.
  const auto is = [&charset](std::string_view aName) {
    if (charset.size() != static_cast<qsizetype>(aName.size())) return false;
    for (std::size_t i = 0; i < aName.size(); ++i) {
      char c = charset[static_cast<qsizetype>(i)];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != aName[i]) return false;
    }
    return true;
  };
  return is("UTF-8") || is("UTF8");
}

QByteArray SystemName() {
  static std::once_flag localeDone;
  std::call_once(localeDone, [] { std::setlocale(LC_CTYPE, ""); });
  QByteArray name(nl_langinfo(CODESET));
  if (name.isEmpty() || IsAscii(name)) return QByteArrayLiteral("UTF-8");
  return name;
}

QString Decode(QByteArrayView bytes, const QByteArray& charset) {
  // Valid UTF-8 read as UTF-8 needs no conversion: the common case on the notice path.
  if (IsUtf8(charset) && bytes.isValidUtf8()) return QString::fromUtf8(bytes);
  iconv_t* conv = DecodeConverter.Open("UTF-8", charset.constData());
  if (!conv) return QString::fromUtf8(bytes);

  QByteArray out;
  out.reserve(bytes.size() * 3 + 16);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = static_cast<size_t>(bytes.size());
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(*conv, &in, &inLeft, &dst, &dstLeft);
    const int error = errno;
    out.append(buffer, dst - buffer);
    if (rc != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    // EILSEQ: one bad byte, replace it and carry on. EINVAL: a sequence cut short at the end.
    out.append(ReplacementUtf8);
    if (error == EINVAL) break;
    ++in;
    --inLeft;
    iconv(*conv, nullptr, nullptr, nullptr, nullptr);
  }
  AppendShiftReset(*conv, out);
  return QString::fromUtf8(out);
}

std::optional<QByteArray> Encode(QStringView text, const QByteArray& charset) {
  if (!text.isValidUtf16()) return std::nullopt;
  iconv_t* conv = EncodeConverter.Open(charset.constData(), "UTF-8");
  if (!conv) return std::nullopt;

  QByteArray utf8 = text.toUtf8();
  QByteArray out;
  char buffer[4096];
  char* in = utf8.data();
  size_t inLeft = static_cast<size_t>(utf8.size());
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(*conv, &in, &inLeft, &dst, &dstLeft);
    const int error = errno;
    out.append(buffer, dst - buffer);
    if (rc == static_cast<size_t>(-1) && error != E2BIG) return std::nullopt;
    // A positive count means characters were replaced by look-alikes: not the text asked for.
    if (rc != static_cast<size_t>(-1) && rc > 0) return std::nullopt;
  }
  if (!AppendShiftReset(*conv, out)) return std::nullopt;
  return out;
}

}  // namespace CodePage
