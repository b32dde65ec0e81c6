/*
 * Loads Qt's base translation for the default locale from Qt's translations folder and installs it
 * into the application; it logs a line and returns false when none loads.
 */
#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

bool InstallQtTranslation(QCoreApplication& anApp) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Held by unique_ptr, so a failed load frees the translator on return.
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    qWarning("No Qt translation for %s in %s", qPrintable(QLocale().name()), qPrintable(folder));
    return false;
  }
  // The application owns it from here to the end of the program.
  translator->setParent(&anApp);
  return QCoreApplication::installTranslator(translator.release());
}
