/*
 * Reads one answer line for the escape key's commands. The display is held and raw mode suspended;
 * then the keyboard, the interrupt and the quit signal are polled until a line ends. Raw mode and
 * the display come back in reverse order whatever the outcome.
 */
#include "cli/term_prompt.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "cli/cli_ui.h"
#include "cli/quit_signal.h"
#include "cli/raw_terminal.h"
#include "cli/stdout_view.h"
#include "cli/term_run.h"

namespace qel::cli {

std::optional<std::string> LinePrompt::Ask(const std::string& text) {
  // The line is asked for with the terminal's own line editing; the board's
  // text waits in the ring meanwhile.
  run_.HoldDisplay();
  raw_.Suspend();
  run_.view.Prompt(text);
  std::optional<std::string> answer;
  std::string line;
  for (;;) {
    pollfd fds[3] = {
        {run_.inFd, POLLIN, 0}, {CliUi::InterruptFd(), POLLIN, 0}, {QuitSignal::Fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0 && errno != EINTR) break;
    if (QuitSignal::Received() != 0) break;
    if (CliUi::Interrupted()) {  // Ctrl+C: no answer
      run_.ui.ClearInterrupt();
      run_.view.Prompt("\n");
      break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(run_.inFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // Ctrl+D
      run_.view.Prompt("\n");
      break;
    }
    line.append(buffer, static_cast<size_t>(n));
    // Input is gathered across reads. Only the text before the first newline counts, with a
    // trailing CR dropped, so "log.txt\r\n" gives "log.txt".
    if (const size_t end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      answer = line;
      break;
    }
  }
  raw_.Resume();
  run_.ResumeDisplay();
  return answer;
}

}  // namespace qel::cli
