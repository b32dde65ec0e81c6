#include "AboutBox.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "VellumarkConfig.h"

namespace {

// Room left on the screen for the window system's title bar and borders around the box.
constexpr int FrameAllowance = 64;
constexpr int Spacing = 12;
// The text's width: its longest line, held between these (and half the screen).
constexpr int MinTextWidth = 240;
constexpr int MaxTextWidth = 520;

}  // namespace

TAboutBox::TAboutBox(const QString& aTitle, const QString& aText, QWidget* aParent) : QDialog(aParent) {
  setWindowTitle(aTitle);

  auto* icon = new QLabel(this);
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(iconSize));

  Text = new QLabel(aText);
  Text->setTextFormat(Qt::PlainText);
  Text->setWordWrap(true);
  Text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Text->setTextInteractionFlags(Qt::TextSelectableByMouse);

  TextArea = new QScrollArea(this);
  TextArea->setFrameShape(QFrame::NoFrame);
  TextArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TextArea->setWidgetResizable(true);
  TextArea->setWidget(Text);

  // The build's version, on a line of its own so no configured text can hide it.
  Version = new QLabel(QStringLiteral("版本 ") + QString::fromUtf8(VellumarkConfig::Version), this);
  Version->setTextInteractionFlags(Qt::TextSelectableByMouse);

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* grid = new QGridLayout(this);
  grid->setSpacing(Spacing);
  grid->addWidget(icon, 0, 0, Qt::AlignTop);
  grid->addWidget(TextArea, 0, 1);
  grid->addWidget(Version, 1, 1);
  grid->addWidget(Buttons, 2, 0, 1, 2);
  grid->setSizeConstraint(QLayout::SetFixedSize);

  const QScreen* screen = aParent ? aParent->screen() : QGuiApplication::primaryScreen();
  FitTo(screen->availableGeometry());
}

void TAboutBox::FitTo(const QRect& anAvailable) {
  Text->ensurePolished();
  const int widest = std::min(MaxTextWidth, anAvailable.width() / 2);
  const int longestLine = Text->fontMetrics().size(Qt::TextExpandTabs, Text->text()).width();
  const int textWidth = std::clamp(longestLine, std::min(MinTextWidth, widest), widest);
  const int textHeight = Text->heightForWidth(textWidth);
  // Everything in the box but the text's row: margins, the spacings, the version and the buttons.
  const QMargins margins = layout()->contentsMargins();
  const int others = margins.top() + margins.bottom() + 2 * Spacing + Version->sizeHint().height() +
                     Buttons->sizeHint().height();
  const int room = std::max(anAvailable.height() - FrameAllowance - others, Text->fontMetrics().lineSpacing());
  const bool scrolls = textHeight > room;
  const int scrollBar = scrolls ? TextArea->verticalScrollBar()->sizeHint().width() : 0;
  // Decided here, not by the area: a scroll bar shown while the box is still being laid out would
  // narrow the text, wrap a line that fits, and so keep itself.
  TextArea->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  TextArea->setFixedSize(textWidth + scrollBar, std::min(textHeight, room));
}
