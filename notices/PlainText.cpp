/*
 * Cleans text one UTF-16 unit at a time. KindOf sorts each unit into kept, removed, tab or line
 * break. Clean then builds the result: it copies breaks and tabs, or, for one line, folds each run
 * of them into a single space before the next kept unit.
 */
#include "PlainText.h"

namespace PlainText {

namespace {

enum class TKind { Kept, Removed, LineBreak, Tab };

TKind KindOf(char16_t aUnit) {
  switch (aUnit) {
    case u'\t':
      return TKind::Tab;
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case u'\u0085':  // next line
    case u'\u2028':  // line separator
    case u'\u2029':  // paragraph separator
      return TKind::LineBreak;
    case u'\u061C':  // Arabic letter mark
    case u'\u200E':  // left-to-right mark
    case u'\u200F':  // right-to-left mark
      return TKind::Removed;
    default:
      break;
  }
  // Catches the C0 and C1 controls and DEL. Tab and the line breaks never get here, because the
  // switch has already sorted them.
  const bool control = aUnit < 0x20 || (aUnit >= 0x7F && aUnit <= 0x9F);
  const bool embeddingOrOverride = aUnit >= 0x202A && aUnit <= 0x202E;
  const bool isolate = aUnit >= 0x2066 && aUnit <= 0x2069;
  return control || embeddingOrOverride || isolate ? TKind::Removed : TKind::Kept;
}

}  // namespace

QString Clean(QStringView aText, TLines aLines) {
  QString clean;
  clean.reserve(aText.size());
  bool spaceDue = false;  // one line: a run of breaks and tabs between words becomes one space
  for (const QChar c : aText) {
    const char16_t unit = c.unicode();
    switch (KindOf(unit)) {
      case TKind::Removed:
        break;
      case TKind::Kept:
        if (spaceDue && !clean.isEmpty()) clean += u' ';
        spaceDue = false;
        clean += c;
        break;
      case TKind::Tab:
        if (aLines == TLines::Many)
          clean += c;
        else
          spaceDue = true;
        break;
      case TKind::LineBreak:
        if (aLines == TLines::Many)
          clean += unit == u'\v' || unit == u'\f' || unit == u'\u0085' ? QChar(u'\n') : c;
        else
          spaceDue = true;
        break;
    }
  }
  return clean;
}

}  // namespace PlainText
