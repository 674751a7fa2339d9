// qelterm-cli: the terminal's operations from a shell.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "cli/line_command.h"
#include "cli/port_list.h"
#include "cli/recording.h"
#include "cli/results_command.h"
#ifdef QEL_HAVE_LUA
#include "cli/script_command.h"
#endif
#include "cli/service_command.h"
#include "cli/stdout_check.h"
#ifndef _WIN32
#include "cli/term_session.h"
#endif
#include "cli/upload_command.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/flash/download_file.h"
#include "core/net/net_options.h"
#include "core/serial/qel_comm.h"
#include "core/serial/serial_port_enumerator.h"

using namespace qel;
using namespace qel::cli;

namespace {

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qelterm-cli: %s\nTry 'qelterm-cli --help'.\n", message.c_str());
  return kExitUsage;
}

int Run(int argc, char** argv);
int RunOnDevice(const CommandLine& cl, CQELCOMM& comm, Profile& profile, CliUi& ui);

}  // namespace

int main(int argc, char** argv) {
  StdoutCheck::HoldStandardDescriptors();
  return StdoutCheck::Finish(Run(argc, argv));
}

namespace {

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  std::string error;
  if (!CommandLine::Parse(args, &cl, &error)) return UsageError(error);
  if (cl.help) {
    StdoutCheck::Write(CommandLine::Usage());
    return kExitOk;
  }
  if (cl.version) {
    StdoutCheck::Write(std::string("qelterm-cli ") + QELTERM_VERSION + "\n");
    return kExitOk;
  }

#ifdef SIGPIPE
  ::signal(SIGPIPE, SIG_IGN);  // a closed stdout is a write error, not a death
#endif
  CliUi::InstallInterruptHandler();
  // A network port's connection waits as long as the command's own limit
  // when one is given, and Ctrl+C ends the wait.
  if (cl.timeoutSeconds) net::SetConnectTimeoutMs(*cl.timeoutSeconds * 1000);
#ifndef _WIN32
  net::SetCancelFd(CliUi::InterruptFd());
#endif
  CliUi ui({cl.yes, cl.quiet, ::isatty(STDIN_FILENO) != 0, ::isatty(STDERR_FILENO) != 0});
  Profile profile(cl.profile ? *cl.profile : Profile::DefaultPath());
  if (!profile.LoadError().empty()) {
    std::fprintf(stderr, "qelterm-cli: %s\n", profile.LoadError().c_str());
  }
  // Values the profile cannot use are named before anything else is printed
  // (and before a terminal session puts the terminal into raw mode).
  profile.SetRangeReporter(
      [](const std::string& text) { std::fprintf(stderr, "qelterm-cli: %s\n", text.c_str()); });
  profile.CheckStoredValues();

  if (cl.command == Command::Results) return ResultsCommand(cl, profile).Run();
  // Every board operation from here on goes on record (unless --no-record).
  std::optional<RecordingScope> recording;
  if (kRecordedCommands.Has(cl.command)) {
    if (const auto problem = RecordingScope::Problem(cl, profile)) {
      std::fprintf(stderr, "qelterm-cli: %s\n", problem->c_str());
      return kExitUsage;
    }
    recording.emplace(cl, profile);
  }

  // Many boards, a station or a report: each board gets its own channel.
  if (LineCommand::Handles(cl)) return LineCommand(cl, profile).Run();

  CQELCOMM comm(profile, ui);
  // A port that does not open, or refuses its settings, is named once by
  // the command itself: the device and the cause on one line.
  comm.SetOpenFailuresTold(false);
  int port = cl.port ? *cl.port
                     : profile.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault);
  if (port < 1 || port > 255) {
    // Only a run that would open the profile's port needs a valid number.
    if (!cl.device && cl.command != Command::Ports) {
      return UsageError("the profile's COM port number " + std::to_string(port) +
                        " is not valid; give --port or --device");
    }
    port = keys::kComPortDefault;
  }
  comm.SetPortNumber(static_cast<short>(port));
  comm.SetPortSettings(cl.settings ? *cl.settings
                                   : profile.GetProfileStringA(keys::kTermi, keys::kPortSettings,
                                                               keys::kPortSettingsDefault));
  comm.SetFlowControl(cl.flow.value_or(0));
  if (cl.command == Command::Ports) {
    // The COM mapping of the profile, whatever device this run would use.
    StdoutCheck::Write(PortList::Format(PortList::Collect(comm, SerialPortEnumerator())));
    return kExitOk;
  }
  if (cl.device) comm.SetDevice(*cl.device);
  return RunOnDevice(cl, comm, profile, ui);
}

// The commands of one board, on the device the command line chose.
int RunOnDevice(const CommandLine& cl, CQELCOMM& comm, Profile& profile, CliUi& ui) {
  switch (cl.command) {
    case Command::Ports:
    case Command::Results:
      break;  // run before a device is chosen
    case Command::Term:
#ifdef _WIN32
      std::fputs("qelterm-cli: 'term' is not available on Windows in this version\n", stderr);
      return kExitFailed;
#else
      return TermSession(comm, profile, ui, cl, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO).Run();
#endif
    case Command::Run:
#ifdef QEL_HAVE_LUA
      return ScriptCommand(cl, comm, profile, ui).Run();
#else
      std::fputs(
          "qelterm-cli: 'run' is not available: this build of qelterm-cli has no Lua scripting\n",
          stderr);
      return kExitUsage;
#endif
    case Command::Load:
    case Command::EraseLoad:
      if (DownloadFile file; cl.file && file.Open(*cl.file) == DownloadFile::Opened::Empty) {
        // Bad input, refused before the board is touched.
        std::fprintf(stderr, "qelterm-cli: %s\n", EmptyFileText(*cl.file).c_str());
        return kExitUsage;
      }
      return ServiceCommand(cl, comm, profile, ui).Run();
    case Command::Erase:
    case Command::Reset:
    case Command::Restart:
      return ServiceCommand(cl, comm, profile, ui).Run();
    case Command::Upload:
      return UploadCommand(cl, comm, profile, ui).Run();
  }
  std::fprintf(stderr, "qelterm-cli: '%s' is not available in this version\n",
               std::string(CommandName(cl.command)).c_str());
  return kExitFailed;
}

}  // namespace
