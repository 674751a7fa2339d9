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

#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#include "core/service/service_frame.h"
#include "tests/support/board_line.h"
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
    test::ScriptedUi ui;
    sim::BoardConfig config;
    config.eraseMsPerKiB = 0;
    test::BoardLine line(ui, "erase-cancel-" + std::to_string(serial++), "silence-after:2", config);
    ASSERT_TRUE(line.Ready()) << line.FaultError();
    ServiceFrame frame(line.Comm());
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
    EXPECT_EQ(line.BoardMode(), sim::Board::Mode::Block);
  }
  fs::remove(file);
}

}  // namespace
}  // namespace qel
