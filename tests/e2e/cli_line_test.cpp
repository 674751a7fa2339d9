// Many boards at once and the station, end to end: qelterm-cli against
// several qelsim boards on pseudo-terminals (their links in a temporary
// folder, their flash dumped when they stop), the JSON report read back with
// nlohmann-json.

#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/strings.h"
#include "core/flash/download_file.h"
#include "tests/e2e/cli_process.h"
#include "tests/support/qelsim_test.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CliProcess;

class CliLine : public test::QelsimTest {
 protected:
  CliLine() : QelsimTest("qelline") {}
  void SetUp() override {
    QelsimTest::SetUp();
    std::ofstream(profile_) << "";
  }
  void TearDown() override {
    boards_.clear();
    QelsimTest::TearDown();
  }

  // Starts a board linked as dir/`name`, with `options`; its flash goes to
  // dir/`name`.flash when it stops.
  std::string StartBoard(const std::string& name, std::vector<std::string> options = {}) {
    const std::string link = PathOf(name);
    options.insert(options.end(), {"--link", link, "--dump", DumpOf(name)});
    auto board = std::make_unique<test::QelsimBoard>(options);
    EXPECT_TRUE(board->Started()) << board->Err();
    boards_[name] = std::move(board);
    return link;
  }
  // Stops the board and returns its flash memory.
  std::string StopBoard(const std::string& name) {
    EXPECT_EQ(boards_[name]->Stop(), 0) << boards_[name]->Err();
    boards_.erase(name);
    return ReadFile(DumpOf(name));
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  // Beside the links, never in a folder a station watches.
  std::string DumpOf(std::string name) const {
    std::replace(name.begin(), name.end(), '/', '_');
    return PathOf("dump-" + name);
  }

  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--profile", profile_});
    return args;
  }

  json ReadReport(const std::string& name) {
    std::ifstream in(PathOf(name));
    return json::parse(in, nullptr, /*allow_exceptions=*/false);
  }

  // The report's board entry for `device`, or null.
  static const json* Board(const json& report, const std::string& device) {
    for (const json& b : report["boards"]) {
      if (b["device"] == device) return &b;
    }
    return nullptr;
  }

  // Output of sha256sum for a file.
  static std::string Sha256Sum(const std::string& path) {
    std::string text;
    if (std::FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
      char buffer[128];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
      ::pclose(pipe);
    }
    return text.substr(0, std::min<size_t>(64, text.size()));
  }

  // The line of `text` that starts with the device and a space.
  static std::string Row(const std::string& text, const std::string& device) {
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (line.rfind(device + " ", 0) == 0) return line;
      at = end + 1;
    }
    return "";
  }

  std::map<std::string, std::unique_ptr<test::QelsimBoard>> boards_;
};

TEST_F(CliLine, EveryBoardIsFlashedAndAFaultyOneFailsAloneWithTheQuestionsText) {
  const std::string image = WriteImage("fw.bin", 3000);
  const std::string a = StartBoard("a"), b = StartBoard("b");
  const std::string bad = StartBoard("bad", {"--fault", "not-clear:1"});
  const std::string c = StartBoard("c");
  CliProcess cli(Args({"--device", a, "--device", bad, "--device", b, "--device", c, "erase-load",
                       PathOf("fw.bin"), "--report", PathOf("report.json")}));
  ASSERT_EQ(cli.Wait(), 1) << cli.Err();

  // The summary: a header, then one row per board in the order given.
  const std::string& out = cli.Out();
  EXPECT_EQ(out.rfind("DEVICE", 0), 0u) << out;
  EXPECT_LT(out.find(a + "  "), out.find(bad + "  "));
  EXPECT_LT(out.find(bad + "  "), out.find(b + "  "));
  EXPECT_NE(out.find("failed"), std::string::npos);
  EXPECT_NE(out.find("QEL: Flash memory not clear"), std::string::npos) << out;

  for (const char* name : {"a", "b", "c"}) {
    const std::string flash = StopBoard(name);
    ASSERT_GE(flash.size(), image.size()) << name;
    EXPECT_EQ(flash.substr(0, image.size()), image) << name;
  }

  const json report = ReadReport("report.json");
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["operation"], "erase-load");
  EXPECT_EQ(report["file"]["path"], PathOf("fw.bin"));
  EXPECT_EQ(report["file"]["size"], 3000);
  EXPECT_EQ(report["file"]["sha256"], Sha256Sum(PathOf("fw.bin")));
  EXPECT_TRUE(report["started"].is_string());
  ASSERT_EQ(report["boards"].size(), 4u);
  for (const std::string& device : {a, b, c}) {
    const json* entry = Board(report, device);
    ASSERT_NE(entry, nullptr) << device;
    EXPECT_EQ((*entry)["result"], "done");
    EXPECT_EQ((*entry)["exit_status"], 0);
    EXPECT_EQ((*entry)["message"], "Down-Load successful");
    EXPECT_GE((*entry)["seconds"].get<double>(), 0.0);
  }
  const json* failed = Board(report, bad);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ((*failed)["result"], "failed");
  EXPECT_EQ((*failed)["exit_status"], 1);
  EXPECT_EQ((*failed)["message"], "QEL: Flash memory not clear");
}

