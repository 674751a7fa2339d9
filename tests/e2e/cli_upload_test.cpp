// qelterm-cli upload end to end: the program reads the windows of qelsim on
// a pseudo-terminal, and the saved files are compared with the board's
// pictures as Pillow reads them. Faults, Ctrl+C and a board that goes away
// end in the documented exit statuses.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/core/upload/upload_board.h"
#include "tests/e2e/cli_process.h"
#include "tests/support/qelsim_board.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;

class CliUpload : public ::testing::Test {
 protected:
  void StartBoard(std::vector<std::string> options = {}) {
    sim_ = std::make_unique<test::QelsimBoard>(options);
    ASSERT_TRUE(sim_->Started()) << sim_->Err();
    device_ = sim_->Device();
  }
  void StopBoard() { sim_.reset(); }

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
  std::unique_ptr<test::QelsimBoard> sim_;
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
    std::vector<std::string> saved;  // names, each with what follows it on its line
    std::string error;               // part of stderr
  };
  const Case cases[] = {
      // The board's numbering carried the range past window 5.
      {"renumber:5:2",
       {"--from", "5", "--to", "5"},
       1,
       {"s002.bmp", "s003.bmp", "s004.bmp"},
       "The board answered with window 2 again; the range ends here\n"
       "Window 5 of the range was never read"},
      {"renumber:1:3",
       {"--from", "0", "--to", "3"},
       1,
       {"s000.bmp", "s003.bmp"},
       "Windows 1, 2 of the range were never read"},
      // Window numbers are unsigned.
      {"renumber:0:65535",
       {"--from", "0", "--to", "0"},
       1,
       {"s65535.bmp"},
       "Window 65535: 320 X 240, format 1"},
      {"fail-palette:1",
       {"--from", "2", "--to", "3"},
       1,
       {"s003.bmp"},
       "Error while receiving palette"},
      {"long-reply:2:600", {"--from", "0", "--to", "0"}, 0, {"s000.bmp"}, ""},
      // A row that never came: named, and the file marked.
      {"fail-row:10:1",
       {"--from", "4", "--to", "4"},
       1,
       {"s004.bmp (incomplete: 1 row missing)"},
       "Error while receiving window data: window 4, row 10"},
      {"fail-row:100:3", {"--from", "2", "--to", "2"}, 0, {"s002.bmp"}, ""},
      {"fail-row:239:0",
       {"--from", "0", "--to", "0", "--timeout", "1"},
       1,
       {},
       "qelterm-cli: no answer from the board within 1 s: row 239 of window 0 (--timeout)"},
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
    for (const std::string& line : c.saved) fs::remove(dir_ / line.substr(0, line.find(' ')));
  }
}

TEST_F(CliUpload, WaitsOnASilentBoardEndAtTheLimitOrAtCtrlC) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    std::string name;
    int answered;  // requests the board answers before it falls silent
    bool interrupt;
    std::string stopped;  // "" or the part of stderr the limit names
    std::vector<std::string> saved;
  };
  // Block mode, the command output switch and window 0's information are
  // the first three requests, its 240 rows the next ones.
  const Case cases[] = {
      {"a row, --timeout 1",
       40,
       false,
       "no answer from the board within 1 s: row 202 of window 0",
       {}},
      {"a row, Ctrl+C", 40, true, "", {}},
      {"window information, --timeout 1",
       243,
       false,
       "no answer from the board within 1 s: the window information",
       {"q000.bmp"}},
      {"window information, Ctrl+C", 243, true, "", {"q000.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartBoard({"--fault", "silence-after:" + std::to_string(c.answered)});
    std::vector<std::string> args = {"--from", "0", "--to", "1", "--out", dir_ / "q.bmp"};
    if (!c.interrupt) args.insert(args.end(), {"--timeout", "1"});
    CliProcess cli(Args(args));
    if (c.saved.empty()) {
      ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
        return err.find("Window 0:") != std::string::npos;
      })) << cli.Err();
    } else {
      ASSERT_TRUE(cli.ReadOutputUntil([](const std::string& out) {
        return out.find("q000.bmp") != std::string::npos;
      })) << cli.Err();
    }
    const Clock::time_point since = Clock::now();
    if (c.interrupt) cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(), c.interrupt ? 3 : 1) << cli.Err();
    // The pending read ends at once, and so does the block-mode exit that
    // the board no longer answers: well within the channel's own time-out.
    EXPECT_LT(Clock::now() - since, std::chrono::seconds(c.interrupt ? 5 : 8));
    EXPECT_NE(cli.Err().find(c.stopped), std::string::npos) << cli.Err();
    if (c.interrupt) {
      EXPECT_EQ(cli.Err().find("Can't get window information"), std::string::npos) << cli.Err();
    }
    EXPECT_EQ(cli.Out(), Lines(c.saved));
    for (const std::string& name : c.saved) fs::remove(dir_ / name);
    EXPECT_TRUE(fs::is_empty(dir_.Path()));
    StopBoard();
  }
}

