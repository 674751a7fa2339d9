#pragma once
// A script as the step of a run on many boards (a station): the script runs
// once per board, each in a Lua state of its own on the board's thread, with
// the board as its device. Its flash and reset calls run as every board
// operation of the run does (questions answered by the run's policy, the
// time limit, the board's step); the board's text is not shown. Its exit
// status is the board's result, and what it records with qel.record goes
// into the board's result. The command line and the station window give it
// the same way; only where its log lines go differs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/flash/board_request.h"
#include "core/line/board_state.h"

namespace qel {

struct BoardScriptSetup {
  std::string path;
  std::vector<std::string> args;
  size_t memoryLimit = 0;  // 0: the engine's default
  ProfileDefaults defaults;
  bool yes = false;   // a reset's question is answered beforehand
  std::string enter;  // what qel.sendline ends a line with
  // Added to the message of a script that ran out of memory (how to raise it).
  std::string memoryHint;
  // The script's log lines (qel.log), from the boards' threads at once:
  // the board's device and the line. Null drops them.
  std::function<void(const std::string& device, std::string_view line)> log;
};

// The script file's name, as texts name it ("flash.lua").
std::string ScriptLogName(const std::string& path);

// The step that runs `setup`'s script on each board.
std::shared_ptr<const line::BoardStep> MakeBoardScriptStep(BoardScriptSetup setup);

}  // namespace qel
