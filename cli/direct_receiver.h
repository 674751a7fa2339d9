#pragma once
// The receive path of `qelterm-cli term` on one thread: the terminal's own
// thread waits on the port's descriptor beside the keyboard and its wake-ups,
// reads what the board sent straight from the port (the channel's reader
// thread stopped, no ring between) and shows it through the display steps
// of the display loop (hex view, key-code catcher, log, line stamps of the
// view); each read goes out in one write, as large as the port gave it.
//
// The channel's ring takes the bytes again while the receiver is ended: for
// a question, a flash load or reset and a script, which read the ring (or
// let it fill) as in the command that runs them. Beginning again shows what
// the ring holds first.
//
// A back-end with no descriptor to wait on (the in-process demo board)
// cannot be received this way: Begin says so, and the display loop's thread
// shows the bytes instead.
//
// Nothing here allocates once constructed; one receiver per terminal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel {
class CQELCOMM;
class DisplayLoop;
class TerminalView;
}  // namespace qel

namespace qel::cli {

class DirectReceiver {
 public:
  // The largest single read, and how many full ones may follow each other
  // before the other descriptors are looked at again.
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr int kMaxReads = 4;

  DirectReceiver(CQELCOMM& comm, DisplayLoop& loop, TerminalView& view);
  ~DirectReceiver();
  DirectReceiver(const DirectReceiver&) = delete;
  DirectReceiver& operator=(const DirectReceiver&) = delete;

  // Takes the port over from the channel's reader thread and shows what the
  // ring held. False when the port is closed or lost or cannot be waited on.
  bool Begin();
  // Hands the port back to the reader thread (the ring takes the bytes).
  void End();
  bool Active() const;
  // The descriptor to poll for POLLIN; -1 while not active (poll skips it).
  int Fd() const;

  // Shows what the port holds now, after a poll that saw `revents` on
  // Fd(), and writes it out. False once the line is lost.
  bool Take(short revents);
  // Shows what the board sends until it has been quiet for `quiet`, `limit`
  // passes, the line is lost or `stopFd` becomes readable; true when the
  // quiet time was reached.
  bool ShowUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit, int stopFd);

 private:
  CQELCOMM& comm_;
  DisplayLoop& loop_;
  TerminalView& view_;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace qel::cli
