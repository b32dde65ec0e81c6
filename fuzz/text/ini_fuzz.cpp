// Reads and writes a real config.ini as the shell does, in the UTF-8 locale.
// Aborts when
//  - a value read from any file is longer than the cap or holds a line break,
//  - a value written does not read back as written (the last write of a key
//    wins, names compare without case), also after the options are saved and
//    loaded (the name as PlainText keeps a caption), whatever the file held
//    before (a UTF-16 LE mark, bad bytes, junk).
//
// Input layout: the file's bytes (none: no file), then optionally a NUL and
// lines "section<TAB>key<TAB>value" to write. Names keep only [A-Za-z0-9 _.-];
// values lose what the file cannot hold: line feeds, surrounding white space,
// and a closing quote that matches the opening one.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "IniFile.h"
#include "PlainText.h"
#include "Unit_Ini.h"

namespace {

// Every write reads and rewrites the whole file: more per input only repeat it.
constexpr qsizetype MaxWrites = 8;

std::unique_ptr<QTemporaryDir> WorkDir;

struct TEntry {
  QString Section;
  QString Key;
  QString Value;
};

// Entries by section and key in lower case: the names are ASCII.
using TModel = std::map<std::pair<QString, QString>, TEntry>;

[[noreturn]] void Fail(const char* aWhat, const QString& aSection, const QString& aKey) {
  std::fprintf(stderr, "%s: [%s] %s\n", aWhat, qPrintable(aSection), qPrintable(aKey));
  std::abort();
}

QString Name(QStringView aText, const QString& anEmpty) {
  QString Out;
  for (const QChar C : aText)
    if ((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u' ' ||
        C == u'_' || C == u'.' || C == u'-')
      Out += C;
  Out = Out.trimmed();
  return Out.isEmpty() ? anEmpty : Out;
}

QString Writable(QString aValue) {
  aValue = aValue.remove(u'\n').trimmed();
  while (aValue.size() >= 2 && (aValue.front() == u'"' || aValue.front() == u'\'') && aValue.back() == aValue.front())
    aValue = aValue.chopped(1).trimmed();
  return aValue;
}

void CheckReadable(const QString& aValue, const QString& aSection, const QString& aKey) {
  if (aValue.size() > TIniFile::MaxValueLength) Fail("a value read is longer than the cap", aSection, aKey);
  if (aValue.contains(u'\n')) Fail("a value read holds a line feed", aSection, aKey);
}

void Remember(TModel& aModel, const QString& aSection, const QString& aKey, const QString& aValue) {
  aModel[{aSection.toLower(), aKey.toLower()}] = {aSection, aKey, aValue};
}

void CheckModel(const TIniFile& anIni, const TModel& aModel) {
  const QString Missing(QChar(0xFFFF));
  for (const auto& [Names, Entry] : aModel)
    if (anIni.ReadString(Entry.Section, Entry.Key, Missing) != Entry.Value.left(TIniFile::MaxValueLength))
      Fail("a value does not read back as written", Entry.Section, Entry.Key);
}

void CheckOptions(const TIniOptions& anOptions) {
  CheckReadable(anOptions.configsign(), TIniOptions::Section, QStringLiteral("sign"));
  CheckReadable(anOptions.configname(), TIniOptions::Section, QStringLiteral("name"));
  CheckReadable(anOptions.configabout(), TIniOptions::Section, QStringLiteral("about"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LC_ALL", "C.UTF-8", 1);
  // Every write is synced to disk (QSaveFile): a folder in memory keeps the runs fast.
  const QString Memory = QStringLiteral("/dev/shm");
  const QString Base = QFileInfo(Memory).isWritable() ? Memory : QDir::tempPath();
  WorkDir = std::make_unique<QTemporaryDir>(Base + QStringLiteral("/vellumark-ini-fuzz-XXXXXX"));
  if (!WorkDir->isValid()) {
    std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(WorkDir->errorString()));
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const QByteArray Input(reinterpret_cast<const char*>(aData), static_cast<qsizetype>(aSize));
  const qsizetype End = Input.indexOf('\0');
  const QByteArray FileBytes = End < 0 ? Input : Input.left(End);
  const QString Script = End < 0 ? QString() : QString::fromUtf8(Input.mid(End + 1));

  const QString Path = WorkDir->filePath(QStringLiteral("config.ini"));
  QFile::remove(Path);
  if (!FileBytes.isEmpty()) {
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly) || File.write(FileBytes) != FileBytes.size()) std::abort();
  }

  TIniOptions Before;
  Before.LoadFromFile(Path);
  CheckOptions(Before);

  TIniFile Ini(Path);
  TModel Model;
  QStringList Values;
  for (const QString& Line : Script.split(u'\n', Qt::SkipEmptyParts).mid(0, MaxWrites)) {
    const QStringList Fields = Line.split(u'\t');
    const QString Section = Name(Fields.value(0), TIniOptions::Section);
    const QString Key = Name(Fields.value(1), QStringLiteral("sign"));
    const QString Value = Writable(Fields.mid(2).join(u'\t'));
    CheckReadable(Ini.ReadString(Section, Key, QString()), Section, Key);
    Ini.WriteString(Section, Key, Value);
    Remember(Model, Section, Key, Value);
    Values << Value;
  }

  TIniOptions Saved;
  Saved.setconfigsign(Values.value(0));
  Saved.setconfigname(Values.value(1));
  Saved.setconfigabout(Values.value(2));
  Saved.SaveToFile(Path);
  Remember(Model, TIniOptions::Section, QStringLiteral("sign"), Saved.configsign());
  Remember(Model, TIniOptions::Section, QStringLiteral("name"), Saved.configname());
  Remember(Model, TIniOptions::Section, QStringLiteral("about"), Saved.configabout());
  CheckModel(Ini, Model);

  TIniOptions Loaded;
  Loaded.LoadFromFile(Path);
  CheckOptions(Loaded);
  if (Loaded.configsign() != Saved.configsign().left(TIniFile::MaxValueLength) ||
      Loaded.configname() != PlainText::Clean(Saved.configname().left(TIniFile::MaxValueLength), PlainText::TLines::One) ||
      Loaded.configabout() != Saved.configabout().left(TIniFile::MaxValueLength))
    Fail("the options do not load as saved", TIniOptions::Section, QString());
  return 0;
}
