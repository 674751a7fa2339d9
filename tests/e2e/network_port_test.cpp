// Boards behind a serial server: qelterm-cli reaches qelsim through Debian's
// ser2net on 127.0.0.1, as "tcp://" (raw accepter) and "rfc2217://" (telnet
// accepter with the COM port option).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/cli_process.h"
#include "tests/support/com_port_server.h"
#include "tests/support/ser2net.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Ser2net;
using testing::CliProcess;

class NetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Ser2net::Find().empty()) << Ser2net::kMissing;
    std::string pattern = (fs::temp_directory_path() / "qelnet.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    profile_ = (dir_ / "qelterm.ini").string();
    std::ofstream(profile_) << "";
  }
  void TearDown() override {
    server_.reset();
    for (Board& board : boards_) board.sim.reset();
    fs::remove_all(dir_);
  }

  // One simulated board for each accepter: a serial server does not share
  // one device between two connections.
  struct Board {
    std::unique_ptr<CliProcess> sim;
    std::string pty;
    fs::path dump;
  };

  // Starts two qelsim boards (their flash dumped at exit) and ser2net in
  // front of them: a raw accepter for the first, an RFC 2217 one for the
  // second, both at `settings`.
  void StartBoardsAndServer(std::vector<std::string> options = {},
                            const std::string& settings = "115200n81") {
    for (int i = 0; i < 2; ++i) {
      StartBoard(i, options);
      if (::testing::Test::HasFatalFailure()) return;
    }
    settings_ = settings;
    StartServer();
  }
  // Starts board `index` on a pseudo-terminal of its own.
  void StartBoard(int index, std::vector<std::string> options = {}) {
    Board& board = boards_[index];
    board.dump = dir_ / ("flash" + std::to_string(index) + ".bin");
    options.insert(options.end(), {"--dump", board.dump.string()});
    board.sim = std::make_unique<CliProcess>(options, "qelsim");
    ASSERT_TRUE(board.sim->Started());
    const std::string prefix = "qelsim: board on ";
    ASSERT_TRUE(board.sim->ReadOutputUntil([&](const std::string& out) {
      const size_t at = out.find(prefix), end = out.find('\n', at);
      if (at == std::string::npos || end == std::string::npos) return false;
      board.pty = out.substr(at + prefix.size(), end - at - prefix.size());
      return true;
    })) << board.sim->Err();
  }
  void StartServer() {
    if (rawPort_ == 0) {
      rawPort_ = Ser2net::FreePort();
      telnetPort_ = Ser2net::FreePort();
    }
    server_ = std::make_unique<Ser2net>();
    std::string error;
    ASSERT_TRUE(server_->Start(dir_.string(),
                               {{false, rawPort_, boards_[0].pty, settings_},
                                {true, telnetPort_, boards_[1].pty, settings_}},
                               &error))
        << error;
  }
  std::string Raw() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }
  std::string Telnet() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort_); }

  // Stops a board and returns its flash memory.
  std::string StopBoard(int index) {
    Board& board = boards_[index];
    board.sim->Signal(SIGTERM);
    EXPECT_EQ(board.sim->Wait(), 0) << board.sim->Err();
    std::ifstream in(board.dump, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> Args(const std::string& device, std::vector<std::string> args) {
    std::vector<std::string> all = {"--profile", profile_, "--device", device};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }

  fs::path dir_;
  std::string profile_;
  // The first two behind the server (raw, RFC 2217), the third direct.
  Board boards_[3];
  std::string settings_;
  int rawPort_ = 0;
  int telnetPort_ = 0;
  std::unique_ptr<Ser2net> server_;
};

// Mostly 0xFF (the byte Telnet doubles), with a marked byte every so often so
// that a load that never reached the erased flash cannot pass.
std::string ImageOfFF(size_t size, unsigned salt) {
  std::string bytes(size, '\xff');
  for (size_t i = salt % 13; i < size; i += 13) bytes[i] = static_cast<char>((i * 7 + salt) & 0x7f);
  return bytes;
}

TEST_F(NetworkPort, EraseLoadThroughBothAcceptersLeavesTheImageByteExact) {
  StartBoardsAndServer();
  struct Case {
    std::string device;
    size_t size;
  } cases[] = {{Raw(), 5000}, {Telnet(), 9 * 1024 + 17}};
  std::string images[2];
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.device);
    images[i] = ImageOfFF(c.size, static_cast<unsigned>(i + 1));
    const std::string file = WriteFile("fw" + std::to_string(i) + ".bin", images[i]);
    CliProcess cli(Args(c.device, {"--settings", "115200,n,8,1", "--yes", "erase-load", file}));
    cli.CloseInput();
    ASSERT_EQ(cli.Wait(), 0) << cli.Err();
    EXPECT_NE(cli.Out().find("Down-Load successful"), std::string::npos) << cli.Out();
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].device);
    // The image, and the erased 0xFF behind it.
    const std::string flash = StopBoard(i);
    ASSERT_GE(flash.size(), images[i].size());
    EXPECT_TRUE(flash.compare(0, images[i].size(), images[i]) == 0);
    EXPECT_EQ(flash.find_first_not_of('\xff', images[i].size()), std::string::npos);
  }
}

