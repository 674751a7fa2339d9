/*
 * Implements the TCP back-end on POSIX sockets. Open records the device and a deadline, opens both
 * self-pipes, then resolves and connects within that deadline. It then lets the subclass negotiate
 * through AfterConnect, and any failure along the way closes everything. All socket I/O is
 * non-blocking: reads never wait, since WaitSocket does the waiting, and writes poll for room
 * until their deadline or until the write self-pipe wakes them. writeMutex_ serializes writers, so
 * the bytes of each WriteSocket call go out together.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/net/name_resolver.h"
#include "core/net/net_address.h"
#include "core/net/net_error.h"
#include "core/net/net_options.h"
#include "core/net/tcp_port.h"
#include "core/serial/posix_fd.h"

namespace qel::net {

TcpPort::~TcpPort() {
  Close();
}

int TcpPort::Open(const std::string& device) {
  // Closes first, so a second Open on the same object starts from nothing. The deadline is set
  // before the parse and the lookup, so both count against it.
  Close();
  device_ = device;
  openDeadline_ = Clock::now() + std::chrono::milliseconds(ConnectTimeoutMs());
  NetAddress address;
  if (!ParseNetAddress(device, &address)) return EINVAL;
  int error = wake_.Open();
  if (error == 0) error = writeWake_.Open();
  if (error != 0) {
    Close();
    return error;
  }
  error = Connect(address.host, address.port);
  if (error == 0) error = AfterConnect();
  if (error != 0) Close();
  return error;
}

int TcpPort::Connect(const std::string& host, int port) {
  const auto deadline = openDeadline_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  // The lookup shares the connection's limit and its cancel.
  AddrInfoList found(nullptr, ::freeaddrinfo);
  const int resolved = NameResolver(lookup_).Resolve(host, std::to_string(port), hints, deadline,
                                                     CancelFd(), &found);
  // A lookup that ran out of time is reported as kErrorNameTimeout, kept apart from a connection
  // timeout.
  if (resolved == ETIMEDOUT) return kErrorNameTimeout;
  if (resolved != 0) return resolved;

  // Starts as ETIMEDOUT, so a lookup that yields no addresses returns it.
  int error = ETIMEDOUT;
  // Tries the resolved addresses in order, and a failure on one moves on to the next. A timeout or
  // a cancel ends the loop, because the shared deadline serves all addresses.
  for (addrinfo* a = found.get(); a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    // A non-blocking connect normally reports EINPROGRESS; the loop polls until it ends, and a
    // poll interrupted by a signal is simply retried.
    while (result == EINPROGRESS || result == EINTR) {
      // Connecting: wait for the socket to become writable, the limit or a
      // cancel.
      pollfd fds[2] = {{fd, POLLOUT, 0}, {CancelFd(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, MsLeft(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        result = errno;
      } else if (ready == 0) {
        result = ETIMEDOUT;
      } else if (fds[1].revents != 0) {
        result = ECANCELED;
      } else {
        socklen_t size = sizeof result;
        // Once the socket is writable, SO_ERROR holds the connect's outcome: 0 when connected,
        // otherwise the error such as ECONNREFUSED, which drops this address.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
      }
    }
    if (result == 0) {
      // TCP_NODELAY sends short commands without delay, and keepalive probes an idle link. A
      // failure of either setsockopt is ignored.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      fd_ = fd;
      error = 0;
      break;
    }
    ::close(fd);
    error = result;
    if (error == ETIMEDOUT || error == ECANCELED) break;  // the time is spent
  }
  return error;
}

int TcpPort::Configure(const PortSettings&, FlowControl) {
  return fd_ >= 0 ? 0 : EBADF;
}

long TcpPort::ReadSocket(uint8_t* buffer, size_t max, int* error) {
  if (fd_ < 0) {
    *error = EBADF;
    return -1;
  }
  while (true) {
    // MSG_DONTWAIT makes recv return at once. An EINTR retries, EAGAIN returns 0, and end of
    // stream becomes kErrorServerClosed.
    const ssize_t n = ::recv(fd_, buffer, max, MSG_DONTWAIT);
    if (n > 0) {
#ifdef TCP_QUICKACK
      // Acknowledge at once: a server that holds small writes back until
      // its last one is acknowledged (Nagle) would otherwise wait for the
      // delayed acknowledgement on every short answer of the board.
      const int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
      return static_cast<long>(n);
    }
    if (n == 0) {
      *error = kErrorServerClosed;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    *error = errno;
    return -1;
  }
}

long TcpPort::Read(uint8_t* buffer, size_t max, int* error) {
  return ReadSocket(buffer, max, error);
}

TcpPort::Wake TcpPort::WaitSocket(int timeoutMs, bool cancellable) {
  if (fd_ < 0) return Wake::Readable;  // the read that follows reports it
  pollfd fds[3] = {
      {fd_, POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}, {cancellable ? CancelFd() : -1, POLLIN, 0}};
  // An fd of -1 is ignored by poll, and a poll error counts as Interrupted. The wake pipe is
  // checked before the socket, so an Interrupt wins over pending data; draining it lets the next
  // wait block again.
  const int ready = ::poll(fds, 3, timeoutMs < 0 ? -1 : timeoutMs);
  if (ready <= 0) return ready == 0 ? Wake::TimedOut : Wake::Interrupted;
  if ((fds[1].revents & POLLIN) != 0) {
    wake_.Drain();
    return Wake::Interrupted;
  }
  if (fds[2].revents != 0) return Wake::Cancelled;
  return Wake::Readable;
}

void TcpPort::WaitReadable(int timeoutMs) {
  WaitSocket(timeoutMs, false);
}

void TcpPort::Interrupt() {
  wake_.Wake();
}

long TcpPort::WriteSocket(const uint8_t* data, size_t length, int timeoutMs, int* error,
                          bool interruptible) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (fd_ < 0) {
    *error = EBADF;
    return -1;
  }
  // The deadline covers the whole write; with timeoutMs 0, only what fits at once is sent.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < length) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd_, data + done, length - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = errno;
      return -1;
    }
    const int left = MsLeft(deadline);
    // An expired deadline returns the bytes written so far, possibly fewer than length, rather
    // than an error.
    if (left <= 0) break;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {interruptible ? writeWake_.ReadFd() : -1, POLLIN, 0}};
    // A poll woken by EINTR falls through and the send is retried.
    if (::poll(fds, 2, left) < 0 && errno != EINTR) {
      *error = errno;
      return -1;
    }
    if ((fds[1].revents & POLLIN) != 0) break;  // InterruptWrite: what is written so far
  }
  return static_cast<long>(done);
}

long TcpPort::Write(const uint8_t* data, size_t length, int timeoutMs, int* error) {
  return WriteSocket(data, length, timeoutMs, error, true);
}

void TcpPort::InterruptWrite() {
  writeWake_.Wake();
}

void TcpPort::ResetWriteInterrupt() {
  // Empties the write pipe, so the next interruptible Write waits for room again.
  writeWake_.Drain();
}

void TcpPort::Close() {
  CloseFd(&fd_);
  wake_.Close();
  writeWake_.Close();
}

}  // namespace qel::net
