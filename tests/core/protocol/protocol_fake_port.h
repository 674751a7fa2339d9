#pragma once
// A scripted board for the block protocol tests: a PortBackend that records
// every byte the host writes and answers each write with the next scripted
// reply, plus a ReadWaiter that never sleeps on a clock. The waiter returns
// only once the reader thread has moved every byte the board has sent into
// the ring, so an empty poll really means "the board is silent" and a
// time-out takes no wall-clock time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/app/trace.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "tests/support/scripted_ui.h"

namespace qel::testing {

using Bytes = std::vector<uint8_t>;

// A frame with its checksum computed here, independently of the code under
// test: code, parameter, payload.
inline Bytes Frame(uint8_t code, uint16_t parameter, const Bytes& payload) {
  Bytes f(5 + payload.size());
  f[0] = code;
  f[1] = static_cast<uint8_t>(parameter >> 8);
  f[2] = static_cast<uint8_t>(parameter);
  f[3] = static_cast<uint8_t>(payload.size() >> 8);
  f[4] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), f.begin() + 5);
  unsigned sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(static_cast<uint8_t>(sum >> 8));
  f.push_back(static_cast<uint8_t>(sum));
  return f;
}

inline Bytes Ack() {
  return Frame(0x00, 0, {});
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// What the board side shares with the test.
struct BoardState {
  enum class WriteMode { Normal, Fail, Short };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<uint8_t> pending;     // sent by the board, not yet read by the host
  std::deque<Bytes> replies;       // one released per host write
  Bytes written;                   // every byte the host wrote
  std::vector<size_t> writeCalls;  // size of each write call
  WriteMode writeMode = WriteMode::Normal;
  int emptyReadsSinceData = 0;  // reader polls that found nothing since the last delivery
  bool interrupted = false;
  bool endWithAbort = false;  // waiter raises the abort request once silent (fuzzing)
  std::atomic<bool> silentWaitSeen{false};

  // Queues bytes the board sends now.
  void Send(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    changed.notify_all();
  }
  // Queues the board's answer to the next host write.
  void ReplyToNextWrite(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back(bytes);
  }
  // True once every byte the board sent sits in the host's ring.
  bool DeliveredLocked() const { return pending.empty() && emptyReadsSinceData > 0; }
  // Waits until the reader has taken everything the board sent.
  void WaitDelivered() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return DeliveredLocked(); });
  }
  Bytes Written() {
    std::lock_guard<std::mutex> lock(mutex);
    return written;
  }
  std::vector<size_t> WriteCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return writeCalls;
  }
};

class ScriptedPort : public PortBackend {
 public:
  explicit ScriptedPort(std::shared_ptr<BoardState> state) : s_(std::move(state)) {}

  int Open(const std::string&) override { return 0; }
  int Configure(const PortSettings&, FlowControl) override { return 0; }

  long Read(uint8_t* buffer, size_t max, int*) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    size_t n = 0;
    while (n < max && !s_->pending.empty()) {
      buffer[n++] = s_->pending.front();
      s_->pending.pop_front();
    }
    if (n == 0) {
      ++s_->emptyReadsSinceData;
    } else {
      s_->emptyReadsSinceData = 0;
    }
    s_->changed.notify_all();
    return static_cast<long>(n);
  }

  void WaitReadable(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(s_->mutex);
    auto ready = [&] { return !s_->pending.empty() || s_->interrupted; };
    if (timeoutMs < 0) {
      s_->changed.wait(lock, ready);  // no limit
    } else {
      s_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    s_->interrupted = false;
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->interrupted = true;
    s_->changed.notify_all();
  }

  long Write(const uint8_t* data, size_t length, int, int* error) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    if (s_->writeMode == BoardState::WriteMode::Fail) {
      *error = 5;
      return -1;
    }
    const size_t taken =
        s_->writeMode == BoardState::WriteMode::Short && length > 0 ? length - 1 : length;
    s_->written.insert(s_->written.end(), data, data + taken);
    s_->writeCalls.push_back(length);
    if (!s_->replies.empty()) {
      const Bytes& reply = s_->replies.front();
      s_->pending.insert(s_->pending.end(), reply.begin(), reply.end());
      s_->replies.pop_front();
      s_->changed.notify_all();
    }
    return static_cast<long>(taken);
  }

  void Close() override {}

 private:
  std::shared_ptr<BoardState> s_;
};

// An empty poll returns at once, but only after the board's bytes are all in
// the ring: a read fails for silence, never for a slow reader thread.
class DeliveredWaiter : public ReadWaiter {
 public:
  DeliveredWaiter(std::shared_ptr<BoardState> state, CQELCOMM* comm)
      : s_(std::move(state)), comm_(comm) {}
  void Wait(int) override {
    std::unique_lock<std::mutex> lock(s_->mutex);
    // Bytes the ring has no room for yet stay with the board, so also return
    // as soon as the ring holds something (checked in short slices, as the
    // reader publishes after it has let go of the board).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s_->DeliveredLocked() && !comm_->HasReceivedData() &&
           std::chrono::steady_clock::now() < until) {
      s_->changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    if (s_->endWithAbort && !comm_->HasReceivedData()) comm_->SetAbortRequest(true);
  }

 private:
  std::shared_ptr<BoardState> s_;
  CQELCOMM* comm_;
};

// A channel open on a scripted board, traces recorded.
class ScriptedChannel {
 public:
  ScriptedChannel()
      : state(std::make_shared<BoardState>()), comm(profile, ui), waiter(state, &comm) {
    static std::atomic<int> serial{0};
    const std::string name = "fake-protocol-" + std::to_string(serial++);
    RegisterPortBackend(name, [s = state] { return std::make_unique<ScriptedPort>(s); });
    previousSink = SetTraceSink([this](std::string_view t) {
      std::lock_guard<std::mutex> lock(traceMutex);
      traces.emplace_back(t);
    });
    comm.SetReadWaiter(&waiter);
    comm.SetDevice(name);
    comm.SetPortOpen(true);
  }
  ~ScriptedChannel() {
    comm.SetPortOpen(false);
    comm.SetReadWaiter(nullptr);
    SetTraceSink(previousSink);
  }

  std::shared_ptr<BoardState> state;
  Profile profile;
  test::ScriptedUi ui;
  CQELCOMM comm;
  DeliveredWaiter waiter;
  // The traces written so far, and forgets them.
  std::vector<std::string> TakeTraces() {
    std::lock_guard<std::mutex> lock(traceMutex);
    return std::exchange(traces, {});
  }

 private:
  std::mutex traceMutex;
  std::vector<std::string> traces;
  TraceSink previousSink;
};

}  // namespace qel::testing
