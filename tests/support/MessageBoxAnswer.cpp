#include "MessageBoxAnswer.h"

#include <QApplication>
#include <QAbstractButton>
#include <QTimer>

std::shared_ptr<TSeenBox> AnswerNextMessageBox(QMessageBox::StandardButton aButton) {
  auto seen = std::make_shared<TSeenBox>();
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, aButton] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    *seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
    poll->stop();
    poll->deleteLater();
    box->button(aButton)->click();
  });
  poll->start(50);
  return seen;
}