TEST_F(NetworkPort, ManyBoardsThroughBothAcceptersAndAPseudoTerminalAtOnce) {
  StartBoardsAndServer();
  StartBoard(2);
  const std::string image = ImageOfFF(7 * 1024 + 5, 4);
  const std::string file = WriteFile("fw.bin", image);
  const std::string report = (dir_ / "report.json").string();
  const std::string devices[] = {Raw(), Telnet(), boards_[2].pty};
  CliProcess cli({"--profile", profile_, "--device", devices[1], "--device", devices[0], "--device",
                  devices[2], "--settings", "115200,n,8,1", "--yes", "erase-load", file, "--report",
                  report});
  cli.CloseInput();
  ASSERT_EQ(cli.Wait(), 0) << cli.Err() << cli.Out();

  std::ifstream in(report);
  const json document = json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(document.is_object()) << report;
  EXPECT_EQ(document["operation"], "erase-load");
  EXPECT_EQ(document["file"]["size"], image.size());
  ASSERT_EQ(document["boards"].size(), 3u) << document.dump();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(devices[i]);
    const json* entry = nullptr;
    for (const json& b : document["boards"]) {
      if (b["device"] == devices[i]) entry = &b;
    }
    ASSERT_NE(entry, nullptr) << document.dump();
    EXPECT_EQ((*entry)["result"], "done") << entry->dump();
    EXPECT_EQ((*entry)["exit_status"], 0);
    EXPECT_EQ((*entry)["message"], "Down-Load successful");
    // The image, and the erased 0xFF behind it.
    const std::string flash = StopBoard(i);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(flash.compare(0, image.size(), image) == 0);
    EXPECT_EQ(flash.find_first_not_of('\xff', image.size()), std::string::npos);
  }
}

// True once every device of `devices` has a progress line of the load.
bool AllLoading(const std::string& err, const std::vector<std::string>& devices) {
  // Progress lines: the device, padded to the longest, then the step.
  for (const std::string& d : devices) {
    bool loading = false;
    for (size_t at = err.find(d + " "); at != std::string::npos && !loading;
         at = err.find(d + " ", at + 1)) {
      const size_t end = err.find('\n', at);
      loading = err.substr(at, end - at).find("Load Flash Memory") != std::string::npos;
    }
    if (!loading) return false;
  }
  return true;
}

TEST_F(NetworkPort, ServerKilledDuringManyBoardsFailsItsBoardsAndTheDirectOneFinishes) {
  // Paced: 40 KiB take about 4 s at 115200 baud.
  StartBoardsAndServer({"--baud", "115200"});
  StartBoard(2, {"--baud", "115200"});
  const std::string image = ImageOfFF(40 * 1024, 6);
  const std::string file = WriteFile("fw.bin", image);
  const std::string report = (dir_ / "report.json").string();
  const std::vector<std::string> devices = {Raw(), Telnet(), boards_[2].pty};
  CliProcess cli({"--profile", profile_, "--device", devices[0], "--device", devices[1], "--device",
                  devices[2], "--settings", "115200,n,8,1", "--yes", "erase-load", file, "--report",
                  report});
  cli.CloseInput();
  ASSERT_TRUE(cli.ReadErrorUntil([&](const std::string& err) { return AllLoading(err, devices); }))
      << cli.Err();
  server_->Stop(SIGKILL);
  server_.reset();
  EXPECT_EQ(cli.Wait(), 1) << cli.Err() << cli.Out();

  std::ifstream in(report);
  const json document = json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_EQ(document["boards"].size(), 3u) << document.dump();
  for (const json& b : document["boards"]) {
    SCOPED_TRACE(b.dump());
    if (b["device"] == devices[2]) {
      EXPECT_EQ(b["result"], "done");
    } else {
      EXPECT_EQ(b["result"], "failed");
      EXPECT_EQ(b["message"].get<std::string>().rfind("the server closed the connection", 0), 0u);
    }
  }
  const std::string flash = StopBoard(2);
  EXPECT_TRUE(flash.compare(0, image.size(), image) == 0);
}

