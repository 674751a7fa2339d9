#pragma once
// The serial channel: the port back-end, the reader thread that moves bytes
// into the receive ring, the blocking read that consumers use, and text
// writes. It is the byte stream the block protocol runs on.
//
// Threads: the reader thread is the ring's only writer. Exactly one consumer
// reads the ring at a time (the display thread in terminal mode, a service
// operation otherwise). Flags shared between threads are atomics; the ring
// positions are published with release and read with acquire.
//
// The ring holds far more than one frame, so the reader keeps taking bytes
// while a consumer is busy; every read still takes at most 1030 bytes into
// the 1031-byte receive area. Nothing on the receive path allocates.
//
// A port that does not open gets no reader; its message names the system's
// error code.
//
// When the reader ends with its fatal error (the device went away), the port
// is lost: every read and wait that would wait for more bytes ends at once
// as a failure until the port is closed.
//
// Direct receive: a consumer that waits on the port beside descriptors of
// its own (the command-line terminal) may stop the reader thread and take
// the port's bytes on its own thread, with no hand-off through the ring;
// ending it starts the reader again, for the operations that read the ring.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/protocol/byte_stream.h"
#include "core/serial/port_backend.h"
#include "core/serial/read_waiter.h"
#include "core/serial/receive_ring.h"
#include "core/serial/wake_signal.h"

namespace qel {

class Profile;
class ServiceUi;

class SerialChannel : public ByteStream {
 public:
  static constexpr size_t kBufferSize = 1031;  // receive area; bound of one read
  static constexpr size_t kRingSize = ReceiveRing::kSize;
  static constexpr int kEmptyPollBudget = 1000;  // empty polls of one read
  static constexpr int kPollMs = 10;             // one empty poll
  static constexpr int kWriteTimeoutMs = 5000;

  // The profile supplies "View"/"AnsiOff" at every text send and the "Ports"
  // mapping of COMn to a device path; the user interface shows the channel's
  // messages and is pumped while a read waits.
  SerialChannel(Profile& profile, ServiceUi& ui);
  ~SerialChannel() override;
  SerialChannel(const SerialChannel&) = delete;
  SerialChannel& operator=(const SerialChannel&) = delete;

  void SetUi(ServiceUi& ui);
  ServiceUi& Ui() const { return *ui_.load(); }

  // --- port naming and configuration (change only while closed) ---
  void SetPortSettings(std::string_view settings);
  std::string GetPortSettings() const;
  void SetPortNumber(short number);
  short GetPortNumber() const;
  void SetFlowControl(int choice);
  int GetFlowControl() const;
  void SetDevice(std::string_view device);
  std::string DevicePath() const;
  const std::string& DeviceOverride() const { return deviceOverride_; }

  // --- open / close ---
  void SetPortOpen(bool open);
  bool IsPortOpen() const;
  // True once the device has gone, until the port is closed or opened
  // again: the reader ended with its fatal read error, or a write failed
  // as only a device that is gone fails (IsDeviceGoneError), whichever came
  // first.
  bool PortLost() const { return portLost_.load(); }
  // The system error code of the last failed open (0 after a good one).
  int OpenError() const { return openError_; }
  // The system error code of the read or write that ended the line (0 while
  // the port is not lost).
  int ReadError() const { return readError_.load(); }
  // The code of the line settings the last open could not apply (0 when
  // they were applied), and a line that names the device, the setting and
  // the cause where the back-end says more than the code (else empty). The
  // port is open then, at the device's previous (or the server's) settings.
  int ConfigureError() const { return configureError_; }
  const std::string& ConfigureErrorText() const { return configureErrorText_; }
  // With this on, the message of a failed open names the device and the
  // system's reason on a line of its own, and that of settings a back-end
  // refused names the setting and the cause (for a window's message box;
  // the command line prints that line itself).
  void SetOpenErrorDetail(bool on) { openErrorDetail_ = on; }
  // With this off the channel tells nothing when a device does not open or
  // refuses its line settings: the caller words the failure once, from the
  // reason the channel returns (OpenErrorText, ConfigureError and
  // ConfigureErrorText). On by default.
  void SetOpenFailuresTold(bool on) { openFailuresTold_ = on; }
  // The last failed open's device and the system's reason, with what to do
  // about it where there is something (DescribeOpenError); empty after a
  // good one.
  std::string OpenErrorText() const;
  unsigned TakeLineErrors();
  PowerSwitch* GetPowerSwitch() const;

  // --- receive ---
  bool HasReceivedData() const;
  // Bytes in the ring now; a read of that many (bounded to 1030) does not
  // wait.
  size_t ReceivedCount() const;
  // Sleeps on the reader's wake-up until at least one byte is in the ring,
  // `timeoutMs` passes (negative: no limit), the port closes or is lost,
  // InterruptReceivedDataWait is called or, with `endOnAbort`, an abort
  // request is raised (or is pending). Returns HasReceivedData(). One thread
  // at a time: a second sleeper could take the first one's wake-up.
  bool WaitForReceivedData(int timeoutMs, bool endOnAbort = true);
  void InterruptReceivedDataWait();
  bool ReadBytes(int count, bool wait);
  bool ReadByte(uint8_t* byte);
  // Reads and drops what comes until the line has been quiet for
  // `quietPolls` empty polls in a row, kMaxDropped bytes were dropped (a
  // board that never stops talking), the port is gone or `stop` says so
  // (asked before each read). Terminal text left on the line (a banner when
  // the port opened) would otherwise be taken for the answer to a request.
  static constexpr int kQuietPolls = 10;
  static constexpr int kMaxDropped = 64 * 1024;
  void DropUntilQuiet(int quietPolls = kQuietPolls, const std::function<bool()>& stop = {});
  const uint8_t* ReceiveArea() const { return receiveArea_; }

