/*
 * Builds the frameless skinned window: the Air style sheet from the resources, a frame widget with
 * a resize margin, a caption row of painted buttons and a title, and a body for the subclass. The
 * form filters the mouse events of the frame, the caption and the title. For a move or resize it
 * first asks the window system, and falls back to setting the geometry itself through DragTo.
 * UpdateStateGlyphs keeps the buttons, the menu actions and the resize margin in step with the
 * maximised and rolled-up state after each change.
 */
#include "SkinForm.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include "TextFit.h"

// The resources live in a static library: register them before the first use.
static void InitSkinResources() { Q_INIT_RESOURCE(vellumark); }

// The static's initialiser runs only once, so the resources are registered a single time however
// often this is called.
void EnsureShellResources() {
  static const bool done = [] {
    InitSkinResources();
    return true;
  }();
  (void)done;
}

// Read once and cached; a missing or unreadable resource yields an empty sheet, which leaves Qt's
// default look.
const QString& AirStyleSheet() {
  static const QString sheet = [] {
    EnsureShellResources();
    QFile file(QStringLiteral(":/skin/Air.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }();
  return sheet;
}

// --- caption buttons ---------------------------------------------------------------

TCaptionButton::TCaptionButton(TGlyph aGlyph, QWidget* aParent) : QAbstractButton(aParent), FGlyph(aGlyph) {
  // With no focus, clicking a caption button leaves keyboard focus in the window's content.
  setFocusPolicy(Qt::NoFocus);
  // Fixed at the size hint, 30 by 24 pixels.
  setFixedSize(sizeHint());
}

void TCaptionButton::SetGlyph(TGlyph aGlyph) {
  FGlyph = aGlyph;
  update();
}

void TCaptionButton::enterEvent(QEnterEvent* anEvent) {
  // The hover flag chooses the fill in paintEvent; update() asks for the repaint.
  FHover = true;
  update();
  QAbstractButton::enterEvent(anEvent);
}

void TCaptionButton::leaveEvent(QEvent* anEvent) {
  FHover = false;
  update();
  QAbstractButton::leaveEvent(anEvent);
}

void TCaptionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool close = FGlyph == TGlyph::Close;
  // Inset by 1.5 pixels on each side, so the rounded fill of one button does not touch its
  // neighbour.
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  if (isDown() || FHover) {
    // The close button has its own pair of fills and the other buttons share another pair; within
    // each pair, one shade is for pressed and one for hover.
    const QColor fill = close ? QColor(isDown() ? "#c42b1c" : "#e0453a") : QColor(isDown() ? "#b6d3f5" : "#d3e6fb");
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 4, 4);
  }
  // The ink turns white only on the close button's fill; every other glyph keeps the same ink in
  // any state.
  const QColor ink = close && (isDown() || FHover) ? QColor(Qt::white) : QColor("#2b4f7e");
  QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF c = QRectF(rect()).center();
  switch (FGlyph) {
    // The menu glyph is a filled 16-pixel rounded square with a white chevron, drawn with its own
    // pen rather than the shared one.
    case TGlyph::SystemMenu: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor("#2f7fd8"));
      p.drawRoundedRect(QRectF(c.x() - 8, c.y() - 8, 16, 16), 4, 4);
      p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({{c.x() - 4, c.y() - 4}, {c.x(), c.y() + 4}, {c.x() + 4, c.y() - 4}}));
      break;
    }
    case TGlyph::Minimize:
      p.drawLine(QPointF(c.x() - 5, c.y() + 4), QPointF(c.x() + 5, c.y() + 4));
      break;
    case TGlyph::Maximize:
      p.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
      break;
    // Draws a front square and the visible outline of a second one behind it, offset up and to the
    // right.
    case TGlyph::Restore:
      p.drawRect(QRectF(c.x() - 5, c.y() - 2, 8, 8));
      p.drawPolyline(QPolygonF({{c.x() - 2, c.y() - 2}, {c.x() - 2, c.y() - 5}, {c.x() + 6, c.y() - 5},
                                {c.x() + 6, c.y() + 3}, {c.x() + 3, c.y() + 3}}));
      break;
    // A bar on top with an upward chevron; Unroll is the same glyph mirrored.
    case TGlyph::RollUp:
      p.drawPolyline(QPolygonF({{c.x() - 5, c.y() + 3}, {c.x(), c.y() - 2}, {c.x() + 5, c.y() + 3}}));
      p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() - 5));
      break;
    case TGlyph::Unroll:
      p.drawPolyline(QPolygonF({{c.x() - 5, c.y() - 3}, {c.x(), c.y() + 2}, {c.x() + 5, c.y() - 3}}));
      p.drawLine(QPointF(c.x() - 5, c.y() + 5), QPointF(c.x() + 5, c.y() + 5));
      break;
    case TGlyph::Close:
      p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
      p.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() - 5, c.y() + 5));
      break;
  }
}

