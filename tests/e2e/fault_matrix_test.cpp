// Every service operation against the simulated board with every fault it
// can inject, with the board vanishing part way and with Cancel pressed
// part way. Whatever happens, the operation ends, it has said why, the main
// window is enabled again with the terminal running, and the port closes
// and opens again.
//
// "Waits" are counted, not timed: every empty poll of the channel's blocking
// read and every pump of the window's message loop is one tick. Cancel and
// the board's end come at chosen ticks; a patient user presses Cancel after
// kPatience ticks, since some waits (the erase, the reset's prompt) have no
// time-out by design.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#include "core/flash/system_reset.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "core/terminal/text_transmit.h"
#include "sim/board/board.h"
#include "sim/board/pty_server.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::ScriptedUi;

constexpr int kPatience = 10000;
constexpr std::string_view kFatalRead = "Fatal error while reading comport data";

// Counts ticks and acts at the chosen ones.
struct Ticks {
  int count = 0;
  std::function<void(int)> onTick;
  void Tick() {
    ++count;
    if (onTick) onTick(count);
  }
};

class TickWaiter : public ReadWaiter {
 public:
  explicit TickWaiter(Ticks& ticks) : ticks_(ticks) {}
  void Wait(int) override {
    // Long enough for the board's thread to answer now and then.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    ticks_.Tick();
  }

 private:
  Ticks& ticks_;
};

class MatrixFrame : public ServiceFrame {
 public:
  MatrixFrame(CQELCOMM& comm, Ticks& ticks) : ServiceFrame(comm), ticks_(ticks) {}
  void EnableMainWindow(bool enable) override { enabled = enable; }
  void PumpMessagesUntilCancel() override {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    ticks_.Tick();
  }
  bool enabled = true;

 private:
  Ticks& ticks_;
};

// The board on a pseudo-terminal, served on its own thread until it
// vanishes (its pseudo-terminal closes, as when a USB adapter is pulled).
class BoardOnLine {
 public:
  explicit BoardOnLine(const std::vector<std::string>& faults) {
    sim::FaultPlan plan;
    for (const std::string& fault : faults) {
      std::string error;
      EXPECT_TRUE(plan.Add(fault, &error)) << error;
    }
    sim::BoardConfig config;
    config.promptTimeout = std::chrono::milliseconds(0);
    board_ = std::make_unique<sim::Board>(config, std::move(plan));
    server_ = std::make_unique<sim::PtyServer>(*board_);
    std::string error;
    EXPECT_TRUE(server_->Open(&error)) << error;
    thread_ = std::thread([this] {
      std::string e;
      server_->Run(&e);
    });
  }
  ~BoardOnLine() { Vanish(); }
  const std::string& Device() const { return device_.empty() ? server_->SlavePath() : device_; }
  void PowerCycle() {
    if (server_) server_->RequestPowerCycle();
  }
  void Vanish() {
    if (!server_) return;
    device_ = server_->SlavePath();
    server_->RequestStop();
    thread_.join();
    server_.reset();
  }
  bool Gone() const { return server_ == nullptr; }

 private:
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<sim::PtyServer> server_;
  std::thread thread_;
  std::string device_;
};

class ResetSteps : public ResetDialog {
 public:
  std::function<void(std::string_view)> onStep;
  std::vector<std::string> steps;
  void Open() override {}
  void AddStep(std::string_view text) override {
    steps.emplace_back(text);
    if (onStep) onStep(text);
  }
  void Close() override {}
};

enum class Disturbance { None, Cancel, Vanish };

struct Operation {
  const char* name;
  // The text that reports success, empty when success is silent.
  std::string success;
};

class FaultMatrix : public ::testing::TestWithParam<Operation> {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qel-matrix-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    std::ofstream(dir_ / "image.bin", std::ios::binary) << bytes;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
    std::ofstream(dir_ / "text.txt", std::ios::binary) << text;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Runs one case; failures name it.
  void RunCase(const std::vector<std::string>& faults, Disturbance disturbance, int atTick) {
    const Operation& op = GetParam();
    BoardOnLine board(faults);
    Profile profile;
    profile.WriteProfileInt("View", "AnsiOff", 0);
    ScriptedUi ui;
    Ticks ticks;
    TickWaiter waiter(ticks);
    CQELCOMM comm(profile, ui);
    comm.SetReadWaiter(&waiter);
    comm.SetDevice(board.Device());
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.IsPortOpen());
    while (comm.ReadBytes(1, true) && comm.ReceiveArea()[0] != '\n') {
    }
    MatrixFrame frame(comm, ticks);
    ui.Answers({Answer::Retry, Answer::Retry});  // then Cancel

    bool cancelled = false, patientCancel = false;
    ticks.count = 0;
    ticks.onTick = [&](int n) {
      if (n == atTick && disturbance == Disturbance::Cancel) {
        cancelled = true;
        frame.StopService();
      }
      if (n == atTick && disturbance == Disturbance::Vanish) board.Vanish();
      if (n == kPatience) {
        patientCancel = true;
        frame.StopService();
      }
    };

