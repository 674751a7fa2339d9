// The Upload command leaves block mode on every way out of its dialog. After
// a stop inside the dialog (its Cancel or Close cutting an exchange short,
// Ctrl+C or the time limit of the command line) the board may have gone
// silent: the exit then ends soon instead of waiting out the read's budget.
// A board that answers is still taken out of block mode.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "core/service/service_session.h"
#include "core/upload/upload_run.h"
#include "tests/support/board_line.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

struct StopCase {
  const char* name;
  const char* fault;  // empty: the board answers everything
  // What stops the dialog's pending read; null: nothing does.
  std::function<void(ServiceFrame&)> stop;
  sim::Board::Mode modeAfter;
};

const StopCase kStops[] = {
    // The dialog's Cancel and Close raise the abort request (UploadRange::Stop,
    // UploadTransfer::StopTransfer).
    {"DialogCancel", "silence-after:1", [](ServiceFrame& f) { f.Comm().SetAbortRequest(true); },
     sim::Board::Mode::Block},
    // Ctrl+C and the time limit run the frame's stop-service action.
    {"StopService", "silence-after:1", [](ServiceFrame& f) { f.StopService(); },
     sim::Board::Mode::Block},
    {"NoStop", "", nullptr, sim::Board::Mode::Terminal},
};

TEST(UploadRun, ExitAfterAStopOnASilentBoardEndsSoon) {
  int serial = 0;
  for (const StopCase& c : kStops) {
    SCOPED_TRACE(c.name);
    test::ScriptedUi ui;
    test::BoardLine line(ui, "upload-run-" + std::to_string(serial++), c.fault);
    ASSERT_TRUE(line.Ready()) << line.FaultError();
    CQELCOMM& comm = line.Comm();
    ServiceFrame frame(comm);

    bool asked = false;
    bool answered = false;
    Clock::time_point dialogEnded;
    const ServiceResult result = UploadRun(frame, ui).Run(
        [&] {
          // The dialog asks for a window; the stop comes while it waits.
          if (c.stop) {
            ui.onPump = [&frame, &c, start = ui.Pumps()](int pumps) {
              if (pumps == start + 20) c.stop(frame);
            };
          }
          int window = 0, width = 0, height = 0, format = 0;
          asked = true;
          answered = comm.GetWindowInfo(&window, &width, &height, &format) == 0;
          ui.onPump = nullptr;
          dialogEnded = Clock::now();
        },
        false);
    const auto leaving = Clock::now() - dialogEnded;

    EXPECT_EQ(result, ServiceResult::Done);
    EXPECT_TRUE(asked);
    EXPECT_EQ(answered, c.stop == nullptr);
    // The read's budget is 10 s; a bounded exit ends well within half of it.
    EXPECT_LT(leaving, std::chrono::seconds(5));
    EXPECT_EQ(line.BoardMode(), c.modeAfter);
  }
}

}  // namespace
}  // namespace qel
