#pragma once
// One open serial device, as the channel sees it. The POSIX back-end wraps a
// termios tty, the Win32 back-end a COM handle, the network back-ends a
// serial server's socket (core/net), and the demo back-end talks to the
// simulated board in-process. The channel owns exactly one at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/app/port_settings.h"

namespace qel {

// The flow-control choice of the communication settings, 0..3.
enum class FlowControl { None = 0, XonXoff = 1, Rts = 2, XonRts = 3 };

// Line errors a back-end may report (bit set).
enum LineError : unsigned {
  kLineErrorFraming = 1u << 0,
  kLineErrorParity = 1u << 1,
  kLineErrorOverrun = 1u << 2,
  kLineErrorBreak = 1u << 3,
  // Not a line error: the channel's reader ended because a read failed.
  kLineErrorReadFailed = 1u << 8,
};

// An optional capability of a back-end: a device whose supply the program
// itself can switch (the simulated board). Real ports have none.
class PowerSwitch {
 public:
  virtual ~PowerSwitch() = default;
  // Switches the device off and on again; callable from the GUI thread while
  // the reader thread reads.
  virtual void PowerCycle() = 0;
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;

  // Opens the device for exclusive use. Returns 0, or the system error code.
  virtual int Open(const std::string& device) = 0;
  // Applies the line settings parsed from the settings string (fields the
  // string did not give keep the port's current values) and the flow-control
  // choice. Returns 0, or the system error code when the system refuses them.
  virtual int Configure(const PortSettings& settings, FlowControl flow) = 0;
  // After a failed Configure: a line that names the device, the setting and
  // the cause in words, where the back-end knows more than the code (a
  // serial server that answered another value); empty otherwise.
  virtual std::string ConfigureErrorText() const { return {}; }
  // Takes what is buffered, at most `max` bytes, without waiting. Returns the
  // number of bytes (0 when nothing was there), or -1 with *error set.
  virtual long Read(uint8_t* buffer, size_t max, int* error) = 0;
  // Sleeps until bytes can be read, `timeoutMs` passes (negative: no limit)
  // or Interrupt() is called, whichever comes first. An Interrupt() that came
  // while nobody waited ends the next wait at once.
  virtual void WaitReadable(int timeoutMs) = 0;
  // Wakes a WaitReadable in progress; callable from any thread.
  virtual void Interrupt() = 0;
  // Writes the bytes, giving up after `timeoutMs`. Returns the number of
  // bytes written (fewer on time-out), or -1 with *error set.
  virtual long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) = 0;
  // Ends a Write that waits for room at once (it returns what it wrote so
  // far); callable from any thread while the back-end is open. A back-end
  // without the means keeps waiting until its time limit.
  virtual void InterruptWrite() {}
  // Drops an InterruptWrite left over from an earlier write, before the
  // next one begins.
  virtual void ResetWriteInterrupt() {}
  // Line errors seen since the last call (LineError bits).
  virtual unsigned TakeLineErrors() { return 0; }
  // Sends a break condition; false when it failed or the device has none.
  virtual bool SendBreak() { return false; }
  virtual void Close() = 0;
  // The device's power switch, or null when the program cannot switch it.
  // Valid as long as this back-end.
  virtual PowerSwitch* GetPowerSwitch() { return nullptr; }

  // For a thread that waits for the port beside descriptors of its own
  // (POSIX): the descriptor to poll for POLLIN in place of WaitReadable, or
  // -1 when the back-end has none. Such a caller hands the events the poll
  // saw on it to Polled, so that a line that hung up fails the next empty
  // Read as it does after WaitReadable.
  virtual int ReadableFd() const { return -1; }
  virtual void Polled(short revents) { (void)revents; }

  // Whether the device named looks present without opening it (a tty whose
  // node is gone does not). A back-end that can tell only by opening says
  // true. Callable on a back-end that is not open.
  virtual bool LooksPresent(const std::string& device) const {
    (void)device;
    return true;
  }
};

using PortFactory = std::function<std::unique_ptr<PortBackend>()>;

// Registers an in-process device under a name (the simulated board as "demo").
void RegisterPortBackend(const std::string& name, PortFactory factory);
// The back-end for a device: a registered one by name, a network port for
// "tcp://HOST:PORT" and "rfc2217://HOST:PORT", else the OS serial port.
std::unique_ptr<PortBackend> CreatePortBackend(const std::string& device);
// The key under which two names of one device are equal: a file through
// links and relative paths, a server's port whatever the scheme or the case
// of the host; any other name as it is.
std::string SameDeviceKey(const std::string& device);

}  // namespace qel
