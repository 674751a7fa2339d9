#pragma once
// What a production run knows about one board: where its operation stands
// while it runs, and how it ended.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/flash/board_request.h"
#include "core/serial/device_identity.h"

namespace qel {
class CQELCOMM;
class ServiceFrame;
}  // namespace qel

namespace qel::line {

class JobUi;

enum class Outcome { Running, Done, Failed, Cancelled };

// The name of an outcome ("done", "failed", "cancelled", "running").
const char* OutcomeName(Outcome outcome);

// How many boards a run drives at once unless told otherwise: each board
// has a thread and a channel (with its own reader thread) of its own.
inline constexpr int kDefaultMaxRunning = 8;

// Fields a board's run adds to its result (a script's qel.record), in the
// order they were added: (name, value).
using BoardFields = std::vector<std::pair<std::string, std::string>>;

// What a step of the program's own (a script) is given on a board's thread:
// the board's open channel, its frame and user interface (questions
// answered by the run's policy, the time limit, the cancel).
struct BoardStepContext {
  const std::string& device;
  CQELCOMM& comm;
  ServiceFrame& frame;
  JobUi& ui;  // its SetStep shows what the board does now
  int timeLimitSeconds;
  // Runs `cancel` (from any thread) when the board is cancelled; null clears it.
  std::function<void(std::function<void()> cancel)> onCancel;
};

// How the step ended: its exit status (0 done, 3 cancelled, else failed),
// the text that ended it, and the fields it added.
struct BoardStepResult {
  int exitStatus = 1;
  bool cancelled = false;
  std::string message;
  BoardFields fields;
  uint64_t bytesDone = 0;  // of the files its operations sent
};

// A step that runs on each board in place of the board operation.
struct BoardStep {
  std::string name;  // shown as the board's step ("script flash.lua")
  std::string file;  // what it runs (the script's path), for the report
  std::function<BoardStepResult(BoardStepContext&)> run;
};

// What every board of a run gets done.
struct LineSettings {
  BoardOperation operation = BoardOperation::EraseLoad;
  std::string file;                                   // named in texts and the report
  std::shared_ptr<const std::vector<uint8_t>> image;  // the file's bytes, read once
  uint32_t eraseLength = 0;                           // erase: 0 takes it from the image
  bool secure = false;
  std::string resetString;
  // Questions: true answers Retry / Yes / OK (the retry budget still ends
  // the retries); false answers Cancel and the board fails with the
  // question's text.
  bool yes = false;
  // The erase (reset: the whole wait) is cancelled after this many seconds
  // without the board finishing it; 0 for no limit.
  int timeLimitSeconds = 0;
  // A device that does not open yet is tried again for this long (a new
  // device may wait for its permissions); 0 for one try.
  int openRetryMs = 0;
  // Before the operation the line must have been quiet this long (terminal
  // text is dropped meanwhile): a board that has just appeared may still be
  // starting up.
  int quietMs = 100;
  std::string portSettings = "115200,n,8,1";
  int flowControl = 0;
  // At most this many boards run at once; the others wait their turn.
  int maxRunning = kDefaultMaxRunning;
  // When set, each board runs it instead of `operation`.
  std::shared_ptr<const BoardStep> step;
};

struct BoardState {
  int id = 0;  // in start order, from 0
  std::string device;
  std::string step;      // what the board is doing now
  int percent = -1;      // of the download; -1 while there is none
  std::string question;  // the last question its operation asked, answered by the policy
  int questions = 0;     // how many were asked so far
  Outcome outcome = Outcome::Running;
  double seconds = 0;
  std::string message;  // the text that ended it
  // Why it did not succeed, as the results store names it ("no-answer",
  // "line-lost", "port", ...); empty when done.
  std::string failureKind;
  uint64_t bytesDone = 0;  // of the file, accepted by the board
  // A step's own exit status; -1: the outcome's (0 done, 1 failed, 3 cancelled).
  int exitStatus = -1;
  BoardFields fields;       // what the board's step recorded
  DeviceIdentity identity;  // what the system knows of the device
  std::chrono::system_clock::time_point started{};
  std::chrono::system_clock::time_point ended{};
};

}  // namespace qel::line
