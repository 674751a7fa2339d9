// The embedded store: one SQLite file in write-ahead-log mode. Each batch
// of records is one transaction, so a writer killed mid-write leaves the
// file with whole records only; readers and a second writer wait up to
// kBusyMs for the file instead of failing.
#include "core/results/results_store.h"

#ifdef QEL_HAVE_SQLITE

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "core/app/file_kind.h"
#include "core/results/store_schema.h"

namespace qel::results {
namespace {

// How long, in milliseconds, SQLite's busy handler retries a locked file before a statement fails
// with SQLITE_BUSY.
constexpr int kBusyMs = 10000;

// Builds SQLite's numbered parameter text, so 3 gives "?3". It is passed to schema::Conditions so
// the WHERE clause uses the same numbers as the binding loops.
std::string Placeholder(int n) {
  return "?" + std::to_string(n);
}

// Owns one prepared statement and finalizes it on every return path, including the early returns
// of Append, Query and Remove. A failed prepare leaves it null, which operator bool reports and
// which sqlite3_finalize accepts as a no-op.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound even though
  // it is gone before the step.
  void Text(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  // Reading through the blob accessor keeps the text's full length. SQLite renders an INTEGER or
  // REAL value as text here, and a NULL (a column added by migration and never written) gives a
  // null pointer, returned as an empty string.
  std::string Column(int index) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
    const int length = sqlite3_column_bytes(stmt_, index);
    return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(length));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteStore final : public ResultsStore {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)) {}
  ~SqliteStore() override { sqlite3_close(db_); }

