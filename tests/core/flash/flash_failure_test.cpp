// Failures that are not the board's answers (a write the port refuses, an
// exception from the port) end a flash operation the way a failed answer
// does: the user hears why, the board is told to leave block mode, and when
// that is not possible the user is told the board may still be in it. And a
// Cancel that lands just before the block-mode request ends the operation
// at once instead of leaving a wait behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#include "core/serial/open_error.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "sim/board/demo_device.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

// What a failing write reports: a timed-out write, which does not mean that
// the device is gone.
constexpr int kWriteError = ETIMEDOUT;

namespace fs = std::filesystem;

// The simulated board behind a port whose writes fail (or throw) from the
// n-th one on, once or for good.
class FaultyPort : public PortBackend {
 public:
  enum class Fault { Fails, Throws };
  FaultyPort(int failAt, Fault fault, bool persists, sim::FaultPlan plan = {})
      : failAt_(failAt), fault_(fault), persists_(persists) {
    sim::BoardConfig config;
    config.eraseMsPerKiB = 0;
    board_ = std::make_unique<sim::DemoDevice>(config, std::move(plan));
  }
  sim::DemoDevice& Board() { return *board_; }

  int Open(const std::string& device) override { return board_->Open(device); }
  int Configure(const PortSettings& s, FlowControl f) override { return board_->Configure(s, f); }
  long Read(uint8_t* buffer, size_t max, int* error) override {
    return board_->Read(buffer, max, error);
  }
  void WaitReadable(int timeoutMs) override { board_->WaitReadable(timeoutMs); }
  void Interrupt() override { board_->Interrupt(); }
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override {
    ++writes_;
    if (writes_ == failAt_ || (persists_ && writes_ > failAt_)) {
      if (fault_ == Fault::Throws) throw std::runtime_error("port driver fault");
      // A driver's failure that leaves the line there; a gone device's
      // codes end the line and are tested with the channel.
      *error = kWriteError;
      return -1;
    }
    return board_->Write(data, length, timeoutMs, error);
  }
  void Close() override { board_->Close(); }

 private:
  int failAt_;
  Fault fault_;
  bool persists_;
  int writes_ = 0;
  std::unique_ptr<sim::DemoDevice> board_;
};

class FlashFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = fs::temp_directory_path() / ("qel-flash-failure-" + std::to_string(::getpid()));
    std::ofstream(file_, std::ios::binary) << std::string(3000, 'q');  // three blocks
  }
  void TearDown() override {
    if (comm_) comm_->SetPortOpen(false);
    fs::remove(file_);
  }

  // Opens a channel on a FaultyPort registered under a fresh name.
  void Open(std::unique_ptr<FaultyPort> made) {
    static int serial = 0;
    const std::string device = "flash-failure-" + std::to_string(serial++);
    port_ = made.get();
    auto holder = std::make_shared<std::unique_ptr<FaultyPort>>(std::move(made));
    RegisterPortBackend(device, [holder] { return std::move(*holder); });
    comm_ = std::make_unique<CQELCOMM>(profile_, ui_);
    comm_->SetDevice(device);
    comm_->SetPortOpen(true);
    ASSERT_TRUE(comm_->IsPortOpen());
    while (comm_->ReadBytes(1, true) && comm_->ReceiveArea()[0] != '\n') {
    }
  }
  sim::Board::Mode BoardMode() {
    return port_->Board().Inspect([](const sim::Board& b) { return b.GetMode(); });
  }
  static bool Called(const test::ScriptedUi& ui, const std::string& call) {
    for (const std::string& c : ui.Calls()) {
      if (c == call) return true;
    }
    return false;
  }

  fs::path file_;
  Profile profile_;
  test::ScriptedUi ui_;
  std::unique_ptr<CQELCOMM> comm_;
  FaultyPort* port_ = nullptr;
};

