// Where the popup's "查看更多" opens a notice's address. The main window has no address bar, so it
// shows only the home site; any other web address goes to the user's default browser, whose address
// bar shows it. An address over MaxAddressChars counts as none (the home address opens), and a
// message never shows an address whole. Pure: no windows, no browser.
#pragma once

#include <QString>
#include <QUrl>

struct TNoticeLink {
  enum class TOpenIn { MainWindow, DefaultBrowser };
  TOpenIn OpenIn;
  QUrl Address;
};

// Both are http or https addresses with the same scheme, host and port (a missing port is the scheme's).
bool SameOrigin(const QUrl& aFirst, const QUrl& aSecond);

// aNoticeUrl on the home site (SameOrigin with aHomeBase) opens in the main window; any other http or
// https address in the default browser; anything else (empty, javascript:, file:, ...) opens aHome in
// the main window.
TNoticeLink RouteNoticeLink(const QUrl& aNoticeUrl, const QUrl& aHomeBase, const QUrl& aHome);

// The longest address a message shows, in characters: enough to tell the site and the page.
constexpr qsizetype ShownAddressChars = 100;

// anAddress as a message shows it: one line in stored order, elided in the middle to ShownAddressChars.
QString ShownAddress(const QUrl& anAddress);
