#include "cli/script_command.h"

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
#include "cli/stdout_view.h"
#include "core/script/script_engine.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"

namespace qel::cli {

ScriptCommand::ScriptCommand(const CommandLine& commandLine, CQELCOMM& comm, Profile& profile,
                             CliUi& ui)
    : cl_(commandLine), comm_(comm), profile_(profile), ui_(ui) {}

std::string ScriptCommand::LogName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ScriptCommand::EnterText(const KeyMaps& maps) {
  std::string wire;
  KeyEncoder(maps).Encode("\r", false, &wire, nullptr);
  return wire;
}

int ScriptCommand::RunScript(CQELCOMM& comm, CliUi& ui, ScriptHost& host, const std::string& path,
                             const std::vector<std::string>& args,
                             const std::function<void(const std::string&)>& error) {
  ScriptEngine engine(comm, host);
  ServiceFrame frame(comm);
  const bool interactive = ui.Interactive();
  ui.SetInteractive(false);
  ui.SetResultsToStderr(true);
  CancelWatch watch(frame, 0, [&engine] { engine.RequestCancel(); });
  const ScriptEngine::Outcome outcome = engine.Run(path, args);
  watch.Stop();
  ui.SetInteractive(interactive);
  ui.SetResultsToStderr(false);
  switch (outcome.end) {
    case ScriptEngine::End::Error:
    case ScriptEngine::End::LoadFailed:
      error(outcome.message);
      break;
    case ScriptEngine::End::Missing:
      error("qelterm-cli: " + outcome.message);
      break;
    case ScriptEngine::End::Cancelled:
      error("qelterm-cli: " + path + ": stopped by Ctrl+C");
      break;
    case ScriptEngine::End::Finished:
    case ScriptEngine::End::Exited:
      break;
  }
  return outcome.status;
}

int ScriptCommand::Run() {
  const std::string path = cl_.script.value_or("");
  // A missing script is named before the port is touched.
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
  } else {
    std::fprintf(stderr, "qelterm-cli: cannot open script '%s': %s\n", path.c_str(),
                 std::strerror(errno));
    return kExitUsage;
  }
  if (!OpenCommandPort(comm_)) return kExitFailed;
  StdoutView view(STDOUT_FILENO);
  const std::string name = LogName(path);
  CliScriptHost host(comm_, profile_, ui_, cl_, cl_.quiet ? nullptr : &view, false,
                     EnterText(KeyMaps{}), [&view, name](const std::string& line) {
                       view.EndLine();
                       std::fprintf(stderr, "[%s] %s\n", name.c_str(), line.c_str());
                       std::fflush(stderr);
                     });
  int status = RunScript(comm_, ui_, host, path, cl_.scriptArgs, [&view](const std::string& line) {
    view.EndLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  view.Flush();
  comm_.SetPortOpen(false);
  if (view.Broken()) {
    std::fprintf(stderr, "qelterm-cli: writing to stdout failed: %s\n",
                 std::strerror(view.BrokenError()));
    if (status == kExitOk) status = kExitFailed;
  }
  return status;
}

}  // namespace qel::cli
