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

#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#include "core/service/service_frame.h"
#include "tests/support/board_line.h"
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
  CancelOnLeaveUi ui;
  sim::BoardConfig config;
  config.eraseMsPerKiB = 0;
  test::BoardLine line(ui, "leave-cancel", "silence-after:3", config);
  ASSERT_TRUE(line.Ready()) << line.FaultError();
  ServiceFrame frame(line.Comm());
  ui.frame = &frame;

  FlashOperations ops(frame, ui);
  EXPECT_EQ(ops.FlashErase(file.string()), ServiceResult::Done);
  const auto leaving = Clock::now() - ui.pressed;
  ASSERT_NE(ui.pressed, Clock::time_point{}) << "block mode was never left";
  // The read's budget is 10 s; a bounded exit ends well within half of it.
  EXPECT_LT(leaving, std::chrono::seconds(5));
  EXPECT_EQ(line.BoardMode(), sim::Board::Mode::Block);
  fs::remove(file);
}

}  // namespace
}  // namespace qel
