#pragma once
// The raw network back-end, "tcp://HOST:PORT": a serial server's byte
// stream on a non-blocking TCP socket, under the same poll as a tty (with a
// self-pipe so that Interrupt() wakes a waiting reader). The line settings
// are the server's own; a connection the server drops is a lost line.
//
// The connection is made within the shared connect limit (net_options.h)
// and gives up at once when the shared cancel descriptor becomes readable.
// Open returns errno values, the resolver's (negative) codes for a name not
// found, or the codes of net_error.h; DescribeNetError turns them into text.
//
// On platforms without the POSIX socket calls Open fails with
// kErrorNotSupported.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/serial/port_backend.h"
#ifndef _WIN32
#include "core/net/name_resolver.h"
#include "core/serial/self_pipe.h"
#endif

namespace qel::net {

class TcpPort : public PortBackend {
 public:
  TcpPort() = default;
  ~TcpPort() override;
  TcpPort(const TcpPort&) = delete;
  TcpPort& operator=(const TcpPort&) = delete;

  int Open(const std::string& device) override;
  // A raw stream carries no settings: the server's configuration rules.
  int Configure(const PortSettings& settings, FlowControl flow) override;
  long Read(uint8_t* buffer, size_t max, int* error) override;
  void WaitReadable(int timeoutMs) override;
  void Interrupt() override;
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override;
#ifndef _WIN32
  // Ends a Write that waits for room (a peer that does not read) at once.
  void InterruptWrite() override;
  void ResetWriteInterrupt() override;
#endif
  void Close() override;
  // The socket: a server that closes it fails the next read by itself.
  int ReadableFd() const override {
    return fd_;
  }

#ifndef _WIN32
  // The host name lookup the next Open uses (tests give one that takes its
  // time); empty: getaddrinfo().
  void SetLookup(NameResolver::Lookup lookup) {
    lookup_ = std::move(lookup);
  }
#endif

 protected:
  enum class Wake { Readable, TimedOut, Interrupted, Cancelled };

  using Clock = std::chrono::steady_clock;

  // Called once the connection stands, before Open returns; a non-zero
  // result closes it again and is Open's result.
  virtual int AfterConnect() {
    return 0;
  }

  // The device Open was given, and the end of the connect limit it started:
  // the lookup, the connection and what a back-end negotiates after it (up
  // to the first port settings) share it.
  const std::string& Device() const {
    return device_;
  }
  Clock::time_point OpenDeadline() const {
    return openDeadline_;
  }

  // The socket without any coding. ReadSocket returns 0 when nothing is
  // there and -1 with *error set when the connection failed or the server
  // closed it (kErrorServerClosed). WriteSocket may be called from several threads;
  // one write goes out whole before the next starts; with `interruptible`,
  // InterruptWrite ends its wait for room.
  long ReadSocket(uint8_t* buffer, size_t max, int* error);
  long WriteSocket(const uint8_t* data, size_t length, int timeoutMs, int* error,
                   bool interruptible = false);
  // Sleeps until the socket is readable, `timeoutMs` passes (negative: no
  // limit), Interrupt() is called or, with `cancellable`, the shared cancel
  // descriptor becomes readable.
  Wake WaitSocket(int timeoutMs, bool cancellable);
  bool Connected() const {
    return fd_ >= 0;
  }

 private:
  int Connect(const std::string& host, int port);

  int fd_ = -1;
  std::string device_;
  Clock::time_point openDeadline_{};
#ifndef _WIN32
  NameResolver::Lookup lookup_;
  SelfPipe wake_;       // Interrupt() wakes, WaitSocket() drains
  SelfPipe writeWake_;  // InterruptWrite() wakes, a waiting Write() ends
#endif
  std::mutex writeMutex_;
};

}  // namespace qel::net
