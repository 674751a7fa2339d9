#include "cli/term_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/cli_ui.h"
#include "cli/direct_receiver.h"
#include "cli/escape_keys.h"
#include "cli/key_encoder.h"
#include "cli/port_open.h"
#include "cli/quit_signal.h"
#include "cli/raw_terminal.h"
#ifdef QEL_HAVE_LUA
#include "cli/cli_script_host.h"
#include "cli/script_command.h"
#include "cli/script_key_watch.h"
#endif
#include "cli/service_command.h"
#include "cli/stdout_view.h"
#include "cli/waking_ui.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/flash/recent_files.h"
#include "core/net/net_error.h"
#include "core/flash/board_request.h"
#include "core/serial/open_error.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "core/terminal/log_file.h"

namespace qel::cli {
namespace {

constexpr std::string_view kPrefix = "qelterm-cli: ";
// Before a flash load or reset the line is quiet for this long (or the wait
// gives up after the limit and the operation meets what still comes).
constexpr std::chrono::milliseconds kServiceQuiet{100};
constexpr std::chrono::milliseconds kServiceQuietLimit{2000};

const char* FlowName(int flow) {
  static const char* const kNames[] = {"none", "Xon/Xoff", "RTS", "Xon/RTS"};
  return flow >= 0 && flow <= 3 ? kNames[flow] : "none";
}

const char* OnOff(bool on) {
  return on ? "on" : "off";
}

// A network port whose server ended the connection itself: closed it, or
// reset it with data still unread (as a server may when it gives the port
// to another client).
bool ServerEnded(int readError) {
  return readError == net::kErrorServerClosed || readError == ECONNRESET;
}

void Drain(int fd) {
  char buffer[64];
  while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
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
  // How the session ends: its exit status and, on a terminal, why (said in
  // the last line).
  struct Ending {
    int status;
    std::string reason;
  };

  int Piped(StdoutView& view, DisplayLoop& loop);
  int Interactive(StdoutView& view, DisplayLoop& loop);
  void ShowLastAnswers();
  // True once the reader ended with its fatal error (the device went away).
  bool LineLost() const { return comm_.PortLost(); }
  void Message(const std::string& text) {
    const std::string line = std::string(kPrefix) + text + "\n";
    ssize_t ignored = ::write(errFd_, line.data(), line.size());
    (void)ignored;
  }

  // Receiving: this thread reads the port itself where the port can be
  // waited on, else the display loop's thread shows the ring's bytes.
  void StartReceiving();
  // The ring takes the board's bytes while a question, a service or a
  // script runs; Resume shows them again.
  void HoldDisplay();
  void ResumeDisplay();

  // Interactive steps.
  void ShowStatusLine();
  // One wait of the terminal and what it found; an ending once it is over.
  std::optional<Ending> Step();
  // A quit signal or Ctrl+C from outside.
  static std::optional<Ending> Interruption();
  // The ending of a quit: by a signal that came meanwhile, or by the user.
  static Ending QuitEnding();
  // A broken stdout, or the board's line lost (or, with --reconnect, back).
  std::optional<Ending> LookAtLine();
  std::optional<Ending> ReadKeys();
  void SendKeys(const std::string& keys);

  enum class Next { Go, Quit };
  // Runs the command of the escape key; Quit when the terminal ends.
  Next RunCommand(TermCommand command);
  // The commands, one each. Those that need the board say so and do
  // nothing while the device is away; those with a file ask for it.
  void ToggleHex();
  void ToggleEcho();
  void ToggleKeyCodes();
  void ToggleTimestamps();
  void ToggleLog();  // closes the open log, or asks for a file to open
  void LoadFlash();
  void ResetBoard();
  void SendBreak();
  Next RunScript();
  // True while the device is there; else says that `what` is not done.
  bool DeviceHere(const std::string& what);
  void Notice(const std::string& text) { view_->Notice(std::string(kPrefix) + text); }
  std::optional<std::string> Prompt(const std::string& text);
  void RunService(BoardOperation operation, const std::string& file);
  bool TryReconnect();
  // After an open whose line settings were not applied: says so and, unless
  // --yes asked to go on at whatever settings the device has, true (the
  // session ends).
  bool SettingsRefused();
  // Runs a script with the display held (the script shows the board's
  // text); `keys`: the keyboard is watched for Ctrl+C and quit.
  Next RunScriptFile(const std::string& path, StdoutView& view, DisplayLoop& loop, bool keys);
  char EscapeKey() const { return cl_.escapeKey.value_or(EscapeKeys::kDefaultKey); }
  std::string KeyName() const { return EscapeKeys::KeyName(EscapeKey()); }

  CQELCOMM& comm_;
  Profile& profile_;
  CliUi& ui_;
  const CommandLine& cl_;
  int inFd_, outFd_, errFd_;
  int wake_[2] = {-1, -1};
  KeyEncoder::Maps maps_;
  std::unique_ptr<WakingUi> waking_;

  // The session's parts, set while it runs.
  StdoutView* view_ = nullptr;
  DisplayLoop* loop_ = nullptr;
  DirectReceiver* receiver_ = nullptr;
  bool heldDirect_ = false;  // a hold ended the direct receive
  LogFile* log_ = nullptr;

  // The interactive session's parts.
  RawTerminal* raw_ = nullptr;
  std::optional<EscapeKeys> escape_;
  std::optional<KeyEncoder> encoder_;
  std::string keys_, wire_, echoText_;
  bool echo_ = false;
  bool connected_ = true;
  int absentError_ = 0;  // why the device did not open at the start
  bool toldAway_ = false;
  // The reconnect's pace: the next try, the pause before it, and when the
  // line last came (a server that closes it again at once is not fought).
  std::chrono::steady_clock::time_point nextTry_{};
  std::chrono::milliseconds retryDelay_ = kReconnectPoll;
  std::chrono::steady_clock::time_point connectedAt_ = std::chrono::steady_clock::now();
  std::optional<std::string> refused_;  // settings a reconnect could not apply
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
  waking_->SetPassPosts(!reconnect);
  if (reconnect) {
    SilentUi silent;
    comm_.SetUi(silent);
    comm_.SetPortOpen(true);
    comm_.SetUi(*waking_);
    if (!comm_.IsPortOpen()) {
      connected_ = false;
      absentError_ = comm_.OpenError();
    }
  } else {
    comm_.SetPortOpen(true);
  }
  if (!comm_.IsPortOpen() && !reconnect) {
    // The channel has said why; name the device and the cause.
    if (comm_.OpenError() != 0) {
      std::fprintf(stderr, "qelterm-cli: %s\n",
                   DescribeOpenError(comm_.DevicePath(), comm_.OpenError()).c_str());
    }
    comm_.SetPortOpen(false);
    return kExitFailed;
  }
  if (comm_.IsPortOpen() && SettingsRefused()) {
    comm_.SetPortOpen(false);
    return kExitFailed;
  }

  LogFile log([this](const std::string& path) {
    Message("log " + path + ": writing failed; the log is closed");
  });
  if (cl_.log && !log.Open(*cl_.log)) {
    Message(FailedToOpenText(*cl_.log, log.OpenError()));
    comm_.SetPortOpen(false);
    return kExitFailed;
  }
  log_ = &log;

  StdoutView view(outFd_, interactive ? errFd_ : -1, &log);
  view.SetTimestamps(cl_.timestamps);
  view.SetWakeFd(wake_[1]);
  DisplayLoop loop(comm_, view);
  loop.SetBinary(cl_.hex || profile_.GetProfileIntA(keys::kView, keys::kBinaryOutput,
                                                    keys::kBinaryOutputDefault) != 0);
  loop.SetKeyboardFilter(false);  // the key-code catcher starts off
  DirectReceiver receiver(comm_, loop, view);
  view_ = &view;
  loop_ = &loop;
  receiver_ = &receiver;
  // Each mode starts receiving, the interactive one after its status line.
  const int status = interactive ? Interactive(view, loop) : Piped(view, loop);

  loop.Stop();
  view_ = nullptr;
  loop_ = nullptr;
  receiver_ = nullptr;
  log_ = nullptr;
  log.Close();
  comm_.SetPortOpen(false);
  return status;
}

void TermSession::Impl::StartReceiving() {
  if (!loop_->Running() && receiver_->Begin()) return;
  loop_->Start();
  loop_->Wake();
}

void TermSession::Impl::HoldDisplay() {
  heldDirect_ = receiver_->Active();
  if (heldDirect_) {
    receiver_->End();
  } else {
    loop_->SetPaused(true);
  }
}

void TermSession::Impl::ResumeDisplay() {
  if (!heldDirect_) {
    loop_->SetPaused(false);
    return;
  }
  heldDirect_ = false;
  receiver_->Begin();  // a line lost meanwhile is seen at the next look
}

int TermSession::Impl::Piped(StdoutView& view, DisplayLoop& loop) {
  StartReceiving();
  if (cl_.script) RunScriptFile(*cl_.script, view, loop, false);
  KeyEncoder encoder(maps_);
  std::string wire;
  bool failed = false;
  char buffer[4096];
  while (!CliUi::Interrupted()) {
    pollfd fds[4] = {{inFd_, POLLIN, 0},
                     {CliUi::InterruptFd(), POLLIN, 0},
                     {wake_[0], POLLIN, 0},
                     {receiver_->Fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 4, -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[2].revents != 0) Drain(wake_[0]);
    if (ready > 0 && fds[3].revents != 0) receiver_->Take(fds[3].revents);
    if (LineLost()) {
      Message(comm_.DevicePath() + ": the board's line is gone");
      failed = true;
      break;
    }
    if (view.Broken()) {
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
  if (!failed && !CliUi::Interrupted()) ShowLastAnswers();
  if (LineLost()) failed = true;
  if (view.Broken()) {
    Message(std::string("writing to stdout failed: ") + std::strerror(view.BrokenError()));
  }
  if (failed || view.Broken()) return kExitFailed;
  // Ended by a signal: the status says which, as for a program it killed.
  if (const int signal = QuitSignal::Received()) return 128 + signal;
  return CliUi::Interrupted() ? 128 + SIGINT : kExitOk;
}

void TermSession::Impl::ShowLastAnswers() {
  // The board answers the last keys before the port closes: shown until it
  // is quiet, within the limit.
  if (receiver_->Active()) {
    receiver_->ShowUntilQuiet(kQuiet, kDrainLimit, CliUi::InterruptFd());
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  while (!CliUi::Interrupted() && std::chrono::steady_clock::now() - start < kDrainLimit) {
    if (view_->WaitForQuiet(kQuiet, kQuiet) && !comm_.HasReceivedData()) break;
  }
}

int TermSession::Impl::Interactive(StdoutView& view, DisplayLoop& loop) {
  RawTerminal raw(inFd_);
  raw_ = &raw;
  escape_.emplace(EscapeKey());
  encoder_.emplace(maps_);
  echo_ = cl_.echo.value_or(
      profile_.GetProfileIntA(keys::kView, keys::kLocalEcho, keys::kLocalEchoDefault) != 0);
  if (!cl_.quiet) ShowStatusLine();
  // What the board sent at the open comes after the status line.
  if (connected_) {
    StartReceiving();
  } else {
    view.Notice(std::string(kPrefix) + comm_.DevicePath() + ": " + SystemErrorText(absentError_) +
                "; waiting for the device (" + KeyName() + " q quits)");
  }

  std::optional<Ending> end;
  if (cl_.script && RunScriptFile(*cl_.script, view, loop, true) == Next::Quit) end = QuitEnding();
  while (!end) end = Step();

  raw.Suspend();
  if (!end->reason.empty()) view.Notice(std::string(kPrefix) + "terminal ended: " + end->reason);
  raw_ = nullptr;
  return end->status;
}

void TermSession::Impl::ShowStatusLine() {
  Notice(comm_.DevicePath() + " at " + comm_.GetPortSettings() + ", flow control " +
         FlowName(comm_.GetFlowControl()) + ", local echo " + OnOff(echo_) +
         (log_->IsOpen() ? ", log " + log_->Path() : std::string()) + ". " + KeyName() +
         " q quits, " + KeyName() + " h lists the keys.");
}

std::optional<TermSession::Impl::Ending> TermSession::Impl::Step() {
  pollfd fds[5] = {{inFd_, POLLIN, 0},
                   {CliUi::InterruptFd(), POLLIN, 0},
                   {QuitSignal::Fd(), POLLIN, 0},
                   {wake_[0], POLLIN, 0},
                   {receiver_->Fd(), POLLIN, 0}};
  int timeout = -1;
  if (!connected_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextTry_ - std::chrono::steady_clock::now());
    timeout = static_cast<int>(std::max<long long>(left.count(), 0));
  }
  const int ready = ::poll(fds, 5, timeout);
  if (ready < 0 && errno != EINTR) {
    return Ending{kExitFailed, std::string("waiting for input failed: ") + std::strerror(errno)};
  }
  if (std::optional<Ending> end = Interruption()) return end;
  if (ready > 0 && fds[3].revents != 0) Drain(wake_[0]);
  // The board's text first: a lost line is then seen below at once.
  if (ready > 0 && fds[4].revents != 0) receiver_->Take(fds[4].revents);
  if (std::optional<Ending> end = LookAtLine()) return end;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return std::nullopt;
  return ReadKeys();
}

std::optional<TermSession::Impl::Ending> TermSession::Impl::Interruption() {
  if (const int signal = QuitSignal::Received()) {
    return Ending{128 + signal, std::string("ended by ") + QuitSignal::Name(signal)};
  }
  if (CliUi::Interrupted()) return Ending{128 + SIGINT, "ended by SIGINT"};
  return std::nullopt;
}

TermSession::Impl::Ending TermSession::Impl::QuitEnding() {
  // A quit signal during a command ends the terminal as it would anyway.
  const int signal = QuitSignal::Received();
  if (signal != 0) return Ending{128 + signal, std::string("ended by ") + QuitSignal::Name(signal)};
  return Ending{kExitOk, "quit"};
}

std::optional<TermSession::Impl::Ending> TermSession::Impl::LookAtLine() {
  if (view_->Broken()) {
    return Ending{kExitFailed,
                  std::string("writing to stdout failed: ") + std::strerror(view_->BrokenError())};
  }
  if (connected_ && LineLost()) {
    if (!cl_.reconnect) {
      if (ServerEnded(comm_.ReadError())) {
        return Ending{kExitFailed, comm_.DevicePath() +
                                       ": the server closed the connection (another client may "
                                       "have taken the port)"};
      }
      return Ending{kExitFailed, comm_.DevicePath() + ": the board's line is gone"};
    }
    const int readError = comm_.ReadError();
    comm_.SetPortOpen(false);
    connected_ = false;
    toldAway_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (ServerEnded(readError)) {
      // A serial server that gives the port to a newer client closes this
      // connection; taking it straight back would throw the other client
      // out in turn. The pause doubles while the server keeps closing the
      // line soon after it came, up to kReconnectBackoffMax.
      retryDelay_ =
          now - connectedAt_ < kReconnectBackoffMax
              ? std::min(std::max(2 * retryDelay_, kReconnectBackoffFirst), kReconnectBackoffMax)
              : kReconnectBackoffFirst;
      Notice(comm_.DevicePath() +
             ": the server closed the connection (another client may have taken the port); "
             "trying again in " +
             std::to_string(retryDelay_.count() / 1000) + " s (" + KeyName() + " q quits)");
    } else {
      retryDelay_ = kReconnectPoll;
      Notice(comm_.DevicePath() + ": device lost (" + SystemErrorText(readError) +
             "), waiting for it to come back (" + KeyName() + " q quits)");
    }
    nextTry_ = now + retryDelay_;
  }
  if (!connected_ && std::chrono::steady_clock::now() >= nextTry_) {
    if (TryReconnect()) {
      Notice(comm_.DevicePath() + ": back, the terminal goes on");
    } else if (refused_) {
      return Ending{kExitFailed, *refused_};
    } else {
      nextTry_ = std::chrono::steady_clock::now() + retryDelay_;
    }
  }
  return std::nullopt;
}

bool TermSession::Impl::SettingsRefused() {
  if (comm_.ConfigureError() == 0) return false;
  const std::string text = SettingsNotAppliedText(comm_);
  if (!cl_.yes) {
    Message(text + " (--yes goes on at the device's own settings)");
    return true;
  }
  Message(text + "; the terminal goes on at the device's own settings (--yes)");
  return false;
}

std::optional<TermSession::Impl::Ending> TermSession::Impl::ReadKeys() {
  char buffer[4096];
  const ssize_t n = ::read(inFd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
  if (n <= 0) return Ending{kExitOk, "end of input"};
  std::string_view input(buffer, static_cast<size_t>(n));
  while (!input.empty()) {
    TermCommand command = TermCommand::None;
    keys_.clear();
    input.remove_prefix(escape_->Feed(input, &keys_, &command));
    if (!keys_.empty()) SendKeys(keys_);
    if (command != TermCommand::None && RunCommand(command) == Next::Quit) return QuitEnding();
  }
  return std::nullopt;
}

void TermSession::Impl::SendKeys(const std::string& keys) {
  wire_.clear();
  echoText_.clear();
  encoder_->Encode(keys, loop_->Binary(), &wire_, echo_ ? &echoText_ : nullptr);
  // The echo first: an answer of the board never comes before it.
  if (!echoText_.empty()) view_->Echo(echoText_);
  if (wire_.empty()) return;
  if (!connected_) {
    // Nothing can go out while the device is away; said once.
    if (!toldAway_) {
      Notice("keys are not sent while the device is away");
      toldAway_ = true;
    }
  } else if (comm_.WriteText(wire_) != 0) {
    // The channel has said why; a lost line is seen at the next pass.
    const char b = 1;
    ssize_t ignored = ::write(wake_[1], &b, 1);
    (void)ignored;
  }
}

TermSession::Impl::Next TermSession::Impl::RunCommand(TermCommand command) {
  switch (command) {
    case TermCommand::None:
      break;
    case TermCommand::Quit:
      return Next::Quit;
    case TermCommand::Help:
      view_->Notice(EscapeKeys::Help(EscapeKey()));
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
      if (RunScript() == Next::Quit) return Next::Quit;
      break;
    case TermCommand::Unknown:
      Notice("unknown command key; " + KeyName() + " h lists the keys");
      break;
  }
  return QuitSignal::Received() != 0 ? Next::Quit : Next::Go;
}

bool TermSession::Impl::DeviceHere(const std::string& what) {
  if (!connected_) Notice("the device is away; no " + what);
  return connected_;
}

void TermSession::Impl::ToggleHex() {
  loop_->SetBinary(!loop_->Binary());
  Notice(std::string("hex view ") + OnOff(loop_->Binary()));
}

void TermSession::Impl::ToggleEcho() {
  echo_ = !echo_;
  Notice(std::string("local echo ") + OnOff(echo_));
}

void TermSession::Impl::ToggleKeyCodes() {
  loop_->SetKeyboardFilter(!loop_->KeyboardFilter());
  Notice(std::string("key-code catcher ") + OnOff(loop_->KeyboardFilter()));
}

void TermSession::Impl::ToggleTimestamps() {
  view_->SetTimestamps(!view_->Timestamps());
  Notice(std::string("timestamps ") + OnOff(view_->Timestamps()));
}

void TermSession::Impl::ToggleLog() {
  if (log_->IsOpen()) {
    const std::string path = log_->Path();
    log_->Close();
    Notice("log closed: " + path);
    return;
  }
  const std::optional<std::string> path = Prompt("Log file: ");
  if (!path) return;
  if (path->empty()) {
    Notice("no log file");
  } else if (log_->Open(*path)) {
    Notice("logging to " + log_->Path());
  } else {
    Notice(FailedToOpenText(*path, log_->OpenError()));
  }
}

void TermSession::Impl::LoadFlash() {
  if (!DeviceHere("flash load")) return;
  // The answer's default is the profile's current download file.
  const std::string last = ReadProfileDefaults(profile_).currentFile;
  std::optional<std::string> file =
      Prompt(last.empty() ? "Flash load file: " : "Flash load file [" + last + "]: ");
  if (!file) return;
  if (file->empty()) file = last;
  if (file->empty()) {
    Notice("no file, no flash load");
    return;
  }
  RunService(BoardOperation::Load, *file);
}

void TermSession::Impl::ResetBoard() {
  if (DeviceHere("reset")) RunService(BoardOperation::Reset, "");
}

void TermSession::Impl::SendBreak() {
  if (!DeviceHere("break")) return;
  if (comm_.SendBreak()) {
    Notice("break sent");
  } else {
    Notice(comm_.DevicePath() + ": this device cannot send a break");
  }
}

TermSession::Impl::Next TermSession::Impl::RunScript() {
  if (!DeviceHere("script")) return Next::Go;
  const std::optional<std::string> file = Prompt("Lua script: ");
  if (!file) return Next::Go;
  if (file->empty()) {
    Notice("no file, no script");
    return Next::Go;
  }
  return RunScriptFile(*file, *view_, *loop_, true);
}

std::optional<std::string> TermSession::Impl::Prompt(const std::string& text) {
  // The line is asked for with the terminal's own line editing; the board's
  // text waits in the ring meanwhile.
  HoldDisplay();
  raw_->Suspend();
  view_->Prompt(text);
  std::optional<std::string> answer;
  std::string line;
  for (;;) {
    pollfd fds[3] = {
        {inFd_, POLLIN, 0}, {CliUi::InterruptFd(), POLLIN, 0}, {QuitSignal::Fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0 && errno != EINTR) break;
    if (QuitSignal::Received() != 0) break;
    if (CliUi::Interrupted()) {  // Ctrl+C: no answer
      ui_.ClearInterrupt();
      view_->Prompt("\n");
      break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(inFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // Ctrl+D
      view_->Prompt("\n");
      break;
    }
    line.append(buffer, static_cast<size_t>(n));
    if (const size_t end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      answer = line;
      break;
    }
  }
  raw_->Resume();
  ResumeDisplay();
  return answer;
}

void TermSession::Impl::RunService(BoardOperation operation, const std::string& file) {
  // What the board has sent so far is shown first: left in the ring it would
  // be taken for the answer to the block-mode request.
  if (receiver_->Active()) {
    receiver_->ShowUntilQuiet(kServiceQuiet, kServiceQuietLimit, -1);
  } else {
    loop_->SetPaused(false);
    view_->WaitForQuiet(kServiceQuiet, kServiceQuietLimit);
  }
  // The operation owns the line and the terminal while it runs: its
  // questions, progress bar and Ctrl+C (as Cancel) work as in the command.
  HoldDisplay();
  raw_->Suspend();
  view_->EndLine();
  const ProfileDefaults defaults = ReadProfileDefaults(profile_);
  BoardRequest request;
  request.operation = operation;
  request.file = file;
  request.secure = defaults.secure;
  request.resetString = defaults.resetString;
  request.confirmed = cl_.yes;
  ui_.ClearInterrupt();
  ui_.SetSingleKeyAnswers(true);  // keys act at once in the terminal
  const int status = RunBoardOnOpenPort(comm_, ui_, request, {std::nullopt, cl_.quiet});
  ui_.SetSingleKeyAnswers(false);
  ui_.ClearInterrupt();
  const std::string what =
      operation == BoardOperation::Load ? "flash load of " + file : std::string("reset");
  Notice(what +
         (status == kExitOk          ? " done"
          : status == kExitCancelled ? " cancelled"
                                     : " failed") +
         "; the terminal goes on");
  raw_->Resume();
  ResumeDisplay();
}

TermSession::Impl::Next TermSession::Impl::RunScriptFile(const std::string& path, StdoutView& view,
                                                         DisplayLoop& loop, bool keys) {
#ifdef QEL_HAVE_LUA
  auto notice = [&view](const std::string& text) { view.Notice(text); };
  // The script becomes the ring's only reader and shows what it takes.
  HoldDisplay();
  view.Notice(std::string(kPrefix) + "script " + path + " runs" +
              (keys ? "; Ctrl+C stops it, " + KeyName() + " q quits" : std::string()));
  ui_.ClearInterrupt();
  std::optional<ScriptKeyWatch> watch;
  if (keys) {
    watch.emplace(inFd_, EscapeKey(), [this, &view] {
      view.Notice(std::string(kPrefix) + "keys are not sent while a script runs");
    });
  }
  CliScriptHost host(comm_, profile_, ui_, cl_, &view, loop.Binary(),
                     ScriptCommand::EnterText(cl_.map.value_or(KeyMaps{})),
                     [notice, name = ScriptCommand::LogName(path)](const std::string& line) {
                       notice("[" + name + "] " + line);
                     });
  ScriptRunOptions options = ScriptCommand::Options(cl_);
  options.restore = &RawTerminal::RestoreNow;
  const int status = ScriptCommand::RunScript(comm_, ui_, host, path, {}, notice, options);
  // Asked once the watch has ended: a quit typed as the script ended by
  // itself still quits.
  if (watch) watch->Stop();
  const bool quit = watch && watch->QuitAsked();
  watch.reset();
  ui_.ClearInterrupt();
  view.Notice(std::string(kPrefix) + "script " + path + " ended with status " +
              std::to_string(status) + (quit ? "" : "; the terminal goes on"));
  ResumeDisplay();
  return quit || QuitSignal::Received() != 0 ? Next::Quit : Next::Go;
#else
  (void)loop;
  (void)keys;
  view.Notice(std::string(kPrefix) + path + ": this build of qelterm-cli has no Lua scripting");
  return Next::Go;
#endif
}

bool TermSession::Impl::TryReconnect() {
  // The back-end tells whether the device looks there without opening it
  // (a tty's node); one that can tell only by opening (a network port, a
  // refused connection fails at once) is tried.
  const std::string device = comm_.DevicePath();
  if (!CreatePortBackend(device)->LooksPresent(device)) return false;
  // A device that is there but not ready yet is tried again quietly.
  SilentUi silent;
  comm_.SetUi(silent);
  comm_.SetPortOpen(true);
  comm_.SetUi(*waking_);
  if (!comm_.IsPortOpen()) return false;
  if (comm_.ConfigureError() != 0 && !cl_.yes) {
    refused_ = SettingsNotAppliedText(comm_);
    comm_.SetPortOpen(false);
    return false;
  }
  comm_.TakeLineErrors();  // what the old line reported is past
  connected_ = true;
  connectedAt_ = std::chrono::steady_clock::now();
  StartReceiving();
  return true;
}

}  // namespace qel::cli
