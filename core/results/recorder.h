#pragma once
// The one writer of a program's records. Faces hand each finished board
// operation to Append(), which only queues it: one thread of its own opens
// the store, writes, and when the server cannot be reached keeps the
// records in a local spool (SQLite) until it can. No board thread and no
// window waits on the disk or the network.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/results/result_record.h"
#include "core/results/results_store.h"

namespace qel {
class Profile;
}

namespace qel::results {

struct RecorderSettings {
  bool enabled = true;
  std::string location;  // a SQLite path or a postgresql:// URI
  std::string station;   // the name records carry
};

// The profile's [Results] section (Store=, Record=0|1, Station=) under what
// the command line gives (--results, --no-record, --station); the default
// store in the user's data folder, the host name as the station.
RecorderSettings ReadRecorderSettings(const Profile& profile,
                                      const std::optional<std::string>& location, bool noRecord,
                                      const std::optional<std::string>& station);
// This machine's name (the station's default).
std::string HostName();

// Opens the store a location names (a SQLite file or a server); null with
// *error when this build cannot (no SQLite or no libpq).
std::unique_ptr<ResultsStore> MakeStore(const std::string& location, std::string* error);

// The records of the store the profile names (the window's read of the
// store), newest first; false with *error saying why it could not be read.
// A SQLite store that is not there yet holds nothing.
bool ReadRecords(const Profile& profile, const ResultsQuery& query, std::vector<ResultRecord>* out,
                 std::string* error);
// The same from the store at `location` (a SQLite path or a server's URI).
bool ReadRecordsAt(const std::string& location, const ResultsQuery& query,
                   std::vector<ResultRecord>* out, std::string* error);

// Sends the records waiting in the spool for the server `uri` to `server`
// (open), and removes them from the spool once the server has them.
// *sent: how many the server did not have yet; *waiting: how many the
// spool held. A missing spool is an empty one.
bool SendSpool(const std::string& uri, ResultsStore& server, int* sent, int* waiting,
               std::string* error);

class Recorder {
 public:
  // What the recorder has to say (the store refused, records wait in the
  // spool): told once each, on the writer's thread.
  using Notice = std::function<void(const std::string& text)>;

  // The most the queue holds while the writer is held up (a slow disk, a
  // server that does not answer); past it a record for a server goes to
  // the spool at once, and one for a file is not written (told once).
  static constexpr size_t kMaxQueuedBytes = 16u << 20;
  // How long a program's end waits for the store before what is left goes
  // to the spool (a server's records) or is told as not written.
  static constexpr std::chrono::seconds kCloseLimit{5};

  // The writer starts with the first Append and opens the store then (and
  // sends what waits in a server's spool); disabled settings record nothing.
  Recorder(RecorderSettings settings, Notice notice);
  // Writes what is queued, then ends the writer.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool Enabled() const { return settings_.enabled; }
  const std::string& Station() const { return settings_.station; }

  // Queues a finished record (station and program version filled in when
  // empty). Returns at once; the writer takes it.
  void Append(ResultRecord record);
  // Writes everything queued and ends the writer; later records are dropped.
  void Close();
  // The same, waiting for the writer at most `limit` or until StopWaiting().
  // False when the writer had not finished: what it had not written goes to
  // the spool (a server's records) or is told as not written (a file's),
  // and the writer is left to end on its own, with nothing more to say.
  bool Close(std::chrono::milliseconds limit);
  // Ends a Close(limit) wait at once (Ctrl+C); its notice then says the
  // wait was cut short. Safe from any thread.
  void StopWaiting();

 private:
  struct State;

  RecorderSettings settings_;
  std::shared_ptr<State> state_;
};

}  // namespace qel::results
