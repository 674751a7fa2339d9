#include "core/results/recorder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/app/profile.h"
#include "core/results/board_record.h"
#include "core/results/store_location.h"

namespace qel::results {
namespace {

constexpr std::string_view kSection = "Results";
// How many records a spool send takes at once.
constexpr int kSpoolBatch = 1000;

}  // namespace

std::string HostName() {
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size)) return std::string(name, size);
  return "station";
#else
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  return "station";
#endif
}

RecorderSettings ReadRecorderSettings(const Profile& profile,
                                      const std::optional<std::string>& location, bool noRecord,
                                      const std::optional<std::string>& station) {
  RecorderSettings s;
  s.enabled = !noRecord && profile.GetProfileIntA(kSection, "Record", 1) != 0;
  s.location = location ? *location : profile.GetProfileStringA(kSection, "Store", "");
  if (s.location.empty()) s.location = DefaultStorePath();
  s.station = station ? *station : profile.GetProfileStringA(kSection, "Station", "");
  if (s.station.empty()) s.station = HostName();
  return s;
}

std::unique_ptr<ResultsStore> MakeStore(const std::string& location, std::string* error) {
  if (IsPostgresUri(location)) {
    if (!PostgresAvailable()) {
      *error = "this build has no PostgreSQL client: the results server '" +
               MaskedLocation(location) + "' cannot be used";
      return nullptr;
    }
    return MakePostgresStore(location);
  }
  if (!SqliteAvailable()) {
    *error = "recording is not available in this build (no SQLite)";
    return nullptr;
  }
  return MakeSqliteStore(location);
}

bool ReadRecords(const Profile& profile, const ResultsQuery& query, std::vector<ResultRecord>* out,
                 std::string* error) {
  out->clear();
  const RecorderSettings settings =
      ReadRecorderSettings(profile, std::nullopt, false, std::nullopt);
  return ReadRecordsAt(settings.location, query, out, error);
}

bool ReadRecordsAt(const std::string& location, const ResultsQuery& query,
                   std::vector<ResultRecord>* out, std::string* error) {
  out->clear();
  if (!IsPostgresUri(location)) {
    std::error_code ec;
    if (!std::filesystem::exists(location, ec)) return true;
  }
  std::unique_ptr<ResultsStore> store = MakeStore(location, error);
  if (store == nullptr) return false;
  if (store->Open(error) != OpenResult::Ok) return false;
  return store->Query(query, out, error);
}

bool SendSpool(const std::string& uri, ResultsStore& server, int* sent, int* waiting,
               std::string* error) {
  *sent = 0;
  *waiting = 0;
  const std::string path = SpoolPath(uri);
  if (!SqliteAvailable()) return true;
  // A missing spool file is not made just to find it empty.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  std::unique_ptr<ResultsStore> spool = MakeSqliteStore(path);
  if (spool->Open(error) != OpenResult::Ok) return false;
  // A batch at a time: each batch is on the server before it
  // leaves the spool, so a send cut short sends it again, and its ids make
  // that a no-op.
  for (;;) {
    std::vector<ResultRecord> batch;
    ResultsQuery query;
    query.limit = kSpoolBatch;
    if (!spool->Query(query, &batch, error)) return false;
    if (batch.empty()) return true;
    int added = 0;
    if (!server.Append(batch, &added, error)) return false;
    std::vector<std::string> ids;
    for (const ResultRecord& r : batch) ids.push_back(r.id);
    if (!spool->Remove(ids, error)) return false;
    *sent += added;
    *waiting += static_cast<int>(batch.size());
  }
}

// How long Close waits for a writer whose store wait it ended.
constexpr std::chrono::seconds kInterruptedEnd{2};

// The writer's side, shared with its thread so that a writer held up in the
// store can be left behind when the program has to go.
struct Recorder::State {
  RecorderSettings settings;
  Notice notice;

  std::mutex mutex;
  std::condition_variable wake;  // the writer: records, or closing
  std::condition_variable done;  // Close: the writer finished, or StopWaiting
  std::deque<ResultRecord> queue;
  size_t queuedBytes = 0;
  // The batch the writer has taken and not yet written.
  std::vector<ResultRecord> inFlight;
  bool closing = false;
  bool finished = false;
  bool stopWaiting = false;
  bool abandoned = false;  // Close gave up on the writer: it says no more
  std::thread thread;

  // Records past the queue's bound (Append's side, under overflowMutex).
  std::mutex overflowMutex;
  std::unique_ptr<ResultsStore> overflowSpool;
  size_t notWritten = 0;
  bool overflowTold = false;

