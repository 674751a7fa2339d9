// The JSON report of a production run, read back with the JSON library.

#include "core/line/line_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef QEL_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

#include "tests/support/temp_dir.h"

namespace qel::line {
namespace {

TEST(LineReport, TimesAreUtcIso8601WithMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point t{milliseconds(1781346460123LL)};
  EXPECT_EQ(LineReport::UtcTime(t), "2026-06-13T10:27:40.123Z");
  EXPECT_EQ(LineReport::UtcTime(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

#ifdef QEL_HAVE_JSON
TEST(LineReport, HoldsTheRunAndEveryBoard) {
  ReportHeader header;
  header.operation = BoardOperation::Load;
  header.file = "fw \"1\".bin";
  header.size = 1234;
  header.sha256 = std::string(64, 'a');
  header.started = std::chrono::system_clock::time_point{std::chrono::seconds(1)};
  BoardState done, failed, cancelled;
  done.device = "/dev/ttyUSB0", done.outcome = Outcome::Done, done.seconds = 1.23456;
  done.message = "Down-Load successful";
  failed.device = "COM3", failed.outcome = Outcome::Failed;
  failed.message = "line one\nline \xff two";  // not UTF-8: replaced, not lost
  cancelled.device = "tcp://host:1", cancelled.outcome = Outcome::Cancelled;

  done.step = "Leave QEL-Nx Block mode", done.bytesDone = 1234;
  failed.step = "Load Flash Memory", failed.bytesDone = 1024;

  test::TempDir temp("qelreport");
  const std::string dir = (temp.Path() / "sub").string();
  const std::string path = dir + "/report.json";
  std::string error;
  // A folder that is not there is not made behind the user's back.
  EXPECT_FALSE(LineReport::Write(path, header, {done}, &error));
  EXPECT_NE(error.find("the folder '" + dir + "' does not exist"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir));
  std::filesystem::create_directory(dir);
  ASSERT_TRUE(LineReport::Write(path, header, {done, failed, cancelled}, &error)) << error;
  nlohmann::json report;
  {
    std::ifstream in(path);  // closed before the folder is removed
    report = nlohmann::json::parse(in, nullptr, false);
  }
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["operation"], "load");
  EXPECT_EQ(report["file"]["path"], "fw \"1\".bin");
  EXPECT_EQ(report["file"]["size"], 1234);
  EXPECT_EQ(report["file"]["sha256"], std::string(64, 'a'));
  EXPECT_EQ(report["started"], "1970-01-01T00:00:01.000Z");
  ASSERT_EQ(report["boards"].size(), 3u);
  EXPECT_EQ(report["boards"][0]["device"], "/dev/ttyUSB0");
  EXPECT_EQ(report["boards"][0]["result"], "done");
  EXPECT_EQ(report["boards"][0]["exit_status"], 0);
  EXPECT_DOUBLE_EQ(report["boards"][0]["seconds"].get<double>(), 1.234);
  EXPECT_EQ(report["boards"][1]["result"], "failed");
  EXPECT_EQ(report["boards"][1]["message"].get<std::string>().substr(0, 14), "line one\nline ");
  EXPECT_EQ(report["boards"][2]["result"], "cancelled");
  EXPECT_EQ(report["boards"][2]["exit_status"], 3);
  // Where each board stood when it ended.
  EXPECT_EQ(report["boards"][0]["step"], "Leave QEL-Nx Block mode");
  EXPECT_EQ(report["boards"][0]["bytes_done"], 1234);
  EXPECT_EQ(report["boards"][1]["step"], "Load Flash Memory");
  EXPECT_EQ(report["boards"][1]["bytes_done"], 1024);

  // No file to send (reset): the file is null.
  header.file.clear();
  header.operation = BoardOperation::Reset;
  const auto reset = nlohmann::json::parse(LineReport::Json(header, {}));
  EXPECT_TRUE(reset["file"].is_null());
  EXPECT_EQ(reset["operation"], "reset");
  EXPECT_TRUE(reset["boards"].is_array());
}

// The run's version, station and totals; a script's run names the script;
// each board's recorded fields in their order and its device's identity
// when known (none for a device the system does not describe).
TEST(LineReport, HoldsTheStationTotalsFieldsAndIdentity) {
  ReportHeader header;
  header.script = "/lines/check.lua";
  header.station = "line-3";
  BoardState a, b, c;
  a.device = "/dev/serial/by-id/usb-x", a.outcome = Outcome::Done, a.exitStatus = 0;
  a.fields = {{"serial", "SN-9"}, {"fw_version", "2.4"}, {"count", "7"}};
  a.identity = {"A10KX3Z9", "0403", "6001", "usb-x"};
  b.device = "/dev/pts/3", b.outcome = Outcome::Failed, b.exitStatus = 5;
  c.device = "/dev/pts/4", c.outcome = Outcome::Done;
  const auto report = nlohmann::json::parse(LineReport::Json(header, {a, b, c}));
  EXPECT_EQ(report["version"], QELTERM_VERSION);
  EXPECT_EQ(report["station"], "line-3");
  EXPECT_EQ(report["operation"], "script");
  EXPECT_EQ(report["script"], "/lines/check.lua");
  EXPECT_EQ(report["totals"], (nlohmann::json{{"done", 2}, {"failed", 1}, {"cancelled", 0}}));
  const auto& boards = report["boards"];
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0]["fields"],
            nlohmann::json::parse(R"([["serial","SN-9"],["fw_version","2.4"],["count","7"]])"));
  EXPECT_EQ(boards[0]["identity"], (nlohmann::json{{"usb_serial", "A10KX3Z9"},
                                                   {"vendor_id", "0403"},
                                                   {"product_id", "6001"},
                                                   {"by_id", "usb-x"}}));
  // The script's own status, not one made from the result.
  EXPECT_EQ(boards[1]["exit_status"], 5);
  EXPECT_TRUE(boards[1]["fields"].empty());
  EXPECT_FALSE(boards[1].contains("identity"));
}
#endif

}  // namespace
}  // namespace qel::line
