// Answers the next modal message box as soon as it is up, and records what it
// showed, so tests can drive the real confirmation and about boxes.
#pragma once

#include <QMessageBox>
#include <QString>
#include <memory>

struct TSeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// Polls for the box from the event loop; filled in once the box has been answered.
std::shared_ptr<TSeenBox> AnswerNextMessageBox(QMessageBox::StandardButton aButton = QMessageBox::Ok);
