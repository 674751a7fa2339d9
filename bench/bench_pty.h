#pragma once
// What the benchmarks put on the far side of a pseudo-terminal: a peer that
// serves the master side on a thread of its own (an answerer that plays a
// board in block mode, a reader that takes everything), and the simulated
// board served by qelsim's server.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_io.h"
#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/protocol/block_frame.h"
#include "core/serial/qel_comm.h"
#include "sim/board/board.h"
#include "sim/board/pty_server.h"
#include "sim/pty/pseudo_terminal.h"

namespace qel::bench {

// A raw pseudo-terminal whose master side `serve` works on its own thread;
// the slave is held open, so the master never sees a hang-up between users.
// `serve` returns once `stopping` is set and its read has woken: the
// destructor writes `wakeBytes` bytes into the line for that.
class PtyPeer {
 public:
  using Serve = std::function<void(int master, const std::atomic<bool>& stopping)>;
  PtyPeer(Serve serve, size_t wakeBytes) : wakeBytes_(wakeBytes) {
    std::string error;
    if (!pty_.Open(&error)) Die(error);
    thread_ = std::thread([this, serve = std::move(serve)] { serve(pty_.Master(), stopping_); });
  }
  ~PtyPeer() {
    stopping_.store(true);
    const std::vector<uint8_t> wake(wakeBytes_, 0);
    WriteAll(pty_.Slave(), wake.data(), wake.size());
    thread_.join();
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& SlavePath() const { return pty_.SlavePath(); }

 private:
  sim::PseudoTerminal pty_;
  size_t wakeBytes_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A board in block mode reduced to its answers: each frame read from the
// line (header, payload and checksum) goes to `reply`, which puts the bytes
// to send back into `answer` (room for two frames) and returns their count.
// Blocking reads and writes, nothing else.
class BlockAnswerer {
 public:
  using Reply = std::function<size_t(const uint8_t* frame, uint8_t* answer)>;
  explicit BlockAnswerer(Reply reply)
      : peer_(
            [reply = std::move(reply)](int master, const std::atomic<bool>& stopping) {
              uint8_t frame[block::kMaxFrame];
              uint8_t answer[2 * block::kMaxFrame];
              while (ReadAll(master, frame, block::kHeaderSize) && !stopping.load()) {
                const size_t length = block::ReadBe16(frame + 3);
                if (length > block::kMaxPayload) return;
                if (!ReadAll(master, frame + block::kHeaderSize, length + block::kChecksumSize)) {
                  return;
                }
                if (!WriteAll(master, answer, reply(frame, answer))) return;
              }
            },
            block::kHeaderSize + block::kChecksumSize) {}

  const std::string& SlavePath() const { return peer_.SlavePath(); }

 private:
  PtyPeer peer_;
};

// A channel with its profile and a silent user interface, opened on `path`
// (a benchmark that needs the port dies when it does not open); the port is
// closed when it goes.
struct OpenChannel {
  explicit OpenChannel(const std::string& path, bool mustOpen = true) : comm(profile, ui) {
    comm.SetDevice(path);
    comm.SetPortOpen(true);
    if (mustOpen && !comm.IsPortOpen()) Die("cannot open " + path);
  }
  ~OpenChannel() { comm.SetPortOpen(false); }
  OpenChannel(const OpenChannel&) = delete;
  OpenChannel& operator=(const OpenChannel&) = delete;

  Profile profile;
  SilentUi ui;
  CQELCOMM comm;
};

// The simulated board on a pseudo-terminal, served on a thread of its own
// until Stop() or the end of the object.
class ServedBoard {
 public:
  explicit ServedBoard(const sim::BoardConfig& config) : board_(config), server_(board_) {
    std::string error;
    if (!server_.Open(&error)) Die(error);
    thread_ = std::thread([this] {
      std::string e;
      if (!server_.Run(&e)) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, e.c_str());
      }
    });
  }
  ~ServedBoard() { Stop(); }
  ServedBoard(const ServedBoard&) = delete;
  ServedBoard& operator=(const ServedBoard&) = delete;

  // Ends the serving; the byte counters are final after it.
  void Stop() {
    if (!thread_.joinable()) return;
    server_.RequestStop();
    thread_.join();
  }
  const std::string& SlavePath() const { return server_.SlavePath(); }
  sim::PtyServer& Server() { return server_; }
  sim::Board& Board() { return board_; }

 private:
  sim::Board board_;
  sim::PtyServer server_;
  std::thread thread_;
};

}  // namespace qel::bench
