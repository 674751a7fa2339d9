#pragma once
// CQELCOMM: the one object that owns the serial port, as callers see it. It
// is composed of two parts, each usable and testable without the other:
//   - the serial channel (core/serial/serial_channel.h): port, reader thread,
//     receive ring, waits, text send;
//   - the block protocol (core/protocol/block_protocol.h): frames and device
//     commands, running on the channel as its byte stream.
// The operations that callers use forward to one of them; the rest (the
// frame layer's single steps, the ring's tuning) is reached through
// Channel() and Protocol(). The device commands answer 0 or 1;
// LastProtocolError() tells why the last one failed. The texts shown for a
// failure come from ProtocolErrorText, the one place that maps causes to
// texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/protocol/block_protocol.h"
#include "core/protocol/protocol_error.h"
#include "core/serial/read_waiter.h"
#include "core/serial/serial_channel.h"

namespace qel {

class Profile;
class ServiceUi;

class CQELCOMM {
 public:
  static constexpr size_t kBufferSize = SerialChannel::kBufferSize;  // receive area, packet
  static constexpr size_t kMaxPayload = block::kMaxPayload;          // largest block payload

  CQELCOMM(Profile& profile, ServiceUi& ui);
  virtual ~CQELCOMM();
  CQELCOMM(const CQELCOMM&) = delete;
  CQELCOMM& operator=(const CQELCOMM&) = delete;

  void SetUi(ServiceUi& ui) { channel_.SetUi(ui); }

  // The two parts.
  SerialChannel& Channel() { return channel_; }
  BlockProtocol& Protocol() { return protocol_; }

  // --- port naming and configuration (change only while closed) ---
  void SetPortSettings(std::string_view settings) { channel_.SetPortSettings(settings); }
  std::string GetPortSettings() const { return channel_.GetPortSettings(); }
  void SetPortNumber(short number) { channel_.SetPortNumber(number); }
  short GetPortNumber() const { return channel_.GetPortNumber(); }
  void SetFlowControl(int choice) { channel_.SetFlowControl(choice); }
  int GetFlowControl() const { return channel_.GetFlowControl(); }
  // A device path (or "demo") that overrides the port number; empty to use
  // the port number again.
  void SetDevice(std::string_view device) { channel_.SetDevice(device); }
  // The device the next open uses: the override, else profile "Ports"/"COMn",
  // else the platform's name for COMn.
  std::string DevicePath() const { return channel_.DevicePath(); }
  // The override of SetDevice; empty when the port number decides.
  const std::string& DeviceOverride() const { return channel_.DeviceOverride(); }

  // --- open / close ---
  void SetPortOpen(bool open) { channel_.SetPortOpen(open); }
  bool IsPortOpen() const { return channel_.IsPortOpen(); }
  // True once the reader ended with its fatal read error (the device went
  // away), until the port is closed: every read and wait then fails at once.
  bool PortLost() const { return channel_.PortLost(); }
  // The system error code of the last failed open (0 after a good one), and
  // the line that names the device and the reason (empty after a good one).
  int OpenError() const { return channel_.OpenError(); }
  std::string OpenErrorText() const { return channel_.OpenErrorText(); }
  // The system error code of the read that ended the reader (0 while the
  // port is not lost).
  int ReadError() const { return channel_.ReadError(); }
  // The code of the line settings the last open could not apply (0 when
  // applied), and the line naming the setting and the cause (may be empty).
  int ConfigureError() const { return channel_.ConfigureError(); }
  const std::string& ConfigureErrorText() const { return channel_.ConfigureErrorText(); }
  // Adds the device and the system's reason to the message of a failed open.
  void SetOpenErrorDetail(bool on) { channel_.SetOpenErrorDetail(on); }
  // Off: a failed open and refused settings are not told by the channel;
  // the caller words them from the reason returned.
  void SetOpenFailuresTold(bool on) { channel_.SetOpenFailuresTold(on); }
  // Line errors the port reported since the last call (LineError bits), with
  // kLineErrorReadFailed when the reader ended with a fatal read error.
  unsigned TakeLineErrors() { return channel_.TakeLineErrors(); }
  // The open port's power switch (the simulated board has one), or null
  // while the port is closed or when the device has none. GUI thread; valid
  // until the port closes.
  PowerSwitch* GetPowerSwitch() const { return channel_.GetPowerSwitch(); }

