/*
 * Synchronous Win32 back-end: the COM device is opened for sole use without overlapped I/O, so
 * ReadFile and WriteFile block their thread within the port's time-outs. Reads return at once with
 * what is queued, and WaitReadable sleeps at most a millisecond on the event Interrupt sets.
 * Writes use a 5-second time-out unless the caller names another. Open comes first; Close may be
 * repeated.
 */
#include "core/serial/win32_port.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qel {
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
  // With a zero multiplier this constant alone bounds a write, whatever its length: 5000 gives any
  // WriteFile 5 seconds.
  t.WriteTotalTimeoutConstant = static_cast<DWORD>(writeTimeoutMs);
  return SetCommTimeouts(h, &t) ? 0 : static_cast<int>(GetLastError());
}

constexpr int kDefaultWriteTimeoutMs = 5000;

}  // namespace

Win32Port::~Win32Port() {
  Close();
}

int Win32Port::Open(const std::string& device) {
  // Closing first lets Open run again on an open port without leaking its handle or event.
  Close();
  HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_SYSTEM, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  handle_ = h;
  // Auto-reset: an Interrupt stays pending until one wait consumes it, so a wake-up posted before
  // the wait is not lost.
  wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetTimeouts(h, kDefaultWriteTimeoutMs);
  return 0;
}

int Win32Port::Configure(const PortSettings& settings, FlowControl flow) {
  if (!Valid(handle_)) return ERROR_INVALID_HANDLE;
  HANDLE h = AsHandle(handle_);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starting from the current state keeps what a setting leaves empty: with only a baud rate,
  // parity, data and stop bits stay as they were.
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
  // None holds RTS off, XonXoff holds it on, and Rts or XonRts let the driver raise and lower it
  // as its receive buffer fills.
  dcb.fRtsControl = rts ? RTS_CONTROL_HANDSHAKE
                        : (flow == FlowControl::None ? RTS_CONTROL_DISABLE : RTS_CONTROL_ENABLE);
  dcb.EofChar = 0x1A;
  if (!SetCommState(h, &dcb)) return static_cast<int>(GetLastError());
  return SetTimeouts(h, kDefaultWriteTimeoutMs);
}

long Win32Port::Read(uint8_t* buffer, size_t max, int* error) {
  if (!Valid(handle_)) {
    *error = ERROR_INVALID_HANDLE;
    return -1;
  }
  DWORD got = 0;
  // The MAXDWORD interval time-out makes this return at once, with 0 bytes when nothing is queued,
  // which is not an error.
  if (!ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(max), &got, nullptr)) {
    *error = static_cast<int>(GetLastError());
    return -1;
  }
  return static_cast<long>(got);
}

void Win32Port::WaitReadable(int timeoutMs) {
  // Synchronous COM handles cannot wait for bytes and for a wake-up at once,
  // so the reader looks again every millisecond; Interrupt() ends it early.
  DWORD ms = timeoutMs < 0 || timeoutMs > 1 ? 1 : static_cast<DWORD>(timeoutMs);
  // A negative or larger time-out waits 1 ms and 0 only polls: timeoutMs 500 sleeps 1 ms, so
  // callers loop and read again.
  if (wake_ != nullptr) {
    WaitForSingleObject(AsHandle(wake_), ms);
  } else {
    Sleep(ms);
  }
}

void Win32Port::Interrupt() {
  if (wake_ != nullptr) SetEvent(AsHandle(wake_));
}

long Win32Port::Write(const uint8_t* data, size_t length, int timeoutMs, int* error) {
  if (!Valid(handle_)) {
    *error = ERROR_INVALID_HANDLE;
    return -1;
  }
  HANDLE h = AsHandle(handle_);
  if (timeoutMs != kDefaultWriteTimeoutMs) SetTimeouts(h, timeoutMs);
  DWORD written = 0;
  BOOL ok = WriteFile(h, data, static_cast<DWORD>(length), &written, nullptr);
  // The error is taken before SetTimeouts runs, since restoring the time-outs could overwrite the
  // last-error value.
  int lastError = ok ? 0 : static_cast<int>(GetLastError());
  if (timeoutMs != kDefaultWriteTimeoutMs) SetTimeouts(h, kDefaultWriteTimeoutMs);
  if (!ok) {
    *error = lastError;
    return -1;
  }
  return static_cast<long>(written);
}

unsigned Win32Port::TakeLineErrors() {
  if (!Valid(handle_)) return 0;
  DWORD errors = 0;
  // ClearCommError also resets the port's error flags, so each error is reported by one call only.
  if (!ClearCommError(AsHandle(handle_), &errors, nullptr)) return 0;
  unsigned bits = 0;
  if (errors & CE_FRAME) bits |= kLineErrorFraming;
  if (errors & CE_RXPARITY) bits |= kLineErrorParity;
  if (errors & (CE_OVERRUN | CE_RXOVER)) bits |= kLineErrorOverrun;
  if (errors & CE_BREAK) bits |= kLineErrorBreak;
  return bits;
}

void Win32Port::Close() {
  // Both handles end null, so a second Close, or the destructor after Close, does nothing.
  if (Valid(handle_)) CloseHandle(AsHandle(handle_));
  handle_ = nullptr;
  if (wake_ != nullptr) CloseHandle(AsHandle(wake_));
  wake_ = nullptr;
}

}  // namespace qel
