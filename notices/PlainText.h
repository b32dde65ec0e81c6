// PlainText: outside text (a notice's title and body, the company name of config.ini) made to
// read as it is stored before any window shows it. Bidirectional formatting characters
// (embeddings, overrides, isolates and the three marks) are removed, so no run of text can be
// shown reversed or moved; control characters are removed, NUL among them, so nothing is cut
// short or hidden. A caption keeps no line break: each run of breaks and tabs becomes one space.
// A body keeps its line breaks and tabs; the rare vertical tab, form feed and next-line become "\n".
#pragma once

#include <QString>
#include <QStringView>

namespace PlainText {

enum class TLines { One, Many };

// aText without those characters; TLines::One for a caption, TLines::Many for a body.
QString Clean(QStringView aText, TLines aLines);

}  // namespace PlainText
