/*
 * Runs the escape key's commands against the session shared through TermRun, and each command
 * reports its outcome as a notice. Commands that need the board first ask the reconnect whether
 * the device is there, and commands that need a file read it from the line prompt. A flash load or
 * reset holds the display, suspends raw mode and hands the open port to the board operation, then
 * restores both. A script holds the display while it reads the port.
 */
#include "cli/term_commands.h"

#include <chrono>
#include <optional>

#include "cli/cli_ui.h"
#include "cli/direct_receiver.h"
#include "cli/quit_signal.h"
#include "cli/raw_terminal.h"
#ifdef QEL_HAVE_LUA
#include "cli/cli_script_host.h"
#include "cli/script_command.h"
#include "cli/script_key_watch.h"
#endif
#include "cli/service_command.h"
#include "cli/stdout_view.h"
#include "cli/term_prompt.h"
#include "cli/term_reconnect.h"
#include "core/app/strings.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "core/terminal/log_file.h"

namespace qel::cli {
namespace {

// Before a flash load or reset the line is quiet for this long (or the wait
// gives up after the limit and the operation meets what still comes).
constexpr std::chrono::milliseconds kServiceQuiet{100};
constexpr std::chrono::milliseconds kServiceQuietLimit{2000};

const char* OnOff(bool on) {
  return on ? "on" : "off";
}

}  // namespace

// The switch runs the command first. A quit signal received during it (a long prompt, flash load
// or script) then turns the result into Quit, so the session ends as it would have between
// commands.
TermNext TermCommands::Run(TermCommand command) {
  switch (command) {
    case TermCommand::None:
      break;
    case TermCommand::Quit:
      return TermNext::Quit;
    case TermCommand::Help:
      run_.view.Notice(EscapeKeys::Help(run_.EscapeKey()));
      break;
    case TermCommand::Hex:
      ToggleHex();
      break;
    case TermCommand::Echo:
      ToggleEcho();
      break;
    case TermCommand::KeyCodes:
      ToggleKeyCodes();
      break;
    case TermCommand::Timestamps:
      ToggleTimestamps();
      break;
    case TermCommand::Log:
      ToggleLog();
      break;
    case TermCommand::Flash:
      LoadFlash();
      break;
    case TermCommand::Reset:
      ResetBoard();
      break;
    case TermCommand::Break:
      SendBreak();
      break;
    case TermCommand::Script:
      // A script returns Quit when one was typed or signalled during it; any other result falls
      // through to the signal check below.
      if (RunScript() == TermNext::Quit) return TermNext::Quit;
      break;
    case TermCommand::Unknown:
      run_.Notice("unknown command key; " + run_.KeyName() + " h lists the keys");
      break;
  }
  return QuitSignal::Received() != 0 ? TermNext::Quit : TermNext::Go;
}

void TermCommands::ToggleHex() {
  // Each toggle reads the state back after setting it, so the notice reports what the loop or view
  // now holds.
  run_.loop.SetBinary(!run_.loop.Binary());
  run_.Notice(std::string("hex view ") + OnOff(run_.loop.Binary()));
}

void TermCommands::ToggleEcho() {
  run_.echo = !run_.echo;
  run_.Notice(std::string("local echo ") + OnOff(run_.echo));
}

void TermCommands::ToggleKeyCodes() {
  run_.loop.SetKeyboardFilter(!run_.loop.KeyboardFilter());
  run_.Notice(std::string("key-code catcher ") + OnOff(run_.loop.KeyboardFilter()));
}

void TermCommands::ToggleTimestamps() {
  run_.view.SetTimestamps(!run_.view.Timestamps());
  run_.Notice(std::string("timestamps ") + OnOff(run_.view.Timestamps()));
}

void TermCommands::ToggleLog() {
  LogFile& log = run_.log;
  if (log.IsOpen()) {
    const std::string path = log.Path();
    log.Close();
    run_.Notice("log closed: " + path);
    return;
  }
  const std::optional<std::string> path = prompt_.Ask("Log file: ");
  // A nullopt answer (Ctrl+C, Ctrl+D or a quit signal at the prompt) ends the command with no
  // notice; an empty line is answered below.
  if (!path) return;
  if (path->empty()) {
    run_.Notice("no log file");
  } else if (log.Open(*path)) {
    run_.Notice("logging to " + log.Path());
  } else {
    run_.Notice(FailedToOpenText(*path, log.OpenError()));
  }
}

void TermCommands::LoadFlash() {
  if (!reconnect_.DeviceHere("flash load")) return;
  // The answer's default is the profile's current download file.
  const std::string last = ReadProfileDefaults(run_.profile).currentFile;
  std::optional<std::string> file =
      prompt_.Ask(last.empty() ? "Flash load file: " : "Flash load file [" + last + "]: ");
  if (!file) return;
  // An empty answer takes the default, so Enter at "Flash load file [app.hex]: " loads app.hex.
  // With no current file the name stays empty and is refused.
  if (file->empty()) file = last;
  if (file->empty()) {
    run_.Notice("no file, no flash load");
    return;
  }
  RunService(BoardOperation::Load, *file);
}

void TermCommands::ResetBoard() {
  if (reconnect_.DeviceHere("reset")) RunService(BoardOperation::Reset, "");
}

void TermCommands::SendBreak() {
  if (!reconnect_.DeviceHere("break")) return;
  if (run_.comm.SendBreak()) {
    run_.Notice("break sent");
  } else {
    run_.Notice(run_.comm.DevicePath() + ": this device cannot send a break");
  }
}

TermNext TermCommands::RunScript() {
  if (!reconnect_.DeviceHere("script")) return TermNext::Go;
  const std::optional<std::string> file = prompt_.Ask("Lua script: ");
  if (!file) return TermNext::Go;
  if (file->empty()) {
    run_.Notice("no file, no script");
    return TermNext::Go;
  }
  // Passing true lets the keyboard stop or quit the script while it runs.
  return RunTermScript(run_, *file, true);
}

void TermCommands::RunService(BoardOperation operation, const std::string& file) {
  // What the board has sent so far is shown first: left in the ring it would
  // be taken for the answer to the block-mode request.
  if (run_.receiver.Active()) {
    // With direct receive, this thread shows the text itself. Otherwise the loop is unpaused so
    // that its thread writes the text while the view waits for 100 ms without writes, up to 2 s.
    run_.receiver.ShowUntilQuiet(kServiceQuiet, kServiceQuietLimit, -1);
  } else {
    run_.loop.SetPaused(false);
    run_.view.WaitForQuiet(kServiceQuiet, kServiceQuietLimit);
  }
  // The operation owns the line and the terminal while it runs: its
  // questions, progress bar and Ctrl+C (as Cancel) work as in the command.
  run_.HoldDisplay();
  // Raw mode is dropped after the display is held. The line under way is then ended so that the
  // operation's prompts and progress start on a fresh line.
  raw_.Suspend();
  run_.view.EndLine();
  const ProfileDefaults defaults = ReadProfileDefaults(run_.profile);
  BoardRequest request;
  request.operation = operation;
  request.file = file;
  request.secure = defaults.secure;
  request.resetString = defaults.resetString;
  request.confirmed = run_.cl.yes;
  CliUi& ui = run_.ui;
  // The interrupt is cleared before the operation, so an earlier Ctrl+C cannot cancel it. It is
  // cleared again after, so a Ctrl+C taken as Cancel is not seen by the session's wait as an end
  // by SIGINT.
  ui.ClearInterrupt();
  ui.SetSingleKeyAnswers(true);  // keys act at once in the terminal
  const int status = RunBoardOnOpenPort(run_.comm, ui, request, {std::nullopt, run_.cl.quiet});
  ui.SetSingleKeyAnswers(false);
  ui.ClearInterrupt();
  const std::string what =
      operation == BoardOperation::Load ? "flash load of " + file : std::string("reset");
  // kExitOk reads as done, kExitCancelled as cancelled, and any other status as failed; the
  // terminal continues in each case.
  run_.Notice(what +
              (status == kExitOk          ? " done"
               : status == kExitCancelled ? " cancelled"
                                          : " failed") +
              "; the terminal goes on");
  raw_.Resume();
  run_.ResumeDisplay();
}

TermNext RunTermScript(TermRun& run, const std::string& path, bool keys) {
#ifdef QEL_HAVE_LUA
  StdoutView& view = run.view;
  // Writes to the view directly, without kTermPrefix; the script's own lines come through it
  // tagged with its log name.
  auto notice = [&view](const std::string& text) { view.Notice(text); };
  // The script becomes the ring's only reader and shows what it takes.
  run.HoldDisplay();
  run.Notice("script " + path + " runs" +
             (keys ? "; Ctrl+C stops it, " + run.KeyName() + " q quits" : std::string()));
  run.ui.ClearInterrupt();
  std::optional<ScriptKeyWatch> watch;
  // With keys, a watch on the keyboard notes the escape key's quit and reports that typed keys are
  // not sent.
  if (keys) {
    watch.emplace(run.inFd, run.EscapeKey(),
                  [&run] { run.Notice("keys are not sent while a script runs"); });
  }
  CliScriptHost host(run.comm, run.profile, run.ui, run.cl, &view, run.loop.Binary(),
                     ScriptCommand::EnterText(run.cl.map.value_or(KeyMaps{})),
                     [notice, name = ScriptCommand::LogName(path)](const std::string& line) {
                       notice("[" + name + "] " + line);
                     });
  ScriptRunOptions options = ScriptCommand::Options(run.cl);
  options.restore = &RawTerminal::RestoreNow;
  const int status = ScriptCommand::RunScript(run.comm, run.ui, host, path, {}, notice, options);
  // Asked once the watch has ended: a quit typed as the script ended by
  // itself still quits.
  if (watch) watch->Stop();
  const bool quit = watch && watch->QuitAsked();
  watch.reset();
  run.ui.ClearInterrupt();
  run.Notice("script " + path + " ended with status " + std::to_string(status) +
             (quit ? "" : "; the terminal goes on"));
  run.ResumeDisplay();
  return quit || QuitSignal::Received() != 0 ? TermNext::Quit : TermNext::Go;
#else
  (void)keys;
  run.Notice(path + ": this build of qelterm-cli has no Lua scripting");
  return TermNext::Go;
#endif
}

}  // namespace qel::cli
