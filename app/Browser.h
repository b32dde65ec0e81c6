// The browser engine's pieces behind Chromium1: a named profile (disk cache "cache" under the
// user's cache folder, Accept-Language zh-CN) and a page that never opens a new window.
#pragma once

#include <QString>
#include <QWebEnginePage>

class QWebEngineProfile;

class TBrowserPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  // No page opens a window: target=_blank, window.open, Ctrl- and middle-click all do nothing.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// The profile of the main window's view, owned by aParent.
QWebEngineProfile* NewBrowserProfile(QObject* aParent);

// Why the browser engine would not start here (its helper program or resources missing),
// or an empty text when it can.
QString BrowserEngineProblem();
