#include "core/serial/serial_channel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/app/port_settings.h"
#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/app/trace.h"
#include "core/serial/code_page.h"
#include "core/serial/open_error.h"

namespace qel {
namespace {

constexpr size_t kMaxRead = SerialChannel::kBufferSize - 1;  // largest single read

#ifdef _WIN32
constexpr int kNoPortError = 6;  // ERROR_INVALID_HANDLE
#else
constexpr int kNoPortError = EBADF;
#endif

std::string Format(const char* format, int code) {
  char text[128];
  std::snprintf(text, sizeof text, format, code);
  return text;
}

// A reader stopped at a full ring goes on once this much room is free (or a
// consumer waits), so a consumer taking single bytes does not wake it for
// every one.
constexpr size_t kRefill = 4096;

}  // namespace

SerialChannel::SerialChannel(Profile& profile, ServiceUi& ui) : profile_(profile), ui_(&ui) {}

SerialChannel::~SerialChannel() {
  if (port_ || reader_.joinable()) SetPortOpen(false);
}

void SerialChannel::SetUi(ServiceUi& ui) {
  ui_.store(&ui);
}

// ---------------------------------------------------------------------------
// Naming and configuration

void SerialChannel::SetPortSettings(std::string_view settings) {
  settings_.assign(settings);
}
std::string SerialChannel::GetPortSettings() const {
  return settings_;
}
void SerialChannel::SetPortNumber(short number) {
  portNumber_ = number;
}
short SerialChannel::GetPortNumber() const {
  return portNumber_;
}
void SerialChannel::SetFlowControl(int choice) {
  flowControl_ = choice;
}
int SerialChannel::GetFlowControl() const {
  return flowControl_;
}
void SerialChannel::SetDevice(std::string_view device) {
  deviceOverride_.assign(device);
}

std::string SerialChannel::DevicePath() const {
  if (!deviceOverride_.empty()) return deviceOverride_;
  const std::string key = "COM" + std::to_string(portNumber_);
  std::string mapped = profile_.GetProfileStringA("Ports", key, "");
  if (!mapped.empty()) return mapped;
#ifdef _WIN32
  return "\\\\.\\" + key;
#else
  return "/dev/ttyS" + std::to_string(portNumber_ - 1);
#endif
}

// ---------------------------------------------------------------------------
// Open and close

void SerialChannel::SetPortOpen(bool open) {
  if (open) {
    Trace("CQELCOMM: +SetPortOpen\r\n");
    if (port_) return;  // already open
    // A reader that ended on its own (failed open, fatal read error) is
    // collected before the next one starts.
    StopReader();

    const std::string device = DevicePath();
    std::unique_ptr<PortBackend> port = CreatePortBackend(device);
    int error = port->Open(device);
    openError_ = error;
    configureError_ = 0;
    configureErrorText_.clear();
    if (error != 0) {
      if (openFailuresTold_) {
        std::string text = OpenFailureText(device, error);
        if (openErrorDetail_) text += "\n" + DescribeOpenError(device, error);
        ui_.load()->Tell(text, Icon::Warning);
      }
      // No reader for a port that is not there: its read error would only
      // hide the reason just given.
      return;
    }
    // A string the parser rejects still applies the fields read before the
    // fault; the rest keep the port's values. No message of its own.
    PortSettings settings;
    ParsePortSettings(settings_, &settings);
    error = port->Configure(settings, static_cast<FlowControl>(flowControl_ & 3));
    if (error != 0) {
      // A back-end that can name the setting and the cause does so in place
      // of the bare code: on a line of its own with the open's detail (a
      // window's message box), else the caller names it (ConfigureErrorText).
      configureError_ = error;
      configureErrorText_ = port->ConfigureErrorText();
      std::string text = "ComPort settings not appropriate.";
      if (configureErrorText_.empty()) {
        text += Format("\nSee error message: %d.", error);
      } else if (openErrorDetail_) {
        text += "\n" + configureErrorText_;
      }
      if (openFailuresTold_) ui_.load()->Tell(text, Icon::Warning);
    }
    port_ = std::move(port);
    portOpen_.store(true);

    ring_.Reset();
    portLost_.store(false);
    readError_.store(0);
    StartReader();
    Trace("CQELCOMM: -SetPortOpen\r\n");
  } else {
    Trace("CQELCOMM: +SetPortOpen\r\n");
    StopReader();
    direct_ = false;
    if (port_) {
      port_->Close();
      port_.reset();
    }
    portOpen_.store(false);
    portLost_.store(false);
    WakeDataWaiter();
    Trace("CQELCOMM: -SetPortOpen\r\n");
  }
}

std::string SerialChannel::OpenErrorText() const {
  return openError_ == 0 ? std::string() : DescribeOpenError(DevicePath(), openError_);
}

void SerialChannel::StopReader() {
  readerRun_.store(false);
  if (port_) port_->Interrupt();
  roomReady_.Post();
  if (reader_.joinable()) reader_.join();
}

void SerialChannel::StartReader() {
  readerRun_.store(true);
  reader_ = std::thread(&SerialChannel::ReaderLoop, this);
}

bool SerialChannel::IsPortOpen() const {
  return portOpen_.load();
}

PowerSwitch* SerialChannel::GetPowerSwitch() const {
  return port_ ? port_->GetPowerSwitch() : nullptr;
}

unsigned SerialChannel::TakeLineErrors() {
  return lineErrors_.exchange(0);
}

// ---------------------------------------------------------------------------
// Reader thread

void SerialChannel::ReaderLoop() {
  PortBackend* port = port_.get();
  if (port == nullptr) {
    ReaderFailed(kNoPortError);
    return;
  }
  while (readerRun_.load(std::memory_order_acquire)) {
    // A single read never crosses the end of the ring.
    uint8_t* at = nullptr;
    const size_t room = ring_.WriteSpan(&at);
    if (room == 0) {
      WaitForRoom();
      continue;
    }
    int error = 0;
    long n = port->Read(at, room, &error);
    if (n < 0) {
      ReaderFailed(error);
      return;
    }
    if (n == 0) {
      port->WaitReadable(-1);
      continue;
    }
    // The read's line errors are recorded before its bytes are published:
    // whoever the bytes wake finds them.
    if (unsigned errors = port->TakeLineErrors()) lineErrors_.fetch_or(errors);
    ring_.Commit(static_cast<size_t>(n));
    WakeConsumer();
    WakeDataWaiter();
  }
}

void SerialChannel::ReaderFailed(int error) {
  lineErrors_.fetch_or(kLineErrorReadFailed);
  // A write that met the device's loss first has ended the line, and its
  // failure is the message: the read's would tell the same loss twice.
  if (!LoseLine(error)) return;
  // The message is posted, so closing the port never waits for the user to
  // read it. A code of the back-end's own (a server that closed the
  // connection) is told in words alone.
  ui_.load()->Post(IsSystemErrorCode(error)
                       ? Format("Fatal error while reading comport data. Error: %d", error) + " (" +
                             SystemErrorText(error) + ")"
                       : "Fatal error while reading comport data: " + SystemErrorText(error),
                   Icon::None);
}

bool SerialChannel::LoseLine(int error) {
  {
    // The reader and a writer may meet the loss at once; the first ends the
    // line with its cause, the other finds it ended.
    std::lock_guard<std::mutex> lock(lossMutex_);
    if (portLost_.load()) return false;
    readError_.store(error);
    portLost_.store(true);
  }
  // Every wait ends now: no more bytes will come.
  dataReady_.Post();
  dataWaiter_.store(false);
  anyData_.Post();
  return true;
}

void SerialChannel::WaitForRoom() {
  readerWaiting_.store(true);
  while (readerRun_.load()) {
    const size_t room = ring_.Room();
    if (room >= kRefill || (room != 0 && consumerWants_.load() != 0)) break;
    roomReady_.Wait();
  }
  readerWaiting_.store(false);
}

void SerialChannel::WakeConsumer() {
  const size_t wants = consumerWants_.load();
  if (wants != 0 && ring_.Used() >= wants) dataReady_.Post();
}

void SerialChannel::WakeDataWaiter() {
  if (dataWaiter_.load() && dataWaiter_.exchange(false)) anyData_.Post();
}

void SerialChannel::WakeReader() {
  if (readerWaiting_.load() && ring_.Room() >= kRefill) {
    roomReady_.Post();
  }
}

// ---------------------------------------------------------------------------
// Direct receive

bool SerialChannel::BeginDirectReceive() {
  if (direct_) return true;
  if (!port_ || portLost_.load() || port_->ReadableFd() < 0) return false;
  StopReader();
  // The reader may have met its fatal error on the way out.
  if (portLost_.load()) {
    StartReader();
    return false;
  }
  direct_ = true;
  return true;
}

void SerialChannel::EndDirectReceive() {
  if (!direct_) return;
  direct_ = false;
  if (portLost_.load()) return;  // a reader would only fail again
  StartReader();
}

int SerialChannel::DirectFd() const {
  return direct_ && port_ ? port_->ReadableFd() : -1;
}

long SerialChannel::ReceiveDirect(uint8_t* buffer, size_t max, short revents) {
  if (!direct_ || !port_) return portLost_.load() ? -1 : 0;
  // What the reader left in the ring comes first.
  if (const size_t taken = ring_.Take(buffer, max); taken != 0) return static_cast<long>(taken);
  if (portLost_.load()) return -1;
  port_->Polled(revents);
  int error = 0;
  const long n = port_->Read(buffer, max, &error);
  if (n < 0) {
    ReaderFailed(error);
    return -1;
  }
  if (n > 0) {
    if (unsigned errors = port_->TakeLineErrors()) lineErrors_.fetch_or(errors);
  }
  return n;
}

// ---------------------------------------------------------------------------
// Receive

bool SerialChannel::HasReceivedData() const {
  return !ring_.Empty();
}

size_t SerialChannel::ReceivedCount() const {
  return ring_.Used();
}

void SerialChannel::SetAbortRequest(bool on) {
  if (on) abortRaises_.fetch_add(1);
  abortRequest_.store(on);
  if (!on) return;
  if (consumerWants_.load() != 0) dataReady_.Post();
  WakeDataWaiter();
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (writing_ != nullptr) {
    writeInterrupted_ = true;
    writing_->InterruptWrite();
  }
}

bool SerialChannel::WaitForReceivedData(int timeoutMs, bool endOnAbort) {
  const auto end = WakeSignal::Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  while (true) {
    // The flag goes up before the last look, so a byte, a close or a request
    // that comes after the look finds it and posts the wake-up.
    dataWaiter_.store(true);
    if (HasReceivedData() || !portOpen_.load() || portLost_.load() ||
        (endOnAbort && abortRequest_.load()) || dataWaitInterrupted_.exchange(false)) {
      break;
    }
    // A wake-up left over from an earlier wait only costs another look.
    if (timeoutMs < 0) {
      anyData_.Wait();
    } else if (!anyData_.WaitUntil(end)) {
      break;
    }
  }
  dataWaiter_.store(false);
  return HasReceivedData();
}

void SerialChannel::InterruptReceivedDataWait() {
  dataWaitInterrupted_.store(true);
  WakeDataWaiter();
}

void SerialChannel::SetReadWaiter(ReadWaiter* waiter) {
  waiter_.store(waiter);
}

void SerialChannel::WaitForData(int ms, size_t wanted) {
  if (ReadWaiter* waiter = waiter_.load()) {
    waiter->Wait(ms);
    return;
  }
  // Wake-ups left over from an earlier wait would cut this one short.
  dataReady_.Clear();
  consumerWants_.store(wanted);
  // A reader that waits for a larger gap goes on now: somebody waits.
  if (readerWaiting_.load()) roomReady_.Post();
  if (ring_.Used() < wanted && !abortRequest_.load() && !portLost_.load()) {
    dataReady_.WaitUntil(WakeSignal::Clock::now() + std::chrono::milliseconds(ms));
  }
  consumerWants_.store(0);
}

ProtocolError SerialChannel::Take(int count, bool wait) {
  if (count < 0) return ProtocolError::BadRequest;
  if (static_cast<size_t>(count) > kMaxRead) {
    // Larger than any frame: what is buffered is thrown away.
    ring_.Drop();
    WakeReader();
    return ProtocolError::Oversized;
  }
  int budget = kEmptyPollBudget;
  size_t store = 0;
  size_t left = static_cast<size_t>(count);
  while (left != 0) {
    if (!abortRequest_.load()) ui_.load()->Pump();
    if (abortRequest_.exchange(false)) return ProtocolError::Cancelled;

    if (const size_t taken = ring_.Take(receiveArea_ + store, left); taken != 0) {
      store += taken;
      left -= taken;
      WakeReader();
    } else if (portLost_.load() || !portOpen_.load()) {
      // What was buffered before the device went away (or the port closed)
      // has been taken; no more will come.
      return ProtocolError::PortLost;
    } else if (noTimeout_.load()) {
      WaitForData(kPollMs, left);
    } else {
      // Every empty poll costs one unit of the budget, for the whole call.
      WaitForData(kPollMs, left);
      --budget;
      if (!wait || budget == 0) return ProtocolError::TimedOut;
    }
  }
  return ProtocolError::None;
}

bool SerialChannel::ReadBytes(int count, bool wait) {
  return Take(count, wait) == ProtocolError::None;
}

bool SerialChannel::ReadByte(uint8_t* byte) {
  if (!ReadBytes(1, true)) return false;
  *byte = receiveArea_[0];
  return true;
}

void SerialChannel::DropUntilQuiet(int quietPolls, const std::function<bool()>& stop) {
  int quiet = 0;
  for (int dropped = 0; quiet < quietPolls && dropped < kMaxDropped && !(stop && stop());) {
    if (ReadBytes(1, false)) {
      ++dropped;
      quiet = 0;
    } else if (portLost_.load() || !portOpen_.load()) {
      return;
    } else {
      ++quiet;
    }
  }
}

ProtocolError SerialChannel::ReadExactly(size_t count, const uint8_t** data) {
  const ProtocolError error = Take(static_cast<int>(std::min(count, kBufferSize)), true);
  *data = receiveArea_;
  return error;
}

void SerialChannel::DiscardInput() {
  Take(static_cast<int>(kBufferSize), false);
}

// ---------------------------------------------------------------------------
// Send

bool SerialChannel::SendBreak() {
  return IsPortOpen() && port_ != nullptr && port_->SendBreak();
}

int SerialChannel::WriteText(std::string_view text) {
  Trace("CQELCOMM: +WriteText\r\n");
  std::string copy(text);
  if (profile_.GetProfileIntA("View", "AnsiOff", -1) != 0) {
    cp::AnsiToOem(reinterpret_cast<uint8_t*>(copy.data()), copy.size());
  }
  Trace(text);
  const ProtocolError error = Write(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
  if (error != ProtocolError::None) {
    Report(error);
    return 1;
  }
  Trace("CQELCOMM: -WriteText\r\n");
  return 0;
}

ProtocolError SerialChannel::Write(const uint8_t* data, size_t length) {
  PortBackend* const port = port_.get();
  if (port == nullptr) {
    writeError_.store(kNoPortError);
    return ProtocolError::WriteFailed;
  }
  {
    // From here on an abort request ends the write's wait for room.
    std::lock_guard<std::mutex> lock(writeMutex_);
    writing_ = port;
    writeInterrupted_ = false;
    port->ResetWriteInterrupt();
  }
  int error = 0;
  const long written = port->Write(data, length, kWriteTimeoutMs, &error);
  bool interrupted = false;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    writing_ = nullptr;
    interrupted = writeInterrupted_;
  }
  if (written < 0) {
    writeError_.store(error);
    // A device that is gone fails the write before the reader may see it:
    // the line ends here as on the reader's fatal error, so that whoever
    // waits on the line, or asks whether it is lost, learns it now.
    if (IsDeviceGoneError(error)) LoseLine(error);
    return ProtocolError::WriteFailed;
  }
  if (static_cast<size_t>(written) < length) {
    // Cut short by the abort request, which the write takes as a read does.
    if (interrupted) {
      abortRequest_.store(false);
      return ProtocolError::Cancelled;
    }
    return ProtocolError::ShortWrite;
  }
  return ProtocolError::None;
}

void SerialChannel::Report(ProtocolError error) {
  std::string text(ProtocolErrorText(error));
  if (text.empty()) return;
  // A failed write is followed by the system's reason.
  if (error == ProtocolError::WriteFailed && writeError_.load() != 0) {
    text = WriteFailedText(DevicePath(), writeError_.load());
  }
  ui_.load()->Tell(text, Icon::None);
}

}  // namespace qel
