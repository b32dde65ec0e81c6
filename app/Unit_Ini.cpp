/*
 * Reads and writes the three customer values of one "config" section. LoadSettings takes the whole
 * section in one read and falls back key by key to the defaults; SaveSettings writes all three
 * keys back. A null TIniFile is ignored by both, and the two file methods only wrap a TIniFile
 * around the path.
 */
#include "Unit_Ini.h"

#include "IniFile.h"
#include "PlainText.h"
#include "VellumarkConfig.h"

const QString TIniOptions::Section = QStringLiteral("config");

// Exists from static initialisation on, with all three values empty until a load.
const std::unique_ptr<TIniOptions> IniOptions = std::make_unique<TIniOptions>();

QString TIniOptions::DefaultName() { return QStringLiteral("Korvane公司"); }

QString TIniOptions::DefaultAbout() {
  return QStringLiteral("Vellumark是Korvane公司为企业客户提供业务信息浏览与实时通知推送的桌面客户端，感谢您的使用！") +
         u'\r' + QStringLiteral("服务热线：服务专线: ") + QString::fromUtf8(VellumarkConfig::AboutHotline) + u'\r' +
         QStringLiteral("官方网站：") + QString::fromUtf8(VellumarkConfig::AboutSite);
}

void TIniOptions::LoadSettings(const TIniFile* Ini) {
  if (!Ini) return;
  const TIniSection config = Ini->ReadSection(Section);
  // An absent sign stays empty, so the home address then ends in a bare "?".
  Fconfigsign = config.Value(QStringLiteral("sign"), QString());
  // The name goes into the main window's caption: one line, read in the order it is stored.
  Fconfigname = PlainText::Clean(config.Value(QStringLiteral("name"), DefaultName()), PlainText::TLines::One);
  // Kept as stored, line breaks included; the about box turns CR and CRLF into line feeds only
  // when it shows the text.
  Fconfigabout = config.Value(QStringLiteral("about"), DefaultAbout());
}

void TIniOptions::SaveSettings(TIniFile* Ini) const {
  if (!Ini) return;
  Ini->WriteString(Section, QStringLiteral("sign"), Fconfigsign);
  // Writes the cleaned one-line name, not the text the file held.
  Ini->WriteString(Section, QStringLiteral("name"), Fconfigname);
  Ini->WriteString(Section, QStringLiteral("about"), Fconfigabout);
}

void TIniOptions::LoadFromFile(const QString& FileName) {
  const TIniFile ini(FileName);
  LoadSettings(&ini);
}

void TIniOptions::SaveToFile(const QString& FileName) const {
  TIniFile ini(FileName);
  SaveSettings(&ini);
}
