/*
 * Points XDG_DATA_HOME at a fresh temporary folder and XDG_CACHE_HOME at its ".cache" subfolder.
 * Each variable's earlier state is recorded before it is overwritten, so the destructor can
 * restore it or unset it.
 */
#include "DataHome.h"

#include <stdexcept>

namespace TestSupport {

TDataHome::TDataHome() {
  if (!FDir.isValid()) throw std::runtime_error("no temporary folder for XDG_DATA_HOME");
  Redirect("XDG_DATA_HOME", FDir.path());
  Redirect("XDG_CACHE_HOME", FDir.filePath(QStringLiteral(".cache")));
}

TDataHome::~TDataHome() {
  for (const TSaved& saved : FSaved) {
    if (saved.WasSet)
      qputenv(saved.Name, saved.Value);
    else
      qunsetenv(saved.Name);
  }
}

void TDataHome::Redirect(const char* aName, const QString& aPath) {
  // WasSet keeps a variable that was unset apart from one that was set but empty, so the
  // destructor knows whether to restore or unset.
  FSaved.push_back({aName, qEnvironmentVariableIsSet(aName), qgetenv(aName)});
  qputenv(aName, aPath.toLocal8Bit());
}

}  // namespace TestSupport
