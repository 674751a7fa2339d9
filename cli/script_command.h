#pragma once
// `qelterm-cli run SCRIPT.lua [ARG]...`: opens the port, runs the script
// (core/script/script_engine.h) with the board's text on stdout unless
// --quiet, closes the port and returns the script's status. Ctrl+C stops
// the script at once, also inside a wait or a flash operation (status 3); a
// second Ctrl+C before it has stopped ends the program at once.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/script/script_engine.h"

namespace qel {
class CQELCOMM;
class Profile;
class ScriptHost;
}  // namespace qel

namespace qel::cli {

struct CommandLine;
struct KeyMaps;
class CliUi;

// How a script runs: its memory limit, whether the board's last text is
// taken in when it ends (run), and what gives the terminal its settings back
// when a second Ctrl+C ends the program at once (signal-safe; may be null).
struct ScriptRunOptions {
  size_t memoryLimit = ScriptEngine::kDefaultMemoryLimit;
  bool takeRest = false;
  void (*restore)() = nullptr;
};

class ScriptCommand {
 public:
  ScriptCommand(const CommandLine& commandLine, CQELCOMM& comm, Profile& profile, CliUi& ui);

  int Run();

  // Runs the script at `path` on the open port, with Ctrl+C (SIGINT) as its
  // stop and questions answered as --yes says, otherwise Cancel. `error`
  // prints the line that tells why a script failed or stopped. Returns the
  // script's status; `fields`, when given, receives what it recorded with
  // qel.record.
  static int RunScript(CQELCOMM& comm, CliUi& ui, ScriptHost& host, const std::string& path,
                       const std::vector<std::string>& args,
                       const std::function<void(const std::string&)>& error,
                       const ScriptRunOptions& options = {},
                       std::vector<std::pair<std::string, std::string>>* fields = nullptr);
  // The options the command line gives (--script-memory).
  static ScriptRunOptions Options(const CommandLine& cl);
  // True when `path` is a regular file that opens; otherwise says why on
  // stderr, naming it.
  static bool CheckScriptFile(const std::string& path);
  // What stopped a cancelled script: "Ctrl+C", or the signal.
  static std::string StopCause();
  // The name that marks the script's log lines: its file name.
  static std::string LogName(const std::string& path);
  // What the terminal's Enter sends with the default key maps.
  static std::string EnterText(const KeyMaps& maps);

 private:
  const CommandLine& cl_;
  CQELCOMM& comm_;
  Profile& profile_;
  CliUi& ui_;
};

}  // namespace qel::cli
