// What every test of the real windows sets before its QApplication exists: the program's
// Chinese locale, and the shared OpenGL contexts that the browser engine needs.
#pragma once

#include <QCoreApplication>
#include <QLocale>

namespace TestSupport {

inline void PrepareShellApplication() {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace TestSupport