  // --- direct receive (see the top of the file) ---
  // Stops the reader thread; from now on the caller's thread takes the bytes
  // with ReceiveDirect. False, and nothing changes, when the port is closed
  // or lost or its back-end has no descriptor to wait on.
  bool BeginDirectReceive();
  // Starts the reader thread again (the ring takes the bytes); nothing
  // happens outside direct receive. Closing the port ends it too.
  void EndDirectReceive();
  bool DirectReceive() const { return direct_; }
  // The descriptor to poll (POLLIN) for the port's bytes; -1 outside direct
  // receive.
  int DirectFd() const;
  // Takes up to `max` bytes without waiting: what the ring still holds
  // first, then the port's. `revents` are the events the caller's poll saw
  // on DirectFd (0 when it did not poll). Returns the number of bytes (0:
  // nothing there), or -1 when the port is lost: a failed read ends the
  // line as the reader's fatal error does, message included.
  long ReceiveDirect(uint8_t* buffer, size_t max, short revents);

  // --- flags shared with the user interface ---
  void SetAbortRequest(bool on);
  bool AbortRequested() const { return abortRequest_.load(); }
  // How often the abort request has been raised since the channel was made;
  // a caller compares two readings to learn whether a stop came between.
  unsigned AbortRaises() const { return abortRaises_.load(); }
  void SetNoTimeout(bool on) { noTimeout_.store(on); }
  bool NoTimeout() const { return noTimeout_.load(); }

  // --- send ---
  // Writes a text (converted to the OEM code page when "View"/"AnsiOff" is
  // non-zero or absent), showing the write's message on failure. Returns 0
  // on success, 1 on failure.
  int WriteText(std::string_view text);
  // Sends a break on the line; false when the port is closed or its device
  // cannot send one.
  bool SendBreak();
  // Shows the message of a failed write (ProtocolErrorText), if it has one.
  void Report(ProtocolError error);

  // --- the byte stream of the block protocol ---
  ProtocolError ReadExactly(size_t count, const uint8_t** data) override;
  void DiscardInput() override;
  ProtocolError Write(const uint8_t* data, size_t length) override;
  bool CancelPending() const override { return AbortRequested(); }
  void ClearCancel() override { SetAbortRequest(false); }

  // Replaces how the blocking read waits (tests); null restores the default.
  void SetReadWaiter(ReadWaiter* waiter);
  ReadWaiter* GetReadWaiter() const { return waiter_.load(); }

 private:
  // The blocking read: takes `count` bytes into the receive area.
  ProtocolError Take(int count, bool wait);
  void ReaderLoop();
  void ReaderFailed(int error);
  // Ends the line for the device's loss with its cause: every wait ends and
  // PortLost() is true. False when the line had already ended so.
  bool LoseLine(int error);
  void WaitForData(int ms, size_t wanted);
  void WaitForRoom();
  void WakeConsumer();
  void WakeDataWaiter();
  void WakeReader();
  void StopReader();
  void StartReader();

  Profile& profile_;
  std::atomic<ServiceUi*> ui_;

  uint8_t receiveArea_[kBufferSize] = {};
  std::atomic<bool> abortRequest_{false};
  std::atomic<unsigned> abortRaises_{0};
  std::atomic<bool> noTimeout_{false};

  std::string settings_ = "9600,n,8,1";
  short portNumber_ = 1;
  int flowControl_ = 0;
  std::string deviceOverride_;

  std::unique_ptr<PortBackend> port_;  // null while closed
  std::atomic<bool> portOpen_{false};
  std::atomic<bool> portLost_{false};
  int openError_ = 0;
  int configureError_ = 0;
  std::string configureErrorText_;
  std::atomic<int> readError_{0};
  std::atomic<int> writeError_{0};  // of the last failed write
  bool openErrorDetail_ = false;
  bool openFailuresTold_ = true;
  std::thread reader_;
  std::atomic<bool> readerRun_{false};
  bool direct_ = false;  // the reader is stopped for direct receive
  std::atomic<unsigned> lineErrors_{0};

  // Wake-ups between the reader and a consumer. A consumer waiting in
  // ReadBytes posts how many bytes it wants and sleeps on `dataReady_`; the
  // reader releases it once that many are in the ring (an abort or a lost
  // port releases it too). A reader stopped at a full ring raises
  // `readerWaiting_` and sleeps on `roomReady_` until a consumer frees enough
  // room or closing stops it. Each side raises its flag before it looks at
  // the ring a last time, so a wake-up is never lost; a stale one only costs
  // the sleeper a second look.
  WakeSignal dataReady_;
  WakeSignal roomReady_;
  std::atomic<size_t> consumerWants_{0};  // 0: no consumer waits
  std::atomic<bool> readerWaiting_{false};
  std::atomic<ReadWaiter*> waiter_{nullptr};

  // The back-end a Write is using, so that raising the abort request can end
  // its wait for room; `writeInterrupted_` tells the write it was ended so.
  std::mutex writeMutex_;
  PortBackend* writing_ = nullptr;
  bool writeInterrupted_ = false;
  std::mutex lossMutex_;  // orders the reader's and a write's LoseLine

  // WaitForReceivedData has its own wake-up, apart from the consumer's: it
  // raises `dataWaiter_` before each last look and sleeps on `anyData_`;
  // whoever clears the flag posts one wake-up.
  WakeSignal anyData_;
  std::atomic<bool> dataWaiter_{false};
  std::atomic<bool> dataWaitInterrupted_{false};

  // Last: the ring is large and nothing else should sit behind it.
  ReceiveRing ring_;
};

}  // namespace qel
