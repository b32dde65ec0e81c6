#include "JsonReader.h"

#include <QHash>
#include <algorithm>
#include <numeric>
#include <utility>

namespace Json {

const TValue* TValue::Member(QStringView aKey) const {
  if (Kind != TKind::Object) return nullptr;
  for (const auto& [key, value] : Members)
    if (key == aKey) return &value;
  return nullptr;
}

namespace {

using TKind = TValue::TKind;

void AppendQuotedChar(QString& aOut, QChar aCh) {
  switch (aCh.unicode()) {
    case u'"': aOut += u"\\\""; break;
    case u'\\': aOut += u"\\\\"; break;
    case u'\b': aOut += u"\\b"; break;
    case u'\f': aOut += u"\\f"; break;
    case u'\n': aOut += u"\\n"; break;
    case u'\r': aOut += u"\\r"; break;
    case u'\t': aOut += u"\\t"; break;
    default:
      if (aCh.unicode() < 0x20)
        aOut += QStringLiteral("\\u%1").arg(aCh.unicode(), 4, 16, QLatin1Char('0'));
      else
        aOut += aCh;
  }
}

void AppendQuoted(QString& aOut, const QString& aText) {
  aOut += u'"';
  for (const QChar ch : aText) AppendQuotedChar(aOut, ch);
  aOut += u'"';
}

QStringView LiteralText(TKind aKind) {
  switch (aKind) {
    case TKind::True: return u"true";
    case TKind::False: return u"false";
    default: return u"null";
  }
}

// Compact JSON text written while a value is read, without building it. Each open object keeps
// where its members' keys and values sit, so that a repeated key keeps its first place and its
// later value, as in a built object.
class TJsonWriter {
 public:
  QString Text;

  // Returns the object's mark for the calls below.
  std::size_t OpenObject() {
    Text += u'{';
    return FMembers.size();
  }

  // Before the member's key; returns the member's index.
  std::size_t BeginMember(std::size_t aMark) {
    if (FMembers.size() > aMark) Text += u',';
    FMembers.push_back({Text.size(), 0, 0});
    return FMembers.size() - 1;
  }

  // After the member's key.
  void BeginValue(std::size_t aMember) {
    Text += u':';
    FMembers[aMember].Value = Text.size();
  }

  void EndMember(std::size_t aMember) { FMembers[aMember].End = Text.size(); }

  void CloseObject(std::size_t aMark) {
    if (FMembers.size() - aMark > 1) KeepLaterValues(aMark);
    FMembers.resize(aMark);
    Text += u'}';
  }

 private:
  struct TMemberSpan {
    qsizetype Key;    // the key's opening quote
    qsizetype Value;  // the value's first character, after the ':'
    qsizetype End;    // just after the value
  };

  std::vector<TMemberSpan> FMembers;  // the members of every open object, outermost first

  QStringView QuotedKey(const TMemberSpan& aMember) const {
    return QStringView(Text).sliced(aMember.Key, aMember.Value - 1 - aMember.Key);
  }

  // Rewrites the object's members when a key repeats: each key once, where it first stood, with its last value.
  void KeepLaterValues(std::size_t aMark) {
    const std::span<const TMemberSpan> members(FMembers.data() + aMark, FMembers.size() - aMark);
    std::vector<std::size_t> byKey(members.size());
    std::iota(byKey.begin(), byKey.end(), std::size_t{0});
    std::stable_sort(byKey.begin(), byKey.end(),
                     [&](std::size_t a, std::size_t b) { return QuotedKey(members[a]) < QuotedKey(members[b]); });
    // Of each run of equal keys (in text order), the first shows the last one's value.
    std::vector<std::optional<std::size_t>> shown(members.size());
    bool repeated = false;
    for (std::size_t first = 0; first < byKey.size();) {
      std::size_t last = first;
      while (last + 1 < byKey.size() && QuotedKey(members[byKey[last + 1]]) == QuotedKey(members[byKey[first]])) ++last;
      repeated = repeated || last > first;
      shown[byKey[first]] = byKey[last];
      first = last + 1;
    }
    if (!repeated) return;
    QString body;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!shown[i]) continue;
      const TMemberSpan& value = members[*shown[i]];
      if (!body.isEmpty()) body += u',';
      body += QStringView(Text).sliced(members[i].Key, members[i].Value - members[i].Key);
      body += QStringView(Text).sliced(value.Value, value.End - value.Value);
    }
    Text.truncate(members.front().Key);
    Text += body;
  }
};

// One grammar, read three ways: built into values (Parse), checked and skipped, or written as
// compact JSON text (the members ReadMembers keeps). The shared pieces below decide what is
// accepted, so every way accepts and refuses the same texts.
class TReader {
 public:
  explicit TReader(QStringView aText) : FText(aText) {}

