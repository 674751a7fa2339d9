#include "sim/board/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qel::sim {

namespace {

constexpr int64_t kMaxSleepNs = int64_t{60} * 1'000'000'000;
constexpr SimTime kBurst = std::chrono::milliseconds(1);

std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Timed wake-ups to the microsecond rather than the default 50 us slack:
// paced answers leave when their last byte is through the line.
void UseFineTimerSlack() {
#ifdef __linux__
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace

PtyServer::PtyServer(Board& board) : board_(board), start_(std::chrono::steady_clock::now()) {}

PtyServer::~PtyServer() = default;

bool PtyServer::Open(std::string* error) {
  if (const int failed = wake_.Open(); failed != 0) {
    *error = std::string("pipe: ") + std::strerror(failed);
    return false;
  }
  // Raw from the start: no echo of the board's bytes back into its input
  // before the host has set up the line. The slave stays open so the master
  // never sees a hang-up.
  PseudoTerminal::Options options;
  options.nonBlockingMaster = true;
  return pty_.Open(options, error);
}

SimTime PtyServer::Now() const {
  return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start_);
}

void PtyServer::Wake() {
  wake_.Wake();
}

void PtyServer::RequestPowerCycle() {
  powerCycle_.store(true);
  Wake();
}

void PtyServer::RequestStop() {
  stop_.store(true);
  Wake();
}

bool PtyServer::Run(std::string* error) {
  const int master = pty_.Master();
  if (master < 0) {
    *error = "the pseudo-terminal is not open";
    return false;
  }
  outStart_ = outEnd_ = 0;
  UseFineTimerSlack();
  board_.PowerOn(Now());
  while (!stop_.load()) {
    if (powerCycle_.exchange(false)) {
      board_.PowerCycle(Now());
      outStart_ = outEnd_ = 0;  // what was still in the board's buffer is lost
    }
    if (OutputEmpty()) {
      outStart_ = 0;
      outEnd_ = board_.TakeOutput(out_, sizeof out_, Now());
    }
    if (!WriteToHost(master, error)) return false;
    // With the line full, whatever else is due is kept for after this chunk.
    if (OutputEmpty() && board_.HasOutputDue(Now())) continue;

    // The host's bytes are taken only as the board has room for them; the
    // rest wait in the pseudo-terminal, whose full buffer holds the writer.
    const size_t room = board_.InputRoom(Now());
    timespec timeout{};
    const timespec* limit = SleepLimit(room == 0, &timeout);
    pollfd fds[2] = {{master, 0, 0}, {wake_.ReadFd(), POLLIN, 0}};
    if (room > 0) fds[0].events |= POLLIN;
    if (!OutputEmpty()) fds[0].events |= POLLOUT;
    const int r = ::ppoll(fds, 2, limit, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      *error = Errno("poll");
      return false;
    }
    if (fds[1].revents & POLLIN) wake_.Drain();
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
      *error = "the pseudo-terminal failed";
      return false;
    }
    if ((fds[0].revents & POLLIN) && !ReadFromHost(master, room, error)) return false;
  }
  return true;
}

bool PtyServer::WriteToHost(int master, std::string* error) {
  while (outStart_ < outEnd_) {
    const ssize_t n = ::write(master, out_ + outStart_, outEnd_ - outStart_);
    if (n > 0) {
      outStart_ += static_cast<size_t>(n);
      toHost_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO) {
      *error = Errno("write to the pseudo-terminal");
      return false;
    }
    break;  // the line is full: wait for room
  }
  return true;
}

// Sleep to the nanosecond the board next needs: a timeout rounded up to
// whole milliseconds would hold every answer back by up to 1 ms, almost
// 100 bytes of line time at 921600 baud. Bytes falling due within kBurst of
// each other go out together, so a burst costs one wake-up instead of one
// per byte, and its last byte still leaves on time; no byte leaves before it
// is due.
// With the board's input full, the wake-up also comes when the line has
// made room again.
const timespec* PtyServer::SleepLimit(bool inputFull, timespec* timeout) const {
  std::optional<SimTime> wake;
  if (OutputEmpty()) {
    // Otherwise the wait is for room on the host's side (POLLOUT).
    wake = board_.NextWake();
    if (wake) {
      if (const std::optional<SimTime> last = board_.LastOutputDue()) {
        wake = std::max(*wake, std::min(*last, *wake + kBurst));
      }
    }
  }
  if (inputFull) {
    if (const std::optional<SimTime> room = board_.InputRoomAt(Now())) {
      wake = wake ? std::min(*wake, *room) : *room;
    }
  }
  if (!wake) return nullptr;
  const int64_t ns = std::clamp<int64_t>((*wake - Now()).count(), 0, kMaxSleepNs);
  timeout->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  timeout->tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return timeout;
}

bool PtyServer::ReadFromHost(int master, size_t room, std::string* error) {
  uint8_t in[Board::kInputBuffer];
  const ssize_t n = ::read(master, in, std::min(room, sizeof in));
  if (n > 0) {
    fromHost_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    board_.Feed(in, static_cast<size_t>(n), Now());
  } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
    *error = Errno("read from the pseudo-terminal");
    return false;
  }
  return true;
}

}  // namespace qel::sim
