#pragma once
// `run SCRIPT.lua` as the step of a run on many boards (--device A --device
// B, or a station): the script runs once per board, each in a Lua state of
// its own on the board's thread, with the board as its device. Its flash
// and reset calls run as every board operation of the run does (questions
// answered by --yes or refused, the time limit, the board's step); the
// board's text is not shown; its log lines name the board. Its exit status
// is the board's result, and what it records with qel.record goes into the
// board's result.

#include <memory>

#include "core/line/board_state.h"

namespace qel {
class Profile;
}

namespace qel::cli {

struct CommandLine;

// The step for the command line's script and arguments; the profile's
// defaults for what a call leaves open are read now, once.
std::shared_ptr<const line::BoardStep> MakeScriptStep(const CommandLine& commandLine,
                                                      Profile& profile);

}  // namespace qel::cli