TEST_F(FlashFailure, EndsLikeAFailedAnswerAndTellsTheBoardsState) {
  using Fault = FaultyPort::Fault;
  const std::string still(kStillInBlockModeText);
  // The failed write's message names the device, known once it is open.
  const std::string kWriteFailed = "(the write failed)";
  struct Case {
    const char* name;
    bool eraseFirst;  // Erase && Load, else Flash Load
    int failAt;       // 1 block-mode entry, 2 first request, ...
    Fault fault;
    bool persists;
    std::vector<std::string> told;
    sim::Board::Mode after;
  } cases[] = {
      {"write of block 1 fails",
       false,
       3,
       Fault::Fails,
       false,
       {kWriteFailed},
       sim::Board::Mode::Terminal},
      {"write of block 1 throws",
       false,
       3,
       Fault::Throws,
       false,
       {"Error: port driver fault"},
       sim::Board::Mode::Terminal},
      {"erase request throws",
       true,
       2,
       Fault::Throws,
       false,
       {"Error: port driver fault"},
       sim::Board::Mode::Terminal},
      {"writes fail for good from block 1",
       false,
       3,
       Fault::Fails,
       true,
       {kWriteFailed, kWriteFailed, still},
       sim::Board::Mode::Block},
      {"writes throw for good from block 1",
       false,
       3,
       Fault::Throws,
       true,
       {"Error: port driver fault", "Error: port driver fault", still},
       sim::Board::Mode::Block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(std::make_unique<FaultyPort>(c.failAt, c.fault, c.persists));
    test::ScriptedUi ui;
    ui.Answers({Answer::Cancel});  // a Retry/Cancel question ends the operation
    comm_->SetUi(ui);
    ServiceFrame frame(*comm_);
    FlashOperations ops(frame, ui);
    ServiceResult result = ServiceResult::Done;
    EXPECT_NO_THROW(result = c.eraseFirst ? ops.EraseAndLoad(file_.string(), false)
                                          : ops.FlashLoad(file_.string(), false));
    EXPECT_EQ(result, ServiceResult::Failed);
    std::vector<std::string> told = c.told;
    for (std::string& t : told) {
      if (t == kWriteFailed) t = WriteFailedText(comm_->DevicePath(), kWriteError);
    }
    EXPECT_EQ(ui.Told(), told);
    // The exit request went out (or was tried) after the failure.
    EXPECT_TRUE(Called(ui, "Status " + std::to_string(ids::kLeaveBlockMode)));
    EXPECT_EQ(BoardMode(), c.after);
    // The operation gave everything back.
    EXPECT_FALSE(frame.TerminalPaused());
    EXPECT_FALSE(comm_->NoTimeout());
    comm_->SetPortOpen(false);
    comm_->SetUi(ui_);
    comm_.reset();
  }
}

// Presses Cancel when the status pane says the block-mode request goes out.
class CancelAtEntryUi : public test::ScriptedUi {
 public:
  ServiceFrame* frame = nullptr;
  void Status(int stringId) override {
    ScriptedUi::Status(stringId);
    if (stringId == ids::kEnterBlockMode && frame != nullptr) frame->StopService();
  }
};

TEST_F(FlashFailure, CancelJustBeforeTheBlockModeRequestEndsAtOnce) {
  using Operation = ServiceResult (*)(FlashOperations&, const std::string&);
  const std::pair<const char*, Operation> operations[] = {
      {"FlashErase", [](FlashOperations& ops, const std::string& f) { return ops.FlashErase(f); }},
      {"FlashLoad",
       [](FlashOperations& ops, const std::string& f) { return ops.FlashLoad(f, false); }},
      {"EraseAndLoad",
       [](FlashOperations& ops, const std::string& f) { return ops.EraseAndLoad(f, false); }},
  };
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    // A board that answers nothing in block mode: only the Cancel ends a wait.
    sim::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Add("silence-after:0", &error)) << error;
    Open(std::make_unique<FaultyPort>(0, FaultyPort::Fault::Fails, false, std::move(plan)));
    CancelAtEntryUi ui;
    comm_->SetUi(ui);
    ServiceFrame frame(*comm_);
    ui.frame = &frame;
    // A read still waiting after the Cancel is ended here (so the test ends)
    // and noted.
    bool waitedAfterCancel = false;
    ui.onPump = [&](int) {
      if (frame.Cancelled() && !waitedAfterCancel) {
        waitedAfterCancel = true;
        comm_->SetAbortRequest(true);
      }
    };
    FlashOperations ops(frame, ui);
    EXPECT_EQ(run(ops, file_.string()), ServiceResult::Cancelled);
    EXPECT_FALSE(waitedAfterCancel);
    comm_->SetPortOpen(false);
    comm_->SetUi(ui_);
    comm_.reset();
  }
}

}  // namespace
}  // namespace qel
