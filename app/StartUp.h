// StartUp: what the program prepares around its application object, shared with the tests of
// the real windows so that they run the windows as the program does.
#pragma once

class QApplication;

namespace StartUp {

// Before the application object exists: the process's memory policy, the Chinese locale the
// browser engine takes its own from, and the shared OpenGL contexts the engine needs.
void PrepareProcess();

// Once it exists: the application's name and Qt's own Chinese texts.
void PrepareApplication(QApplication& anApp);

}  // namespace StartUp