TEST_F(CliLine, TheCommandsRunOnEveryBoard) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> boardOptions;
    std::string message;
  } cases[] = {
      {{"erase", "--length", "2048"}, {}, "Erase successful"},
      {{"load", PathOf("fw.bin")}, {}, "Down-Load successful"},
      // --yes retries the question until the budget is spent; the board
      // fails with the question's text.
      {{"--yes", "erase-load", PathOf("fw.bin")},
       {"--fault", "not-clear:1"},
       "QEL: Flash memory not clear"},
  };
  WriteImage("fw.bin", 1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::string a = StartBoard("a", c.boardOptions), b = StartBoard("b", c.boardOptions);
    std::vector<std::string> args = {"--device", a, "--device", b, "--report", PathOf("r.json")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliProcess cli(Args(args));
    const bool fails = c.boardOptions.size() == 2 && c.boardOptions[0] == "--fault";
    EXPECT_EQ(cli.Wait(), fails ? 1 : 0) << cli.Err() << cli.Out();
    const json report = ReadReport("r.json");
    ASSERT_EQ(report["boards"].size(), 2u);
    for (const json& board : report["boards"]) {
      EXPECT_EQ(board["result"], fails ? "failed" : "done") << board.dump();
      if (!c.message.empty()) {
        EXPECT_EQ(board["message"], c.message);
      }
    }
    StopBoard("a");
    StopBoard("b");
  }
}

TEST_F(CliLine, ABoardThatDoesNotOpenFailsAndTheOthersGoOn) {
  WriteImage("fw.bin", 100);
  const std::string a = StartBoard("a");
  const std::string missing = PathOf("missing");
  CliProcess cli(Args({"--device", missing, "--device", a, "load", PathOf("fw.bin")}));
  EXPECT_EQ(cli.Wait(), 1);
  EXPECT_NE(Row(cli.Out(), missing).find(" failed "), std::string::npos) << cli.Out();
  EXPECT_NE(Row(cli.Out(), missing).find("No such file or directory"), std::string::npos);
  EXPECT_NE(Row(cli.Out(), a).find(" done "), std::string::npos) << cli.Out();
}

TEST_F(CliLine, ResetRunsOnEveryBoardWithYesAndFailsWithTheQuestionWithout) {
  const std::string a = StartBoard("a", {"--prompt-ms", "0"});
  const std::string b = StartBoard("b", {"--prompt-ms", "0"});
  CliProcess cli(Args({"--device", a, "--device", b, "--yes", "reset"}));
  // The boards are powered off and on by hand.
  ASSERT_TRUE(cli.ReadErrorUntil([&](const std::string& err) {
    return err.find(a + "  Power on QEL-Nx") != std::string::npos &&
           err.find(b + "  Power on QEL-Nx") != std::string::npos;
  })) << cli.Err();
  boards_["a"]->Signal(SIGUSR1);
  boards_["b"]->Signal(SIGUSR1);
  EXPECT_EQ(cli.Wait(), 0) << cli.Err() << cli.Out();
  EXPECT_NE(Row(cli.Out(), a).find(" done "), std::string::npos) << cli.Out();
  EXPECT_NE(Row(cli.Out(), b).find(" done "), std::string::npos) << cli.Out();

  CliProcess unconfirmed(Args({"--device", a, "--device", b, "reset"}));
  EXPECT_EQ(unconfirmed.Wait(), 1) << unconfirmed.Err();
  for (const std::string& device : {a, b}) {
    EXPECT_NE(Row(unconfirmed.Out(), device).find("Do you really want to erase the flash"),
              std::string::npos)
        << unconfirmed.Out();
  }
}

