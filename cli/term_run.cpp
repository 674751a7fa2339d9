/*
 * Implements the shared session helpers: starting, holding and resuming the board's text, waking
 * the session's poll, and prefixed notices.
 */
#include "cli/term_run.h"

#include <unistd.h>

#include "cli/direct_receiver.h"
#include "cli/escape_keys.h"
#include "cli/stdout_view.h"
#include "core/terminal/display_loop.h"

namespace qel::cli {

void TermRun::StartReceiving() {
  // Direct receive is used only when the loop is not yet running and the receiver begins;
  // otherwise the loop starts and is woken.
  if (!loop.Running() && receiver.Begin()) return;
  loop.Start();
  loop.Wake();
}

void TermRun::HoldDisplay() {
  // Records which path was stopped so that ResumeDisplay restarts the same one.
  heldDirect_ = receiver.Active();
  if (heldDirect_) {
    receiver.End();
  } else {
    loop.SetPaused(true);
  }
}

void TermRun::ResumeDisplay() {
  if (!heldDirect_) {
    loop.SetPaused(false);
    return;
  }
  heldDirect_ = false;
  receiver.Begin();  // a line lost meanwhile is seen at the next look
}

void TermRun::Wake() const {
  const char b = 1;
  ssize_t ignored = ::write(wakeFd, &b, 1);
  (void)ignored;
}

void TermRun::Notice(const std::string& text) const {
  view.Notice(std::string(kTermPrefix) + text);
}

char TermRun::EscapeKey() const {
  return cl.escapeKey.value_or(EscapeKeys::kDefaultKey);
}

std::string TermRun::KeyName() const {
  return EscapeKeys::KeyName(EscapeKey());
}

}  // namespace qel::cli
