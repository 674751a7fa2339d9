// The flash and reset commands of qelterm-cli, end to end: the program runs
// against qelsim on a pseudo-terminal (whose flash is dumped when it stops)
// or against a pseudo-terminal the test plays as the board.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/flash/flash_operations.h"
#include "tests/e2e/cli_process.h"
#include "tests/support/pty.h"
#include "tests/support/qelsim_test.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;
using testing::RunWithBrokenStdout;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class CliFlash : public test::QelsimTest {
 protected:
  CliFlash() : QelsimTest("qelflash") {}
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void WriteProfile(const std::string& text) { std::ofstream(profile_) << text; }

  // qelterm-cli on `device` (qelsim's unless told) with the test's profile.
  std::vector<std::string> Args(std::vector<std::string> args, std::string device = "") {
    std::vector<std::string> all = {"--profile", profile_, "--device",
                                    device.empty() ? device_ : device};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

TEST_F(CliFlash, LoadLeavesTheFileInFlash) {
  struct Case {
    std::string command;
    std::string secureOption;  // empty: the profile decides
    std::string profile;
  } cases[] = {
      {"load", "--no-secure", ""},
      {"load", "--secure", ""},
      {"erase-load", "", "[Termi]\nSecureDownload=1\n"},
      {"erase-load", "--no-secure", "[Termi]\nSecureDownload=1\n"},
  };
  const std::string image = WriteImage("image.bin", 1025);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.secureOption);
    WriteProfile(c.profile);
    StartBoard();
    std::vector<std::string> args = {c.command, PathOf("image.bin")};
    if (!c.secureOption.empty()) args.push_back(c.secureOption);
    CliProcess cli(Args(args));
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    EXPECT_EQ(cli.Out(), "Down-Load successful\n");
    const std::string flash = StopBoard();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_EQ(flash.substr(0, image.size()), image);
  }
}

TEST_F(CliFlash, SecureDownloadFollowsTheOptionElseTheProfile) {
  // The board refuses the finish of a secure download, so only a secure
  // download fails.
  struct Case {
    std::string profile;
    std::string option;
    bool secure;
  } cases[] = {
      {"", "", false},
      {"[Termi]\nSecureDownload=1\n", "", true},
      {"[Termi]\nSecureDownload=1\n", "--no-secure", false},
      {"[Termi]\nSecureDownload=0\n", "--secure", true},
  };
  WriteImage("image.bin", 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile + c.option);
    WriteProfile(c.profile);
    StartBoard({"--fault", "program-error:finish:-2:0"});
    std::vector<std::string> args = {"load", PathOf("image.bin")};
    if (!c.option.empty()) args.push_back(c.option);
    CliProcess cli(Args(args));
    EXPECT_EQ(cli.Wait(), c.secure ? 1 : 0) << cli.Err();
    EXPECT_EQ(cli.Err().find("QEL: Address error") != std::string::npos, c.secure) << cli.Err();
    StopBoard();
  }
}

TEST_F(CliFlash, EraseClearsTheLengthGivenOrMadeForTheFile) {
  struct Case {
    std::vector<std::string> args;
    std::string profile;
    size_t erased;
  } cases[] = {
      {{"erase", "--length", "2048"}, "", 2048},
      {{"erase", "--length", "0x400"}, "", 1024},
      // A file gets its size rounded up to whole kilobytes, plus one.
      {{"erase", PathOf("small.bin")}, "", 2048},
      {{"erase", PathOf("big.bin")}, "", 3072},
      // No length, no file: the current file of the recent-files list.
      {{"erase"}, "[Files]\nAmount=1\nFile01=" + PathOf("big.bin") + "\n", 3072},
  };
  const std::string image = WriteImage("image.bin", 4000);
  WriteImage("small.bin", 1025);
  WriteImage("big.bin", 2048);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    WriteProfile(c.profile);
    StartBoard();
    CliProcess load(Args({"load", PathOf("image.bin")}));
    ASSERT_EQ(load.Wait(), 0) << load.Err();
    CliProcess cli(Args(c.args));
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    EXPECT_EQ(cli.Out(), "Erase successful\n");
    const std::string flash = StopBoard();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_EQ(flash.substr(0, c.erased), std::string(c.erased, '\xFF'));
    EXPECT_EQ(flash.substr(c.erased, image.size() - c.erased), image.substr(c.erased));
  }
}