TEST_F(CliLine, OneBoardWithAReportByDeviceOrByComNumber) {
  WriteImage("fw.bin", 100);
  const std::string a = StartBoard("a");
  std::ofstream(profile_) << "[Ports]\nCOM7=" << a << "\n";
  const struct {
    std::vector<std::string> board;
    int status;
    std::string result;
  } cases[] = {
      {{"--device", a}, 0, "done"},
      {{"--port", "7"}, 0, "done"},
      {{"--device", PathOf("missing")}, 1, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board.back());
    std::vector<std::string> args = c.board;
    args.insert(args.end(), {"load", PathOf("fw.bin"), "--report", PathOf("one.json")});
    CliProcess cli(Args(args));
    EXPECT_EQ(cli.Wait(), c.status) << cli.Err();
    const json report = ReadReport("one.json");
    ASSERT_EQ(report["boards"].size(), 1u) << report.dump();
    EXPECT_EQ(report["boards"][0]["result"], c.result);
    fs::remove(PathOf("one.json"));
  }
}

TEST_F(CliLine, TheSameBoardTwiceIsAUsageError) {
  const std::string a = StartBoard("a");
  fs::create_symlink(a, PathOf("alias"));
  WriteImage("fw.bin", 100);
  for (const std::string& second : {a, PathOf("alias")}) {
    CliProcess cli(Args({"--device", a, "--device", second, "load", PathOf("fw.bin")}));
    EXPECT_EQ(cli.Wait(), 2) << second;
    EXPECT_NE(cli.Err().find(second), std::string::npos) << cli.Err();
  }
}

// The file every board is sent is read before any board is tried: one that
// cannot be read is bad input, and stops the run with the reason and status
// 2, no summary.
TEST_F(CliLine, AFileThatCannotBeReadStopsTheRunBeforeAnyBoard) {
  const std::string tooLarge = PathOf("huge.bin");
  { std::ofstream(tooLarge) << ""; }
  fs::resize_file(tooLarge, DownloadFile::kMaxSize + 1);  // sparse
  const std::string missing = PathOf("missing.bin");
  const struct {
    std::vector<std::string> command;
    std::string message;
  } cases[] = {
      {{"load", missing}, "Failed to open file! " + missing + ": No such file or directory"},
      {{"erase-load", tooLarge}, TooLargeText(tooLarge, DownloadFile::kMaxSize + 1)},
      {{"load", dir_.string()},
       "Failed to open file! " + dir_.string() + ": a folder, not a regular file"},
      // No --length and no file, and the profile has no current file.
      {{"erase"}, "No file to download!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--device", PathOf("x"), "--device", PathOf("y")};
    args.insert(args.end(), c.command.begin(), c.command.end());
    CliProcess cli(Args(args));
    EXPECT_EQ(cli.Wait(), 2) << cli.Err();
    EXPECT_NE(cli.Err().find(c.message + "\n"), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Out(), "");
  }
}

// An empty file is bad input: a load of it ends the run with its name and
// status 2 before any board, a station's included (a watched folder that
// does not exist is never looked at).
TEST_F(CliLine, AnEmptyFileToLoadIsAUsageErrorBeforeAnyBoard) {
  const std::string empty = PathOf("empty.bin");
  { std::ofstream(empty) << ""; }
  const std::vector<std::string> runs[] = {
      {"--device", PathOf("x"), "--device", PathOf("y"), "load", empty},
      {"--watch", PathOf("missing-folder"), "erase-load", empty},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0]);
    CliProcess cli(Args(run));
    EXPECT_EQ(cli.Wait(), 2) << cli.Err();
    EXPECT_EQ(cli.Err(), "qelterm-cli: " + EmptyFileText(empty) + "\n");
    EXPECT_EQ(cli.Out(), "");
  }
}

