// `qelterm-cli term` with a pseudo-terminal as its stdin, as a user at a
// keyboard runs it: raw keys, the escape commands, the terminal's settings
// after every way out, the log, and a flash load and a reset from inside.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/results/results_store.h"
#include "tests/e2e/cli_process.h"
#include "tests/support/pty.h"
#include "tests/support/qelsim_board.h"
#include "tests/support/ser2net.h"
#include "tests/support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;

constexpr char kEscape = 0x14;  // Ctrl+T

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text with each timestamp "[HH:MM:SS.mmm] " written as "[T] ".
std::string WithoutTimes(const std::string& text) {
  static const std::string kForm = "[dd:dd:dd.ddd] ";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool stamp = i + kForm.size() <= text.size();
    for (size_t k = 0; stamp && k < kForm.size(); ++k) {
      const char c = text[i + k];
      stamp = kForm[k] == 'd' ? (c >= '0' && c <= '9') : c == kForm[k];
    }
    if (stamp) {
      out += "[T] ";
      i += kForm.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

class TermOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(keyboard_.ok());
  }
  void TearDown() override { sim_.reset(); }

  termios Settings() {
    termios t{};
    EXPECT_EQ(::tcgetattr(keyboard_.slave(), &t), 0);
    return t;
  }

  // qelterm-cli term on `device`, stdin on the keyboard's terminal; returns
  // once the status line says the terminal is ready.
  std::unique_ptr<CliProcess> Start(const std::string& device, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--profile",  profile_,       "--device", device,
                                     "--settings", "115200,n,8,1", "term"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto cli = std::make_unique<CliProcess>(args, "qelterm-cli", keyboard_.path());
    EXPECT_TRUE(cli->ReadErrorUntil([](const std::string& e) {
      return Contains(e, "lists the keys");
    })) << cli->Err();
    return cli;
  }
  void Type(const std::string& keys) { ASSERT_TRUE(keyboard_.Write(keys)); }

  // qelsim on a pseudo-terminal (linked at `link` when given).
  std::string StartBoard(std::vector<std::string> options = {}) {
    sim_.reset();  // a board started before is stopped first
    sim_ = std::make_unique<test::QelsimBoard>(options);
    EXPECT_TRUE(sim_->Started()) << sim_->Err();
    return sim_->Device();
  }

  test::TempDir temp_{"qelterm"};
  fs::path dir_ = temp_.Path();
  std::string profile_ = (dir_ / "qelterm.ini").string();
  test::Pty keyboard_;  // the master end is the user's keyboard
  std::unique_ptr<test::QelsimBoard> sim_;
};

TEST_F(TermOnTerminal, EveryWayOutRestoresTheTerminalsSettings) {
  struct Case {
    std::string name;
    std::function<void(CliProcess&, test::Pty& board, test::Pty& keyboard)> end;
    int status;
    std::string reason;
  } cases[] = {
      {"quit", [](CliProcess&, test::Pty&, test::Pty& keyboard) { keyboard.Write("\x14q"); }, 0,
       "terminal ended: quit"},
      // A signal that ends the terminal gives the status a shell shows for it.
      {"SIGTERM", [](CliProcess& cli, test::Pty&, test::Pty&) { cli.Signal(SIGTERM); }, 143,
       "terminal ended: ended by SIGTERM"},
      {"SIGHUP", [](CliProcess& cli, test::Pty&, test::Pty&) { cli.Signal(SIGHUP); }, 129,
       "terminal ended: ended by SIGHUP"},
      {"SIGINT", [](CliProcess& cli, test::Pty&, test::Pty&) { cli.Signal(SIGINT); }, 130,
       "terminal ended: ended by SIGINT"},
      {"SIGQUIT", [](CliProcess& cli, test::Pty&, test::Pty&) { cli.Signal(SIGQUIT); }, 131,
       "terminal ended: ended by SIGQUIT"},
      {"board gone", [](CliProcess&, test::Pty& board, test::Pty&) { board.CloseMaster(); }, 1,
       "the board's line is gone"},
      {"stdout fails",
       [](CliProcess& cli, test::Pty& board, test::Pty&) {
         cli.CloseOutput();
         board.Write("text for nobody\r");
       },
       1, "writing to stdout failed"},
  };
  const termios before = Settings();
  ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ISIG));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Pty board;
    ASSERT_TRUE(board.ok());
    auto cli = Start(board.path(), {"--no-echo"});
    // Raw keys: no line editing, no echo, no signal or flow-control keys.
    const termios during = Settings();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);
    Type("a\x03\x13\r");  // Ctrl+C and Ctrl+S are keys for the board
    EXPECT_EQ(board.ReadText(4), "a\x03\x13\n");
    c.end(*cli, board, keyboard_);
    EXPECT_EQ(cli->Wait(), c.status) << cli->Err();
    EXPECT_TRUE(Contains(cli->Err(), c.reason)) << cli->Err();
    EXPECT_TRUE(SameSettings(Settings(), before));
  }
}

