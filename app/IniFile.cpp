/*
 * Reads and writes INI-style files, either in the system code page or in UTF-16LE with a byte
 * order mark. Read loads at most MaxFileBytes and decodes them. ReadSection collects every
 * key=value line under each header whose name matches, ignoring case, and Value returns the first
 * match. WriteString rereads the file, then either replaces a key in the first matching section or
 * inserts the entry. Write saves all lines with CRLF in the file's encoding and throws
 * EIniFileException on any failure.
 */
#include "IniFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringTokenizer>
#include <QtEndian>
#include <optional>

#include "CodePage.h"

namespace {

const QByteArray Utf16LeBom("\xFF\xFE", 2);

// "[name]" → name, or nullopt for a line that is no section header.
std::optional<QStringView> SectionName(QStringView aLine) {
  const QStringView line = aLine.trimmed();
  if (!line.startsWith(u'[')) return std::nullopt;
  const qsizetype close = line.indexOf(u']');
  if (close < 0) return std::nullopt;
  // Text after the closing bracket is ignored: "[ broker ] ; x" gives "broker".
  return line.mid(1, close - 1).trimmed();
}

// "key=value" → key, or nullopt for a line without an equals sign.
std::optional<QStringView> KeyName(QStringView aLine) {
  // The split is at the first '=', so "a=b=c" gives the key "a" and the value "b=c".
  const qsizetype eq = aLine.indexOf(u'=');
  if (eq < 0) return std::nullopt;
  return aLine.left(eq).trimmed();
}

bool SameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QStringView Unquoted(QStringView aValue) {
  aValue = aValue.trimmed();
  // Only a matching pair of quotes is stripped: 'x' gives x. A lone quote character, or mismatched
  // quotes, stay as written.
  if (aValue.size() >= 2 && (aValue.front() == u'"' || aValue.front() == u'\'') &&
      aValue.back() == aValue.front())
    aValue = aValue.mid(1, aValue.size() - 2);
  return aValue;
}

QStringList SplitLines(const QString& aText) {
  QStringList lines = aText.split(u'\n');
  for (QString& line : lines)
    if (line.endsWith(u'\r')) line.chop(1);
  // A trailing newline leaves an empty last piece. Dropping it keeps each rewrite from adding a
  // blank line, since Write ends every line with CRLF.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

QString TIniSection::Value(const QString& aKey, const QString& aDefault) const {
  for (const auto& [key, value] : FEntries)
    if (SameName(key, aKey)) return value;
  return aDefault;
}

TIniFile::TContent TIniFile::Read() const {
  TContent content;
  QFile file(FFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    // A missing file reads as empty, which is not an error: readers get their defaults, and
    // WriteString creates the file.
    if (file.exists()) content.Unreadable = QStringLiteral("the file cannot be read");
    return content;
  }
  // One byte more than the bound, so that a larger file shows itself without being read whole.
  const QByteArray bytes = file.read(MaxFileBytes + 1);
  // Setting Unreadable makes WriteString refuse to write; readers just get empty text and their
  // defaults.
  if (bytes.size() > MaxFileBytes) {
    content.Unreadable = QStringLiteral("the file is larger than %1 bytes").arg(MaxFileBytes);
    qWarning().noquote() << QStringLiteral("%1 is not read: %2; the defaults apply.")
                                .arg(QDir::toNativeSeparators(FFileName), content.Unreadable);
    return content;
  }
  QString text;
  if (bytes.startsWith(Utf16LeBom)) {
    content.Utf16 = true;
    const QByteArray body = bytes.mid(2);
    // Halving the length drops an odd trailing byte; mid(2) has already skipped the BOM.
    text.resize(body.size() / 2);
    for (qsizetype i = 0; i < text.size(); ++i)
      text[i] = QChar(qFromLittleEndian<quint16>(body.constData() + 2 * i));
  } else {
    // Bytes that cannot be decoded become U+FFFD, so reading never fails here.
    text = CodePage::Decode(bytes);
    // An editor's UTF-8 signature decodes to U+FEFF under a UTF-8 locale; it is no part of the first line.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  }
  content.Text = std::move(text);
  return content;
}

TIniSection TIniFile::ReadSection(const QString& aSection) const {
  const TContent content = Read();
  TIniSection found;
  bool inSection = false;
  // Splitting on '\n' and chopping a trailing '\r' accepts both LF and CRLF files.
  for (QStringView line : QStringTokenizer(content.Text, u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (const auto section = SectionName(line)) {
      inSection = SameName(*section, aSection);
      continue;
    }
    if (!inSection) continue;
    const auto key = KeyName(line);
    if (!key) continue;
    // The value is everything after the first '=', unquoted, then cut to MaxValueLength
    // characters.
    found.FEntries.emplace_back(key->toString(), Unquoted(line.mid(line.indexOf(u'=') + 1)).left(MaxValueLength).toString());
  }
  return found;
}

QString TIniFile::ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const {
  return ReadSection(aSection).Value(aKey, aDefault);
}

void TIniFile::WriteString(const QString& aSection, const QString& aKey, const QString& aValue) {
  const TContent content = Read();
  // Writing what could not be read would replace the whole file with this one entry.
  if (!content.Unreadable.isEmpty())
    throw EIniFileException(QStringLiteral("Unable to write to %1: %2").arg(FFileName, content.Unreadable).toStdString());
  // Lines are kept as read, comments and blank lines included, so apart from line endings only the
  // one entry changes.
  QStringList lines = SplitLines(content.Text);
  const QString entry = aKey + u'=' + aValue;
  qsizetype sectionLine = -1;
  qsizetype insertAt = -1;  // after the last non-empty line of the section
  bool inSection = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (const auto section = SectionName(line)) {
      // Only the first matching section is searched; a later header with the same name is left
      // alone.
      if (inSection) break;
      inSection = SameName(*section, aSection);
      if (inSection) sectionLine = insertAt = i;
      continue;
    }
    if (!inSection) continue;
    if (const auto key = KeyName(line); key && SameName(*key, aKey)) {
      // The whole line is replaced with key=value, so its former spacing and quotes are lost.
      lines[i] = entry;
      Write(lines, content.Utf16);
      return;
    }
    if (!line.trimmed().isEmpty()) insertAt = i;
  }
  if (sectionLine < 0) {
    // When no header matches, a new section holding the entry is appended at the end of the file.
    lines << u'[' + aSection + u']' << entry;
  } else {
    lines.insert(insertAt + 1, entry);
  }
  Write(lines, content.Utf16);
}

void TIniFile::Write(const QStringList& aLines, bool anUtf16) const {
  // Every line ends in CRLF, the last one included.
  const QString text = aLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
  QByteArray bytes;
  if (anUtf16) {
    bytes = Utf16LeBom;
    for (const QChar c : text) {
      char le[2];
      // Each UTF-16 code unit is written low byte first, surrogates included, matching how Read
      // rebuilds the text.
      qToLittleEndian<quint16>(c.unicode(), le);
      bytes.append(le, 2);
    }
  } else {
    // Text the code page cannot hold exactly throws, instead of saving an altered file.
    const std::optional<QByteArray> encoded = CodePage::Encode(text);
    if (!encoded)
      throw EIniFileException(
          QStringLiteral("Unable to write to %1: the text does not fit the system code page").arg(FFileName).toStdString());
    bytes = *encoded;
  }
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves the old file whole.
  QSaveFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw EIniFileException(QStringLiteral("Unable to write to %1: %2").arg(FFileName, file.errorString()).toStdString());
}
