#include "ClientIdentity.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

const QString TClientIdentity::FileName = QStringLiteral("client-id");
const QString TClientIdentity::LockFileName = QStringLiteral("client-id.lock");

namespace {

// 4 × 62: the bytes below it fall evenly on the 62 characters.
constexpr unsigned AcceptedBytes = 248;
static_assert(AcceptedBytes % TClientIdentity::Alphabet.size() == 0);

}  // namespace

TClientIdentity::TClientIdentity(const QString& aFolder) {
  QString problem;
  if (aFolder.isEmpty()) {
    problem = QStringLiteral("no application data folder is known");
  } else if (!QDir().mkpath(aFolder)) {
    problem = QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(aFolder));
  } else {
    const QDir folder(aFolder);
    auto lock = std::make_unique<QLockFile>(folder.filePath(LockFileName));
    // Held for the program's life: only the death of its holder makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
      FLock = std::move(lock);
      problem = ReadOrStore(folder.filePath(FileName));
    } else if (lock->error() == QLockFile::LockFailedError) {
      FClientID = NewClientID();
      qInfo().noquote() << QStringLiteral("Another copy of the program uses the client identifier kept in %1; "
                                          "this one logs in as %2 for this run.")
                               .arg(QDir::toNativeSeparators(aFolder), QString::fromStdString(FClientID));
      return;
    } else {
      problem = QStringLiteral("the lock %1 cannot be taken").arg(QDir::toNativeSeparators(lock->fileName()));
    }
  }
  if (problem.isEmpty()) return;
  FClientID = NewClientID();
  qWarning().noquote() << QStringLiteral("The kept client identifier is not usable (%1); this run logs in as %2.")
                              .arg(problem, QString::fromStdString(FClientID));
}

TClientIdentity::~TClientIdentity() = default;

QString TClientIdentity::ReadOrStore(const QString& aPath) {
  const QString shown = QDir::toNativeSeparators(aPath);
  const QFileInfo info(aPath);
  if (info.exists() || info.isSymLink()) {
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("%1 cannot be read: %2").arg(shown, file.errorString());
    // One byte more than an identifier, so that a longer file shows itself.
    const QByteArray bytes = file.read(static_cast<qint64>(Length) + 1);
    if (file.error() != QFileDevice::NoError)
      return QStringLiteral("%1 cannot be read: %2").arg(shown, file.errorString());
    if (!IsClientID(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
      return QStringLiteral("%1 does not hold a client identifier").arg(shown);
    FClientID = bytes.toStdString();
    FKept = true;
    return QString();
  }
  const std::string made = NewClientID();
  QSaveFile file(aPath);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(made.data(), static_cast<qint64>(made.size())) != static_cast<qint64>(made.size()) || !file.commit())
    return QStringLiteral("%1 cannot be written: %2").arg(shown, file.errorString());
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
