// The results store: both stores give back exactly what they were given
// (hostile texts included), filter and order the same way, make a record id
// count once, migrate an older schema and refuse a newer one; a SQLite
// writer killed mid-write leaves whole records; the recorder keeps records
// in the spool while the server is away, and the spool is sent once.

#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/results/recorder.h"
#include "core/results/report_import.h"
#include "core/results/results_store.h"
#include "core/results/store_location.h"
#include "tests/support/postgres_server.h"
#include "tests/support/silent_server.h"
#include "tests/support/temp_dir.h"

namespace qel::results {
namespace {

using namespace std::string_literals;

ResultRecord Sample(const std::string& id, const std::string& started, const std::string& device,
                    const std::string& station = "st1", const std::string& result = "done") {
  ResultRecord r;
  r.id = id;
  r.started = started;
  r.ended = started;
  r.station = station;
  r.programVersion = "0.1.0";
  r.device = device;
  r.operation = "erase-load";
  r.file = "fw.bin";
  r.fileSize = 3000;
  r.fileSha256 = std::string(64, 'a');
  r.result = result;
  r.exitStatus = result == "done" ? 0 : 1;
  r.seconds = 1.25;
  r.bytesDone = 3000;
  return r;
}

// Texts a device name, a script's field or a board's answer may hold.
const std::vector<std::string> kHostile = {
    "it's \"quoted\"",
    "a; DROP TABLE qel_records; --",
    "'); DELETE FROM qel_fields; --",
    "nul\0inside"s,
    "\xff\xfe not UTF-8 \xc3",
    "",
    "\\x41 looks like bytea",
    "tab\tnew\nline\r",
};

// One fixture for both stores: the parameter names the store.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgres") {
      if (test::PostgresServer::FindBinaries().empty())
        GTEST_SKIP() << test::PostgresServer::kMissing;
      std::string error;
      ASSERT_TRUE(server_.Start(&error)) << error;
      location_ = server_.Uri();
    } else {
      location_ = dir_ / "results.sqlite";
    }
  }

  std::unique_ptr<ResultsStore> Open(OpenResult expected = OpenResult::Ok) {
    std::string error;
    auto store = MakeStore(location_, &error);
    EXPECT_NE(store, nullptr) << error;
    if (store == nullptr) return nullptr;
    EXPECT_EQ(store->Open(&error), expected) << error;
    last_error_ = error;
    return store;
  }

  // Raw SQL on the store, as an older or newer program would have left it.
  void Exec(const std::string& sql) {
    if (GetParam() == "postgres") {
      PGconn* conn = PQconnectdb(location_.c_str());
      PGresult* r = PQexec(conn, sql.c_str());
      EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
          << PQerrorMessage(conn);
      PQclear(r);
      PQfinish(conn);
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(location_.c_str(), &db), SQLITE_OK);
      char* message = nullptr;
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
          << (message ? message : "");
      sqlite3_free(message);
      sqlite3_close(db);
    }
  }

  std::string Text() const { return GetParam() == "postgres" ? "bytea" : "TEXT"; }

  test::TempDir dir_;
  test::PostgresServer server_;
  std::string location_;
  std::string last_error_;
};

