#include "ClientIdentity.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

const QString TClientIdentity::FileName = QStringLiteral("client-id");
const QString TClientIdentity::LockFileName = QStringLiteral("client-id.lock");

namespace {

// 4 × 62: the bytes below it fall evenly on the 62 characters.
constexpr unsigned AcceptedBytes = 248;
static_assert(AcceptedBytes % TClientIdentity::Alphabet.size() == 0);

// Every right of group and others: none may reach the folder or the files in it.
constexpr mode_t OthersRights = S_IRWXG | S_IRWXO;

QString ErrnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A file descriptor, closed when it goes.
class TDescriptor {
 public:
  explicit TDescriptor(int aFd) : FFd(aFd) {}
  ~TDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd;
};

// Makes aFolder 0700 (its parents as Qt makes them), or takes the rights of group and others
// from it when it exists; returns why it could not.
QString MakePrivateFolder(const QString& aFolder) {
  const QString shown = QDir::toNativeSeparators(aFolder);
  const QString folder = QDir::cleanPath(QDir(aFolder).absolutePath());
  const QByteArray path = QFile::encodeName(folder);
  if (!QDir().mkpath(QFileInfo(folder).absolutePath())) return QStringLiteral("the folder %1 cannot be made").arg(shown);
  if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
    return QStringLiteral("the folder %1 cannot be made: %2").arg(shown, ErrnoText());
  struct stat status {};
  if (::stat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
    return QStringLiteral("%1 is not a folder").arg(shown);
  if ((status.st_mode & OthersRights) != 0 && ::chmod(path.constData(), status.st_mode & 07777 & ~OthersRights) != 0)
    return QStringLiteral("the folder %1 cannot be made private: %2").arg(shown, ErrnoText());
  return QString();
}

bool WriteAll(int aFd, const std::string& aBytes) {
  std::size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t written = ::write(aFd, aBytes.data() + done, aBytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Up to aMax bytes from the start of aFd, or nullopt when reading fails.
std::optional<std::string> ReadHead(int aFd, std::size_t aMax) {
  std::string bytes(aMax, '\0');
  std::size_t done = 0;
  while (done < aMax) {
    const ssize_t got = ::read(aFd, bytes.data() + done, aMax - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

TClientIdentity::TClientIdentity(const QString& aFolder) {
  QString problem;
  if (aFolder.isEmpty()) {
    problem = QStringLiteral("no application data folder is known");
  } else if (problem = MakePrivateFolder(aFolder); problem.isEmpty()) {
    const QDir folder(aFolder);
    auto lock = std::make_unique<QLockFile>(folder.filePath(LockFileName));
    // Held for the program's life: only the death of its holder makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    // QLockFile makes its file 0666 less the umask: a umask of 077 for this one call makes it 0600.
    const mode_t previousUmask = ::umask(OthersRights);
    const bool locked = lock->tryLock(0);
    ::umask(previousUmask);
    if (locked) {
      FLock = std::move(lock);
      problem = ReadOrStore(folder.filePath(FileName));
    } else if (lock->error() == QLockFile::LockFailedError) {
      FClientID = NewClientID();
      // The identifier itself stays out of the log: whoever holds it can take the session.
      qInfo().noquote() << QStringLiteral("Another copy of the program uses the client identifier kept in %1; "
                                          "this one logs in with a fresh one for this run.")
                               .arg(QDir::toNativeSeparators(aFolder));
      return;
    } else {
      problem = QStringLiteral("the lock %1 cannot be taken").arg(QDir::toNativeSeparators(lock->fileName()));
    }
  }
  if (problem.isEmpty()) return;
  FClientID = NewClientID();
  qWarning().noquote() << QStringLiteral("The kept client identifier is not usable (%1); this run logs in with a "
                                         "fresh one.")
                              .arg(problem);
}

TClientIdentity::~TClientIdentity() = default;

QString TClientIdentity::ReadOrStore(const QString& aPath) {
  const QString shown = QDir::toNativeSeparators(aPath);
  // Neither blocking nor following a link: a FIFO in its place cannot stall the start, nor a
  // link send the read elsewhere.
  const TDescriptor file(::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.Fd() < 0) {
    if (errno == ENOENT) return Store(aPath);
    if (errno == ELOOP) return QStringLiteral("%1 is a symbolic link").arg(shown);
    return QStringLiteral("%1 cannot be read: %2").arg(shown, ErrnoText());
  }
  struct stat status {};
  if (::fstat(file.Fd(), &status) != 0) return QStringLiteral("%1 cannot be read: %2").arg(shown, ErrnoText());
  if (!S_ISREG(status.st_mode)) return QStringLiteral("%1 is not a regular file").arg(shown);
  // One byte more than an identifier, so that a longer file shows itself.
  const std::optional<std::string> bytes = ReadHead(file.Fd(), Length + 1);
  if (!bytes) return QStringLiteral("%1 cannot be read: %2").arg(shown, ErrnoText());
  if (!IsClientID(*bytes)) return QStringLiteral("%1 does not hold a client identifier").arg(shown);
  if ((status.st_mode & OthersRights) != 0) {
    // Anyone who could read it can log in as this desktop; only a new identifier ends that.
    qWarning().noquote() << QStringLiteral("The kept client identifier in %1 was open to other users (mode %2); "
                                           "it is replaced with a fresh one.")
                                .arg(shown, QString::number(status.st_mode & 07777, 8));
    return Store(aPath);
  }
  FClientID = *bytes;
  FKept = true;
  return QString();
}

QString TClientIdentity::Store(const QString& aPath) {
  const QString shown = QDir::toNativeSeparators(aPath);
  const std::string made = NewClientID();
  // mkostemp makes the file 0600 and exclusively: the identifier is never open to others, not
  // even for a moment, and the rename puts it in place whole.
  QByteArray temporary = QFile::encodeName(aPath) + ".XXXXXX";
  const TDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.Fd() < 0) return QStringLiteral("%1 cannot be written: %2").arg(shown, ErrnoText());
  if (!WriteAll(file.Fd(), made) || ::fsync(file.Fd()) != 0 ||
      ::rename(temporary.constData(), QFile::encodeName(aPath).constData()) != 0) {
    const QString reason = ErrnoText();
    ::unlink(temporary.constData());
    return QStringLiteral("%1 cannot be written: %2").arg(shown, reason);
  }
  FClientID = made;
  FKept = true;
  return QString();
}

QString TClientIdentity::DefaultFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

bool TClientIdentity::IsClientID(std::string_view aText) {
  return aText.size() == Length && aText.starts_with(Prefix) &&
         aText.find_first_not_of(Alphabet, Prefix.size()) == std::string_view::npos;
}

std::string TClientIdentity::NewClientID() {
  return NewClientID([] { return QRandomGenerator::system()->generate(); });
}

std::string TClientIdentity::NewClientID(const std::function<std::uint32_t()>& aRandom) {
  std::string id(Prefix);
  while (id.size() < Length) {
    const std::uint32_t word = aRandom();
    for (int shift = 0; shift < 32 && id.size() < Length; shift += 8) {
      const unsigned byte = (word >> shift) & 0xFFu;
      if (byte < AcceptedBytes) id += Alphabet[byte % Alphabet.size()];
    }
  }
  return id;
}