// A stop gives the user's settings back before the program stops; going on
// brings raw mode back, or the question's settings when one was being asked.
TEST_F(TermOnTerminal, AStopGivesTheTerminalBackAndGoingOnTakesItAgain) {
  const termios before = Settings();
  test::Pty board;
  ASSERT_TRUE(board.ok());
  auto cli = Start(board.path(), {"--no-echo"});
  auto errorHas = [&](const std::string& text, size_t from) {
    return cli->ReadErrorUntil(
        [&](const std::string& e) { return e.find(text, from) != std::string::npos; });
  };
  // Raw keys first, then at the log's question (the terminal's own line editing).
  for (const bool atQuestion : {false, true}) {
    SCOPED_TRACE(atQuestion ? "at a question" : "raw keys");
    if (atQuestion) {
      const size_t from = cli->Err().size();
      Type("\x14l");
      ASSERT_TRUE(errorHas("Log file: ", from)) << cli->Err();
    }
    cli->Signal(SIGTSTP);
    ASSERT_TRUE(cli->WaitForStop()) << cli->Err();
    EXPECT_TRUE(SameSettings(Settings(), before));
    cli->Signal(SIGCONT);
    const size_t from = cli->Err().size();
    if (atQuestion) {
      Type("\r");  // no name: a line the terminal's editing gives back
      EXPECT_TRUE(errorHas("no log file", from)) << cli->Err();
    } else {
      // Taken only in raw mode: the terminal's line editing would hold it.
      Type("\x14x");
      EXPECT_TRUE(errorHas("hex view on", from)) << cli->Err();
      EXPECT_EQ(Settings().c_lflag & (ICANON | ECHO | ISIG), 0u);
    }
  }
  Type("a");
  EXPECT_EQ(board.ReadText(1), "a");
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  EXPECT_TRUE(SameSettings(Settings(), before));
}