// --- the frame -------------------------------------------------------------------------

TSkinForm::TSkinForm(TBorderIcons aIcons, QWidget* aParent, Qt::WindowFlags aFlags)
    : QWidget(aParent, aFlags | Qt::FramelessWindowHint), FIcons(aIcons) {
  setStyleSheet(AirStyleSheet());

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FFrame = new QWidget(this);
  FFrame->setObjectName(QStringLiteral("SkinFrame"));
  FFrame->setAttribute(Qt::WA_StyledBackground);
  // Mouse tracking sends the frame moves with no button held, which is how the resize cursor
  // follows the pointer over the border.
  FFrame->setMouseTracking(true);
  // The form filters the frame's events rather than subclassing it; FrameMouse handles them.
  FFrame->installEventFilter(this);
  outer->addWidget(FFrame);

  auto* frameLayout = new QVBoxLayout(FFrame);
  // The ResizeBorder margin is the band between the frame's edge and its children; only over that
  // band does the frame itself receive the mouse.
  frameLayout->setContentsMargins(ResizeBorder, ResizeBorder, ResizeBorder, ResizeBorder);
  frameLayout->setSpacing(0);

  BuildCaption();
  frameLayout->addWidget(FCaption);

  FBody = new QWidget(FFrame);
  FBody->setObjectName(QStringLiteral("SkinBody"));
  FBody->setAttribute(Qt::WA_StyledBackground);
  FBodyLayout = new QVBoxLayout(FBody);
  FBodyLayout->setContentsMargins(0, 0, 0, 0);
  FBodyLayout->setSpacing(0);
  // Stretch 1 gives the body all the height the caption does not take.
  frameLayout->addWidget(FBody, 1);

  // Sets the glyphs, the action states and the border margin for the initial state before the
  // first show.
  UpdateStateGlyphs();
}

