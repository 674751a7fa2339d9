#include "cli/term_session.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/cli_ui.h"
#include "cli/device_error.h"
#include "cli/stdout_view.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/serial/code_page.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"

namespace qel::cli {
namespace {

// Raw keys on a terminal for the life of the object.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    raw.c_lflag |= ISIG;           // Ctrl+C still ends the session
    raw.c_oflag = saved_.c_oflag;  // keep output processing for our own lines
    active_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Length of the part of `s` that ends on a whole UTF-8 character.
size_t CompletePrefix(std::string_view s) {
  size_t back = 0;
  while (back < 3 && back < s.size() &&
         (static_cast<unsigned char>(s[s.size() - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back == s.size()) return s.size();
  const auto lead = static_cast<unsigned char>(s[s.size() - 1 - back]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return back + 1 < need ? s.size() - 1 - back : s.size();
}

}  // namespace

TermSession::TermSession(CQELCOMM& comm, Profile& profile, int inFd, int outFd)
    : comm_(comm), profile_(profile), inFd_(inFd), outFd_(outFd) {}

std::string TermSession::KeysToAnsi(std::string_view input, std::string* carry) {
  std::string text = *carry;
  text.append(input);
  const size_t whole = CompletePrefix(text);
  *carry = text.substr(whole);
  text.resize(whole);
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = cp::NextUtf8(text, &pos);
    if (c == 0) continue;       // a zero character sends nothing
    if (c == U'\r') c = U'\n';  // Enter goes out as a line feed
    out += static_cast<char>(cp::UnicodeToAnsi(c));
  }
  return out;
}

int TermSession::Run() {
  comm_.SetPortOpen(true);
  if (!comm_.IsPortOpen()) {
    // The channel has said why; name the device and the cause.
    if (comm_.OpenError() != 0) {
      std::fprintf(stderr, "qelterm-cli: %s\n",
                   DescribeOpenError(comm_.DevicePath(), comm_.OpenError()).c_str());
    }
    return 1;
  }

  StdoutView view(outFd_);
  DisplayLoop loop(comm_, view);
  loop.SetBinary(
      profile_.GetProfileIntA(keys::kView, keys::kBinaryOutput, keys::kBinaryOutputDefault) != 0);
  loop.SetKeyboardFilter(false);  // there is no key-code pane on a stream
  loop.Start();

  bool failed = false;
  {
    RawTerminal raw(inFd_);
    std::string carry;
    char buffer[4096];
    bool inputOpen = true;
    while (inputOpen && !CliUi::Interrupted()) {
      pollfd fds[2] = {{inFd_, POLLIN, 0}, {CliUi::InterruptFd(), POLLIN, 0}};
      // The time-out only notices a port or stdout that failed meanwhile.
      int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, 200);
      if (!comm_.IsPortOpen() || view.Broken()) {
        failed = true;
        break;
      }
      if (ready <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::read(inFd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        inputOpen = false;
        break;
      }
      std::string keys = KeysToAnsi(std::string_view(buffer, static_cast<size_t>(n)), &carry);
      if (!keys.empty() && comm_.WriteText(keys) != 0) {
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
  }
  loop.Stop();
  const bool portLost = !comm_.IsPortOpen();
  comm_.SetPortOpen(false);
  return (failed || portLost || view.Broken()) ? 1 : 0;
}

}  // namespace qel::cli
