/*
 * Builds the per-board script step for a run on many boards from the command line and the profile,
 * then hands it to MakeBoardScriptStep. Every board's thread shares the log callback it installs,
 * so one mutex shared by all copies of the callback keeps writes to stderr one whole line at a
 * time.
 */
#include "cli/line_script.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "cli/command_line.h"
#include "cli/key_encoder.h"
#include "cli/line_display.h"
#include "cli/script_command.h"
#include "core/script/board_script_step.h"

namespace qel::cli {

std::shared_ptr<const line::BoardStep> MakeScriptStep(const CommandLine& cl, Profile& profile) {
  BoardScriptSetup setup;
  setup.path = cl.script.value_or("");
  setup.args = cl.scriptArgs;
  setup.memoryLimit = ScriptCommand::Options(cl).memoryLimit;
  setup.defaults = ReadProfileDefaults(profile);
  setup.yes = cl.yes;
  setup.enter = ScriptCommand::EnterText(KeyMaps{});
  setup.memoryHint = "--script-memory MB raises it";
  // Log lines of many boards come from many threads: one line at a time,
  // each naming its board.
  auto logMutex = std::make_shared<std::mutex>();
  setup.log = [logMutex, name = ScriptCommand::LogName(setup.path)](const std::string& device,
                                                                    std::string_view line) {
    // The whole line is built before the lock is taken, so the lock covers only the write and the
    // flush.
    const std::string text =
        "[" + name + " " + LineDisplay::Printable(device) + "] " + std::string(line) + "\n";
    std::lock_guard lock(*logMutex);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  };
  return MakeBoardScriptStep(std::move(setup));
}

}  // namespace qel::cli
