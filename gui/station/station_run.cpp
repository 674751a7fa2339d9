/*
 * Bridges the core station's thread and the GUI thread. The observer calls on the station's thread
 * merge board states and notes into pending_ under mutex_ and then call Post, which queues one
 * Deliver on the GUI thread and then no more until Take clears posted_. Deliver emits Updated no
 * sooner than kDeliveryPeriod after the last emit, and holdOff_ covers the time that is left. The
 * window answers with Take, which swaps pending_ out and joins the thread once threadDone_ is set.
 */
#include "gui/station/station_run.h"

#include <utility>

#include "core/serial/port_backend.h"

namespace qel {
namespace {

// What the station says between boards is kept to the last few when the
// window is slow to take it.
constexpr size_t kMaxNotes = 64;

}  // namespace

StationRun::StationRun(line::StationRequest request, Profile& profile, QObject* parent)
    : QObject(parent), devices_(request.devices), station_(std::move(request), profile, *this) {
  holdOff_.setSingleShot(true);
  connect(&holdOff_, &QTimer::timeout, this, &StationRun::Deliver);
}

StationRun::~StationRun() {
  // Cancelling first lets Run return, so the join below does not wait for the boards to finish
  // their work.
  station_.CancelAll();
  if (thread_.joinable()) thread_.join();
}

bool StationRun::Start(std::string* error) {
  // Prepare runs on the caller's thread; when it fails no thread is started and Running stays
  // false.
  if (!station_.Prepare(error)) return false;
  thread_ = std::thread([this] {
    line::StationTotals totals;
    std::string runError;
    const bool ran = station_.Run(&totals, &runError);
    {
      // The result and threadDone_ are set under one lock, so Take never sees the run as done
      // without its result.
      std::lock_guard lock(mutex_);
      pending_.ran = ran;
      pending_.error = std::move(runError);
      pending_.totals = totals;
      threadDone_ = true;
    }
    Post();
  });
  return true;
}

bool StationRun::Cancel(int id) {
  return station_.Cancel(id);
}

void StationRun::CancelAll() {
  station_.CancelAll();
}

StationRun::Update StationRun::Take() {
  Update update;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    update = std::move(pending_);
    // The fresh Update has ran=true again, so only the final Take carries the thread's result.
    pending_ = Update{};
    // Clearing posted_ lets the next change queue another Deliver.
    posted_ = false;
    done = threadDone_;
  }
  // joinable turns false after the join, so ended is reported by one Take only.
  if (done && thread_.joinable()) {
    // The thread has told its last; it returns at once.
    thread_.join();
    update.ended = true;
  }
  return update;
}

void StationRun::Watching(const std::string& pattern, const std::vector<std::string>& present) {
  std::string note = "Watching " + pattern + " for new devices";
  if (!present.empty()) {
    note += "; present at the start, left alone:";
    for (const std::string& device : present) note += " " + device;
  }
  {
    std::lock_guard lock(mutex_);
    pending_.notes.push_back(std::move(note));
  }
  Post();
}

void StationRun::FolderChanged(const std::string& folder, bool present) {
  {
    std::lock_guard lock(mutex_);
    // Only the newest kMaxNotes notes are kept; the oldest is dropped to make room.
    if (pending_.notes.size() >= kMaxNotes) pending_.notes.erase(pending_.notes.begin());
    pending_.notes.push_back(present ? "The folder " + folder + " is back; watching it again"
                                     : "The folder " + folder +
                                           " went away; waiting for it to come back");
  }
  Post();
}

void StationRun::BoardStarted(int id, const std::string& device) {
  // A board on the refused device is cancelled before its first state is recorded.
  if (!refusedKey_.empty() && SameDeviceKey(device) == refusedKey_) station_.Cancel(id);
  line::BoardState board;
  board.id = id;
  board.device = device;
  board.step = "Starting";
  board.started = std::chrono::system_clock::now();
  {
    std::lock_guard lock(mutex_);
    Merge(board);
  }
  Post();
}

void StationRun::Progress(const std::vector<line::BoardState>& boards) {
  {
    std::lock_guard lock(mutex_);
    for (const line::BoardState& board : boards) Merge(board);
  }
  Post();
}

void StationRun::BoardAsked(const line::BoardState& board) {
  {
    std::lock_guard lock(mutex_);
    Merge(board);
  }
  Post();
}

void StationRun::BoardEnded(const line::BoardState& board) {
  {
    std::lock_guard lock(mutex_);
    Merge(board);
  }
  Post();
}

void StationRun::Merge(const line::BoardState& board) {
  for (line::BoardState& known : pending_.boards) {
    if (known.id != board.id) continue;
    // A running state that arrives after the board's end is ignored, so a late Progress cannot
    // undo the end.
    if (known.outcome != line::Outcome::Running && board.outcome == line::Outcome::Running) return;
    known = board;
    return;
  }
  // In start order: ids grow with every start.
  auto at = pending_.boards.begin();
  while (at != pending_.boards.end() && at->id < board.id) ++at;
  // The list stays sorted by id: with ids 3 and 7 held, id 5 is inserted between them.
  pending_.boards.insert(at, board);
}

void StationRun::Post() {
  {
    std::lock_guard lock(mutex_);
    // While posted_ is set, a Deliver is already queued or waiting on holdOff_, so later changes
    // just gather in pending_.
    if (posted_) return;
    posted_ = true;
  }
  QMetaObject::invokeMethod(this, &StationRun::Deliver, Qt::QueuedConnection);
}

void StationRun::Deliver() {
  const auto now = std::chrono::steady_clock::now();
  const auto next = lastDelivery_ + kDeliveryPeriod;
  // Example: the last emit was at t=0 and this call comes at t=30 ms, so holdOff_ is started for
  // 70 ms and then calls Deliver again.
  if (now < next) {
    if (!holdOff_.isActive()) {
      // Rounding up keeps the timer from firing before the period is over.
      holdOff_.start(std::chrono::ceil<std::chrono::milliseconds>(next - now));
    }
    return;
  }
  lastDelivery_ = now;
  emit Updated();
}

}  // namespace qel
