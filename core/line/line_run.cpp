/*
 * Runs one LineJob per board, each on its own thread, with at most settings_.maxRunning threads at
 * a time; boards beyond that are queued in start order. Every list and counter is kept under
 * mutex_. A finishing thread marks its entry ended, appends it to endedOrder_, frees its slot,
 * launches the next waiting board, and then posts changed_ so the caller's WaitForChange returns.
 * TakeEnded hands ended boards over and joins their threads, and the destructor cancels everything
 * and joins what is left.
 */
#include "core/line/line_run.h"

#include <utility>

#include "core/line/line_job.h"

namespace qel::line {

struct LineRun::Entry {
  int id = 0;
  std::unique_ptr<LineJob> job;
  std::thread thread;
  bool ended = false;  // under the run's mutex
};

LineRun::LineRun(LineSettings settings, Profile& profile)
    : settings_(std::move(settings)), profile_(profile) {}

LineRun::~LineRun() {
  CancelAll();
  std::list<std::unique_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    // The list is swapped out under the lock so the joins run without holding mutex_, which each
    // finishing thread must take to record its end.
    entries.swap(entries_);
  }
  // A board that ends launches no other after CancelAll, so every thread
  // there will be is in the list by now.
  for (auto& entry : entries) {
    if (entry->thread.joinable()) entry->thread.join();
  }
}

int LineRun::Start(const std::string& device) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return -1;
  auto entry = std::make_unique<Entry>();
  // The entry is owned by entries_ through a unique_ptr, so this pointer stays valid for the job's
  // change callback and for the thread.
  Entry* raw = entry.get();
  const int id = nextId_++;
  entry->id = id;
  entry->job =
      std::make_unique<LineJob>(id, device, settings_, profile_, [this, raw] { OnChange(raw); });
  entries_.push_back(std::move(entry));
  // With maxRunning 2 and two threads active, a third Start queues its board instead of launching
  // it. A cap of zero or less means no limit.
  if (settings_.maxRunning > 0 && active_ >= static_cast<size_t>(settings_.maxRunning)) {
    raw->job->MarkWaiting();
    waiting_.push_back(raw);
  } else {
    Launch(raw);
  }
  return id;
}

void LineRun::Launch(Entry* raw) {
  ++active_;
  // Launch runs under mutex_, so the thread's own lock after Run waits until the launcher has
  // released it.
  raw->thread = std::thread([raw, this] {
    raw->job->Run();
    {
      std::lock_guard lock(mutex_);
      raw->ended = true;
      endedOrder_.push_back(raw);
      --active_;
      LaunchWaiting();
    }
    // The post comes after the lock is released, so the woken caller can take mutex_ at once.
    changed_.Post();
  });
}

void LineRun::LaunchWaiting() {
  while (!waiting_.empty() && !cancelled_ &&
         (settings_.maxRunning <= 0 || active_ < static_cast<size_t>(settings_.maxRunning))) {
    Entry* next = waiting_.front();
    waiting_.pop_front();
    Launch(next);
  }
}

void LineRun::OnChange(Entry*) {
  changed_.Post();
}

void LineRun::CancelAll() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // A board that waited its turn never touched its device: it ends here,
  // cancelled, with no thread.
  for (Entry* entry : waiting_) {
    // The job is cancelled first, as EndUnstarted expects of a board cancelled while it waited.
    entry->job->Cancel();
    entry->job->EndUnstarted();
    entry->ended = true;
    endedOrder_.push_back(entry);
  }
  waiting_.clear();
  for (auto& entry : entries_) {
    if (!entry->ended) entry->job->Cancel();
  }
  changed_.Post();
}

bool LineRun::Cancel(int id) {
  {
    std::lock_guard lock(mutex_);
    Entry* found = nullptr;
    for (auto& entry : entries_) {
      if (entry->id == id) found = entry.get();
    }
    // An unknown id or an ended board returns false without waking the caller.
    if (found == nullptr || found->ended) return false;
    found->job->Cancel();
    // Only a waiting board is found here. A running one ends on its own thread at its next wait
    // and is recorded when that thread finishes.
    for (auto at = waiting_.begin(); at != waiting_.end(); ++at) {
      if (*at != found) continue;
      // It never touched its device: it ends here, with no thread.
      waiting_.erase(at);
      found->job->EndUnstarted();
      found->ended = true;
      endedOrder_.push_back(found);
      break;
    }
  }
  changed_.Post();
  return true;
}

bool LineRun::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void LineRun::WaitForChange(WakeSignal::Clock::time_point deadline) {
  changed_.WaitUntil(deadline);
}

void LineRun::WaitForChange() {
  changed_.Wait();
}

std::vector<BoardState> LineRun::Boards(bool unendedOnly) const {
  std::lock_guard lock(mutex_);
  std::vector<BoardState> boards;
  for (const auto& entry : entries_) {
    if (!unendedOnly || !entry->ended) boards.push_back(entry->job->State());
  }
  return boards;
}

std::vector<BoardState> LineRun::TakeEnded() {
  std::vector<Entry*> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(endedOrder_);
  }
  std::vector<BoardState> states;
  for (Entry* entry : ended) {
    // The thread has finished its work; joining it does not wait long. A
    // board cancelled while it waited has none.
    if (entry->thread.joinable()) entry->thread.join();
    states.push_back(entry->job->State());
  }
  return states;
}

size_t LineRun::RunningCount() const {
  std::lock_guard lock(mutex_);
  size_t running = 0;
  // Waiting boards count here, unlike in active_. With cap 2, two running boards and three waiting
  // ones give 5 here but 2 from ActiveCount.
  for (const auto& entry : entries_) running += entry->ended ? 0 : 1;
  return running;
}

size_t LineRun::ActiveCount() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool LineRun::IsRunning(const std::string& device) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (!entry->ended && entry->job->State().device == device) return true;
  }
  return false;
}

}  // namespace qel::line
