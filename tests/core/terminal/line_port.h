#pragma once
// An in-process serial line for the display tests: the test pushes the
// board's bytes, the channel's reader takes them through a PortBackend.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/serial/port_backend.h"

namespace qel::test {

struct Line {
  std::mutex mutex;
  std::condition_variable ready;
  std::string pending;
  bool interrupted = false;
  int failError = 0;  // non-zero: the next read fails with it (the device went away)

  void Fail(int error) {
    {
      std::lock_guard lock(mutex);
      failError = error;
    }
    ready.notify_all();
  }
  void Push(const std::string& bytes) {
    {
      std::lock_guard lock(mutex);
      pending += bytes;
    }
    ready.notify_all();
  }
};

class LinePort : public PortBackend {
 public:
  explicit LinePort(std::shared_ptr<Line> line) : line_(std::move(line)) {}
  int Open(const std::string&) override { return 0; }
  int Configure(const PortSettings&, FlowControl) override { return 0; }
  long Read(uint8_t* buffer, size_t max, int* error) override {
    std::lock_guard lock(line_->mutex);
    if (line_->failError != 0) {
      *error = line_->failError;
      return -1;
    }
    const size_t n = std::min(max, line_->pending.size());
    std::copy_n(line_->pending.begin(), n, buffer);
    line_->pending.erase(0, n);
    return static_cast<long>(n);
  }
  void WaitReadable(int timeoutMs) override {
    std::unique_lock lock(line_->mutex);
    line_->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return !line_->pending.empty() || line_->interrupted || line_->failError != 0;
    });
    line_->interrupted = false;
  }
  void Interrupt() override {
    {
      std::lock_guard lock(line_->mutex);
      line_->interrupted = true;
    }
    line_->ready.notify_all();
  }
  long Write(const uint8_t*, size_t length, int, int*) override {
    return static_cast<long>(length);
  }
  void Close() override {}

 private:
  std::shared_ptr<Line> line_;
};

// Registers the line as the in-process device `name`.
inline void RegisterLine(const std::string& name, std::shared_ptr<Line> line) {
  RegisterPortBackend(name, [line] { return std::make_unique<LinePort>(line); });
}

}  // namespace qel::test
