#include "core/line/device_watcher.h"

namespace qel::line {

DeviceWatcher::~DeviceWatcher() {
  Stop();
}

bool DeviceWatcher::Start(Listener, std::string* error) {
  if (!SplitPattern(pattern_, &folder_, &name_, error)) return false;
  *error = "watching for devices is available on Linux only in this version";
  return false;
}

void DeviceWatcher::Stop() {}

void DeviceWatcher::Watch() {}

}  // namespace qel::line
