#pragma once
// A production run: the same operation on many boards at once, one job and
// one thread per board. Boards may be started all at the beginning (a list
// of devices) or one by one as they appear (a station). A board that fails
// does not stop the others; CancelAll ends every running board as a
// cancelled operation ends.
//
// The caller's thread sleeps in WaitForChange until a board moves on, ends,
// or Wake() is called (from a device watcher, or on Ctrl+C).

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/line/board_state.h"
#include "core/serial/wake_signal.h"

namespace qel {
class Profile;
}

namespace qel::line {

class LineJob;

class LineRun {
 public:
  LineRun(LineSettings settings, Profile& profile);
  // Cancels what still runs and waits for it.
  ~LineRun();
  LineRun(const LineRun&) = delete;
  LineRun& operator=(const LineRun&) = delete;

  const LineSettings& Settings() const { return settings_; }

  // Starts a board on a thread of its own; returns its id. Refused (-1)
  // after CancelAll.
  int Start(const std::string& device);
  // Every running board is cancelled; no board starts afterwards.
  void CancelAll();
  bool Cancelled() const;

  // Sleeps until something changed since the last call, or the deadline.
  void WaitForChange(WakeSignal::Clock::time_point deadline);
  void WaitForChange();
  // Ends a WaitForChange (from any thread).
  void Wake() { changed_.Post(); }

  // Every board started, in start order.
  std::vector<BoardState> Boards() const;
  // The boards that ended since the last call, in the order they ended;
  // their threads have been joined.
  std::vector<BoardState> TakeEnded();
  size_t RunningCount() const;
  // True while a board on `device` runs.
  bool IsRunning(const std::string& device) const;

 private:
  struct Entry;
  void OnChange(Entry* entry);

  const LineSettings settings_;
  Profile& profile_;
  WakeSignal changed_;

  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Entry>> entries_;
  std::vector<Entry*> endedOrder_;  // ended, not yet taken
  bool cancelled_ = false;
  int nextId_ = 0;
};

}  // namespace qel::line
