#include "DataHome.h"

#include <stdexcept>

namespace TestSupport {

TDataHome::TDataHome()
    : FWasSet(qEnvironmentVariableIsSet("XDG_DATA_HOME")), FSaved(qgetenv("XDG_DATA_HOME")) {
  if (!FDir.isValid()) throw std::runtime_error("no temporary folder for XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", FDir.path().toLocal8Bit());
}

TDataHome::~TDataHome() {
  if (FWasSet)
    qputenv("XDG_DATA_HOME", FSaved);
  else
    qunsetenv("XDG_DATA_HOME");
}

}  // namespace TestSupport