  std::optional<TValue> ReadDocument() {
    SkipByteOrderMark();
    TValue value;
    if (!BuildValue(value, 0)) return std::nullopt;
    return value;
  }

  bool ReadMembers(std::span<const QStringView> aKeys, std::span<std::optional<TTextValue>> aValues) {
    SkipByteOrderMark();
    if (KindAhead() != TKind::Object) return false;
    qsizetype longest = 0;
    for (const QStringView key : aKeys) longest = std::max(longest, key.size());
    return ReadObject(1, [&] {
      // A key longer than every wanted one is not kept whole: it cannot match.
      QString key;
      if (!ReadKey([&](QChar aCh) {
            if (key.size() <= longest) key += aCh;
          }) ||
          !ReadColon())
        return false;
      const auto wanted = std::find(aKeys.begin(), aKeys.end(), key);
      if (wanted == aKeys.end()) return SkipValue(1);
      TTextValue value;
      if (!ReadTextValue(value, 1)) return false;
      aValues[static_cast<std::size_t>(wanted - aKeys.begin())] = std::move(value);
      return true;
    });
  }

 private:
  QStringView FText;
  qsizetype FPos = 0;

  static void Discard(QChar) {}

  static auto AppendTo(QString& aText) {
    return [&aText](QChar aCh) { aText += aCh; };
  }

  bool AtEnd() const { return FPos >= FText.size(); }
  char16_t Peek() const { return AtEnd() ? u'\0' : FText[FPos].unicode(); }

  // A byte-order mark decoded as text.
  void SkipByteOrderMark() {
    if (FPos < FText.size() && FText[FPos] == QChar(0xFEFF)) ++FPos;
  }

  void SkipSpace() {
    while (!AtEnd()) {
      const char16_t c = Peek();
      if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return;
      ++FPos;
    }
  }

  bool Consume(QStringView aWord) {
    if (!FText.sliced(FPos).startsWith(aWord)) return false;
    FPos += aWord.size();
    return true;
  }

  // The kind of the value starting after white space: its first character decides. Anything
  // that starts no other kind is taken for a number, whose grammar then refuses it.
  TKind KindAhead() {
    SkipSpace();
    switch (Peek()) {
      case u'{': return TKind::Object;
      case u'[': return TKind::Array;
      case u'"':
      case u'\'': return TKind::String;
      case u't': return TKind::True;
      case u'f': return TKind::False;
      case u'n': return TKind::Null;
      default: return TKind::Number;
    }
  }

  bool ReadLiteral(TKind aKind) { return Consume(LiteralText(aKind)); }

  // An opening bracket, entries separated by ',', then aClose. anEntry reads one entry.
  template <class FEntry>
  bool ReadList(int aDepth, char16_t aClose, FEntry&& anEntry) {
    if (aDepth > MaxDepth) return false;
    ++FPos;  // '{' or '['
    SkipSpace();
    if (Peek() == aClose) {
      ++FPos;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (!anEntry()) return false;
      SkipSpace();
      if (Peek() == u',') {
        ++FPos;
        continue;
      }
      if (Peek() != aClose) return false;
      ++FPos;
      return true;
    }
  }

  // '{', members separated by ',', '}'. aMember reads one member from its key on.
  template <class FMember>
  bool ReadObject(int aDepth, FMember&& aMember) {
    return ReadList(aDepth, u'}', std::forward<FMember>(aMember));
  }

  // '[', items separated by ',', ']'. anItem reads one item.
  template <class FItem>
  bool ReadArray(int aDepth, FItem&& anItem) {
    return ReadList(aDepth, u']', std::forward<FItem>(anItem));
  }

  // The ':' between a key and its value.
  bool ReadColon() {
    SkipSpace();
    if (Peek() != u':') return false;
    ++FPos;
    return true;
  }

