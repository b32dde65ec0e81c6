#include "TextFit.h"

#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace TextFit {

QString Cut(const QString& aText, qsizetype aMax) {
  if (aText.size() <= aMax) return aText;
  if (aMax <= 0) return QString();
  // A boundary is decided by the characters before it and the one code point after it, so the
  // finder needs only the head and that code point, never the whole of a huge text.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QStringView(aText).left(aMax + 2));
  finder.setPosition(aMax);
  qsizetype end = finder.isAtBoundary() ? aMax : finder.toPreviousBoundary();
  if (end <= 0) end = aText.at(aMax - 1).isHighSurrogate() ? aMax - 1 : aMax;
  return aText.left(end);
}

QString Elided(const QString& aText, qsizetype aMax) {
  if (aText.size() <= aMax) return aText;
  return Cut(aText, aMax - Ellipsis.size()) + Ellipsis;
}

QString ElidedMiddle(const QString& aText, qsizetype aMax) {
  if (aText.size() <= aMax) return aText;
  const qsizetype room = std::max<qsizetype>(aMax - Ellipsis.size(), 0);
  const qsizetype tailRoom = room / 2;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, aText);
  finder.setPosition(aText.size() - tailRoom);
  const qsizetype tailStart = finder.isAtBoundary() ? finder.position() : finder.toNextBoundary();
  return Cut(aText, room - tailRoom) + Ellipsis + aText.mid(tailStart);
}

}  // namespace TextFit

TElidedLabel::TElidedLabel(QWidget* aParent) : QLabel(aParent) { setTextFormat(Qt::PlainText); }

QSize TElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(TextFit::Ellipsis) + margins.left() + margins.right(),
          QLabel::minimumSizeHint().height()};
}

// Where QLabel puts its text: the contents less the margin and the effective indent, which QLabel
// documents as half an "x" when the label has a frame (a styled padding counts) and no indent of its own.
QRect TElidedLabel::TextRect() const {
  QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const int shift = indent() >= 0 ? indent() : frameWidth() > 0 ? fontMetrics().horizontalAdvance(u'x') / 2 - margin() : 0;
  if (shift <= 0) return area;
  const Qt::Alignment align = alignment();
  if (align & Qt::AlignLeft) area.setLeft(area.left() + shift);
  if (align & Qt::AlignRight) area.setRight(area.right() - shift);
  if (align & Qt::AlignTop) area.setTop(area.top() + shift);
  if (align & Qt::AlignBottom) area.setBottom(area.bottom() - shift);
  return area;
}

void TElidedLabel::paintEvent(QPaintEvent* anEvent) {
  QFrame::paintEvent(anEvent);  // the frame and background of the style sheet, without the text
  QPainter painter(this);
  const QRect area = TextRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                        foregroundRole());
}
