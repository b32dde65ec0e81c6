#include "IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>
#include <optional>

#include "CodePage.h"

namespace {

const QByteArray kUtf16LeBom("\xFF\xFE", 2);

// "[name]" → name, or nullopt for a line that is no section header.
std::optional<QString> SectionName(const QString& aLine) {
  const QString line = aLine.trimmed();
  if (!line.startsWith(u'[')) return std::nullopt;
  const qsizetype close = line.indexOf(u']');
  if (close < 0) return std::nullopt;
  return line.mid(1, close - 1).trimmed();
}

// "key=value" → key, or nullopt for a line without an equals sign.
std::optional<QString> KeyName(const QString& aLine) {
  const qsizetype eq = aLine.indexOf(u'=');
  if (eq < 0) return std::nullopt;
  return aLine.left(eq).trimmed();
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString Unquoted(QString aValue) {
  aValue = aValue.trimmed();
  if (aValue.size() >= 2 && (aValue.front() == u'"' || aValue.front() == u'\'') &&
      aValue.back() == aValue.front())
    aValue = aValue.mid(1, aValue.size() - 2);
  return aValue;
}

QStringList SplitLines(const QString& aText) {
  QStringList lines = aText.split(u'\n');
  for (QString& line : lines)
    if (line.endsWith(u'\r')) line.chop(1);
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

TIniFile::TContent TIniFile::Read() const {
  TContent content;
  QFile file(FFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    content.Unreadable = file.exists();
    return content;
  }
  const QByteArray bytes = file.readAll();
  QString text;
  if (bytes.startsWith(kUtf16LeBom)) {
    content.Utf16 = true;
    const QByteArray body = bytes.mid(2);
    text.resize(body.size() / 2);
    for (qsizetype i = 0; i < text.size(); ++i)
      text[i] = QChar(qFromLittleEndian<quint16>(body.constData() + 2 * i));
  } else {
    text = CodePage::Decode(bytes);
    // An editor's UTF-8 signature decodes to U+FEFF under a UTF-8 locale; it is no part of the first line.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  }
  content.Lines = SplitLines(text);
  return content;
}

QString TIniFile::ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const {
  const TContent content = Read();
  bool inSection = false;
  for (const QString& line : content.Lines) {
    if (const auto section = SectionName(line)) {
      inSection = SameName(*section, aSection);
      continue;
    }
    if (!inSection) continue;
    const auto key = KeyName(line);
    if (!key || !SameName(*key, aKey)) continue;
    return Unquoted(line.mid(line.indexOf(u'=') + 1)).left(MaxValueLength);
  }
  return aDefault;
}

void TIniFile::WriteString(const QString& aSection, const QString& aKey, const QString& aValue) {
  TContent content = Read();
  // Writing what could not be read would replace the whole file with this one entry.
  if (content.Unreadable)
    throw EIniFileException(QStringLiteral("Unable to write to %1: the file cannot be read").arg(FFileName).toStdString());
  const QString entry = aKey + u'=' + aValue;
  qsizetype sectionLine = -1;
  qsizetype insertAt = -1;  // after the last non-empty line of the section
  bool inSection = false;
  for (qsizetype i = 0; i < content.Lines.size(); ++i) {
    const QString& line = content.Lines[i];
    if (const auto section = SectionName(line)) {
      if (inSection) break;
      inSection = SameName(*section, aSection);
      if (inSection) sectionLine = insertAt = i;
      continue;
    }
    if (!inSection) continue;
    if (const auto key = KeyName(line); key && SameName(*key, aKey)) {
      content.Lines[i] = entry;
      Write(content);
      return;
    }
    if (!line.trimmed().isEmpty()) insertAt = i;
  }
  if (sectionLine < 0) {
    content.Lines << u'[' + aSection + u']' << entry;
  } else {
    content.Lines.insert(insertAt + 1, entry);
  }
  Write(content);
}

void TIniFile::Write(const TContent& aContent) const {
  const QString text = aContent.Lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
  QByteArray bytes;
  if (aContent.Utf16) {
    bytes = kUtf16LeBom;
    for (const QChar c : text) {
      char le[2];
      qToLittleEndian<quint16>(c.unicode(), le);
      bytes.append(le, 2);
    }
  } else {
    const std::optional<QByteArray> encoded = CodePage::Encode(text);
    if (!encoded)
      throw EIniFileException(
          QStringLiteral("Unable to write to %1: the text does not fit the system code page").arg(FFileName).toStdString());
    bytes = *encoded;
  }
  QSaveFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw EIniFileException(QStringLiteral("Unable to write to %1: %2").arg(FFileName, file.errorString()).toStdString());
}
