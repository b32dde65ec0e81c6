/*
 * Makes a fresh, uniquely named folder with mkdtemp, which fills in the six X's, and deletes it
 * recursively when the object goes.
 */
#include "TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace TestSupport {

TTempFolder::TTempFolder(const std::string& aPrefix)
    : FPath((std::filesystem::temp_directory_path() / (aPrefix + "-XXXXXX")).string()) {
  if (!mkdtemp(FPath.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Errors are ignored, so the destructor never throws.
  std::filesystem::remove_all(FPath, ignored);
}

}  // namespace TestSupport
