// TTempFolder: a fresh folder of its own under the system's temporary folder, named
// "<prefix>-XXXXXX", for the files of one broker, child or test; removed with all it holds
// when the object goes, so nothing is left behind even when a start fails.
#pragma once

#include <string>

namespace TestSupport {

class TTempFolder {
 public:
  // Throws std::system_error when no folder can be made.
  explicit TTempFolder(const std::string& aPrefix);
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace TestSupport
