// Unit_Flash: the splash window shown while the main window is built. A frameless, translucent
// top-level window that paints its picture with per-pixel alpha (cut to the picture's shape when
// no compositing manager blends it), sized to the picture and centred on the virtual screen,
// with a status label whose every text is followed by a blocking pause.
#pragma once

#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <stdexcept>

class QEventLoop;

// A picture that could not be opened or decoded; the message names the source.
class EPictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TForm_Flash : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize DesignSize{791, 473};
  static constexpr QPoint StatusPos{27, 24};
  static constexpr int PauseMs = 1000;

  // Looks for "splash.png" in anAppDir; an undecodable one is reported in the error box and the
  // window stays plain white.
  explicit TForm_Flash(const QString& anAppDir, QWidget* aParent = nullptr);

  // Shows the picture in a file, its format recognised from the content (first frame).
  static void YXForm_FromFile(TForm_Flash* AForm, const QString& AFileName);
  // Shows the picture compiled into the program's resources as ":/<ResType>/<ResName>".
  static void YXForm_FromResource(TForm_Flash* AForm, const QString& ResName, const QString& ResType);
  // Shows a decoded picture: the window takes its size and its alpha, or without a compositing
  // manager its shape (opaque where alpha is at least half).
  static void YXForm_FromGraphic(TForm_Flash* AForm, const QImage& AGraphic);

  // Shows aValue at once and blocks the thread for PauseMs.
  void SetStatusText(const QString& Value);

  // Shows a new splash window modally; true when it was closed with the modal result OK (1).
  static bool Execute(void* AParam);
  // Ends a modal showing with aResult.
  void CloseModal(int aResult);

  QLabel* LblStatus;
  const QImage& Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent* anEvent) override;
  void showEvent(QShowEvent* anEvent) override;
  void closeEvent(QCloseEvent* anEvent) override;

 private:
  void FormCreate(const QString& anAppDir);

  void* FParam = nullptr;
  QImage FPicture;
  bool FShownOnce = false;
  int FModalResult = 0;
  QEventLoop* FModalLoop = nullptr;  // set while Execute shows the window
};

// The splash of this start-up; null before and after it.
extern TForm_Flash* Form_Flash;