void TSkinForm::BuildCaption() {
  FCaption = new QWidget(FFrame);
  FCaption->setObjectName(QStringLiteral("SkinCaption"));
  FCaption->setAttribute(Qt::WA_StyledBackground);
  FCaption->setFixedHeight(CaptionHeight);
  FCaption->installEventFilter(this);
  auto* row = new QHBoxLayout(FCaption);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(1);

  // Each button's hint is also its accessible name, so a screen reader announces what the tooltip
  // shows.
  auto addButton = [&](TCaptionButton::TGlyph aGlyph, const QString& aHint) {
    auto* button = new TCaptionButton(aGlyph, FCaption);
    button->setToolTip(aHint);
    button->setAccessibleName(aHint);
    row->addWidget(button);
    return button;
  };

  // The menu actions follow the same icon flags as the buttons; an action left null is skipped by
  // UpdateStateGlyphs.
  if (FIcons & biSystemMenu) {
    FSystemMenu = new QMenu(this);
    FMinAction = FIcons & biMinimize ? FSystemMenu->addAction(SkinTexts::MinCaption, this, &QWidget::showMinimized) : nullptr;
    FMaxAction = FIcons & biMaximize ? FSystemMenu->addAction(SkinTexts::MaxCaption, this, &QWidget::showMaximized) : nullptr;
    // Restore is always in the menu; it undoes roll-up first, then maximisation, and is enabled
    // only when one of them applies.
    FRestoreAction = FSystemMenu->addAction(SkinTexts::RestoreCaption, this, [this] {
      if (FRolledUp) SetRolledUp(false);
      if (isMaximized()) showNormal();
    });
    FRollUpAction = FIcons & biRollUp ? FSystemMenu->addAction(SkinTexts::RollUpCaption, this, [this] { SetRolledUp(true); }) : nullptr;
    FSystemMenu->addSeparator();
    FSystemMenu->addAction(SkinTexts::CloseCaption, this, &QWidget::close);
    FMenuButton = addButton(TCaptionButton::TGlyph::SystemMenu, SkinTexts::MenuHint);
    // Opens on the press. exec blocks until the menu closes, after which the button is set up
    // again so it does not stay drawn pressed.
    connect(FMenuButton, &QAbstractButton::pressed, this, [this] {
      // Refreshed first, so the enabled actions match the current state when the menu appears.
      UpdateStateGlyphs();
      FSystemMenu->exec(FMenuButton->mapToGlobal(QPoint(0, FMenuButton->height())));
      FMenuButton->setDown(false);
    });
  }

  // The title takes stretch 1, pushing the buttons after it to the right end; it is filtered too,
  // so dragging on the title moves the window.
  FTitle = new TElidedLabel(FCaption);
  FTitle->setObjectName(QStringLiteral("SkinCaptionTitle"));
  FTitle->installEventFilter(this);
  row->addWidget(FTitle, 1);

  if (FIcons & biRollUp) {
    FRollUpButton = addButton(TCaptionButton::TGlyph::RollUp, SkinTexts::RollUpHint);
    connect(FRollUpButton, &QAbstractButton::clicked, this, [this] { SetRolledUp(!FRolledUp); });
  }
  if (FIcons & biMinimize) {
    FMinButton = addButton(TCaptionButton::TGlyph::Minimize, SkinTexts::MinHint);
    connect(FMinButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
  }
  if (FIcons & biMaximize) {
    FMaxButton = addButton(TCaptionButton::TGlyph::Maximize, SkinTexts::MaxHint);
    connect(FMaxButton, &QAbstractButton::clicked, this, &TSkinForm::ToggleMaximized);
  }
  if (FIcons & biClose) {
    FCloseButton = addButton(TCaptionButton::TGlyph::Close, SkinTexts::CloseHint);
    connect(FCloseButton, &QAbstractButton::clicked, this, &QWidget::close);
  }
}

// Null for any icon missing from the form's flags, because the matching pointer keeps its nullptr
// initialiser.
TCaptionButton* TSkinForm::CaptionButton(TBorderIcon anIcon) const {
  switch (anIcon) {
    case biSystemMenu: return FMenuButton;
    case biMinimize: return FMinButton;
    case biMaximize: return FMaxButton;
    case biRollUp: return FRollUpButton;
    case biClose: return FCloseButton;
  }
  // Reached only for a value outside the enum's cases.
  return nullptr;
}

void TSkinForm::ToggleMaximized() {
  // On a form without a maximise icon this does nothing, so a double-click on its caption is
  // consumed with no effect.
  if (!(FIcons & biMaximize)) return;
  // Unrolls first, so maximising or restoring acts on the full window.
  if (FRolledUp) SetRolledUp(false);
  if (isMaximized())
    showNormal();
  else
    showMaximized();
}

void TSkinForm::SetRolledUp(bool aRolledUp) {
  // Asking for the current state does nothing, so the saved sizes are never overwritten by the
  // rolled ones.
  if (aRolledUp == FRolledUp) return;
  FRolledUp = aRolledUp;
  if (aRolledUp) {
    // Brought back to normal first, so the roll-up resizes a normal window.
    if (isMaximized()) showNormal();
    FUnrolledHeight = height();
    // Saved because setMinimumHeight below lowers the minimum; unrolling puts it back.
    FUnrolledMinimum = minimumSize();
    FBody->hide();
    // The caption plus the frame margin above and below: 30 + 2 × 4 = 38 pixels.
    const int rolled = CaptionHeight + 2 * ResizeBorder;
    setMinimumHeight(rolled);
    resize(width(), rolled);
  } else {
    FBody->show();
    setMinimumSize(FUnrolledMinimum);
    // Never below the saved minimum: with a saved height of 500 and a minimum height of 300, the
    // window returns to 500.
    resize(width(), std::max(FUnrolledHeight, FUnrolledMinimum.height()));
  }
  UpdateStateGlyphs();
}

// Called at construction, on each window-state change, after a roll-up and before the menu opens;
// it reads the state each time instead of keeping a copy.
void TSkinForm::UpdateStateGlyphs() {
  const bool maximized = isMaximized();
  if (FMaxButton) {
    FMaxButton->SetGlyph(maximized ? TCaptionButton::TGlyph::Restore : TCaptionButton::TGlyph::Maximize);
    FMaxButton->setToolTip(maximized ? SkinTexts::RestoreHint : SkinTexts::MaxHint);
    FMaxButton->setAccessibleName(FMaxButton->toolTip());
  }
  if (FRollUpButton) {
    FRollUpButton->SetGlyph(FRolledUp ? TCaptionButton::TGlyph::Unroll : TCaptionButton::TGlyph::RollUp);
    // While rolled up, the button's hint reuses the restore text.
    FRollUpButton->setToolTip(FRolledUp ? SkinTexts::RestoreHint : SkinTexts::RollUpHint);
    FRollUpButton->setAccessibleName(FRollUpButton->toolTip());
  }
  if (FMaxAction) FMaxAction->setEnabled(!maximized);
  if (FRestoreAction) FRestoreAction->setEnabled(maximized || FRolledUp);
  if (FRollUpAction) FRollUpAction->setEnabled(!FRolledUp);
  if (FMinAction) FMinAction->setEnabled(!isMinimized());
  // No resize band while maximised.
  if (auto* frameLayout = FFrame->layout()) {
    // 4 pixels normally and 1 when maximised, so a maximised body gains 3 pixels on each side.
    const int border = maximized ? 1 : ResizeBorder;
    frameLayout->setContentsMargins(border, border, border, border);
  }
}

void TSkinForm::changeEvent(QEvent* anEvent) {
  // The caption title mirrors setWindowTitle, and a state change from any source (a button, the
  // menu, the window manager) refreshes the glyphs.
  if (anEvent->type() == QEvent::WindowTitleChange && FTitle) FTitle->setText(windowTitle());
  if (anEvent->type() == QEvent::WindowStateChange) UpdateStateGlyphs();
  QWidget::changeEvent(anEvent);
}

// Positions are in frame coordinates. A point within ResizeBorder of an edge names that edge, and
// a corner names two: in a frame 400 wide, x = 398 gives RightEdge because 398 ≥ 396. No edges
// while maximised or rolled up, so neither state resizes.
Qt::Edges TSkinForm::EdgesAt(const QPoint& aPos) const {
  Qt::Edges edges;
  if (isMaximized() || FRolledUp) return edges;
  const QRect r = FFrame->rect();
  if (aPos.x() < ResizeBorder) edges |= Qt::LeftEdge;
  if (aPos.x() >= r.width() - ResizeBorder) edges |= Qt::RightEdge;
  if (aPos.y() < ResizeBorder) edges |= Qt::TopEdge;
  if (aPos.y() >= r.height() - ResizeBorder) edges |= Qt::BottomEdge;
  return edges;
}

bool TSkinForm::eventFilter(QObject* aWatched, QEvent* anEvent) {
  // Each watched widget goes to its handler, whose return value decides whether the event stops
  // here.
  if (aWatched == FFrame) return FrameMouse(anEvent);
  if (aWatched == FCaption || aWatched == FTitle) return CaptionMouse(anEvent);
  return QWidget::eventFilter(aWatched, anEvent);
}

bool TSkinForm::FrameMouse(QEvent* anEvent) {
  switch (anEvent->type()) {
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(anEvent);
      // While a manual resize runs, every move drives the geometry and is consumed.
      if (FDrag == TDrag::Resize) {
        DragTo(e->globalPosition().toPoint());
        return true;
      }
      const Qt::Edges edges = EdgesAt(e->position().toPoint());
      // Top-left and bottom-right share one diagonal cursor; the other two corners share the
      // other.
      const bool diagonalA = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
      const bool diagonalB = edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge);
      if (diagonalA)
        FFrame->setCursor(Qt::SizeFDiagCursor);
      else if (diagonalB)
        FFrame->setCursor(Qt::SizeBDiagCursor);
      else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        FFrame->setCursor(Qt::SizeHorCursor);
      else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        FFrame->setCursor(Qt::SizeVerCursor);
      else
        FFrame->unsetCursor();
      // Hover moves are not consumed, so the frame still handles them.
      return false;
    }
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(anEvent);
      const Qt::Edges edges = EdgesAt(e->position().toPoint());
      // A press away from the border, or with any button but the left, falls through.
      if (e->button() != Qt::LeftButton || !edges) return false;
      // The window system's own resize is tried first; the manual one below starts only when it is
      // refused or there is no native window.
      if (windowHandle() && windowHandle()->startSystemResize(edges)) return true;
      FDrag = TDrag::Resize;
      FDragEdges = edges;
      FDragStart = e->globalPosition().toPoint();
      // The press point and the geometry at the press are the fixed base DragTo measures from, so
      // no error adds up over many moves.
      FDragGeometry = geometry();
      return true;
    }
    case QEvent::MouseButtonRelease:
      // The release is consumed only when a drag was under way.
      if (FDrag == TDrag::None) return false;
      FDrag = TDrag::None;
      return true;
    case QEvent::Leave:
      // The cursor is kept while a drag carries the pointer off the frame.
      if (FDrag == TDrag::None) FFrame->unsetCursor();
      return false;
    default:
      return false;
  }
}

