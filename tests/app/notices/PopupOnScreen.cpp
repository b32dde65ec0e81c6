// Shows the popup with the notice given as JSON in the first argument and keeps it on screen until
// its standard input ends (at most a minute), for tests that look at it from another process.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "Notice.h"
#include "Unit_Msg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const std::optional<TNotice> notice = ReadNotice(QString::fromUtf8(argv[1]));
  if (!notice) return 2;
  TForm_Msg popup;
  popup.ShowNotice(*notice);
  std::printf("shown\n");
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
    char byte;
    if (read(STDIN_FILENO, &byte, 1) <= 0) QCoreApplication::quit();
  });
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  return QApplication::exec();
}