TEST_F(TermOnTerminal, KeysGoOutByTheSendRulesWithTheirLocalEcho) {
  struct Case {
    std::vector<std::string> args;
    std::string typed;
    std::string wire;
    std::string screen;  // the local echo
  } cases[] = {
      {{"--no-echo"}, "h\xC3\xA9\r\x1b", "h\x82\n\x1b", ""},
      {{"--echo"}, "ab\b\r\x1b\x01", "ab\b\n\x1b\x01", "ab\b \b<LF>\n<ESC>"},
      {{"--echo", "--hex"}, "A\r", "A\n", "0x41,0x0A,"},
      {{"--map", "crlf", "--no-echo"}, "x\r", "x\r\n", ""},
      {{"--map", "cr,delbs", "--no-echo"}, "\r\x7f", "\r\b", ""},
      // Another escape key: Ctrl+T is a plain key, the new one twice sends it.
      {{"--escape", "^A", "--no-echo"}, "\x14\x01\x01", "\x14\x01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.wire);
    test::Pty board;
    ASSERT_TRUE(board.ok());
    auto cli = Start(board.path(), c.args);
    Type(c.typed);
    EXPECT_EQ(board.ReadText(c.wire.size()), c.wire);
    Type(c.args[0] == "--escape" ? "\x01q" : "\x14q");
    EXPECT_EQ(cli->Wait(), 0) << cli->Err();
    EXPECT_EQ(cli->Out(), c.screen);
  }
}

TEST_F(TermOnTerminal, EscapeCommandsChangeTheViewAsTheSessionRuns) {
  test::Pty board;
  ASSERT_TRUE(board.ok());
  auto cli = Start(board.path(), {"--no-echo"});
  struct Step {
    std::string typed;
    std::string notice;  // on stderr
    std::string fromBoard;
    std::string screen;  // stdout grows by this ("[T] " for a timestamp)
    std::string toBoard;
    std::string reply = "";  // on stderr, after the board's bytes
  } steps[] = {
      {"", "", "A\r", "A\n", ""},
      {"\x14x", "hex view on", "A\r", "0x41,0x0D,", ""},
      {"\x14X", "hex view off", "B\r\n", "B\n", ""},
      {"\x14"
       "e",
       "local echo on", "", "", ""},
      {"c", "", "", "c", "c"},
      {"\x14"
       "e",
       "local echo off", "", "", ""},
      {"\x14\x14", "", "", "", "\x14"},
      {"\x14t", "timestamps on", "\rL1\rL2", "\n[T] L1\n[T] L2", ""},
      {"\x14t", "timestamps off", "\rL3\r", "\nL3\n", ""},
      {"\x14k", "key-code catcher on", "", "", ""},
      {"", "", "\x1b[ABC", "\x1b[ABC", "", "key code 0x4142"},
      {"\x14"
       "b",
       "break sent", "", "", ""},
      {"\x14z", "unknown command key; Ctrl+T h lists the keys", "", "", ""},
      {"\x14?", "Ctrl+T followed by", "", "", ""},
  };
  std::string screen;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed + "|" + s.notice + "|" + s.fromBoard);
    const size_t errBefore = cli->Err().size();
    Type(s.typed);
    // The command has taken effect once its notice is out.
    if (!s.notice.empty()) {
      EXPECT_TRUE(cli->ReadErrorUntil([&](const std::string& e) {
        return e.find(s.notice, errBefore) != std::string::npos;
      })) << cli->Err();
    }
    if (!s.toBoard.empty()) {
      EXPECT_EQ(board.ReadText(s.toBoard.size()), s.toBoard);
    }
    if (!s.fromBoard.empty()) {
      ASSERT_TRUE(board.Write(s.fromBoard));
    }
    if (!s.reply.empty()) {
      EXPECT_TRUE(cli->ReadErrorUntil([&](const std::string& e) {
        return e.find(s.reply, errBefore) != std::string::npos;
      })) << cli->Err();
    }
    screen += s.screen;

    EXPECT_TRUE(cli->ReadOutputUntil([&](const std::string& out) {
      return WithoutTimes(out) == screen;
    })) << cli->Out();
  }
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
}

