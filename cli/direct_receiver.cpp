#include "cli/direct_receiver.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"

namespace qel::cli {

DirectReceiver::DirectReceiver(CQELCOMM& comm, DisplayLoop& loop, TerminalView& view)
    : comm_(comm), loop_(loop), view_(view), buffer_(std::make_unique<uint8_t[]>(kChunk)) {}

DirectReceiver::~DirectReceiver() {
  End();
}

bool DirectReceiver::Begin() {
  if (!comm_.Channel().BeginDirectReceive()) return false;
  // What the reader left in the ring is shown now, and what the back-end
  // holds itself (text that came during a network port's negotiation): the
  // port's descriptor says nothing about either.
  while (comm_.ReceivedCount() != 0 && Take(0)) {
  }
  Take(0);
  return true;
}

void DirectReceiver::End() {
  comm_.Channel().EndDirectReceive();
}

bool DirectReceiver::Active() const {
  return comm_.Channel().DirectReceive();
}

int DirectReceiver::Fd() const {
  return comm_.Channel().DirectFd();
}

bool DirectReceiver::Take(short revents) {
  SerialChannel& channel = comm_.Channel();
  // Each read is shown and written out at once, as large as the port gives
  // it: the next one overlaps with the screen's reading of this one, and a
  // single byte goes out without delay. A read that filled the buffer is
  // followed by another (a few at most, then the other descriptors get
  // their look); after a short one the poll tells whether more came.
  for (int reads = 0; reads < kMaxReads; ++reads) {
    const long n = channel.ReceiveDirect(buffer_.get(), kChunk, revents);
    revents = 0;  // what the poll saw holds for the first read only
    if (n <= 0) return n == 0;
    loop_.Show(buffer_.get(), static_cast<size_t>(n));
    view_.Flush();
    if (static_cast<size_t>(n) < kChunk) break;
  }
  return true;
}

bool DirectReceiver::ShowUntilQuiet(std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds limit, int stopFd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{Fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min(quiet, left).count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0) return left >= quiet;  // quiet for the whole wait
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0 && !Take(fds[0].revents)) return false;
  }
}

}  // namespace qel::cli
