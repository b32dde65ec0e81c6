// The kept client identifier: made once and kept, read back strictly, a fresh one for this run
// whenever the kept one is in use by another copy (in this process or another) or cannot be
// read or written, a lock left by a killed copy taken over, and the identifier's alphabet.
// Private to its user: the folder 0700 and the files 0600 whatever the umask, a looser folder
// tightened, a leaked identifier replaced, and neither a FIFO nor a link read in its place.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "ClientIdentity.h"
#include "EventWait.h"
#include "Processes.h"

using namespace std::chrono_literals;

namespace {

// One captured Qt message: its severity and its text.
struct TLogLine {
  QtMsgType Type;
  QString Text;
};

// Global because Qt's message handler is a plain function. It is cleared in SetUp, so each test
// sees only its own messages.
std::vector<TLogLine> LogLines;

// Installed as Qt's message handler: it records each message instead of printing it, so tests can
// count warnings and info lines.
void RecordLog(QtMsgType aType, const QMessageLogContext&, const QString& aText) { LogLines.push_back({aType, aText}); }

// A file that cannot be opened reads as a marker that differs from every identifier and from empty
// contents, so a comparison fails rather than passing on an empty read.
QByteArray ReadAll(const QString& aPath) {
  QFile file(aPath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The permission bits of aPath, or -1 when it cannot be reached.
int Mode(const QString& aPath) {
  struct stat status {};
  // lstat, not stat, so a link reports its own bits rather than its target's. The mask drops the
  // file type: a folder with mode 040700 gives 0700.
  return ::lstat(QFile::encodeName(aPath).constData(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

void Write(const QString& aPath, const QByteArray& aBytes) {
  QFile file(aPath);
  // Truncate, so shorter bytes replace earlier contents rather than overlay them.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << aPath.toStdString();
  // The size comes from the QByteArray, so embedded NUL bytes are written too.
  ASSERT_EQ(file.write(aBytes), aBytes.size());
}

// The identity probe in a process of its own, holding the identifier kept in a folder.
class TProbe {
 public:
  // The child gets aFolder as its only argument, so it claims the identifier and prints its line
  // but connects nowhere.
  explicit TProbe(const QString& aFolder) : FChild({VELLUMARK_IDENTITY_PROBE, aFolder.toStdString()}) {}

  // The probe's first line: "<identifier> kept" or "<identifier> fresh".
  std::string FirstLine() {
    std::string out;
    // Waits up to 10 s for a full line. The assignment inside the predicate keeps the latest
    // output for the return. Without a line break, substr up to npos returns everything printed so
    // far.
    TestSupport::WaitUntil([&] { return (out = FChild.OutputSoFar()).find('\n') != std::string::npos; }, 10s);
    return out.substr(0, out.find('\n'));
  }
  // Ends the child without giving it a chance to release what it holds.
  void Kill() { FChild.Kill(); }

 private:
  TestSupport::TChildProcess FChild;
};

class ClientIdentityTest : public testing::Test {
 protected:
  // Each test starts with an empty log and with Qt's messages captured. TearDown puts the previous
  // handler back.
  void SetUp() override {
    LogLines.clear();
    FPrevious = qInstallMessageHandler(RecordLog);
  }
  void TearDown() override { qInstallMessageHandler(FPrevious); }

  // Not made yet: the first claim makes it.
  QString Folder() const { return FDir.filePath(QStringLiteral("Vellumark")); }
  // The identifier's file, named by TClientIdentity::FileName, inside the folder.
  QString Kept() const { return QDir(Folder()).filePath(TClientIdentity::FileName); }

  // How many captured messages had severity aType.
  static int Count(QtMsgType aType) {
    return static_cast<int>(
        std::count_if(LogLines.begin(), LogLines.end(), [&](const TLogLine& aLine) { return aLine.Type == aType; }));
  }
  // All captured messages, one per line, for a failure's output.
  static std::string Log() {
    std::string text;
    for (const TLogLine& line : LogLines) text += line.Text.toStdString() + "\n";
    return text;
  }

  // A fresh temporary directory for each test, removed with the fixture, so no two tests share a
  // folder.
  QTemporaryDir FDir;
  QtMessageHandler FPrevious = nullptr;
};

// The folder must be absent beforehand, so the claim itself makes it. The file must hold the
// identifier exactly, with no line break.
TEST_F(ClientIdentityTest, FirstClaimMakesTheFolderAndKeepsExactlyTheIdentifierInIt) {
  ASSERT_FALSE(QFileInfo::exists(Folder()));
  const TClientIdentity identity(Folder());
  EXPECT_TRUE(identity.Kept());
  EXPECT_TRUE(TClientIdentity::IsClientID(identity.ClientID())) << identity.ClientID();
  EXPECT_EQ(ReadAll(Kept()).toStdString(), identity.ClientID());
  EXPECT_TRUE(LogLines.empty()) << Log();
}

// Each of the three later claims starts after the previous one is destroyed and has let the
// identifier go.
TEST_F(ClientIdentityTest, LaterClaimsReadTheKeptIdentifier) {
  std::string first;
  {
    const TClientIdentity identity(Folder());
    first = identity.ClientID();
  }
  for (int run = 0; run < 3; ++run) {
    const TClientIdentity identity(Folder());
    EXPECT_TRUE(identity.Kept());
    EXPECT_EQ(identity.ClientID(), first);
  }
  EXPECT_EQ(ReadAll(Kept()).toStdString(), first);
  EXPECT_TRUE(LogLines.empty()) << Log();
}

// Both claims live at once, so the second cannot take the kept identifier, and the file still
// holds the holder's.
TEST_F(ClientIdentityTest, ClaimWhileTheIdentifierIsHeldGetsAFreshOneAndStoresNothing) {
  const TClientIdentity holder(Folder());
  const TClientIdentity second(Folder());
  EXPECT_FALSE(second.Kept());
  EXPECT_TRUE(TClientIdentity::IsClientID(second.ClientID())) << second.ClientID();
  EXPECT_NE(second.ClientID(), holder.ClientID());
  EXPECT_EQ(ReadAll(Kept()).toStdString(), holder.ClientID());
  // A second copy is no fault: a line for the curious, no warning.
  EXPECT_EQ(Count(QtWarningMsg), 0) << Log();
  EXPECT_EQ(Count(QtInfoMsg), 1) << Log();
}

TEST_F(ClientIdentityTest, ClaimWhileAnotherProcessHoldsTheIdentifierGetsAFreshOne) {
  TProbe probe(Folder());
  const std::string line = probe.FirstLine();
  // The identifier, then " kept": Length plus 5 characters.
  ASSERT_EQ(line.size(), TClientIdentity::Length + 5) << line;
  ASSERT_TRUE(line.ends_with(" kept")) << line;
  const std::string held = line.substr(0, TClientIdentity::Length);

  const TClientIdentity second(Folder());
  EXPECT_FALSE(second.Kept());
  EXPECT_NE(second.ClientID(), held);
  EXPECT_EQ(ReadAll(Kept()).toStdString(), held);

  // And the other way round: with this process holding it, the next copy gets its own.
  probe.Kill();
  // With the probe killed, this process takes the identifier over, so the later probe must print a
  // fresh one.
  const TClientIdentity holder(Folder());
  ASSERT_TRUE(holder.Kept());
  TProbe later(Folder());
  const std::string laterLine = later.FirstLine();
  EXPECT_TRUE(laterLine.ends_with(" fresh")) << laterLine;
  EXPECT_NE(laterLine.substr(0, TClientIdentity::Length), held);
}

TEST_F(ClientIdentityTest, LockLeftByAKilledCopyIsTakenOverWithTheKeptIdentifier) {
  TProbe probe(Folder());
  const std::string line = probe.FirstLine();
  ASSERT_TRUE(line.ends_with(" kept")) << line;
  probe.Kill();  // no chance to release the lock
  // The lock file outlives the kill, so the claim below must tell a dead holder from a live one
  // rather than go by the file's existence.
  ASSERT_TRUE(QFileInfo::exists(QDir(Folder()).filePath(TClientIdentity::LockFileName)));

  const TClientIdentity identity(Folder());
  EXPECT_TRUE(identity.Kept());
  EXPECT_EQ(identity.ClientID(), line.substr(0, TClientIdentity::Length));
  EXPECT_TRUE(LogLines.empty()) << Log();
}

// The parameter is the umask in force during the claim.
class PrivateUnderUmask : public ClientIdentityTest, public testing::WithParamInterface<mode_t> {};

TEST_P(PrivateUnderUmask, FolderIsMadeOwnerOnlyAndTheIdentifierAndItsLockReadWriteForTheOwner) {
  // The umask is restored straight after the claim so it cannot reach the other tests. The values
  // run from masking nothing to masking everything for group and others.
  const mode_t previous = ::umask(GetParam());
  const TClientIdentity identity(Folder());
  ::umask(previous);
  ASSERT_TRUE(identity.Kept());
  EXPECT_EQ(Mode(Folder()), 0700);
  EXPECT_EQ(Mode(Kept()), 0600);
  EXPECT_EQ(Mode(QDir(Folder()).filePath(TClientIdentity::LockFileName)), 0600);
  EXPECT_TRUE(LogLines.empty()) << Log();
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateUnderUmask, testing::Values(mode_t{0}, mode_t{002}, mode_t{022}, mode_t{077}));

TEST_F(ClientIdentityTest, ExistingFolderOpenToOthersIsTightenedAndItsIdentifierKept) {
  std::string first;
  {
    const TClientIdentity identity(Folder());
    first = identity.ClientID();
  }
  // Group gets write and others read after the first claim. The next claim must narrow the folder
  // to 0700 and still read the identifier.
  ASSERT_EQ(::chmod(QFile::encodeName(Folder()).constData(), 0775), 0);
  const TClientIdentity identity(Folder());
  EXPECT_EQ(Mode(Folder()), 0700);
  EXPECT_TRUE(identity.Kept());
  EXPECT_EQ(identity.ClientID(), first);
  EXPECT_TRUE(LogLines.empty()) << Log();
}

// The parameter is the mode the kept file has before the claim. Each value lets group or others
// read or write it.
class LeakedIdentifier : public ClientIdentityTest, public testing::WithParamInterface<mode_t> {};

TEST_P(LeakedIdentifier, IsReplacedWithAFreshKeptOneOwnerOnlyAndAWarning) {
  // CID and twenty letters and digits, 23 characters, so only its mode can get it refused.
  const QByteArray leaked = "CID0123456789abcdefXYZ9";
  ASSERT_TRUE(QDir().mkpath(Folder()));
  Write(Kept(), leaked);
  ASSERT_EQ(::chmod(QFile::encodeName(Kept()).constData(), GetParam()), 0);
  std::string replacement;
  {
    const TClientIdentity identity(Folder());
    replacement = identity.ClientID();
    EXPECT_TRUE(identity.Kept());
    EXPECT_TRUE(TClientIdentity::IsClientID(replacement)) << replacement;
    EXPECT_NE(QByteArray::fromStdString(replacement), leaked);
    EXPECT_EQ(ReadAll(Kept()).toStdString(), replacement);
    EXPECT_EQ(Mode(Kept()), 0600);
    ASSERT_EQ(Count(QtWarningMsg), 1) << Log();
    EXPECT_TRUE(LogLines[0].Text.contains(QDir::toNativeSeparators(Kept()))) << Log();
    // Nothing is left beside it from the replacement.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << QDir(Folder()).entryList().join(u' ').toStdString();
  }
  // A later claim reads the replacement back with no further warning, so the count stays at 1.
  const TClientIdentity again(Folder());
  EXPECT_EQ(again.ClientID(), replacement) << "the replacement is kept";
  EXPECT_EQ(Count(QtWarningMsg), 1) << Log();
}

INSTANTIATE_TEST_SUITE_P(Modes, LeakedIdentifier,
                         testing::Values(mode_t{0644}, mode_t{0640}, mode_t{0604}, mode_t{0620}, mode_t{0602}, mode_t{0666}));

TEST_F(ClientIdentityTest, FifoInPlaceOfTheIdentifierNeitherStallsTheClaimNorIsRead) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  // Mode 0600, so only the file's type, not its permissions, sets it apart from a proper
  // identifier file.
  ASSERT_EQ(::mkfifo(QFile::encodeName(Kept()).constData(), 0600), 0);
  // In a process of its own: a claim that blocked on the FIFO would never print its line.
  TProbe probe(Folder());
  const std::string line = probe.FirstLine();
  EXPECT_TRUE(line.ends_with(" fresh")) << "probe printed: " << line;
  probe.Kill();
  // lstat, so the FIFO itself is inspected.
  struct stat status {};
  ASSERT_EQ(::lstat(QFile::encodeName(Kept()).constData(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO is left as it is";
}

// Contents for the kept file. Name becomes the test's name.
struct TUnreadableCase {
  const char* Name;
  QByteArray Contents;
};

class UnreadableIdentifier : public ClientIdentityTest, public testing::WithParamInterface<TUnreadableCase> {};

// Unlike a leaked identifier, unreadable contents are left as they are, and the claim is not Kept:
// the fresh identifier serves this run only.
TEST_P(UnreadableIdentifier, GivesAFreshOneForThisRunAWarningAndLeavesTheFileAlone) {
  const QByteArray& contents = GetParam().Contents;
  ASSERT_TRUE(QDir().mkpath(Folder()));
  Write(Kept(), contents);
  const TClientIdentity identity(Folder());
  EXPECT_FALSE(identity.Kept());
  EXPECT_TRUE(TClientIdentity::IsClientID(identity.ClientID())) << identity.ClientID();
  EXPECT_NE(QByteArray::fromStdString(identity.ClientID()), contents);
  EXPECT_EQ(ReadAll(Kept()), contents);
  ASSERT_EQ(Count(QtWarningMsg), 1) << Log();
  EXPECT_TRUE(LogLines[0].Text.contains(QDir::toNativeSeparators(Kept()))) << Log();
}

// A well-formed identifier of 23 bytes. Several cases keep that length, so only their content is
// wrong. Hyphen replaces the byte at index 10 (left 10 plus mid 11). NonAsciiLetter adds two UTF-8
// bytes after 21.
const QByteArray Valid = "CID0123456789abcdefXYZ9";

INSTANTIATE_TEST_SUITE_P(
    Contents, UnreadableIdentifier,
    testing::Values(TUnreadableCase{"Empty", ""},
                    TUnreadableCase{"OneShort", Valid.left(22)},
                    TUnreadableCase{"OneLong", Valid + "A"},
                    TUnreadableCase{"TrailingNewline", Valid + "\n"},
                    TUnreadableCase{"TrailingCrLf", Valid + "\r\n"},
                    TUnreadableCase{"LeadingSpace", " " + Valid.left(22)},
                    TUnreadableCase{"LowerCasePrefix", "cid" + Valid.mid(3)},
                    TUnreadableCase{"OtherPrefix", "CIX" + Valid.mid(3)},
                    TUnreadableCase{"NoPrefix", "ABC" + Valid.mid(3)},
                    TUnreadableCase{"Hyphen", Valid.left(10) + "-" + Valid.mid(11)},
                    TUnreadableCase{"Underscore", Valid.left(10) + "_" + Valid.mid(11)},
                    TUnreadableCase{"NulByte", Valid.left(10) + QByteArray(1, '\0') + Valid.mid(11)},
                    TUnreadableCase{"NonAsciiLetter", Valid.left(21) + "\xc3\xa9"},
                    TUnreadableCase{"MegabyteOfLetters", QByteArray(1 << 20, 'A')}),
    [](const testing::TestParamInfo<TUnreadableCase>& anInfo) { return std::string(anInfo.param.Name); });

// Places where nothing can be kept; each prepares its folder under aRoot and returns it.
struct TUnusableCase {
  // Becomes the test's name.
  const char* Name;
  // Builds the case's folder under the root and returns the path handed to the claim.
  QString (*Prepare)(const QString& aRoot);
  // True when only permission bits make the folder unusable. Root is not bound by them, so the
  // case is skipped for root.
  bool ByPermissions = false;
};

class UnusableFolder : public ClientIdentityTest, public testing::WithParamInterface<TUnusableCase> {};

TEST_P(UnusableFolder, GivesAFreshIdentifierForThisRunAndAWarning) {
  if (GetParam().ByPermissions && geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const QString folder = GetParam().Prepare(FDir.path());
  const TClientIdentity identity(folder);
  EXPECT_FALSE(identity.Kept());
  EXPECT_TRUE(TClientIdentity::IsClientID(identity.ClientID())) << identity.ClientID();
  EXPECT_EQ(Count(QtWarningMsg), 1) << Log();
  // A second claim gets a different identifier, which shows nothing was kept by the first.
  const TClientIdentity again(folder);
  EXPECT_NE(again.ClientID(), identity.ClientID());
  // Gives the owner full access back, so the temporary directory can remove the read-only folder.
  if (GetParam().ByPermissions) QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnusableFolder,
    testing::Values(TUnusableCase{"NoFolderKnown", [](const QString&) { return QString(); }},
                    TUnusableCase{"FolderIsAFile",
                                  [](const QString& aRoot) {
                                    // A regular file stands where the folder should be.
                                    const QString path = QDir(aRoot).filePath(QStringLiteral("file"));
                                    Write(path, "x");
                                    return path;
                                  }},
                    TUnusableCase{"FolderBelowAFile",
                                  [](const QString& aRoot) {
                                    const QString path = QDir(aRoot).filePath(QStringLiteral("file"));
                                    Write(path, "x");
                                    // No folder can exist below a regular file.
                                    return path + QStringLiteral("/Vellumark");
                                  }},
                    TUnusableCase{"IdentifierIsALinkToAnIdentifier",
                                  [](const QString& aRoot) {
                                    const QString target = QDir(aRoot).filePath(QStringLiteral("elsewhere"));
                                    Write(target, "CID0123456789abcdefXYZ9");
                                    // Owner-only contents that would pass on their own, so the
                                    // link itself is the only ground for refusal.
                                    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
                                    const QString folder = QDir(aRoot).filePath(QStringLiteral("Vellumark"));
                                    QDir().mkpath(folder);
                                    QFile::link(target, QDir(folder).filePath(TClientIdentity::FileName));
                                    return folder;
                                  }},
                    TUnusableCase{"IdentifierIsAFolder",
                                  [](const QString& aRoot) {
                                    // A folder carries the identifier file's name.
                                    QDir(aRoot).mkpath(QStringLiteral("Vellumark/") + TClientIdentity::FileName);
                                    return QDir(aRoot).filePath(QStringLiteral("Vellumark"));
                                  }},
                    TUnusableCase{"ReadOnlyFolder",
                                  [](const QString& aRoot) {
                                    const QString path = QDir(aRoot).filePath(QStringLiteral("Vellumark"));
                                    QDir().mkpath(path);
                                    // Read and search only: no file can be made in it.
                                    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
                                    return path;
                                  },
                                  true}),
    [](const testing::TestParamInfo<TUnusableCase>& anInfo) { return std::string(anInfo.param.Name); });

// A thousand identifiers, each CID followed by 20 of the 62 letters and digits, with no repeats.
TEST(NewClientID, IsCidAndTwentyCharactersOfTheAlphabetAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = TClientIdentity::NewClientID();
    ASSERT_EQ(id.size(), 23u) << id;
    ASSERT_TRUE(id.starts_with("CID")) << id;
    ASSERT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 3),
              std::string::npos)
        << id;
    ASSERT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(NewClientID, TakesBytesLowFirstAndSkipsTheEightThatWouldFavourSomeCharacters) {
  // 0x00 → '0', 0x3E (62) → '0' again, 0xF7 (247) → 'z', 0xF8 skipped; 0xFFFFFFFF gives nothing;
  // then 0x24 (36) → 'a' until the identifier is full.
  const std::vector<std::uint32_t> words{0xF8F73E00u, 0xFFFFFFFFu, 0x24242424u, 0x24242424u,
                                         0x24242424u, 0x24242424u, 0x24242424u};
  std::size_t next = 0;
  // words.at throws past the seventh word, so drawing more words than needed fails the test.
  const std::string id = TClientIdentity::NewClientID([&] { return words.at(next++); });
  EXPECT_EQ(id, "CID00z" + std::string(17, 'a'));
  EXPECT_EQ(next, words.size());
}

}  // namespace

int main(int argc, char* argv[]) {
  // The lock file records the program's name, which tells a live holder from a dead one.
  QCoreApplication app(argc, argv);
  // After the application is made, so gtest reads its flags from the arguments that remain.
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
