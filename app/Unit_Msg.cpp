#include "Unit_Msg.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "Notice.h"
#include "TextFit.h"

namespace {

// Tahoma where it exists; the fallbacks keep Chinese text readable elsewhere.
QFont TahomaFont(int aPixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(aPixelSize);
  return font;
}

}  // namespace

TLinkLabel::TLinkLabel(const QString& aText, QWidget* aParent) : QLabel(aText, aParent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont font = TahomaFont(11);
  font.setUnderline(true);
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  SetActive(false);
}

// A style sheet rather than a palette: the skin's style sheet governs the frame's children.
void TLinkLabel::SetActive(bool anActive) {
  setStyleSheet(anActive ? QStringLiteral("color: #0000ff;") : QStringLiteral("color: #000000;"));
}

void TLinkLabel::enterEvent(QEnterEvent* anEvent) {
  SetActive(true);
  QLabel::enterEvent(anEvent);
}

void TLinkLabel::leaveEvent(QEvent* anEvent) {
  SetActive(false);
  QLabel::leaveEvent(anEvent);
}

// Accepting the press keeps it from reaching the popup, where a click hides it.
void TLinkLabel::mousePressEvent(QMouseEvent* anEvent) { anEvent->accept(); }

void TLinkLabel::mouseReleaseEvent(QMouseEvent* anEvent) {
  anEvent->accept();
  if (anEvent->button() == Qt::LeftButton && rect().contains(anEvent->position().toPoint())) emit clicked();
}

TForm_Msg::TForm_Msg(QWidget* aParent) : TSkinForm(TBorderIcons(), aParent, Qt::Tool) {
  setWindowTitle(QStringLiteral("您有新消息"));
  setFont(TahomaFont(11));

  Client = new QWidget(Body());
  Client->setObjectName(QStringLiteral("MsgClient"));
  Client->setAttribute(Qt::WA_StyledBackground);
  Client->setStyleSheet(QStringLiteral("#MsgClient { background: #ffffff; } QLabel { color: #000000; }"));
  Client->setFixedSize(358, 197);
  Client->installEventFilter(this);
  BodyLayout()->addWidget(Client);

  bsSkinLinkLabel1 = new TLinkLabel(QStringLiteral("查看更多"), Client);
  bsSkinLinkLabel1->setGeometry(285, 168, 65, 17);
  connect(bsSkinLinkLabel1, &TLinkLabel::clicked, this, &TForm_Msg::bsSkinLinkLabel1Click);

  // Plain text always: a notice holding tags shows the characters, it is not rendered.
  Label1 = new QLabel(QStringLiteral("Label1"), Client);
  Label1->setTextFormat(Qt::PlainText);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(8, 8, 342, 150);
  Label1->installEventFilter(this);

  // The frame adds its caption and border around the fixed client area; nothing resizes it.
  setFixedSize(sizeHint());
}

void TForm_Msg::ShowNotice(const TNotice& aNotice) {
  setWindowTitle(TextFit::Elided(aNotice.Title, TextFit::CaptionChars));
  Label1->setText(TextFit::Cut(aNotice.Content, TextFit::PopupBodyChars));
  bsSkinLinkLabel1->setVisible(aNotice.IsMore);
  FMoreUrl = aNotice.Url;
  show();
  raise();
  activateWindow();
}

void TForm_Msg::keyPressEvent(QKeyEvent* anEvent) {
  if (anEvent->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  TSkinForm::keyPressEvent(anEvent);
}

bool TForm_Msg::eventFilter(QObject* aWatched, QEvent* anEvent) {
  if ((aWatched == Client || aWatched == Label1) && anEvent->type() == QEvent::MouseButtonPress) {
    hide();
    return true;
  }
  return TSkinForm::eventFilter(aWatched, anEvent);
}

void TForm_Msg::bsSkinLinkLabel1Click() { emit MoreClicked(FMoreUrl); }
