#pragma once
// ServiceSession: the enter / leave sequence that every service operation
// (flash erase and load, system reset, text transmit, upload) wraps around
// its work.
//
// Constructing a session disables the main window and clears the cancel
// flag and the channel's abort request. The operation then takes what it needs, each at most once:
// the channel's no-time-out flag, the busy or the progress window, the terminal-paused flag.
// Everything taken is given back exactly once: by the operation at the point its sequence calls for
// (EnableWindow before a message, ReleaseNoTimeout when the erase ends, CloseServiceWindow before a
// progress window replaces the busy window), and whatever is left by Leave()
// or, on any other way out (an early return, an exception), by the
// destructor. Leave gives back, in this order: the busy or progress window,
// the main window, the terminal's focus, the terminal-paused flag, the
// no-time-out flag.
//
// The session lives on the stack of an operation that runs to its end on
// one thread (the GUI thread or the CLI's main thread); a command that keeps
// the line across events (a modeless dialog) may hold it in a
// std::optional and reset it when the dialog closes.

#include <string_view>

namespace qel {

class ServiceFrame;
class ServiceUi;

// How an operation ended, for callers that need more than the messages (the
// CLI's exit status).
enum class ServiceResult { Done, Failed, Cancelled };

class ServiceSession {
 public:
  ServiceSession(ServiceFrame& frame, ServiceUi& ui);
  ~ServiceSession();
  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;

  // Sets the channel's no-time-out flag: waits for the board (a long erase)
  // do not time out, only a Cancel ends them.
  void HoldNoTimeout();
  void ReleaseNoTimeout();

  // The busy window (one text line and Cancel) or the progress window
  // (caption from the string table); one of them at a time.
  void ShowBusy(std::string_view text);
  void ShowProgress(int captionStringId);
  // Closes whichever of the two is open.
  void CloseServiceWindow();

  // Sets the terminal-paused flag: the operation becomes the receive ring's
  // only reader until ResumeTerminal or Leave.
  void PauseTerminal();
  void ResumeTerminal();

  // Enables the main window again before the operation ends (a final
  // message is shown over an enabled window).
  void EnableWindow();

  // The closing step shared by the operations with a busy window or the
  // reset dialog: unless the user has cancelled, that window's own cancel
  // action runs (the frame's stop-service action, which leaves the cancel
  // flag and the channel's abort request raised).
  void StopUnlessCancelled();

  // Gives back everything still held, in the order above. Later calls (and
  // the destructor) find nothing left to do.
  void Leave();

 private:
  ServiceFrame& frame_;
  ServiceUi& ui_;
  bool disabled_ = false;
  bool focusOwed_ = false;
  bool paused_ = false;
  bool noTimeout_ = false;
  enum class Window { None, Busy, Progress } window_ = Window::None;
};

}  // namespace qel
