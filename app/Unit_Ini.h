// Unit_Ini: the three customer values of "config.ini" (sign, company name, about text) and
// their loading and saving through TIniFile. Reading never fails; the defaults apply key by key.
// The three are read in one pass over the file; the name is kept as one line in stored order.
#pragma once

#include <QString>
#include <memory>

class TIniFile;

class TIniOptions {
 public:
  static const QString Section;  // "config"

  // The default "about" text: three lines joined by a lone carriage return.
  static QString DefaultAbout();
  static QString DefaultName();  // "Korvane公司"

  const QString& configsign() const { return Fconfigsign; }
  void setconfigsign(const QString& aValue) { Fconfigsign = aValue; }
  const QString& configname() const { return Fconfigname; }
  void setconfigname(const QString& aValue) { Fconfigname = aValue; }
  const QString& configabout() const { return Fconfigabout; }
  void setconfigabout(const QString& aValue) { Fconfigabout = aValue; }

  void LoadSettings(const TIniFile* Ini);
  // Throws EIniFileException (naming the file) when a write fails.
  void SaveSettings(TIniFile* Ini) const;
  void LoadFromFile(const QString& FileName);
  void SaveToFile(const QString& FileName) const;

 private:
  QString Fconfigsign;
  QString Fconfigname;
  QString Fconfigabout;
};

// The options of this run: created before start-up, filled once by the main window.
extern const std::unique_ptr<TIniOptions> IniOptions;