TEST_F(CliFlash, FailuresAreReportedOnStderrWithStatus1) {
  struct Case {
    std::string fault;
    std::vector<std::string> args;
    std::string message;
    size_t times;  // how often the message is shown
  } cases[] = {
      {"program-error:0:-2", {"load", PathOf("image.bin")}, "QEL: Address error", 1},
      // Without --yes and without a terminal the question is answered Cancel.
      {"not-clear:1", {"erase-load", PathOf("image.bin")}, "QEL: Flash memory not clear", 1},
      // --yes retries until the operation's budget is spent.
      {"not-clear:1",
       {"--yes", "erase-load", PathOf("image.bin")},
       "QEL: Flash memory not clear",
       4},
  };
  WriteImage("image.bin", 1025);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    StartBoard({"--fault", c.fault});
    CliProcess cli(Args(c.args));
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    EXPECT_EQ(Occurrences(cli.Err(), c.message), c.times) << cli.Err();
    EXPECT_EQ(Occurrences(cli.Out(), "successful"), 0u) << cli.Out();
    StopBoard();
  }
}

// A download file that is no regular file is bad input: refused with its
// name and why (status 2) before the port is opened; a FIFO nobody writes to
// is not waited on.
TEST_F(CliFlash, ADownloadFileThatIsNoRegularFileIsRefusedBeforeTheBoardIsTouched) {
  const std::string fifo = PathOf("image.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {fifo, "Failed to open file! " + fifo + ": a FIFO, not a regular file"},
      {"/dev/zero", "Failed to open file! /dev/zero: a device, not a regular file"},
      {PathOf("missing.bin"),
       "Failed to open file! " + PathOf("missing.bin") + ": No such file or directory"},
      {dir_.string(), "Failed to open file! " + dir_.string() + ": a folder, not a regular file"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"load", "erase-load", "erase"}) {
      SCOPED_TRACE(c.file + " " + command);
      test::Pty board;
      ASSERT_TRUE(board.ok());
      CliProcess cli(Args({command, c.file}, board.path()));
      EXPECT_EQ(cli.Wait(), 2) << cli.Err();
      EXPECT_NE(cli.Err().find(c.message + "\n"), std::string::npos) << cli.Err();
      EXPECT_EQ(cli.Err().find("block mode"), std::string::npos) << cli.Err();
      EXPECT_EQ(board.ReadText(1, 200), "");  // not a byte to the board
    }
  }
}

// An empty download file is bad input: a load names it and ends with status
// 2 before the board's line is opened (a device that does not exist is not
// even looked for); an erase makes room for it as for any file.
TEST_F(CliFlash, AnEmptyFileToLoadIsAUsageErrorBeforeAnyBoard) {
  const std::string empty = PathOf("empty.bin");
  { std::ofstream(empty) << ""; }
  for (const char* command : {"load", "erase-load"}) {
    SCOPED_TRACE(command);
    CliProcess cli(Args({command, empty}, PathOf("no-such-tty")));
    EXPECT_EQ(cli.Wait(), 2) << cli.Err();
    EXPECT_EQ(cli.Err(),
              "qelterm-cli: " + empty + ": the file is empty, there is nothing to load\n");
  }
  StartBoard();
  CliProcess erase(Args({"erase", empty}));
  EXPECT_EQ(erase.Wait(), 0) << erase.Err();
  StopBoard();
}

// A file larger than the board's flash: the board refuses the first block
// beyond it, and the message names that block and its address.
TEST_F(CliFlash, AFileLargerThanTheFlashNamesTheRefusedBlock) {
  WriteImage("big.bin", 6000);
  StartBoard({"--flash-size", "4096"});
  CliProcess cli(Args({"erase-load", PathOf("big.bin")}));
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  EXPECT_NE(cli.Err().find("QEL: Address error\nThe board refused block 4 at address 0x00001000 "
                           "(from byte 4096 of " +
                           PathOf("big.bin") +
                           "): the file may be larger than the board's flash memory."),
            std::string::npos)
      << cli.Err();
  EXPECT_EQ(Occurrences(cli.Out(), "successful"), 0u) << cli.Out();
  StopBoard();
}

