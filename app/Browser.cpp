#include "Browser.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "ErrorPage.h"

namespace {

const QString ErrorPageShownMarker = QStringLiteral("vellumark:error-page-shown");

// Runs in every frame once its document is ready. A frame that failed to load holds the
// engine's own error document (scheme chrome-error); it is replaced by ours, and the page's
// address stays the failed one, so "重试" loads it again and "返回上一页" goes back.
QWebEngineScript ErrorPageScript() {
  const QByteArray quoted = QJsonDocument(QJsonArray{ErrorPageHtml()}).toJson(QJsonDocument::Compact);
  QWebEngineScript script;
  script.setName(QStringLiteral("vellumark-error-page"));
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  script.setRunsOnSubFrames(true);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setSourceCode(QStringLiteral("(function () {"
                                      "  if (location.protocol !== 'chrome-error:') return;"
                                      "  document.open(); document.write(%1[0]); document.close();"
                                      "  console.info('%2');"
                                      "})();")
                           .arg(QString::fromUtf8(quoted), ErrorPageShownMarker));
  return script;
}

}  // namespace

TBrowserPage::TBrowserPage(QWebEngineProfile* aProfile, QObject* aParent) : QWebEnginePage(aProfile, aParent) {
  scripts().insert(ErrorPageScript());
}

void TBrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& aMessage, int,
                                            const QString&) {
  if (aMessage == ErrorPageShownMarker) emit ErrorPageShown();
}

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
