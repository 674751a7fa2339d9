/*
 * Turns a script into a board step of a station run. MakeBoardScriptStep creates one StepSetup
 * that every board shares through the step's run function. Each board's call to RunOnBoard builds
 * its own host and ScriptEngine on that board's context. The host hands the script's flash and
 * reset requests to the board's job machinery, sends its log lines to the setup's callback, and
 * adds up the bytes sent. RunOnBoard then turns the way the engine ended into the board's result.
 */
#include "core/script/board_script_step.h"

#include <utility>

#include "core/line/job_ui.h"
#include "core/line/line_job.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"

namespace qel {
namespace {

struct StepSetup {
  BoardScriptSetup script;
  std::string step;  // the board's step while the script runs
};

class BoardScriptHost : public ScriptHost {
 public:
  BoardScriptHost(const StepSetup& setup, line::BoardStepContext& board)
      : setup_(setup), board_(board) {}

  // Nobody reads the text of many boards at once; the script still gets it.
  void ShowReceived(const uint8_t*, size_t) override {}

  // A request with no operation is refused with a message and counts as neither done nor
  // cancelled. Otherwise it runs as a board operation with the run's profile defaults and answer
  // policy, and DescribeEnd judges it under the board's time limit; only an outcome other than
  // done carries a message.
  ScriptServiceOutcome RunService(const ScriptServiceRequest& request) override {
    ScriptServiceOutcome outcome;
    if (!request.operation) {
      outcome.message = "upload is not available to a script run on many boards";
      return outcome;
    }
    const BoardRequest board = BoardRequestFor(request, setup_.script.defaults, setup_.script.yes);
    const BoardOutcome result = line::RunJobRequest(board_.comm, board_.frame, board_.ui, board);
    const line::EndedOperation ended =
        line::DescribeEnd(board.operation, result, board_.ui, board_.timeLimitSeconds);
    outcome.done = ended.outcome == line::Outcome::Done;
    outcome.cancelledByUser = ended.outcome == line::Outcome::Cancelled;
    if (!outcome.done) outcome.message = ended.message;
    // The bytes are added whatever the outcome, so bytes sent by a failed operation count too.
    bytesDone += result.bytesDone;
    // Puts the board's step back to the script's name once the operation returns.
    board_.ui.SetStep(setup_.step);
    return outcome;
  }

  void Log(std::string_view line) override {
    if (setup_.script.log) setup_.script.log(board_.device, line);
  }

  std::string EnterText() override { return setup_.script.enter; }

  // RunOnBoard reads this into the board's result after the script ends.
  uint64_t bytesDone = 0;  // of the files sent by its calls

 private:
  // These are held as references; the host lives only inside RunOnBoard, within the lifetime of
  // both objects.
  const StepSetup& setup_;
  line::BoardStepContext& board_;
};

line::BoardStepResult RunOnBoard(const StepSetup& setup, line::BoardStepContext& board) {
  BoardScriptHost host(setup, board);
  ScriptEngine engine(board.comm, host);
  if (setup.script.memoryLimit != 0) engine.SetMemoryLimit(setup.script.memoryLimit);
  // The hook holds a reference to the local engine. It is cleared as soon as Run returns, before
  // the engine is destroyed, so a later cancel reaches nothing.
  board.onCancel([&engine] { engine.RequestCancel(); });
  const ScriptEngine::Outcome out = engine.Run(setup.script.path, setup.script.args);
  board.onCancel(nullptr);
  line::BoardStepResult result;
  result.exitStatus = out.status;
  result.cancelled = out.end == ScriptEngine::End::Cancelled;
  result.fields = out.fields;
  result.bytesDone = host.bytesDone;
  // Finished, and an exit with status 0, give no message; every other ending names the step or
  // carries the engine's message.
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
      // The hint is added only when the engine reports running out of memory and the setup has a
      // hint.
      if (out.outOfMemory && !setup.script.memoryHint.empty()) {
        result.message += " (" + setup.script.memoryHint + ")";
      }
      break;
  }
  return result;
}

}  // namespace

// Cuts at the last '/', so "scripts/flash.lua" gives "flash.lua"; a path without '/' is returned
// as it is.
std::string ScriptLogName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::shared_ptr<const line::BoardStep> MakeBoardScriptStep(BoardScriptSetup script) {
  auto setup = std::make_shared<StepSetup>();
  // The name is taken from script.path before script is moved into the setup.
  setup->step = "script " + ScriptLogName(script.path);
  setup->script = std::move(script);
  auto step = std::make_shared<line::BoardStep>();
  step->name = setup->step;
  step->file = setup->script.path;
  // The lambda holds the shared setup, so the setup lives as long as the step and every board
  // reads the same one.
  step->run = [setup](line::BoardStepContext& board) { return RunOnBoard(*setup, board); };
  return step;
}

}  // namespace qel