// A report or a results store that would overwrite what it must not, or
// that could not be written at the end, is refused before any board is
// touched: status 2, the path named, nothing made.
TEST_F(CliLine, AReportOrStorePathThatCannotBeWrittenIsRefusedBeforeTheBoards) {
  WriteImage("fw.bin", 100);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(PathOf("fw.bin"), PathOf("fw-link.bin"));
  fs::create_hard_link(PathOf("fw.bin"), PathOf("fw-hard.bin"));
  const std::string fifo = PathOf("r.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = PathOf("r.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string report;
    std::string why;
  } cases[] = {
      {PathOf("fw.bin"), "is the download file"},
      {PathOf("fw-link.bin"), "is the download file"},
      {PathOf("fw-hard.bin"), "is the download file"},
      {"/dev/full", "is a device"},
      {fifo, "is a FIFO"},
      {socketPath, "is a socket"},
      {PathOf("folder"), "is a folder"},
      {PathOf("folder") + "/", "is a folder"},
      {PathOf("new-folder") + "/", "names a folder"},
      {PathOf("missing/r.json"), "does not exist"},
      {PathOf("fw.bin") + "/r.json", "is no folder"},
  };
  const std::string image = ReadFile(PathOf("fw.bin"));
  for (const char* option : {"--report", "--results"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(option) + " " + c.report);
      CliProcess cli(Args({"--device", PathOf("x"), "--device", PathOf("y"), "load",
                           PathOf("fw.bin"), option, c.report}));
      EXPECT_EQ(cli.Wait(), 2) << cli.Err();
      EXPECT_NE(cli.Err().find("'" + c.report + "'"), std::string::npos) << cli.Err();
      EXPECT_NE(cli.Err().find(c.why), std::string::npos) << cli.Err();
      EXPECT_EQ(cli.Out(), "");  // no board was tried
    }
  }
  ::close(listener);
  EXPECT_EQ(ReadFile(PathOf("fw.bin")), image);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(dir_ / "new-folder"));
}

// A board that falls silent in the middle of the download: the summary and
// the report name the block it did not answer and what it took; with --yes
// and --timeout it fails within the limit, and the other board is done.
TEST_F(CliLine, ABoardThatFallsSilentIsNamedWithTheBlockAndEndsWithinItsLimit) {
  WriteImage("fw.bin", 5000);
  // Requests: the block-mode entry, blocks 1 and 2; block 3 goes unanswered.
  const std::string silent = StartBoard("silent", {"--fault", "silence-after:3"});
  const std::string good = StartBoard("good");
  CliProcess cli(Args({"--device", silent, "--device", good, "--yes", "load", PathOf("fw.bin"),
                       "--timeout", "2", "--report", PathOf("r.json")}));
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  const std::string message = "no answer to block 3 of 5 within 2 s: load cancelled.";
  EXPECT_NE(Row(cli.Out(), silent).find(message), std::string::npos) << cli.Out();
  EXPECT_EQ(cli.Out().find("Command format error"), std::string::npos) << cli.Out();
  const json report = ReadReport("r.json");
  const json* entry = Board(report, silent);
  ASSERT_NE(entry, nullptr) << report.dump();
  EXPECT_EQ((*entry)["message"].get<std::string>().rfind(message, 0), 0u) << entry->dump();
  EXPECT_EQ((*entry)["bytes_done"], 2048);
  EXPECT_EQ((*entry)["step"], "Load Flash Memory");
  // The read that found it silent (10 s), then the limit on the retries.
  EXPECT_LT((*entry)["seconds"].get<double>(), 20.0);
  EXPECT_EQ((*Board(report, good))["result"], "done");
}

TEST_F(CliLine, AtMostMaxBoardsRunAtOnceAndTheOthersWaitTheirTurn) {
  const std::string image = WriteImage("fw.bin", 1500);
  std::vector<std::string> args;
  for (const char* name : {"a", "b", "c"}) args.insert(args.end(), {"--device", StartBoard(name)});
  args.insert(args.end(), {"--max-boards", "1", "load", PathOf("fw.bin")});
  CliProcess cli(Args(args));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_NE(cli.Err().find("Waiting for a free place"), std::string::npos) << cli.Err();
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(StopBoard(name).substr(0, image.size()), image) << name;
  }
}

