// TAboutBox: the main window's about box. The text, plain, beside the information icon, then the
// program's version and an OK button. However long the text, the box fits the screen it opens on:
// past that height the text scrolls, and the version and the button stay on the screen.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QScrollArea;

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  TAboutBox(const QString& aTitle, const QString& aText, QWidget* aParent = nullptr);

  QLabel* Text;
  QScrollArea* TextArea;
  QLabel* Version;
  QDialogButtonBox* Buttons;

 private:
  void FitTo(const QRect& anAvailable);
};
