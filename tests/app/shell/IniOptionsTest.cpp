// The configuration file: profile-string reading rules, defaults key by key, the code page,
// UTF-16 with a byte-order mark, the bound on its size, the company name kept to one line in
// stored order, and a failed save that names the file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CodePage.h"
#include "GbkLocale.h"
#include "IniFile.h"
#include "Unit_Ini.h"

namespace {

class IniOptionsTest : public testing::Test {
 protected:
  // Each call truncates and rewrites the same config.ini in the test's temporary folder. The QFile
  // is closed when it goes out of scope at the return, so the bytes are on disk before anything
  // reads the path.
  QString WriteConfig(const QByteArray& aBytes) {
    const QString path = FDir.filePath("config.ini");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(aBytes);
    return path;
  }
  // Loads options from a freshly written file and returns them by value, so each case starts from
  // a new TIniOptions.
  TIniOptions Load(const QByteArray& aBytes) {
    TIniOptions options;
    options.LoadFromFile(WriteConfig(aBytes));
    return options;
  }

  // A new temporary folder for each test, removed with the fixture.
  QTemporaryDir FDir;
};

struct ReadCase {
  const char* name;
  QByteArray file;
  QString sign;
  QString company;
  QString about;
};

// The rows of the table give the three values expected after loading each file.
class IniReadRules : public IniOptionsTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadRules, ReadsTheThreeValues) {
  const ReadCase& c = GetParam();
  const TIniOptions options = Load(c.file);
  // The file is printed in hex because several cases differ only in invisible bytes.
  EXPECT_EQ(options.configsign(), c.sign) << "file: " << c.file.toHex(' ').toStdString();
  EXPECT_EQ(options.configname(), c.company) << "file: " << c.file.toHex(' ').toStdString();
  EXPECT_EQ(options.configabout(), c.about) << "file: " << c.file.toHex(' ').toStdString();
}

// The defaults are read once from TIniOptions itself, so the table compares against whatever the
// class reports rather than a copy of the text.
const QString DefaultName = TIniOptions::DefaultName();
const QString DefaultAbout = TIniOptions::DefaultAbout();

// Section and key names match whatever their case and the spaces around them. Quotes are stripped
// only when paired, and an empty value stays empty instead of taking the default. The first of a
// repeated key wins, while a repeated section is searched in all its places. The name is folded to
// the single line "Acme Corp Ltd", while about keeps the same kinds of characters as they are. In
// the UTF-16 case, sizeof minus 2 drops the literal's terminating unit.
INSTANTIATE_TEST_SUITE_P(
    Table, IniReadRules,
    testing::Values(
        ReadCase{"CompleteFile", "[config]\r\nsign=abc123\r\nname=Acme\r\nabout=Hello\r\n", "abc123", "Acme", "Hello"},
        ReadCase{"EmptyFileGivesDefaults", "", "", DefaultName, DefaultAbout},
        ReadCase{"EmptyValueIsNotTheDefault", "[config]\nname=\n", "", "", DefaultAbout},
        ReadCase{"KeysInAnotherSectionGiveDefaults", "[other]\nsign=x\nname=y\nabout=z\n", "", DefaultName, DefaultAbout},
        ReadCase{"SectionAndKeysInCapitals", "[CONFIG]\nSIGN=s1\nName=N\nABOUT=A\n", "s1", "N", "A"},
        ReadCase{"MissingKeysDefaultOneByOne", "[config]\nsign=only\n", "only", DefaultName, DefaultAbout},
        ReadCase{"DoubleQuotesRemoved", "[config]\nabout=\"quoted text\"\n", "", DefaultName, "quoted text"},
        ReadCase{"SingleQuotesRemoved", "[config]\nname='Acme'\n", "", "Acme", DefaultAbout},
        ReadCase{"UnpairedQuoteKept", "[config]\nname=\"Acme\n", "", "\"Acme", DefaultAbout},
        ReadCase{"NoEscapes", "[config]\nabout=a\\rb\\n\n", "", DefaultName, "a\\rb\\n"},
        ReadCase{"SpacesAroundKeyAndValueTrimmed", "[ config ]\n  sign =  a b  \n", "a b", DefaultName, DefaultAbout},
        ReadCase{"SignWithAmpersandAndHash", "[config]\nsign=a b&c#d\n", "a b&c#d", DefaultName, DefaultAbout},
        ReadCase{"FirstOfTwoEqualSignsSplits", "[config]\nsign=k=v\n", "k=v", DefaultName, DefaultAbout},
        ReadCase{"FirstOfARepeatedKeyCounts", "[config]\nname=first\nNAME=second\n", "", "first", DefaultAbout},
        ReadCase{"SectionRepeatedIsReadInBothPlaces", "[config]\nsign=s\n[other]\nname=x\n[Config]\nname=n\n", "s",
                 "n", DefaultAbout},
        ReadCase{"NameKeptToOneLineInStoredOrder", "[config]\nname=Ac\xE2\x80\xAEme\tCo\x01rp\xE2\x80\xA8Ltd\n"
                 "about=a\xE2\x80\xAE\tb\n",
                 "", "Acme Corp Ltd", QString::fromUtf8("a\xE2\x80\xAE\tb")},
        ReadCase{"Utf16LeWithBom",
                 QByteArray("\xFF\xFE", 2) +
                     QByteArray(reinterpret_cast<const char*>(u"[config]\r\nname=Korvane公司2\r\n"),
                                static_cast<int>(sizeof(u"[config]\r\nname=Korvane公司2\r\n") - 2)),
                 "", QString::fromUtf8("Korvane公司2"), DefaultAbout}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A missing file gives every default. The default about text is three lines separated by CR alone,
// with no LF anywhere.
TEST_F(IniOptionsTest, NoFileGivesTheDefaults) {
  TIniOptions options;
  options.LoadFromFile(FDir.filePath("missing.ini"));
  EXPECT_EQ(options.configsign(), QString());
  EXPECT_EQ(options.configname(), QString::fromUtf8("Korvane公司"));
  EXPECT_EQ(options.configabout(), DefaultAbout);
  const QStringList lines = DefaultAbout.split(u'\r');
  ASSERT_EQ(lines.size(), 3) << "the default about text is three lines joined by CR";
  EXPECT_FALSE(DefaultAbout.contains(u'\n'));
  EXPECT_TRUE(lines[0].startsWith(u"Vellumark"));
  EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("服务热线：服务专线: ")));
  EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8("官方网站：")));
}

