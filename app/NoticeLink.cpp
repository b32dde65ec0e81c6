/*
 * Decides where a notice's address opens, and how a message shows an address. An address with the
 * same origin as the home base opens in the main window, any other web address goes to the
 * browser, and anything else falls back to the home address. A shown address is cleaned to one
 * line and elided in the middle.
 */
#include "NoticeLink.h"

#include "Notice.h"
#include "PlainText.h"
#include "TextFit.h"

namespace {

int DefaultPort(const QString& aScheme) { return aScheme == u"https" ? 443 : 80; }

}  // namespace

bool SameOrigin(const QUrl& aFirst, const QUrl& aSecond) {
  if (!IsWebAddress(aFirst) || !IsWebAddress(aSecond)) return false;
  // QUrl keeps scheme and host in lower case; the encoded host compares international names alike.
  return aFirst.scheme() == aSecond.scheme() &&
         aFirst.host(QUrl::FullyEncoded) == aSecond.host(QUrl::FullyEncoded) &&
         aFirst.port(DefaultPort(aFirst.scheme())) == aSecond.port(DefaultPort(aSecond.scheme()));
}

TNoticeLink RouteNoticeLink(const QUrl& aNoticeUrl, const QUrl& aHomeBase, const QUrl& aHome) {
  if (!IsWebAddress(aNoticeUrl)) return {TNoticeLink::TOpenIn::MainWindow, aHome};
  if (SameOrigin(aNoticeUrl, aHomeBase)) return {TNoticeLink::TOpenIn::MainWindow, aNoticeUrl};
  return {TNoticeLink::TOpenIn::DefaultBrowser, aNoticeUrl};
}

QString ShownAddress(const QUrl& anAddress) {
  return TextFit::ElidedMiddle(PlainText::Clean(anAddress.toDisplayString(), PlainText::TLines::One), ShownAddressChars);
}
