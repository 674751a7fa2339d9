// The board's pseudo-terminal closes, as when a USB adapter is pulled, and
// comes back later under the same name: the user hears of it once, the port
// closes, a new open fails plainly while the device is away and works once
// it is back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "sim/board/board.h"
#include "sim/board/pty_server.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// A board served on its own thread, reachable through a fixed link name.
class LinkedBoard {
 public:
  explicit LinkedBoard(const fs::path& link) : link_(link), server_(board_) {
    std::string error;
    EXPECT_TRUE(server_.Open(&error)) << error;
    fs::remove(link_);
    fs::create_symlink(server_.SlavePath(), link_);
    thread_ = std::thread([this] {
      std::string e;
      server_.Run(&e);
    });
  }
  // Unplugged: the server stops and its pseudo-terminal closes.
  ~LinkedBoard() {
    server_.RequestStop();
    thread_.join();
    fs::remove(link_);
  }

 private:
  fs::path link_;
  sim::Board board_;
  sim::PtyServer server_;
  std::thread thread_;
};

size_t FatalReads(const test::ScriptedUi& ui) {
  const auto texts = ui.Texts();
  return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Fatal error while reading comport data. Error: ", 0) == 0;
  }));
}

std::string ReadLine(CQELCOMM& comm) {
  std::string line;
  while (comm.ReadBytes(1, true) && comm.ReceiveArea()[0] != '\n') {
    line += static_cast<char>(comm.ReceiveArea()[0]);
  }
  return line;
}

TEST(PortComeback, UnpluggedBoardIsReportedOnceAndTheSamePortOpensWhenItIsBack) {
  const fs::path dir = fs::temp_directory_path() / ("qel-comeback-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path link = dir / "ttyQEL0";
  Profile profile;
  test::ScriptedUi ui;
  CQELCOMM comm(profile, ui);
  comm.SetDevice(link.string());

  auto board = std::make_unique<LinkedBoard>(link);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.IsPortOpen());
  EXPECT_EQ(ReadLine(comm), "QEL-Nx simulated board\r");

  board.reset();  // unplugged
  ui.WaitForMessages(1);
  EXPECT_EQ(FatalReads(ui), 1u);
  comm.SetPortOpen(false);
  EXPECT_FALSE(comm.IsPortOpen());

  // While the device is away, an open fails with the channel's message.
  ui.Clear();
  comm.SetPortOpen(true);
  EXPECT_FALSE(comm.IsPortOpen());
  ASSERT_EQ(ui.Told().size(), 1u);
  EXPECT_EQ(ui.Told()[0], "Invalid port settings\nSee error message: 2.");
  comm.SetPortOpen(false);

  // Plugged in again: the same port name opens and the line works.
  board = std::make_unique<LinkedBoard>(link);
  ui.Clear();
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.IsPortOpen());
  EXPECT_EQ(ReadLine(comm), "QEL-Nx simulated board\r");
  ASSERT_EQ(comm.WriteText("hello\r\n"), 0);
  EXPECT_EQ(ReadLine(comm), "hello\r");
  EXPECT_TRUE(ui.Texts().empty());
  comm.SetPortOpen(false);
  EXPECT_EQ(FatalReads(ui), 0u) << "closing is no failure";
  board.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel
