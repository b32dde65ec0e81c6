// TIniFile: a profile-string file accessor, the rules the configuration file follows:
// case-insensitive section and key names, surrounding whitespace and one pair of enclosing
// quotes removed, no escapes, values capped at 2047 characters, text in the system's code
// page unless the file starts with a UTF-16 LE byte-order mark. Opening touches no file;
// reading never fails (a missing file yields the defaults) and takes one pass over the file for
// all the keys of a section; a file over MaxFileBytes is not read at all (a warning, and the
// defaults); a failed write throws an EIniFileException naming the file.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <utility>

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The keys and values of one section, read in one pass; the first of a repeated key counts.
class TIniSection {
 public:
  // The value of aKey (its case ignored), or aDefault when the section holds no such key.
  QString Value(const QString& aKey, const QString& aDefault) const;

 private:
  friend class TIniFile;
  QList<std::pair<QString, QString>> FEntries;
};

class TIniFile {
 public:
  // The longest value a read returns, in UTF-16 code units.
  static constexpr qsizetype MaxValueLength = 2047;
  // The largest file read: a thousand times what three values at their cap take, yet read and
  // decoded in milliseconds. A larger file is no hand-written configuration.
  static constexpr qint64 MaxFileBytes = 1 << 20;

  explicit TIniFile(QString aFileName) : FFileName(std::move(aFileName)) {}

  const QString& FileName() const { return FFileName; }

  // Every key of aSection (its case ignored; a section may appear more than once), in one read.
  TIniSection ReadSection(const QString& aSection) const;
  // The value of aKey in aSection, or aDefault when the file, section or key is absent.
  QString ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const;
  // Sets aKey in aSection, creating the file and the section when needed.
  void WriteString(const QString& aSection, const QString& aKey, const QString& aValue);

 private:
  struct TContent {
    QString Text;
    bool Utf16 = false;
    QString Unreadable;  // why a file that exists was not read; empty when it was, or is missing
  };
  TContent Read() const;
  void Write(const QStringList& aLines, bool anUtf16) const;

  QString FFileName;
};
