#pragma once
// A ServiceUi for the channel's tests: records every message (Post may come
// from the reader thread), counts Pump calls and can run a hook on each one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/service_ui.h"

namespace qel::test {

struct Message {
  std::string text;
  Icon icon;
  bool posted;  // through Post rather than Tell
  bool operator==(const Message&) const = default;
};

class RecordingUi : public SilentUi {
 public:
  void Tell(std::string_view text, Icon icon) override { Add({std::string(text), icon, false}); }
  void Post(std::string_view text, Icon icon) override { Add({std::string(text), icon, true}); }
  void Pump() override {
    ++pumps;
    if (onPump) onPump(pumps);
  }

  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Waits (bounded, so a broken channel fails the test instead of hanging it)
  // until `count` messages have arrived.
  std::vector<Message> WaitForMessages(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
    return messages_;
  }

  int pumps = 0;
  std::function<void(int)> onPump;

 private:
  void Add(Message m) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(m));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
};

}  // namespace qel::test
