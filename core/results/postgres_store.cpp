// The shared store: a PostgreSQL server reached through libpq. Texts are
// stored as bytea, sent as binary parameters, so that any bytes a device
// name or a script field holds (NUL, bytes that are not UTF-8) come back
// as they went in. Each batch of records is one transaction; a record id
// stored already makes its insert a no-op. libpq's password file, service
// file and TLS settings apply as the connection URI leaves them.
#include "core/results/results_store.h"

#ifdef QEL_HAVE_LIBPQ

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "core/results/store_location.h"
#include "core/results/store_schema.h"

namespace qel::results {
namespace {

// How long a connection attempt may take unless the URI says otherwise.
constexpr const char* kConnectTimeoutSeconds = "10";
// The advisory lock that makes the schema's creation and migration one at
// a time across stations.
constexpr const char* kSchemaLock = "SELECT pg_advisory_lock(7265726)";
// Schema releases the lock after MakeSchema whatever MakeSchema returned. The key must be the same
// as kSchemaLock's.
constexpr const char* kSchemaUnlock = "SELECT pg_advisory_unlock(7265726)";

// Numbered placeholder for libpq parameters: 3 gives "$3".
std::string Placeholder(int n) {
  return "$" + std::to_string(n);
}

// Owns one PGresult and clears it on destruction, so every early return below frees its result.
// Copying is deleted so that no two owners clear the same result.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return result_; }
  // Success covers both a statement that returns no rows (BEGIN, INSERT) and one that returns rows
  // (SELECT). Every other status is a failure.
  bool Ok() const {
    const ExecStatusType s = PQresultStatus(result_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }

 private:
  PGresult* result_;
};

// A bytea column in text form ("\x6869") back to its bytes.
std::string FromHex(const char* text, int length) {
  std::string out;
  // A value that does not start with \x is returned unchanged, which covers any value shorter than
  // two bytes.
  if (length < 2 || text[0] != '\\' || text[1] != 'x')
    return std::string(text, static_cast<size_t>(length));
  out.reserve(static_cast<size_t>(length - 2) / 2);
  // Upper-case and lower-case letters both map to 10–15; anything below 'A' is taken as a decimal
  // digit.
  auto nibble = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
  // Each pair of digits after \x gives one byte: "\x41ff" gives the two bytes 0x41 and 0xff. A
  // trailing odd digit is dropped, so "\x414" gives one byte.
  for (int i = 2; i + 1 < length; i += 2) {
    out.push_back(static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return out;
}

// Parameters: texts go as binary bytea, numbers as text.
class Params {
 public:
  // The three vectors stay parallel with one entry per parameter, so the nth Add becomes $n. Bytes
  // marks a value binary (format 1) and Number marks it text (format 0).
  void Bytes(const std::string& value) { Add(value, 1); }
  void Number(const std::string& value) { Add(value, 0); }
  int Count() const { return static_cast<int>(values_.size()); }
  // The pointers are rebuilt on each call because values_ may have reallocated since the last Add.
  // They hold only until the next Add or Clear.
  const char* const* Values() {
    pointers_.clear();
    for (const std::string& v : values_) pointers_.push_back(v.data());
    return pointers_.data();
  }
  const int* Lengths() const { return lengths_.data(); }
  const int* Formats() const { return formats_.data(); }
  // pointers_ is not cleared here; Values rebuilds it before each use.
  void Clear() {
    values_.clear();
    lengths_.clear();
    formats_.clear();
  }

 private:
  void Add(const std::string& value, int format) {
    values_.push_back(value);
    lengths_.push_back(static_cast<int>(value.size()));
    formats_.push_back(format);
  }
  std::vector<std::string> values_;
  std::vector<const char*> pointers_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// A ResultsStore over one libpq connection. Open must succeed before Append, Query or Remove is
// used. Interrupt is the method built to be called from another thread, and it touches only what
// interruptMutex_ guards.
class PostgresStore final : public ResultsStore {
 public:
  explicit PostgresStore(std::string uri) : uri_(std::move(uri)) {
    // The pipe lets Interrupt wake Connect's poll. When the pipe cannot be made, both ends stay -1
    // and Connect polls the socket alone.
    if (::pipe(wake_) != 0) {
      wake_[0] = wake_[1] = -1;
    } else {
      // Close-on-exec keeps child processes from inheriting the pipe. Non-blocking means
      // Interrupt's write never waits on a full pipe.
      for (const int fd : wake_) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
      }
    }
  }
  ~PostgresStore() override {
    {
      // socket_ is cleared under the lock before PQfinish, so an Interrupt running at the same
      // time cannot shut down a socket that is being closed.
      std::lock_guard<std::mutex> lock(interruptMutex_);
      socket_ = -1;
    }
    PQfinish(conn_);
    for (const int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(interruptMutex_);
    interrupted_ = true;
    // The byte makes wake_[0] readable, so Connect's poll returns. A write that fails on a full
    // pipe costs nothing, because the flag is already set.
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
    }
    // A statement waiting for its answer sees the connection end.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }

  OpenResult Open(std::string* error) override {
    // The URI as given; a connect time-out unless it names one.
    // (what the URI names comes after the defaults, so it wins).
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    // expand_dbname=1 makes libpq read the URI in the dbname slot as a whole connection string.
    const char* values[] = {kConnectTimeoutSeconds, "qelterm", uri_.c_str(), nullptr};
    // This only begins a non-blocking connection; Connect drives it to completion.
    conn_ = PQconnectStartParams(keys, values, /*expand_dbname=*/1);
    if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD || !Connect()) {
      *error = "cannot reach the results server '" + MaskedLocation(uri_) + "': " + Message();
      return OpenResult::Unreachable;
    }
    {
      std::lock_guard<std::mutex> lock(interruptMutex_);
      // An Interrupt that arrived after Connect's last check still ends Open here, before socket_
      // is published.
      if (interrupted_) {
        *error = "cannot reach the results server '" + MaskedLocation(uri_) +
                 "': the wait for it was ended";
        return OpenResult::Unreachable;
      }
      // From here on, Interrupt can shut this socket down to end a statement that is waiting.
      socket_ = PQsocket(conn_);
    }
    // The server's notices ("already exists, skipping") are not the user's
    // business; its errors come back with each statement.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    return Schema(error);
  }

  bool Append(const std::vector<ResultRecord>& records, int* added, std::string* error) override {
    *added = 0;
    // An empty batch opens no transaction and adds nothing.
    if (records.empty()) return true;
    if (!Exec("BEGIN", error)) return false;
    // The column list and placeholders follow schema::Columns() order with id first. With three
    // schema columns this gives "id, a, b, c" and "$1, $2, $3, $4".
    std::string columns = "id";
    std::string values = "$1";
    int n = 1;
    for (const schema::Column& c : schema::Columns()) {
      columns += std::string(", ") + c.name;
      values += ", " + Placeholder(++n);
    }
    const std::string insert = "INSERT INTO qel_records (" + columns + ") VALUES (" + values +
                               ") ON CONFLICT (id) DO NOTHING";
    const std::string field =
        "INSERT INTO qel_fields (record_id, position, name, value) VALUES ($1, $2, $3, $4)";
    Params p;
    for (const ResultRecord& record : records) {
      p.Clear();
      p.Bytes(record.id);
      // Values come in schema::Columns() order. Text columns are sent as bytea; Integer and Real
      // are sent as text for the server to convert.
      const std::vector<std::string> v = schema::RecordValues(record);
      for (size_t i = 0; i < v.size(); ++i) {
        if (schema::Columns()[i].kind == schema::Column::Text) {
          p.Bytes(v[i]);
        } else {
          p.Number(v[i]);
        }
      }
      Result r(Run(insert, p));
      if (!r.Ok()) return Rollback("cannot add a record to", error);
      // PQcmdTuples is "0" when ON CONFLICT skipped an id that is already stored. That record is
      // not counted in *added, and its fields are not inserted again.
      if (std::string(PQcmdTuples(r.get())) != "1") continue;  // sent before
      ++*added;
      // A field's position is its index in the record, so (record_id, position) is unique within
      // each record.
      for (size_t i = 0; i < record.fields.size(); ++i) {
        p.Clear();
        p.Bytes(record.id);
        p.Number(std::to_string(i));
        p.Bytes(record.fields[i].name);
        p.Bytes(record.fields[i].value);
        Result f(Run(field, p));
        if (!f.Ok()) return Rollback("cannot add a record's field to", error);
      }
    }
    // The batch becomes visible only at commit. A failed insert earlier has already rolled back
    // every record of the batch.
    return Exec("COMMIT", error);
  }

  bool Query(const ResultsQuery& query, std::vector<ResultRecord>* out,
             std::string* error) override {
    out->clear();
    std::vector<std::string> params;
    std::string select = "SELECT id";
    for (const schema::Column& c : schema::Columns()) select += std::string(", ") + c.name;
    // schema::Conditions is given Placeholder and a start of 1 and fills params. Each param is
    // then sent as bytea.
    std::string from = " FROM qel_records" + schema::Conditions(query, Placeholder, 1, &params) +
                       " ORDER BY started DESC, id DESC";
    // A limit of 0 or less reads every matching record.
    if (query.limit > 0) from += " LIMIT " + std::to_string(query.limit);
    Params p;
    for (const std::string& v : params) p.Bytes(v);
    Result records(Run(select + from, p));
    if (!records.Ok()) {
      *error = "cannot read the results server '" + MaskedLocation(uri_) + "': " + Message();
      return false;
    }
    // index maps each id to its position in *out, so the second query can attach each field to its
    // record.
    std::map<std::string, size_t> index;
    const int rows = PQntuples(records.get());
    out->reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
      ResultRecord r;
      r.id = Value(records.get(), row, 0, true);
      for (size_t i = 0; i < schema::Columns().size(); ++i) {
        // Result column i + 1 holds schema column i, because the select lists the schema columns
        // after id.
        schema::SetRecordValue(&r, i,
                               Value(records.get(), row, static_cast<int>(i) + 1,
                                     schema::Columns()[i].kind == schema::Column::Text));
      }
      index[r.id] = out->size();
      out->push_back(std::move(r));
    }
    // The same conditions, order and limit, used as a subquery with the same params, pick out the
    // fields of the records just read. Ordering by position keeps each record's fields in their
    // stored order.
    Result fields(
        Run("SELECT record_id, name, value FROM qel_fields WHERE record_id IN (SELECT id" + from +
                ") ORDER BY record_id, position",
            p));
    if (!fields.Ok()) {
      *error = "cannot read the results server '" + MaskedLocation(uri_) + "': " + Message();
      return false;
    }
    for (int row = 0; row < PQntuples(fields.get()); ++row) {
      auto it = index.find(Value(fields.get(), row, 0, true));
      // A field whose record id is not among the records read is skipped.
      if (it != index.end()) {
        (*out)[it->second].fields.push_back(
            {Value(fields.get(), row, 1, true), Value(fields.get(), row, 2, true)});
      }
    }
    return true;
  }

  bool Remove(const std::vector<std::string>& ids, std::string* error) override {
    // The whole list is one transaction, so any failure rolls back every delete. An id that is not
    // stored deletes nothing and still succeeds.
    if (!Exec("BEGIN", error)) return false;
    Params p;
    for (const std::string& id : ids) {
      p.Clear();
      p.Bytes(id);
      Result f(Run("DELETE FROM qel_fields WHERE record_id = $1", p));
      // Both deletes run before either result is checked, and the fields go first.
      Result r(Run("DELETE FROM qel_records WHERE id = $1", p));
      if (!f.Ok() || !r.Ok()) return Rollback("cannot remove a record from", error);
    }
    return Exec("COMMIT", error);
  }

  int FoundVersion() const override { return foundVersion_; }

 private:
  // The connection's own steps, waiting on its socket and on Interrupt,
  // within the connect time-out the connection names (libpq's own wait
  // would not end on Interrupt).
  bool Connect() {
    // seconds stays 0 when the connection has no connect_timeout, and then the wait has no end.
    int seconds = 0;
    if (PQconninfoOption* options = PQconninfo(conn_)) {
      for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) == "connect_timeout" && o->val != nullptr) {
          seconds = std::atoi(o->val);
        }
      }
      PQconninfoFree(options);
    }
    // As libpq: a time-out below 2 s is 2 s, none (0) waits for ever.
    if (seconds > 0 && seconds < 2) seconds = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The connect-poll loop begins as if libpq had asked to write: wait until the socket is
    // writable, then call PQconnectPoll.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    for (;;) {
      if (status == PGRES_POLLING_OK) return true;
      if (status == PGRES_POLLING_FAILED) return false;
      int waitMs = -1;
      if (seconds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          timedOut_ = true;
          return false;
        }
        // Each poll waits at most an hour, which keeps the millisecond count within int. The loop
        // then computes the time left again: 10 s left gives 10000 ms.
        waitMs = static_cast<int>(std::min<int64_t>(left.count(), 1000 * 3600));
      }
      // The socket is watched in the direction libpq last asked for, alongside the wake pipe's
      // read end.
      pollfd fds[2] = {{PQsocket(conn_),
                        static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
                       {wake_[0], POLLIN, 0}};
      // Without the pipe only the socket is polled, so an Interrupt is seen only after the next
      // socket event or when the wait runs out.
      const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, waitMs);
      {
        std::lock_guard<std::mutex> lock(interruptMutex_);
        // The flag is checked after every wake and before the socket's state, so an Interrupt ends
        // the attempt even when the socket is also ready.
        if (interrupted_) return false;
      }
      if (ready < 0 && errno != EINTR) return false;
      // Only an event on the socket advances the connection. A timeout, EINTR or a wake from the
      // pipe alone just loops.
      if (ready > 0 && fds[0].revents != 0) status = PQconnectPoll(conn_);
    }
  }

  // An Interrupt is reported first, then Connect's time-out, then libpq's last error with trailing
  // newlines and spaces removed.
  std::string Message() const {
    {
      std::lock_guard<std::mutex> lock(interruptMutex_);
      if (interrupted_) return "the wait for it was ended";
    }
    if (timedOut_) return "no answer within the connect time-out";
    // conn_ is null only when PQconnectStartParams could not allocate a connection.
    std::string text = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // libpq names the connection's parameters, never the password; the
    // URI is masked all the same should a message ever quote it.
    return MaskedLocation(text);
  }

  // Null parameter types let the server infer each type from the statement. The final 0 asks for
  // text results, which is why bytea columns come back as \x hex for FromHex.
  PGresult* Run(const std::string& sql, Params& p) {
    return PQexecParams(conn_, sql.c_str(), p.Count(), nullptr, p.Values(), p.Lengths(),
                        p.Formats(), 0);
  }

  // bytes selects FromHex for bytea columns; numeric columns are already plain text.
  static std::string Value(PGresult* result, int row, int column, bool bytes) {
    const char* text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    return bytes ? FromHex(text, length) : std::string(text, static_cast<size_t>(length));
  }

  // error may be null for best-effort statements (ROLLBACK, unlock), whose failure is then silent.
  bool Exec(const std::string& sql, std::string* error) {
    Result r(PQexec(conn_, sql.c_str()));
    if (r.Ok()) return true;
    if (error != nullptr) {
      *error = "the results server '" + MaskedLocation(uri_) + "': " + Message();
    }
    return false;
  }

  // Message is read before ROLLBACK, so *error describes the statement that failed rather than the
  // rollback.
  bool Rollback(const std::string& what, std::string* error) {
    *error = what + " the results server '" + MaskedLocation(uri_) + "': " + Message();
    Exec("ROLLBACK", nullptr);
    return false;
  }

  // Text, and any kind other than Integer or Real, maps to bytea.
  static const char* Type(schema::Column::Kind kind) {
    return kind == schema::Column::Integer ? "bigint"
           : kind == schema::Column::Real  ? "double precision"
                                           : "bytea";
  }

  // One station at a time (an advisory lock) creates or migrates the
  // schema; a station whose role may only read and add records finds it
  // made and goes on.
  OpenResult Schema(std::string* error) {
    int version = 0;
    // ReadVersion gives 0 for a server that has no qel_schema table.
    if (!ReadVersion(&version, error)) return OpenResult::Failed;
    foundVersion_ = version;
    // A newer schema is reported and left untouched.
    if (version > kSchemaVersion) {
      *error = "the results server '" + MaskedLocation(uri_) + "' has schema version " +
               std::to_string(version) + ", newer than this program's " +
               std::to_string(kSchemaVersion) + " (written by a newer QELTerm)";
      return OpenResult::Newer;
    }
    // Equal versions need neither the lock nor any write, so a role that may only read and add
    // records never tries to create anything.
    if (version == kSchemaVersion) return OpenResult::Ok;
    // Made or migrated under the lock, in a transaction begun once it is
    // held (so that it sees what another station made meanwhile), after
    // looking again.
    if (!Exec(kSchemaLock, error)) return OpenResult::Failed;
    const OpenResult result = MakeSchema(error);
    // The unlock runs on every outcome with its error ignored, so a failed creation does not keep
    // other stations waiting on the lock.
    Exec(kSchemaUnlock, nullptr);
    return result;
  }

  bool ReadVersion(int* version, std::string* error) {
    *version = 0;
    Result exists(PQexec(conn_, "SELECT to_regclass('qel_schema') IS NOT NULL"));
    if (!exists.Ok()) {
      *error = "the results server '" + MaskedLocation(uri_) + "': " + Message();
      return false;
    }
    // to_regclass gives null for a missing table, so the first byte is 't' only when qel_schema
    // exists; otherwise version stays 0.
    if (PQgetvalue(exists.get(), 0, 0)[0] != 't') return true;
    Result read(PQexec(conn_, "SELECT max(version) FROM qel_schema"));
    if (!read.Ok()) {
      *error = "the results server '" + MaskedLocation(uri_) + "': " + Message();
      return false;
    }
    *version = std::atoi(PQgetvalue(read.get(), 0, 0));
    return true;
  }

  OpenResult MakeSchema(std::string* error) {
    // The version is read again inside this transaction, which is taken under the lock, because
    // another station may have made or migrated the schema since Schema's first read.
    if (!Exec("BEGIN", error)) return OpenResult::Failed;
    int version = 0;
    if (!ReadVersion(&version, error)) return Fail(error);
    if (version > kSchemaVersion) {
      Exec("ROLLBACK", nullptr);
      *error = "the results server '" + MaskedLocation(uri_) + "' has schema version " +
               std::to_string(version) + ", newer than this program's " +
               std::to_string(kSchemaVersion) + " (written by a newer QELTerm)";
      return OpenResult::Newer;
    }
    bool ok = true;
    // Version 0 creates both tables with every current column and inserts the single version row.
    if (version == 0) {
      std::string create = "CREATE TABLE qel_records (id bytea PRIMARY KEY";
      for (const schema::Column& c : schema::Columns()) {
        create += std::string(", ") + c.name + " " + Type(c.kind);
      }
      create += ")";
      ok = Exec("CREATE TABLE qel_schema (version integer NOT NULL)", error) &&
           Exec(create, error) &&
           Exec("INSERT INTO qel_schema (version) VALUES (" + std::to_string(kSchemaVersion) + ")",
                error);
    } else if (version < kSchemaVersion) {
      for (const schema::Column& c : schema::Columns()) {
        // Only columns newer than the version found are added: with version 2 found, a column
        // whose since is 3 is added and one whose since is 2 is not. IF NOT EXISTS passes over a
        // column already present.
        if (ok && c.since > version) {
          ok = Exec(std::string("ALTER TABLE qel_records ADD COLUMN IF NOT EXISTS ") + c.name +
                        " " + Type(c.kind),
                    error);
        }
      }
      ok = ok && Exec("UPDATE qel_schema SET version = " + std::to_string(kSchemaVersion), error);
    }
    // The fields table and the indexes are created on every path, including a fresh schema and a
    // migration. IF NOT EXISTS turns each into a no-op when it is already present.
    ok = ok &&
         Exec(
             "CREATE TABLE IF NOT EXISTS qel_fields (record_id bytea NOT NULL, position integer "
             "NOT NULL, name bytea, value bytea, PRIMARY KEY (record_id, position))",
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
    if (!ok) return Fail(error);
    return Exec("COMMIT", error) ? OpenResult::Ok : OpenResult::Failed;
  }

  OpenResult Fail(std::string* error) {
    // An error already set by a failed Exec is kept; a message is filled in only when none was
    // set.
    if (error->empty()) *error = "the results server '" + MaskedLocation(uri_) + "': " + Message();
    Exec("ROLLBACK", nullptr);
    return OpenResult::Failed;
  }

  std::string uri_;
  PGconn* conn_ = nullptr;
  // The version read at Open: 0 before Open or on a server with no schema, and kept even when it
  // is newer than this program's.
  int foundVersion_ = 0;
  // Set only by Connect when its deadline passes, and read by Message.
  bool timedOut_ = false;
  // Interrupt's side: its flag, the pipe that wakes Connect, and the
  // connected socket it shuts down (-1 before and after the connection).
  mutable std::mutex interruptMutex_;
  bool interrupted_ = false;
  int wake_[2] = {-1, -1};
  int socket_ = -1;
};

}  // namespace

// Returns a store that is not yet open; callers Open it before any other call.
std::unique_ptr<ResultsStore> MakePostgresStore(const std::string& uri) {
  return std::make_unique<PostgresStore>(uri);
}

bool PostgresAvailable() {
  return true;
}

}  // namespace qel::results

#else

namespace qel::results {

// Without libpq, no store can be made; MakeStore checks PostgresAvailable first and reports the
// missing client itself.
std::unique_ptr<ResultsStore> MakePostgresStore(const std::string&) {
  return nullptr;
}

bool PostgresAvailable() {
  return false;
}

}  // namespace qel::results

#endif
