// Unit_Msg: the new-message popup. It keeps the notices of this run (TNoticeHistory) and shows
// one at a time, the newest when it arrives, with "n / m" and controls to page through the rest:
// the title as its caption, the content as plain text (never rich text, so a sender cannot inject
// markup), and the "查看更多" link when the notice asks for it. It appears in the bottom right
// corner of the work area and never takes the keyboard from the window the user types in; a
// screen reader is told of each arrival. Esc or a click on the body hides it; the next notice
// shows it again. It knows no other window: a click on the link is told through MoreClicked.
#pragma once

#include <QLabel>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include "NoticeHistory.h"
#include "SkinForm.h"

class QScreen;

// The popup's texts.
namespace MsgTexts {
inline const QString Caption = QStringLiteral("您有新消息");
inline const QString More = QStringLiteral("查看更多");
inline const QString Previous = QStringLiteral("上一条");
inline const QString Next = QStringLiteral("下一条");
inline const QString Position = QStringLiteral("%1 / %2");
inline const QString SpokenPosition = QStringLiteral("第 %1 条，共 %2 条");
}  // namespace MsgTexts

// A label that reads as a link: underlined, blue under the pointer or with the keyboard focus,
// hand cursor; a click, Enter or Space activates it.
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLinkLabel(const QString& aText, QWidget* aParent = nullptr);

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* anEvent) override;
  void leaveEvent(QEvent* anEvent) override;
  void focusInEvent(QFocusEvent* anEvent) override;
  void focusOutEvent(QFocusEvent* anEvent) override;
  void keyPressEvent(QKeyEvent* anEvent) override;
  void mousePressEvent(QMouseEvent* anEvent) override;
  void mouseReleaseEvent(QMouseEvent* anEvent) override;

 private:
  void UpdateColour();
  bool FHover = false;
};

// A fixed-size tool window in the skinned frame, without caption buttons.
class TForm_Msg : public TSkinForm {
  Q_OBJECT
 public:
  explicit TForm_Msg(QWidget* aParent = nullptr);

  // Adds aNotice to the history and shows it as 1 / m, in front of the other windows but without
  // taking the keyboard. A hidden popup is first placed in the bottom right corner of aScreen's
  // work area (of its own screen when none is given).
  void ShowNotice(const TNotice& aNotice, QScreen* aScreen = nullptr);
  // Shows the history's notice at anIndex, 0 the newest.
  void ShowAt(qsizetype anIndex);

  QWidget* Client;                  // the white client area, 358 × 197
  QLabel* Label1;                   // the notice's content
  TLinkLabel* bsSkinLinkLabel1;     // "查看更多"
  QToolButton* PreviousButton;      // to the newer notice
  QLabel* PositionLabel;            // "n / m"
  QToolButton* NextButton;          // to the older notice

 signals:
  // The link was clicked: aNoticeUrl is the shown notice's web address, or empty when it has none.
  void MoreClicked(const QUrl& aNoticeUrl);

 protected:
  void keyPressEvent(QKeyEvent* anEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* anEvent) override;

 private:
  void bsSkinLinkLabel1Click();
  void Announce();

  TNoticeHistory FHistory;
  qsizetype FShown = 0;
};
