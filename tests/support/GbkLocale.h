// A zh_CN.GBK locale for tests, built once per process with localedef into a temporary
// folder reached through LOCPATH. ScopedGbkCtype switches LC_CTYPE to it and back.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <clocale>
#include <string>

#include "CodePage.h"

class ScopedGbkCtype {
 public:
  ScopedGbkCtype() {
    CodePage::SystemName();  // the helper's one-time setlocale(LC_CTYPE, "") must not undo ours
    FOld = std::setlocale(LC_CTYPE, nullptr);
    if (!Dir().isValid() || !Built()) return;
    qputenv("LOCPATH", Dir().path().toLocal8Bit());
    FActive = std::setlocale(LC_CTYPE, "zh_CN.GBK") != nullptr;
  }
  ~ScopedGbkCtype() {
    std::setlocale(LC_CTYPE, FOld.c_str());
    qunsetenv("LOCPATH");
  }
  ScopedGbkCtype(const ScopedGbkCtype&) = delete;
  ScopedGbkCtype& operator=(const ScopedGbkCtype&) = delete;

  // False when localedef is missing or failed; the caller skips then.
  bool Active() const { return FActive; }

 private:
  static QTemporaryDir& Dir() {
    static QTemporaryDir dir;
    return dir;
  }
  static bool Built() {
    static const bool built = [] {
      QProcess localedef;
      localedef.start("localedef", {"-i", "zh_CN", "-f", "GBK", Dir().filePath("zh_CN.GBK")});
      // localedef exits non-zero for mere warnings; setlocale decides whether the result works.
      return localedef.waitForStarted(10000) && localedef.waitForFinished(120000);
    }();
    return built;
  }

  std::string FOld;
  bool FActive = false;
};
