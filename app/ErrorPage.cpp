#include "ErrorPage.h"

QString ErrorPageHtml() {
  // The pieces are joined by tabs; two tabs follow the opening <div>. The "$f2f2f2" is the
  // page's own text (an invalid colour the browser ignores), kept as users have always seen it.
  static const QString page = QStringLiteral(
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=utf-8\" /><style>"
      "\t"
      "body{background: #FFF;color:#333;font-size: 14px;}"
      "\t"
      "a{color:#333;text-decoration: none;}"
      "\t"
      ".msg{border: 3px #d2d2d2 solid;padding: 25px;width: 400px;margin: 160px auto;background: "
      "$f2f2f2;}</style></head><body>"
      "\t"
      "<div class=\"msg\">"
      "\t\t"
      "加载错误，可能是网络错误，<a href=\"javascript:history.go(-1);\">返回上一页</a> ，或 "
      "<a href=\"javascript:history.go(0);\">重试</a>"
      "\t"
      "</div>"
      "\t"
      "</body></html>");
  return page;
}
