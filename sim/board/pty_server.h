#pragma once
// Serves a Board on a pseudo-terminal. The host opens the slave side (the
// path SlavePath() names) as if it were a serial port; the server reads and
// writes the master side, driven by poll(): it sleeps until the host writes,
// a byte of the board falls due, or a request arrives. It reads only what
// the board has room for (Board::InputRoom), so a host writing faster than
// the line waits as on a real line.
//
// RequestPowerCycle and RequestStop are async-signal-safe, so signal
// handlers may call them (qelsim maps SIGUSR1 and SIGINT/SIGTERM to them).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "core/serial/self_pipe.h"
#include "sim/board/board.h"
#include "sim/pty/pseudo_terminal.h"

namespace qel::sim {

class PtyServer {
 public:
  explicit PtyServer(Board& board);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the pseudo-terminal (raw mode). Returns false with *error set.
  bool Open(std::string* error);
  // The slave device, e.g. /dev/pts/3 (empty before Open).
  const std::string& SlavePath() const { return pty_.SlavePath(); }

  // Powers the board on and serves it until RequestStop. Returns false with
  // *error set when the pseudo-terminal fails.
  bool Run(std::string* error);

  void RequestPowerCycle();
  void RequestStop();

  // Bytes that crossed the line so far: read from the host, written to it.
  uint64_t BytesFromHost() const { return fromHost_.load(std::memory_order_relaxed); }
  uint64_t BytesToHost() const { return toHost_.load(std::memory_order_relaxed); }

 private:
  SimTime Now() const;
  void Wake();
  bool OutputEmpty() const { return outStart_ == outEnd_; }
  // Writes the board's pending bytes until they are through or the line is
  // full. False with *error set when the pseudo-terminal fails.
  bool WriteToHost(int master, std::string* error);
  // The poll time-out (in *timeout) until the board's next byte falls due
  // (when none of its output waits for the host) or, with its input full,
  // until it has room again; nullptr when nothing is due.
  const timespec* SleepLimit(bool inputFull, timespec* timeout) const;
  // Feeds the board up to `room` bytes of what the host wrote. False with
  // *error set when the pseudo-terminal fails.
  bool ReadFromHost(int master, size_t room, std::string* error);

  Board& board_;
  PseudoTerminal pty_;
  SelfPipe wake_;  // Wake() ends the serve loop's poll
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> powerCycle_{false};
  std::atomic<uint64_t> fromHost_{0};
  std::atomic<uint64_t> toHost_{0};
  // What the board gave that has not gone through the line yet:
  // out_[outStart_, outEnd_). Only Run's thread touches these.
  uint8_t out_[4096];
  size_t outStart_ = 0;
  size_t outEnd_ = 0;
};

}  // namespace qel::sim
