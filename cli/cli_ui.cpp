#include "cli/cli_ui.h"

#ifdef _WIN32
#include <windows.h>
#undef LoadString  // windows.h maps it to LoadStringA; ours is qel::LoadString
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/stdout_check.h"
#include "core/app/strings.h"
#include "core/flash/flash_operations.h"
#ifndef _WIN32
#include "core/serial/self_pipe.h"
#endif

namespace qel::cli {
namespace {

#ifdef _WIN32
std::atomic<bool> gInterrupted{false};
HANDLE gInterruptEvent = nullptr;

// Runs on a thread of its own that the console starts, so it may do more
// than a signal handler could.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  gInterrupted.store(true);
  if (gInterruptEvent != nullptr) ::SetEvent(gInterruptEvent);
  return TRUE;
}

}  // namespace

CliUi::CliUi(Options options) : options_(options) {}

void CliUi::InstallInterruptHandler() {
  if (gInterruptEvent == nullptr) gInterruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

bool CliUi::Interrupted() {
  return gInterrupted.load();
}
int CliUi::InterruptSignal() {
  return gInterrupted.load() ? SIGINT : 0;
}
// The console runs its handler on a thread of its own; a second Ctrl+C
// there is handled as the first.
void CliUi::ArmSecondInterruptExit(std::string_view, void (*)()) {}
void CliUi::DisarmSecondInterruptExit() {}
void* CliUi::InterruptEvent() {
  return gInterruptEvent;
}

void CliUi::ClearInterrupt() {
  gInterrupted.store(false);
  if (gInterruptEvent != nullptr) ::ResetEvent(gInterruptEvent);
  cancelRun_ = false;
  muted_.store(false);
}

#else
std::atomic<bool> gInterrupted{false};
// Made before main and never closed: a signal may come at any time.
SelfPipe* const gInterruptPipe = new SelfPipe;

std::atomic<int> gSignal{0};  // of the last interrupt
// The exit at a second interrupt (ArmSecondInterruptExit).
std::atomic<bool> gExitArmed{false};
std::atomic<int> gExitCount{0};
std::atomic<void (*)()> gExitRestore{nullptr};
char gExitText[512];
size_t gExitTextSize = 0;

void OnInterrupt(int signal) {
  const int savedErrno = errno;
  if (gExitArmed.load() && gExitCount.fetch_add(1) >= 1) {
    // Only what a signal handler may do: the terminal's settings, a write,
    // _exit.
    if (void (*restore)() = gExitRestore.load()) restore();
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, gExitText, gExitTextSize);
    ::_exit(3);
  }
  gSignal.store(signal);
  gInterrupted.store(true);
  gInterruptPipe->Wake();
  errno = savedErrno;
}

}  // namespace

CliUi::CliUi(Options options) : options_(options) {}

