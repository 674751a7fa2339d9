#pragma once
// The Win32 serial back-end: a COM handle opened without sharing and for
// overlapped I/O, configured through its device-control block, with reads
// that return at once (ReadIntervalTimeout MAXDWORD) and a 5-second write
// time-out. A reader waits on the port's receive event (WaitCommEvent with
// EV_RXCHAR) and on the wake-up event of Interrupt() together.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/serial/port_backend.h"

namespace qel {

class Win32Port : public PortBackend {
 public:
  Win32Port();
  ~Win32Port() override;
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

  int Open(const std::string& device) override;
  int Configure(const PortSettings& settings, FlowControl flow) override;
  long Read(uint8_t* buffer, size_t max, int* error) override;
  void WaitReadable(int timeoutMs) override;
  void Interrupt() override;
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override;
  unsigned TakeLineErrors() override;
  void Close() override;

 private:
  struct Io;  // the OVERLAPPED blocks and their events
  // Completes (or cancels) a receive-event wait still in progress.
  void EndCommWait(bool cancel);

  void* handle_ = nullptr;  // HANDLE; null or INVALID_HANDLE_VALUE while closed
  void* wake_ = nullptr;    // event set by Interrupt()
  std::unique_ptr<Io> io_;
};

}  // namespace qel
