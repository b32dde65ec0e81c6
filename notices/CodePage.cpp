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

// Runs the converter over the input into anOut, 4 KiB of output at a time, until the input is
// used up or an error other than a full buffer stops it. Returns iconv's last count (-1 on an
// error, then anError holds errno; otherwise how many characters it replaced by look-alikes).
size_t ConvertInto(iconv_t aConv, char*& anIn, size_t& anInLeft, QByteArray& anOut, int& anError) {
  char buffer[4096];
  for (;;) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(aConv, &anIn, &anInLeft, &dst, &dstLeft);
    anError = errno;
    anOut.append(buffer, dst - buffer);
    if (rc != static_cast<size_t>(-1) || anError != E2BIG) return rc;
  }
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
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = static_cast<size_t>(bytes.size());
  while (inLeft > 0) {
    int error = 0;
    if (ConvertInto(*conv, in, inLeft, out, error) != static_cast<size_t>(-1)) break;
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
  char* in = utf8.data();
  size_t inLeft = static_cast<size_t>(utf8.size());
  int error = 0;
  // An error, or characters replaced by look-alikes: not the text asked for.
  if (ConvertInto(*conv, in, inLeft, out, error) != 0) return std::nullopt;
  if (!AppendShiftReset(*conv, out)) return std::nullopt;
  return out;
}

}  // namespace CodePage
