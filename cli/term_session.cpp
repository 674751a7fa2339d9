#include "cli/term_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/cli_ui.h"
#include "cli/escape_keys.h"
#include "cli/key_encoder.h"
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
#include "core/net/net_address.h"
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
  int Piped(StdoutView& view, DisplayLoop& loop);
  int Interactive(StdoutView& view, DisplayLoop& loop);
  // True once the reader ended with its fatal error (the device went away).
  bool LineLost() const { return comm_.PortLost(); }
  void Message(const std::string& text) {
    const std::string line = std::string(kPrefix) + text + "\n";
    ssize_t ignored = ::write(errFd_, line.data(), line.size());
    (void)ignored;
  }

  // Interactive helpers.
  enum class Next { Go, Quit };
  Next RunCommand(TermCommand command);
  std::optional<std::string> Prompt(const std::string& text);
  void RunService(const std::string& command, const std::string& file);
  bool TryReconnect();
  // Runs a script with the display loop paused (the script shows the
  // board's text); `keys`: the keyboard is watched for Ctrl+C and quit.
  Next RunScriptFile(const std::string& path, StdoutView& view, DisplayLoop& loop, bool keys);

  CQELCOMM& comm_;
  Profile& profile_;
  CliUi& ui_;
  const CommandLine& cl_;
  int inFd_, outFd_, errFd_;
  int wake_[2] = {-1, -1};
  KeyEncoder::Maps maps_;
  std::unique_ptr<WakingUi> waking_;

  // The interactive session's parts, set while it runs.
  StdoutView* view_ = nullptr;
  DisplayLoop* loop_ = nullptr;
  RawTerminal* raw_ = nullptr;
  LogFile* log_ = nullptr;
  bool echo_ = false;
  bool connected_ = true;
  int absentError_ = 0;  // why the device did not open at the start
  bool toldAway_ = false;
  std::string endReason_;
};

TermSession::TermSession(CQELCOMM& comm, Profile& profile, CliUi& ui,
                         const CommandLine& commandLine, int inFd, int outFd, int errFd)
    : impl_(std::make_unique<Impl>(comm, profile, ui, commandLine, inFd, outFd, errFd)) {}

TermSession::~TermSession() = default;

int TermSession::Run() {
  return impl_->Run();
}

int TermSession::Impl::Run() {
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
  // Each mode starts the loop, the interactive one after its status line.
  const int status = interactive ? Interactive(view, loop) : Piped(view, loop);

  loop.Stop();
  view_ = nullptr;
  log_ = nullptr;
  log.Close();
  comm_.SetPortOpen(false);
  return status;
}

