/*
 * Carries out the run command. Run checks the script file, opens the port, builds a CliScriptHost
 * that shows the board's text through a StdoutView and prints script log lines on stderr under the
 * file name, then hands over to RunScript. RunScript drives a ScriptEngine with the stop wired to
 * its cancel through a CancelWatch, and switches the ui out of interactive mode with results on
 * stderr for the length of the run. The exit status and the first error line become a result
 * record written under a fresh run id.
 */
#include "cli/script_command.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cancel_watch.h"
#include "cli/cli_script_host.h"
#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "cli/key_encoder.h"
#include "cli/port_open.h"
#include "cli/quit_signal.h"
#include "cli/recording.h"
#include "cli/stdout_view.h"
#include "core/script/board_script_step.h"
#include "core/script/script_engine.h"
#include "core/script/script_file.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel::cli {

ScriptCommand::ScriptCommand(const CommandLine& commandLine, CQELCOMM& comm, Profile& profile,
                             CliUi& ui)
    : cl_(commandLine), comm_(comm), profile_(profile), ui_(ui) {}

std::string ScriptCommand::LogName(const std::string& path) {
  return ScriptLogName(path);
}

bool ScriptCommand::CheckScriptFile(const std::string& path) {
  // A non-empty answer from ScriptFileProblem is printed as it is; only an empty one goes on to
  // the fopen test, which reports errno's reason when the file cannot be read.
  if (const std::string problem = ScriptFileProblem(path); !problem.empty()) {
    std::fprintf(stderr, "qelterm-cli: cannot run script '%s': %s\n", path.c_str(),
                 problem.c_str());
    return false;
  }
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    return true;
  }
  std::fprintf(stderr, "qelterm-cli: cannot open script '%s': %s\n", path.c_str(),
               std::strerror(errno));
  return false;
}

ScriptRunOptions ScriptCommand::Options(const CommandLine& cl) {
  ScriptRunOptions options;
  // The limit is given in MB and shifted by 20 bits into bytes, so 64 becomes 67108864; without
  // --script-memory the engine's default stays.
  if (cl.scriptMemoryMb) options.memoryLimit = static_cast<size_t>(*cl.scriptMemoryMb) << 20;
  return options;
}

std::string ScriptCommand::EnterText(const KeyMaps& maps) {
  std::string wire;
  KeyEncoder(maps).Encode("\r", false, &wire, nullptr);
  return wire;
}

int ScriptCommand::RunScript(CQELCOMM& comm, CliUi& ui, ScriptHost& host, const std::string& path,
                             const std::vector<std::string>& args,
                             const std::function<void(const std::string&)>& error,
                             const ScriptRunOptions& options,
                             std::vector<std::pair<std::string, std::string>>* fields) {
  ScriptEngine engine(comm, host);
  engine.SetMemoryLimit(options.memoryLimit);
  engine.SetTakeRestAtEnd(options.takeRest);
  ServiceFrame frame(comm);
  // Saved here and put back after Run, together with results going back to stdout.
  const bool interactive = ui.Interactive();
  ui.SetInteractive(false);
  ui.SetResultsToStderr(true);
  // The first Ctrl+C stops the script; one more before it has stopped (a
  // long call into the Lua library does not look at the stop) ends the
  // program at once.
  CliUi::ArmSecondInterruptExit("\nqelterm-cli: " + path + ": ended at once by a second Ctrl+C\n",
                                options.restore);
  // Limit 0 here, and the stop asks the engine to cancel; the watch is stopped right after Run
  // returns, before the ui is restored.
  CancelWatch watch(frame, 0, [&engine] { engine.RequestCancel(); });
  const ScriptEngine::Outcome outcome = engine.Run(path, args);
  watch.Stop();
  CliUi::DisarmSecondInterruptExit();
  ui.SetInteractive(interactive);
  ui.SetResultsToStderr(false);
  // Copied whatever the end, so a failed or cancelled run still records what the script set.
  if (fields != nullptr) *fields = outcome.fields;
  switch (outcome.end) {
    case ScriptEngine::End::Error:
      // Only out-of-memory errors get the prefix and the hint; other errors and load failures are
      // printed as the engine worded them.
      if (outcome.outOfMemory) {
        error("qelterm-cli: " + outcome.message + " (--script-memory MB raises it)");
      } else {
        error(outcome.message);
      }
      break;
    case ScriptEngine::End::LoadFailed:
      error(outcome.message);
      break;
    case ScriptEngine::End::Missing:
      error("qelterm-cli: " + outcome.message);
      break;
    case ScriptEngine::End::Cancelled:
      // For example "qelterm-cli: x.lua: stopped by Ctrl+C".
      error("qelterm-cli: " + path + ": stopped by " + StopCause());
      break;
    case ScriptEngine::End::Finished:
    case ScriptEngine::End::Exited:
      break;
  }
  // The status always comes from the engine; the switch only chooses the message.
  return outcome.status;
}

