#include <windows.h>

#include <algorithm>
#include <set>

#include "core/line/device_watcher.h"
#include "core/serial/serial_port_enumerator.h"

namespace qel::line {
namespace {

constexpr DWORD kLookMs = 1000;

// The ports of the system's list whose names match the pattern ("COM*").
std::set<std::string> Matching(const std::string& pattern) {
  std::set<std::string> ports;
  for (const SerialPortInfo& port : SerialPortEnumerator().Enumerate()) {
    if (DeviceWatcher::Matches(pattern, port.path, /*foldCase=*/true)) ports.insert(port.path);
  }
  return ports;
}

}  // namespace

DeviceWatcher::~DeviceWatcher() {
  Stop();
}

bool DeviceWatcher::Start(Listener listener, std::string* error, FolderListener) {
  if (pattern_.empty()) {
    *error = "the watch pattern is empty";
    return false;
  }
  listener_ = std::move(listener);
  stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent_ == nullptr) {
    *error = "cannot watch for ports: CreateEvent failed";
    return false;
  }
  const std::set<std::string> now = Matching(pattern_);
  present_.assign(now.begin(), now.end());
  thread_ = std::thread([this] { Watch(); });
  return true;
}

void DeviceWatcher::Stop() {
  if (thread_.joinable()) {
    ::SetEvent(static_cast<HANDLE>(stopEvent_));
    thread_.join();
  }
  if (stopEvent_ != nullptr) ::CloseHandle(static_cast<HANDLE>(stopEvent_));
  stopEvent_ = nullptr;
}

void DeviceWatcher::Watch() {
  // Ports are names, not files: nothing tells when one comes, so the list is
  // looked at once a second, sleeping on the stop event in between.
  std::set<std::string> known(present_.begin(), present_.end());
  while (::WaitForSingleObject(static_cast<HANDLE>(stopEvent_), kLookMs) == WAIT_TIMEOUT) {
    const std::set<std::string> now = Matching(pattern_);
    for (const std::string& port : known) {
      if (now.count(port) == 0) listener_(port, false);
    }
    for (const std::string& port : now) {
      if (known.count(port) == 0) listener_(port, true);
    }
    known = now;
  }
}

}  // namespace qel::line
