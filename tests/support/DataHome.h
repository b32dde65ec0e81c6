// TDataHome: while it lives, the user's data and cache folders (XDG_DATA_HOME, where
// QStandardPaths finds AppDataLocation on Linux, and XDG_CACHE_HOME, where the browser engine
// keeps its cache) point into a fresh temporary folder, so that a test that builds the real
// windows never reads or writes the real user's files, nor finds pages an earlier run cached.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <vector>

namespace TestSupport {

class TDataHome {
 public:
  TDataHome();
  ~TDataHome();
  TDataHome(const TDataHome&) = delete;
  TDataHome& operator=(const TDataHome&) = delete;

  QString Path() const { return FDir.path(); }

 private:
  struct TSaved {
    const char* Name;
    bool WasSet;
    QByteArray Value;
  };
  void Redirect(const char* aName, const QString& aPath);

  QTemporaryDir FDir;
  std::vector<TSaved> FSaved;
};

}  // namespace TestSupport
