// The results store end to end: every face of qelterm-cli puts its board
// operations on record (one board, several, the station, a script and its
// calls, reset, upload, a device that does not open), `results` gives them
// back (table, CSV, JSON, filters), a report is imported once, four
// stations share one PostgreSQL server, and records that waited in the
// spool are sent once.

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/sha256.h"
#include "core/results/results_store.h"
#include "tests/e2e/cli_process.h"
#include "tests/support/postgres_server.h"
#include "tests/support/qelsim_test.h"
#include "tests/support/silent_server.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CliProcess;

class CliResults : public test::QelsimTest {
 protected:
  CliResults() : QelsimTest("qelresults") {}
  void SetUp() override {
    QelsimTest::SetUp();
    std::ofstream(profile_) << "";
  }
  void TearDown() override {
    boards_.clear();
    QelsimTest::TearDown();
  }

  std::string Store() const { return (dir_ / "results.sqlite").string(); }

  // Runs qelterm-cli with the test's profile and store (unless `results`
  // names another) and returns its exit status; its output in out_, err_.
  int Cli(std::vector<std::string> args, const std::string& results = "") {
    args.insert(args.begin(),
                {"--profile", profile_, "--results", results.empty() ? Store() : results});
    CliProcess cli(args);
    const int status = cli.Wait();
    out_ = cli.Out();
    err_ = cli.Err();
    return status;
  }

  json Records(const std::string& results = "", std::vector<std::string> filters = {}) {
    filters.insert(filters.begin(), {"results", "--format", "json"});
    EXPECT_EQ(Cli(filters, results), 0) << err_;
    return json::parse(out_, nullptr, false);
  }

  std::string Board(const std::string& name) {
    const std::string link = (dir_ / name).string();
    auto board = std::make_unique<test::QelsimBoard>(std::vector<std::string>{"--link", link});
    EXPECT_TRUE(board->Started()) << board->Err();
    boards_.push_back(std::move(board));
    return link;
  }

  static std::string Sha256Of(const std::string& bytes) {
    return Sha256::Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  std::vector<std::unique_ptr<test::QelsimBoard>> boards_;
  std::string out_, err_;
};

TEST_F(CliResults, EveryFaceAppendsOneRecordPerBoardOperation) {
  const std::string image = WriteImage("fw.bin", 3000);
  const std::string fw = (dir_ / "fw.bin").string();
  const std::string sha = Sha256Of(image);

  ASSERT_EQ(Cli({"--device", "demo", "-y", "--station", "line-1", "erase-load", fw}), 0) << err_;
  ASSERT_EQ(Cli({"--device", "demo", "-y", "reset"}), 0) << err_;
  ASSERT_EQ(Cli({"--device", "demo", "upload", "--from", "0", "--to", "0", "--out",
                 (dir_ / "pic").string()}),
            0)
      << err_;
  ASSERT_EQ(Cli({"--device", (dir_ / "missing").string(), "load", fw}), 1) << err_;
  const std::string a = Board("qelA");
  const std::string b = Board("qelB");
  ASSERT_EQ(Cli({"--device", a, "--device", b, "load", fw}), 0) << out_ << err_;
  fs::create_directory(dir_ / "dev");
  {
    CliProcess station({"--profile", profile_, "--results", Store(), "--watch",
                        (dir_ / "dev/qel*").string(), "--watch-count", "1", "erase", fw});
    ASSERT_TRUE(station.ReadErrorUntil([](const std::string& err) {
      return err.find("watching") != std::string::npos;
    })) << station.Err();
    Board("dev/qel1");
    EXPECT_EQ(station.Wait(), 0) << station.Err();
  }
#ifdef QEL_HAVE_LUA
  std::ofstream(dir_ / "flash.lua") << "local ok, err = qel.load(arg[1])\nassert(ok, err)\n";
  ASSERT_EQ(Cli({"--device", "demo", "run", (dir_ / "flash.lua").string(), fw}), 0) << err_;
#endif
  ASSERT_EQ(Cli({"--device", "demo", "--no-record", "-y", "reset"}), 0) << err_;

  const json records = Records();
  ASSERT_TRUE(records.is_array()) << out_;
  std::map<std::string, std::vector<json>> byOperation;
  for (const json& r : records) byOperation[r["operation"]].push_back(r);
  ASSERT_EQ(byOperation["erase-load"].size(), 1u) << records.dump(1);
  const json& flash = byOperation["erase-load"][0];
  EXPECT_EQ(flash["station"], "line-1");
  EXPECT_EQ(flash["device"], "demo");
  EXPECT_EQ(flash["file"], fw);
  EXPECT_EQ(flash["file_size"], 3000);
  EXPECT_EQ(flash["file_sha256"], sha);
  EXPECT_EQ(flash["result"], "done");
  EXPECT_EQ(flash["bytes_done"], 3000);
  EXPECT_EQ(flash["program_version"], QELTERM_VERSION);
  EXPECT_EQ(byOperation["reset"].size(), 1u) << "--no-record put a record";
  EXPECT_EQ(byOperation["upload"].size(), 1u);
  EXPECT_EQ(byOperation["upload"][0]["result"], "done");
  ASSERT_EQ(byOperation["erase"].size(), 1u);
  EXPECT_EQ(byOperation["erase"][0]["device"], (dir_ / "dev/qel1").string());
#ifdef QEL_HAVE_LUA
  ASSERT_EQ(byOperation["load"].size(), 4u) << records.dump(1);
  ASSERT_EQ(byOperation["script"].size(), 1u);
  const json& script = byOperation["script"][0];
  EXPECT_EQ(script["file"], (dir_ / "flash.lua").string());
  EXPECT_EQ(script["result"], "done");
  int called = 0;
  for (const json& load : byOperation["load"]) called += load["parent_id"] == script["id"] ? 1 : 0;
  EXPECT_EQ(called, 1);
#else
  ASSERT_EQ(byOperation["load"].size(), 3u) << records.dump(1);
#endif
  std::set<std::string> failedDevices, doneDevices;
  for (const json& load : byOperation["load"]) {
    (load["result"] == "done" ? doneDevices : failedDevices).insert(load["device"]);
  }
  EXPECT_EQ(failedDevices, std::set<std::string>{(dir_ / "missing").string()});
  EXPECT_TRUE(doneDevices.count(a) == 1 && doneDevices.count(b) == 1);
  for (const json& load : byOperation["load"]) {
    if (load["result"] == "failed") {
      EXPECT_EQ(load["failure_kind"], "port");
    }
  }

  // The table fits 80 columns and ends with the totals.
  ASSERT_EQ(Cli({"results", "--failed"}), 0) << err_;
  std::istringstream lines(out_);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), 3u) << out_;
  EXPECT_EQ(rows.back(), "1 records: 0 done, 1 failed, 0 cancelled");
  ASSERT_EQ(Cli({"results", "--device", "demo", "--since", "2000-01-01", "--format", "csv"}), 0);
  EXPECT_EQ(out_.rfind("id,started,ended,station,", 0), 0u) << out_;
}