TEST_P(StoreTest, HostileTextsComeBackExactlyAndASecondSendAddsNothing) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  std::vector<ResultRecord> records;
  for (size_t i = 0; i < kHostile.size(); ++i) {
    ResultRecord r =
        Sample("id" + std::to_string(i), "2026-12-13T10:00:0" + std::to_string(i) + ".000Z",
               kHostile[i], kHostile[(i + 1) % kHostile.size()]);
    r.reason = kHostile[(i + 2) % kHostile.size()];
    r.step = kHostile[(i + 3) % kHostile.size()];
    r.file = kHostile[(i + 4) % kHostile.size()];
    r.identity = {kHostile[i], "0403", "6001", kHostile[(i + 5) % kHostile.size()]};
    r.fields = {{"serial", kHostile[i]}, {"fw_version", kHostile[(i + 6) % kHostile.size()]}};
    records.push_back(r);
  }
  int added = 0;
  std::string error;
  ASSERT_TRUE(store->Append(records, &added, &error)) << error;
  EXPECT_EQ(added, static_cast<int>(records.size()));
  ASSERT_TRUE(store->Append(records, &added, &error)) << error;
  EXPECT_EQ(added, 0);

  std::vector<ResultRecord> back;
  ASSERT_TRUE(store->Query({}, &back, &error)) << error;
  ASSERT_EQ(back.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // Newest first.
    EXPECT_EQ(back[records.size() - 1 - i], records[i]) << "record " << i;
  }
  // A hostile text is a value to compare with, never SQL.
  for (size_t i = 0; i < kHostile.size(); ++i) {
    ResultsQuery query;
    query.device = kHostile[i];
    if (query.device.empty()) continue;  // empty: no filter
    ASSERT_TRUE(store->Query(query, &back, &error)) << error;
    ASSERT_EQ(back.size(), 1u) << i;
    EXPECT_EQ(back[0].id, "id" + std::to_string(i));
  }
}

TEST_P(StoreTest, FiltersChooseTheRecordsNewestFirst) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  std::vector<ResultRecord> records = {
      Sample("a", "2026-12-12T23:59:59.999Z", "/dev/ttyUSB0", "st1"),
      Sample("b", "2026-12-13T00:00:00.000Z", "/dev/ttyUSB1", "st1", "failed"),
      Sample("c", "2026-12-13T10:00:00.000Z", "/dev/ttyUSB0", "st2", "cancelled"),
      Sample("d", "2026-12-14T08:00:00.000Z", "/dev/ttyUSB2", "st2"),
  };
  records[3].fileSha256 = std::string(64, 'b');
  int added = 0;
  std::string error;
  ASSERT_TRUE(store->Append(records, &added, &error)) << error;
  struct Case {
    const char* what;
    ResultsQuery query;
    std::vector<std::string> ids;
  };
  std::string day, next;
  ASSERT_TRUE(ParseTime("2026-12-13", &day));
  ASSERT_TRUE(ParseTime("2026-12-14", &next));
  const Case cases[] = {
      {"all", {}, {"d", "c", "b", "a"}},
      {"since a day", {day, "", "", "", "", false, 0}, {"d", "c", "b"}},
      {"one day", {day, next, "", "", "", false, 0}, {"c", "b"}},
      {"device", {"", "", "/dev/ttyUSB0", "", "", false, 0}, {"c", "a"}},
      {"station", {"", "", "", "st2", "", false, 0}, {"d", "c"}},
      {"file", {"", "", "", "", std::string(64, 'b'), false, 0}, {"d"}},
      {"failed", {"", "", "", "", "", true, 0}, {"c", "b"}},
      {"limit", {"", "", "", "", "", false, 2}, {"d", "c"}},
  };
  for (const Case& c : cases) {
    std::vector<ResultRecord> back;
    ASSERT_TRUE(store->Query(c.query, &back, &error)) << error;
    std::vector<std::string> ids;
    for (const ResultRecord& r : back) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.what;
  }
}