  static bool IsKeyChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'$' || c > 0x7F;
  }

  // A quoted or unquoted key; aPut receives its characters.
  template <class FPut>
  bool ReadKey(FPut&& aPut) {
    if (Peek() == u'"' || Peek() == u'\'') return ReadString(aPut);
    const qsizetype start = FPos;
    for (; !AtEnd() && IsKeyChar(Peek()); ++FPos) aPut(FText[FPos]);
    return FPos > start;
  }

  static int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  bool ReadHex4(char16_t& aUnit) {
    if (FText.size() - FPos < 4) return false;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigit(FText[FPos + i].unicode());
      if (digit < 0) return false;
      unit = unit * 16 + digit;
    }
    FPos += 4;
    aUnit = static_cast<char16_t>(unit);
    return true;
  }

  // After "\u": one code unit, or a surrogate pair written as two escapes.
  // A surrogate without its partner becomes U+FFFD rather than broken UTF-16.
  template <class FPut>
  bool ReadUnicodeEscape(FPut& aPut) {
    char16_t high = 0;
    if (!ReadHex4(high)) return false;
    if (QChar::isLowSurrogate(high)) {
      aPut(QChar(QChar::ReplacementCharacter));
      return true;
    }
    if (!QChar::isHighSurrogate(high)) {
      aPut(QChar(high));
      return true;
    }
    if (FText.sliced(FPos).startsWith(u"\\u")) {
      const qsizetype save = FPos;
      FPos += 2;
      char16_t low = 0;
      if (!ReadHex4(low)) return false;
      if (QChar::isLowSurrogate(low)) {
        aPut(QChar(high));
        aPut(QChar(low));
        return true;
      }
      FPos = save;  // the next escape stands on its own
    }
    aPut(QChar(QChar::ReplacementCharacter));
    return true;
  }

  // A string in either quote; aPut receives its characters, escapes decoded.
  template <class FPut>
  bool ReadString(FPut&& aPut) {
    const char16_t quote = Peek();
    ++FPos;
    while (!AtEnd()) {
      const char16_t c = Peek();
      ++FPos;
      if (c == quote) return true;
      if (c != u'\\') {
        aPut(QChar(c));
        continue;
      }
      if (AtEnd()) return false;
      const char16_t e = Peek();
      ++FPos;
      switch (e) {
        case u'"': aPut(QChar(u'"')); break;
        case u'\'': aPut(QChar(u'\'')); break;
        case u'\\': aPut(QChar(u'\\')); break;
        case u'/': aPut(QChar(u'/')); break;
        case u'b': aPut(QChar(u'\b')); break;
        case u'f': aPut(QChar(u'\f')); break;
        case u'n': aPut(QChar(u'\n')); break;
        case u'r': aPut(QChar(u'\r')); break;
        case u't': aPut(QChar(u'\t')); break;
        case u'u':
          if (!ReadUnicodeEscape(aPut)) return false;
          break;
        default: return false;
      }
    }
    return false;  // the text ended inside the string
  }

  bool ReadDigits() {
    const qsizetype start = FPos;
    while (!AtEnd() && Peek() >= u'0' && Peek() <= u'9') ++FPos;
    return FPos > start;
  }

  // JSON's number grammar; aText receives the number as written.
  bool ReadNumber(QStringView& aText) {
    const qsizetype start = FPos;
    if (Peek() == u'-') ++FPos;
    if (Peek() == u'0') {
      ++FPos;
    } else if (!ReadDigits()) {
      return false;
    }
    if (Peek() == u'.') {
      ++FPos;
      if (!ReadDigits()) return false;
    }
    if (Peek() == u'e' || Peek() == u'E') {
      ++FPos;
      if (Peek() == u'+' || Peek() == u'-') ++FPos;
      if (!ReadDigits()) return false;
    }
    aText = FText.sliced(start, FPos - start);
    return true;
  }

  bool BuildValue(TValue& aValue, int aDepth) {
    aValue.Kind = KindAhead();
    switch (aValue.Kind) {
      case TKind::Object: return BuildObject(aValue, aDepth + 1);
      case TKind::Array:
        return ReadArray(aDepth + 1, [&] {
          TValue item;
          if (!BuildValue(item, aDepth + 1)) return false;
          aValue.Items.push_back(std::move(item));
          return true;
        });
      case TKind::String: return ReadString(AppendTo(aValue.Text));
      case TKind::Number: {
        QStringView number;
        if (!ReadNumber(number)) return false;
        aValue.Text = number.toString();
        return true;
      }
      default: return ReadLiteral(aValue.Kind);
    }
  }

  bool BuildObject(TValue& aValue, int aDepth) {
    // Where each key sits in Members: a payload with many keys must not cost quadratic time.
    QHash<QString, qsizetype> index;
    return ReadObject(aDepth, [&] {
      QString key;
      if (!ReadKey(AppendTo(key)) || !ReadColon()) return false;
      TValue member;
      if (!BuildValue(member, aDepth)) return false;
      if (const auto at = index.constFind(key); at != index.cend()) {
        aValue.Members[*at].second = std::move(member);
      } else {
        index.insert(key, static_cast<qsizetype>(aValue.Members.size()));
        aValue.Members.emplace_back(std::move(key), std::move(member));
      }
      return true;
    });
  }

  bool SkipValue(int aDepth) {
    switch (const TKind kind = KindAhead()) {
      case TKind::Object:
        return ReadObject(aDepth + 1, [&] { return ReadKey(Discard) && ReadColon() && SkipValue(aDepth + 1); });
      case TKind::Array: return ReadArray(aDepth + 1, [&] { return SkipValue(aDepth + 1); });
      case TKind::String: return ReadString(Discard);
      case TKind::Number: {
        QStringView number;
        return ReadNumber(number);
      }
      default: return ReadLiteral(kind);
    }
  }

  bool WriteValue(TJsonWriter& aOut, int aDepth) {
    switch (const TKind kind = KindAhead()) {
      case TKind::Object: {
        const std::size_t mark = aOut.OpenObject();
        if (!ReadObject(aDepth + 1, [&] {
              const std::size_t member = aOut.BeginMember(mark);
              aOut.Text += u'"';
              if (!ReadKey([&](QChar aCh) { AppendQuotedChar(aOut.Text, aCh); })) return false;
              aOut.Text += u'"';
              if (!ReadColon()) return false;
              aOut.BeginValue(member);
              if (!WriteValue(aOut, aDepth + 1)) return false;
              aOut.EndMember(member);
              return true;
            }))
          return false;
        aOut.CloseObject(mark);
        return true;
      }
      case TKind::Array: {
        aOut.Text += u'[';
        bool first = true;
        if (!ReadArray(aDepth + 1, [&] {
              if (!first) aOut.Text += u',';
              first = false;
              return WriteValue(aOut, aDepth + 1);
            }))
          return false;
        aOut.Text += u']';
        return true;
      }
      case TKind::String:
        aOut.Text += u'"';
        if (!ReadString([&](QChar aCh) { AppendQuotedChar(aOut.Text, aCh); })) return false;
        aOut.Text += u'"';
        return true;
      case TKind::Number: {
        QStringView number;
        if (!ReadNumber(number)) return false;
        aOut.Text += number;
        return true;
      }
      default:
        if (!ReadLiteral(kind)) return false;
        aOut.Text += LiteralText(kind);
        return true;
    }
  }

  // A string keeps its characters; any other value becomes its compact JSON text.
  bool ReadTextValue(TTextValue& aValue, int aDepth) {
    aValue.Kind = KindAhead();
    if (aValue.Kind == TKind::String) return ReadString(AppendTo(aValue.Text));
    TJsonWriter out;
    if (!WriteValue(out, aDepth)) return false;
    aValue.Text = std::move(out.Text);
    return true;
  }
};

