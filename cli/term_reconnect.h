#pragma once
// The reconnect of `qelterm-cli term`: whether the board's line is there,
// and with --reconnect, what the terminal does while it is away. A device
// lost (its read ended with the fatal error) is closed, said lost and looked
// for every kPoll until it opens again. A serial server that closes the
// connection itself (as ser2net does for the older client when another one
// takes the port) is not taken back at once: the tries pause kBackoffFirst,
// then twice as long each time the server closes the line again soon after,
// up to kBackoffMax. While it is away, keys are not sent and the commands
// that need the board say so and do nothing.
//
// Without --reconnect a lost line ends the session, naming the device and
// the cause.

#include <chrono>
#include <optional>
#include <string>

namespace qel::cli {

class TermRun;

class TermReconnect {
 public:
  // How often a waiting --reconnect looks for the device.
  static constexpr std::chrono::milliseconds kPoll{250};
  // A serial server that closed the connection itself (another client took
  // the port) is tried again after this pause, doubled each time it closes
  // the line again soon, up to the most.
  static constexpr std::chrono::milliseconds kBackoffFirst{2000};
  static constexpr std::chrono::milliseconds kBackoffMax{32000};

  // `connected`: the device opened at the start; else it did not for
  // `absentError` and is waited for as after an unplug.
  TermReconnect(TermRun& run, bool connected, int absentError);

  bool Connected() const { return connected_; }
  // Why the device did not open at the start.
  int AbsentError() const { return absentError_; }
  // How long the session's wait may sleep before the next try; -1 while
  // the device is there.
  int WaitMs() const;
  // Looks at the line: a loss is said (and, with --reconnect, waited out),
  // a due try is made. Returns why the session ends when it must.
  std::optional<std::string> Look();
  // True while the device is there; else says that `what` is not done.
  bool DeviceHere(const std::string& what) const;
  // True the first time keys are typed since the device went away (the
  // caller says once that they are not sent).
  bool FirstKeysAway();

 private:
  bool TryReconnect();

  TermRun& run_;
  bool connected_;
  int absentError_;
  bool toldAway_ = false;
  // The reconnect's pace: the next try, the pause before it, and when the
  // line last came (a server that closes it again at once is not fought).
  std::chrono::steady_clock::time_point nextTry_{};
  std::chrono::milliseconds retryDelay_ = kPoll;
  std::chrono::steady_clock::time_point connectedAt_ = std::chrono::steady_clock::now();
  std::optional<std::string> refused_;  // settings a reconnect could not apply
};

}  // namespace qel::cli
