// TextFit: how much of an outside text (a notice, config.ini) a window is given. The window
// system never receives a caption longer than CaptionChars, the popup's label never a body
// longer than PopupBodyChars, and a caption bar shows its title elided to its width. Every cut
// falls between grapheme clusters, so no character is split, not even a surrogate pair or a
// letter and its accents; a single cluster longer than the bound is cut between code points.
#pragma once

#include <QLabel>
#include <QString>

namespace TextFit {

inline const QString Ellipsis = QStringLiteral("…");

// UTF-16 units of a window caption, "…" included: room for any real title (the caption bar
// elides it to its width in any case), and far below what the window system refuses.
constexpr qsizetype CaptionChars = 256;

// UTF-16 units of the popup's body. Its label (342 × 150 px, 11 px text, wrapped) shows about
// 11 lines; even the narrowest printing characters fit under 200 to a line, so no text the label
// can show comes near this bound, while laying it out stays cheap.
constexpr qsizetype PopupBodyChars = 4096;

// The longest head of aText of at most aMax units that ends between grapheme clusters.
QString Cut(const QString& aText, qsizetype aMax);

// aText when it has at most aMax units; otherwise Cut to aMax - 1 units, then "…".
QString Elided(const QString& aText, qsizetype aMax);

// aText when it has at most aMax units; otherwise its head, "…" and its tail, at most aMax units
// in all, both cut between grapheme clusters: for an address, whose both ends say where it goes.
QString ElidedMiddle(const QString& aText, qsizetype aMax);

}  // namespace TextFit

// A one-line label that shows its text elided with "…" to its width rather than clipped, and
// asks its layout for no more width than the "…" itself: a long title never widens its window.
class TElidedLabel : public QLabel {
 public:
  explicit TElidedLabel(QWidget* aParent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* anEvent) override;

 private:
  QRect TextRect() const;
};