TEST_P(StoreTest, AnOlderSchemaIsMigratedAndANewerOneRefused) {
  // What the first schema held: the records without identity, parent or
  // fields.
  Exec("CREATE TABLE qel_schema (version integer NOT NULL)");
  Exec("INSERT INTO qel_schema (version) VALUES (1)");
  const std::string t = Text();
  Exec("CREATE TABLE qel_records (id " + t + " PRIMARY KEY, started " + t + ", ended " + t +
       ", station " + t + ", program_version " + t + ", device " + t + ", operation " + t +
       ", file " + t + ", file_size bigint, file_sha256 " + t + ", result " + t +
       ", exit_status bigint, failure_kind " + t + ", reason " + t + ", step " + t +
       ", bytes_done bigint, seconds double precision)");
  const std::string value = GetParam() == "postgres" ? "convert_to('%s', 'UTF8')" : "'%s'";
  auto v = [&](const std::string& text) {
    std::string s = value;
    return s.replace(s.find("%s"), 2, text);
  };
  Exec(
      "INSERT INTO qel_records (id, started, ended, station, device, operation, result, "
      "exit_status, file_size, bytes_done, seconds) VALUES (" +
      v("old1") + ", " + v("2026-01-01T00:00:00.000Z") + ", " + v("2026-01-01T00:00:00.000Z") +
      ", " + v("st0") + ", " + v("/dev/ttyS0") + ", " + v("reset") + ", " + v("done") +
      ", 0, -1, 0, 2.5)");
  {
    auto store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->FoundVersion(), 1);
    ResultRecord r = Sample("new1", "2026-12-13T00:00:00.000Z", "/dev/ttyUSB0");
    r.identity.usbSerial = "A1B2";
    r.fields = {{"fw_version", "1.2"}};
    int added = 0;
    std::string error;
    ASSERT_TRUE(store->Append({r}, &added, &error)) << error;
    std::vector<ResultRecord> back;
    ASSERT_TRUE(store->Query({}, &back, &error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], r);
    EXPECT_EQ(back[1].id, "old1");
    EXPECT_EQ(back[1].device, "/dev/ttyS0");
    EXPECT_EQ(back[1].seconds, 2.5);
  }
  EXPECT_EQ(Open()->FoundVersion(), kSchemaVersion);

  Exec("UPDATE qel_schema SET version = " + std::to_string(kSchemaVersion + 1));
  Open(OpenResult::Newer);
  EXPECT_NE(last_error_.find("has schema version " + std::to_string(kSchemaVersion + 1) +
                             ", newer than this program's " + std::to_string(kSchemaVersion)),
            std::string::npos)
      << last_error_;
}

TEST_P(StoreTest, AReportIsImportedOnce) {
  const std::string report = R"({
    "operation": "erase-load",
    "file": {"path": "fw.bin", "size": 3000, "sha256": ")" +
                             std::string(64, 'c') + R"("},
    "started": "2026-12-13T10:27:40.123Z",
    "station": "line-2",
    "boards": [
      {"device": "/dev/ttyUSB0", "result": "done", "exit_status": 0, "seconds": 2.5,
       "message": "Down-Load successful", "step": "", "bytes_done": 3000,
       "fields": [["serial", "S1"], ["fw_version", "1.2"]]},
      {"device": "/dev/ttyUSB1", "result": "failed", "exit_status": 1, "seconds": 1.0,
       "message": "no answer", "step": "block 3 of 10", "bytes_done": 1024}
    ]})";
  std::vector<ResultRecord> records;
  std::string error;
  ASSERT_TRUE(RecordsFromReport(report, "here", &records, &error)) << error;
  auto store = Open();
  ASSERT_NE(store, nullptr);
  int added = 0;
  ASSERT_TRUE(store->Append(records, &added, &error)) << error;
  EXPECT_EQ(added, 2);
  std::vector<ResultRecord> again;
  ASSERT_TRUE(RecordsFromReport(report, "here", &again, &error)) << error;
  ASSERT_TRUE(store->Append(again, &added, &error)) << error;
  EXPECT_EQ(added, 0);
  std::vector<ResultRecord> back;
  ASSERT_TRUE(store->Query({}, &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  const ResultRecord& first = back[0].device == "/dev/ttyUSB0" ? back[0] : back[1];
  const ResultRecord& second = back[0].device == "/dev/ttyUSB0" ? back[1] : back[0];
  EXPECT_EQ(first.station, "line-2");
  EXPECT_EQ(first.ended, "2026-12-13T10:27:42.623Z");
  EXPECT_EQ(first.fields, (std::vector<RecordField>{{"serial", "S1"}, {"fw_version", "1.2"}}));
  EXPECT_EQ(second.result, "failed");
  EXPECT_EQ(second.reason, "no answer");
  EXPECT_EQ(second.step, "block 3 of 10");
  EXPECT_EQ(second.bytesDone, 1024u);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST(ReportImport, WhatIsNoReportIsRefusedWithTheCause) {
  struct Case {
    const char* text;
    const char* cause;
  };
  const Case cases[] = {
      {"{", "not valid JSON"},
      {"[1]", "not valid JSON"},
      {R"({"boards": []})", "no \"operation\" and \"boards\""},
      {R"({"operation": "load", "boards": [], "started": "yesterday"})", "\"started\""},
      {R"({"operation": "load", "boards": [1], "started": "2026-12-13"})", "board 1"},
  };
  for (const Case& c : cases) {
    std::vector<ResultRecord> records;
    std::string error;
    EXPECT_FALSE(RecordsFromReport(c.text, "st", &records, &error)) << c.text;
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.text << ": " << error;
  }
}

TEST(StoreLocation, APasswordIsNeverRepeated) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://qel:s3cret@db.example/results", "postgresql://qel:***@db.example/results"},
      {"postgres://qel:p%40ss@db:5433/r?sslmode=require",
       "postgres://qel:***@db:5433/r?sslmode=require"},
      {"postgresql://qel@db/results?password=s3cret&sslmode=verify-full",
       "postgresql://qel@db/results?password=***&sslmode=verify-full"},
      {"postgresql:///postgres?host=/tmp/x", "postgresql:///postgres?host=/tmp/x"},
      {"/home/u/results.sqlite", "/home/u/results.sqlite"},
  };
  for (const auto& [given, masked] : cases) EXPECT_EQ(MaskedLocation(given), masked);
}

