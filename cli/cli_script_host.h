#pragma once
// The command line's side of a script: the board's text through the display
// path to a view (stdout, or the terminal's screen), the flash, reset and
// upload operations run as their commands run them on the open port, and
// the script's log lines.

#include <functional>
#include <string>

#include "core/script/script_host.h"
#include "core/terminal/display_path.h"

namespace qel {
class CQELCOMM;
class Profile;
}  // namespace qel

namespace qel::cli {

struct CommandLine;
class CliUi;

class CliScriptHost : public ScriptHost {
 public:
  // `view` null: the board's text is not shown (--quiet). `enter`: the bytes
  // Enter sends. `notice` prints a line of the script's own.
  CliScriptHost(CQELCOMM& comm, Profile& profile, CliUi& ui, const CommandLine& base,
                TerminalView* view, bool binary, std::string enter,
                std::function<void(const std::string&)> notice);

  void ShowReceived(const uint8_t* data, size_t size) override;
  ScriptServiceOutcome RunService(const ScriptServiceRequest& request) override;
  void Log(std::string_view line) override;
  std::string EnterText() override { return enter_; }

 private:
  CQELCOMM& comm_;
  Profile& profile_;
  CliUi& ui_;
  const CommandLine& base_;
  TerminalView* view_;
  bool binary_;
  std::string enter_;
  std::function<void(const std::string&)> notice_;
  std::string text_;
  AppendPlan plan_;
};

}  // namespace qel::cli