int TermSession::Impl::Piped(StdoutView& view, DisplayLoop& loop) {
  loop.Start();
  if (cl_.script) RunScriptFile(*cl_.script, view, loop, false);
  KeyEncoder encoder(maps_);
  std::string wire;
  bool failed = false;
  char buffer[4096];
  while (!CliUi::Interrupted()) {
    pollfd fds[3] = {{inFd_, POLLIN, 0}, {CliUi::InterruptFd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[2].revents != 0) Drain(wake_[0]);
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
  // Let the board answer the last keys before closing.
  const auto start = std::chrono::steady_clock::now();
  while (!failed && !CliUi::Interrupted() &&
         std::chrono::steady_clock::now() - start < kDrainLimit) {
    if (view.WaitForQuiet(kQuiet, kQuiet) && !comm_.HasReceivedData()) break;
  }
  if (LineLost()) failed = true;
  if (view.Broken()) {
    Message(std::string("writing to stdout failed: ") + std::strerror(view.BrokenError()));
  }
  if (failed || view.Broken()) return kExitFailed;
  // Ended by a signal: the status says which, as for a program it killed.
  if (const int signal = QuitSignal::Received()) return 128 + signal;
  return CliUi::Interrupted() ? 128 + SIGINT : kExitOk;
}

int TermSession::Impl::Interactive(StdoutView& view, DisplayLoop& loop) {
  RawTerminal raw(inFd_);
  view_ = &view;
  loop_ = &loop;
  raw_ = &raw;
  echo_ = cl_.echo.value_or(
      profile_.GetProfileIntA(keys::kView, keys::kLocalEcho, keys::kLocalEchoDefault) != 0);
  const char key = cl_.escapeKey.value_or(EscapeKeys::kDefaultKey);
  const std::string keyName = EscapeKeys::KeyName(key);
  if (!cl_.quiet) {
    view.Notice(std::string(kPrefix) + comm_.DevicePath() + " at " + comm_.GetPortSettings() +
                ", flow control " + FlowName(comm_.GetFlowControl()) + ", local echo " +
                OnOff(echo_) + (log_->IsOpen() ? ", log " + log_->Path() : std::string()) + ". " +
                keyName + " q quits, " + keyName + " h lists the keys.");
  }
  loop.Start();  // what the board sent at the open comes after the status line
  if (!connected_) {
    view.Notice(std::string(kPrefix) + comm_.DevicePath() + ": " + SystemErrorText(absentError_) +
                "; waiting for the device (" + keyName + " q quits)");
  }

  EscapeKeys escape(key);
  KeyEncoder encoder(maps_);
  std::string keys, wire, echo;
  int status = kExitOk;
  char buffer[4096];
  const bool quitAtStart = cl_.script && RunScriptFile(*cl_.script, view, loop, true) == Next::Quit;
  if (quitAtStart) {
    const int signal = QuitSignal::Received();
    endReason_ = signal != 0 ? std::string("ended by ") + QuitSignal::Name(signal) : "quit";
    status = signal != 0 ? 128 + signal : kExitOk;
  }
  while (!quitAtStart) {
    pollfd fds[4] = {{inFd_, POLLIN, 0},
                     {CliUi::InterruptFd(), POLLIN, 0},
                     {QuitSignal::Fd(), POLLIN, 0},
                     {wake_[0], POLLIN, 0}};
    const int timeout = connected_ ? -1 : static_cast<int>(kReconnectPoll.count());
    const int ready = ::poll(fds, 4, timeout);
    if (ready < 0 && errno != EINTR) {
      endReason_ = std::string("waiting for input failed: ") + std::strerror(errno);
      status = kExitFailed;
      break;
    }
    if (const int signal = QuitSignal::Received()) {
      endReason_ = std::string("ended by ") + QuitSignal::Name(signal);
      status = 128 + signal;
      break;
    }
    if (CliUi::Interrupted()) {
      endReason_ = "ended by SIGINT";
      status = 128 + SIGINT;
      break;
    }
    if (ready > 0 && fds[3].revents != 0) Drain(wake_[0]);
    if (view.Broken()) {
      endReason_ = std::string("writing to stdout failed: ") + std::strerror(view.BrokenError());
      status = kExitFailed;
      break;
    }
    if (connected_ && LineLost()) {
      if (!cl_.reconnect) {
        endReason_ = comm_.DevicePath() + ": the board's line is gone";
        status = kExitFailed;
        break;
      }
      const int readError = comm_.ReadError();
      comm_.SetPortOpen(false);
      connected_ = false;
      toldAway_ = false;
      view.Notice(std::string(kPrefix) + comm_.DevicePath() + ": device lost (" +
                  SystemErrorText(readError) + "), waiting for it to come back (" + keyName +
                  " q quits)");
    }
    if (!connected_ && TryReconnect()) {
      view.Notice(std::string(kPrefix) + comm_.DevicePath() + ": back, the terminal goes on");
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(inFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      endReason_ = "end of input";
      break;
    }
    std::string_view input(buffer, static_cast<size_t>(n));
    Next next = Next::Go;
    while (!input.empty() && next == Next::Go) {
      TermCommand command = TermCommand::None;
      keys.clear();
      const size_t taken = escape.Feed(input, &keys, &command);
      input.remove_prefix(taken);
      if (!keys.empty()) {
        wire.clear();
        echo.clear();
        encoder.Encode(keys, loop.Binary(), &wire, echo_ ? &echo : nullptr);
        // The echo first: an answer of the board never comes before it.
        if (!echo.empty()) view.Echo(echo);
        if (!connected_) {
          // Nothing can go out while the device is away; said once.
          if (!wire.empty() && !toldAway_) {
            view.Notice(std::string(kPrefix) + "keys are not sent while the device is away");
            toldAway_ = true;
          }
        } else if (!wire.empty() && comm_.WriteText(wire) != 0) {
          // The channel has said why; a lost line is seen at the next pass.
          const char b = 1;
          ssize_t ignored = ::write(wake_[1], &b, 1);
          (void)ignored;
        }
      }
      if (command != TermCommand::None) next = RunCommand(command);
    }
    if (next == Next::Quit) {
      // A quit signal during a command ends the terminal as it would anyway.
      const int signal = QuitSignal::Received();
      endReason_ = signal != 0 ? std::string("ended by ") + QuitSignal::Name(signal) : "quit";
      status = signal != 0 ? 128 + signal : kExitOk;
      break;
    }
  }
  raw.Suspend();
  if (!endReason_.empty()) view.Notice(std::string(kPrefix) + "terminal ended: " + endReason_);
  view_ = nullptr;
  raw_ = nullptr;
  loop_ = nullptr;
  return status;
}

TermSession::Impl::Next TermSession::Impl::RunCommand(TermCommand command) {
  const char key = cl_.escapeKey.value_or(EscapeKeys::kDefaultKey);
  auto notice = [this](const std::string& text) { view_->Notice(std::string(kPrefix) + text); };
  switch (command) {
    case TermCommand::None:
      break;
    case TermCommand::Quit:
      return Next::Quit;
    case TermCommand::Help:
      view_->Notice(EscapeKeys::Help(key));
      break;
    case TermCommand::Hex:
      loop_->SetBinary(!loop_->Binary());
      notice(std::string("hex view ") + OnOff(loop_->Binary()));
      break;
    case TermCommand::Echo:
      echo_ = !echo_;
      notice(std::string("local echo ") + OnOff(echo_));
      break;
    case TermCommand::KeyCodes:
      loop_->SetKeyboardFilter(!loop_->KeyboardFilter());
      notice(std::string("key-code catcher ") + OnOff(loop_->KeyboardFilter()));
      break;
    case TermCommand::Timestamps:
      view_->SetTimestamps(!view_->Timestamps());
      notice(std::string("timestamps ") + OnOff(view_->Timestamps()));
      break;
    case TermCommand::Log:
      if (log_->IsOpen()) {
        const std::string path = log_->Path();
        log_->Close();
        notice("log closed: " + path);
      } else if (std::optional<std::string> path = Prompt("Log file: ")) {
        if (path->empty()) {
          notice("no log file");
        } else if (log_->Open(*path)) {
          notice("logging to " + log_->Path());
        } else {
          notice(FailedToOpenText(*path, log_->OpenError()));
        }
      }
      break;
    case TermCommand::Flash:
      if (!connected_) {
        notice("the device is away; no flash load");
        break;
      }
      {
        RecentFiles recent(profile_);
        recent.Load();
        const std::string last = recent.Current();
        const std::string ask =
            last.empty() ? "Flash load file: " : "Flash load file [" + last + "]: ";
        std::optional<std::string> file = Prompt(ask);
        if (!file) break;
        if (file->empty()) file = last;
        if (file->empty()) {
          notice("no file, no flash load");
          break;
        }
        RunService("load", *file);
      }
      break;
    case TermCommand::Reset:
      if (!connected_) {
        notice("the device is away; no reset");
        break;
      }
      RunService("reset", "");
      break;
    case TermCommand::Break:
      if (!connected_) {
        notice("the device is away; no break");
      } else if (comm_.SendBreak()) {
        notice("break sent");
      } else {
        notice(comm_.DevicePath() + ": this device cannot send a break");
      }
      break;
    case TermCommand::Script:
      if (!connected_) {
        notice("the device is away; no script");
        break;
      }
      if (std::optional<std::string> file = Prompt("Lua script: ")) {
        if (file->empty()) {
          notice("no file, no script");
          break;
        }
        if (RunScriptFile(*file, *view_, *loop_, true) == Next::Quit) return Next::Quit;
      }
      break;
    case TermCommand::Unknown:
      notice("unknown command key; " + EscapeKeys::KeyName(key) + " h lists the keys");
      break;
  }
  return QuitSignal::Received() != 0 ? Next::Quit : Next::Go;
}

std::optional<std::string> TermSession::Impl::Prompt(const std::string& text) {
  // The line is asked for with the terminal's own line editing; the board's
  // text waits in the ring meanwhile.
  loop_->SetPaused(true);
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
  loop_->SetPaused(false);
  return answer;
}

void TermSession::Impl::RunService(const std::string& command, const std::string& file) {
  // What the board has sent so far is shown first: left in the ring it would
  // be taken for the answer to the block-mode request.
  loop_->SetPaused(false);
  view_->WaitForQuiet(kServiceQuiet, kServiceQuietLimit);
  // The operation owns the line and the terminal while it runs: its
  // questions, progress bar and Ctrl+C (as Cancel) work as in the command.
  loop_->SetPaused(true);
  raw_->Suspend();
  view_->EndLine();
  CommandLine cl;
  cl.command = *CommandFromName(command);
  if (!file.empty()) cl.file = file;
  cl.yes = cl_.yes;
  cl.quiet = cl_.quiet;
  ui_.ClearInterrupt();
  ui_.SetSingleKeyAnswers(true);  // keys act at once in the terminal
  const int status = ServiceCommand(cl, comm_, profile_, ui_).RunOnOpenPort();
  ui_.SetSingleKeyAnswers(false);
  ui_.ClearInterrupt();
  const std::string what = command == "load" ? "flash load of " + file : std::string("reset");
  view_->Notice(std::string(kPrefix) + what +
                (status == kExitOk          ? " done"
                 : status == kExitCancelled ? " cancelled"
                                            : " failed") +
                "; the terminal goes on");
  raw_->Resume();
  loop_->SetPaused(false);
}

TermSession::Impl::Next TermSession::Impl::RunScriptFile(const std::string& path, StdoutView& view,
                                                         DisplayLoop& loop, bool keys) {
#ifdef QEL_HAVE_LUA
  auto notice = [&view](const std::string& text) { view.Notice(text); };
  // The script becomes the ring's only reader and shows what it takes.
  loop.SetPaused(true);
  view.Notice(std::string(kPrefix) + "script " + path + " runs" +
              (keys ? "; Ctrl+C stops it, " +
                          EscapeKeys::KeyName(cl_.escapeKey.value_or(EscapeKeys::kDefaultKey)) +
                          " q quits"
                    : std::string()));
  ui_.ClearInterrupt();
  std::optional<ScriptKeyWatch> watch;
  if (keys) {
    watch.emplace(inFd_, cl_.escapeKey.value_or(EscapeKeys::kDefaultKey), [this, &view] {
      view.Notice(std::string(kPrefix) + "keys are not sent while a script runs");
    });
  }
  CliScriptHost host(comm_, profile_, ui_, cl_, &view, loop.Binary(),
                     ScriptCommand::EnterText(cl_.map.value_or(KeyMaps{})),
                     [notice, name = ScriptCommand::LogName(path)](const std::string& line) {
                       notice("[" + name + "] " + line);
                     });
  const int status = ScriptCommand::RunScript(comm_, ui_, host, path, {}, notice);
  // Asked once the watch has ended: a quit typed as the script ended by
  // itself still quits.
  if (watch) watch->Stop();
  const bool quit = watch && watch->QuitAsked();
  watch.reset();
  ui_.ClearInterrupt();
  view.Notice(std::string(kPrefix) + "script " + path + " ended with status " +
              std::to_string(status) + (quit ? "" : "; the terminal goes on"));
  loop.SetPaused(false);
  return quit || QuitSignal::Received() != 0 ? Next::Quit : Next::Go;
#else
  (void)loop;
  (void)keys;
  view.Notice(std::string(kPrefix) + path + ": this build of qelterm-cli has no Lua scripting");
  return Next::Go;
#endif
}

bool TermSession::Impl::TryReconnect() {
  const std::string device = comm_.DevicePath();
  struct stat info {};
  // A network port is tried by connecting; a refused connection fails at
  // once.
  if (device != "demo" && !net::IsNetworkDevice(device) && ::stat(device.c_str(), &info) != 0) {
    return false;
  }
  // A device that is there but not ready yet is tried again quietly.
  SilentUi silent;
  comm_.SetUi(silent);
  comm_.SetPortOpen(true);
  comm_.SetUi(*waking_);
  if (!comm_.IsPortOpen()) return false;
  comm_.TakeLineErrors();  // what the old line reported is past
  connected_ = true;
  loop_->Wake();
  return true;
}

}  // namespace qel::cli
