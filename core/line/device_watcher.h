#pragma once
// Tells when devices whose path matches a pattern appear and go away, for a
// station that flashes every board plugged in. The pattern is a path whose
// last part may hold the wildcards * ? and [...] ("/dev/ttyUSB*").
//
// On Linux the pattern's folder is watched with inotify on a thread of its
// own that sleeps until the folder changes; there is no polling. When the
// folder itself goes away (udev removes /dev/serial/by-id/ with the last
// board), its nearest existing parent is watched until the folder is made
// again; then every matching device in it is reported as appeared, and the
// folder is watched as before. On Windows,
// where ports are names ("COM*") rather than files, the thread looks at the
// system's list of serial ports once a second. Elsewhere Start() fails with
// a text that says so.

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "core/serial/self_pipe.h"
#endif

namespace qel::line {

class DeviceWatcher {
 public:
  // `appeared` is true when the path appeared, false when it went away.
  using Listener = std::function<void(const std::string& path, bool appeared)>;
  // Told (on the watcher's thread) when the watched folder went away
  // (false) and when it is there again (true).
  using FolderListener = std::function<void(const std::string& folder, bool present)>;

  explicit DeviceWatcher(std::string pattern);
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // Starts watching; `listener` runs on the watcher's thread. The paths that
  // match already are in Present() afterwards, and are not reported unless
  // they go away and come again. False with *error naming the cause.
  bool Start(Listener listener, std::string* error, FolderListener folderListener = {});
  // Ends the watch; no listener call after it returns.
  void Stop();
  const std::vector<std::string>& Present() const { return present_; }
  const std::string& Pattern() const { return pattern_; }

  // Splits a pattern into its folder and the last part; false (with *error)
  // when the folder part holds a wildcard or the last part is empty.
  static bool SplitPattern(const std::string& pattern, std::string* folder, std::string* name,
                           std::string* error);
  // True when `name` matches the wildcards of `pattern` (* any run, ? one
  // character, [abc] [a-z] [!a] one of a set); letters match either case
  // when `foldCase` is set. As in the shell, a name that starts with a dot
  // (".", "..", a hidden file) is matched only by a pattern that starts with
  // one. The one matcher of both platforms (Linux lists the folder, Windows
  // the serial map's ports); no character is an escape.
  static bool Matches(const std::string& pattern, const std::string& name, bool foldCase);

 private:
  void Watch();
  // Linux: the folder went away; watch for it to come back.
  void FolderGone();
  // Linux: watches the folder when it is there (and reports what is in it),
  // else its nearest existing parent.
  void WatchFolderOrParent();
  void ReportListed();

  std::string pattern_;
  std::string folder_, name_;
  std::vector<std::string> present_;
  Listener listener_;
  FolderListener folderListener_;
  int watchFd_ = -1;
  int folderWd_ = -1;             // the folder's watch; -1 while it is gone
  int parentWd_ = -1;             // while it is gone: its nearest parent's
  std::set<std::string> listed_;  // reported when the folder came back
#ifndef _WIN32
  SelfPipe stop_;  // ends the watch thread's poll
#endif
  void* stopEvent_ = nullptr;  // Windows: ends the once-a-second look
  std::thread thread_;
};

}  // namespace qel::line
