/*
 * Sets up a one-time answer for the next QMessageBox: the shared record gets its title, text,
 * icon, buttons and button labels, and then aButton is clicked.
 */
#include "MessageBoxAnswer.h"

#include <QAbstractButton>

std::shared_ptr<TSeenBox> AnswerNextMessageBox(QMessageBox::StandardButton aButton) {
  auto seen = std::make_shared<TSeenBox>();
  AnswerNextModal<QMessageBox>([seen, aButton](QMessageBox& aBox) {
    *seen = {aBox.windowTitle(), aBox.text(), aBox.icon(), aBox.standardButtons(), {}};
    for (QAbstractButton* button : aBox.buttons()) seen->buttonTexts[aBox.standardButton(button)] = button->text();
    aBox.button(aButton)->click();
  });
  return seen;
}