// An erase without --length or a file erases as far as the profile's
// current download file reaches, as a single board's erase does.
TEST_F(CliLine, AnEraseWithoutAFileTakesTheProfilesCurrentFile) {
  WriteImage("fw.bin", 1500);
  std::ofstream(profile_) << "[Files]\nAmount=1\nFile01=" << PathOf("fw.bin") << "\n";
  const std::string a = StartBoard("a"), b = StartBoard("b");
  CliProcess cli(Args({"--device", a, "--device", b, "--report", PathOf("r.json"), "erase"}));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  const json report = ReadReport("r.json");
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["file"]["path"], PathOf("fw.bin"));
  EXPECT_EQ(report["file"]["size"], 1500);
  ASSERT_EQ(report["boards"].size(), 2u);
  for (const json& board : report["boards"]) EXPECT_EQ(board["result"], "done") << board.dump();
}

TEST_F(CliLine, CtrlCCancelsEveryBoardAndStillSummarizes) {
  // Paced boards and a file that takes seconds to send.
  WriteImage("fw.bin", 200 * 1024);
  const std::string a = StartBoard("a", {"--baud", "115200"});
  const std::string b = StartBoard("b", {"--baud", "115200"});
  CliProcess cli(Args({"--device", a, "--device", b, "erase-load", PathOf("fw.bin"), "--report",
                       PathOf("r.json")}));
  // Once both are downloading.
  ASSERT_TRUE(cli.ReadErrorUntil([&](const std::string& err) {
    return err.find(a + "  Load Flash Memory") != std::string::npos &&
           err.find(b + "  Load Flash Memory") != std::string::npos;
  })) << cli.Err();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 3) << cli.Err();
  EXPECT_NE(cli.Out().find("DEVICE"), std::string::npos);
  const json report = ReadReport("r.json");
  ASSERT_EQ(report["boards"].size(), 2u);
  for (const json& board : report["boards"]) {
    EXPECT_EQ(board["result"], "cancelled");
    EXPECT_EQ(board["exit_status"], 3);
    EXPECT_NE(board["message"].get<std::string>().find("erase-load cancelled"), std::string::npos);
  }
}

TEST_F(CliLine, StationFlashesWhatAppearsAgainAndAgainAndLeavesThePresentAlone) {
  const std::string image = WriteImage("fw.bin", 2000);
  fs::create_directory(dir_ / "dev");
  const std::string present = StartBoard("dev/qel-old");
  CliProcess cli(Args({"--watch", PathOf("dev/qel*"), "--watch-count", "3", "erase-load",
                       PathOf("fw.bin"), "--report", PathOf("st.json")}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("present at the start") != std::string::npos;
  })) << cli.Err();
  EXPECT_NE(cli.Err().find(present), std::string::npos);

  // Two together, one of them faulty.
  const std::string one = StartBoard("dev/qel1");
  const std::string bad = StartBoard("dev/qel2", {"--fault", "not-clear:1"});
  ASSERT_TRUE(cli.ReadOutputUntil([&](const std::string& out) {
    return out.find(one + "  done") != std::string::npos &&
           out.find(bad + "  failed") != std::string::npos;
  })) << cli.Out()
      << cli.Err();
  // Unplugged and plugged again: done again.
  EXPECT_TRUE(StopBoard("dev/qel1").substr(0, image.size()) == image);
  StartBoard("dev/qel1");
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  const json report = ReadReport("st.json");
  ASSERT_EQ(report["boards"].size(), 3u) << report.dump();
  EXPECT_EQ(report["boards"][2]["device"], one);
  EXPECT_EQ(report["boards"][2]["result"], "done") << report.dump();
  EXPECT_EQ(Board(report, present), nullptr);
  EXPECT_TRUE(StopBoard("dev/qel1").substr(0, image.size()) == image);
}

TEST_F(CliLine, StationEndsOnCtrlCWithStatus0WhenNothingFailed) {
  WriteImage("fw.bin", 100);
  fs::create_directory(dir_ / "dev");
  CliProcess cli(Args({"--watch", PathOf("dev/qel*"), "load", PathOf("fw.bin")}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("watching") != std::string::npos;
  })) << cli.Err();
  const std::string a = StartBoard("dev/qelA");
  ASSERT_TRUE(cli.ReadOutputUntil([&](const std::string& out) {
    return out.find(a + "  done") != std::string::npos;
  })) << cli.Err();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
}

