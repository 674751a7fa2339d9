#pragma once
// What a production run knows about one board: where its operation stands
// while it runs, and how it ended.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel::line {

enum class Operation { Erase, Load, EraseLoad, Reset };
enum class Outcome { Running, Done, Failed, Cancelled };

// The command-line name of an operation ("erase-load") and of an outcome
// ("done", "failed", "cancelled", "running").
const char* OperationName(Operation operation);
const char* OutcomeName(Outcome outcome);

// How many boards a run drives at once unless told otherwise: each board
// has a thread and a channel (with its own reader thread) of its own.
inline constexpr int kDefaultMaxRunning = 8;

// What every board of a run gets done.
struct LineSettings {
  Operation operation = Operation::EraseLoad;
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
  std::chrono::system_clock::time_point started{};
  std::chrono::system_clock::time_point ended{};
};

}  // namespace qel::line
