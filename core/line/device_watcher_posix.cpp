#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/line/device_watcher.h"
#include "core/serial/posix_fd.h"
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace qel::line {

DeviceWatcher::~DeviceWatcher() {
  Stop();
}

bool DeviceWatcher::Start(Listener listener, std::string* error) {
  if (!SplitPattern(pattern_, &folder_, &name_, error)) return false;
#ifndef __linux__
  (void)listener;
  *error = "watching for devices is available on Linux only in this version";
  return false;
#else
  listener_ = std::move(listener);
  watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ < 0) {
    *error = std::string("cannot watch for devices: ") + std::strerror(errno);
    return false;
  }
  // Links (qelsim --link, udev's by-id names) are made or moved in; devices
  // are created and deleted.
  if (::inotify_add_watch(watchFd_, folder_.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    *error = "cannot watch the folder " + folder_ + ": " + std::strerror(errno);
    ::close(watchFd_);
    watchFd_ = -1;
    return false;
  }
  if (const int failed = stop_.Open(); failed != 0) {
    *error = std::string("cannot watch for devices: ") + std::strerror(failed);
    ::close(watchFd_);
    watchFd_ = -1;
    return false;
  }
  // What is there now is listed after the watch began, so nothing that
  // appears meanwhile is missed; changes already queued are in the list.
  present_.clear();
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (::fnmatch(name_.c_str(), entry->d_name, FNM_PERIOD) == 0) {
        present_.push_back(folder_ == "/" ? "/" + std::string(entry->d_name)
                                          : folder_ + "/" + entry->d_name);
      }
    }
    ::closedir(dir);
  }
  std::sort(present_.begin(), present_.end());
  alignas(inotify_event) char drain[4096];
  while (::read(watchFd_, drain, sizeof drain) > 0) {
  }
  thread_ = std::thread([this] { Watch(); });
  return true;
#endif
}

void DeviceWatcher::Stop() {
  if (thread_.joinable()) {
    stop_.Wake();
    thread_.join();
  }
  CloseFd(&watchFd_);
  stop_.Close();
}

void DeviceWatcher::Watch() {
#ifdef __linux__
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{watchFd_, POLLIN, 0}, {stop_.ReadFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t got = ::read(watchFd_, buffer, sizeof buffer);
    if (got <= 0) continue;
    // Each event is a header and its name; the lengths are checked before
    // anything past the header is read.
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const size_t next = at + sizeof(inotify_event) + event.len;
      if (next > static_cast<size_t>(got)) break;
      if (event.len != 0) {
        const char* name = buffer + at + sizeof(inotify_event);
        const std::string entry(name, strnlen(name, event.len));
        if (::fnmatch(name_.c_str(), entry.c_str(), FNM_PERIOD) == 0) {
          const bool appeared = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
          listener_(folder_ == "/" ? "/" + entry : folder_ + "/" + entry, appeared);
        }
      }
      at = next;
    }
  }
#endif
}

}  // namespace qel::line
