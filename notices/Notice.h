// Notice: what a notice payload says, read by the notice reading rules, and the
// writing of one. The payload bytes are text in the system's code page; the text is
// read with the lenient JSON reader. A payload that is not a JSON object is no notice
// at all. The member names live here alone, for reading and writing both.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <string_view>

struct TNotice {
  // "title" read as text, one line in stored order (PlainText, TLines::One); empty when missing
  QString Title;
  // "content" read as text, in stored order with its line breaks (PlainText, TLines::Many); empty when missing
  QString Content;
  bool IsMore = false;  // "ismore" read as a flag; false when missing
  QUrl Url;          // "url" when it is a string holding an address IsWebAddress takes; otherwise empty
};

// Reads aText (already decoded); nullopt when it does not start with a JSON object.
std::optional<TNotice> ReadNotice(QStringView aText);

// Decodes aPayload from aCharset, then reads it as above. UTF-8 bytes that cannot
// start with an object (after byte-order marks and white space) skip both steps.
std::optional<TNotice> ReadNoticePayload(std::string_view aPayload, const QByteArray& aCharset);

// The notice as JSON text: title, content, ismore, then url when it is not empty, strings
// escaped; a non-empty aMarker goes last as "confirm", a member the reader skips.
QString NoticeJson(const QString& aTitle, const QString& aContent, bool anIsMore, const QString& anUrl,
                   const QString& aMarker = {});

// The longest address the "more" link opens, in characters of its encoded form: what every
// browser, proxy and server takes, and xdg-open's and Windows' shell limits (2,083) too. The
// company's own links are far shorter; a longer one is taken as no address at all.
constexpr qsizetype MaxAddressChars = 2048;

// The only addresses the "more" link may open: absolute http or https with a host, at most
// MaxAddressChars long.
bool IsWebAddress(const QUrl& anUrl);