// Ctrl+C with boards waiting their turn: they all end at once, and the
// report is written once at the end, not again for each of them.
TEST_F(CliLine, StationWritesItsReportOnceWhenCtrlCEndsTheWaitingBoards) {
  fs::create_directory(dir_ / "dev");
  fs::create_directory(dir_ / "reports");
  CliProcess cli(Args({"--watch", PathOf("dev/qel*"), "--max-boards", "1", "--report",
                       PathOf("reports/r.json"), "reset"}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("watching") != std::string::npos;
  })) << cli.Err();
  // Files, not ports: each board fails after its open retry, one at a time.
  constexpr int kBoards = 30;
  for (int i = 0; i < kBoards; ++i) std::ofstream(dir_ / "dev" / ("qel" + std::to_string(i)));
  ASSERT_TRUE(cli.ReadOutputUntil([](const std::string& out) {
    return out.find("  failed  ") != std::string::npos;
  })) << cli.Err();
  // Each write of the report renames a new file into place. The moves from
  // the temporary names are watched too: inotify merges an event that is
  // the same as the one before it.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, PathOf("reports").c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  int writes = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
          std::string(event->name) == "r.json")
        ++writes;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  // The final write, and at most one of a board that ended just before.
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 2) << cli.Out();
  std::ifstream in(PathOf("reports/r.json"));
  const json report = json::parse(in, nullptr, /*allow_exceptions=*/false);
  EXPECT_EQ(report["boards"].size(), static_cast<size_t>(kBoards)) << report.dump();
}

TEST_F(CliLine, StationWaitsForANewDeviceToOpenButNotForEver) {
  WriteImage("fw.bin", 100);
  fs::create_directory(dir_ / "dev");
  CliProcess cli(Args({"--watch", PathOf("dev/qel*"), "--watch-count", "2", "load",
                       PathOf("fw.bin"), "--report", PathOf("r.json")}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("watching") != std::string::npos;
  })) << cli.Err();
  // Both appear before they can be opened; one becomes ready a moment later.
  fs::create_symlink(PathOf("ready-later"), PathOf("dev/qel-late"));
  fs::create_symlink(PathOf("never"), PathOf("dev/qel-never"));
  ::usleep(300 * 1000);
  StartBoard("ready-later");
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  const json report = ReadReport("r.json");
  const json* late = Board(report, PathOf("dev/qel-late"));
  const json* never = Board(report, PathOf("dev/qel-never"));
  ASSERT_TRUE(late != nullptr && never != nullptr) << report.dump();
  EXPECT_EQ((*late)["result"], "done");
  EXPECT_EQ((*never)["result"], "failed");
  EXPECT_NE((*never)["message"].get<std::string>().find("No such file or directory"),
            std::string::npos);
  EXPECT_GE((*never)["seconds"].get<double>(), 1.5);
}

// --watch-count N starts N boards, however many appear at once.
TEST_F(CliLine, StationStartsNoMoreBoardsThanItsCount) {
  WriteImage("fw.bin", 100);
  fs::create_directory(dir_ / "dev");
  CliProcess cli(Args({"--watch", PathOf("dev/qel*"), "--watch-count", "1", "load",
                       PathOf("fw.bin"), "--report", PathOf("r.json")}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("watching") != std::string::npos;
  })) << cli.Err();
  // Both appear together.
  const std::string one = StartBoard("one"), two = StartBoard("two");
  fs::create_symlink(one, PathOf("dev/qel1"));
  fs::create_symlink(two, PathOf("dev/qel2"));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  const json report = ReadReport("r.json");
  EXPECT_EQ(report["boards"].size(), 1u) << report.dump();
  // The other board was not touched: no second board's line either, only
  // the station's totals.
  const std::string& out = cli.Out();
  EXPECT_EQ(out.substr(out.find('\n') + 1), "totals: 1 done, 0 failed, 0 cancelled\n") << out;
}