// A device name with quotes, ';' and bytes that are not UTF-8 is stored as
// given and comes back exactly, in CSV and in JSON, and finds its record.
TEST_F(CliResults, AHostileDeviceNameComesBackExactly) {
  const std::string hostile = (dir_ / "it's \"x\"; DROP TABLE qel_records; --\xff\xfe").string();
  WriteImage("fw.bin", 100);
  ASSERT_EQ(Cli({"--device", hostile, "load", (dir_ / "fw.bin").string()}), 1) << err_;
  const json records = Records("", {"--device", hostile});
  ASSERT_EQ(records.size(), 1u) << out_;
  // Not UTF-8: its bytes in hex.
  std::string hex;
  for (unsigned char c : hostile) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(records[0]["device"], json({{"hex", hex}}));
  ASSERT_EQ(Cli({"results", "--format", "csv"}), 0) << err_;
  std::string quoted = "\"";
  for (char c : hostile) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  EXPECT_NE(out_.find("," + quoted + "\","), std::string::npos) << out_;
}

// The table shows a station's control bytes escaped as the run's own lines
// show them, and text beyond ASCII as its bytes; nothing reaches the
// terminal raw.
TEST_F(CliResults, TheTableEscapesWhatANameHolds) {
  ASSERT_EQ(Cli({"--device", "demo", "--station", "s\x1b\xc3", "restart"}), 0) << err_;
  ASSERT_EQ(Cli({"results"}), 0) << err_;
  EXPECT_NE(out_.find(" s\\x1b\\xc3  "), std::string::npos) << out_;
  for (const char c : out_) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << out_;
}