TEST_F(NetworkPort, CtrlCCancelsEveryBoardBehindTheServer) {
  StartBoardsAndServer({"--baud", "115200"});
  const std::string file = WriteFile("fw.bin", ImageOfFF(100 * 1024, 8));
  const std::string report = (dir_ / "report.json").string();
  const std::vector<std::string> devices = {Raw(), Telnet()};
  CliProcess cli({"--profile", profile_, "--device", devices[0], "--device", devices[1],
                  "--settings", "115200,n,8,1", "erase-load", file, "--report", report});
  cli.CloseInput();
  ASSERT_TRUE(cli.ReadErrorUntil([&](const std::string& err) { return AllLoading(err, devices); }))
      << cli.Err();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 3) << cli.Err() << cli.Out();
  std::ifstream in(report);
  const json document = json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_EQ(document["boards"].size(), 2u) << document.dump();
  for (const json& b : document["boards"]) {
    EXPECT_EQ(b["result"], "cancelled") << b.dump();
    EXPECT_EQ(b["exit_status"], 3);
  }
}

TEST_F(NetworkPort, TheSameServerPortTwiceIsAUsageError) {
  const std::string pairs[][2] = {
      {"tcp://127.0.0.1:4000", "TCP://127.0.0.1:4000"},
      {"tcp://Bench:4000", "rfc2217://bench:4000"},
      {"rfc2217://[::1]:4000", "tcp://[::1]:4000"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[1]);
    CliProcess cli({"--profile", profile_, "--device", pair[0], "--device", pair[1], "reset"});
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 2);
    EXPECT_NE(cli.Err().find("'" + pair[0] + "' and '" + pair[1] + "' are the same board"),
              std::string::npos)
        << cli.Err();
  }
}

TEST_F(NetworkPort, LineSettingsSentThroughRfc2217ReachThePseudoTerminal) {
  StartBoardsAndServer({}, "9600n81");
  // The piped terminal stays connected while its input is open; the board's
  // echo shows that the settings were applied (they are confirmed first).
  CliProcess cli(Args(Telnet(), {"--settings", "57600,e,8,2", "term"}));
  cli.Type("ping\r");
  ASSERT_TRUE(cli.ReadOutputUntil([](const std::string& out) {
    return out.find("ping") != std::string::npos;
  })) << cli.Err();
  const int fd = ::open(boards_[1].pty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << boards_[1].pty;
  termios tio{};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  ::close(fd);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B57600));
  // A pseudo-terminal keeps the speed and the stop bits; it clears parity and
  // forces eight data bits whatever it is told.
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
}

TEST_F(NetworkPort, ServerKilledMidLoadEndsTheLoadAtOnce) {
  // Paced: a 200 KiB load takes about 20 s, far longer than the test waits.
  StartBoardsAndServer({"--baud", "115200"});
  const std::string file = WriteFile("big.bin", ImageOfFF(200 * 1024, 3));
  for (const std::string& device : {Raw(), Telnet()}) {
    SCOPED_TRACE(device);
    if (!server_) StartServer();
    CliProcess cli(Args(device, {"--settings", "115200,n,8,1", "--yes", "erase-load", file}));
    cli.CloseInput();
    ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
      return err.find("Byte") != std::string::npos;
    })) << cli.Out()
        << cli.Err();
    server_->Stop(SIGKILL);
    server_.reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(cli.Err().find("qelterm-cli: " + device + ": the server closed the connection"),
              std::string::npos)
        << cli.Err();
    // No retry is offered on a line that is gone.
    EXPECT_EQ(cli.Err().find("Retry"), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Out().find("Down-Load successful"), std::string::npos) << cli.Out();
  }
}

