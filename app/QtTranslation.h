// Qt's own texts in the program's language: the standard buttons of message boxes and dialogs
// read 确定 and 取消 rather than OK and Cancel. The translation ships with Qt, not with the program.
#pragma once

class QCoreApplication;

// Installs Qt's translation for the default locale into anApp. False, with a line on the log, when
// the translation file is missing: the standard buttons then keep Qt's English texts.
bool InstallQtTranslation(QCoreApplication& anApp);