// 3000 characters cycling through the alphabet, so comparing with left(2047) also catches a cut
// that drops or shifts characters rather than only one of the wrong length.
TEST_F(IniOptionsTest, LongValueIsCutAfterCharacter2047) {
  QString about;
  for (int i = 0; i < 3000; ++i) about += QChar(u'a' + i % 26);
  const TIniOptions options = Load("[config]\nabout=" + about.toLatin1() + "\n");
  ASSERT_EQ(options.configabout().size(), 2047);
  EXPECT_EQ(options.configabout(), about.left(2047));
}

// Kept at namespace scope because qInstallMessageHandler takes a plain function pointer, which
// cannot capture a local.
std::vector<QString> Warnings;

// Records warnings only; other message types pass without being counted.
void RecordWarning(QtMsgType aType, const QMessageLogContext&, const QString& aText) {
  if (aType == QtWarningMsg) Warnings.push_back(aText);
}

// A file at the bound, "[config]" and a name, then comment lines up to aSize bytes.
QByteArray FileOfSize(qsizetype aSize) {
  // After the 18-byte header, lines of up to 63 semicolons and a newline are added until aSize is
  // reached. For example, aSize 100 gives 18, then 82, then a last line of 17 semicolons and a
  // newline, making exactly 100.
  QByteArray bytes = "[config]\nname=Big\n";
  while (bytes.size() < aSize) bytes += QByteArray(std::min<qsizetype>(63, aSize - bytes.size() - 1), ';') + '\n';
  return bytes.left(aSize);
}

TEST_F(IniOptionsTest, FileAtTheBoundIsReadAndALargerOneGivesTheDefaultsAWarningAndNoSave) {
  Warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(RecordWarning);
  // Exactly MaxFileBytes bytes must still be read in full, with no warning.
  const TIniOptions atBound = Load(FileOfSize(TIniFile::MaxFileBytes));
  EXPECT_EQ(atBound.configname(), "Big");
  EXPECT_TRUE(Warnings.empty());

  const QString path = WriteConfig(FileOfSize(TIniFile::MaxFileBytes + 1));
  TIniOptions over;
  over.LoadFromFile(path);
  // The previous handler is put back before the ASSERT below, since a failed ASSERT returns from
  // the test and would otherwise leave RecordWarning installed.
  qInstallMessageHandler(previous);
  EXPECT_EQ(over.configname(), DefaultName);
  EXPECT_EQ(over.configabout(), DefaultAbout);
  ASSERT_EQ(Warnings.size(), 1u);
  EXPECT_TRUE(Warnings[0].contains(QDir::toNativeSeparators(path))) << Warnings[0].toStdString();
  // A save would replace what was never read with the three values alone.
  EXPECT_THROW(over.SaveToFile(path), EIniFileException);
  // The refused save left the oversized file untouched, byte count and all.
  EXPECT_EQ(QFileInfo(path).size(), TIniFile::MaxFileBytes + 1);
}

