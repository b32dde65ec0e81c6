// TSkinForm: the shell's own skinned window frame. A frameless top-level window with a caption
// bar drawn by the "Air" skin: title, optional system-menu, minimise, maximise/restore, roll-up
// and close buttons; drag to move, resize from the edges, double-click to maximise. Every close
// request ends in close(), so a subclass's closeEvent sees all of them. Subclasses fill Body().
#pragma once

#include <QAbstractButton>
#include <QFlags>
#include <QLabel>
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <QVBoxLayout>

// The texts of the frame's system menu and button hints.
namespace SkinTexts {
inline const QString MinCaption = QStringLiteral("最小化(&n)");
inline const QString MaxCaption = QStringLiteral("最大化(&x)");
inline const QString RestoreCaption = QStringLiteral("恢复(&R)");
inline const QString RollUpCaption = QStringLiteral("卷起(&l)");
inline const QString CloseCaption = QStringLiteral("关闭(&C)");
inline const QString MinHint = QStringLiteral("最小化");
inline const QString MaxHint = QStringLiteral("最大化");
inline const QString CloseHint = QStringLiteral("关闭");
inline const QString RollUpHint = QStringLiteral("卷起");
inline const QString MenuHint = QStringLiteral("系统菜单");
inline const QString RestoreHint = QStringLiteral("恢复");
}  // namespace SkinTexts

// Registers the shell's compiled-in resources (skin, icons, splash picture); idempotent.
void EnsureShellResources();

// The "Air" style sheet from the resources.
const QString& AirStyleSheet();

// One caption button; its glyph is painted by the skin.
class TCaptionButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class TGlyph { SystemMenu, Minimize, Maximize, Restore, RollUp, Unroll, Close };

  TCaptionButton(TGlyph aGlyph, QWidget* aParent);
  void SetGlyph(TGlyph aGlyph);
  TGlyph Glyph() const { return FGlyph; }
  QSize sizeHint() const override { return {30, 24}; }

 protected:
  void paintEvent(QPaintEvent* anEvent) override;
  void enterEvent(QEnterEvent* anEvent) override;
  void leaveEvent(QEvent* anEvent) override;

 private:
  TGlyph FGlyph;
  bool FHover = false;
};

class TSkinForm : public QWidget {
  Q_OBJECT
 public:
  enum TBorderIcon { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biRollUp = 8, biClose = 16 };
  Q_DECLARE_FLAGS(TBorderIcons, TBorderIcon)
  static constexpr TBorderIcons AllBorderIcons{biSystemMenu | biMinimize | biMaximize | biRollUp | biClose};

  static constexpr int ResizeBorder = 4;
  static constexpr int CaptionHeight = 30;

  explicit TSkinForm(TBorderIcons aIcons, QWidget* aParent = nullptr, Qt::WindowFlags aFlags = Qt::Window);

  // Where a subclass puts its menu bar, client and status bar.
  QWidget* Body() const { return FBody; }
  QVBoxLayout* BodyLayout() const { return FBodyLayout; }

  bool RolledUp() const { return FRolledUp; }
  void SetRolledUp(bool aRolledUp);
  void ToggleMaximized();

  // The caption bar's parts, for tests and for subclasses that style them.
  QWidget* Caption() const { return FCaption; }
  QLabel* CaptionTitle() const { return FTitle; }
  QMenu* SystemMenu() const { return FSystemMenu; }
  TCaptionButton* CaptionButton(TBorderIcon anIcon) const;

 protected:
  void changeEvent(QEvent* anEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* anEvent) override;

 private:
  void BuildCaption();
  void UpdateStateGlyphs();
  Qt::Edges EdgesAt(const QPoint& aPos) const;
  bool FrameMouse(QEvent* anEvent);
  bool CaptionMouse(QEvent* anEvent);
  void DragTo(const QPoint& aGlobalPos);

  TBorderIcons FIcons;
  QWidget* FFrame;
  QWidget* FCaption = nullptr;
  QLabel* FTitle = nullptr;
  QWidget* FBody;
  QVBoxLayout* FBodyLayout;
  QMenu* FSystemMenu = nullptr;
  TCaptionButton* FMenuButton = nullptr;
  TCaptionButton* FMinButton = nullptr;
  TCaptionButton* FMaxButton = nullptr;
  TCaptionButton* FRollUpButton = nullptr;
  TCaptionButton* FCloseButton = nullptr;
  QAction* FMinAction = nullptr;
  QAction* FMaxAction = nullptr;
  QAction* FRestoreAction = nullptr;
  QAction* FRollUpAction = nullptr;

  bool FRolledUp = false;
  int FUnrolledHeight = 0;
  QSize FUnrolledMinimum;

  // The manual move and resize used when the window system will not do them.
  // PendingMove: pressed on the caption, not yet moved by the drag distance.
  enum class TDrag { None, PendingMove, Move, Resize };
  TDrag FDrag = TDrag::None;
  Qt::Edges FDragEdges;
  QPoint FDragStart;
  QRect FDragGeometry;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TSkinForm::TBorderIcons)
