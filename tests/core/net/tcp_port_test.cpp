// The raw network back-end against a loopback server inside the test: bytes
// both ways, a server that closes the connection, and a host name lookup
// that takes too long (told as such, not as a connection that timed out) or
// is cancelled.

#include "core/net/tcp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/net/net_error.h"
#include "core/net/net_options.h"
#include "core/serial/open_error.h"

namespace qel::net {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1, port 0.
class Listener {
 public:
  // Binds to the loopback address with port 0, so the kernel picks a free port, and getsockname
  // reads that port back. If any step fails, port_ stays 0.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() { ::close(fd_); }
  std::string Device(const std::string& host = "127.0.0.1") const {
    return "tcp://" + host + ":" + std::to_string(port_);
  }
  // The next connection, waited for at most 10 s (a guard); -1 if none.
  int Accept() const {
    // The poll bounds the wait to 10 s, so a connection that never comes fails the test instead of
    // blocking it in accept4.
    pollfd fds = {fd_, POLLIN, 0};
    if (::poll(&fds, 1, 10000) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A lookup that answers 127.0.0.1 once released (at the latest after 30 s,
// so that a fault fails the test instead of hanging it).
struct HeldLookup {
  // The state is shared through a shared_ptr. The function returned by Function holds its own
  // copy, so the mutex and flag live as long as that function does, even past the HeldLookup.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  NameResolver::Lookup Function() const {
    return [state = state](const std::string&, const std::string& service, const addrinfo& hints,
                           addrinfo** result) {
      {
        std::unique_lock lock(state->mutex);
        state->changed.wait_for(lock, 30s, [&] { return state->released; });
      }
      addrinfo numeric = hints;
      // AI_NUMERICHOST makes getaddrinfo parse the literal address without asking a name server.
      numeric.ai_flags |= AI_NUMERICHOST;
      return ::getaddrinfo("127.0.0.1", service.c_str(), &numeric, result);
    };
  }
  void Release() const {
    // The flag is set under the mutex before the notify, so a waiter that checks its predicate
    // cannot miss the release.
    std::lock_guard lock(state->mutex);
    state->released = true;
    state->changed.notify_all();
  }
};

class TcpPortTest : public ::testing::Test {
 protected:
  // The tests change the process-wide connect limit and cancel descriptor. Restoring both here
  // gives each test the defaults.
  void TearDown() override {
    SetConnectTimeoutMs(kDefaultConnectTimeoutMs);
    SetCancelFd(-1);
  }
};

TEST_F(TcpPortTest, BytesGoBothWaysAndAClosedConnectionIsTheServers) {
  Listener listener;
  TcpPort port;
  ASSERT_EQ(port.Open(listener.Device()), 0);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  int error = 0;
  ASSERT_EQ(port.Write(reinterpret_cast<const uint8_t*>("ping"), 4, 1000, &error), 4);
  char got[8] = {};
  ASSERT_EQ(::recv(peer, got, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  // The 0xFF byte must arrive as one unchanged byte; the read below expects exactly these three
  // bytes.
  ASSERT_EQ(::send(peer, "\xff\r\n", 3, 0), 3);  // raw: nothing is escaped
  ::close(peer);
  std::string read;
  long n = 0;
  const auto until = Clock::now() + 10s;
  uint8_t buffer[16];
  // Reads until Read returns a negative count (the connection is gone) or the 10 s guard ends. A 0
  // means nothing has arrived yet, so it waits up to 100 ms for more.
  while ((n = port.Read(buffer, sizeof buffer, &error)) >= 0 && Clock::now() < until) {
    read.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    if (n == 0) port.WaitReadable(100);
  }
  EXPECT_EQ(read, "\xff\r\n");
  EXPECT_EQ(n, -1);
  EXPECT_EQ(error, kErrorServerClosed);
  EXPECT_EQ(DescribeOpenError(listener.Device(), error), listener.Device() + ": 127.0.0.1 port " +
                                                             listener.Device().substr(16) +
                                                             " closed the connection");
}

TEST_F(TcpPortTest, ALookupPastTheLimitIsToldAsTheNamesNotTheConnections) {
  // With a 300 ms limit and a lookup that is held, Open has to give up on the name; the message
  // below shows that limit as 0.3 s.
  SetConnectTimeoutMs(300);
  Listener listener;
  HeldLookup lookup;
  TcpPort port;
  port.SetLookup(lookup.Function());
  const std::string device = listener.Device("bench");
  const int error = port.Open(device);
  // Released only after Open has returned, so the held lookup's wait ends now instead of running
  // on to its 30 s guard.
  lookup.Release();
  EXPECT_EQ(error, kErrorNameTimeout);
  EXPECT_EQ(DescribeOpenError(device, error),
            device +
                ": the host name 'bench' was not resolved within 0.3 s (is a name server "
                "reachable?)");
}

TEST_F(TcpPortTest, CtrlCEndsALookupThatTakesItsTime) {
  // A 20 s limit leaves the write on the pipe after 200 ms as the only thing that can end the held
  // lookup in time.
  SetConnectTimeoutMs(20000);
  int cancel[2];
  ASSERT_EQ(::pipe(cancel), 0);
  SetCancelFd(cancel[0]);
  Listener listener;
  HeldLookup lookup;
  TcpPort port;
  port.SetLookup(lookup.Function());
  std::thread ctrlC([&] {
    std::this_thread::sleep_for(200ms);
    (void)!::write(cancel[1], "x", 1);
  });
  EXPECT_EQ(port.Open(listener.Device("bench")), ECANCELED);
  ctrlC.join();
  lookup.Release();
  SetCancelFd(-1);
  ::close(cancel[0]);
  ::close(cancel[1]);
}

TEST_F(TcpPortTest, ALookupWithinTheLimitConnects) {
  Listener listener;
  HeldLookup lookup;
  // Released before Open, so the lookup answers at once and Open connects to the Listener.
  lookup.Release();
  TcpPort port;
  port.SetLookup(lookup.Function());
  EXPECT_EQ(port.Open(listener.Device("bench")), 0);
  const int peer = listener.Accept();
  EXPECT_GE(peer, 0);
  if (peer >= 0) ::close(peer);
}

}  // namespace
}  // namespace qel::net