// With stdout closed, the port must not take its number: the result would go
// to the board as text. The run fails on the result it could not write.
TEST_F(CliFlash, AClosedStdoutFailsTheRunAndNothingReachesTheBoardThroughIt) {
  StartBoard();
  std::string err;
  EXPECT_EQ(RunWithBrokenStdout(Args({"erase", "--length", "1024"}), /*closed=*/true, &err), 1)
      << err;
  EXPECT_NE(err.find("qelterm-cli: writing to stdout failed: Bad file descriptor"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Enter QEL-Nx Block mode"), std::string::npos) << err;  // the erase ran
}

TEST_F(CliFlash, MissingDeviceIsNamedOnceWithTheReasonAndStatus1) {
  WriteImage("image.bin", 10);
  const std::string device = PathOf("no-such-tty");
  const std::vector<std::string> commands[] = {
      {"load", PathOf("image.bin")}, {"erase-load", PathOf("image.bin")}, {"--yes", "reset"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.back());
    CliProcess cli(Args(command, device));
    EXPECT_EQ(cli.Wait(), 1);
    // One line: the device and the system's reason, without the channel's
    // error number beside it, and no read error of a reader that never had
    // a port.
    EXPECT_EQ(cli.Err(), "qelterm-cli: " + device +
                             ": No such file or directory (is the board plugged in? "
                             "'qelterm-cli ports' lists the ports)\n");
  }
}

TEST_F(CliFlash, CtrlCWhileTheBoardIsSilentEndsEveryCommandAtOnceWithStatus3) {
  WriteImage("image.bin", 5000);
  struct Case {
    std::vector<std::string> args;
    std::string silence;  // requests the board answers before it goes quiet
    std::string waitFor;  // on stderr, then Ctrl+C
  } cases[] = {
      // The erase waits without a time-out: only the Ctrl+C ends it.
      {{"--yes", "erase", "--length", "4096"}, "1", "Enter QEL-Nx Block mode"},
      {{"--yes", "erase-load", PathOf("image.bin")}, "1", "Enter QEL-Nx Block mode"},
      // The load waits for a program result with the 10 s budget.
      {{"--yes", "load", PathOf("image.bin")}, "2", "Byte"},
      // The restart, in its entry and in its exit.
      {{"--yes", "restart"}, "0", "Enter QEL-Nx Block mode"},
      {{"--yes", "restart"}, "1", "Leave QEL-Nx Block mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.waitFor);
    StartBoard({"--fault", "silence-after:" + c.silence});
    CliProcess cli(Args(c.args));
    ASSERT_TRUE(cli.ReadErrorUntil([&](const std::string& err) {
      return err.find(c.waitFor) != std::string::npos;
    })) << cli.Err();
    const auto sent = std::chrono::steady_clock::now();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(), 3) << cli.Err();
    // Well before the board's silence could have used up a read's budget.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(8));
    EXPECT_NE(cli.Err().find(c.args[1] + " cancelled"), std::string::npos) << cli.Err();
    StopBoard();
  }
}

// A board that falls silent in the middle of a download is named as such,
// with the block, and --timeout bounds the retries, --yes included. The
// last line says why the command failed, also when the warning that the
// board may still be in block mode came after the cause.
TEST_F(CliFlash, ABoardThatFallsSilentIsNamedAndTheLastLineSaysWhy) {
  WriteImage("image.bin", 3000);
  struct Case {
    std::vector<std::string> faults;
    std::vector<std::string> args;
    std::string cause;  // said before the warning
    std::string last;   // the last line of stderr
  } cases[] = {
      // Requests: the block-mode entry, block 1; block 2 goes unanswered.
      {{"--fault", "silence-after:2"},
       {"--yes", "load", PathOf("image.bin"), "--timeout", "1"},
       "no answer to block 2 of 3 within 10 s -> Retry\n",
       "qelterm-cli: no answer to block 2 of 3 within 1 s: load cancelled (--timeout)\n"},
      // The flash is not clear; then the exit request goes unanswered.
      {{"--fault", "not-clear:1", "--fault", "silence-after:3"},
       {"erase-load", PathOf("image.bin")},
       "QEL: Flash memory not clear\n",
       "qelterm-cli: erase-load failed: QEL: Flash memory not clear\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    StartBoard(c.faults);
    CliProcess cli(Args(c.args));
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    const std::string& err = cli.Err();
    EXPECT_EQ(err.find("Command format error!"), std::string::npos) << err;
    EXPECT_TRUE(err.size() >= c.last.size() && err.substr(err.size() - c.last.size()) == c.last)
        << err;
    EXPECT_LT(err.find(c.cause), err.find(kStillInBlockModeText)) << err;
    EXPECT_NE(err.find(kStillInBlockModeText), std::string::npos) << err;
    StopBoard();
  }
}

TEST_F(CliFlash, InterruptDuringASlowEraseCancelsWithStatus3) {
  StartBoard({"--erase-ms-per-kib", "200"});
  CliProcess cli(Args({"erase", "--length", "0x40000"}));  // most of a minute of erasing
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("Enter QEL-Nx Block mode") != std::string::npos;
  })) << cli.Err();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 3) << cli.Err();
  EXPECT_EQ(Occurrences(cli.Out(), "Erase successful"), 0u);
  // Only the cancel is reported, with the way back from block mode.
  EXPECT_NE(cli.Err().find("qelterm-cli: erase cancelled\n"), std::string::npos) << cli.Err();
  EXPECT_NE(cli.Err().find("block mode: switch it off and on again"), std::string::npos)
      << cli.Err();
  for (const char* consequence :
       {"Command format error!", "Communication Error!", "Flash-Memory possibly not clear"}) {
    EXPECT_EQ(cli.Err().find(consequence), std::string::npos) << cli.Err();
  }
}