TEST_F(TermOnTerminal, LogHoldsExactlyWhatWasShownStartedAndStoppedOnTheSpot) {
  test::Pty board;
  ASSERT_TRUE(board.ok());
  const std::string first = (dir_ / "first.log").string();
  const std::string second = (dir_ / "second.log").string();
  auto cli = Start(board.path(), {"--echo", "--log", first});
  using namespace std::string_literals;
  auto show = [&](const std::string& bytes, const std::string& until) {
    ASSERT_TRUE(board.Write(bytes));
    EXPECT_TRUE(cli->ReadOutputUntil([&](const std::string& out) { return Contains(out, until); }))
        << cli->Out();
  };
  show("one\r\n\x01\0two\r"s, "two\n");
  Type("k");  // local echo: on screen, not in the log
  EXPECT_EQ(board.ReadText(1), "k");
  show("\x82\r", "\xC3\xA9\n");
  Type("\x14l");  // stops the log
  ASSERT_TRUE(cli->ReadErrorUntil([&](const std::string& e) { return Contains(e, "log closed"); }));
  show("lost\r", "lost\n");
  Type("\x14l");  // asks for a file on the spot
  ASSERT_TRUE(cli->ReadErrorUntil([&](const std::string& e) { return Contains(e, "Log file: "); }));
  Type(second + "\r");
  ASSERT_TRUE(cli->ReadErrorUntil([&](const std::string& e) { return Contains(e, "logging to"); }));
  show("five\r", "five\n");
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(first), "one\r\n<1><0>two\r\n\xC3\xA9\r\n");
  EXPECT_EQ(read(second), "five\r\n");
  EXPECT_EQ(cli->Out(), "one\n<1><0>two\nk\xC3\xA9\nlost\nfive\n");
}

// A FIFO nobody reads is no log and a FIFO nobody writes is no download
// file: each is refused at once, named, and the terminal never waits on it.
TEST_F(TermOnTerminal, FifosAreRefusedAtOnceAsLogAndAsDownloadFile) {
  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const termios before = Settings();
  {
    test::Pty board;
    ASSERT_TRUE(board.ok());
    CliProcess cli({"--profile", profile_, "--device", board.path(), "term", "--log", fifo},
                   "qelterm-cli", keyboard_.path());
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    EXPECT_TRUE(Contains(cli.Err(), "Failed to open file! " + fifo + ": a FIFO with no reader\n"))
        << cli.Err();
    EXPECT_TRUE(SameSettings(Settings(), before));
  }
  test::Pty board;
  ASSERT_TRUE(board.ok());
  auto cli = Start(board.path(), {"--no-echo"});
  auto errorHas = [&](const std::string& text, size_t from) {
    return cli->ReadErrorUntil(
        [&](const std::string& e) { return e.find(text, from) != std::string::npos; });
  };
  struct Case {
    std::string key;
    std::string question;
    std::string refusal;
  } cases[] = {
      {"l", "Log file: ", "Failed to open file! " + fifo + ": a FIFO with no reader\n"},
      {"f", "Flash load file: ", "Failed to open file! " + fifo + ": a FIFO, not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const size_t from = cli->Err().size();
    Type("\x14" + c.key);
    ASSERT_TRUE(errorHas(c.question, from)) << cli->Err();
    Type(fifo + "\r");
    EXPECT_TRUE(errorHas(c.refusal, from)) << cli->Err();
    Type("k");  // the terminal goes on
    EXPECT_EQ(board.ReadText(1), "k");
  }
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  EXPECT_TRUE(SameSettings(Settings(), before));
  EXPECT_TRUE(Contains(cli->Err(), "flash load of " + fifo + " failed; the terminal goes on"))
      << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "block mode")) << cli->Err();
}

