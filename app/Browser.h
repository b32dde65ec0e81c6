// The browser engine's pieces behind Chromium1: a named profile (disk cache "cache" under the
// user's cache folder, Accept-Language zh-CN) and a page that never opens a new window and shows
// the built-in error page in every frame that fails to load.
#pragma once

#include <QString>
#include <QWebEnginePage>

class QWebEngineProfile;

class TBrowserPage : public QWebEnginePage {
  Q_OBJECT
 public:
  TBrowserPage(QWebEngineProfile* aProfile, QObject* aParent);

 signals:
  // A frame, the main one or any sub-frame, now shows the built-in error page.
  void ErrorPageShown();

 protected:
  // No page opens a window: target=_blank, window.open, Ctrl- and middle-click all do nothing.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel aLevel, const QString& aMessage, int aLine,
                                const QString& aSource) override;
};

// The profile of the main window's view, owned by aParent.
QWebEngineProfile* NewBrowserProfile(QObject* aParent);

// Why the browser engine would not start here (its helper program or resources missing),
// or an empty text when it can.
QString BrowserEngineProblem();
