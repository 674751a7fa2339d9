#include "core/line/line_run.h"

#include <utility>

#include "core/line/line_job.h"

namespace qel::line {

struct LineRun::Entry {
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
    entries.swap(entries_);
  }
  for (auto& entry : entries) {
    if (entry->thread.joinable()) entry->thread.join();
  }
}

int LineRun::Start(const std::string& device) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return -1;
  auto entry = std::make_unique<Entry>();
  Entry* raw = entry.get();
  const int id = nextId_++;
  entry->job =
      std::make_unique<LineJob>(id, device, settings_, profile_, [this, raw] { OnChange(raw); });
  entries_.push_back(std::move(entry));
  raw->thread = std::thread([raw, this] {
    raw->job->Run();
    {
      std::lock_guard lock(mutex_);
      raw->ended = true;
      endedOrder_.push_back(raw);
    }
    changed_.Post();
  });
  return id;
}

void LineRun::OnChange(Entry*) {
  changed_.Post();
}

void LineRun::CancelAll() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (auto& entry : entries_) {
    if (!entry->ended) entry->job->Cancel();
  }
  changed_.Post();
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

std::vector<BoardState> LineRun::Boards() const {
  std::lock_guard lock(mutex_);
  std::vector<BoardState> boards;
  for (const auto& entry : entries_) boards.push_back(entry->job->State());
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
    // The thread has finished its work; joining it does not wait long.
    entry->thread.join();
    states.push_back(entry->job->State());
  }
  return states;
}

size_t LineRun::RunningCount() const {
  std::lock_guard lock(mutex_);
  size_t running = 0;
  for (const auto& entry : entries_) running += entry->ended ? 0 : 1;
  return running;
}

bool LineRun::IsRunning(const std::string& device) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (!entry->ended && entry->job->State().device == device) return true;
  }
  return false;
}

}  // namespace qel::line
