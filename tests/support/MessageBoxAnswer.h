// Answers the next modal message box (or other dialog) as soon as it is up, and records what it
// showed, so tests can drive the real confirmation and about boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

struct TSeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  std::map<QMessageBox::StandardButton, QString> buttonTexts;
};

// Polls from the event loop for the next visible modal dialog of type TDialog and hands it to
// anAnswer, which looks at it and closes it.
template <typename TDialog>
void AnswerNextModal(std::function<void(TDialog&)> anAnswer) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, anAnswer] {
    auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    anAnswer(*dialog);
  });
  poll->start(50);
}

// Filled in once the box has been answered with aButton.
std::shared_ptr<TSeenBox> AnswerNextMessageBox(QMessageBox::StandardButton aButton = QMessageBox::Ok);
