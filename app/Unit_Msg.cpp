#include "Unit_Msg.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include "Notice.h"
#include "TextFit.h"
#include "WindowGeometry.h"

namespace {

// Tahoma where it exists; the fallbacks keep Chinese text readable elsewhere.
QFont TahomaFont(int aPixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(aPixelSize);
  return font;
}

// Assistive technology meets the popup as an alert, which screen readers speak when it shows,
// and "查看更多" as a link rather than as static text.
QAccessibleInterface* PopupAccessible(const QString& aClassName, QObject* anObject) {
  if (aClassName == QLatin1String(TForm_Msg::staticMetaObject.className()))
    return new QAccessibleWidget(static_cast<QWidget*>(anObject), QAccessible::AlertMessage);
  if (aClassName == QLatin1String(TLinkLabel::staticMetaObject.className()))
    return new QAccessibleWidget(static_cast<QWidget*>(anObject), QAccessible::Link);
  return nullptr;
}

void InstallPopupAccessible() {
  static const bool done = [] {
    QAccessible::installFactory(PopupAccessible);
    return true;
  }();
  (void)done;
}

bool IsActivationKey(int aKey) {
  return aKey == Qt::Key_Return || aKey == Qt::Key_Enter || aKey == Qt::Key_Space;
}

}  // namespace

TLinkLabel::TLinkLabel(const QString& aText, QWidget* aParent) : QLabel(aText, aParent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont font = TahomaFont(11);
  font.setUnderline(true);
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(aText);
  UpdateColour();
}

// A style sheet rather than a palette: the skin's style sheet governs the frame's children.
void TLinkLabel::UpdateColour() {
  setStyleSheet(FHover || hasFocus() ? QStringLiteral("color: #0000ff;") : QStringLiteral("color: #000000;"));
}

void TLinkLabel::enterEvent(QEnterEvent* anEvent) {
  FHover = true;
  UpdateColour();
  QLabel::enterEvent(anEvent);
}

void TLinkLabel::leaveEvent(QEvent* anEvent) {
  FHover = false;
  UpdateColour();
  QLabel::leaveEvent(anEvent);
}

void TLinkLabel::focusInEvent(QFocusEvent* anEvent) {
  UpdateColour();
  QLabel::focusInEvent(anEvent);
}

void TLinkLabel::focusOutEvent(QFocusEvent* anEvent) {
  UpdateColour();
  QLabel::focusOutEvent(anEvent);
}

void TLinkLabel::keyPressEvent(QKeyEvent* anEvent) {
  if (IsActivationKey(anEvent->key()) && !anEvent->isAutoRepeat()) {
    anEvent->accept();
    emit clicked();
    return;
  }
  QLabel::keyPressEvent(anEvent);
}

// Accepting the press keeps it from reaching the popup, where a click hides it.
void TLinkLabel::mousePressEvent(QMouseEvent* anEvent) { anEvent->accept(); }

void TLinkLabel::mouseReleaseEvent(QMouseEvent* anEvent) {
  anEvent->accept();
  if (anEvent->button() == Qt::LeftButton && rect().contains(anEvent->position().toPoint())) emit clicked();
}

TForm_Msg::TForm_Msg(QWidget* aParent) : TSkinForm(TBorderIcons(), aParent, Qt::Tool) {
  InstallPopupAccessible();
  // The user may be typing elsewhere when a notice arrives: the popup is shown, never activated.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(MsgTexts::Caption);
  setFont(TahomaFont(11));

  Client = new QWidget(Body());
  Client->setObjectName(QStringLiteral("MsgClient"));
  Client->setAttribute(Qt::WA_StyledBackground);
  Client->setStyleSheet(QStringLiteral("#MsgClient { background: #ffffff; } QLabel { color: #000000; }"));
  Client->setFixedSize(358, 197);
  Client->installEventFilter(this);
  BodyLayout()->addWidget(Client);

  auto addPageButton = [this](Qt::ArrowType anArrow, const QString& aName, int aX) {
    auto* button = new QToolButton(Client);
    button->setArrowType(anArrow);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolTip(aName);
    button->setAccessibleName(aName);
    button->setGeometry(aX, 166, 20, 20);
    return button;
  };
  PreviousButton = addPageButton(Qt::LeftArrow, MsgTexts::Previous, 8);
  PositionLabel = new QLabel(Client);
  PositionLabel->setTextFormat(Qt::PlainText);
  PositionLabel->setAlignment(Qt::AlignCenter);
  PositionLabel->setGeometry(30, 168, 60, 17);
  NextButton = addPageButton(Qt::RightArrow, MsgTexts::Next, 92);
  connect(PreviousButton, &QToolButton::clicked, this, [this] { ShowAt(FShown - 1); });
  connect(NextButton, &QToolButton::clicked, this, [this] { ShowAt(FShown + 1); });

  bsSkinLinkLabel1 = new TLinkLabel(MsgTexts::More, Client);
  bsSkinLinkLabel1->setGeometry(285, 168, 65, 17);
  connect(bsSkinLinkLabel1, &TLinkLabel::clicked, this, &TForm_Msg::bsSkinLinkLabel1Click);
  setTabOrder(PreviousButton, NextButton);
  setTabOrder(NextButton, bsSkinLinkLabel1);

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

void TForm_Msg::ShowNotice(const TNotice& aNotice, QScreen* aScreen) {
  FHistory.Add(aNotice);
  ShowAt(0);
  if (!isVisible()) {
    if (aScreen) setScreen(aScreen);
    if (const QScreen* screen = this->screen()) move(WindowGeometry::BottomRightIn(screen->availableGeometry(), size()));
    show();
  }
  raise();
  Announce();
}

void TForm_Msg::ShowAt(qsizetype anIndex) {
  if (anIndex < 0 || anIndex >= FHistory.Count()) return;
  FShown = anIndex;
  const TNotice& notice = FHistory.At(anIndex);
  setWindowTitle(TextFit::Elided(notice.Title, TextFit::CaptionChars));
  Label1->setText(TextFit::Elided(notice.Content, TextFit::PopupBodyChars));
  setAccessibleDescription(Label1->text());
  bsSkinLinkLabel1->setVisible(notice.IsMore);
  const qsizetype count = FHistory.Count();
  PositionLabel->setText(MsgTexts::Position.arg(anIndex + 1).arg(count));
  PositionLabel->setAccessibleName(MsgTexts::SpokenPosition.arg(anIndex + 1).arg(count));
  // A focused button that loses its use hands the focus on (Qt moves it to the next in the chain).
  PreviousButton->setEnabled(anIndex > 0);
  NextButton->setEnabled(anIndex + 1 < count);
}

void TForm_Msg::Announce() {
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void TForm_Msg::keyPressEvent(QKeyEvent* anEvent) {
  if (anEvent->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  // Enter works on the paging buttons as Space does.
  if (auto* button = qobject_cast<QToolButton*>(focusWidget());
      button && (anEvent->key() == Qt::Key_Return || anEvent->key() == Qt::Key_Enter)) {
    button->click();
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

void TForm_Msg::bsSkinLinkLabel1Click() {
  if (FHistory.Count() > 0) emit MoreClicked(FHistory.At(FShown).Url);
}