void CliUi::InstallInterruptHandler() {
  if (!gInterruptPipe->IsOpen()) gInterruptPipe->Open();
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool CliUi::Interrupted() {
  return gInterrupted.load();
}
int CliUi::InterruptSignal() {
  return gSignal.load();
}

void CliUi::ArmSecondInterruptExit(std::string_view message, void (*restore)()) {
  gExitArmed.store(false);
  const size_t size = std::min(message.size(), sizeof gExitText);
  message.copy(gExitText, size);
  gExitTextSize = size;
  gExitRestore.store(restore);
  gExitCount.store(0);
  gExitArmed.store(true);
}

void CliUi::DisarmSecondInterruptExit() {
  gExitArmed.store(false);
}

int CliUi::InterruptFd() {
  return gInterruptPipe->ReadFd();
}

void CliUi::ClearInterrupt() {
  gInterrupted.store(false);
  gSignal.store(0);
  gInterruptPipe->Drain();
  cancelRun_ = false;
  muted_.store(false);
}

#endif

void CliUi::Print(std::string_view text, std::FILE* stream) {
  std::lock_guard lock(printMutex_);
  if (barShown_) {
    std::fputs("\n", stderr);
    barShown_ = false;
  }
  if (stream == stdout && resultsToStderr_.load()) stream = stderr;
  if (stream == stdout) {
    // A result that does not arrive fails the run (at its end).
    std::string line(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    StdoutCheck::Write(line);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stream);
  std::fflush(stream);
}

std::string CliUi::LastMessage() {
  std::lock_guard lock(lastMutex_);
  return lastMessage_;
}

void CliUi::ClearLastMessage() {
  std::lock_guard lock(lastMutex_);
  lastMessage_.clear();
}

std::string CliUi::Cause() {
  std::lock_guard lock(lastMutex_);
  return cause_;
}

void CliUi::ClearCause() {
  std::lock_guard lock(lastMutex_);
  cause_.clear();
}

void CliUi::KeepMessage(std::string_view text) {
  std::lock_guard lock(lastMutex_);
  lastMessage_.assign(text);
  if (text != kStillInBlockModeText) cause_.assign(text);
}

Answer CliUi::Ask(std::string_view text, Buttons buttons, Icon) {
  KeepMessage(text);
  if (buttons != Buttons::Ok) ArmForRetries();
  const bool hasCancel = buttons == Buttons::OkCancel || buttons == Buttons::RetryCancel ||
                         buttons == Buttons::YesNoCancel;
  const Answer yes = AffirmativeAnswer(buttons);
  const Answer no = RefusingAnswer(buttons);
  if (muted_.load()) return no;
  std::string choices = "[o]k";
  switch (buttons) {
    case Buttons::Ok:
      return (Print(text), Answer::Ok);
    case Buttons::OkCancel:
      choices = "[o]k/[c]ancel";
      break;
    case Buttons::RetryCancel:
      choices = "[r]etry/[c]ancel";
      break;
    case Buttons::YesNo:
      choices = "[y]es/[n]o";
      break;
    case Buttons::YesNoCancel:
      choices = "[y]es/[n]o/[c]ancel";
      break;
  }
  if (options_.yes) {
    Print(std::string(text) + " -> " +
          (yes == Answer::Retry ? "Retry"
           : yes == Answer::Yes ? "Yes"
                                : "OK"));
    return yes;
  }
  if (!options_.interactive || Interrupted()) {
    Print(text);
    return no;
  }
  // The answer a key (any case) names, if the question offers it.
  const auto pick = [&](char key) -> std::optional<Answer> {
    const char c = static_cast<char>(key | 0x20);
    if (c == 'c' && hasCancel) return Answer::Cancel;
    if (c == 'o' && (buttons == Buttons::OkCancel)) return Answer::Ok;
    if (c == 'r' && buttons == Buttons::RetryCancel) return Answer::Retry;
    if (c == 'y' && (buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel)) {
      return Answer::Yes;
    }
    if (c == 'n' && (buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel)) {
      return Answer::No;
    }
    return std::nullopt;
  };
  const auto ask = [&] {
    std::lock_guard lock(printMutex_);
    std::fprintf(stderr, "%.*s %s ", static_cast<int>(text.size()), text.data(), choices.c_str());
    std::fflush(stderr);
  };
#ifndef _WIN32
  if (singleKey_ && ::isatty(STDIN_FILENO)) {
    ask();
    return ReadKeyAnswer(pick, no);
  }
#endif
  for (;;) {
    ask();
    std::string line;
    if (!std::getline(std::cin, line)) return no;
    if (line.empty()) continue;
    if (std::optional<Answer> answer = pick(line[0])) return *answer;
  }
}

Answer CliUi::ReadKeyAnswer(const std::function<std::optional<Answer>(char)>& pick,
                            Answer fallback) {
#ifdef _WIN32
  (void)pick;
  return fallback;
#else
  // Keys one by one, unseen, with Ctrl+C still a signal (it answers with the
  // fallback, as a closed dialog does).
  termios saved{};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios keys = saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  }
  Answer answer = fallback;
  char key = 0;
  bool answered = false;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (Interrupted() || (ready < 0 && errno != EINTR)) break;
    if (ready <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, &key, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input
    if (std::optional<Answer> picked = pick(key)) {
      answer = *picked;
      answered = true;
      break;
    }
  }
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // The key chosen is shown after the prompt, and the line ends.
  std::lock_guard lock(printMutex_);
  if (answered) std::fputc(key, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return answer;
#endif
}

void CliUi::Tell(std::string_view text, Icon icon) {
  if (icon != Icon::Information) KeepMessage(text);
  // Information is a result (stdout); everything else reports a problem.
  if (muted_.load() && icon != Icon::Information) return;
  Print(text, icon == Icon::Information ? stdout : stderr);
}

void CliUi::Post(std::string_view text, Icon icon) {
  Tell(text, icon);
}

void CliUi::Status(int stringId) {
  if (options_.quiet) return;
  std::string_view text = LoadString(stringId);
  if (!text.empty()) Print(text);
}

void CliUi::BusyBegin(std::string_view text) {
  if (!options_.quiet) Print(text);
  if (onBusy_) onBusy_(true);
}
void CliUi::BusyEnd() {
  if (onBusy_) onBusy_(false);
}

void CliUi::ProgressBegin(int captionStringId) {
  lower_ = 0, upper_ = 100, position_ = 0;
  inProgress_.store(true);
  Status(captionStringId);
}

// In a download, a question (a block went unanswered or was refused) starts
// the time limit: the retries have that long to get a block through. A
// block accepted ends it.
void CliUi::ArmForRetries() {
  if (inProgress_.load() && !retriesArmed_.exchange(true) && onBusy_) onBusy_(true);
}

void CliUi::Answered() {
  if (retriesArmed_.exchange(false) && onBusy_) onBusy_(false);
}

void CliUi::ProgressInfo(std::string_view text) {
  if (!options_.quiet && !options_.progressBar) Print(text);
}

void CliUi::ProgressRange(long lower, long upper) {
  lower_ = lower, upper_ = upper, position_ = lower;
  DrawBar();
}
void CliUi::ProgressPosition(long position) {
  position_ = position;
  Answered();
  DrawBar();
}
void CliUi::ProgressStep() {
  ++position_;
  Answered();
  DrawBar();
}

void CliUi::ProgressEnd() {
  inProgress_.store(false);
  Answered();
  std::lock_guard lock(printMutex_);
  if (barShown_) {
    std::fputs("\n", stderr);
    barShown_ = false;
  }
}

void CliUi::DrawBar() {
  if (!options_.progressBar || options_.quiet) return;
  const long span = upper_ > lower_ ? upper_ - lower_ : 1;
  long done = position_ - lower_;
  if (done < 0) done = 0;
  if (done > span) done = span;
  const int width = 40;
  const int filled = static_cast<int>(done * width / span);
  std::string bar = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(width - filled), ' ') + "] " +
                    std::to_string(done * 100 / span) + "%";
  std::lock_guard lock(printMutex_);
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
  barShown_ = true;
}

void CliUi::Pump() {
  if (Interrupted() && !cancelRun_) {
    cancelRun_ = true;
    if (onCancel_) onCancel_();
  }
}

}  // namespace qel::cli
