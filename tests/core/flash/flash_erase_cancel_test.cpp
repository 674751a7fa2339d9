// A Cancel while the erase waits for the board's flash status: the status
// read fails because of the Cancel, so the user is told the flash may not
// be clear (not asked to retry a communication error), and no exit request
// goes to the board.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST(FlashEraseCancel, DuringTheStatusReadShowsFlashMemoryPossiblyNotClear) {
  const fs::path file =
      fs::temp_directory_path() / ("qel-erase-cancel-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file, std::ios::binary) << std::string(1500, 'x');

  using Operation = ServiceResult (*)(FlashOperations&, const std::string&);
  const std::pair<const char*, Operation> operations[] = {
      {"FlashErase", [](FlashOperations& ops, const std::string& f) { return ops.FlashErase(f); }},
      {"EraseAndLoad",
       [](FlashOperations& ops, const std::string& f) { return ops.EraseAndLoad(f, false); }},
  };
  int serial = 0;
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    // The board takes the block-mode entry and the erase request, then
    // answers nothing: the status read waits without a time-out.
    const std::string device = "erase-cancel-" + std::to_string(serial++);
    sim::DemoDevice* board = nullptr;
    RegisterPortBackend(device, [&board] {
      sim::FaultPlan plan;
      std::string error;
      EXPECT_TRUE(plan.Add("silence-after:2", &error)) << error;
      sim::BoardConfig config;
      config.eraseMsPerKiB = 0;
      auto made = std::make_unique<sim::DemoDevice>(config, std::move(plan));
      board = made.get();
      return made;
    });
    Profile profile;
    test::ScriptedUi ui;
    CQELCOMM comm(profile, ui);
    comm.SetDevice(device);
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.IsPortOpen());
    while (comm.ReadBytes(1, true) && comm.ReceiveArea()[0] != '\n') {
    }
    ServiceFrame frame(comm);
    // The user presses Cancel once the wait has gone on for a while.
    ui.onPump = [&frame, start = ui.Pumps()](int pumps) {
      if (pumps == start + 30) frame.StopService();
    };
    ui.Answers({Answer::Retry});  // a Retry/Cancel question would go on

    FlashOperations ops(frame, ui);
    EXPECT_EQ(run(ops, file.string()), ServiceResult::Cancelled);
    EXPECT_EQ(ui.Told(), std::vector<std::string>{"Flash-Memory possibly not clear"});
    EXPECT_TRUE(ui.Calls("Ask").empty()) << ::testing::PrintToString(ui.Calls());
    const auto calls = ui.Calls();
    EXPECT_EQ(
        std::count(calls.begin(), calls.end(), "Status " + std::to_string(ids::kLeaveBlockMode)),
        0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->Inspect([](const sim::Board& b) { return b.GetMode(); }),
              sim::Board::Mode::Block);
    comm.SetPortOpen(false);
  }
  fs::remove(file);
}

}  // namespace
}  // namespace qel