// A question inside the terminal takes the one key its prompt names, without
// Enter; other keys are no answer.
TEST_F(TermOnTerminal, AQuestionIsAnsweredByTheKeyItNames) {
  test::Pty board;
  ASSERT_TRUE(board.ok());
  auto cli = Start(board.path(), {"--no-echo"});
  auto errorHas = [&](const std::string& text, size_t from) {
    return cli->ReadErrorUntil(
        [&](const std::string& e) { return e.find(text, from) != std::string::npos; });
  };
  struct Case {
    std::string keys;  // typed at the question
    std::string outcome;
  } cases[] = {
      {"xC", "reset cancelled; the terminal goes on"},
      {"o", "reset done; the terminal goes on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const size_t from = cli->Err().size();
    Type("\x14r");
    ASSERT_TRUE(errorHas("[o]k/[c]ancel ", from)) << cli->Err();
    Type(c.keys);
    if (c.keys == "o") {
      // The board says it is there and, once it has the reset string, done.
      ASSERT_TRUE(errorHas("Power on QEL-Nx", from)) << cli->Err();
      ASSERT_TRUE(board.Write("&"));
      EXPECT_EQ(board.ReadText(5), "&5AA5");  // the default reset string
      ASSERT_TRUE(board.Write("!"));
    }
    EXPECT_TRUE(errorHas(c.outcome, from)) << cli->Err();
  }
  Type("k");
  EXPECT_EQ(board.ReadText(1), "k");
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
}

TEST_F(TermOnTerminal, FlashLoadAndResetRunFromInsideAndTheTerminalGoesOn) {
  const std::string dump = (dir_ / "flash.bin").string();
  const std::string device = StartBoard({"--dump", dump});
  std::string image(3000, '\0');
  std::mt19937 rng(7);
  for (char& b : image) b = static_cast<char>(rng());
  const std::string imagePath = (dir_ / "image.bin").string();
  std::ofstream(imagePath, std::ios::binary) << image;

  const termios before = Settings();
  const std::string store = (dir_ / "results.sqlite").string();
  auto cli = Start(device, {"--no-echo", "--yes", "--results", store});
  auto errorHas = [&](const std::string& text) {
    return cli->ReadErrorUntil([&](const std::string& e) { return Contains(e, text); });
  };
  auto boardAnswers = [&](const std::string& line) {
    Type(line + "\r");
    EXPECT_TRUE(cli->ReadOutputUntil([&](const std::string& o) {
      return Contains(o, line + "\n");
    })) << cli->Out();
  };
  boardAnswers("before");
  // The reset erases the flash, so it goes first.
  Type("\x14r");
  ASSERT_TRUE(errorHas("Power on QEL-Nx\n")) << cli->Err();
  sim_->Signal(SIGUSR1);  // the board is switched off and on
  ASSERT_TRUE(errorHas("reset done; the terminal goes on")) << cli->Err();
  EXPECT_TRUE(Contains(cli->Err(), "System reset ok")) << cli->Err();
  boardAnswers("between");

  Type(
      "\x14"
      "f");
  ASSERT_TRUE(errorHas("Flash load file: ")) << cli->Err();
  Type(imagePath + "\r");
  ASSERT_TRUE(errorHas("flash load of " + imagePath + " done; the terminal goes on")) << cli->Err();
  EXPECT_TRUE(Contains(cli->Out(), "Down-Load successful")) << cli->Out();
  boardAnswers("after");
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  EXPECT_TRUE(SameSettings(Settings(), before));

  EXPECT_EQ(sim_->Stop(), 0) << sim_->Err();
  std::ifstream in(dump, std::ios::binary);
  const std::string flash(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(flash.size() >= image.size() && flash.compare(0, image.size(), image) == 0);

  // Each key's operation is on record, newest first.
  auto results = results::MakeSqliteStore(store);
  std::string error;
  ASSERT_EQ(results->Open(&error), results::OpenResult::Ok) << error;
  std::vector<results::ResultRecord> records;
  ASSERT_TRUE(results->Query({}, &records, &error)) << error;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].operation, "load");
  EXPECT_EQ(records[0].file, imagePath);
  EXPECT_EQ(records[0].fileSize, 3000);
  EXPECT_EQ(records[0].result, "done");
  EXPECT_EQ(records[1].operation, "reset");
  EXPECT_EQ(records[1].result, "done");
  for (const auto& r : records) EXPECT_EQ(r.device, device);
}

