// The built-in error page, character for character: eight pieces, tabs between them.
#include "ErrorPage.h"

#include <gtest/gtest.h>

namespace {

// The expected page is the pieces, each followed by its own separator: seven single tabs, one
// double tab after the message div, and nothing after the last, eight tabs in all.
TEST(ErrorPage, IsTheEightPiecesJoinedByTheirTabs) {
  struct Piece {
    const char* text;
    const char* after;
  };
  const Piece pieces[] = {
      {R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8" /><style>)", "\t"},
      {"body{background: #FFF;color:#333;font-size: 14px;}", "\t"},
      {"a{color:#333;text-decoration: none;}", "\t"},
      {".msg{border: 3px #d2d2d2 solid;padding: 25px;width: 400px;margin: 160px auto;background: $f2f2f2;}</style></head><body>", "\t"},
      {R"(<div class="msg">)", "\t\t"},
      {"加载错误，可能是网络错误，<a href=\"javascript:history.go(-1);\">返回上一页</a> \uFF0C或 <a href=\"javascript:history.go(0);\">重试</a>", "\t"},
      {"</div>", "\t"},
      {"</body></html>", ""},
  };
  QString expected;
  // Pieces are read as UTF-8 because the message holds Chinese and a fullwidth comma; the
  // separators are plain tabs.
  for (const Piece& p : pieces) expected += QString::fromUtf8(p.text) + QString::fromLatin1(p.after);

  const QString page = ErrorPageHtml();
  // The length, tab count and absence of line breaks are checked first, so a failure points at the
  // kind of difference before the full comparison is printed.
  EXPECT_EQ(page.size(), 480);
  EXPECT_EQ(page.count(u'\t'), 8);
  EXPECT_FALSE(page.contains(u'\n') || page.contains(u'\r'));
  EXPECT_EQ(page, expected) << "got:      " << page.toStdString() << "\nexpected: " << expected.toStdString();
}

}  // namespace
