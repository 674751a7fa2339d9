#pragma once
// What the main window lends a service operation (flash erase and load,
// system reset, text transmit, upload): the cancel flag, the terminal-paused
// flag, the stop-service action, enabling the window and the terminal's
// focus. The GUI's main window implements the hooks; the CLI and tests use
// the plain defaults. Operations take and give these back through a
// ServiceSession (core/service/service_session.h), never by hand.

#include <atomic>

namespace qel {

class CQELCOMM;

class ServiceFrame {
 public:
  explicit ServiceFrame(CQELCOMM& comm) : comm_(comm) {}
  virtual ~ServiceFrame() = default;
  ServiceFrame(const ServiceFrame&) = delete;
  ServiceFrame& operator=(const ServiceFrame&) = delete;

  CQELCOMM& Comm() { return comm_; }

  // The cancel flag: raised by StopService, cleared by each operation at its
  // start, tested between steps.
  bool Cancelled() const { return cancel_.load(); }
  void ClearCancel() { cancel_.store(false); }

  // Set while a service operation owns the line; the display thread then
  // leaves the receive ring alone. An implementation with a display thread
  // returns from SetTerminalPaused(true) only after the batch that thread may
  // be taking has ended, so the caller is then the ring's only reader.
  bool TerminalPaused() const { return paused_.load(); }
  virtual void SetTerminalPaused(bool paused) { paused_.store(paused); }

  // The stop-service action of every Cancel button: clears the channel's
  // no-time-out flag, raises the cancel flag and the channel's abort request,
  // so that a pending blocking read fails at once. Safe from any thread.
  void StopService();

  // Enables or disables the main window (disabled while an operation runs).
  virtual void EnableMainWindow(bool /*enable*/) {}
  // Gives the keyboard focus back to the terminal window.
  virtual void FocusTerminal() {}
  // Lets waiting window messages through until the queue is empty or the
  // cancel flag is up.
  virtual void PumpMessagesUntilCancel() {}

 private:
  CQELCOMM& comm_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> paused_{false};
};

}  // namespace qel