TEST_F(TermOnTerminal, CtrlCCancelsAFlashLoadAndTheTerminalGoesOn) {
  const std::string device = StartBoard({"--baud", "9600"});  // a load of seconds
  const std::string imagePath = (dir_ / "image.bin").string();
  std::ofstream(imagePath, std::ios::binary) << std::string(8000, 'x');
  auto cli = Start(device, {"--no-echo", "--yes"});
  auto errorHas = [&](const std::string& text) {
    return cli->ReadErrorUntil([&](const std::string& e) { return Contains(e, text); });
  };
  Type(
      "\x14"
      "f");
  ASSERT_TRUE(errorHas("Flash load file: ")) << cli->Err();
  Type(imagePath + "\r");
  ASSERT_TRUE(errorHas("Enter QEL-Nx Block mode")) << cli->Err();
  // Ctrl+C on the terminal, whose settings are the user's during the load.
  EXPECT_NE(Settings().c_lflag & ISIG, 0u);
  cli->Signal(SIGINT);
  ASSERT_TRUE(errorHas("flash load of " + imagePath + " cancelled; the terminal goes on"))
      << cli->Err();
  Type("\x14x");  // raw keys and commands again
  EXPECT_TRUE(errorHas("hex view on")) << cli->Err();
  EXPECT_EQ(Settings().c_lflag & ISIG, 0u);
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  EXPECT_TRUE(Contains(cli->Err(), "terminal ended: quit")) << cli->Err();
}

TEST_F(TermOnTerminal, AfterACancelledResetTheNextOperationsStartAfresh) {
  const std::string device = StartBoard();
  auto cli = Start(device, {"--no-echo"});
  size_t seen = 0;
  // Waits for `text` in what stderr shows after the last thing found.
  auto errorHas = [&](const std::string& text) {
    const bool found = cli->ReadErrorUntil(
        [&](const std::string& e) { return e.find(text, seen) != std::string::npos; });
    if (found) seen = cli->Err().find(text, seen) + text.size();
    return found;
  };
  const std::string question = "Do you really want to erase the flash on QEL-Nx ?";
  Type("\x14r");
  ASSERT_TRUE(errorHas(question)) << cli->Err();
  Type("o\r");
  ASSERT_TRUE(errorHas("Power on QEL-Nx\n")) << cli->Err();
  cli->Signal(SIGINT);
  ASSERT_TRUE(errorHas("reset cancelled; the terminal goes on")) << cli->Err();

  // A flash load of a missing file still says why it did not start.
  const std::string missing = (dir_ / "missing.bin").string();
  Type(
      "\x14"
      "f");
  ASSERT_TRUE(errorHas("Flash load file: ")) << cli->Err();
  Type(missing + "\r");
  ASSERT_TRUE(errorHas("flash load of " + missing + " failed")) << cli->Err();
  EXPECT_NE(cli->Err().find("Failed to open file!"), std::string::npos) << cli->Err();

  // The next reset asks its question again and runs to its end.
  Type("\x14r");
  ASSERT_TRUE(errorHas(question)) << cli->Err();
  Type("o\r");
  ASSERT_TRUE(errorHas("Power on QEL-Nx\n")) << cli->Err();
  sim_->Signal(SIGUSR1);
  ASSERT_TRUE(errorHas("reset done; the terminal goes on")) << cli->Err();
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
}

TEST_F(TermOnTerminal, ReconnectWaitsForTheDeviceAndGoesOn) {
  const std::string link = (dir_ / "board").string();
  StartBoard({"--link", link});
  auto cli = Start(link, {"--no-echo", "--reconnect"});
  auto echoed = [&](const std::string& line) {
    Type(line + "\r");
    return cli->ReadOutputUntil([&](const std::string& o) { return Contains(o, line + "\n"); });
  };
  EXPECT_TRUE(echoed("first")) << cli->Out();
  EXPECT_EQ(sim_->Stop(), 0);  // the adapter is pulled
  ASSERT_TRUE(cli->ReadErrorUntil([](const std::string& e) {
    return Contains(e, "waiting for it to come back");
  })) << cli->Err();
  StartBoard({"--link", link});  // and plugged in again
  ASSERT_TRUE(cli->ReadErrorUntil([](const std::string& e) {
    return Contains(e, "back, the terminal goes on");
  })) << cli->Err();
  EXPECT_TRUE(echoed("second")) << cli->Out();
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  // The unplug is news the terminal tells, not a fatal error.
  EXPECT_TRUE(Contains(cli->Err(), "device lost (")) << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "Fatal error")) << cli->Err();
}

