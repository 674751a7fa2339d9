#pragma once
// Runs a Lua 5.4 script against the board on an open port. The script sees
// the standard libraries, `arg` and the `qel` table:
//
//   qel.send(s)  qel.sendline(s)  qel.expect(p [, t])  qel.read([t])
//   qel.sleep(t)  qel.sendbreak()  qel.settings(s)  qel.log(...)
//   qel.exit([code])  qel.timeout (seconds, default 10)
//   qel.erase([file])  qel.load(file [, {secure=b}])
//   qel.erase_load(file [, {secure=b}])  qel.reset([string])
//   qel.upload{from=N, to=M, out=FILE, palette=P}
//
// The script has the standard libraries with the user's rights (files,
// programs, the environment), but no C modules from the current folder,
// text chunks only in load, loadfile and dofile, no debug.sethook (the
// engine's hook is what stops a script) and a memory limit.
//
// While the script runs, the engine is the receive ring's only reader: what
// arrives is kept for expect and read (the newest 64 KiB) and handed to the
// host's display path. Every wait sleeps on the reader's wake-up
// (WaitForReceivedData), never on a timer.
//
// Stopping: RequestCancel (any thread) raises the channel's abort request,
// which ends a wait at once, and a flag that a count hook, every qel
// function and expect's pattern matcher look at. The script's main chunk runs as a coroutine, so a
// stop yields out of it from wherever it is; a pcall in the script cannot catch it. qel.exit and
// os.exit stop the same way with their status.
//
// Lua errors unwind with longjmp through this file's C functions, so those
// raise errors only where no C++ object with a destructor is alive.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/script/pattern_match.h"
#include "core/script/received_text.h"
#include "core/script/script_host.h"

struct lua_State;

namespace qel {

class CQELCOMM;

class ScriptEngine {
 public:
  static constexpr double kDefaultTimeoutSeconds = 10;
  // What the Lua state of a script may take at most, unless set otherwise.
  static constexpr size_t kDefaultMemoryLimit = size_t{512} << 20;
  // qel.send writes this much at a time, looking at a stop in between.
  static constexpr size_t kSendPiece = 16 * 1024;
  // The most patterns qel.expect takes in one list.
  static constexpr int kMaxPatterns = 64;

  enum class End {
    Finished,    // the chunk returned: status 0
    Exited,      // qel.exit / os.exit: their status
    Error,       // an uncaught error: status 1, "SCRIPT:LINE: message"
    LoadFailed,  // a syntax error or a file that cannot be read: status 2
    Missing,     // no such script, or not a regular file: status 2
    Cancelled,   // RequestCancel: status 3
  };
  struct Outcome {
    End end = End::Finished;
    int status = 0;
    std::string message;  // the line to show for Error, LoadFailed, Missing
    // Error: the script reached its memory limit.
    bool outOfMemory = false;
    // What the script recorded with qel.record, in the order first recorded:
    // (name, value).
    std::vector<std::pair<std::string, std::string>> fields;
  };

  // qel.record's limits: a name has 1 to kMaxFieldName letters, digits or
  // '_'; a value at most kMaxFieldValue bytes; at most kMaxFields names.
  static constexpr size_t kMaxFieldName = 64;
  static constexpr size_t kMaxFieldValue = 4096;
  static constexpr size_t kMaxFields = 64;

  ScriptEngine(CQELCOMM& comm, ScriptHost& host);
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Runs the script at `path` with `args` (arg[1]..arg[n], and the chunk's
  // `...`). The port must be open and nobody else reading the ring.
  Outcome Run(const std::string& path, const std::vector<std::string>& args);

  // The most the next script's Lua state may take (bytes, at least 1 MiB).
  void SetMemoryLimit(size_t bytes) { memoryLimit_ = std::max(bytes, size_t{1} << 20); }
  size_t MemoryLimit() const { return memoryLimit_; }
  // When the script has ended by itself or by an error (not by a cancel), the text the
  // board still sends is taken until the line is quiet, within a limit, so
  // that it is shown now and not met later as if it were new.
  void SetTakeRestAtEnd(bool on) { takeRest_ = on; }

  // Ends the running script at once (or the next one at its start). Safe
  // from any thread.
  void RequestCancel();
  bool CancelRequested() const { return stop_.load() == kStopCancel; }

  // The text kept for expect (tests).
  const ReceivedText& Received() const { return received_; }

 private:
  // What a qel function asks its C entry point to do after its own C++
  // locals are gone: return results, raise error_, or stop the script.
  static constexpr int kRaise = -1;
  static constexpr int kHalt = -2;
  static constexpr int kTimedOut = -3;
  static constexpr int kStopNone = 0, kStopCancel = 1, kStopExit = 2;

  friend struct ScriptCalls;

  bool Stopping() const { return stop_.load(std::memory_order_relaxed) != kStopNone; }
  // Moves what the ring holds into the kept text and the display path;
  // true when anything came.
  bool Drain();
  // Drains until the line has been quiet for a moment (bounded).
  void Settle();
  // At the end: drains until the line is quiet or a cancel (bounded).
  void TakeRest();
  static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);
  // Makes the libraries safe to hand to a script (see the top).
  void RestrictLibraries(lua_State* L);
  // The timeout argument at `index`, or qel.timeout; -1 with error_ set
  // when it is not a number.
  double TimeoutArg(lua_State* L, int index);
  // Sleeps until bytes arrive or `deadline` (seconds since the epoch of the
  // steady clock) passes. kRaise when the line is gone, kHalt when stopping,
  // 0 otherwise.
  int WaitUntil(double deadline);
  // The wait of expect and read: takes in what arrives and asks `found`
  // (told whether new text came) until it returns a count of results, the
  // deadline passes (nil and "timeout"), the script is stopped or the line
  // is gone.
  int AwaitText(lua_State* L, double deadline, const std::function<int(bool arrived)>& found);
  bool LineGone();
  double Now() const;

  int Send(lua_State* L, bool line);
  int Expect(lua_State* L);
  int Read(lua_State* L);
  int Sleep(lua_State* L);
  int SendBreak(lua_State* L);
  int Settings(lua_State* L);
  int Log(lua_State* L);
  int Exit(lua_State* L);
  int Record(lua_State* L);
  // A board operation, or (none) the upload.
  int Service(lua_State* L, std::optional<BoardOperation> operation);
  // Tries the patterns on the kept text; pushes the results and returns
  // their count, 0 when none matched, kRaise on a bad pattern, kHalt when
  // stopping and kTimedOut when `deadline` passed during the matching.
  int TryMatch(lua_State* L, int patterns, int count, bool list, double deadline);

  CQELCOMM& comm_;
  ScriptHost& host_;
  ReceivedText received_;
  std::atomic<int> stop_{kStopNone};
  int exitStatus_ = 0;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::string error_;  // the message of kRaise
  int qelRef_ = -1;    // the qel table in the registry
  PatternMatch matcher_;
  size_t memoryLimit_ = kDefaultMemoryLimit;
  size_t memoryUsed_ = 0;
  bool memoryRefused_ = false;  // an allocation went past the limit
  bool takeRest_ = false;
};

}  // namespace qel
