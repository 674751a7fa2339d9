// The qelsim program on a real pseudo-terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/pty/pseudo_terminal.h"
#include "tests/sim/board_harness.h"

namespace qel::sim {
namespace {

using testing::Bytes;
using testing::MakeFrame;

// Reads what is there on fd until `n` bytes came or nothing comes for a while.
std::vector<uint8_t> ReadFd(int fd, size_t n, int quietMs = 10000) {
  // Stops early if poll waits quietMs with no data, or on an error or end of file. Each read is
  // capped so that no more than n bytes are taken.
  std::vector<uint8_t> out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    uint8_t buf[512];
    const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Reads one line (with its line end) from fd.
std::string ReadLine(int fd) {
  std::string line;
  // Reads one byte at a time so nothing past the newline is taken from the descriptor. If output
  // stops, a partial line is returned.
  while (line.empty() || line.back() != '\n') {
    const std::vector<uint8_t> c = ReadFd(fd, 1);
    if (c.empty()) break;
    line.push_back(static_cast<char>(c[0]));
  }
  return line;
}

struct SimProcess {
  pid_t pid = -1;
  int out = -1;  // the program's stdout
  int err = -1;  // and stderr
};

// The child points its stdout and stderr at the pipes and runs qelsim from QEL_BIN_DIR with the
// given arguments. If exec fails, _exit(127) leaves without running the parent's exit handlers.
SimProcess Start(const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  SimProcess r;
  r.pid = fork();
  if (r.pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<std::string> all = {std::string(QEL_BIN_DIR) + "/qelsim"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings held in all, which stay alive until execv replaces the process.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes the write ends so that its reads see end of file once the child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  r.out = outPipe[0];
  r.err = errPipe[0];
  return r;
}

// Reaps the child and closes both pipes. It returns -1 when the child was killed by a signal, so
// expecting 0 after SIGTERM or SIGINT means qelsim must catch these and exit normally.
int Wait(SimProcess& r) {
  int status = 0;
  waitpid(r.pid, &status, 0);
  close(r.out);
  close(r.err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Text(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

TEST(Qelsim, ServesTheBoardOnAPseudoTerminal) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qelsim-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string link = (dir / "board").string();
  const std::string dump = (dir / "flash.bin").string();
  SimProcess sim = Start({"--link", link, "--flash-size", "4096", "--dump", dump, "--prompt-ms=0"});
  const std::string line = ReadLine(sim.out);
  // rfind with position 0 tests whether the line starts with the prefix.
  ASSERT_EQ(line.rfind("qelsim: board on /dev/pts/", 0), 0u) << line;
  const std::string pts = line.substr(std::string("qelsim: board on ").size());
  EXPECT_EQ(pts.back(), '\n');
  // pts still holds the newline, so one is added to the link's target before comparing.
  EXPECT_EQ(std::filesystem::read_symlink(link).string() + "\n", pts);

  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // Raw mode lets the frame bytes pass unchanged in both directions.
  ASSERT_TRUE(PseudoTerminal::MakeRaw(fd));
  // The banner waits in the line for whoever opens it first.
  EXPECT_EQ(Text(ReadFd(fd, BoardConfig{}.banner.size())), BoardConfig{}.banner);

  auto send = [fd](const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  send(Bytes("ping\r"));
  // The five bytes sent come back as six: ping, then \r\n.
  EXPECT_EQ(Text(ReadFd(fd, 6)), "ping\r\n");

  // Program two bytes into an erased flash.
  send(MakeFrame(block::kEnterBlockMode, 0));
  EXPECT_EQ(ReadFd(fd, 7), std::vector<uint8_t>(7, 0));
  send(MakeFrame(block::kEraseFlash, 0, {0, 0, 0x10, 0}));
  EXPECT_EQ(ReadFd(fd, 7), std::vector<uint8_t>(7, 0));
  send(MakeFrame(block::kProgramBlock, 1, {0x12, 0x34}));
  // Fifteen bytes are the 7-byte acknowledgement plus the result frame with its one payload byte.
  const std::vector<testing::Frame> result = testing::SplitFrames(ReadFd(fd, 15));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[1].payload, std::vector<uint8_t>{0});

  // SIGUSR1 power-cycles: the prompt, then the reset string is confirmed.
  kill(sim.pid, SIGUSR1);
  EXPECT_EQ(Text(ReadFd(fd, 1)), "&");
  send(Bytes("&5AA5"));
  EXPECT_EQ(Text(ReadFd(fd, 1)), "!");
  send(Bytes("x"));
  // Once the reset is confirmed the board starts with its banner, and the x typed after it is
  // echoed at the end.
  const std::string after = Text(ReadFd(fd, BoardConfig{}.banner.size() + 1));
  EXPECT_EQ(after, BoardConfig{}.banner + "x");

  close(fd);
  kill(sim.pid, SIGTERM);
  EXPECT_EQ(Wait(sim), 0);
  // On exit qelsim removes the link it made.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  std::ifstream in(dump, std::ios::binary);
  const std::vector<uint8_t> flash((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // The reset erased everything the block had programmed.
  EXPECT_EQ(flash, std::vector<uint8_t>(4096, 0xFF));
  std::filesystem::remove_all(dir);
}

TEST(Qelsim, DumpHoldsWhatWasProgrammed) {
  const std::string dump = (std::filesystem::temp_directory_path() /
                            ("qelsim-dump-" + std::to_string(getpid()) + ".bin"))
                               .string();
  SimProcess sim = Start({"--flash-size=2048", "--dump=" + dump});
  const std::string line = ReadLine(sim.out);
  ASSERT_EQ(line.rfind("qelsim: board on ", 0), 0u) << line;
  // 17 is the length of "qelsim: board on ", and one byte more is dropped for the newline.
  const std::string pts = line.substr(17, line.size() - 18);
  const int fd = open(pts.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(PseudoTerminal::MakeRaw(fd));
  EXPECT_EQ(Text(ReadFd(fd, BoardConfig{}.banner.size())), BoardConfig{}.banner);
  for (const auto& frame :
       {MakeFrame(block::kEnterBlockMode, 0), MakeFrame(block::kProgramBlock, 1, {7, 8, 9})}) {
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // 22 bytes: the acknowledgement of EnterBlockMode, then the program command's acknowledgement
  // and its result frame.
  EXPECT_EQ(ReadFd(fd, 7 + 15).size(), 22u);
  close(fd);
  kill(sim.pid, SIGINT);
  EXPECT_EQ(Wait(sim), 0);
  std::ifstream in(dump, std::ios::binary);
  std::vector<uint8_t> expected(2048, 0xFF);
  // Block 1 starts at byte 1024, where the three programmed bytes land.
  expected[1024] = 7;
  expected[1025] = 8;
  expected[1026] = 9;
  EXPECT_EQ(
      std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
      expected);
  std::filesystem::remove(dump);
}

TEST(Qelsim, ADumpFileThatCannotBeWrittenIsReportedAtStart) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qelsim-dump-dir-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The cases are a path that is a directory and a path whose parent directory does not exist.
  const std::string cases[] = {dir.string(), (dir / "missing" / "flash.bin").string()};
  for (const std::string& dump : cases) {
    SimProcess r = Start({"--dump", dump});
    const std::string err = Text(ReadFd(r.err, 4096, 10000));
    // The short wait on stdout suffices, because nothing is expected there.
    const std::string out = Text(ReadFd(r.out, 4096, 1000));
    EXPECT_EQ(Wait(r), 1) << err;
    EXPECT_EQ(err.rfind("qelsim: cannot write the dump file " + dump + ": ", 0), 0u) << err;
    EXPECT_EQ(out, "");  // no board was served
  }
  // A writable path is checked without leaving a file behind.
  SimProcess ok = Start({"--dump", (dir / "flash.bin").string()});
  EXPECT_EQ(ReadLine(ok.out).rfind("qelsim: board on ", 0), 0u);
  // The check at start creates no file; the dump is written only when qelsim ends, as the next
  // checks show.
  EXPECT_FALSE(std::filesystem::exists(dir / "flash.bin"));
  kill(ok.pid, SIGTERM);
  EXPECT_EQ(Wait(ok), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "flash.bin"));
  std::filesystem::remove_all(dir);
}

TEST(Qelsim, BadArgumentsExitWithStatusTwo) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--baud"}, "--baud needs a value"},
      {{"--baud", "fast"}, "\"fast\" is not a number"},
      {{"--flash-size", "0"}, "\"0\" is not a number from 1"},
      {{"--fault", "drop-ack:0"}, "fault \"drop-ack:0\""},
      {{"--reset-string", "0123456789012345678"}, "longer than 18"},
      {{"--bogus"}, "unknown argument \"--bogus\""},
      {{"--help=1"}, "takes no value"},
  };
  for (const auto& c : cases) {
    SimProcess r = Start(c.args);
    const std::string err = Text(ReadFd(r.err, 4096, 10000));
    EXPECT_EQ(Wait(r), 2) << err;
    EXPECT_EQ(err.rfind("qelsim: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  SimProcess help = Start({"--help"});
  // --help writes to stdout and exits 0. Up to 64 KiB is read, and the text must show the fault
  // syntax.
  const std::string text = Text(ReadFd(help.out, 1 << 16, 10000));
  EXPECT_EQ(Wait(help), 0);
  EXPECT_NE(text.find("program-error:BLOCK:RESULT"), std::string::npos);
}

}  // namespace
}  // namespace qel::sim