// The last report write failing (its folder went away) fails the station.
TEST_F(CliLine, StationEndsWithStatus1WhenItsReportCouldNotBeWritten) {
  WriteImage("fw.bin", 100);
  fs::create_directory(dir_ / "dev");
  fs::create_directory(dir_ / "reports");
  CliProcess cli(Args({"--watch", PathOf("dev/qel*"), "--watch-count", "1", "load",
                       PathOf("fw.bin"), "--report", PathOf("reports/r.json")}));
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("watching") != std::string::npos;
  })) << cli.Err();
  fs::remove(dir_ / "reports");
  const std::string a = StartBoard("dev/qelA");
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  EXPECT_NE(cli.Out().find(a + "  done"), std::string::npos) << cli.Out();
  EXPECT_NE(cli.Err().find(PathOf("reports/r.json")), std::string::npos) << cli.Err();
}

// Several patterns are all watched; a device name's control bytes are shown
// escaped; the watched folder removed and made again (as udev does with
// /dev/serial/by-id/) is said, watched again and its boards flashed.
TEST_F(CliLine, StationWatchesEveryPatternAndAFolderThatComesBack) {
  const std::string image = WriteImage("fw.bin", 100);
  fs::create_directory(dir_ / "usb");
  fs::create_directory(dir_ / "acm");
  CliProcess cli(
      Args({"--watch", PathOf("usb/qel*"), "--watch", PathOf("acm/qel*"), "--watch-count", "3",
            "load", PathOf("fw.bin"), "--report", PathOf("r.json")}));
  ASSERT_TRUE(cli.ReadErrorUntil([&](const std::string& err) {
    return err.find("watching " + PathOf("acm/qel*")) != std::string::npos;
  })) << cli.Err();
  EXPECT_NE(cli.Err().find("watching " + PathOf("usb/qel*")), std::string::npos);

  const std::string usb = StartBoard("usb/qel1");
  const std::string acm = StartBoard("acm/qel\x1b[2J");
  ASSERT_TRUE(cli.ReadOutputUntil([&](const std::string& out) {
    return out.find(usb + "  done") != std::string::npos &&
           out.find(PathOf("acm/qel\\x1b[2J") + "  done") != std::string::npos;
  })) << cli.Out()
      << cli.Err();
  EXPECT_EQ(cli.Out().find('\x1b'), std::string::npos);
  EXPECT_EQ(cli.Err().find('\x1b'), std::string::npos);

  StopBoard("usb/qel1");
  fs::remove_all(dir_ / "usb");
  ASSERT_TRUE(cli.ReadErrorUntil([&](const std::string& err) {
    return err.find("the folder " + PathOf("usb") + " went away") != std::string::npos;
  })) << cli.Err();
  fs::create_directory(dir_ / "usb");
  StartBoard("usb/qel2");
  EXPECT_EQ(cli.Wait(), 0) << cli.Err() << cli.Out();
  EXPECT_NE(cli.Err().find("the folder " + PathOf("usb") + " is back"), std::string::npos);
  const json report = ReadReport("r.json");
  ASSERT_EQ(report["boards"].size(), 3u) << report.dump();
  EXPECT_EQ(report["boards"][2]["device"], PathOf("usb/qel2"));
  EXPECT_EQ(report["boards"][2]["result"], "done");
  EXPECT_EQ(StopBoard("usb/qel2").substr(0, image.size()), image);
}

TEST_F(CliLine, MisusedOptionsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--device", "x", "--device", "y", "upload"},
      {"--device", "x", "--device", "y", "term"},
      {"--watch", "/dev/ttyUSB*", "--device", "x", "load", "f"},
      {"--watch-count", "2", "load", "f"},
      {"--report", "r.json", "ports"},
      {"--watch", "/dev/tty*/x*", "load", "f"},
      {"--watch", PathOf("nofolder/qel*"), "load", "f"},
      {"--watch", "/dev/ttyUSB*", "--watch", "/dev/ttyUSB*", "load", "f"},
      {"--device", "x", "--device", "y", "--max-boards", "0", "load", "f"},
  };
  std::ofstream(dir_ / "f") << "x";
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1] + " " + args.back());
    std::vector<std::string> all = args;
    if (all.back() == "f") all.back() = PathOf("f");
    CliProcess cli(Args(all));
    EXPECT_EQ(cli.Wait(), 2) << cli.Err();
    EXPECT_NE(cli.Err().find("qelterm-cli: "), std::string::npos);
  }
}

}  // namespace
}  // namespace qel
