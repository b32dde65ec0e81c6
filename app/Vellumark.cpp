// Vellumark: the program's start-up. One copy per user: a second start brings the running
// window forward and ends. Then splash, main window (whose creation reads the configuration,
// switches the notice client on and opens the home address), popup, the two windows connected,
// then the message loop.
// The program reads no command line or environment of its own.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "SingleInstance.h"
#include "StartUp.h"
#include "Unit_Flash.h"
#include "Unit_Main.h"
#include "Unit_Msg.h"
#include "WindowWiring.h"

namespace {

// The splash must be on screen before the first status text, whose pause lets no event through.
// The wait sleeps between events rather than polling: the display server needs the processor to
// map the window.
void WaitUntilExposed(QWidget* aWindow) {
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(1000);
  while (!(aWindow->windowHandle() && aWindow->windowHandle()->isExposed()) && deadline.isActive())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace

int main(int argc, char* argv[]) {
  StartUp::PrepareProcess();
  // Only the program's name reaches the toolkit; the one switch keeps the engine's log quiet.
  int appArgc = 2;
  char logLevel[] = "--log-level=3";
  char* appArgv[] = {argc > 0 ? argv[0] : logLevel, logLevel, nullptr};
  QApplication app(appArgc, appArgv);
  StartUp::PrepareApplication(app);
  TSingleInstance instance;
  if (!instance.Claim()) return 0;
  const QString appDir = QCoreApplication::applicationDirPath();

  auto flash = std::make_unique<TForm_Flash>(appDir);
  Form_Flash = flash.get();
  Form_Flash->show();
  WaitUntilExposed(Form_Flash);

  std::unique_ptr<TForm_Main> main;
  try {
    main = std::make_unique<TForm_Main>(appDir, Form_Flash);
  } catch (const EBrowserEngine& error) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromStdString(error.what()));
    return 1;
  }

  // The popup, hidden until the first notice.
  auto msg = std::make_unique<TForm_Msg>();
  ConnectWindows(*main, *msg);
  QObject::connect(&instance, &TSingleInstance::ActivationRequested, main.get(), &TForm_Main::BringToFront);

  Form_Flash->hide();
  Form_Flash = nullptr;
  flash.reset();

  main->show();
  return QApplication::exec();
}
