// qelterm-cli upload end to end: the program reads the windows of qelsim on
// a pseudo-terminal, and the saved files are compared with the board's
// pictures as Pillow reads them. Faults, Ctrl+C and a board that goes away
// end in the documented exit statuses.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/upload/upload_board.h"
#include "tests/e2e/cli_process.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;

class CliUpload : public ::testing::Test {
 protected:
  void StartBoard(std::vector<std::string> options = {}) {
    sim_ = std::make_unique<CliProcess>(options, "qelsim");
    ASSERT_TRUE(sim_->Started());
    const std::string prefix = "qelsim: board on ";
    ASSERT_TRUE(sim_->ReadOutputUntil([&](const std::string& out) {
      const size_t at = out.find(prefix), end = out.find('\n', at);
      if (at == std::string::npos || end == std::string::npos) return false;
      device_ = out.substr(at + prefix.size(), end - at - prefix.size());
      return true;
    })) << sim_->Err();
  }
  void StopBoard() {
    if (!sim_) return;
    sim_->Signal(SIGTERM);
    sim_->Wait();
    sim_.reset();
  }
  void TearDown() override { StopBoard(); }

  std::vector<std::string> Args(std::vector<std::string> args) {
    std::vector<std::string> all = {"--profile", dir_ / "qelterm.ini", "--device", device_,
                                    "upload"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  std::string Lines(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += dir_ / n + "\n";
    return out;
  }

  test::TempDir dir_;
  std::string device_;
  std::unique_ptr<CliProcess> sim_;
};

TEST_F(CliUpload, EveryWindowOfTheBoardIsSavedAsItShowsIt) {
  if (!test::PillowPresent()) GTEST_SKIP() << "Pillow is not installed";
  // Palette scaling and inversion come from the profile.
  std::ofstream(dir_ / "qelterm.ini") << "[UpLoad]\nPalette=1\nInvertBW=1\n";
  StartBoard();
  CliProcess cli(Args({"--from", "0", "--to", "5", "--out", dir_ / "shot.bmp"}));
  ASSERT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_EQ(cli.Out(), Lines({"shot000.bmp", "shot001.bmp", "shot002.bmp", "shot003.bmp",
                              "shot004.bmp", "shot005.bmp"}));
  EXPECT_NE(cli.Err().find("Window 3: 256 X 128, format 130"), std::string::npos) << cli.Err();
  for (int w = 0; w < 6; ++w) {
    EXPECT_EQ(test::CompareWithBoard(dir_ / ("shot00" + std::to_string(w) + ".bmp"), w, 1, true),
              "");
  }
}

TEST_F(CliUpload, RangeAndFileNameComeFromTheProfile) {
  std::ofstream(dir_ / "qelterm.ini")
      << "[UpLoad]\nStartWindow=3\nEndWindow=4\nBMPFileName=" << (dir_ / "p.bmp") << "\n";
  StartBoard();
  CliProcess cli(Args({"--quiet"}));
  ASSERT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_EQ(cli.Out(), Lines({"p003.bmp", "p004.bmp"}));
  EXPECT_EQ(cli.Err(), "");
}

TEST_F(CliUpload, FaultsEndInTheirExitStatus) {
  struct Case {
    std::string fault;
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> saved;
    std::string error;  // part of stderr
  };
  const Case cases[] = {
      {"renumber:5:2",
       {"--from", "5", "--to", "5"},
       0,
       {"s002.bmp", "s003.bmp", "s004.bmp"},
       "The board answered with window 2 again; the range ends here"},
      {"fail-palette:1",
       {"--from", "2", "--to", "3"},
       1,
       {"s003.bmp"},
       "Error while receiving palette"},
      {"long-reply:2:600", {"--from", "0", "--to", "0"}, 0, {"s000.bmp"}, ""},
      {"fail-row:10:1",
       {"--from", "4", "--to", "4"},
       1,
       {"s004.bmp"},
       "Error while receiving window data"},
      {"fail-row:100:3", {"--from", "2", "--to", "2"}, 0, {"s002.bmp"}, ""},
      {"fail-row:239:0",
       {"--from", "0", "--to", "0", "--timeout", "1"},
       1,
       {},
       "qelterm-cli: a row of the window got no answer within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    StartBoard({"--fault", c.fault});
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", dir_ / "s.bmp"});
    CliProcess cli(Args(args));
    EXPECT_EQ(cli.Wait(), c.exit) << cli.Err();
    EXPECT_EQ(cli.Out(), Lines(c.saved));
    EXPECT_NE(cli.Err().find(c.error), std::string::npos) << cli.Err();
    StopBoard();
    for (const std::string& name : c.saved) fs::remove(dir_ / name);
  }
}

TEST_F(CliUpload, CtrlCCancelsAndABoardThatGoesAwayFails) {
  for (const bool interrupt : {true, false}) {
    SCOPED_TRACE(interrupt ? "Ctrl+C" : "board gone");
    StartBoard({"--baud", "9600"});
    CliProcess cli(Args({"--from", "0", "--to", "1", "--out", dir_ / "c.bmp"}));
    ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
      return err.find("Window 0:") != std::string::npos;
    })) << cli.Err();
    if (interrupt) {
      cli.Signal(SIGINT);
    } else {
      sim_->Signal(SIGKILL);
    }
    EXPECT_EQ(cli.Wait(), interrupt ? 3 : 1) << cli.Err();
    EXPECT_EQ(cli.Out(), "");
    EXPECT_TRUE(fs::is_empty(dir_.Path()) ||
                (!fs::exists(dir_ / "c000.bmp") && !fs::exists(dir_ / "c001.bmp")));
    if (!interrupt) {
      EXPECT_NE(cli.Err().find("The connection to the board was lost"), std::string::npos)
          << cli.Err();
    }
    StopBoard();
  }
}

}  // namespace
}  // namespace qel