TEST_F(CliFlash, AnEraseWithoutAnswerEndsAtItsTimeLimit) {
  WriteImage("image.bin", 0x30000);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"erase", "--length", "0x40000", "--timeout", "1"},
       "no answer to the erase within 1 s: erase cancelled (--timeout)"},
      {{"erase-load", PathOf("image.bin"), "--timeout=1"},
       "no answer to the erase within 1 s: erase-load cancelled (--timeout)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    StartBoard({"--erase-ms-per-kib", "200"});  // most of a minute of erasing
    CliProcess cli(Args(c.args));
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    EXPECT_NE(cli.Err().find("qelterm-cli: " + c.message + "\n"), std::string::npos) << cli.Err();
    EXPECT_NE(cli.Err().find("may still be in block mode"), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Err().find("Command format error!"), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Out(), "");
    StopBoard();
  }
}

TEST_F(CliFlash, TheEraseTimeLimitDoesNotBoundTheDownload) {
  // At 9600 baud the 3 KiB take more than three seconds to send.
  const std::string image = WriteImage("image.bin", 3000);
  StartBoard({"--baud", "9600"});
  CliProcess cli(Args({"erase-load", PathOf("image.bin"), "--timeout", "1"}));
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_EQ(cli.Out(), "Down-Load successful\n");
  const std::string flash = StopBoard();
  EXPECT_EQ(flash.substr(0, image.size()), image);
}