  // The store the writer is using, for Close to interrupt (under mutex).
  ResultsStore* active = nullptr;

  // The writer's own.
  std::unique_ptr<ResultsStore> store;
  std::unique_ptr<ResultsStore> spool;
  bool off = false;  // the store refused: records are dropped
  bool spoolTold = false;

  bool Server() const { return IsPostgresUri(settings.location); }
  std::string SpoolText() const {
    return "records wait in the spool '" + SpoolPath(settings.location) +
           "' until the server is back ('qelterm-cli results --sync' sends them)";
  }
  // Told on the writer's thread unless the writer was left behind.
  void Tell(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (abandoned) return;
    }
    if (notice) notice(text);
  }
  void Writer();
  void Open();
  // Drops the store (the writer's side), out of Close's reach first.
  void DropStore() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      active = nullptr;
    }
    store.reset();
  }
  void Write(std::vector<ResultRecord>& batch);
  void ToSpool(std::vector<ResultRecord>& batch);
  void Overflow(ResultRecord record);
};

namespace {

// What a record keeps in memory, near enough for the queue's bound.
size_t RecordBytes(const ResultRecord& r) {
  size_t n = sizeof r + r.id.size() + r.parentId.size() + r.started.size() + r.ended.size() +
             r.station.size() + r.programVersion.size() + r.device.size() + r.devicePath.size() +
             r.operation.size() + r.file.size() + r.fileSha256.size() + r.result.size() +
             r.failureKind.size() + r.reason.size() + r.step.size() + r.identity.usbSerial.size() +
             r.identity.vendorId.size() + r.identity.productId.size() + r.identity.byIdName.size();
  for (const RecordField& f : r.fields) n += sizeof f + f.name.size() + f.value.size();
  return n;
}

// "1 record", "3 records".
std::string Records(size_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

// Appends to a spool opened on first use; false with *error.
bool AppendToSpool(const std::string& location, std::unique_ptr<ResultsStore>* spool,
                   const std::vector<ResultRecord>& records, std::string* error) {
  if (*spool == nullptr) {
    if (!SqliteAvailable()) {
      *error = "no spool in this build (no SQLite)";
      return false;
    }
    *spool = MakeSqliteStore(SpoolPath(location));
    if ((*spool)->Open(error) != OpenResult::Ok) {
      spool->reset();
      return false;
    }
  }
  int added = 0;
  return (*spool)->Append(records, &added, error);
}

}  // namespace

Recorder::Recorder(RecorderSettings settings, Notice notice)
    : settings_(settings), state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->notice = std::move(notice);
}

Recorder::~Recorder() {
  Close();
}

void Recorder::Append(ResultRecord record) {
  if (!settings_.enabled) return;
  if (record.station.empty()) record.station = settings_.station;
  if (record.programVersion.empty()) record.programVersion = QELTERM_VERSION;
  if (record.id.empty()) record.id = NewRecordId();
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closing) return;
    const size_t bytes = RecordBytes(record);
    if (s.queuedBytes + bytes <= kMaxQueuedBytes || s.queue.empty()) {
      s.queuedBytes += bytes;
      s.queue.push_back(std::move(record));
      // The writer starts with the first record: a run that records nothing
      // (a terminal session without an operation) opens no store and keeps
      // its one thread.
      if (!s.thread.joinable()) {
        s.thread = std::thread([state = state_] { state->Writer(); });
      }
      s.wake.notify_one();
      return;
    }
  }
  // The writer is held up and the queue is full: the record does not wait
  // in memory.
  s.Overflow(std::move(record));
}

void Recorder::State::Overflow(ResultRecord record) {
  std::lock_guard<std::mutex> lock(overflowMutex);
  std::string error;
  if (Server() && AppendToSpool(settings.location, &overflowSpool, {record}, &error)) {
    if (!overflowTold) {
      overflowTold = true;
      if (notice) {
        notice("the results server '" + MaskedLocation(settings.location) +
               "' is not taking records as fast as they come; " + SpoolText());
      }
    }
    return;
  }
  ++notWritten;
  if (!overflowTold) {
    overflowTold = true;
    if (notice) {
      notice("the results store '" + MaskedLocation(settings.location) +
             "' is not taking records as fast as they come" + (error.empty() ? "" : ": " + error) +
             "; records past the queue's " + std::to_string(kMaxQueuedBytes >> 20) +
             " MiB are not written");
    }
  }
}

void Recorder::Close() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.closing = true;
  }
  s.wake.notify_one();
  // Only Append starts the writer, and only before closing is set.
  if (s.thread.joinable()) s.thread.join();
}

