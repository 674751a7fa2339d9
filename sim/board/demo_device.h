#pragma once
// The "demo" device: a port back-end that talks to a simulated board inside
// the process, so every command can be tried without hardware (and on any
// platform). There is no thread: writes feed the board, reads take what the
// board has due, and WaitReadable sleeps on a condition variable until a
// byte falls due, the time is up or Interrupt() is called. Its power switch
// is offered to the program as the back-end's PowerSwitch.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/serial/port_backend.h"
#include "sim/board/board.h"

namespace qel::sim {

class DemoDevice : public PortBackend, public PowerSwitch {
 public:
  static constexpr size_t kBacklog = 1 << 20;
  // A write feeds the board this much at a time between two looks.
  static constexpr size_t kWritePiece = 4096;

  explicit DemoDevice(BoardConfig config = {}, FaultPlan faults = {});
  ~DemoDevice() override;

  // Opening powers the board on (banner). A device is open once at a time:
  // a second Open gives EBUSY.
  int Open(const std::string& device) override;
  // Accepts any settings: the in-process line has no rate of its own.
  int Configure(const PortSettings& settings, FlowControl flow) override;
  long Read(uint8_t* buffer, size_t max, int* error) override;
  void WaitReadable(int timeoutMs) override;
  void Interrupt() override;
  // Feeds the board. While more than kBacklog bytes of the board's answers
  // wait to be read, a write waits for the reader as a real line would
  // (until `timeoutMs`, a close or InterruptWrite()), so a host that sends a
  // lot never makes the board's output grow without a bound.
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override;
  void InterruptWrite() override;
  void ResetWriteInterrupt() override;
  void Close() override;
  PowerSwitch* GetPowerSwitch() override;

  // Power off and on: the board sends '&' and waits for a reset string.
  // Does nothing while the device is closed.
  void PowerCycle() override;

  // Runs f on the board under the device's lock (tests look at the flash).
  template <class F>
  auto Inspect(F f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(static_cast<const Board&>(board_));
  }

 private:
  SimTime Now() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Board board_;
  bool open_ = false;
  bool interrupted_ = false;
  bool writeInterrupted_ = false;
  bool writerWaits_ = false;
  std::chrono::steady_clock::time_point start_;
};

// Registers the demo device as the port back-end for the device name "demo".
// Programs linked with the demo registration have it done at start-up.
void RegisterDemoDevice();

}  // namespace qel::sim