// The limit's message names the palette when the board falls silent after
// the information of a window that has one (window 2: 16 colours).
TEST_F(CliUpload, ALimitWhileThePaletteIsAwaitedNamesIt) {
  // Block mode, the command output switch and the window's information are
  // answered; the palette request is not.
  StartBoard({"--fault", "silence-after:3"});
  CliProcess cli(Args({"--from", "2", "--to", "2", "--out", dir_ / "p.bmp", "--timeout", "1"}));
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  EXPECT_NE(cli.Err().find("Window 2: 160 X 120, format 4"), std::string::npos) << cli.Err();
  EXPECT_NE(cli.Err().find("qelterm-cli: no answer from the board within 1 s: the palette of "
                           "window 2 (--timeout)\n"),
            std::string::npos)
      << cli.Err();
  EXPECT_EQ(cli.Out(), "");
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

TEST_F(CliUpload, TheRangeAndTheOutputFollowWhatWasGiven) {
  fs::create_directory(dir_ / "pics");
  struct Case {
    std::string name;
    std::string profile;
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> saved;
    std::string error;
  };
  const Case cases[] = {
      {"--from alone", "", {"--from", "5", "--out", dir_ / "s.bmp"}, 0, {"s005.bmp"}, ""},
      {"--to alone below the profile's start",
       "StartWindow=3\nEndWindow=4\n",
       {"--to", "1", "--out", dir_ / "s.bmp"},
       0,
       {"s001.bmp"},
       ""},
      {"the profile's range empty",
       "StartWindow=3\nEndWindow=1\n",
       {"--out", dir_ / "s.bmp"},
       1,
       {},
       "the profile's range is empty (StartWindow=3 is above EndWindow=1)"},
      {"--out a folder with a slash",
       "",
       {"--from", "1", "--out", dir_ / "pics/"},
       0,
       {"pics/upload001.bmp"},
       ""},
      {"--out a folder",
       "",
       {"--from", "2", "--out", dir_ / "pics"},
       0,
       {"pics/upload002.bmp"},
       ""},
  };
  StartBoard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / "qelterm.ini") << "[UpLoad]\n" << c.profile;
    CliProcess cli(Args(c.args));
    EXPECT_EQ(cli.Wait(), c.exit) << cli.Err();
    // Only what is listed was written.
    EXPECT_EQ(cli.Out(), Lines(c.saved));
    for (const std::string& name : c.saved) EXPECT_TRUE(fs::remove(dir_ / name)) << name;
    EXPECT_FALSE(fs::exists(dir_ / "000") || fs::exists(dir_ / "pics/000"));
    EXPECT_NE(cli.Err().find(c.error), std::string::npos) << cli.Err();
  }
}

TEST_F(CliUpload, AFailedSaveGivesItsReasonAndEndsTheUpload) {
  StartBoard();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string reason;
  };
  const Case cases[] = {
      {"a folder in the file's place", [&] { fs::create_directory(dir_ / "f003.bmp"); },
       "f003.bmp: Is a directory"},
      // Over the file size limit the write fails instead of the signal
      // ending the program.
      {"file size limit",
       [&] {
         const rlimit limit{4096, saved.rlim_max};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       "f003.bmp: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    CliProcess cli(Args({"--from", "3", "--to", "4", "--out", dir_ / "f.bmp"}));
    ::setrlimit(RLIMIT_FSIZE, &saved);  // the child keeps the lower one
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    EXPECT_NE(cli.Err().find("Can't write the picture to " + dir_ / c.reason), std::string::npos)
        << cli.Err();
    EXPECT_EQ(cli.Err().find("Window 4:"), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Out(), "");
    fs::remove(dir_ / "f003.bmp");
    // Nothing is left behind, not even the temporary file.
    EXPECT_TRUE(fs::is_empty(dir_.Path())) << fs::directory_iterator(dir_.Path())->path();
  }
}

TEST_F(CliUpload, ADeviceThatDoesNotOpenIsNamed) {
  CliProcess cli({"--profile", dir_ / "qelterm.ini", "--device", dir_ / "no-tty", "upload"});
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  EXPECT_NE(cli.Err().find("qelterm-cli: " + dir_ / "no-tty" + ": "), std::string::npos)
      << cli.Err();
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
