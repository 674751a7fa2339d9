#include "cli/raw_terminal.h"

#include <unistd.h>

namespace qel::cli {

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
  saved_ok_ = true;
  raw_ = saved_;
  ::cfmakeraw(&raw_);
  raw_.c_oflag = saved_.c_oflag;  // keep output processing for our own lines
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  Resume();
}

RawTerminal::~RawTerminal() {
  Suspend();
}

void RawTerminal::Suspend() {
  // TCSADRAIN: what was written in raw mode is shown before the change.
  if (active_ && ::tcsetattr(fd_, TCSADRAIN, &saved_) == 0) active_ = false;
}

void RawTerminal::Resume() {
  if (saved_ok_ && !active_) active_ = ::tcsetattr(fd_, TCSADRAIN, &raw_) == 0;
}

}  // namespace qel::cli