bool Recorder::Close(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::vector<ResultRecord> left;
  bool stopped = false;
  bool writerEnded = false;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.closing = true;
    s.wake.notify_one();
    if (!s.thread.joinable()) return true;
    s.done.wait_for(lock, limit, [&s] { return s.finished || s.stopWaiting; });
    stopped = s.stopWaiting;
    if (!s.finished) {
      // The writer is held up: what it has not written is dealt with here,
      // and its wait on the store is ended. A store that cannot end it
      // leaves the writer behind, to end on its own.
      s.abandoned = true;
      left = std::move(s.inFlight);
      s.inFlight.clear();
      for (ResultRecord& r : s.queue) left.push_back(std::move(r));
      s.queue.clear();
      s.queuedBytes = 0;
      if (s.active != nullptr) s.active->Interrupt();
      s.wake.notify_one();
      s.done.wait_for(lock, kInterruptedEnd, [&s] { return s.finished; });
    }
    writerEnded = s.finished;
  }
  if (!s.abandoned) {
    s.thread.join();
    return true;
  }
  if (writerEnded) {
    s.thread.join();
  } else {
    s.thread.detach();
  }
  const std::string store = "the results store '" + MaskedLocation(s.settings.location) + "'";
  const std::string what = stopped ? "the wait for " + store + " was cut short"
                                   : store + " did not finish writing in time";
  if (left.empty()) {
    if (s.notice) s.notice(what);
    return false;
  }
  std::string error;
  std::unique_ptr<ResultsStore> spool;
  if (s.Server() && AppendToSpool(s.settings.location, &spool, left, &error)) {
    if (s.notice) {
      s.notice(what + "; " + Records(left.size()) + " not written yet: they wait in the spool '" +
               SpoolPath(s.settings.location) +
               "' until the server is back ('qelterm-cli results --sync' sends them)");
    }
  } else if (s.notice) {
    s.notice(what + (error.empty() ? "" : " (" + error + ")") + "; " + std::to_string(left.size()) +
             " records are not written");
  }
  return false;
}

void Recorder::StopWaiting() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopWaiting = true;
  }
  state_->done.notify_all();
}

void Recorder::State::Open() {
  std::string error;
  store = MakeStore(settings.location, &error);
  if (store == nullptr) {
    Tell(error + "; this run is not recorded");
    off = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    active = store.get();
  }
  switch (store->Open(&error)) {
    case OpenResult::Ok:
      if (Server()) {
        int sent = 0, waiting = 0;
        if (!SendSpool(settings.location, *store, &sent, &waiting, &error)) {
          Tell(error);
        } else if (waiting > 0) {
          Tell("sent " + std::to_string(waiting) + " records that waited in the spool to '" +
               MaskedLocation(settings.location) + "'");
        }
      }
      break;
    case OpenResult::Unreachable:
      DropStore();
      if (!spoolTold) {
        spoolTold = true;
        Tell(error + "; " + SpoolText());
      }
      break;
    case OpenResult::Newer:
    case OpenResult::Failed:
      Tell(error + "; this run is not recorded");
      DropStore();
      off = true;
      break;
  }
}

void Recorder::State::Writer() {
  Open();
  std::vector<ResultRecord> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      inFlight.clear();
      wake.wait(lock, [this] { return closing || !queue.empty() || abandoned; });
      if (queue.empty() || abandoned) {  // closing, and all written
        active = nullptr;
        finished = true;
        done.notify_all();
        return;
      }
      batch.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
      queue.clear();
      queuedBytes = 0;
      // A copy for Close, should the store hold the writer up.
      inFlight = batch;
    }
    Write(batch);
    batch.clear();
  }
}

void Recorder::State::Write(std::vector<ResultRecord>& batch) {
  if (off) return;
  for (ResultRecord& record : batch) HashRecordFile(&record);
  if (store == nullptr) {
    ToSpool(batch);
    return;
  }
  int added = 0;
  std::string error;
  if (store->Append(batch, &added, &error)) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (abandoned) return;  // Close has put this batch in the spool
  }
  if (Server()) {
    // The server went away during the run: this batch and the rest wait in
    // the spool.
    DropStore();
    if (!spoolTold) {
      spoolTold = true;
      Tell(error + "; " + SpoolText());
    }
    ToSpool(batch);
    return;
  }
  Tell(error + "; " + std::to_string(batch.size()) + " records are not written");
}

void Recorder::State::ToSpool(std::vector<ResultRecord>& batch) {
  std::string error;
  if (!AppendToSpool(settings.location, &spool, batch, &error)) {
    Tell(error + "; " + std::to_string(batch.size()) + " records are lost");
  }
}

}  // namespace qel::results
