// Ctrl+C as the Cancel button of a command line operation: the watch raises
// the frame's stop-service action, and raises it again for as long as an
// operation that starts after the Ctrl+C undoes it (clearing the cancel
// flag, or setting the no-time-out flag of a wait that only a cancel ends).

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cli/cancel_watch.h"
#include "cli/cli_ui.h"
#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel::cli {
namespace {

// Waits, bounded, until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(CancelWatch, KeepsACtrlCInForceUntilStopped) {
  CliUi::InstallInterruptHandler();
  CliUi ui({});
  Profile profile;
  CQELCOMM comm(profile, ui);
  ServiceFrame frame(comm);
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_TRUE(CliUi::Interrupted());
  {
    CancelWatch watch(frame, 0);
    ASSERT_TRUE(Eventually([&] { return frame.Cancelled() && comm.AbortRequested(); }));

    struct Undo {
      const char* name;
      std::function<void()> run;
    } undos[] = {
        {"an operation starts and clears the cancel state",
         [&] {
           frame.ClearCancel();
           comm.SetAbortRequest(false);
         }},
        {"a wait without a time-out begins after the cancel",
         [&] {
           comm.SetAbortRequest(false);
           comm.SetNoTimeout(true);
         }},
    };
    for (const Undo& undo : undos) {
      SCOPED_TRACE(undo.name);
      undo.run();
      EXPECT_TRUE(Eventually(
          [&] { return frame.Cancelled() && comm.AbortRequested() && !comm.NoTimeout(); }));
    }
    watch.Stop();
    // Stopped: nothing is raised any more.
    frame.ClearCancel();
    comm.SetAbortRequest(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(frame.Cancelled());
  }
  ui.ClearInterrupt();
}

}  // namespace
}  // namespace qel::cli
