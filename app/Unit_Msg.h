// Unit_Msg: the new-message popup. It shows the latest notice: the title as its
// caption, the content as plain text (never rich text, so a sender cannot inject
// markup), and the "查看更多" link when the notice asks for it. Esc or a click on
// the body hides it; the next notice shows it again. It knows no other window: a
// click on the link is told through MoreClicked.
#pragma once

#include <QLabel>
#include <QUrl>
#include <QWidget>

#include "SkinForm.h"

struct TNotice;

// A label that reads as a link: underlined, blue under the pointer, hand cursor.
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLinkLabel(const QString& aText, QWidget* aParent = nullptr);

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* anEvent) override;
  void leaveEvent(QEvent* anEvent) override;
  void mousePressEvent(QMouseEvent* anEvent) override;
  void mouseReleaseEvent(QMouseEvent* anEvent) override;

 private:
  void SetActive(bool anActive);
};

// A fixed-size tool window in the skinned frame, without caption buttons.
class TForm_Msg : public TSkinForm {
  Q_OBJECT
 public:
  explicit TForm_Msg(QWidget* aParent = nullptr);

  // Fills the popup from aNotice and shows it in front of the other windows.
  void ShowNotice(const TNotice& aNotice);

  QWidget* Client;                  // the white client area, 358 × 197
  QLabel* Label1;                   // the notice's content
  TLinkLabel* bsSkinLinkLabel1;     // "查看更多"

 signals:
  // The link was clicked: aNoticeUrl is the latest notice's web address, or empty when it has none.
  void MoreClicked(const QUrl& aNoticeUrl);

 protected:
  void keyPressEvent(QKeyEvent* anEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* anEvent) override;

 private:
  void bsSkinLinkLabel1Click();

  QUrl FMoreUrl;
};
