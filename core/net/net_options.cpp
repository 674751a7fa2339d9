#include "core/net/net_options.h"

#include <atomic>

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
  return gCancelFd.load();
}

}  // namespace qel::net
