// Reads arbitrary bytes as a notice payload (decoded from UTF-8 as the program
// decodes it) with the lenient JSON reader and the notice rules. Aborts when
//  - a reading's heap peak is more than a fixed multiple of the text's size,
//  - a value read does not write out as strict JSON (Qt's parser and a look
//    for raw control characters are the judges) that reads back to the same value,
//  - the payload's shortcut and the full reading disagree about the notice.
#include <sanitizer/allocator_interface.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "CodePage.h"
#include "JsonReader.h"
#include "Notice.h"

namespace {

// A tree costs a TValue (80 bytes) per two characters of "0,0,...", and a growing
// vector holds its old and new buffers at once: about 65 bytes per byte of
// UTF-16 text, measured. The bound leaves room for that and no more.
constexpr std::ptrdiff_t PeakPerTextByte = 96;
// Fixed costs of a small text: a hash of member names, the first buffers.
constexpr std::ptrdiff_t PeakSlack = 16 * 1024;

// Heap bytes taken and not given back on this thread while counting, and their peak.
thread_local bool Counting = false;
std::ptrdiff_t Live = 0;
std::ptrdiff_t Peak = 0;

void OnMalloc(const volatile void*, std::size_t aSize) {
  if (!Counting) return;
  Live += static_cast<std::ptrdiff_t>(aSize);
  Peak = std::max(Peak, Live);
}

void OnFree(const volatile void* aPointer) {
  if (Counting) Live -= static_cast<std::ptrdiff_t>(__sanitizer_get_allocated_size(aPointer));
}

[[noreturn]] void Fail(const char* aWhat) {
  std::fprintf(stderr, "%s\n", aWhat);
  std::abort();
}

// Runs aRead and aborts when its heap peak passes the bound for aText.
template <typename TRead>
void WithinMemoryBound(const QString& aText, const char* aWhat, TRead&& aRead) {
  Live = Peak = 0;
  Counting = true;
  aRead();
  Counting = false;
  const std::ptrdiff_t TextBytes = aText.size() * 2;
  if (Peak > PeakPerTextByte * TextBytes + PeakSlack) {
    std::fprintf(stderr, "%s: heap peak %td bytes for %td bytes of text\n", aWhat, Peak, TextBytes);
    std::abort();
  }
}

bool Same(const Json::TValue& a, const Json::TValue& b) {
  if (a.Kind != b.Kind || a.Text != b.Text || a.Items.size() != b.Items.size() ||
      a.Members.size() != b.Members.size())
    return false;
  for (std::size_t I = 0; I < a.Items.size(); ++I)
    if (!Same(a.Items[I], b.Items[I])) return false;
  for (std::size_t I = 0; I < a.Members.size(); ++I)
    if (a.Members[I].first != b.Members[I].first || !Same(a.Members[I].second, b.Members[I].second)) return false;
  return true;
}

// Qt's reader refuses numbers beyond a double's range, which JSON allows: it judges a copy with zeros.
Json::TValue WithZeros(Json::TValue aValue) {
  if (aValue.Kind == Json::TValue::TKind::Number) aValue.Text = QStringLiteral("0");
  for (Json::TValue& Item : aValue.Items) Item = WithZeros(std::move(Item));
  for (auto& Member : aValue.Members) Member.second = WithZeros(std::move(Member.second));
  return aValue;
}

void CheckWrittenJson(const Json::TValue& aValue) {
  const QString Written = Json::ToJson(aValue);
  if (!Written.isValidUtf16()) Fail("written JSON is not valid UTF-16");
  // Compact JSON has no white space, and strings escape control characters; Qt's reader lets them pass.
  if (std::any_of(Written.cbegin(), Written.cend(), [](QChar aChar) { return aChar.unicode() < 0x20; }))
    Fail("written JSON holds a raw control character");
  // Qt's reader takes only an array or an object at the top.
  QJsonParseError Error;
  QJsonDocument::fromJson((u'[' + Json::ToJson(WithZeros(aValue)) + u']').toUtf8(), &Error);
  if (Error.error != QJsonParseError::NoError) {
    std::fprintf(stderr, "written JSON is not strict JSON (%s at %d)\n", qPrintable(Error.errorString()),
                 Error.offset);
    std::abort();
  }
  const std::optional<Json::TValue> Again = Json::Parse(Written);
  if (!Again || !Same(aValue, *Again)) Fail("written JSON reads back differently");
}

bool SameNotice(const TNotice& a, const TNotice& b) {
  return a.Title == b.Title && a.Content == b.Content && a.IsMore == b.IsMore && a.Url == b.Url;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view Payload(reinterpret_cast<const char*>(aData), aSize);
  const QByteArray Charset("UTF-8");
  const QString Text = CodePage::Decode(QByteArrayView(aData, static_cast<qsizetype>(aSize)), Charset);

  std::optional<Json::TValue> Value;
  WithinMemoryBound(Text, "reading the value", [&] { Value = Json::Parse(Text); });
  if (Value) CheckWrittenJson(*Value);

  std::optional<TNotice> Notice;
  WithinMemoryBound(Text, "reading the notice", [&] { Notice = ReadNotice(Text); });
  if (Notice.has_value() != (Value && Value->Kind == Json::TValue::TKind::Object))
    Fail("a notice is read exactly when the text starts with an object");
  if (Notice && !Notice->Url.isEmpty() && !IsWebAddress(Notice->Url))
    Fail("the notice keeps an address it may not open");

  const std::optional<TNotice> FromPayload = ReadNoticePayload(Payload, Charset);
  if (FromPayload.has_value() != Notice.has_value() || (Notice && !SameNotice(*Notice, *FromPayload)))
    Fail("the payload's shortcut and the full reading disagree");
  return 0;
}