TEST(ResultTime, IsoTimesAreReadAsUtc) {
  const std::pair<const char*, const char*> good[] = {
      {"2026-12-13", "2026-12-13T00:00:00.000Z"},
      {"2026-12-13T10:00", "2026-12-13T10:00:00.000Z"},
      {"2026-12-13T10:00:00Z", "2026-12-13T10:00:00.000Z"},
      {"2026-12-13T10:00:00.5Z", "2026-12-13T10:00:00.500Z"},
      {"2026-12-13T01:30:00+02:00", "2026-12-12T23:30:00.000Z"},
      {"2024-02-29", "2024-02-29T00:00:00.000Z"},
  };
  for (const auto& [text, stored] : good) {
    std::string out;
    EXPECT_TRUE(ParseTime(text, &out)) << text;
    EXPECT_EQ(out, stored) << text;
  }
  for (const char* bad : {"", "2026-13-01", "2026-12-32", "2026-12-13T25:00", "2026-12-13X",
                          "13.12.2026", "2026-12-13T10:00:00.Z"}) {
    std::string out;
    EXPECT_FALSE(ParseTime(bad, &out)) << bad;
  }
}

// A writer killed with SIGKILL in the middle of its transactions leaves a
// store that opens, passes SQLite's check and holds whole records only:
// each with all of its fields.
TEST(SqliteStore, AWriterKilledMidWriteLeavesWholeRecords) {
  test::TempDir dir;
  const std::string path = dir / "results.sqlite";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = MakeSqliteStore(path);
    std::string error;
    if (store->Open(&error) != OpenResult::Ok) ::_exit(2);
    for (int batch = 0;; ++batch) {
      std::vector<ResultRecord> records;
      for (int i = 0; i < 20; ++i) {
        ResultRecord r = Sample(std::to_string(batch) + "-" + std::to_string(i),
                                "2026-12-13T10:00:00.000Z", "/dev/ttyUSB" + std::to_string(i));
        for (int f = 0; f < 5; ++f)
          r.fields.push_back({"f" + std::to_string(f), std::string(200, 'x')});
        records.push_back(std::move(r));
      }
      int added = 0;
      if (!store->Append(records, &added, &error)) ::_exit(3);
    }
  }
  // Killed once it has written for a while (some batches whole, one most
  // likely half-way).
  int count = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count < 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM qel_records", -1, &s, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW) {
        count = sqlite3_column_int(s, 0);
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
  ASSERT_GE(count, 200) << "the writer wrote too little in 20 s";

  auto store = MakeSqliteStore(path);
  std::string error;
  ASSERT_EQ(store->Open(&error), OpenResult::Ok) << error;
  std::vector<ResultRecord> back;
  ASSERT_TRUE(store->Query({}, &back, &error)) << error;
  EXPECT_GE(back.size(), 200u);
  EXPECT_EQ(back.size() % 20, 0u) << "a batch was written in part";
  for (const ResultRecord& r : back) ASSERT_EQ(r.fields.size(), 5u) << r.id;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// The server goes away during a run: what it has stays, the rest waits in