// Another client takes the port of a ser2net accepter with kickolduser: the
// server closes this connection, and a load, a run on many boards and a
// terminal fed from a pipe all say so (not that the line is gone).
TEST_F(NetworkPort, AnotherClientTakingTheServersPortIsNamed) {
  // Paced: a 40 KiB load takes about 4 s, longer than the port is taken.
  StartBoardsAndServer({"--baud", "115200"});
  const std::string file = WriteFile("big.bin", ImageOfFF(40 * 1024, 4));
  const std::string report = (dir_ / "taken.json").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool piped;
  };
  // The terminal first: a load cut short leaves the board in block mode.
  const Case cases[] = {
      {"piped term", Args(Telnet(), {"--settings", "115200,n,8,1", "term"}), true},
      {"load", Args(Telnet(), {"--settings", "115200,n,8,1", "--yes", "erase-load", file}), false},
      {"many boards",
       {"--profile", profile_, "--device", Telnet(), "--device", boards_[0].pty, "--settings",
        "115200,n,8,1", "--yes", "--report", report, "erase-load", file},
       false},
  };
  const std::string taken =
      "the server closed the connection (another client may have taken the port)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliProcess cli(c.args);
    if (c.piped) {
      cli.Type("z");
      ASSERT_TRUE(cli.ReadOutputUntil([](const std::string& out) {
        return out.find('z') != std::string::npos;
      })) << cli.Err();
    } else {
      cli.CloseInput();
      // Loading: "Byte" alone, "Load Flash Memory" on many boards.
      ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
        return err.find("Byte") != std::string::npos ||
               err.find("Load Flash Memory") != std::string::npos;
      })) << cli.Err();
    }
    // The other client.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(telnetPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(cli.Wait(), 1) << cli.Err();
    ::close(other);
    EXPECT_EQ(cli.Err().find("line is gone"), std::string::npos) << cli.Err();
    if (std::string(c.name) != "many boards") {
      EXPECT_NE(cli.Err().find(Telnet() + ": " + taken), std::string::npos) << cli.Err();
    } else {
      // The summary table.
      EXPECT_NE(cli.Out().find(taken), std::string::npos) << cli.Out();
      std::ifstream in(report);
      const json document = json::parse(in, nullptr, /*allow_exceptions=*/false);
      ASSERT_EQ(document["boards"].size(), 2u) << document.dump();
      EXPECT_EQ(document["boards"][0]["message"].get<std::string>().rfind(taken, 0), 0u)
          << document.dump();
    }
  }
}

TEST_F(NetworkPort, ResetGoesThroughTheServerWithThePowerCycleStep) {
  StartBoardsAndServer();
  CliProcess cli(Args(Telnet(), {"--settings", "115200,n,8,1", "--yes", "reset"}));
  cli.CloseInput();
  // The program cannot switch a board behind a server: the step is the
  // user's, played here by the test.
  ASSERT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
    return err.find("Power on QEL-Nx\n") != std::string::npos;
  })) << cli.Err();
  boards_[1].sim->Signal(SIGUSR1);
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_NE(cli.Err().find("System reset ok"), std::string::npos) << cli.Err();
}

TEST_F(NetworkPort, UploadThroughTheServerSavesWhatTheBoardShowsDirectly) {
  StartBoardsAndServer();
  // The same pictures from twin boards: one through the RFC 2217 accepter,
  // one on its pseudo-terminal (nobody is connected to its raw accepter, so
  // the server leaves it alone).
  const std::string devices[] = {Telnet(), boards_[0].pty};
  std::string pictures[2][6];
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(devices[d]);
    const std::string out = (dir_ / ("shot" + std::to_string(d) + ".bmp")).string();
    CliProcess cli(Args(devices[d], {"--settings", "115200,n,8,1", "--quiet", "upload", "--from",
                                     "0", "--to", "5", "--out", out}));
    cli.CloseInput();
    ASSERT_EQ(cli.Wait(), 0) << cli.Err();
    for (int w = 0; w < 6; ++w) {
      std::ifstream in(dir_ / ("shot" + std::to_string(d) + "00" + std::to_string(w) + ".bmp"),
                       std::ios::binary);
      pictures[d][w].assign(std::istreambuf_iterator<char>(in), {});
      EXPECT_GT(pictures[d][w].size(), 54u) << w;
    }
  }
  for (int w = 0; w < 6; ++w) EXPECT_TRUE(pictures[0][w] == pictures[1][w]) << "window " << w;
}

