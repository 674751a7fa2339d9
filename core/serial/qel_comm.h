#pragma once
// CQELCOMM: the one object that owns the serial port. It holds the port, the
// reader thread that moves bytes into the receive ring, the blocking read that
// consumers use, text writes, and the block protocol (frames and device
// commands) that runs over the same port.
//
// The port part is implemented in core/serial/, the frame layer and the device
// commands in core/protocol/.
//
// Threads: the reader thread is the ring's only writer. Exactly one consumer
// reads the ring at a time (the display thread in terminal mode, a service
// operation otherwise). Flags shared between threads are atomics; the ring
// positions are published with release and read with acquire.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/serial/port_backend.h"
#include "core/serial/wake_signal.h"

namespace qel {

class Profile;
class ServiceUi;

// How the blocking read waits for bytes. The real one sleeps on the reader's
// wake-up for at most the given time; tests substitute a fake that counts.
class ReadWaiter {
 public:
  virtual ~ReadWaiter() = default;
  // Waits up to `ms` milliseconds, returning early when `wake` is signalled.
  virtual void Wait(int ms) = 0;
};

class CQELCOMM {
 public:
  static constexpr size_t kBufferSize = 1031;    // every channel buffer
  static constexpr size_t kMaxPayload = 1024;    // largest block payload
  static constexpr int kEmptyPollBudget = 1000;  // empty polls of one read
  static constexpr int kPollMs = 10;             // one empty poll
  static constexpr int kWriteTimeoutMs = 5000;

  // The profile supplies "View"/"AnsiOff" at every text send and the "Ports"
  // mapping of COMn to a device path; the user interface shows the channel's
  // messages and is pumped while a read waits.
  CQELCOMM(Profile& profile, ServiceUi& ui);
  virtual ~CQELCOMM();
  CQELCOMM(const CQELCOMM&) = delete;
  CQELCOMM& operator=(const CQELCOMM&) = delete;

  void SetUi(ServiceUi& ui);

  // --- port naming and configuration (change only while closed) ---
  void SetPortSettings(std::string_view settings);
  std::string GetPortSettings() const;
  void SetPortNumber(short number);
  short GetPortNumber() const;
  void SetFlowControl(int choice);
  int GetFlowControl() const;
  void SetOutBufSize(int size);  // accepted and ignored
  // A device path (or "demo") that overrides the port number; empty to use
  // the port number again.
  void SetDevice(std::string_view device);
  // The device the next open uses: the override, else profile "Ports"/"COMn",
  // else the platform's name for COMn.
  std::string DevicePath() const;

  // --- open / close ---
  void SetPortOpen(bool open);
  bool IsPortOpen() const;
  // False once the reader has ended with a fatal read error (the device went
  // away) or the port is closed.
  bool ReaderAlive() const { return readerAlive_.load(); }
  // Line errors the port reported since the last call (LineError bits), with
  // kLineErrorReadFailed when the reader ended with a fatal read error.
  unsigned TakeLineErrors();
  // The open port's power switch (the simulated board has one), or null
  // while the port is closed or when the device has none. GUI thread; valid
  // until the port closes.
  PowerSwitch* GetPowerSwitch() const;

  // --- receive ---
  bool HasReceivedData() const;
  // Bytes in the ring now (at most kBufferSize - 1); a read of that many does
  // not wait.
  size_t ReceivedCount() const;
  // Sleeps on the reader's wake-up until at least one byte is in the ring,
  // `timeoutMs` passes, an abort request is raised (or is pending), the port
  // closes or InterruptReceivedDataWait is called. Returns HasReceivedData().
  // It takes nothing out of the ring, so it may run beside a consumer's read.
  bool WaitForReceivedData(int timeoutMs);
  // Ends a WaitForReceivedData in progress, or else the next one at once, so
  // a wake-up given between a caller's last check and its wait is not lost.
  void InterruptReceivedDataWait();
  // Takes `count` bytes out of the ring into the receive area (from index 0).
  bool ReadBytes(int count, bool wait);
  // Reads one byte. Returns false (and takes nothing) when the read failed,
  // for instance because an abort request was pending: the request is then
  // cleared and the byte stays in the ring.
  bool ReadByte(uint8_t* byte);
  const uint8_t* ReceiveArea() const { return receiveArea_; }

  // --- flags shared with the user interface ---
  // Raising the request also wakes a read that waits for bytes.
  void SetAbortRequest(bool on);
  bool AbortRequested() const { return abortRequest_.load(); }
  void SetNoTimeout(bool on) { noTimeout_.store(on); }
  bool NoTimeout() const { return noTimeout_.load(); }
  void SetEraseLength(uint32_t length) { eraseLength_ = length; }
  uint32_t GetEraseLength() const { return eraseLength_; }