// the spool; once it is back, the spool is sent, and a second send finds
// nothing: every record is there once.
TEST(Recorder, RecordsWaitInTheSpoolWhileTheServerIsAwayAndAreSentOnce) {
  if (test::PostgresServer::FindBinaries().empty()) GTEST_SKIP() << test::PostgresServer::kMissing;
  test::PostgresServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const test::TempDir& data = server.Folder();
  ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  std::vector<std::string> notices;
  std::mutex noticesMutex;
  auto count = [&] {
    auto store = MakePostgresStore(server.Uri());
    std::string e;
    std::vector<ResultRecord> back;
    if (store->Open(&e) != OpenResult::Ok || !store->Query({}, &back, &e)) return -1;
    return static_cast<int>(back.size());
  };
  {
    Recorder recorder({true, server.Uri(), "st1"}, [&](const std::string& text) {
      std::lock_guard lock(noticesMutex);
      notices.push_back(text);
    });
    for (int i = 0; i < 5; ++i)
      recorder.Append(Sample("", "2026-12-13T10:00:00.000Z", "b" + std::to_string(i)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count() < 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(count(), 5) << [&] {
      std::lock_guard lock(noticesMutex);
      std::string all;
      for (const std::string& n : notices) all += n + "\n";
      return all;
    }();
    server.Stop();
    for (int i = 5; i < 12; ++i)
      recorder.Append(Sample("", "2026-12-13T11:00:00.000Z", "b" + std::to_string(i)));
  }
  {
    std::lock_guard lock(noticesMutex);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("records wait in the spool"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(SpoolPath(server.Uri())), std::string::npos) << notices[0];
  }
  ASSERT_TRUE(server.Start(&error)) << error;
  EXPECT_EQ(count(), 5);
  for (int round = 0; round < 2; ++round) {
    auto store = MakePostgresStore(server.Uri());
    ASSERT_EQ(store->Open(&error), OpenResult::Ok) << error;
    int sent = 0, waiting = 0;
    ASSERT_TRUE(SendSpool(server.Uri(), *store, &sent, &waiting, &error)) << error;
    EXPECT_EQ(sent, round == 0 ? 7 : 0);
    EXPECT_EQ(waiting, round == 0 ? 7 : 0);
  }
  EXPECT_EQ(count(), 12);
  ::unsetenv("XDG_DATA_HOME");
}

int SpoolCount(const std::string& uri) {
  auto spool = MakeSqliteStore(SpoolPath(uri));
  std::string error;
  std::vector<ResultRecord> back;
  if (spool->Open(&error) != OpenResult::Ok || !spool->Query({}, &back, &error)) return -1;
  return static_cast<int>(back.size());
}

// The program's end does not wait on a server that never answers: Close
// ends at its limit or at once when told to stop waiting (Ctrl+C), and the
// records it could not write wait in the spool; the writer left behind
// says no more.
TEST(Recorder, ASilentServerHoldsTheCloseOnlyToItsLimitAndTheRecordsWaitInTheSpool) {
  test::TempDir data("qelspool");
  ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "limit");
    test::SilentServer server;
    const std::string uri = server.PostgresUri();
    std::vector<std::string> notices;
    std::mutex noticesMutex;
    std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>(
        RecorderSettings{true, uri, "st1"}, [&](const std::string& text) {
          std::lock_guard lock(noticesMutex);
          notices.push_back(text);
        });
    for (int i = 0; i < 3; ++i)
      recorder->Append(Sample("", "2026-12-13T10:00:00.000Z", "b" + std::to_string(i)));
    std::thread stopper;
    if (stop) {
      stopper = std::thread([&recorder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        recorder->StopWaiting();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(recorder->Close(stop ? std::chrono::seconds(100) : std::chrono::seconds(1)));
    // A guard that the wait ends, far below the connection's own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // The writer's wait was ended, not left running: its connection is
    // closed (a guard that it comes, not a speed).
    EXPECT_TRUE(server.FirstConnectionClosedWithin(20000));
    if (stopper.joinable()) stopper.join();
    recorder.reset();
    EXPECT_EQ(SpoolCount(uri), 3);
    std::lock_guard lock(noticesMutex);
    ASSERT_EQ(notices.size(), 1u);
    const std::string why =
        stop ? "the wait for the results store '" + MaskedLocation(uri) + "' was cut short"
             : "the results store '" + MaskedLocation(uri) + "' did not finish writing in time";
    EXPECT_EQ(notices[0].rfind(why + "; 3 records not written yet: they wait in the spool '" +
                                   SpoolPath(uri) + "'",
                               0),
              0u)
        << notices[0];
  }
  ::unsetenv("XDG_DATA_HOME");
}

// While the writer is held up, the queue does not grow past its bound: the
// records past it go to the spool at once (told once), and none is lost.
TEST(Recorder, RecordsPastTheQueuesBoundGoToTheSpoolAtOnce) {
  test::TempDir data("qelspool");
  ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  test::SilentServer server;
  const std::string uri = server.PostgresUri();
  std::vector<std::string> notices;
  std::mutex noticesMutex;
  Recorder recorder({true, uri, "st1"}, [&](const std::string& text) {
    std::lock_guard lock(noticesMutex);
    notices.push_back(text);
  });
  constexpr int kRecords = 40;
  constexpr size_t kFieldBytes = 1u << 20;
  static_assert(kRecords * kFieldBytes > 2 * Recorder::kMaxQueuedBytes);
  for (int i = 0; i < kRecords; ++i) {
    ResultRecord r = Sample("", "2026-12-13T10:00:00.000Z", "b" + std::to_string(i));
    r.fields.push_back({"log", std::string(kFieldBytes, 'x')});
    recorder.Append(std::move(r));
  }
  // The writer still waits for the server: whatever is in the spool now
  // went past the queue.
  const int spooled = SpoolCount(uri);
  EXPECT_GE(spooled, kRecords - static_cast<int>(Recorder::kMaxQueuedBytes / kFieldBytes) - 1);
  EXPECT_FALSE(recorder.Close(std::chrono::milliseconds(200)));
  EXPECT_EQ(SpoolCount(uri), kRecords);
  std::lock_guard lock(noticesMutex);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(
      notices[0].find("is not taking records as fast as they come; records wait in the spool"),
      std::string::npos)
      << notices[0];
  ::unsetenv("XDG_DATA_HOME");
}

// Stations that meet a new server at once: one makes the schema, and every
// one of them opens it.
TEST(PostgresStore, StationsOpeningANewServerAtOnceAllOpenIt) {
  if (test::PostgresServer::FindBinaries().empty()) GTEST_SKIP() << test::PostgresServer::kMissing;
  test::PostgresServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  constexpr int kStations = 12;
  std::vector<std::string> errors(kStations);
  std::vector<OpenResult> opened(kStations, OpenResult::Failed);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStations; ++i) {
    threads.emplace_back([&, i] {
      auto store = MakePostgresStore(server.Uri());
      opened[i] = store->Open(&errors[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kStations; ++i) EXPECT_EQ(opened[i], OpenResult::Ok) << errors[i];
}

TEST(Recorder, ANewerStoreIsRefusedOnceAndTheRunGoesOn) {
  test::TempDir dir;
  const std::string path = dir / "results.sqlite";
  {
    auto store = MakeSqliteStore(path);
    std::string error;
    ASSERT_EQ(store->Open(&error), OpenResult::Ok) << error;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE qel_schema SET version = 99", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::vector<std::string> notices;
  {
    Recorder recorder({true, path, "st"},
                      [&](const std::string& text) { notices.push_back(text); });
    recorder.Append(Sample("", "2026-12-13T10:00:00.000Z", "x"));
    recorder.Append(Sample("", "2026-12-13T10:00:00.000Z", "y"));
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("newer than this program's"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("this run is not recorded"), std::string::npos) << notices[0];
}

}  // namespace
}  // namespace qel::results
