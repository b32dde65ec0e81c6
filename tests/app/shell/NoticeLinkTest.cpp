// Where "查看更多" opens a notice's address: the main window only for the home site (same scheme,
// host and port), the default browser for every other web address, the home address for the rest.
#include "NoticeLink.h"

#include "Notice.h"

#include <gtest/gtest.h>

namespace {

using TOpenIn = TNoticeLink::TOpenIn;

const QUrl Home(QStringLiteral("https://www.korvane.example/?sign"));

struct LinkCase {
  const char* name;
  const char* homeBase;
  const char* url;
  TOpenIn openIn;
  bool opensHome;  // the home address rather than the notice's own
};

void PrintTo(const LinkCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class RouteNoticeLinkTable : public testing::TestWithParam<LinkCase> {};

TEST_P(RouteNoticeLinkTable, OpensOnlyTheHomeSiteInTheMainWindow) {
  const LinkCase& c = GetParam();
  const QUrl url(QString::fromUtf8(c.url));
  const TNoticeLink link = RouteNoticeLink(url, QUrl(QString::fromUtf8(c.homeBase)), Home);
  EXPECT_EQ(link.OpenIn, c.openIn) << c.url << " parsed as host \"" << url.host().toStdString() << "\" port "
                                   << url.port();
  EXPECT_EQ(link.Address, c.opensHome ? Home : url) << "opened " << link.Address.toString().toStdString();
}

constexpr const char* Korvane = "https://www.korvane.example/";
constexpr const char* Loopback = "http://127.0.0.1:28765/";

INSTANTIATE_TEST_SUITE_P(
    Table, RouteNoticeLinkTable,
    testing::Values(
        // the home site
        LinkCase{"SamePage", Korvane, "https://www.korvane.example/news/7.html?x=1#top", TOpenIn::MainWindow, false},
        LinkCase{"DefaultHttpsPortSpelledOut", Korvane, "https://www.korvane.example:443/a", TOpenIn::MainWindow,
                 false},
        LinkCase{"UpperCaseSchemeAndHost", Korvane, "HTTPS://WWW.Korvane.EXAMPLE/a", TOpenIn::MainWindow, false},
        LinkCase{"HomeOnAnExplicitPort", Loopback, "http://127.0.0.1:28765/page2.html", TOpenIn::MainWindow, false},
        LinkCase{"DefaultHttpPortSpelledOut", "http://intranet.example/", "http://intranet.example:80/",
                 TOpenIn::MainWindow, false},
        LinkCase{"UserNameBeforeTheHomeHost", Korvane, "https://someone@www.korvane.example/", TOpenIn::MainWindow,
                 false},
        // other web addresses
        LinkCase{"OtherHost", Korvane, "https://evil.example/", TOpenIn::DefaultBrowser, false},
        LinkCase{"SubdomainOfHome", Korvane, "https://news.korvane.example/", TOpenIn::DefaultBrowser, false},
        LinkCase{"HomeHostAsAPrefix", Korvane, "https://www.korvane.example.evil.example/", TOpenIn::DefaultBrowser,
                 false},
        LinkCase{"HomeAsUserInfo", Korvane, "https://www.korvane.example@evil.example/", TOpenIn::DefaultBrowser,
                 false},
        LinkCase{"HomeAsUserAndPassword", Korvane, "https://home:www.korvane.example@evil.example/",
                 TOpenIn::DefaultBrowser, false},
        LinkCase{"OtherPort", Korvane, "https://www.korvane.example:8443/", TOpenIn::DefaultBrowser, false},
        LinkCase{"OtherPortOnLoopback", Loopback, "http://127.0.0.1:28766/", TOpenIn::DefaultBrowser, false},
        LinkCase{"HttpWhereHomeIsHttps", Korvane, "http://www.korvane.example/", TOpenIn::DefaultBrowser, false},
        LinkCase{"HttpsWhereHomeIsHttp", Loopback, "https://127.0.0.1:28765/", TOpenIn::DefaultBrowser, false},
        LinkCase{"OtherNameForTheSameAddress", Loopback, "http://localhost:28765/", TOpenIn::DefaultBrowser, false},
        // no web address: the home address
        LinkCase{"Empty", Korvane, "", TOpenIn::MainWindow, true},
        LinkCase{"JavaScript", Korvane, "javascript:location='https://evil.example/'", TOpenIn::MainWindow, true},
        LinkCase{"File", Korvane, "file:///etc/passwd", TOpenIn::MainWindow, true},
        LinkCase{"Data", Korvane, "data:text/html,<h1>home</h1>", TOpenIn::MainWindow, true},
        LinkCase{"FtpOnTheHomeHost", Korvane, "ftp://www.korvane.example/", TOpenIn::MainWindow, true},
        LinkCase{"HttpWithoutHost", Korvane, "http:///news", TOpenIn::MainWindow, true},
        LinkCase{"RelativePath", Korvane, "/news/7.html", TOpenIn::MainWindow, true}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// An address at MaxAddressChars (in its encoded form) opens; one character more counts as none.
struct TLengthCase {
  const char* name;
  const char* start;
  qsizetype length;
  TOpenIn openIn;
  bool opensHome;
};

void PrintTo(const TLengthCase& aCase, std::ostream* anOut) { *anOut << aCase.name; }

class RouteLongAddress : public testing::TestWithParam<TLengthCase> {};

TEST_P(RouteLongAddress, OpensWithinTheBoundAndTheHomeAddressBeyondIt) {
  const TLengthCase& c = GetParam();
  QString text = QString::fromUtf8(c.start);
  text += QString(c.length - text.size(), u'a');
  const QUrl url(text);
  ASSERT_EQ(url.toEncoded().size(), c.length);
  const TNoticeLink link = RouteNoticeLink(url, QUrl(QString::fromUtf8(Korvane)), Home);
  EXPECT_EQ(link.OpenIn, c.openIn);
  EXPECT_EQ(link.Address, c.opensHome ? Home : url);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, RouteLongAddress,
    testing::Values(TLengthCase{"OtherSiteAtTheBound", "https://evil.example/?", MaxAddressChars, TOpenIn::DefaultBrowser, false},
                    TLengthCase{"OtherSiteOverTheBound", "https://evil.example/?", MaxAddressChars + 1, TOpenIn::MainWindow, true},
                    TLengthCase{"OtherSiteOf128KiB", "https://evil.example/?", 128 << 10, TOpenIn::MainWindow, true},
                    TLengthCase{"HomeSiteAtTheBound", "https://www.korvane.example/?", MaxAddressChars, TOpenIn::MainWindow, false},
                    TLengthCase{"HomeSiteOverTheBound", "https://www.korvane.example/?", MaxAddressChars + 1, TOpenIn::MainWindow, true}),
    [](const testing::TestParamInfo<TLengthCase>& info) { return std::string(info.param.name); });

// What the message box shows when the default browser cannot be started.
TEST(ShownAddress, ShortAddressWholeLongOneElidedInTheMiddleNoneReordered) {
  EXPECT_EQ(ShownAddress(QUrl("https://evil.example/a?b=1")), "https://evil.example/a?b=1");

  const QUrl longAddress("https://evil.example/" + QString(MaxAddressChars - 40, u'x') + "/end.html");
  const QString shown = ShownAddress(longAddress);
  EXPECT_LE(shown.size(), ShownAddressChars);
  EXPECT_TRUE(shown.startsWith("https://evil.example/")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("/end.html")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("…")));

  // An override decoded for display would show the path's end reversed.
  const QString reversed = ShownAddress(QUrl("https://evil.example/%E2%80%AElmth.exe"));
  EXPECT_FALSE(reversed.contains(QChar(0x202E))) << reversed.toStdString();
  EXPECT_TRUE(reversed.startsWith("https://evil.example/")) << reversed.toStdString();
}

TEST(SameOrigin, NeedsTwoWebAddresses) {
  EXPECT_FALSE(SameOrigin(QUrl(), QUrl()));
  EXPECT_FALSE(SameOrigin(QUrl("file:///a"), QUrl("file:///a")));
  EXPECT_TRUE(SameOrigin(QUrl("http://a.example/x"), QUrl("http://a.example:80/y")));
}

}  // namespace
