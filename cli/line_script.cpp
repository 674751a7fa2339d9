#include "cli/line_script.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/key_encoder.h"
#include "cli/line_display.h"
#include "cli/script_command.h"
#include "core/flash/board_request.h"
#include "core/line/job_ui.h"
#include "core/line/line_job.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"

namespace qel::cli {
namespace {

// What every board's script is given.
struct ScriptSetup {
  std::string path;
  std::string name;  // the script's file name, in texts
  std::string step;  // the board's step while the script runs
  std::vector<std::string> args;
  size_t memoryLimit = ScriptEngine::kDefaultMemoryLimit;
  ProfileDefaults defaults;
  bool yes = false;
  std::string enter;
};

// Log lines of many boards come from many threads: one line at a time.
std::mutex logMutex;

class BoardScriptHost : public ScriptHost {
 public:
  BoardScriptHost(const ScriptSetup& setup, line::BoardStepContext& board)
      : setup_(setup), board_(board) {}

  // Nobody reads the text of many boards at once; the script still gets it.
  void ShowReceived(const uint8_t*, size_t) override {}

  ScriptServiceOutcome RunService(const ScriptServiceRequest& request) override {
    ScriptServiceOutcome outcome;
    if (!request.operation) {
      outcome.message = "upload is not available to a script run on many boards";
      return outcome;
    }
    const BoardRequest board = BoardRequestFor(request, setup_.defaults, setup_.yes);
    const BoardOutcome result = line::RunJobRequest(board_.comm, board_.frame, board_.ui, board);
    const line::EndedOperation ended =
        line::DescribeEnd(board.operation, result, board_.ui, board_.timeLimitSeconds);
    outcome.done = ended.outcome == line::Outcome::Done;
    outcome.cancelledByUser = ended.outcome == line::Outcome::Cancelled;
    if (!outcome.done) outcome.message = ended.message;
    bytesDone += result.bytesDone;
    board_.ui.SetStep(setup_.step);
    return outcome;
  }

  void Log(std::string_view line) override {
    const std::string text = "[" + setup_.name + " " + LineDisplay::Printable(board_.device) +
                             "] " + std::string(line) + "\n";
    std::lock_guard lock(logMutex);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

  std::string EnterText() override { return setup_.enter; }

  uint64_t bytesDone = 0;  // of the files sent by its calls

 private:
  const ScriptSetup& setup_;
  line::BoardStepContext& board_;
};

line::BoardStepResult RunOnBoard(const ScriptSetup& setup, line::BoardStepContext& board) {
  BoardScriptHost host(setup, board);
  ScriptEngine engine(board.comm, host);
  engine.SetMemoryLimit(setup.memoryLimit);
  board.onCancel([&engine] { engine.RequestCancel(); });
  const ScriptEngine::Outcome out = engine.Run(setup.path, setup.args);
  board.onCancel(nullptr);
  line::BoardStepResult result;
  result.exitStatus = out.status;
  result.cancelled = out.end == ScriptEngine::End::Cancelled;
  result.fields = out.fields;
  result.bytesDone = host.bytesDone;
  switch (out.end) {
    case ScriptEngine::End::Finished:
      break;
    case ScriptEngine::End::Exited:
      if (out.status != 0)
        result.message = setup.step + " ended with status " + std::to_string(out.status);
      break;
    case ScriptEngine::End::Cancelled:
      result.message = setup.step + " cancelled";
      break;
    case ScriptEngine::End::Error:
    case ScriptEngine::End::LoadFailed:
    case ScriptEngine::End::Missing:
      result.message = out.message;
      if (out.outOfMemory) result.message += " (--script-memory MB raises it)";
      break;
  }
  return result;
}

}  // namespace

std::shared_ptr<const line::BoardStep> MakeScriptStep(const CommandLine& cl, Profile& profile) {
  auto setup = std::make_shared<ScriptSetup>();
  setup->path = cl.script.value_or("");
  setup->name = ScriptCommand::LogName(setup->path);
  setup->args = cl.scriptArgs;
  setup->memoryLimit = ScriptCommand::Options(cl).memoryLimit;
  setup->defaults = ReadProfileDefaults(profile);
  setup->yes = cl.yes;
  setup->enter = ScriptCommand::EnterText(KeyMaps{});
  setup->step = "script " + setup->name;
  auto step = std::make_shared<line::BoardStep>();
  step->name = setup->step;
  step->file = setup->path;
  step->run = [setup](line::BoardStepContext& board) { return RunOnBoard(*setup, board); };
  return step;
}

}  // namespace qel::cli