  // Checks the path, makes its folder, opens the file, sets locking and durability, then builds or
  // migrates the schema. Each failure returns Failed with a message in *error; only Schema returns
  // Newer. No other call works until this one succeeds, because they all use db_.
  OpenResult Open(std::string* error) override {
    // A folder, a device or a FIFO is never opened as a database: SQLite
    // would wait on a FIFO and write its header over a device.
    struct stat st {};
    // A failing stat (the file does not exist yet) falls through, so the file is created below.
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *error = "the results store '" + PrintableName(path_) + "' is " + NotRegularText(st.st_mode);
      return OpenResult::Failed;
    }
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    std::error_code ec;
    // An empty parent means a bare file name in the current folder, which needs no folder made.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
      *error =
          "cannot make the folder '" + folder.string() + "' for the results store: " + ec.message();
      return OpenResult::Failed;
    }
    // Even on failure SQLite sets db_ to a handle carrying the error text, except when it cannot
    // allocate one, which is the case Error reports as out of memory. The destructor closes the
    // handle either way.
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      *error = Error("cannot open");
      return OpenResult::Failed;
    }
    sqlite3_busy_timeout(db_, kBusyMs);
    // WAL lets readers go on while a writer commits. synchronous FULL syncs the log at every
    // commit, so a committed batch is on disk when Append returns.
    if (!Exec("PRAGMA journal_mode=WAL", error) || !Exec("PRAGMA synchronous=FULL", error)) {
      return OpenResult::Failed;
    }
    return Schema(error);
  }

  // Builds one INSERT for the id plus every schema column; with 22 columns the placeholders run
  // from ?1 to ?23. Each record is inserted, and its fields are inserted only when the record is
  // new. Any failed step rolls back the whole batch.
  bool Append(const std::vector<ResultRecord>& records, int* added, std::string* error) override {
    *added = 0;
    // An empty batch opens no transaction, and *added stays 0.
    if (records.empty()) return true;
    // IMMEDIATE takes the write lock now, so a second writer waits here in the busy handler
    // instead of failing partway through a batch.
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    std::string columns = "id";
    std::string values = "?1";
    int n = 1;
    for (const schema::Column& c : schema::Columns()) {
      columns += std::string(", ") + c.name;
      values += ", " + Placeholder(++n);
    }
    Statement insert(db_, "INSERT INTO qel_records (" + columns + ") VALUES (" + values +
                              ") ON CONFLICT (id) DO NOTHING");
    Statement field(db_,
                    "INSERT INTO qel_fields (record_id, position, name, value) "
                    "VALUES (?1, ?2, ?3, ?4)");
    if (!insert || !field) return Rollback("cannot prepare the insert", error);
    for (const ResultRecord& record : records) {
      // Reset makes the statement runnable again; every parameter is bound anew below, so no value
      // from the previous record is left behind.
      sqlite3_reset(insert.get());
      insert.Text(1, record.id);
      const std::vector<std::string> v = schema::RecordValues(record);
      // Values start at parameter 2 because ?1 is the id. Value i belongs to column i and is
      // converted by that column's kind in Bind.
      for (size_t i = 0; i < v.size(); ++i) Bind(insert, static_cast<int>(i) + 2, i, v[i]);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) return Rollback("cannot add a record", error);
      // DO NOTHING on an id that is already stored changes no row. Its fields are skipped too,
      // which keeps the stored fields as they were and avoids a (record_id, position) conflict.
      if (sqlite3_changes(db_) == 0) continue;  // sent before
      ++*added;
      for (size_t i = 0; i < record.fields.size(); ++i) {
        sqlite3_reset(field.get());
        field.Text(1, record.id);
        sqlite3_bind_int64(field.get(), 2, static_cast<sqlite3_int64>(i));
        field.Text(3, record.fields[i].name);
        field.Text(4, record.fields[i].value);
        if (sqlite3_step(field.get()) != SQLITE_DONE) {
          return Rollback("cannot add a record's field", error);
        }
      }
    }
    // A failed COMMIT leaves the transaction open, so it is rolled back to release the write lock.
    // The commit's error stays in *error because the rollback gets no error pointer.
    if (!Exec("COMMIT", error)) {
      Exec("ROLLBACK", nullptr);
      return false;
    }
    return true;
  }

  // Reads the matching records with one statement, then their fields with a second that repeats
  // the same FROM, conditions and limit as a subquery, so it picks the fields of exactly those
  // records. The same parameters are bound to both by number.
  bool Query(const ResultsQuery& query, std::vector<ResultRecord>* out,
             std::string* error) override {
    out->clear();
    std::vector<std::string> params;
    std::string select = "SELECT id";
    for (const schema::Column& c : schema::Columns()) select += std::string(", ") + c.name;
    std::string from = " FROM qel_records" + schema::Conditions(query, Placeholder, 1, &params) +
                       " ORDER BY started DESC, id DESC";
    if (query.limit > 0) from += " LIMIT " + std::to_string(query.limit);
    Statement records(db_, select + from);
    if (!records) {
      *error = Error("cannot read");
      return false;
    }
    for (size_t i = 0; i < params.size(); ++i) records.Text(static_cast<int>(i) + 1, params[i]);
    // Maps each id to its place in *out, so each field row can be attached to its record.
    std::map<std::string, size_t> index;
    int rc = 0;
    while ((rc = sqlite3_step(records.get())) == SQLITE_ROW) {
      ResultRecord r;
      r.id = records.Column(0);
      // Column i+1 of the row holds schema column i, because the id is column 0.
      for (size_t i = 0; i < schema::Columns().size(); ++i) {
        schema::SetRecordValue(&r, i, records.Column(static_cast<int>(i) + 1));
      }
      index[r.id] = out->size();
      out->push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) {
      *error = Error("cannot read");
      return false;
    }
    Statement fields(db_,
                     "SELECT record_id, name, value FROM qel_fields WHERE record_id IN "
                     "(SELECT id" +
                         from + ") ORDER BY record_id, position");
    if (!fields) {
      *error = Error("cannot read");
      return false;
    }
    for (size_t i = 0; i < params.size(); ++i) fields.Text(static_cast<int>(i) + 1, params[i]);
    while ((rc = sqlite3_step(fields.get())) == SQLITE_ROW) {
      auto it = index.find(fields.Column(0));
      if (it != index.end()) {
        (*out)[it->second].fields.push_back({fields.Column(1), fields.Column(2)});
      }
    }
    if (rc != SQLITE_DONE) {
      *error = Error("cannot read");
      return false;
    }
    return true;
  }

  // Deletes each id's fields and then its row, all in one transaction, so either every listed
  // record goes or none does. An id that is not stored deletes nothing and is not an error.
  bool Remove(const std::vector<std::string>& ids, std::string* error) override {
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    Statement fields(db_, "DELETE FROM qel_fields WHERE record_id = ?1");
    Statement records(db_, "DELETE FROM qel_records WHERE id = ?1");
    if (!fields || !records) return Rollback("cannot prepare the removal", error);
    for (const std::string& id : ids) {
      sqlite3_reset(fields.get());
      sqlite3_reset(records.get());
      fields.Text(1, id);
      records.Text(1, id);
      if (sqlite3_step(fields.get()) != SQLITE_DONE || sqlite3_step(records.get()) != SQLITE_DONE) {
        return Rollback("cannot remove a sent record", error);
      }
    }
    if (!Exec("COMMIT", error)) {
      Exec("ROLLBACK", nullptr);
      return false;
    }
    return true;
  }

  int FoundVersion() const override { return foundVersion_; }

 private:
  // Produces text like "<what> the results store '<path>': <SQLite's last error>". db_ is null
  // only when open could not allocate a handle.
  std::string Error(const std::string& what) const {
    return what + " the results store '" + path_ +
           "': " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  }

  // Runs SQL that takes no parameters and returns no rows; the text is fixed or built only from
  // schema column names and program constants. A null error pointer lets a rollback after an
  // earlier failure keep the first message.
  bool Exec(const std::string& sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error != nullptr) {
      *error = "the results store '" + path_ + "': " + (message != nullptr ? message : "failed");
    }
    sqlite3_free(message);
    return false;
  }

  // The error text is taken before ROLLBACK so it describes the failed statement, not the
  // rollback. It reads, for example, "cannot add a record in the results store '...': ...".
  bool Rollback(const std::string& what, std::string* error) {
    *error = Error(what + " in");
    Exec("ROLLBACK", nullptr);
    return false;
  }

  // Parses the decimal text from RecordValues so numbers are stored as INTEGER or REAL, not text;
  // for example, seconds "1.500" is bound as 1.5.
  void Bind(Statement& s, int index, size_t column, const std::string& value) {
    switch (schema::Columns()[column].kind) {
      case schema::Column::Integer:
        sqlite3_bind_int64(s.get(), index, std::stoll(value));
        break;
      case schema::Column::Real:
        sqlite3_bind_double(s.get(), index, std::stod(value));
        break;
      case schema::Column::Text:
        s.Text(index, value);
        break;
    }
  }

  static const char* Type(schema::Column::Kind kind) {
    return kind == schema::Column::Integer ? "INTEGER"
           : kind == schema::Column::Real  ? "REAL"
                                           : "TEXT";
  }

  // Creates the tables of a new store, brings an older one up to
  // kSchemaVersion, refuses a newer one. One transaction: two programs
  // opening a new store at once make it once.
  OpenResult Schema(std::string* error) {
    // IMMEDIATE makes a second program opening at the same moment wait here until this one
    // commits; it then finds the tables already made.
    if (!Exec("BEGIN IMMEDIATE", error)) return OpenResult::Failed;
    int version = 0;
    {
      Statement exists(db_,
                       "SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                       "name='qel_schema'");
      // A store without a qel_schema table is treated as version 0, a new store, and gets every
      // table made.
      if (exists && sqlite3_step(exists.get()) == SQLITE_ROW &&
          sqlite3_column_int(exists.get(), 0) > 0) {
        Statement read(db_, "SELECT max(version) FROM qel_schema");
        if (read && sqlite3_step(read.get()) == SQLITE_ROW) {
          version = sqlite3_column_int(read.get(), 0);
        }
      }
    }
    // Set before the newer check, so FoundVersion reports the version in every case.
    foundVersion_ = version;
    if (version > kSchemaVersion) {
      // Rolled back before returning, so the file is left unchanged and unlocked.
      Exec("ROLLBACK", nullptr);
      *error = "the results store '" + path_ + "' has schema version " + std::to_string(version) +
               ", newer than this program's " + std::to_string(kSchemaVersion) +
               " (written by a newer QELTerm)";
      return OpenResult::Newer;
    }
    bool ok = true;
    if (version == 0) {
      std::string create = "CREATE TABLE qel_records (id TEXT PRIMARY KEY NOT NULL";
      for (const schema::Column& c : schema::Columns()) {
        create += std::string(", ") + c.name + " " + Type(c.kind);
      }
      create += ")";
      ok = Exec("CREATE TABLE qel_schema (version INTEGER NOT NULL)", error) &&
           Exec(create, error) &&
           Exec("INSERT INTO qel_schema (version) VALUES (" + std::to_string(kSchemaVersion) + ")",
                error);
    } else if (version < kSchemaVersion) {
      for (const schema::Column& c : schema::Columns()) {
        // Adds only the columns newer than the found version; a version-1 store gets the six
        // version-2 columns from parent_id to by_id. After the first failure no further ALTER
        // runs.
        if (ok && c.since > version) {
          ok =
              Exec(std::string("ALTER TABLE qel_records ADD COLUMN ") + c.name + " " + Type(c.kind),
                   error);
        }
      }
      ok = ok && Exec("UPDATE qel_schema SET version = " + std::to_string(kSchemaVersion), error);
    }
    // Runs for every version. IF NOT EXISTS makes these statements no-ops when the objects exist,
    // so an older store gains the fields table and the indexes behind the query filters.
    ok = ok &&
         Exec(
             "CREATE TABLE IF NOT EXISTS qel_fields (record_id TEXT NOT NULL, position INTEGER "
             "NOT NULL, name TEXT, value TEXT, PRIMARY KEY (record_id, position))",
             error) &&
         Exec("CREATE INDEX IF NOT EXISTS qel_records_started ON qel_records (started)", error) &&
         Exec("CREATE INDEX IF NOT EXISTS qel_records_device ON qel_records (device, started)",
              error) &&
         Exec("CREATE INDEX IF NOT EXISTS qel_records_station ON qel_records (station, started)",
              error) &&
         Exec(
             "CREATE INDEX IF NOT EXISTS qel_records_sha256 ON qel_records (file_sha256, "
             "started)",
             error);
    // Any failure undoes the whole transaction, including a partial migration, so the store stays
    // at its old version.
    if (!ok || !Exec("COMMIT", error)) {
      Exec("ROLLBACK", nullptr);
      return OpenResult::Failed;
    }
    return OpenResult::Ok;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  int foundVersion_ = 0;
};

}  // namespace

// Only builds the object; the file is first touched by Open.
std::unique_ptr<ResultsStore> MakeSqliteStore(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

bool SqliteAvailable() {
  return true;
}

}  // namespace qel::results

#else

namespace qel::results {

// A build without SQLite has no store; callers check for null or call SqliteAvailable.
std::unique_ptr<ResultsStore> MakeSqliteStore(const std::string&) {
  return nullptr;
}

bool SqliteAvailable() {
  return false;
}

}  // namespace qel::results

#endif
