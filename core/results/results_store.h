#pragma once
// Where records are kept: an embedded SQLite file, or a PostgreSQL server
// that several stations share. Both take every value as a statement
// parameter, never as SQL text, and write each batch of records in one
// transaction, so a store holds whole records only, whatever stops it.

#include <memory>
#include <string>
#include <vector>

#include "core/results/result_record.h"

namespace qel::results {

// The schema this program writes. An older store is brought up to it when
// opened; a newer one is refused (an older program cannot know its rules).
inline constexpr int kSchemaVersion = 2;

// Which records to read back, newest first.
struct ResultsQuery {
  std::string since;  // stored time form (ParseTime), inclusive; empty: no bound
  std::string until;  // exclusive
  std::string device;
  std::string station;
  std::string fileSha256;
  bool failedOnly = false;  // failed and cancelled
  int limit = 0;            // 0: all
};

// How Open went: the program goes on without recording after a failure, so
// it needs to know which kind it was.
enum class OpenResult {
  Ok,
  Unreachable,  // the server could not be reached (records go to the spool)
  Newer,        // the store's schema is newer than this program's
  Failed,       // anything else: the file cannot be made, the login is refused
};

class ResultsStore {
 public:
  virtual ~ResultsStore() = default;
  // Opens (creates) the store, creating or migrating its schema.
  virtual OpenResult Open(std::string* error) = 0;
  // Adds the records in one transaction; a record whose id is stored
  // already is left as it is. *added: how many were new.
  virtual bool Append(const std::vector<ResultRecord>& records, int* added, std::string* error) = 0;
  virtual bool Query(const ResultsQuery& query, std::vector<ResultRecord>* out,
                     std::string* error) = 0;
  // The spool's side: the oldest records (at most `limit`), and their
  // removal once the server has them.
  virtual bool Remove(const std::vector<std::string>& ids, std::string* error) = 0;
  // The schema version found when the store was opened (before migrating).
  virtual int FoundVersion() const = 0;
  // Ends a wait of Open, Append or Query in another thread at once (a
  // server that takes the connection and never answers): the call fails,
  // and so does every later one. Safe from any thread while the store
  // lives; a store that never waits on a peer does nothing.
  virtual void Interrupt() {}
};

// A SQLite file (made with its folder when missing), or null in a build
// without SQLite.
std::unique_ptr<ResultsStore> MakeSqliteStore(const std::string& path);
// A PostgreSQL connection URI, or null in a build without libpq.
std::unique_ptr<ResultsStore> MakePostgresStore(const std::string& uri);
bool SqliteAvailable();
bool PostgresAvailable();

}  // namespace qel::results
