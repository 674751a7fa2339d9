#include "core/line/device_watcher.h"

#include <utility>

namespace qel::line {

DeviceWatcher::DeviceWatcher(std::string pattern) : pattern_(std::move(pattern)) {}

bool DeviceWatcher::SplitPattern(const std::string& pattern, std::string* folder, std::string* name,
                                 std::string* error) {
#ifdef _WIN32
  const size_t slash = pattern.find_last_of("/\\");
#else
  const size_t slash = pattern.rfind('/');
#endif
  if (slash == std::string::npos) {
    folder->assign(1, '.');
  } else if (slash == 0) {
    folder->assign(1, '/');
  } else {
    folder->assign(pattern, 0, slash);
  }
  *name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (name->empty()) {
    *error = "the watch pattern '" + pattern + "' names a folder, not devices in it";
    return false;
  }
  if (folder->find_first_of("*?[") != std::string::npos) {
    *error = "the watch pattern '" + pattern +
             "' may hold wildcards only in its last part (the device names)";
    return false;
  }
  return true;
}

}  // namespace qel::line