TEST_F(TermOnTerminal, ReconnectWaitsForADeviceThatIsNotThereYet) {
  const std::string link = (dir_ / "board").string();
  auto cli =
      std::make_unique<CliProcess>(std::vector<std::string>{"--profile", profile_, "--device", link,
                                                            "term", "--no-echo", "--reconnect"},
                                   "qelterm-cli", keyboard_.path());
  ASSERT_TRUE(cli->ReadErrorUntil([&](const std::string& e) {
    return Contains(e, link + ": No such file or directory; waiting for the device");
  })) << cli->Err();
  StartBoard({"--link", link});  // plugged in
  ASSERT_TRUE(cli->ReadErrorUntil([](const std::string& e) {
    return Contains(e, "back, the terminal goes on");
  })) << cli->Err();
  Type("here\r");
  EXPECT_TRUE(cli->ReadOutputUntil([](const std::string& o) { return Contains(o, "here\n"); }))
      << cli->Out();
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "Invalid port settings")) << cli->Err();
}

// The commands that need the board say so while it is away, without asking
// for a file, and the terminal goes on.
TEST_F(TermOnTerminal, CommandsThatNeedTheBoardSaySoWhileItIsAway) {
  const std::string link = (dir_ / "board").string();
  auto cli = Start(link, {"--no-echo", "--reconnect"});
  ASSERT_TRUE(cli->ReadErrorUntil([](const std::string& e) {
    return Contains(e, "waiting for the device");
  })) << cli->Err();
  const struct {
    std::string typed;
    std::string notice;
  } steps[] = {
      {"\x14"
       "f",
       "the device is away; no flash load"},
      {"\x14r", "the device is away; no reset"},
      {"\x14"
       "b",
       "the device is away; no break"},
      {"\x14s", "the device is away; no script"},
      {"k", "keys are not sent while the device is away"},
      {"\x14x", "hex view on"},  // what needs no board still works
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.notice);
    const size_t from = cli->Err().size();
    Type(s.typed);
    EXPECT_TRUE(cli->ReadErrorUntil([&](const std::string& e) {
      return e.find(s.notice, from) != std::string::npos;
    })) << cli->Err();
  }
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "Flash load file")) << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "Lua script")) << cli->Err();
}

// An empty answer to a command's question (and no recent file to fall back
// on) does nothing and says so; the terminal goes on.
TEST_F(TermOnTerminal, AnEmptyAnswerRunsNothing) {
  test::Pty board;
  ASSERT_TRUE(board.ok());
  auto cli = Start(board.path(), {"--no-echo"});
  const struct {
    std::string key;
    std::string question;
    std::string notice;
  } steps[] = {
      {"l", "Log file: ", "no log file"},
      {"f", "Flash load file: ", "no file, no flash load"},
      {"s", "Lua script: ", "no file, no script"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.question);
    const size_t from = cli->Err().size();
    Type("\x14" + s.key);
    ASSERT_TRUE(cli->ReadErrorUntil([&](const std::string& e) {
      return e.find(s.question, from) != std::string::npos;
    })) << cli->Err();
    Type("\r");
    EXPECT_TRUE(cli->ReadErrorUntil([&](const std::string& e) {
      return e.find(s.notice, from) != std::string::npos;
    })) << cli->Err();
  }
  Type("a");  // the keys go to the board again
  EXPECT_EQ(board.ReadText(1), "a");
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  // Neither a flash load nor a script ran (each ends with its own line).
  EXPECT_FALSE(Contains(cli->Err(), "the terminal goes on")) << cli->Err();
  EXPECT_FALSE(Contains(cli->Err(), "no Lua scripting")) << cli->Err();
}

