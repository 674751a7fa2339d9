#pragma once
// A server on 127.0.0.1 that takes connections into its listen backlog and
// never says a word: a client there (an RFC 2217 port, a PostgreSQL
// connection) waits for an answer until its own time-out or until it gives
// up. POSIX only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qel::test {

class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (accepted_ >= 0) ::close(accepted_);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Rfc2217Device() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // A results server's URI whose own connect time-out outlasts every wait
  // of a test.
  std::string PostgresUri() const {
    return "postgresql://qel@127.0.0.1:" + std::to_string(port_) + "/db?connect_timeout=300";
  }

  // Whether the first connection made to the server is closed by its client
  // within `ms` (what the client sent meanwhile is read and dropped).
  bool FirstConnectionClosedWithin(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto left = [&deadline] {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      return rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
    };
    if (accepted_ < 0) {
      pollfd listening{fd_, POLLIN, 0};
      if (::poll(&listening, 1, left()) != 1) return false;
      accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted_ < 0) return false;
    }
    for (;;) {
      pollfd connection{accepted_, POLLIN, 0};
      if (::poll(&connection, 1, left()) != 1) return false;
      char buffer[512];
      const ssize_t n = ::read(accepted_, buffer, sizeof buffer);
      if (n <= 0) return true;  // the end, or a reset
    }
  }

 private:
  int fd_ = -1;
  int accepted_ = -1;
  uint16_t port_ = 0;
};

}  // namespace qel::test
