#pragma once
// Serves a Board on a pseudo-terminal. The host opens the slave side (the
// path SlavePath() names) as if it were a serial port; the server reads and
// writes the master side, driven by poll(): it sleeps until the host writes,
// a byte of the board falls due, or a request arrives.
//
// RequestPowerCycle and RequestStop are async-signal-safe, so signal
// handlers may call them (qelsim maps SIGUSR1 and SIGINT/SIGTERM to them).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

  Board& board_;
  PseudoTerminal pty_;
  SelfPipe wake_;  // Wake() ends the serve loop's poll
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> powerCycle_{false};
  std::atomic<uint64_t> fromHost_{0};
  std::atomic<uint64_t> toHost_{0};
};

}  // namespace qel::sim
