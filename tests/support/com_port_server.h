#pragma once
// A serial server inside the test: one listening socket on 127.0.0.1 (port
// 0, so parallel tests never collide) that takes one connection at a time
// and plays the server's side of Telnet with the COM port control option.
// It records every subnegotiation the client sends and answers the port
// settings as the test asks: at once, late, with other values, or never. It
// can agree to port control or refuse it, answer the agreement late or
// never, flood the client with data before agreeing or instead of
// confirming, and close the connection itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/rfc2217_codec.h"

namespace qel::test {

class ComPortServer {
 public:
  enum class Agree { Yes, Refuse, Never };
  enum class Answer { Echo, Never };

  struct Behaviour {
    Agree agree = Agree::Yes;
    std::chrono::milliseconds agreeAfter{0};  // the agreement comes this late
    size_t floodBeforeAgree = 0;              // data bytes sent before agreeing
    Answer answer = Answer::Echo;
    std::chrono::milliseconds answerAfter{0};  // the settings' answers come this late
    size_t floodInsteadOfAnswer = 0;           // data bytes sent when the settings come
    // Values the server answers in place of the asked ones, by command.
    std::map<uint8_t, std::vector<uint8_t>> differently;
    std::string dataAfterAgree;  // plain data sent once agreed
    bool closeAfterAgree = false;
  };