    const std::string name = op.name;
    ServiceResult result = ServiceResult::Failed;
    ResetSteps steps;
    if (name == "erase") {
      result = FlashOperations(frame, ui).FlashErase((dir_ / "image.bin").string());
    } else if (name == "load") {
      result = FlashOperations(frame, ui).FlashLoad((dir_ / "image.bin").string(), false);
    } else if (name == "erase_load") {
      result = FlashOperations(frame, ui).EraseAndLoad((dir_ / "image.bin").string(), true);
    } else if (name == "reset") {
      steps.onStep = [&](std::string_view step) {
        if (step == "Power on QEL-Nx") board.PowerCycle();
      };
      result = SystemReset(frame, ui, steps).Run("5AA5", true);
    } else {
      result = TextTransmit(frame, ui).Run((dir_ / "text.txt").string());
    }
    ticks.onTick = nullptr;

    // A good board, left alone, does the job.
    if (faults.empty() && disturbance == Disturbance::None) {
      EXPECT_EQ(result, ServiceResult::Done);
      EXPECT_FALSE(patientCancel);
    }

    // It said why it ended.
    const std::vector<std::string> told = ui.Told();
    const bool asked = !ui.Calls("Ask").empty();
    switch (result) {
      case ServiceResult::Done:
        if (!op.success.empty()) {
          EXPECT_NE(std::find(told.begin(), told.end(), op.success), told.end());
        }
        if (name == "reset") {
          EXPECT_EQ(steps.steps.back(), "System reset ok");
        }
        break;
      case ServiceResult::Failed:
        EXPECT_TRUE(asked || !told.empty() || board.Gone()) << "failed without a word";
        break;
      case ServiceResult::Cancelled:
        EXPECT_TRUE(cancelled || patientCancel || asked) << "cancelled by nobody";
        break;
    }
    if (board.Gone()) {
      EXPECT_FALSE(patientCancel) << "a wait went on after the board had gone";
    }

    // The window is back and the terminal runs.
    EXPECT_TRUE(frame.enabled);
    EXPECT_FALSE(frame.TerminalPaused());

    // The user is told of a lost board once at most.
    const std::vector<std::string> texts = ui.Texts();
    EXPECT_LE(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind(kFatalRead, 0) == 0; }),
              1);

    // The port closes and opens again, on the board or on its successor.
    comm.SetNoTimeout(false);
    comm.SetPortOpen(false);
    EXPECT_FALSE(comm.IsPortOpen());
    std::unique_ptr<BoardOnLine> successor;
    if (board.Gone()) {
      successor = std::make_unique<BoardOnLine>(std::vector<std::string>{});
      comm.SetDevice(successor->Device());
    }
    comm.SetPortOpen(true);
    EXPECT_TRUE(comm.IsPortOpen());
    if (successor) {
      // The new board echoes after its greeting: the line works. A read may
      // fail on the abort request that a cancel leaves behind, or time out
      // while a busy machine keeps the board's thread waiting.
      ASSERT_EQ(comm.WriteText("ping"), 0);
      std::string echo;
      for (int failures = 0; !echo.ends_with("ping") && echo.size() < 256 && failures < 40;) {
        if (comm.ReadBytes(1, true)) {
          echo += static_cast<char>(comm.ReceiveArea()[0]);
        } else {
          ++failures;
        }
      }
      EXPECT_TRUE(echo.ends_with("ping")) << echo;
    }
    comm.SetPortOpen(false);
    comm.SetReadWaiter(nullptr);
  }

  static fs::path dir_;
};

fs::path FaultMatrix::dir_;

TEST_P(FaultMatrix, EveryFaultVanishingBoardAndCancelEndsCleanly) {
  const std::vector<std::vector<std::string>> faults = {
      {},
      {"drop-ack:1"},
      {"reject:1"},
      {"unknown-ack:1"},
      {"bad-checksum:2"},
      {"wrong-reply:1"},
      {"wrong-row:1"},
      {"long-reply:1"},
      {"garbage:16:1"},
      {"not-clear:1"},
      {"program-error:1:-1:0"},
      {"program-error:0:-2"},
      {"program-error:1:-3"},
      {"program-error:finish:9"},
      {"silence-after:2"},
      {"drop-ack:~3", "garbage:40:~4", "bad-checksum:~5"},
  };
  const struct {
    Disturbance disturbance;
    int atTick;
  } disturbances[] = {
      {Disturbance::None, 0},    {Disturbance::Cancel, 1},   {Disturbance::Cancel, 5},
      {Disturbance::Cancel, 40}, {Disturbance::Cancel, 300}, {Disturbance::Vanish, 1},
      {Disturbance::Vanish, 20}, {Disturbance::Vanish, 200},
  };
  for (const auto& fault : faults) {
    for (const auto& d : disturbances) {
      std::string label = GetParam().name;
      for (const auto& f : fault) label += " " + f;
      label += d.disturbance == Disturbance::None     ? " undisturbed"
               : d.disturbance == Disturbance::Cancel ? " cancel at " + std::to_string(d.atTick)
                                                      : " vanish at " + std::to_string(d.atTick);
      SCOPED_TRACE(label);
      RunCase(fault, d.disturbance, d.atTick);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, FaultMatrix,
    ::testing::Values(Operation{"erase", std::string(LoadString(ids::kEraseSuccessful))},
                      Operation{"load", std::string(LoadString(ids::kDownloadSuccessful))},
                      Operation{"erase_load", std::string(LoadString(ids::kDownloadSuccessful))},
                      Operation{"reset", ""}, Operation{"transmit", ""}),
    [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