TEST_F(TermOnTerminal, ReconnectThroughASerialServerGoesOnWhenItIsBack) {
  ASSERT_FALSE(test::Ser2net::Find().empty()) << test::Ser2net::kMissing;
  const std::string link = (dir_ / "board").string();
  StartBoard({"--link", link});
  const int port = test::Ser2net::FreePort();
  const std::vector<test::Ser2net::Line> lines = {{true, port, link, "115200n81"}};
  auto server = std::make_unique<test::Ser2net>();
  std::string error;
  ASSERT_TRUE(server->Start(dir_.string(), lines, &error)) << error;
  auto cli = Start("rfc2217://127.0.0.1:" + std::to_string(port), {"--no-echo", "--reconnect"});
  auto echoed = [&](const std::string& line) {
    Type(line + "\r");
    return cli->ReadOutputUntil([&](const std::string& o) { return Contains(o, line + "\n"); });
  };
  EXPECT_TRUE(echoed("first")) << cli->Out();
  server->Stop(SIGKILL);  // the server goes away
  ASSERT_TRUE(cli->ReadErrorUntil([](const std::string& e) {
    return Contains(e, "the server closed the connection");
  })) << cli->Err();
  server = std::make_unique<test::Ser2net>();  // and comes back
  ASSERT_TRUE(server->Start(dir_.string(), lines, &error)) << error;
  ASSERT_TRUE(cli->ReadErrorUntil([](const std::string& e) {
    return Contains(e, "back, the terminal goes on");
  })) << cli->Err();
  EXPECT_TRUE(echoed("second")) << cli->Out();
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
}

// A second client on a ser2net port with kickolduser: the server closes the
// terminal's connection. The terminal says so and takes the port back only
// after a pause, which doubles when the server closes the line again soon.
TEST_F(TermOnTerminal, ReconnectBacksOffWhenAnotherClientTakesTheServersPort) {
  ASSERT_FALSE(test::Ser2net::Find().empty()) << test::Ser2net::kMissing;
  const std::string link = (dir_ / "board").string();
  StartBoard({"--link", link});
  const int port = test::Ser2net::FreePort();
  test::Ser2net server;  // its accepters kick the old user off
  std::string error;
  ASSERT_TRUE(server.Start(dir_.string(), {{true, port, link, "115200n81"}}, &error)) << error;
  auto cli = Start("rfc2217://127.0.0.1:" + std::to_string(port), {"--no-echo", "--reconnect"});
  // True once `text` has been said `times` times in all.
  auto said = [&](const std::string& text, size_t times = 1) {
    return cli->ReadErrorUntil([&](const std::string& e) {
      size_t count = 0;
      for (size_t at = e.find(text); at != std::string::npos; at = e.find(text, at + 1)) ++count;
      return count >= times;
    });
  };
  // Another client takes the port.
  auto takePort = [port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  const std::string closed =
      "the server closed the connection (another client may have taken the port); trying again "
      "in ";
  int other = takePort();
  ASSERT_TRUE(said(closed + "2 s")) << cli->Err();
  ASSERT_TRUE(said("back, the terminal goes on")) << cli->Err();
  ::close(other);
  // Taken again at once: the pause doubles.
  other = takePort();
  ASSERT_TRUE(said(closed + "4 s")) << cli->Err();
  ::close(other);
  ASSERT_TRUE(said("back, the terminal goes on", 2)) << cli->Err();
  // Each take was told once, and no reconnect came in between.
  const std::string err = cli->Err();
  EXPECT_EQ(err.find("device lost"), std::string::npos) << err;
  Type("\x14q");
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
}

}  // namespace
}  // namespace qel