  // --- receive ---
  bool HasReceivedData() const { return channel_.HasReceivedData(); }
  // Bytes in the ring now; a read of that many (bounded to 1030) does not
  // wait.
  size_t ReceivedCount() const { return channel_.ReceivedCount(); }
  // Sleeps on the reader's wake-up until at least one byte is in the ring,
  // `timeoutMs` passes (negative: no limit), the port closes or is lost,
  // InterruptReceivedDataWait is called or, with `endOnAbort`, an abort
  // request is raised (or is pending). Returns HasReceivedData(). It takes
  // nothing out of the ring, so it may run beside a consumer's read. One
  // thread at a time: a second sleeper could take the first one's wake-up.
  bool WaitForReceivedData(int timeoutMs, bool endOnAbort = true) {
    return channel_.WaitForReceivedData(timeoutMs, endOnAbort);
  }
  // Ends a WaitForReceivedData in progress, or else the next one at once, so
  // a wake-up given between a caller's last check and its wait is not lost.
  void InterruptReceivedDataWait() { channel_.InterruptReceivedDataWait(); }
  // Takes `count` bytes out of the ring into the receive area (from index 0).
  bool ReadBytes(int count, bool wait) { return channel_.ReadBytes(count, wait); }
  // Reads one byte. Returns false (and takes nothing) when the read failed,
  // for instance because an abort request was pending: the request is then
  // cleared and the byte stays in the ring.
  bool ReadByte(uint8_t* byte) { return channel_.ReadByte(byte); }
  const uint8_t* ReceiveArea() const { return channel_.ReceiveArea(); }

  // --- flags shared with the user interface ---
  // Raising the request also wakes a read that waits for bytes.
  void SetAbortRequest(bool on) { channel_.SetAbortRequest(on); }
  bool AbortRequested() const { return channel_.AbortRequested(); }
  // How often the abort request has been raised so far.
  unsigned AbortRaises() const { return channel_.AbortRaises(); }
  void SetNoTimeout(bool on) { channel_.SetNoTimeout(on); }
  bool NoTimeout() const { return channel_.NoTimeout(); }

  // --- send ---
  // Writes a text (converted to the OEM code page when "View"/"AnsiOff" is
  // non-zero or absent). Returns 0 on success, 1 on failure.
  int WriteText(std::string_view text) { return channel_.WriteText(text); }
  bool SendBreak() { return channel_.SendBreak(); }

  // --- block protocol: device commands (0 success, 1 failure) ---
  int EnterBlockMode() { return protocol_.EnterBlockMode(); }
  int LeaveBlockMode(bool reset) { return protocol_.LeaveBlockMode(reset); }
  // The erase request for `length` bytes (the flash operations hold the
  // length); 0 sends nothing and fails.
  int EraseFlashMem(uint32_t length) { return protocol_.EraseFlashMem(length); }
  int GetFlashMemStatus(int* status) { return protocol_.GetFlashMemStatus(status); }
  int ProgramBlock(int blockNumber, int length, const uint8_t* data) {
    return protocol_.ProgramBlock(blockNumber, length, data);
  }
  int ProgramFirstBlock(int parameter, int length, const uint8_t* data) {
    return protocol_.ProgramFirstBlock(parameter, length, data);
  }
  int FinishSecureDownload(int blockCount, int length, const uint8_t* data) {
    return protocol_.FinishSecureDownload(blockCount, length, data);
  }
  int ReadProgramResult(int* result) { return protocol_.ReadProgramResult(result); }
  int GetWindowInfo(int* window, int* width, int* height, int* format) {
    return protocol_.GetWindowInfo(window, width, height, format);
  }
  int GetWindowRow(int row, uint8_t* buffer, size_t bufferSize) {
    return protocol_.GetWindowRow(row, buffer, bufferSize);
  }
  int GetPalette(uint8_t* buffer, size_t bufferSize) {
    return protocol_.GetPalette(buffer, bufferSize);
  }
  int SetCommandOutput(int value) { return protocol_.SetCommandOutput(value); }
  // Why the last block transfer or device command failed (None after a
  // success).
  ProtocolError LastProtocolError() const { return protocol_.LastError(); }

  // Replaces how the blocking read waits (tests); null restores the default.
  void SetReadWaiter(ReadWaiter* waiter) { channel_.SetReadWaiter(waiter); }
  ReadWaiter* GetReadWaiter() const { return channel_.GetReadWaiter(); }

 private:
  SerialChannel channel_;
  BlockProtocol protocol_;
};

}  // namespace qel
