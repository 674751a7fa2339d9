#include "core/results/recorder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <system_error>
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

Recorder::Recorder(RecorderSettings settings, Notice notice)
    : settings_(std::move(settings)), notice_(std::move(notice)) {}

Recorder::~Recorder() {
  Close();
}

void Recorder::Append(ResultRecord record) {
  if (!settings_.enabled) return;
  if (record.station.empty()) record.station = settings_.station;
  if (record.programVersion.empty()) record.programVersion = QELTERM_VERSION;
  if (record.id.empty()) record.id = NewRecordId();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    queue_.push_back(std::move(record));
    // The writer starts with the first record: a run that records nothing
    // (a terminal session without an operation) opens no store and keeps
    // its one thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { Writer(); });
  }
  wake_.notify_one();
}

void Recorder::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  // Only Append starts the writer, and only before closing_ is set.
  if (thread_.joinable()) thread_.join();
}

void Recorder::Tell(const std::string& text) {
  if (notice_) notice_(text);
}

void Recorder::Writer() {
  std::string error;
  store_ = MakeStore(settings_.location, &error);
  if (store_ == nullptr) {
    Tell(error + "; this run is not recorded");
    off_ = true;
  } else {
    switch (store_->Open(&error)) {
      case OpenResult::Ok:
        if (IsPostgresUri(settings_.location)) {
          int sent = 0, waiting = 0;
          if (!SendSpool(settings_.location, *store_, &sent, &waiting, &error)) {
            Tell(error);
          } else if (waiting > 0) {
            Tell("sent " + std::to_string(waiting) + " records that waited in the spool to '" +
                 MaskedLocation(settings_.location) + "'");
          }
        }
        break;
      case OpenResult::Unreachable:
        store_.reset();
        if (!spoolTold_) {
          spoolTold_ = true;
          Tell(error + "; records wait in the spool '" + SpoolPath(settings_.location) +
               "' until the server is back ('qelterm-cli results --sync' sends them)");
        }
        break;
      case OpenResult::Newer:
      case OpenResult::Failed:
        Tell(error + "; this run is not recorded");
        store_.reset();
        off_ = true;
        break;
    }
  }
  std::vector<ResultRecord> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and all written
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    Write(batch);
    batch.clear();
  }
}

void Recorder::Write(std::vector<ResultRecord>& batch) {
  if (off_) return;
  for (ResultRecord& record : batch) HashRecordFile(&record);
  if (store_ == nullptr) {
    ToSpool(batch);
    return;
  }
  int added = 0;
  std::string error;
  if (store_->Append(batch, &added, &error)) return;
  if (IsPostgresUri(settings_.location)) {
    // The server went away during the run: this batch and the rest wait in
    // the spool.
    store_.reset();
    if (!spoolTold_) {
      spoolTold_ = true;
      Tell(error + "; records wait in the spool '" + SpoolPath(settings_.location) +
           "' until the server is back ('qelterm-cli results --sync' sends them)");
    }
    ToSpool(batch);
    return;
  }
  Tell(error + "; " + std::to_string(batch.size()) + " records are not written");
}

void Recorder::ToSpool(std::vector<ResultRecord>& batch) {
  std::string error;
  if (spool_ == nullptr) {
    spool_ = SqliteAvailable() ? MakeSqliteStore(SpoolPath(settings_.location)) : nullptr;
    if (spool_ == nullptr || spool_->Open(&error) != OpenResult::Ok) {
      spool_.reset();
      Tell((error.empty() ? std::string("no spool in this build (no SQLite)") : error) + "; " +
           std::to_string(batch.size()) + " records are lost");
      return;
    }
  }
  int added = 0;
  if (!spool_->Append(batch, &added, &error)) {
    Tell(error + "; " + std::to_string(batch.size()) + " records are lost");
  }
}

}  // namespace qel::results
