#include "core/net/net_options.h"

#include <atomic>

#include "core/serial/open_cancel.h"

namespace qel::net {
namespace {

std::atomic<int> gConnectTimeoutMs{kDefaultConnectTimeoutMs};
std::atomic<int> gCancelFd{-1};

}  // namespace

void SetConnectTimeoutMs(int ms) {
  gConnectTimeoutMs.store(ms > 0 ? ms : kDefaultConnectTimeoutMs);
}

int ConnectTimeoutMs() {
  return gConnectTimeoutMs.load();
}

void SetCancelFd(int fd) {
  gCancelFd.store(fd);
}

int CancelFd() {
  // A thread that opens a device of a production run has its own cancel.
  const int own = ThreadOpenCancelFd();
  return own >= 0 ? own : gCancelFd.load();
}

}  // namespace qel::net
