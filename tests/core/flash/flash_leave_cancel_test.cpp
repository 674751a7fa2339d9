// A Cancel that comes just as a flash operation starts to leave block mode
// (after its last look at the cancel flag, before the exit request goes
// out) on a board that has gone silent: the exit still ends soon, not after
// the read's full budget.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "sim/board/demo_device.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Presses Cancel when the operation shows that it leaves block mode.
class CancelOnLeaveUi : public test::ScriptedUi {
 public:
  void Status(int stringId) override {
    ScriptedUi::Status(stringId);
    if (stringId == ids::kLeaveBlockMode && frame != nullptr) {
      pressed = Clock::now();
      frame->StopService();
    }
  }
  ServiceFrame* frame = nullptr;
  Clock::time_point pressed{};
};

TEST(FlashLeaveCancel, CancelJustBeforeTheExitRequestEndsItSoon) {
  const fs::path file =
      fs::temp_directory_path() / ("qel-leave-cancel-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file, std::ios::binary) << std::string(1500, 'x');

  // The board answers the entry, the erase and the flash status, then
  // nothing: the exit request gets no answer.
  const std::string device = "leave-cancel";
  sim::DemoDevice* board = nullptr;
  RegisterPortBackend(device, [&board] {
    sim::FaultPlan plan;
    std::string error;
    EXPECT_TRUE(plan.Add("silence-after:3", &error)) << error;
    sim::BoardConfig config;
    config.eraseMsPerKiB = 0;
    auto made = std::make_unique<sim::DemoDevice>(config, std::move(plan));
    board = made.get();
    return made;
  });
  Profile profile;
  CancelOnLeaveUi ui;
  CQELCOMM comm(profile, ui);
  comm.SetDevice(device);
  comm.SetPortOpen(true);
  ASSERT_TRUE(comm.IsPortOpen());
  while (comm.ReadBytes(1, true) && comm.ReceiveArea()[0] != '\n') {
  }
  ServiceFrame frame(comm);
  ui.frame = &frame;

  FlashOperations ops(frame, ui);
  EXPECT_EQ(ops.FlashErase(file.string()), ServiceResult::Done);
  const auto leaving = Clock::now() - ui.pressed;
  ASSERT_NE(ui.pressed, Clock::time_point{}) << "block mode was never left";
  // The read's budget is 10 s; a bounded exit ends well within half of it.
  EXPECT_LT(leaving, std::chrono::seconds(5));
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Inspect([](const sim::Board& b) { return b.GetMode(); }),
            sim::Board::Mode::Block);
  comm.SetPortOpen(false);
  fs::remove(file);
}

}  // namespace
}  // namespace qel