// A results server that takes the connection and never answers (a listening
// socket nobody accepts on) does not hold the run's end: it ends by itself
// within its wait, or at once on Ctrl+C, with the run's own status, and the
// record waits in the spool.
TEST_F(CliResults, ASilentServerDoesNotHoldTheRunsEnd) {
  test::SilentServer server;
  const std::string uri = server.PostgresUri();
  const std::string data = (dir_ / "data").string();
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl+C" : "its own wait");
    CliProcess cli({"--profile", profile_, "--results", uri, "--device", "demo", "restart"});
    cli.CloseInput();
    if (interrupt) {
      ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
        return err.find("Leave QEL-Nx Block mode") != err.npos;
      })) << cli.Err();
      cli.Signal(SIGINT);
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = cli.Wait();
    // The run's own status: a Ctrl+C that came before the restart was done
    // cancelled it.
    EXPECT_EQ(status, cli.Err().find("restart cancelled") != std::string::npos ? 3 : 0)
        << cli.Err();
    // A guard that the end comes, far below the connection's own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const std::string why = interrupt ? "was cut short" : "did not finish writing in time";
    EXPECT_NE(cli.Err().find("' " + why + "; 1 record not written yet: they wait in the spool '" +
                             data + "/qelterm/spool-"),
              std::string::npos)
        << cli.Err();
  }
  ::unsetenv("XDG_DATA_HOME");
  // Both records wait in the spool, a SQLite store of its own.
  std::error_code ec;
  std::string spool;
  for (const auto& entry : fs::directory_iterator(fs::path(data) / "qelterm", ec)) {
    if (entry.path().filename().string().rfind("spool-", 0) == 0) spool = entry.path().string();
  }
  ASSERT_FALSE(spool.empty());
  EXPECT_EQ(Records(spool).size(), 2u) << out_;
}

TEST_F(CliResults, AReportIsImportedOnceAndANewerStoreLeavesTheRunWorking) {
  const std::string fw = (dir_ / "fw.bin").string();
  WriteImage("fw.bin", 500);
  const std::string a = Board("qelA");
  const std::string report = (dir_ / "run.json").string();
  ASSERT_EQ(Cli({"--no-record", "--device", a, "--device", (dir_ / "gone").string(), "--report",
                 report, "load", fw}),
            1)
      << err_;
  ASSERT_EQ(Cli({"results", "--import", report}), 0) << err_;
  EXPECT_NE(out_.find("imported 2 of 2 boards"), std::string::npos) << out_;
  ASSERT_EQ(Cli({"results", "--import", report}), 0) << err_;
  EXPECT_NE(out_.find("imported 0 of 2 boards"), std::string::npos) << out_;
  EXPECT_NE(out_.find("(2 were imported before)"), std::string::npos) << out_;
  EXPECT_EQ(Records().size(), 2u);

  // A store a newer program made: refused once, clearly, and the board
  // operation still runs to its end.
  auto store = results::MakeSqliteStore(Store());
  {
    std::string error;
    ASSERT_EQ(store->Open(&error), results::OpenResult::Ok);
  }
  store.reset();
  ASSERT_EQ(std::system(("sqlite3 '" + Store() + "' 'UPDATE qel_schema SET version = 9'").c_str()),
            0);
  ASSERT_EQ(Cli({"--device", "demo", "-y", "reset"}), 0) << err_;
  EXPECT_NE(err_.find("has schema version 9, newer than this program's"), std::string::npos)
      << err_;
  EXPECT_NE(err_.find("this run is not recorded"), std::string::npos) << err_;
}

