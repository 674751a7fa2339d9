#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
namespace {

#ifdef __linux__
// Links (qelsim --link, udev's by-id names) are made or moved in; devices
// are created and deleted. The folder itself may be removed or moved away.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A parent of a folder that went away: something made in it may be the
// folder (or the next folder on the way to it).
constexpr uint32_t kParentEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
#endif

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return folder.substr(0, slash);
}

// The nearest folder above `folder` that exists ("/" or "." at the top).
std::string NearestParent(const std::string& folder) {
  std::string parent = ParentOf(folder);
  while (parent != "/" && parent != "." && !IsFolder(parent)) parent = ParentOf(parent);
  return parent;
}

}  // namespace

DeviceWatcher::~DeviceWatcher() {
  Stop();
}

bool DeviceWatcher::Start(Listener listener, std::string* error, FolderListener folderListener) {
  if (!SplitPattern(pattern_, &folder_, &name_, error)) return false;
#ifndef __linux__
  (void)listener;
  *error = "watching for devices is available on Linux only in this version";
  return false;
#else
  listener_ = std::move(listener);
  folderListener_ = std::move(folderListener);
  watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ < 0) {
    *error = std::string("cannot watch for devices: ") + std::strerror(errno);
    return false;
  }
  folderWd_ = ::inotify_add_watch(watchFd_, folder_.c_str(), kFolderEvents);
  if (folderWd_ < 0) {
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
      if (Matches(name_, entry->d_name, false)) {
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
  folderWd_ = parentWd_ = -1;
  stop_.Close();
}

void DeviceWatcher::FolderGone() {
#ifdef __linux__
  if (folderWd_ < 0) return;
  // A folder moved away keeps its watch; one deleted has lost it already.
  ::inotify_rm_watch(watchFd_, folderWd_);
  folderWd_ = -1;
  listed_.clear();
  if (folderListener_) folderListener_(folder_, false);
  WatchFolderOrParent();
#endif
}

void DeviceWatcher::WatchFolderOrParent() {
#ifdef __linux__
  for (;;) {
    if (IsFolder(folder_)) {
      const int wd = ::inotify_add_watch(watchFd_, folder_.c_str(), kFolderEvents);
      if (wd >= 0) {
        if (parentWd_ >= 0 && parentWd_ != wd) ::inotify_rm_watch(watchFd_, parentWd_);
        parentWd_ = -1;
        folderWd_ = wd;
        if (folderListener_) folderListener_(folder_, true);
        ReportListed();
        return;
      }
    }
    const std::string parent = NearestParent(folder_);
    const int wd = ::inotify_add_watch(watchFd_, parent.c_str(), kParentEvents);
    if (wd < 0) return;  // nothing left to watch: the station waits for Ctrl+C
    if (parentWd_ >= 0 && parentWd_ != wd) ::inotify_rm_watch(watchFd_, parentWd_);
    parentWd_ = wd;
    // What was made between the look and the watch is looked at again.
    if (!IsFolder(folder_) && NearestParent(folder_) == parent) return;
  }
#endif
}

void DeviceWatcher::ReportListed() {
  // Everything in a folder that came back is new. An entry listed here may
  // also have its event queued already: that one is not reported twice.
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (Matches(name_, entry->d_name, false)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    listed_.insert(name);
    listener_(folder_ == "/" ? "/" + name : folder_ + "/" + name, true);
  }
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
      at = next;
      if (event.wd == parentWd_ && parentWd_ >= 0) {
        // Something was made above the folder, or the parent went too.
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) parentWd_ = -1;
        WatchFolderOrParent();
        continue;
      }
      if (event.wd != folderWd_ || folderWd_ < 0) continue;  // a watch given up
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        FolderGone();
        continue;
      }
      if (event.len != 0) {
        const char* name = buffer + at - event.len;
        const std::string entry(name, strnlen(name, event.len));
        if (Matches(name_, entry, false)) {
          const bool appeared = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
          // An entry reported when the folder came back, whose event was
          // still queued, is the same device.
          if (listed_.erase(entry) != 0 && appeared) continue;
          listener_(folder_ == "/" ? "/" + entry : folder_ + "/" + entry, appeared);
        }
      }
    }
  }
#endif
}

}  // namespace qel::line
