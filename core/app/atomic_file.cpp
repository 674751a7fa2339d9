/*
 * Creates the folder that holds a path, so the writers of either platform can put their file
 * there.
 */
#include "core/app/atomic_file.h"

#include <filesystem>
#include <system_error>

namespace qel {

bool CreateParentFolder(const std::string& path, std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name lies in the current folder, which needs no creating.
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = "Cannot create the folder '" + folder.string() + "': " + ec.message();
    return false;
  }
  return true;
}

}  // namespace qel
