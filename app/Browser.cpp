#include "Browser.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QWebEngineProfile>

QWebEngineProfile* NewBrowserProfile(QObject* aParent) {
  // A named profile: the default one keeps nothing on disk, not even the cache.
  auto* profile = new QWebEngineProfile(QStringLiteral("Vellumark"), aParent);
  profile->setCachePath(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("cache"));
  profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  profile->setHttpAcceptLanguage(QStringLiteral("zh-CN"));
  return profile;
}

QString BrowserEngineProblem() {
  // The same places Qt WebEngine itself looks, its own variables first.
  const QString process = qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH")
                              ? qEnvironmentVariable("QTWEBENGINEPROCESS_PATH")
                              : QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath))
                                    .filePath(QStringLiteral("QtWebEngineProcess"));
  const QFileInfo processInfo(process);
  if (!processInfo.isFile() || !processInfo.isExecutable())
    return QStringLiteral("浏览器引擎无法启动：找不到引擎程序 %1").arg(QDir::toNativeSeparators(process));

  const QString resources = qEnvironmentVariableIsSet("QTWEBENGINE_RESOURCES_PATH")
                                ? qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH")
                                : QDir(QLibraryInfo::path(QLibraryInfo::DataPath)).filePath(QStringLiteral("resources"));
  const QString pak = QDir(resources).filePath(QStringLiteral("qtwebengine_resources.pak"));
  if (!QFileInfo(pak).isFile())
    return QStringLiteral("浏览器引擎无法启动：找不到引擎资源 %1").arg(QDir::toNativeSeparators(pak));
  return QString();
}
