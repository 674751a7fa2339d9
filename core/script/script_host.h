#pragma once
// What a script engine needs from the program that runs it: a place to show
// the board's text, the service operations (flash, reset, upload) run as
// the program runs them, the script's log lines and what Enter sends.
// The command line implements it; tests may use their own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/flash/board_request.h"

namespace qel {

// One service operation asked for by a script: a board operation, or (none)
// the display-window upload. What the script leaves open (secure, the reset
// string, an erase's file) the program fills from its profile.
struct ScriptServiceRequest {
  std::optional<BoardOperation> operation;
  std::string file;                        // erase (optional), load, erase-load
  std::optional<bool> secure;              // load, erase-load
  std::optional<std::string> resetString;  // reset
  std::optional<int> from, to, palette;    // upload
  std::optional<std::string> out;          // upload
};

// The board request for a script's board operation: what the script leaves
// open comes from the profile's defaults, and an erase without a file erases
// for the current download file of the profile's list, as the flash bar does.
// `confirmed` answers the reset's question beforehand (--yes).
inline BoardRequest BoardRequestFor(const ScriptServiceRequest& request,
                                    const ProfileDefaults& defaults, bool confirmed) {
  BoardRequest board;
  board.operation = request.operation.value_or(BoardOperation::Restart);
  board.file = request.file;
  if (board.operation == BoardOperation::Erase && board.file.empty()) {
    board.file = defaults.currentFile;
  }
  board.secure = request.secure.value_or(defaults.secure);
  board.resetString = request.resetString.value_or(defaults.resetString);
  board.confirmed = confirmed;
  return board;
}

// How the operation ended: done, or the message that ended it.
struct ScriptServiceOutcome {
  bool done = false;
  std::string message;
  // The program's own cancel (Ctrl+C) ended the operation: it ends the
  // script too, even where the cancel has not reached the engine yet.
  bool cancelledByUser = false;
};

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  // Bytes the board sent, in the order they came, for the display path.
  virtual void ShowReceived(const uint8_t* data, size_t size) = 0;
  // Runs the operation on the open port; the engine has taken what the
  // board sent before. Its messages go where the program puts them.
  virtual ScriptServiceOutcome RunService(const ScriptServiceRequest& request) = 0;
  // One line of the script's own (qel.log).
  virtual void Log(std::string_view line) = 0;
  // The bytes Enter sends in the terminal (qel.sendline).
  virtual std::string EnterText() = 0;
};

}  // namespace qel