bool TSkinForm::CaptionMouse(QEvent* anEvent) {
  switch (anEvent->type()) {
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(anEvent)->button() != Qt::LeftButton) return false;
      // Clearing the drag drops the pending move left by the first click of the pair.
      FDrag = TDrag::None;
      ToggleMaximized();
      return true;
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(anEvent);
      // A maximised window does not move by its caption; the press passes on.
      if (e->button() != Qt::LeftButton || isMaximized()) return false;
      // The move starts once the pointer travels: a window manager that takes a move at the press
      // keeps the second click of a double-click for itself.
      FDrag = TDrag::PendingMove;
      FDragStart = e->globalPosition().toPoint();
      FDragGeometry = geometry();
      return true;
    }
    case QEvent::MouseMove: {
      const QPoint global = static_cast<QMouseEvent*>(anEvent)->globalPosition().toPoint();
      if (FDrag == TDrag::PendingMove) {
        // Below the drag distance the move stays pending and the event is consumed: if the
        // distance is 10, moving 3 right and 4 down (7) does not start it.
        if ((global - FDragStart).manhattanLength() < QApplication::startDragDistance()) return true;
        // As with resizing, the system move is tried first; once it accepts, the window system
        // runs the drag and the manual state is cleared.
        if (windowHandle() && windowHandle()->startSystemMove()) {
          FDrag = TDrag::None;
          return true;
        }
        FDrag = TDrag::Move;
      }
      // A move with no drag under way passes through.
      if (FDrag != TDrag::Move) return false;
      DragTo(global);
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (FDrag == TDrag::None) return false;
      FDrag = TDrag::None;
      return true;
    default:
      return false;
  }
}

