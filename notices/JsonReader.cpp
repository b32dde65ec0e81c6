#include "JsonReader.h"

#include <QHash>

namespace Json {

const TValue* TValue::Member(QStringView aKey) const {
  if (Kind != TKind::Object) return nullptr;
  for (const auto& [key, value] : Members)
    if (key == aKey) return &value;
  return nullptr;
}

namespace {

class TReader {
 public:
  explicit TReader(QStringView aText) : FText(aText) {}

  std::optional<TValue> ReadDocument() {
    if (FPos < FText.size() && FText[FPos] == QChar(0xFEFF)) ++FPos;  // a byte-order mark decoded as text
    TValue value;
    if (!ReadValue(value, 0)) return std::nullopt;
    return value;
  }

 private:
  QStringView FText;
  qsizetype FPos = 0;

  bool AtEnd() const { return FPos >= FText.size(); }
  char16_t Peek() const { return AtEnd() ? u'\0' : FText[FPos].unicode(); }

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

  bool ReadValue(TValue& aValue, int aDepth) {
    SkipSpace();
    switch (Peek()) {
      case u'{': return ReadObject(aValue, aDepth + 1);
      case u'[': return ReadArray(aValue, aDepth + 1);
      case u'"':
      case u'\'':
        aValue.Kind = TValue::TKind::String;
        return ReadString(aValue.Text);
      case u't': aValue.Kind = TValue::TKind::True; return Consume(u"true");
      case u'f': aValue.Kind = TValue::TKind::False; return Consume(u"false");
      case u'n': aValue.Kind = TValue::TKind::Null; return Consume(u"null");
      default: aValue.Kind = TValue::TKind::Number; return ReadNumber(aValue.Text);
    }
  }

  bool ReadObject(TValue& aValue, int aDepth) {
    if (aDepth > MaxDepth) return false;
    aValue.Kind = TValue::TKind::Object;
    ++FPos;  // '{'
    SkipSpace();
    if (Peek() == u'}') {
      ++FPos;
      return true;
    }
    // Where each key sits in Members: a payload with many keys must not cost quadratic time.
    QHash<QString, qsizetype> index;
    for (;;) {
      SkipSpace();
      QString key;
      if (!ReadKey(key)) return false;
      SkipSpace();
      if (Peek() != u':') return false;
      ++FPos;
      TValue member;
      if (!ReadValue(member, aDepth)) return false;
      if (const auto at = index.constFind(key); at != index.cend()) {
        aValue.Members[*at].second = std::move(member);
      } else {
        index.insert(key, static_cast<qsizetype>(aValue.Members.size()));
        aValue.Members.emplace_back(std::move(key), std::move(member));
      }
      SkipSpace();
      if (Peek() == u',') {
        ++FPos;
        continue;
      }
      if (Peek() != u'}') return false;
      ++FPos;
      return true;
    }
  }

  bool ReadArray(TValue& aValue, int aDepth) {
    if (aDepth > MaxDepth) return false;
    aValue.Kind = TValue::TKind::Array;
    ++FPos;  // '['
    SkipSpace();
    if (Peek() == u']') {
      ++FPos;
      return true;
    }
    for (;;) {
      TValue item;
      if (!ReadValue(item, aDepth)) return false;
      aValue.Items.push_back(std::move(item));
      SkipSpace();
      if (Peek() == u',') {
        ++FPos;
        continue;
      }
      if (Peek() != u']') return false;
      ++FPos;
      return true;
    }
  }

  static bool IsKeyChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'$' || c > 0x7F;
  }

  bool ReadKey(QString& aKey) {
    if (Peek() == u'"' || Peek() == u'\'') return ReadString(aKey);
    const qsizetype start = FPos;
    while (!AtEnd() && IsKeyChar(Peek())) ++FPos;
    if (FPos == start) return false;
    aKey = FText.sliced(start, FPos - start).toString();
    return true;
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
  bool ReadUnicodeEscape(QString& aOut) {
    char16_t high = 0;
    if (!ReadHex4(high)) return false;
    if (QChar::isLowSurrogate(high)) {
      aOut += QChar(QChar::ReplacementCharacter);
      return true;
    }
    if (!QChar::isHighSurrogate(high)) {
      aOut += QChar(high);
      return true;
    }
    if (FText.sliced(FPos).startsWith(u"\\u")) {
      const qsizetype save = FPos;
      FPos += 2;
      char16_t low = 0;
      if (!ReadHex4(low)) return false;
      if (QChar::isLowSurrogate(low)) {
        aOut += QChar(high);
        aOut += QChar(low);
        return true;
      }
      FPos = save;  // the next escape stands on its own
    }
    aOut += QChar(QChar::ReplacementCharacter);
    return true;
  }

  bool ReadString(QString& aOut) {
    const char16_t quote = Peek();
    ++FPos;
    while (!AtEnd()) {
      const char16_t c = Peek();
      ++FPos;
      if (c == quote) return true;
      if (c != u'\\') {
        aOut += QChar(c);
        continue;
      }
      if (AtEnd()) return false;
      const char16_t e = Peek();
      ++FPos;
      switch (e) {
        case u'"': aOut += u'"'; break;
        case u'\'': aOut += u'\''; break;
        case u'\\': aOut += u'\\'; break;
        case u'/': aOut += u'/'; break;
        case u'b': aOut += u'\b'; break;
        case u'f': aOut += u'\f'; break;
        case u'n': aOut += u'\n'; break;
        case u'r': aOut += u'\r'; break;
        case u't': aOut += u'\t'; break;
        case u'u':
          if (!ReadUnicodeEscape(aOut)) return false;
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

  // JSON's number grammar; the text is kept as written.
  bool ReadNumber(QString& aOut) {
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
    aOut = FText.sliced(start, FPos - start).toString();
    return true;
  }
};

void AppendQuoted(QString& aOut, const QString& aText) {
  aOut += u'"';
  for (const QChar ch : aText) {
    switch (ch.unicode()) {
      case u'"': aOut += u"\\\""; break;
      case u'\\': aOut += u"\\\\"; break;
      case u'\b': aOut += u"\\b"; break;
      case u'\f': aOut += u"\\f"; break;
      case u'\n': aOut += u"\\n"; break;
      case u'\r': aOut += u"\\r"; break;
      case u'\t': aOut += u"\\t"; break;
      default:
        if (ch.unicode() < 0x20)
          aOut += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        else
          aOut += ch;
    }
  }
  aOut += u'"';
}

void AppendJson(QString& aOut, const TValue& aValue) {
  using K = TValue::TKind;
  switch (aValue.Kind) {
    case K::Null: aOut += u"null"; break;
    case K::False: aOut += u"false"; break;
    case K::True: aOut += u"true"; break;
    case K::Number: aOut += aValue.Text; break;
    case K::String: AppendQuoted(aOut, aValue.Text); break;
    case K::Array: {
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
    case K::Object: {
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

}  // namespace

std::optional<TValue> Parse(QStringView aText) { return TReader(aText).ReadDocument(); }

QString ToJson(const TValue& aValue) {
  QString out;
  AppendJson(out, aValue);
  return out;
}

QString AsText(const TValue& aValue) {
  return aValue.Kind == TValue::TKind::String ? aValue.Text : ToJson(aValue);
}

bool AsFlag(const TValue& aValue) {
  using K = TValue::TKind;
  switch (aValue.Kind) {
    case K::Null:
    case K::False: return false;
    case K::True:
    case K::Array:
    case K::Object: return true;
    case K::Number: return !IsZeroNumber(aValue.Text);
    case K::String: return !aValue.Text.isEmpty();
  }
  return false;
}

}  // namespace Json
