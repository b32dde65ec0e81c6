// JsonReader: a small lenient JSON reader for notice payloads. Keys may be
// unquoted or single-quoted, strings may be single-quoted, and whatever follows
// the first complete value is ignored. Numbers keep the text they were written
// with. Nesting is limited, so hostile input is refused without deep recursion.
// It never throws and never reads past the text it is given. ReadMembers reads an
// object for a few members only and builds nothing else, so a large payload costs
// memory in proportion to the members it keeps.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <span>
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

// A member as the reading rules see it: its kind and its "value as text".
struct TTextValue {
  TValue::TKind Kind = TValue::TKind::Null;
  QString Text;  // a string's characters, or the compact JSON text of any other value
};

// Reads the object at the start of aText for the members named in aKeys alone: aValues[i] receives
// the member named aKeys[i] (its later value when the key repeats), or stays empty. Every other
// member is checked by the same grammar and depth limit as Parse, then skipped without being built.
// False, with aValues of no use, when Parse would give no value or a value that is not an object.
bool ReadMembers(QStringView aText, std::span<const QStringView> aKeys, std::span<std::optional<TTextValue>> aValues);

// A string value holding aText.
TValue StringValue(const QString& aText);

// Compact JSON text: no white space, strings in double quotes with escapes.
QString ToJson(const TValue& aValue);

// "Value as text": a string yields its characters; anything else its compact JSON text.
QString AsText(const TValue& aValue);

// "Value as flag": true/false as they are, a number unless it is zero, a string
// unless it is empty, null false, an object or array true.
bool AsFlag(const TValue& aValue);
bool AsFlag(const TTextValue& aValue);

}  // namespace Json