TEST_F(NetworkPort, FailedConnectionsNameTheServerAndTheReason) {
  // A listening socket that never answers: TCP connects, Telnet stays silent.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string silentPort = std::to_string(ntohs(address.sin_port));
  const std::string closedPort = std::to_string(Ser2net::FreePort());

  struct Case {
    std::vector<std::string> args;
    std::string named;
    int status;
  } cases[] = {
      {{"--device", "tcp://127.0.0.1:" + closedPort, "--yes", "reset"},
       "tcp://127.0.0.1:" + closedPort + ": connection refused by 127.0.0.1 port " + closedPort,
       1},
      {{"--device", "rfc2217://127.0.0.1:" + silentPort, "--yes", "reset", "--timeout", "1"},
       "rfc2217://127.0.0.1:" + silentPort + ": no answer from 127.0.0.1 port " + silentPort +
           " within 1 s",
       1},
      // A malformed address is bad input, named before anything is opened.
      {{"--device", "rfc2217://127.0.0.1", "load", "fw.bin"},
       "rfc2217://127.0.0.1: not a valid network address: the port number is missing",
       2},
      {{"--device", "tcp://127.0.0.1:2001/extra", "term"},
       "tcp://127.0.0.1:2001/extra: not a valid network address: the address goes on after the "
       "port with '/extra' (nothing may follow the port number)",
       2},
      {{"--device", "tcp://127.0.0.1:70000", "term"},
       "tcp://127.0.0.1:70000: not a valid network address: the port must be a number from 1 "
       "to 65535",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> args = {"--profile", profile_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliProcess cli(args);
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), c.status);
    EXPECT_NE(cli.Err().find("qelterm-cli: " + c.named), std::string::npos) << cli.Err();
    // The reason alone follows the fixed text: no code of the resolver's or
    // the program's own before it.
    EXPECT_EQ(cli.Err().find("See error message"), std::string::npos) << cli.Err();
  }
  ::close(silent);
}

TEST_F(NetworkPort, AServerThatRefusesASettingIsNamedAndNothingGoesOnUnasked) {
  const std::string file = WriteFile("fw.bin", ImageOfFF(4096, 1));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {{"erase-load", file}, 1, ""},
      {{"run", WriteFile("noop.lua", "print('ran')\n")}, 1, ""},
      {{"term"}, 1, " (--yes goes on at the device's own settings)"},
      {{"--yes", "term"}, 0, "; the terminal goes on at the device's own settings (--yes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    test::ComPortServer server([] {
      test::ComPortServer::Behaviour b;
      b.differently = {{3, {3}}};  // parity: even, whatever was asked
      return b;
    }());
    std::vector<std::string> args = {"--profile",     profile_,     "--device",
                                     server.Device(), "--settings", "115200,o,8,1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliProcess cli(args);
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), c.status) << cli.Err();
    const std::string named = server.Device() + ": 127.0.0.1 port " +
                              std::to_string(server.Port()) +
                              " refused the parity odd (it answered even)";
    // One line: the server, the setting and its answer, without the
    // channel's fixed text beside it.
    EXPECT_NE(cli.Err().find("qelterm-cli: " + named + c.said), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Err().find("ComPort settings not appropriate."), std::string::npos) << cli.Err();
    // Nothing was sent to the board: the server saw only the settings.
    EXPECT_EQ(cli.Out().find("ran"), std::string::npos);
  }
}

TEST_F(NetworkPort, TheSettingsWaitCountsAgainstTheTimeout) {
  // Port control agreed, the settings never confirmed: the command ends
  // within its --timeout (and some seconds of start and stop), not after
  // the settings' wait and then a second one for the erase.
  test::ComPortServer server([] {
    test::ComPortServer::Behaviour b;
    b.answer = test::ComPortServer::Answer::Never;
    return b;
  }());
  const std::string file = WriteFile("fw.bin", ImageOfFF(4096, 2));
  const auto start = std::chrono::steady_clock::now();
  CliProcess cli(Args(server.Device(), {"--yes", "erase-load", file, "--timeout", "3"}));
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 1) << cli.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
  EXPECT_NE(cli.Err().find("qelterm-cli: " + server.Device() + ": 127.0.0.1 port " +
                           std::to_string(server.Port()) +
                           " did not confirm the baud rate, data bits, parity, stop bits within "
                           "3 s"),
            std::string::npos)
      << cli.Err();
}

}  // namespace
}  // namespace qel
