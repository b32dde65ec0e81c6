#include "StartUp.h"

#include <QApplication>
#include <QLocale>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "QtTranslation.h"

namespace StartUp {

void PrepareProcess() {
#ifdef __GLIBC__
  // Window-sized images (a backing store's copy, each frame of the page) are mapped and given back
  // when freed. By default glibc raises its threshold to the size of the first such block freed,
  // and the later ones, of several sizes, are carved from the heap, which keeps the peak for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void PrepareApplication(QApplication& anApp) {
  QApplication::setApplicationName(QStringLiteral("Vellumark"));
  InstallQtTranslation(anApp);
}

}  // namespace StartUp
