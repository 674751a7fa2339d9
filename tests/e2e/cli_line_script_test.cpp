// A script as the step of a run on many boards, end to end: qelterm-cli
// runs `run SCRIPT` once per qelsim board (a list of devices, a station),
// each board's result is its script's, what the script records reaches
// the JSON report, and Ctrl+C stops every board's script.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/cli_process.h"
#include "tests/support/qelsim_test.h"

// Only where scripts are built in.
#ifdef QEL_HAVE_LUA
namespace qel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CliProcess;

class CliLineScript : public test::QelsimTest {
 protected:
  CliLineScript() : QelsimTest("qellinescript") {}
  void SetUp() override {
    QelsimTest::SetUp();
    std::ofstream(profile_) << "";
    fs::create_directories(dir_ / "dev");
  }
  void TearDown() override {
    boards_.clear();
    QelsimTest::TearDown();
  }
  // A board linked as dir/`name`.
  std::string Board(const std::string& name, std::vector<std::string> options = {}) {
    const std::string link = PathOf(name);
    options.insert(options.end(), {"--link", link});
    boards_.push_back(std::make_unique<test::QelsimBoard>(options));
    EXPECT_TRUE(boards_.back()->Started()) << boards_.back()->Err();
    return link;
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  std::string Script(const std::string& text) {
    std::ofstream(dir_ / "step.lua") << text;
    return PathOf("step.lua");
  }
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--profile", profile_});
    return args;
  }
  json Report() {
    std::ifstream in(dir_ / "r.json");
    return json::parse(in, nullptr, false);
  }
  static const json* Entry(const json& report, const std::string& device) {
    for (const json& b : report["boards"]) {
      if (b["device"] == device) return &b;
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<test::QelsimBoard>> boards_;
};

// Each board runs the script on its own: the faulty board fails with the
// reason its flash call gave, the other records its fields, and the report
// carries the station, the script, the totals and each board's fields.
TEST_F(CliLineScript, EachBoardRunsTheScriptAndItsOutcomeIsTheBoards) {
  WriteImage("fw.bin", 3000);
  const std::string good = Board("dev/good");
  const std::string bad = Board("dev/bad", {"--fault", "not-clear:1"});
  const std::string script = Script(
      "qel.log('flashing', arg[1])\n"
      "assert(qel.erase_load(arg[1]))\n"
      "qel.record{serial = 'SN-1', fw_version = '2.4'}\n"
      "qel.record{checked = 1}\n");
  CliProcess cli(Args({"--device", good, "--device", bad, "--station", "line 3", "--report",
                       PathOf("r.json"), "--results", PathOf("r.sqlite"), "run", script,
                       PathOf("fw.bin")}));
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  EXPECT_NE(cli.Err().find("[step.lua " + good + "] flashing\t" + PathOf("fw.bin")),
            std::string::npos)
      << cli.Err();
  const json report = Report();
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["operation"], "script");
  EXPECT_EQ(report["script"], script);
  EXPECT_EQ(report["station"], "line 3");
  EXPECT_EQ(report["totals"], (json{{"done", 1}, {"failed", 1}, {"cancelled", 0}}));
  const json* g = Entry(report, good);
  const json* b = Entry(report, bad);
  ASSERT_TRUE(g != nullptr && b != nullptr) << report.dump();
  EXPECT_EQ((*g)["result"], "done");
  EXPECT_EQ((*g)["exit_status"], 0);
  EXPECT_EQ((*g)["bytes_done"], 3000);
  EXPECT_EQ((*g)["fields"],
            json::parse(R"([["fw_version","2.4"],["serial","SN-1"],["checked","1"]])"));
  // A pseudo-terminal has no USB identity.
  EXPECT_FALSE(g->contains("identity"));
  EXPECT_EQ((*b)["result"], "failed");
  EXPECT_EQ((*b)["exit_status"], 1);
  EXPECT_NE((*b)["message"].get<std::string>().find("QEL: Flash memory not clear"),
            std::string::npos);
  EXPECT_TRUE((*b)["fields"].empty());

  // Each board's record holds what its script recorded, on the station named.
  CliProcess results(Args({"--results", PathOf("r.sqlite"), "results", "--format", "json"}));
  ASSERT_EQ(results.Wait(), 0) << results.Err();
  const json records = json::parse(results.Out(), nullptr, false);
  ASSERT_TRUE(records.is_array()) << results.Out();
  const json* goodRecord = nullptr;
  for (const json& r : records) {
    EXPECT_EQ(r["operation"], "script");
    EXPECT_EQ(r["station"], "line 3");
    if (r["device"] == good) goodRecord = &r;
  }
  ASSERT_EQ(records.size(), 2u) << results.Out();
  ASSERT_NE(goodRecord, nullptr) << results.Out();
  EXPECT_EQ((*goodRecord)["fields"]["serial"], "SN-1");
  EXPECT_EQ((*goodRecord)["fields"]["checked"], "1");
}

// --watch-present: the board there at the start runs too, then the one that
// appears; the station ends with its totals line.
TEST_F(CliLineScript, StationRunsThePresentBoardsWhenAskedAndSaysItsTotals) {
  const std::string present = Board("dev/qel0");
  const std::string script = Script("qel.record{board = arg[1]}\n");
  CliProcess cli(Args({"--watch", PathOf("dev/qel*"), "--watch-present", "--watch-count", "2",
                       "--report", PathOf("r.json"), "run", script, "y"}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("present at the start, run too") != std::string::npos;
  })) << cli.Err();
  ASSERT_TRUE(cli.ReadOutputUntil([&](const std::string& out) {
    return out.find(present + "  done") != std::string::npos;
  })) << cli.Out()
      << cli.Err();
  const std::string late = Board("dev/qel1");
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_NE(cli.Out().find(late + "  done"), std::string::npos) << cli.Out();
  EXPECT_NE(cli.Out().find("totals: 2 done, 0 failed, 0 cancelled"), std::string::npos)
      << cli.Out();
  const json report = Report();
  ASSERT_EQ(report["boards"].size(), 2u) << report.dump();
  EXPECT_EQ(report["boards"][0]["device"], present);
  EXPECT_EQ(report["boards"][0]["fields"], json::parse(R"([["board","y"]])"));
}

// Ctrl+C reaches every board's script, also one that waits in qel.sleep;
// the run ends cancelled and the report says so.
TEST_F(CliLineScript, CtrlCStopsEveryBoardsScript) {
  const std::string a = Board("dev/a"), b = Board("dev/b");
  const std::string script = Script("qel.log('waiting')\nqel.sleep(60)\n");
  CliProcess cli(Args({"--device", a, "--device", b, "--report", PathOf("r.json"), "run", script}));
  ASSERT_TRUE(cli.ReadErrorUntil([&](const std::string& err) {
    return err.find("[step.lua " + a + "] waiting") != std::string::npos &&
           err.find("[step.lua " + b + "] waiting") != std::string::npos;
  })) << cli.Err();
  EXPECT_EQ(cli.SignalAndWait(SIGINT), 3) << cli.Err();
  const json report = Report();
  EXPECT_EQ(report["totals"], (json{{"done", 0}, {"failed", 0}, {"cancelled", 2}}));
  for (const json& board : report["boards"]) {
    EXPECT_EQ(board["result"], "cancelled");
    EXPECT_EQ(board["exit_status"], 3);
    EXPECT_EQ(board["message"], "script step.lua cancelled");
  }
}

}  // namespace
}  // namespace qel
#endif  // QEL_HAVE_LUA
