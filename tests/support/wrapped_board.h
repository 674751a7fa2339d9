#pragma once
// The simulated board behind a port back-end of the test's own: every call
// goes to the board, and a test overrides the one it watches or holds back
// (most often Write).

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/serial/port_backend.h"
#include "sim/board/demo_device.h"

namespace qel::test {

class WrappedBoard : public PortBackend {
 public:
  int Open(const std::string& device) override { return board_.Open(device); }
  int Configure(const PortSettings& settings, FlowControl flow) override {
    return board_.Configure(settings, flow);
  }
  long Read(uint8_t* buffer, size_t max, int* error) override {
    return board_.Read(buffer, max, error);
  }
  void WaitReadable(int timeoutMs) override { board_.WaitReadable(timeoutMs); }
  void Interrupt() override { board_.Interrupt(); }
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override {
    return board_.Write(data, length, timeoutMs, error);
  }
  void Close() override { board_.Close(); }

 protected:
  sim::DemoDevice board_;
};

}  // namespace qel::test