std::string ScriptCommand::StopCause() {
  // SIGTERM reaches the interrupt handler too, and in the terminal every
  // quit signal stops a script as Ctrl+C does: say which it was.
  if (const int signal = QuitSignal::Received(); signal != 0) {
    return std::string(QuitSignal::Name(signal)) + " (terminated by a signal)";
  }
  // Checked after QuitSignal, so a signal it saw wins; with neither, the stop is taken to be
  // Ctrl+C.
  if (CliUi::InterruptSignal() == SIGTERM) return "SIGTERM (terminated by a signal)";
  return "Ctrl+C";
}

int ScriptCommand::Run() {
  // An absent script becomes the empty path, which CheckScriptFile rejects.
  const std::string path = cl_.script.value_or("");
  // A missing script, or one that is not a regular file, is named before
  // the port is touched.
  if (!CheckScriptFile(path)) return kExitUsage;
  // The run is a record of its own; the board operations it calls point
  // to it.
  const results::RecordStart start = StartOf("script", comm_);
  const std::string runId = results::NewRecordId();
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;
  // Maps the final status to the record's result: kExitOk is Done, kExitCancelled is Cancelled,
  // anything else Failed; it reads reason and fields by reference, so it runs only after they are
  // filled.
  const auto record = [&](int status) {
    results::ResultRecord r =
        results::EndRecord(start,
                           status == kExitOk          ? ServiceResult::Done
                           : status == kExitCancelled ? ServiceResult::Cancelled
                                                      : ServiceResult::Failed,
                           status);
    r.id = runId;
    results::SetRecordFile(&r, path);
    r.reason = reason;
    // The fields are moved out, so record may run only once per run.
    for (auto& [name, value] : fields) r.fields.push_back({std::move(name), std::move(value)});
    Record(std::move(r));
  };
  if (!OpenCommandPort(comm_)) {
    reason = DescribeOpenError(comm_.DevicePath(), comm_.OpenError());
    record(kExitFailed);
    return kExitFailed;
  }
  const ParentScope parent(runId);
  StdoutView view(STDOUT_FILENO);
  const std::string name = LogName(path);
  // With --quiet the host gets no view; the log callback ends any partial stdout line before
  // writing "[name] line" to stderr.
  CliScriptHost host(comm_, profile_, ui_, cl_, cl_.quiet ? nullptr : &view, false,
                     EnterText(KeyMaps{}), [&view, name](const std::string& line) {
                       view.EndLine();
                       std::fprintf(stderr, "[%s] %s\n", name.c_str(), line.c_str());
                       std::fflush(stderr);
                     });
  ScriptRunOptions options = Options(cl_);
  // What the board still sends as the script ends is shown now, not by the
  // next program that opens the port.
  options.takeRest = true;
  int status = RunScript(
      comm_, ui_, host, path, cl_.scriptArgs,
      [&view, &reason](const std::string& line) {
        // Every error line is printed, but only the first becomes the record's reason.
        if (reason.empty()) reason = line;
        view.EndLine();
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      },
      options, &fields);
  view.Flush();
  comm_.SetPortOpen(false);
  if (view.Broken()) {
    std::fprintf(stderr, "qelterm-cli: writing to stdout failed: %s\n",
                 std::strerror(view.BrokenError()));
    // A broken stdout turns only a success into kExitFailed; a cancel or failure status stays.
    if (status == kExitOk) status = kExitFailed;
  }
  record(status);
  return status;
}

}  // namespace qel::cli
