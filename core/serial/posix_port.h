#pragma once
// The POSIX serial back-end: a termios tty opened for exclusive use
// (TIOCEXCL and an advisory flock), in raw mode, with non-blocking reads and a
// self-pipe so that Interrupt() can wake a WaitReadable() from another thread
// (and a second one so that InterruptWrite() can end a Write() waiting for room).

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/serial/port_backend.h"
#include "core/serial/self_pipe.h"

namespace qel {

class PosixPort : public PortBackend {
 public:
  PosixPort() = default;
  ~PosixPort() override;
  PosixPort(const PosixPort&) = delete;
  PosixPort& operator=(const PosixPort&) = delete;

  int Open(const std::string& device) override;
  int Configure(const PortSettings& settings, FlowControl flow) override;
  long Read(uint8_t* buffer, size_t max, int* error) override;
  void WaitReadable(int timeoutMs) override;
  void Interrupt() override;
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override;
  void InterruptWrite() override;
  void ResetWriteInterrupt() override;
  unsigned TakeLineErrors() override;
  bool SendBreak() override;
  void Close() override;
  int ReadableFd() const override { return fd_; }
  void Polled(short revents) override;
  // The device's node exists.
  bool LooksPresent(const std::string& device) const override;

  // Puts the line settings and the flow-control choice into a termios block
  // in raw mode; fields the settings do not give keep their values. Returns 0,
  // or EINVAL when a value has no termios form (that field is left as it
  // was, everything else is applied).
  static int ApplySettings(termios* tio, const PortSettings& settings, FlowControl flow);

 private:
  int fd_ = -1;
  SelfPipe wake_;        // Interrupt() wakes, WaitReadable() drains
  SelfPipe writeWake_;   // InterruptWrite() wakes, a waiting Write() ends
  bool hungUp_ = false;  // the last wait saw the line hang up
  bool countersKnown_ = false;
  bool countersUnsupported_ = false;
  int frame_ = 0, parity_ = 0, overrun_ = 0, brk_ = 0;
};

}  // namespace qel
