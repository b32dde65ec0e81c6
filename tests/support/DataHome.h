// TDataHome: while it lives, the user's data folders (XDG_DATA_HOME, where QStandardPaths
// finds AppDataLocation on Linux) point at a fresh temporary folder, so that a test that
// builds the real windows never reads or writes the real user's files.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

class TDataHome {
 public:
  TDataHome();
  ~TDataHome();
  TDataHome(const TDataHome&) = delete;
  TDataHome& operator=(const TDataHome&) = delete;

  QString Path() const { return FDir.path(); }

 private:
  QTemporaryDir FDir;
  bool FWasSet;
  QByteArray FSaved;
};

}  // namespace TestSupport
