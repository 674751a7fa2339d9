#include "core/serial/win32_port.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

namespace qel {

// One OVERLAPPED block per kind of operation, since the reader thread reads
// and waits while another thread writes. Each has a manual-reset event.
struct Win32Port::Io {
  OVERLAPPED read{};
  OVERLAPPED write{};
  OVERLAPPED wait{};
  DWORD eventMask = 0;       // filled in by WaitCommEvent
  bool waitPending = false;  // a WaitCommEvent is in progress (reader thread only)

  Io() {
    read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~Io() {
    for (HANDLE e : {read.hEvent, write.hEvent, wait.hEvent}) {
      if (e != nullptr) CloseHandle(e);
    }
  }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
  bool Ok() const {
    return read.hEvent != nullptr && write.hEvent != nullptr && wait.hEvent != nullptr;
  }
};

namespace {

HANDLE AsHandle(void* h) {
  return static_cast<HANDLE>(h);
}

bool Valid(void* h) {
  return h != nullptr && AsHandle(h) != INVALID_HANDLE_VALUE;
}

int SetTimeouts(HANDLE h, int writeTimeoutMs) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;  // reads return at once with what is there
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 0;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = static_cast<DWORD>(writeTimeoutMs);
  return SetCommTimeouts(h, &t) ? 0 : static_cast<int>(GetLastError());
}

constexpr int kDefaultWriteTimeoutMs = 5000;

// Bytes waiting in the driver's receive queue (0 when it cannot tell).
DWORD QueuedBytes(HANDLE h) {
  COMSTAT stat{};
  DWORD errors = 0;
  if (!ClearCommError(h, &errors, &stat)) return 0;
  return stat.cbInQue;
}

// Runs an overlapped operation's start call and waits for its end; returns
// the bytes moved, or -1 with *error set.
template <class Start>
long Complete(HANDLE h, OVERLAPPED& ov, Start start, int* error) {
  ResetEvent(ov.hEvent);
  ov.Offset = ov.OffsetHigh = 0;
  DWORD moved = 0;
  if (!start(&moved)) {
    const DWORD e = GetLastError();
    if (e != ERROR_IO_PENDING) {
      *error = static_cast<int>(e);
      return -1;
    }
    // The time-outs of the port bound the wait (writes) or end it at once
    // (reads).
    if (!GetOverlappedResult(h, &ov, &moved, TRUE)) {
      *error = static_cast<int>(GetLastError());
      return -1;
    }
  }
  return static_cast<long>(moved);
}

}  // namespace

Win32Port::Win32Port() = default;

Win32Port::~Win32Port() {
  Close();
}

int Win32Port::Open(const std::string& device) {
  Close();
  HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  handle_ = h;
  wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  io_ = std::make_unique<Io>();
  if (wake_ == nullptr || !io_->Ok()) {
    const int error = static_cast<int>(GetLastError());
    Close();
    return error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY;
  }
  SetTimeouts(h, kDefaultWriteTimeoutMs);
  SetCommMask(h, EV_RXCHAR);
  return 0;
}

int Win32Port::Configure(const PortSettings& settings, FlowControl flow) {
  if (!Valid(handle_)) return ERROR_INVALID_HANDLE;
  HANDLE h = AsHandle(handle_);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return static_cast<int>(GetLastError());
  if (settings.baud) dcb.BaudRate = static_cast<DWORD>(*settings.baud);
  if (settings.parity) {
    switch (*settings.parity) {
      case Parity::None:
        dcb.Parity = NOPARITY;
        break;
      case Parity::Odd:
        dcb.Parity = ODDPARITY;
        break;
      case Parity::Even:
        dcb.Parity = EVENPARITY;
        break;
      case Parity::Mark:
        dcb.Parity = MARKPARITY;
        break;
      case Parity::Space:
        dcb.Parity = SPACEPARITY;
        break;
    }
    dcb.fParity = *settings.parity == Parity::None ? FALSE : TRUE;
  }
  if (settings.dataBits) dcb.ByteSize = static_cast<BYTE>(*settings.dataBits);
  if (settings.stopBits) {
    switch (*settings.stopBits) {
      case StopBits::One:
        dcb.StopBits = ONESTOPBIT;
        break;
      case StopBits::OneAndHalf:
        dcb.StopBits = ONE5STOPBITS;
        break;
      case StopBits::Two:
        dcb.StopBits = TWOSTOPBITS;
        break;
    }
  }
  const bool xon = flow == FlowControl::XonXoff || flow == FlowControl::XonRts;
  const bool rts = flow == FlowControl::Rts || flow == FlowControl::XonRts;
  dcb.fBinary = TRUE;
  dcb.fOutX = xon ? TRUE : FALSE;
  dcb.fInX = xon ? TRUE : FALSE;
  dcb.fOutxCtsFlow = rts ? TRUE : FALSE;
  dcb.fRtsControl = rts ? RTS_CONTROL_HANDSHAKE
                        : (flow == FlowControl::None ? RTS_CONTROL_DISABLE : RTS_CONTROL_ENABLE);
  dcb.EofChar = 0x1A;
  if (!SetCommState(h, &dcb)) return static_cast<int>(GetLastError());
  return SetTimeouts(h, kDefaultWriteTimeoutMs);
}

long Win32Port::Read(uint8_t* buffer, size_t max, int* error) {
  if (!Valid(handle_) || !io_) {
    *error = ERROR_INVALID_HANDLE;
    return -1;
  }
  HANDLE h = AsHandle(handle_);
  // Only what is queued: an overlapped read never waits then, whatever the
  // driver makes of the time-outs.
  const DWORD queued = QueuedBytes(h);
  if (queued == 0 || max == 0) return 0;
  const DWORD count = static_cast<DWORD>(std::min<size_t>(max, queued));
  return Complete(
      h, io_->read,
      [&](DWORD* got) { return ReadFile(h, buffer, count, got, &io_->read) != FALSE; }, error);
}

void Win32Port::EndCommWait(bool cancel) {
  if (!io_ || !io_->waitPending) return;
  HANDLE h = AsHandle(handle_);
  if (cancel) {
    SetCommMask(h, 0);  // ends a WaitCommEvent in progress on Windows
    CancelIoEx(h, &io_->wait);
  }
  // Bounded: a driver that ignores both still lets the port close.
  WaitForSingleObject(io_->wait.hEvent, 1000);
  DWORD unused = 0;
  GetOverlappedResult(h, &io_->wait, &unused, FALSE);
  io_->waitPending = false;
}

void Win32Port::WaitReadable(int timeoutMs) {
  if (!Valid(handle_) || !io_) {
    if (wake_ != nullptr) WaitForSingleObject(AsHandle(wake_), timeoutMs < 0 ? 0 : timeoutMs);
    return;
  }
  HANDLE h = AsHandle(handle_);
  const ULONGLONG deadline =
      timeoutMs < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    if (QueuedBytes(h) > 0) return;
    if (!io_->waitPending) {
      ResetEvent(io_->wait.hEvent);
      io_->eventMask = 0;
      if (!WaitCommEvent(h, &io_->eventMask, &io_->wait)) {
        if (GetLastError() != ERROR_IO_PENDING) {
          // The driver cannot wait for events: look again in a millisecond,
          // unless woken before.
          WaitForSingleObject(AsHandle(wake_), timeoutMs == 0 ? 0 : 1);
          return;
        }
        io_->waitPending = true;
      }
      // Bytes that came between the first look and the start of the wait.
      if (QueuedBytes(h) > 0) return;
    }
    DWORD waitMs = INFINITE;
    if (timeoutMs >= 0) {
      const ULONGLONG now = GetTickCount64();
      waitMs = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    if (io_->waitPending) {
      HANDLE events[2] = {io_->wait.hEvent, AsHandle(wake_)};
      const DWORD which = WaitForMultipleObjects(2, events, FALSE, waitMs);
      if (which != WAIT_OBJECT_0) return;  // woken or timed out: the wait stays in progress
      DWORD unused = 0;
      GetOverlappedResult(h, &io_->wait, &unused, FALSE);
      io_->waitPending = false;
    }
    // An event with the queue empty again (the bytes it announced were read
    // before): wait for the next one, within the time left.
    if (timeoutMs >= 0 && GetTickCount64() >= deadline) return;
    if (WaitForSingleObject(AsHandle(wake_), 0) == WAIT_OBJECT_0) return;
  }
}

void Win32Port::Interrupt() {
  if (wake_ != nullptr) SetEvent(AsHandle(wake_));
}

long Win32Port::Write(const uint8_t* data, size_t length, int timeoutMs, int* error) {
  if (!Valid(handle_) || !io_) {
    *error = ERROR_INVALID_HANDLE;
    return -1;
  }
  HANDLE h = AsHandle(handle_);
  if (timeoutMs != kDefaultWriteTimeoutMs) SetTimeouts(h, timeoutMs);
  const long written = Complete(
      h, io_->write,
      [&](DWORD* done) {
        return WriteFile(h, data, static_cast<DWORD>(length), done, &io_->write) != FALSE;
      },
      error);
  if (timeoutMs != kDefaultWriteTimeoutMs) SetTimeouts(h, kDefaultWriteTimeoutMs);
  return written;
}

unsigned Win32Port::TakeLineErrors() {
  if (!Valid(handle_)) return 0;
  DWORD errors = 0;
  if (!ClearCommError(AsHandle(handle_), &errors, nullptr)) return 0;
  unsigned bits = 0;
  if (errors & CE_FRAME) bits |= kLineErrorFraming;
  if (errors & CE_RXPARITY) bits |= kLineErrorParity;
  if (errors & (CE_OVERRUN | CE_RXOVER)) bits |= kLineErrorOverrun;
  if (errors & CE_BREAK) bits |= kLineErrorBreak;
  return bits;
}

void Win32Port::Close() {
  if (Valid(handle_)) {
    EndCommWait(true);
    CloseHandle(AsHandle(handle_));
  }
  handle_ = nullptr;
  io_.reset();
  if (wake_ != nullptr) CloseHandle(AsHandle(wake_));
  wake_ = nullptr;
}

}  // namespace qel