void TSkinForm::DragTo(const QPoint& aGlobalPos) {
  // Works from the geometry saved at the press plus the pointer's total travel since then, not
  // step by step.
  const QPoint delta = aGlobalPos - FDragStart;
  if (FDrag == TDrag::Move) {
    move(FDragGeometry.topLeft() + delta);
    return;
  }
  QRect r = FDragGeometry;
  // The floor is the form's minimum, grown to at least 60 by 30 (twice the caption height by
  // once).
  const QSize minimum = minimumSize().expandedTo(QSize(2 * CaptionHeight, CaptionHeight));
  // Each moving edge is clamped so the opposite edge stays put and the size never drops below the
  // floor: with left 100, right 399 and a floor width of 60, dragging the left edge by +300 stops
  // it at 340.
  if (FDragEdges & Qt::LeftEdge) r.setLeft(std::min(r.left() + delta.x(), r.right() - minimum.width() + 1));
  if (FDragEdges & Qt::RightEdge) r.setRight(std::max(r.right() + delta.x(), r.left() + minimum.width() - 1));
  if (FDragEdges & Qt::TopEdge) r.setTop(std::min(r.top() + delta.y(), r.bottom() - minimum.height() + 1));
  if (FDragEdges & Qt::BottomEdge) r.setBottom(std::max(r.bottom() + delta.y(), r.top() + minimum.height() - 1));
  setGeometry(r);
}
