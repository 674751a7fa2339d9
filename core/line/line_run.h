#pragma once
// A production run: the same operation on many boards at once, one job and
// one thread per board. Boards may be started all at the beginning (a list
// of devices) or one by one as they appear (a station). At most
// LineSettings::maxRunning boards run at a time: a board started beyond
// that waits its turn (in start order) and runs when one ends. A board that
// fails does not stop the others; CancelAll ends every running board as a
// cancelled operation ends, and every waiting one as cancelled.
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

  // Starts a board on a thread of its own, or queues it while the cap is
  // reached; returns its id. Refused (-1) after CancelAll.
  int Start(const std::string& device);
  // Every running board is cancelled; no board starts afterwards.
  void CancelAll();
  // Cancels one board (from any thread): one that waits its turn ends at
  // once without touching its device, a running one ends as a cancelled
  // operation ends (a connect in progress gives up). The others go on.
  // False when no board has that id or it has ended already.
  bool Cancel(int id);
  bool Cancelled() const;

  // Sleeps until something changed since the last call, or the deadline.
  void WaitForChange(WakeSignal::Clock::time_point deadline);
  void WaitForChange();
  // Ends a WaitForChange (from any thread).
  void Wake() { changed_.Post(); }

  // Every board started, in start order; with `unendedOnly` those not
  // ended yet.
  std::vector<BoardState> Boards(bool unendedOnly = false) const;
  // The boards that ended since the last call, in the order they ended;
  // their threads have been joined.
  std::vector<BoardState> TakeEnded();
  // The boards not ended yet, waiting ones included.
  size_t RunningCount() const;
  // The boards whose thread runs now (never more than the cap).
  size_t ActiveCount() const;
  // True while a board on `device` runs or waits its turn.
  bool IsRunning(const std::string& device) const;

 private:
  struct Entry;
  void OnChange(Entry* entry);
  // Starts the entry's thread (under the mutex).
  void Launch(Entry* entry);
  // Starts waiting boards while there is room (under the mutex).
  void LaunchWaiting();

  const LineSettings settings_;
  Profile& profile_;
  WakeSignal changed_;

  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Entry>> entries_;
  std::vector<Entry*> endedOrder_;  // ended, not yet taken
  std::list<Entry*> waiting_;       // started beyond the cap, in start order
  size_t active_ = 0;               // threads running a board
  bool cancelled_ = false;
  int nextId_ = 0;
};

}  // namespace qel::line