// What `results` is given to read is looked at before it is opened: a FIFO
// would hold the read for ever, a device never end it; a report whose
// shape would cost far more memory than its size is refused as it is read.
// Each ends at once with status 2 and names the path and the reason.
TEST_F(CliResults, AFileToReadThatIsNoStoreOrReportEndsAtOnceNamingIt) {
  const std::string fifo = (dir_ / "in.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string deep = (dir_ / "deep.json").string();
  std::ofstream(deep) << std::string(100000, '[');
  const std::string wide = (dir_ / "wide.json").string();
  {
    std::ofstream out(wide);
    out << "{\"operation\":\"load\",\"boards\":[";
    for (int i = 0; i < 4000000; ++i) out << "0,";
    out << "0]}";
  }
  const struct {
    std::vector<std::string> args;
    std::string named;
    std::string why;
  } cases[] = {
      {{"results", "--import", fifo}, fifo, "is a FIFO, not a regular file"},
      {{"results", "--import", "/dev/zero"}, "/dev/zero", "is a device, not a regular file"},
      {{"results", "--import", dir_.string()}, dir_.string(), "is a folder, not a regular file"},
      {{"results", "--import", deep}, deep, "nested deeper than 32 levels"},
      {{"results", "--import", wide}, wide, "more than 4000000 values"},
      {{"results"}, fifo, "is a FIFO, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The plain `results` reads the FIFO as its store.
    EXPECT_EQ(Cli(c.args, c.args.size() == 1 ? fifo : ""), 2) << err_;
    EXPECT_NE(err_.find("'" + c.named + "'"), std::string::npos) << err_;
    EXPECT_NE(err_.find(c.why), std::string::npos) << err_;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(Store()));
}

class CliResultsServer : public CliResults {
 protected:
  void SetUp() override {
    CliResults::SetUp();
    if (test::PostgresServer::FindBinaries().empty())
      GTEST_SKIP() << test::PostgresServer::kMissing;
  }
};

// Four stations of eight boards each write to one server at once: every
// board is there once.
TEST_F(CliResultsServer, FourStationsShareOneServer) {
  test::PostgresServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const std::string fw = (dir_ / "fw.bin").string();
  WriteImage("fw.bin", 2000);
  std::vector<std::unique_ptr<CliProcess>> stations;
  std::set<std::pair<std::string, std::string>> expected;
  for (int s = 0; s < 4; ++s) {
    std::vector<std::string> args = {"--profile",  profile_,    "--results",
                                     server.Uri(), "--station", "st" + std::to_string(s)};
    for (int b = 0; b < 8; ++b) {
      const std::string device = Board("qel" + std::to_string(s) + "-" + std::to_string(b));
      args.insert(args.end(), {"--device", device});
      expected.insert({"st" + std::to_string(s), device});
    }
    args.insert(args.end(), {"--max-boards", "8", "load", fw});
    stations.push_back(std::make_unique<CliProcess>(args));
  }
  for (auto& station : stations) {
    EXPECT_EQ(station->Wait(), 0) << station->Err();
    EXPECT_EQ(station->Err().find("qelterm-cli:"), std::string::npos) << station->Err();
  }
  const json records = Records(server.Uri());
  ASSERT_EQ(records.size(), 32u) << out_;
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> ids;
  for (const json& r : records) {
    seen.insert({r["station"].get<std::string>(), r["device"].get<std::string>()});
    ids.insert(r["id"].get<std::string>());
    EXPECT_EQ(r["result"], "done");
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(ids.size(), 32u);
}

// The manual's set-up: the administrator's role makes the tables, the
// stations' role gets SELECT on the schema's version and SELECT, INSERT on
// the records, and that is enough to record and read back, and not enough
// to change a record.
TEST_F(CliResultsServer, AStationRoleWithTheManualsRightsRecordsAndCannotDelete) {
  test::PostgresServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  auto sql = [&](const std::string& uri, const std::string& statement) {
    PGconn* conn = PQconnectdb(uri.c_str());
    PGresult* r = PQexec(conn, statement.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    PQfinish(conn);
    return ok;
  };
  const std::string admin = server.Uri();
  std::string station = admin;
  station.replace(station.find("user=qel"), 8, "user=qelstation");
  ASSERT_TRUE(sql(admin, "CREATE ROLE qelstation LOGIN"));
  ASSERT_TRUE(sql(admin, "REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
  ASSERT_TRUE(sql(admin, "GRANT USAGE ON SCHEMA public TO qelstation"));
  ASSERT_EQ(Cli({"results"}, admin), 0) << err_;
  ASSERT_TRUE(sql(admin, "GRANT SELECT ON qel_schema TO qelstation"));
  ASSERT_TRUE(sql(admin, "GRANT SELECT, INSERT ON qel_records, qel_fields TO qelstation"));

  ASSERT_EQ(Cli({"--device", "demo", "-y", "reset"}, station), 0) << err_;
  EXPECT_EQ(err_.find("qelterm-cli:"), std::string::npos) << err_;
  const json records = Records(station);
  ASSERT_EQ(records.size(), 1u) << out_;
  EXPECT_EQ(records[0]["operation"], "reset");
  EXPECT_FALSE(sql(station, "DELETE FROM qel_records"));
  EXPECT_FALSE(sql(station, "UPDATE qel_records SET result = 'done'"));
  EXPECT_EQ(Records(admin).size(), 1u);
}

// The server is not there: the run still succeeds and says once where its
// records wait, the password given in the URI never appears; once the
// server is there, --sync sends them, and a second --sync sends nothing.
TEST_F(CliResultsServer, RecordsWaitInTheSpoolAndSyncSendsThemOnce) {
  test::PostgresServer server;
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  const std::string uri = server.Uri() + "&password=s3cret";
  ASSERT_EQ(Cli({"--device", "demo", "-y", "reset"}, uri), 0) << err_;
  EXPECT_NE(err_.find("records wait in the spool"), std::string::npos) << err_;
  EXPECT_EQ(err_.find("s3cret"), std::string::npos) << err_;
  EXPECT_NE(err_.find("password=***"), std::string::npos) << err_;
  ASSERT_EQ(Cli({"--device", "demo", "-y", "reset"}, uri), 0) << err_;
  EXPECT_EQ(Cli({"results", "--sync"}, uri), 1);
  EXPECT_EQ(err_.find("s3cret"), std::string::npos) << err_;

  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_EQ(Cli({"results", "--sync"}, uri), 0) << err_;
  EXPECT_NE(out_.find("sent 2 records from the spool"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("s3cret"), std::string::npos) << out_;
  ASSERT_EQ(Cli({"results", "--sync"}, uri), 0) << err_;
  EXPECT_NE(out_.find("no records wait in the spool"), std::string::npos) << out_;
  EXPECT_EQ(Records(uri).size(), 2u) << out_;
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace qel
