// The start-up benchmark's peer: the smallest Qt WebEngine program that shows one page.
// Usage: bench_minimal_webengine <address>. It runs until it is killed.
// Its window takes the place vellumark's main window takes (the virtual screen less 60 px
// a side): under software rendering the cost of the first frames grows with the window.
#include <QApplication>
#include <QScreen>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char* argv[]) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWebEngineView view;
  view.setGeometry(QGuiApplication::primaryScreen()->virtualGeometry().adjusted(60, 60, -60, -60));
  view.load(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])));
  view.show();
  return QApplication::exec();
}
