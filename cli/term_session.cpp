#include "cli/term_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cli_ui.h"
#include "cli/direct_receiver.h"
#include "cli/escape_keys.h"
#include "cli/key_encoder.h"
#include "cli/port_open.h"
#include "cli/quit_signal.h"
#include "cli/raw_terminal.h"
#ifdef QEL_HAVE_LUA
#include "cli/script_command.h"
#endif
#include "cli/service_command.h"
#include "cli/stdout_view.h"
#include "cli/term_commands.h"
#include "cli/term_prompt.h"
#include "cli/term_reconnect.h"
#include "cli/term_run.h"
#include "cli/waking_ui.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "core/terminal/log_file.h"

namespace qel::cli {
namespace {

const char* FlowName(int flow) {
  static const char* const kNames[] = {"none", "Xon/Xoff", "RTS", "Xon/RTS"};
  return flow >= 0 && flow <= 3 ? kNames[flow] : "none";
}

const char* OnOff(bool on) {
  return on ? "on" : "off";
}

void Drain(int fd) {
  char buffer[64];
  while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// A line of the program on stderr, prefixed.
void Message(int errFd, const std::string& text) {
  const std::string line = std::string(kTermPrefix) + text + "\n";
  ssize_t ignored = ::write(errFd, line.data(), line.size());
  (void)ignored;
}

// How the session ends: its exit status and, on a terminal, why (said in
// the last line).
struct Ending {
  int status;
  std::string reason;
};

// A quit signal or Ctrl+C from outside.
std::optional<Ending> Interruption() {
  if (const int signal = QuitSignal::Received()) {
    return Ending{128 + signal, std::string("ended by ") + QuitSignal::Name(signal)};
  }
  if (CliUi::Interrupted()) return Ending{128 + SIGINT, "ended by SIGINT"};
  return std::nullopt;
}

// The ending of a quit: by a signal that came meanwhile, or by the user.
Ending QuitEnding() {
  // A quit signal during a command ends the terminal as it would anyway.
  const int signal = QuitSignal::Received();
  if (signal != 0) return Ending{128 + signal, std::string("ended by ") + QuitSignal::Name(signal)};
  return Ending{kExitOk, "quit"};
}

// The session on a terminal: raw keys to the board, the escape key's
// commands, the line prompt and the reconnect, around the running session.
class InteractiveTerm {
 public:
  InteractiveTerm(TermRun& run, int wakeReadFd, bool connected, int absentError,
                  const KeyEncoder::Maps& maps)
      : run_(run),
        wakeReadFd_(wakeReadFd),
        raw_(run.inFd),
        prompt_(run, raw_),
        reconnect_(run, connected, absentError),
        commands_(run, raw_, prompt_, reconnect_),
        escape_(run.EscapeKey()),
        encoder_(maps) {}

  int Run();

 private:
  void ShowStatusLine();
  // One wait of the terminal and what it found; an ending once it is over.
  std::optional<Ending> Step();
  // A broken stdout, or the board's line lost (or, with --reconnect, back).
  std::optional<Ending> LookAtLine();
  std::optional<Ending> ReadKeys();
  void SendKeys(const std::string& keys);

  TermRun& run_;
  const int wakeReadFd_;
  RawTerminal raw_;
  LinePrompt prompt_;
  TermReconnect reconnect_;
  TermCommands commands_;
  EscapeKeys escape_;
  KeyEncoder encoder_;
  std::string keys_, wire_, echoText_;
};

int InteractiveTerm::Run() {
  run_.echo = run_.cl.echo.value_or(
      run_.profile.GetProfileIntA(keys::kView, keys::kLocalEcho, keys::kLocalEchoDefault) != 0);
  if (!run_.cl.quiet) ShowStatusLine();
  // What the board sent at the open comes after the status line.
  if (reconnect_.Connected()) {
    run_.StartReceiving();
  } else {
    run_.Notice(run_.comm.DevicePath() + ": " + SystemErrorText(reconnect_.AbsentError()) +
                "; waiting for the device (" + run_.KeyName() + " q quits)");
  }

  std::optional<Ending> end;
  if (run_.cl.script && RunTermScript(run_, *run_.cl.script, true) == TermNext::Quit) {
    end = QuitEnding();
  }
  while (!end) end = Step();

  raw_.Suspend();
  if (!end->reason.empty()) run_.Notice("terminal ended: " + end->reason);
  return end->status;
}

void InteractiveTerm::ShowStatusLine() {
  CQELCOMM& comm = run_.comm;
  run_.Notice(comm.DevicePath() + " at " + comm.GetPortSettings() + ", flow control " +
              FlowName(comm.GetFlowControl()) + ", local echo " + OnOff(run_.echo) +
              (run_.log.IsOpen() ? ", log " + run_.log.Path() : std::string()) + ". " +
              run_.KeyName() + " q quits, " + run_.KeyName() + " h lists the keys.");
}

std::optional<Ending> InteractiveTerm::Step() {
  pollfd fds[5] = {{run_.inFd, POLLIN, 0},
                   {CliUi::InterruptFd(), POLLIN, 0},
                   {QuitSignal::Fd(), POLLIN, 0},
                   {wakeReadFd_, POLLIN, 0},
                   {run_.receiver.Fd(), POLLIN, 0}};
  const int ready = ::poll(fds, 5, reconnect_.WaitMs());
  if (ready < 0 && errno != EINTR) {
    return Ending{kExitFailed, std::string("waiting for input failed: ") + std::strerror(errno)};
  }
  if (std::optional<Ending> end = Interruption()) return end;
  if (ready > 0 && fds[3].revents != 0) Drain(wakeReadFd_);
  // The board's text first: a lost line is then seen below at once.
  if (ready > 0 && fds[4].revents != 0) run_.receiver.Take(fds[4].revents);
  if (std::optional<Ending> end = LookAtLine()) return end;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return std::nullopt;
  return ReadKeys();
}

std::optional<Ending> InteractiveTerm::LookAtLine() {
  if (run_.view.Broken()) {
    return Ending{kExitFailed, std::string("writing to stdout failed: ") +
                                   std::strerror(run_.view.BrokenError())};
  }
  if (std::optional<std::string> reason = reconnect_.Look()) {
    return Ending{kExitFailed, std::move(*reason)};
  }
  return std::nullopt;
}

std::optional<Ending> InteractiveTerm::ReadKeys() {
  char buffer[4096];
  const ssize_t n = ::read(run_.inFd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
  if (n <= 0) return Ending{kExitOk, "end of input"};
  std::string_view input(buffer, static_cast<size_t>(n));
  while (!input.empty()) {
    TermCommand command = TermCommand::None;
    keys_.clear();
    input.remove_prefix(escape_.Feed(input, &keys_, &command));
    if (!keys_.empty()) SendKeys(keys_);
    if (command != TermCommand::None && commands_.Run(command) == TermNext::Quit) {
      return QuitEnding();
    }
  }
  return std::nullopt;
}

void InteractiveTerm::SendKeys(const std::string& keys) {
  wire_.clear();
  echoText_.clear();
  encoder_.Encode(keys, run_.loop.Binary(), &wire_, run_.echo ? &echoText_ : nullptr);
  // The echo first: an answer of the board never comes before it.
  if (!echoText_.empty()) run_.view.Echo(echoText_);
  if (wire_.empty()) return;
  if (!reconnect_.Connected()) {
    // Nothing can go out while the device is away; said once.
    if (reconnect_.FirstKeysAway()) run_.Notice("keys are not sent while the device is away");
  } else if (run_.comm.WriteText(wire_) != 0) {
    // The channel has said why; a lost line is seen at the next pass.
    run_.Wake();
  }
}

}  // namespace

class TermSession::Impl {
 public:
  Impl(CQELCOMM& comm, Profile& profile, CliUi& ui, const CommandLine& cl, int inFd, int outFd,
       int errFd)
      : comm_(comm),
        profile_(profile),
        ui_(ui),
        cl_(cl),
        inFd_(inFd),
        outFd_(outFd),
        errFd_(errFd) {
    if (::pipe(wake_) == 0) {
      for (int fd : wake_) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    waking_ = std::make_unique<WakingUi>(ui_, wake_[1]);
    if (cl_.map) maps_ = *cl_.map;
  }
  ~Impl() {
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  int Run();

 private:
  int Piped(TermRun& run);
  void ShowLastAnswers(TermRun& run);
  // After an open whose line settings were not applied: says so and, unless
  // --yes asked to go on at whatever settings the device has, true (the
  // session ends).
  bool SettingsRefused();

  CQELCOMM& comm_;
  Profile& profile_;
  CliUi& ui_;
  const CommandLine& cl_;
  int inFd_, outFd_, errFd_;
  int wake_[2] = {-1, -1};
  KeyEncoder::Maps maps_;
  std::unique_ptr<WakingUi> waking_;
};

TermSession::TermSession(CQELCOMM& comm, Profile& profile, CliUi& ui,
                         const CommandLine& commandLine, int inFd, int outFd, int errFd)
    : impl_(std::make_unique<Impl>(comm, profile, ui, commandLine, inFd, outFd, errFd)) {}

TermSession::~TermSession() = default;

int TermSession::Run() {
  return impl_->Run();
}

int TermSession::Impl::Run() {
#ifdef QEL_HAVE_LUA
  // A --script that cannot run is named before the port is touched.
  if (cl_.script && !ScriptCommand::CheckScriptFile(*cl_.script)) return kExitUsage;
#endif
  const bool interactive = ::isatty(inFd_) != 0;
  QuitSignal::Install();
  comm_.SetUi(*waking_);
  struct UiBack {
    CQELCOMM& comm;
    ServiceUi& ui;
    ~UiBack() { comm.SetUi(ui); }
  } uiBack{comm_, ui_};

  // With --reconnect on a terminal, a device that is not there yet is
  // waited for as after an unplug; the session says so itself, and tells
  // the loss of the line the same way.
  const bool reconnect = cl_.reconnect && interactive;
  int absentError = 0;
  waking_->SetPassPosts(!reconnect);
  if (reconnect) {
    SilentUi silent;
    comm_.SetUi(silent);
    comm_.SetPortOpen(true);
    comm_.SetUi(*waking_);
    if (!comm_.IsPortOpen()) absentError = comm_.OpenError();
  } else {
    comm_.SetPortOpen(true);
  }
  if (!comm_.IsPortOpen() && !reconnect) {
    // The device and the cause, once.
    if (comm_.OpenError() != 0) {
      std::fprintf(stderr, "qelterm-cli: %s\n", comm_.OpenErrorText().c_str());
    }
    comm_.SetPortOpen(false);
    return kExitFailed;
  }
  if (comm_.IsPortOpen() && SettingsRefused()) {
    comm_.SetPortOpen(false);
    return kExitFailed;
  }

  LogFile log([this](const std::string& path) {
    Message(errFd_, "log " + path + ": writing failed; the log is closed");
  });
  if (cl_.log && !log.Open(*cl_.log)) {
    Message(errFd_, FailedToOpenText(*cl_.log, log.OpenError()));
    comm_.SetPortOpen(false);
    return kExitFailed;
  }

  StdoutView view(outFd_, interactive ? errFd_ : -1, &log);
  view.SetTimestamps(cl_.timestamps);
  view.SetWakeFd(wake_[1]);
  DisplayLoop loop(comm_, view);
  loop.SetBinary(cl_.hex || profile_.GetProfileIntA(keys::kView, keys::kBinaryOutput,
                                                    keys::kBinaryOutputDefault) != 0);
  loop.SetKeyboardFilter(false);  // the key-code catcher starts off
  DirectReceiver receiver(comm_, loop, view);
  int status = kExitFailed;
  {
    TermRun run(comm_, profile_, ui_, *waking_, cl_, inFd_, wake_[1], view, loop, receiver, log);
    // Each mode starts receiving, the interactive one after its status line.
    if (interactive) {
      status = InteractiveTerm(run, wake_[0], comm_.IsPortOpen(), absentError, maps_).Run();
    } else {
      status = Piped(run);
    }
  }

  loop.Stop();
  log.Close();
  comm_.SetPortOpen(false);
  return status;
}

int TermSession::Impl::Piped(TermRun& run) {
  run.StartReceiving();
  if (cl_.script) RunTermScript(run, *cl_.script, false);
  KeyEncoder encoder(maps_);
  std::string wire;
  bool failed = false;
  char buffer[4096];
  while (!CliUi::Interrupted()) {
    pollfd fds[4] = {{inFd_, POLLIN, 0},
                     {CliUi::InterruptFd(), POLLIN, 0},
                     {wake_[0], POLLIN, 0},
                     {run.receiver.Fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 4, -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[2].revents != 0) Drain(wake_[0]);
    if (ready > 0 && fds[3].revents != 0) run.receiver.Take(fds[3].revents);
    if (comm_.PortLost()) {
      Message(errFd_, comm_.DevicePath() + ": " + LineLostCause(comm_.ReadError()));
      failed = true;
      break;
    }
    if (run.view.Broken()) {
      failed = true;
      break;
    }
    if (ready <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(inFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input
    wire.clear();
    encoder.Encode(std::string_view(buffer, static_cast<size_t>(n)), false, &wire, nullptr);
    if (!wire.empty() && comm_.WriteText(wire) != 0) {
      failed = true;
      break;
    }
  }
  if (!failed && !CliUi::Interrupted()) ShowLastAnswers(run);
  if (comm_.PortLost()) failed = true;
  if (run.view.Broken()) {
    Message(errFd_,
            std::string("writing to stdout failed: ") + std::strerror(run.view.BrokenError()));
  }
  if (failed || run.view.Broken()) return kExitFailed;
  // Ended by a signal: the status says which, as for a program it killed.
  if (const int signal = QuitSignal::Received()) return 128 + signal;
  return CliUi::Interrupted() ? 128 + SIGINT : kExitOk;
}

void TermSession::Impl::ShowLastAnswers(TermRun& run) {
  // The board answers the last keys before the port closes: shown until it
  // is quiet, within the limit.
  if (run.receiver.Active()) {
    run.receiver.ShowUntilQuiet(kQuiet, kDrainLimit, CliUi::InterruptFd());
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  while (!CliUi::Interrupted() && std::chrono::steady_clock::now() - start < kDrainLimit) {
    if (run.view.WaitForQuiet(kQuiet, kQuiet) && !comm_.HasReceivedData()) break;
  }
}

bool TermSession::Impl::SettingsRefused() {
  if (comm_.ConfigureError() == 0) return false;
  const std::string text = SettingsNotAppliedText(comm_);
  if (!cl_.yes) {
    Message(errFd_, text + " (--yes goes on at the device's own settings)");
    return true;
  }
  Message(errFd_, text + "; the terminal goes on at the device's own settings (--yes)");
  return false;
}

}  // namespace qel::cli
