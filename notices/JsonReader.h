// JsonReader: a small lenient JSON reader for notice payloads. Keys may be
// unquoted or single-quoted, strings may be single-quoted, and whatever follows
// the first complete value is ignored. Numbers keep the text they were written
// with. Nesting is limited, so hostile input is refused without deep recursion.
// It never throws and never reads past the text it is given.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <utility>
#include <vector>

namespace Json {

// Deeper nesting than this is refused: the whole text reads as no value.
inline constexpr int MaxDepth = 64;

struct TValue {
  enum class TKind { Null, False, True, Number, String, Array, Object };

  TKind Kind = TKind::Null;
  QString Text;                                      // a string's characters, or a number's JSON text
  std::vector<TValue> Items;                         // an array's elements
  std::vector<std::pair<QString, TValue>> Members;   // an object's members, first appearance order

  // Declared, so TValue is no aggregate: std::pair<QString, TValue> asks whether {} makes a TValue,
  // and for an aggregate clang then defines TValue's destructor, which needs that same pair complete.
  TValue() = default;

  // The member named exactly aKey, or nullptr (also for anything but an object).
  const TValue* Member(QStringView aKey) const;
};

// The first complete value at the start of aText (after white space), or nullopt
// when there is none: empty text, a syntax error before the value ends, or nesting
// deeper than MaxDepth. A key that appears twice keeps its later value.
std::optional<TValue> Parse(QStringView aText);

// Compact JSON text: no white space, strings in double quotes with escapes.
QString ToJson(const TValue& aValue);

// "Value as text": a string yields its characters; anything else its compact JSON text.
QString AsText(const TValue& aValue);

// "Value as flag": true/false as they are, a number unless it is zero, a string
// unless it is empty, null false, an object or array true.
bool AsFlag(const TValue& aValue);

}  // namespace Json
