#pragma once
// One board of a production run: its own channel (CQELCOMM), user interface
// and frame, on the thread that calls Run(). It opens the device through
// the same channel path as a single board (any registered back-end, not
// only a tty), runs the operation and closes the device again.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "core/line/board_state.h"
#include "core/line/job_ui.h"
#include "core/serial/wake_signal.h"
#ifndef _WIN32
#include "core/serial/self_pipe.h"
#endif

namespace qel {
class CQELCOMM;
class Profile;
class ServiceFrame;
}  // namespace qel

namespace qel::line {

// Runs a board request on a board of a run (the job's channel, frame and
// user interface): the reset's steps become the board's step, and the
// reset waits under the time limit from its start.
BoardOutcome RunJobRequest(CQELCOMM& comm, ServiceFrame& frame, JobUi& ui,
                           const BoardRequest& request);

// How an operation on a board of a run ended, and the text that says why.
struct EndedOperation {
  Outcome outcome = Outcome::Failed;
  std::string message;
};
EndedOperation DescribeEnd(BoardOperation operation, const BoardOutcome& outcome, const JobUi& ui,
                           int timeLimitSeconds);

class LineJob {
 public:
  // `changed` runs after every change of the state, on the job's thread.
  LineJob(int id, std::string device, const LineSettings& settings, Profile& profile,
          std::function<void()> changed);
  LineJob(const LineJob&) = delete;
  LineJob& operator=(const LineJob&) = delete;

  // Runs the operation to its end; a board cancelled before it began ends
  // cancelled without touching its device.
  void Run();
  // The board waits for its turn (the run's cap): shown as its step.
  void MarkWaiting();
  // A board cancelled while it waited ends so, without running.
  void EndUnstarted();
  // From any thread: the board ends as a cancelled operation does, at its
  // next wait; a network connect in progress gives up at once.
  void Cancel();
  BoardState State() const;

 private:
  bool Open(CQELCOMM& comm);
  void DropTerminalText(CQELCOMM& comm);
  void Finish(Outcome outcome, std::string message, uint64_t bytesDone = 0);
  // Runs the settings' step on the open channel.
  void RunStep(CQELCOMM& comm);
  // Why the board did not succeed, kept for its record.
  void SetFailureKind(std::string kind);

  const LineSettings& settings_;
  Profile& profile_;
  std::function<void()> changed_;
  JobUi ui_;
  WakeSignal cancelSignal_;  // ends the wait between two tries to open
#ifndef _WIN32
  SelfPipe cancelPipe_;  // ends the open of a network device (its connect)
#endif

  mutable std::mutex mutex_;
  BoardState state_;
  std::function<void()> stepCancel_;  // the running step's own cancel
  std::chrono::steady_clock::time_point start_;
};

}  // namespace qel::line