void AppendJson(QString& aOut, const TValue& aValue) {
  switch (aValue.Kind) {
    case TKind::Number: aOut += aValue.Text; break;
    case TKind::String: AppendQuoted(aOut, aValue.Text); break;
    case TKind::Array: {
      aOut += u'[';
      bool first = true;
      for (const auto& item : aValue.Items) {
        if (!first) aOut += u',';
        first = false;
        AppendJson(aOut, item);
      }
      aOut += u']';
      break;
    }
    case TKind::Object: {
      aOut += u'{';
      bool first = true;
      for (const auto& [key, member] : aValue.Members) {
        if (!first) aOut += u',';
        first = false;
        AppendQuoted(aOut, key);
        aOut += u':';
        AppendJson(aOut, member);
      }
      aOut += u'}';
      break;
    }
    default: aOut += LiteralText(aValue.Kind);
  }
}

// Zero whatever its spelling: 0, -0, 0.000, 0e12.
bool IsZeroNumber(const QString& aText) {
  for (const QChar ch : aText) {
    if (ch == u'e' || ch == u'E') break;
    if (ch >= u'1' && ch <= u'9') return false;
  }
  return true;
}

// aText is a number's text or a string's characters; the flag of any other kind needs none.
bool Flag(TKind aKind, const QString& aText) {
  switch (aKind) {
    case TKind::Null:
    case TKind::False: return false;
    case TKind::True:
    case TKind::Array:
    case TKind::Object: return true;
    case TKind::Number: return !IsZeroNumber(aText);
    case TKind::String: return !aText.isEmpty();
  }
  return false;
}

}  // namespace

std::optional<TValue> Parse(QStringView aText) { return TReader(aText).ReadDocument(); }

TValue StringValue(const QString& aText) {
  TValue value;
  value.Kind = TValue::TKind::String;
  value.Text = aText;
  return value;
}

QString ToJson(const TValue& aValue) {
  QString out;
  AppendJson(out, aValue);
  return out;
}

QString AsText(const TValue& aValue) {
  return aValue.Kind == TValue::TKind::String ? aValue.Text : ToJson(aValue);
}

bool ReadMembers(QStringView aText, std::span<const QStringView> aKeys, std::span<std::optional<TTextValue>> aValues) {
  return TReader(aText).ReadMembers(aKeys, aValues);
}

bool AsFlag(const TValue& aValue) { return Flag(aValue.Kind, aValue.Text); }

bool AsFlag(const TTextValue& aValue) { return Flag(aValue.Kind, aValue.Text); }

}  // namespace Json
