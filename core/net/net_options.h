#pragma once
// What every network port of the process shares: how long a connection (and
// the server's answer to the port settings) may take, and a descriptor whose
// readability cancels that wait (the command line's Ctrl+C).

namespace qel::net {

inline constexpr int kDefaultConnectTimeoutMs = 5000;

void SetConnectTimeoutMs(int ms);
int ConnectTimeoutMs();

// -1: none. The descriptor is only polled, never read. CancelFd() gives the
// calling thread's own descriptor instead where one is set
// (core/serial/open_cancel.h).
void SetCancelFd(int fd);
int CancelFd();

}  // namespace qel::net
