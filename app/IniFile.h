// TIniFile: a profile-string file accessor, the rules the configuration file follows:
// case-insensitive section and key names, surrounding whitespace and one pair of enclosing
// quotes removed, no escapes, values capped at 2047 characters, text in the system's code
// page unless the file starts with a UTF-16 LE byte-order mark. Opening touches no file;
// reading never fails (a missing file yields the defaults); a failed write throws an
// EIniFileException naming the file.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  // The longest value a read returns, in UTF-16 code units.
  static constexpr qsizetype MaxValueLength = 2047;

  explicit TIniFile(QString aFileName) : FFileName(std::move(aFileName)) {}

  const QString& FileName() const { return FFileName; }

  // The value of aKey in aSection, or aDefault when the file, section or key is absent.
  QString ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const;
  // Sets aKey in aSection, creating the file and the section when needed.
  void WriteString(const QString& aSection, const QString& aKey, const QString& aValue);

 private:
  struct TContent {
    QStringList Lines;
    bool Utf16 = false;
    bool Unreadable = false;  // the file exists but could not be read
  };
  TContent Read() const;
  void Write(const TContent& aContent) const;

  QString FFileName;
};