  // --- send ---
  // Writes a text (converted to the OEM code page when "View"/"AnsiOff" is
  // non-zero or absent). Returns 0 on success, 1 on failure.
  int WriteText(std::string_view text);

  // --- block protocol: frame layer ---
  static uint16_t SwapBytes(uint16_t word) {
    return static_cast<uint16_t>((word << 8) | (word >> 8));
  }
  void SetPayload(int length, const uint8_t* data);
  uint32_t BlockChecksum(const uint8_t* payload) const;
  int SendBlock();
  // Reads one frame. The payload goes to `destination` (at most
  // `destinationSize` bytes stored; the rest is read and checked but not
  // stored) or, when `destination` is null, to the packet buffer.
  int ReceiveBlock(uint8_t* destination = nullptr, size_t destinationSize = 0);

  // --- block protocol: device commands (0 success, 1 failure) ---
  int EnterBlockMode();
  int LeaveBlockMode(bool reset);
  int EraseFlashMem();
  int GetFlashMemStatus(int* status);
  int ProgramBlock(int blockNumber, int length, const uint8_t* data);
  int ProgramFirstBlock(int parameter, int length, const uint8_t* data);
  int FinishSecureDownload(int blockCount, int length, const uint8_t* data);
  int ReadProgramResult(int* result);
  int GetWindowInfo(int* window, int* width, int* height, int* format);
  int GetWindowRow(int row, uint8_t* buffer, size_t bufferSize);
  int GetPalette(uint8_t* buffer, size_t bufferSize);
  int SetCommandOutput(int value);

  // The packet buffer, for tests and the protocol code.
  uint8_t* PacketBuffer() { return packet_; }
  const uint8_t* PacketBuffer() const { return packet_; }

  // Replaces how the blocking read waits (tests); null restores the default.
  void SetReadWaiter(ReadWaiter* waiter);

 protected:
  // Writes raw bytes to the port with the 5-second time-out, showing the
  // channel's write messages on failure. Returns 0 on success, 1 on failure.
  int WritePort(const uint8_t* data, size_t length);

 private:
  void ReaderLoop();
  void ReaderFailed(int error);
  void WaitForData(int ms, size_t wanted);
  void WaitForRoom();
  void WakeConsumer();
  void WakeDataWaiter();
  void WakeReader();
  void StopReader();

  Profile& profile_;
  std::atomic<ServiceUi*> ui_;

  uint8_t receiveArea_[kBufferSize] = {};
  uint8_t ring_[kBufferSize] = {};
  std::atomic<bool> abortRequest_{false};
  std::atomic<bool> noTimeout_{false};
  uint32_t eraseLength_ = 0;
  uint8_t packet_[kBufferSize] = {};

  std::string settings_ = "9600,n,8,1";
  short portNumber_ = 1;
  int flowControl_ = 0;
  std::string deviceOverride_;

  std::unique_ptr<PortBackend> port_;  // null while closed
  std::atomic<bool> portOpen_{false};
  std::thread reader_;
  std::atomic<bool> readerRun_{false};
  std::atomic<bool> readerAlive_{false};
  std::atomic<size_t> writePos_{0};
  std::atomic<size_t> readPos_{0};
  std::atomic<unsigned> lineErrors_{0};

  // Wake-ups between the reader and a consumer. A consumer waiting in
  // ReadBytes posts how many bytes it wants and sleeps on `dataReady_`; the
  // reader releases it once that many are in the ring (an abort releases it
  // too). A reader stopped at a full ring raises `readerWaiting_` and sleeps
  // on `roomReady_` until a consumer frees enough room or closing stops it.
  // Each side raises its flag before it looks at the ring a last time, so a
  // wake-up is never lost; a stale one only costs the sleeper a second look.
  WakeSignal dataReady_;
  WakeSignal roomReady_;
  std::atomic<size_t> consumerWants_{0};  // 0: no consumer waits
  std::atomic<bool> readerWaiting_{false};
  std::atomic<ReadWaiter*> waiter_{nullptr};

  // WaitForReceivedData has its own wake-up, apart from the consumer's: it
  // raises `dataWaiter_` before each last look and sleeps on `anyData_`;
  // whoever clears the flag posts one wake-up.
  WakeSignal anyData_;
  std::atomic<bool> dataWaiter_{false};
  std::atomic<bool> dataWaitInterrupted_{false};
};

}  // namespace qel