TEST_F(CliFlash, AFailedOpenNamesTheDeviceAndTheSystemsReason) {
  WriteImage("image.bin", 10);
  StartBoard();
  // Another program holds the board's port.
  const int holder = ::open(device_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string missing = PathOf("no-such-tty");
  struct Case {
    std::vector<std::string> args;
    std::string device;
    std::string named;  // the one line that names the device and the cause
  } cases[] = {
      {{"load", PathOf("image.bin")},
       missing,
       missing + ": No such file or directory (is the board plugged in? "
                 "'qelterm-cli ports' lists the ports)"},
      {{"term"},
       missing,
       missing + ": No such file or directory (is the board plugged in? "
                 "'qelterm-cli ports' lists the ports)"},
      {{"erase", "--length", "1024"},
       device_,
       device_ + ": Device or resource busy (another program has the port open)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " on " + c.device);
    CliProcess cli(Args(c.args, c.device));
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 1);
    // Said once, without the channel's error number beside it.
    EXPECT_EQ(cli.Err(), "qelterm-cli: " + c.named + "\n");
  }
  ::close(holder);
  StopBoard();
}

// The restart: the board starts again with its flash kept; a board that
// does not go into block mode or does not confirm the exit fails it.
TEST_F(CliFlash, RestartKeepsTheFlashAndFailsOnASilentBoard) {
  const std::string image = WriteImage("image.bin", 1025);
  StartBoard();
  CliProcess load(Args({"load", PathOf("image.bin")}));
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  CliProcess restart(Args({"restart"}));
  EXPECT_EQ(restart.Wait(), 0) << restart.Err();
  EXPECT_EQ(restart.Err(),
            "Restart QEL-Nx ...\nEnter QEL-Nx Block mode\nLeave QEL-Nx Block mode\n");
  EXPECT_EQ(restart.Out(), "");
  const std::string flash = StopBoard();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_EQ(flash.substr(0, image.size()), image);

  struct Case {
    std::string fault;
    std::string message;
  } cases[] = {
      {"silence-after:0", "Can't start Block mode"},
      {"silence-after:1", "The board did not confirm the restart: no answer to the exit request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    StartBoard({"--fault", c.fault});
    CliProcess cli(Args({"--quiet", "restart"}));
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    EXPECT_NE(cli.Err().find(c.message + "\n"), std::string::npos) << cli.Err();
    StopBoard();
  }
}

// The reset against a pseudo-terminal the test plays as the board.
class CliReset : public CliFlash {
 protected:
  void SetUp() override {
    CliFlash::SetUp();
    ASSERT_TRUE(pty_.ok());
  }
  std::string Received(size_t count) {
    const std::vector<uint8_t> bytes = pty_.Read(count);
    return std::string(bytes.begin(), bytes.end());
  }
  static bool PoweredOn(const std::string& err) {
    return err.find("Power on QEL-Nx\n") != std::string::npos;
  }

  test::Pty pty_;
};

TEST_F(CliReset, SendsTheResetStringAfterTheBoardsPromptAndWaitsForItsAnswer) {
  struct Case {
    std::string profile;
    std::vector<std::string> args;
    std::string sent;
  } cases[] = {
      {"", {"--yes", "reset"}, "&5AA5"},
      {"[Termi]\nResetStr=6BB6\n", {"--yes", "reset"}, "&6BB6"},
      {"[Termi]\nResetStr=6BB6\n", {"--yes", "reset", "--reset-string", "X1"}, "&X1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    WriteProfile(c.profile);
    CliProcess cli(Args(c.args, pty_.path()));
    ASSERT_TRUE(cli.ReadErrorUntil(PoweredOn)) << cli.Err();
    ASSERT_TRUE(pty_.Write("boot text&"));
    EXPECT_EQ(Received(c.sent.size()), c.sent);
    ASSERT_TRUE(pty_.Write("!"));
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    EXPECT_EQ(cli.Err(),
              "Power off QEL-Nx\nPower on QEL-Nx\n"
              "Switch QEL-Nx off and on now: waiting up to 120 s for it to announce itself "
              "(--timeout)\n"
              "Send reset sequence\nWait for reset\nSystem reset ok\n");
  }
}

TEST_F(CliReset, EndsWithoutSuccessWhenNotConfirmedInvalidOrUnanswered) {
  struct Case {
    std::string profile;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      // No --yes and no terminal to ask on: the question is answered Cancel.
      {"", {"reset"}, 3, "Do you really want to erase the flash on QEL-Nx ?"},
      // The profile stores 19 characters; the reset sends at most 18: the
      // stored value is refused by the reset, the option by the parser.
      {"[Termi]\nResetStr=0123456789012345678\n",
       {"--yes", "reset"},
       1,
       "The Reset String is not valid. Please correct in menue File Options."},
      {"",
       {"--yes", "reset", "--reset-string", "0123456789012345678"},
       2,
       "the reset string must have 1 to 18 characters"},
      {"",
       {"--yes", "reset", "--timeout", "1"},
       1,
       "qelterm-cli: no answer from the board within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    WriteProfile(c.profile);
    CliProcess cli(Args(c.args, pty_.path()));
    EXPECT_EQ(cli.Wait(), c.status) << cli.Err();
    EXPECT_NE(cli.Err().find(c.message), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Err().find("System reset ok"), std::string::npos) << cli.Err();
    // Nothing was sent: what the program wrote is in the line by its exit.
    EXPECT_TRUE(pty_.Read(1, 0).empty());
  }
}

TEST_F(CliReset, InterruptWhileWaitingForTheBoardCancelsWithStatus3) {
  CliProcess cli(Args({"--yes", "reset"}, pty_.path()));
  ASSERT_TRUE(cli.ReadErrorUntil(PoweredOn)) << cli.Err();
  EXPECT_EQ(cli.SignalAndWait(SIGINT), 3) << cli.Err();
}

TEST(CliDemoBoard, ResetAndLoadWorkWithoutHardware) {
  const std::string profile = "/nonexistent/qelterm.ini";
  CliProcess reset({"--profile", profile, "--device", "demo", "--yes", "reset"});
  EXPECT_EQ(reset.Wait(), 0) << reset.Err();
  EXPECT_NE(reset.Err().find("System reset ok"), std::string::npos) << reset.Err();

  const fs::path image = fs::temp_directory_path() / ("qel-demo-" + std::to_string(::getpid()));
  std::ofstream(image, std::ios::binary) << std::string(3000, 'q');
  CliProcess load({"--profile", profile, "--device", "demo", "erase-load", image.string()});
  EXPECT_EQ(load.Wait(), 0) << load.Err();
  EXPECT_EQ(load.Out(), "Down-Load successful\n");
  fs::remove(image);
}

}  // namespace
}  // namespace qel