  explicit ComPortServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_ >= 0 &&
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listen_, 4) == 0 &&
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
    if (::pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ComPortServer() {
    if (stop_[1] >= 0) {
      const char b = 1;
      (void)!::write(stop_[1], &b, 1);
    }
    thread_.join();
    for (int fd : {listen_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  ComPortServer(const ComPortServer&) = delete;
  ComPortServer& operator=(const ComPortServer&) = delete;

  int Port() const { return port_; }
  std::string Device() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  std::string RawDevice() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  // Every COM port subnegotiation the client sent, without IAC SB 44 and
  // IAC SE: the command byte, then the value.
  std::vector<std::vector<uint8_t>> Subnegotiations() const {
    std::lock_guard lock(mutex_);
    return subnegotiations_;
  }
  // The value of the last subnegotiation with `command`; empty if none.
  std::vector<uint8_t> LastValue(uint8_t command) const {
    std::lock_guard lock(mutex_);
    for (auto it = subnegotiations_.rbegin(); it != subnegotiations_.rend(); ++it) {
      if (!it->empty() && (*it)[0] == command) return {it->begin() + 1, it->end()};
    }
    return {};
  }
  // Waits (at most 10 s, a guard) until the client has sent `count`
  // subnegotiations.
  bool WaitForSubnegotiations(size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return subnegotiations_.size() >= count; });
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Waits for the client's bytes up to `until`; false once the test ends
  // or the client went.
  bool Receive(int fd, Clock::time_point until, std::vector<uint8_t>* in) {
    for (;;) {
      int timeout = -1;  // Clock::time_point::max(): until the test ends
      if (until != Clock::time_point::max()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        timeout = left < 0 ? 0 : static_cast<int>(left);
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0) return false;
      if (fds[1].revents != 0) return false;
      if (ready == 0) return true;  // the time has come
      uint8_t buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      in->insert(in->end(), buffer, buffer + n);
      Parse(in);
    }
  }

  bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return false;
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool Flood(int fd, size_t bytes) {
    const std::vector<uint8_t> chunk(64 * 1024, 'x');
    for (size_t sent = 0; sent < bytes; sent += chunk.size()) {
      if (!SendAll(fd, chunk)) return false;
    }
    return true;
  }

  // Takes the complete subnegotiations out of `in` (other commands and data
  // are dropped) and records them; settings to answer are queued.
  void Parse(std::vector<uint8_t>* in) {
    size_t i = 0;
    size_t consumed = 0;
    while (i < in->size()) {
      if ((*in)[i] != net::telnet::kIac) {
        consumed = ++i;
        continue;
      }
      if (i + 1 >= in->size()) break;
      const uint8_t verb = (*in)[i + 1];
      if (verb == net::telnet::kSb) {
        std::vector<uint8_t> body;
        size_t j = i + 2;
        bool complete = false;
        while (j < in->size()) {
          if ((*in)[j] == net::telnet::kIac) {
            if (j + 1 >= in->size()) break;
            if ((*in)[j + 1] == net::telnet::kSe) {
              complete = true;
              j += 2;
              break;
            }
            body.push_back((*in)[j + 1]);  // IAC IAC
            j += 2;
            continue;
          }
          body.push_back((*in)[j++]);
        }
        if (!complete) break;
        if (!body.empty() && body[0] == net::telnet::kOptComPort) {
          std::lock_guard lock(mutex_);
          subnegotiations_.emplace_back(body.begin() + 1, body.end());
          pending_.emplace_back(body.begin() + 1, body.end());
          changed_.notify_all();
        }
        consumed = i = j;
      } else if (verb >= net::telnet::kWill && verb <= net::telnet::kDont) {
        if (i + 2 >= in->size()) break;
        consumed = i = i + 3;
      } else {
        consumed = i = i + 2;
      }
    }
    in->erase(in->begin(), in->begin() + static_cast<long>(consumed));
  }

  // The answers to the settings that came, as the behaviour says.
  bool AnswerPending(int fd) {
    std::vector<std::vector<uint8_t>> pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(pending_);
    }
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& request : pending) {
      if (request.empty()) continue;
      const uint8_t command = request[0];
      std::vector<uint8_t> value(request.begin() + 1, request.end());
      if (auto it = behaviour_.differently.find(command); it != behaviour_.differently.end()) {
        value = it->second;
      }
      const std::vector<uint8_t> answer = net::Rfc2217Codec::Command(
          static_cast<uint8_t>(command + net::comport::kServerOffset), value.data(), value.size());
      out.insert(out.end(), answer.begin(), answer.end());
    }
    return out.empty() || SendAll(fd, out);
  }

  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Converse(fd);
      ::close(fd);
    }
  }

  void Converse(int fd) {
    using namespace net::telnet;
    std::vector<uint8_t> in;
    const Behaviour& b = behaviour_;
    if (!Receive(fd, Clock::now() + b.agreeAfter, &in)) return;
    if (!Flood(fd, b.floodBeforeAgree)) return;
    if (b.agree == Agree::Never) {
      Receive(fd, Clock::time_point::max(), &in);
      return;
    }
    if (!SendAll(fd, {kIac, b.agree == Agree::Yes ? kDo : kDont, kOptComPort})) return;
    if (b.closeAfterAgree) {
      // What the client sent is read first: a close with unread data would
      // be a reset, not the orderly close this stands for.
      Receive(fd, Clock::now() + std::chrono::milliseconds(100), &in);
      return;
    }
    if (!b.dataAfterAgree.empty() &&
        !SendAll(fd, std::vector<uint8_t>(b.dataAfterAgree.begin(), b.dataAfterAgree.end()))) {
      return;
    }
    // Settings: answered as asked, once they have come and the delay passed.
    for (;;) {
      if (!WaitForRequest(fd, &in)) return;
      if (b.floodInsteadOfAnswer != 0) {
        if (!Flood(fd, b.floodInsteadOfAnswer)) return;
        Receive(fd, Clock::time_point::max(), &in);
        return;
      }
      if (b.answer == Answer::Never) {
        Receive(fd, Clock::time_point::max(), &in);
        return;
      }
      if (!Receive(fd, Clock::now() + b.answerAfter, &in)) return;
      if (!AnswerPending(fd)) return;
    }
  }

  // Reads until at least one subnegotiation is queued.
  bool WaitForRequest(int fd, std::vector<uint8_t>* in) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!pending_.empty()) return true;
      }
      if (!Receive(fd, Clock::now() + std::chrono::milliseconds(50), in)) return false;
    }
  }

  Behaviour behaviour_;
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> subnegotiations_;
  std::vector<std::vector<uint8_t>> pending_;
  std::thread thread_;
};

}  // namespace qel::test
