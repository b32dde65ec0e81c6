// The system's code page: the charset of the user's locale (LC_CTYPE), through iconv.
// Used wherever bytes from the outside world are "text in the system's ANSI code page"
// (the configuration file, notice payloads). Never throws, never crashes on bad bytes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace CodePage {

// The locale's charset name as iconv knows it (nl_langinfo(CODESET) once setlocale(LC_CTYPE, "")
// has run). The C/POSIX locale's ASCII counts as "UTF-8", as Qt and Python treat it.
QByteArray SystemName();

// Bytes in `charset` to text; bytes invalid in the charset become U+FFFD.
// An unknown charset decodes as UTF-8 (with the same replacement rule).
// A U+FEFF that starts the text is taken for a byte-order mark and dropped.
QString Decode(QByteArrayView bytes, const QByteArray& charset = SystemName());

// Whether `charset` names UTF-8 ("UTF-8" or "UTF8", any case); cheap enough for every payload.
bool IsUtf8(QByteArrayView charset);

// Text to bytes in `charset`; nullopt for an unknown charset or text the charset cannot hold.
std::optional<QByteArray> Encode(QStringView text, const QByteArray& charset = SystemName());

}  // namespace CodePage