// Without a BOM the bytes go through the system code page. Under GBK, UTF-8 bytes therefore read
// as GBK text: the expected value is the same bytes decoded as GBK, not the Chinese they spell in
// UTF-8.
TEST_F(IniOptionsTest, Utf8WithoutBomIsReadThroughTheCodePage) {
  const QByteArray utf8 = QString::fromUtf8("[config]\nname=通知公司\n").toUtf8();
  {
    ScopedGbkCtype gbk;
    if (!gbk.Active()) GTEST_SKIP() << "localedef could not build zh_CN.GBK";
    const TIniOptions options = Load(utf8);
    EXPECT_EQ(options.configname(), CodePage::Decode(QByteArrayLiteral("\xE9\x80\x9A\xE7\x9F\xA5\xE5\x85\xAC\xE5\x8F\xB8"), "GBK"));
    EXPECT_NE(options.configname(), QString::fromUtf8("通知公司"));

    const TIniOptions fromGbk = Load("[config]\nname=\xCD\xA8\xD6\xAA\n");
    EXPECT_EQ(fromGbk.configname(), QString::fromUtf8("通知"));
  }
  // A UTF-8 locale (and the C locale, counted as UTF-8) reads the same bytes as Chinese.
  std::setlocale(LC_CTYPE, "C");
  // With LC_CTYPE at "C", which counts as UTF-8, the same UTF-8 bytes read back as the intended
  // Chinese.
  EXPECT_EQ(Load(utf8).configname(), QString::fromUtf8("通知公司"));
}

// The file's section is spelled "[Config]" and another section sits before it. After the save the
// three values read back, and the unrelated key is still there. The sign's "&" and "#" survive, so
// neither is treated as a comment.
TEST_F(IniOptionsTest, SavedValuesReadBackAndKeepOtherEntries) {
  const QString path = WriteConfig("[other]\nkeep=1\n[Config]\nname=old\n");
  TIniOptions saved;
  saved.setconfigsign("s&1 #x");
  saved.setconfigname("New");
  saved.setconfigabout("About");
  saved.SaveToFile(path);

  TIniOptions loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.configsign(), "s&1 #x");
  EXPECT_EQ(loaded.configname(), "New");
  EXPECT_EQ(loaded.configabout(), "About");
  EXPECT_EQ(TIniFile(path).ReadString("other", "keep", "missing"), "1");
}

// A file holding only the UTF-16 little-endian BOM stays UTF-16 after a save. A character outside
// the Basic Multilingual Plane round-trips as a surrogate pair.
TEST_F(IniOptionsTest, SaveKeepsUtf16Files) {
  const QString path = WriteConfig(QByteArray("\xFF\xFE", 2));
  TIniOptions saved;
  saved.setconfigname(QString::fromUtf8("公司😀"));
  saved.SaveToFile(path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().startsWith(QByteArray("\xFF\xFE", 2)));
  TIniOptions loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.configname(), QString::fromUtf8("公司😀"));
}

TEST_F(IniOptionsTest, FailedSaveNamesTheFile) {
  // A folder standing where the file should be: it can be neither read nor replaced.
  const QString folderInTheWay = FDir.filePath("config-folder.ini");
  ASSERT_TRUE(QDir().mkpath(folderInTheWay));
  // A path whose folder does not exist, and a path that is itself a folder: each save must throw,
  // and the message must contain the path as it was given.
  for (const QString& path : {FDir.filePath("no-such-folder/config.ini"), folderInTheWay}) {
    TIniOptions options;
    try {
      options.SaveToFile(path);
      ADD_FAILURE() << "saving to " << path.toStdString() << " succeeded";
    } catch (const EIniFileException& error) {
      EXPECT_NE(std::string(error.what()).find(path.toStdString()), std::string::npos) << error.what();
    }
  }
}

// Under a GBK locale the emoji cannot be encoded, so the save throws and the file keeps its
// earlier name.
TEST_F(IniOptionsTest, UnencodableTextFailsTheSaveAndKeepsTheOldValue) {
  ScopedGbkCtype gbk;
  if (!gbk.Active()) GTEST_SKIP() << "localedef could not build zh_CN.GBK";
  const QString path = WriteConfig("[config]\nname=old\n");
  TIniOptions options;
  options.setconfigname(QString::fromUtf8("表情😀"));
  EXPECT_THROW(options.SaveToFile(path), EIniFileException);
  TIniOptions loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.configname(), "old");
}

// A null accessor passed to LoadSettings or SaveSettings changes nothing, and the value set
// beforehand is kept.
TEST_F(IniOptionsTest, NullAccessorIsIgnored) {
  TIniOptions options;
  options.setconfigname("kept");
  options.LoadSettings(nullptr);
  options.SaveSettings(nullptr);
  EXPECT_EQ(options.configname(), "kept");
}

}  // namespace
