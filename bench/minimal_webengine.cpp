// The start-up benchmark's peer: the smallest Qt WebEngine program that shows one page.
// Usage: bench_minimal_webengine <address>. It runs until it is killed.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char* argv[]) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWebEngineView view;
  view.resize(1184, 566);
  view.load(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])));
  view.show();
  return QApplication::exec();
}
