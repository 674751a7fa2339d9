/*
 * Runs the RFC 2217 back-end on top of the TCP socket calls. Every byte read goes through the
 * codec under codecMutex_; the codec's negotiation answers are sent back at once, and its
 * line-state bits are merged into lineErrors_. AfterConnect resets the codec and waits for the
 * server to settle the COM port option. Configure then sends all settings in one write and waits
 * for the per-command answer counts to rise. Both waits run through Exchange, which keeps data
 * arriving meanwhile in early_, and Read hands that data out before reading the socket again.
 */
#include "core/net/rfc2217_port.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/net/net_address.h"
#include "core/net/net_error.h"
#include "core/net/net_options.h"
#include "core/serial/open_error.h"

namespace qel::net {
namespace {

#ifdef _WIN32
constexpr int kTimedOut = 1460;   // ERROR_TIMEOUT
constexpr int kCancelled = 1223;  // ERROR_CANCELLED
constexpr int kInvalid = 87;      // ERROR_INVALID_PARAMETER
#else
constexpr int kTimedOut = ETIMEDOUT;
constexpr int kCancelled = ECANCELED;
constexpr int kInvalid = EINVAL;
#endif

// How long a break holds the line, as a UART's break does.
constexpr std::chrono::milliseconds kBreakLength{250};
// The answers to negotiation are a few bytes; they never wait long.
constexpr int kReplyTimeoutMs = 1000;

// Maps the port's parity to the SET-PARITY value; a value outside the switch falls back to none.
uint8_t ParityValue(Parity parity) {
  switch (parity) {
    case Parity::None:
      return comport::kParityNone;
    case Parity::Odd:
      return comport::kParityOdd;
    case Parity::Even:
      return comport::kParityEven;
    case Parity::Mark:
      return comport::kParityMark;
    case Parity::Space:
      return comport::kParitySpace;
  }
  return comport::kParityNone;
}

// Maps the stop bits to the SET-STOPSIZE value; a value outside the switch falls back to one.
uint8_t StopValue(StopBits stop) {
  switch (stop) {
    case StopBits::One:
      return comport::kStopOne;
    case StopBits::OneAndHalf:
      return comport::kStopOneAndHalf;
    case StopBits::Two:
      return comport::kStopTwo;
  }
  return comport::kStopOne;
}

// The settings by name, and a value as the server's answer means it.
const char* SettingName(uint8_t command) {
  // Only the four settings Configure waits for have names; any other command reads as "setting".
  switch (command) {
    case comport::kSetBaudRate:
      return "baud rate";
    case comport::kSetDataSize:
      return "data bits";
    case comport::kSetParity:
      return "parity";
    case comport::kSetStopSize:
      return "stop bits";
    default:
      return "setting";
  }
}

// Turns a value into text for the error messages. For example, parity 3 gives kNames[3 - 1] =
// "even", and stop size 3 gives "1.5". A value outside the known range, or any other command,
// reads as "code N".
std::string SettingValue(uint8_t command, uint32_t value) {
  if (command == comport::kSetParity) {
    static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
    if (value >= comport::kParityNone && value <= comport::kParitySpace) {
      return kNames[value - comport::kParityNone];
    }
  } else if (command == comport::kSetStopSize) {
    if (value == comport::kStopOne) return "1";
    if (value == comport::kStopTwo) return "2";
    if (value == comport::kStopOneAndHalf) return "1.5";
  } else if (command == comport::kSetBaudRate || command == comport::kSetDataSize) {
    return std::to_string(value);
  }
  return "code " + std::to_string(value);
}

// Formats a limit with %g, so 5000 ms prints "5" and 1500 ms prints "1.5".
std::string Seconds(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", ms / 1000.0);
  return text;
}

}  // namespace

// Sends codec output (the greeting, commands and negotiation answers) under the short reply limit.
// It is true only when every byte was written; a partial write counts as a failure.
bool Rfc2217Port::Send(const std::vector<uint8_t>& bytes) {
  int error = 0;
  const long n = WriteSocket(bytes.data(), bytes.size(), kReplyTimeoutMs, &error);
  return n == static_cast<long>(bytes.size());
}

// Decoding, taking the replies and taking the line state all happen under one lock, so an encoding
// writer never sees the codec half updated. The replies are sent after the lock is released, so a
// slow socket write does not hold up Write.
size_t Rfc2217Port::Decode(uint8_t* bytes, size_t length) {
  std::vector<uint8_t> replies;
  size_t data = 0;
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    data = codec_.Decode(bytes, length);
    codec_.TakeReplies(&replies);
    const uint8_t line = codec_.TakeLineState();
    unsigned errors = 0;
    // Translates the codec's NOTIFY-LINESTATE bits into the back-end's kLineError* bits. fetch_or
    // accumulates them until TakeLineErrors clears them.
    if (line & comport::kLineFraming) errors |= kLineErrorFraming;
    if (line & comport::kLineParity) errors |= kLineErrorParity;
    if (line & comport::kLineOverrun) errors |= kLineErrorOverrun;
    if (line & comport::kLineBreak) errors |= kLineErrorBreak;
    if (errors != 0) lineErrors_.fetch_or(errors);
  }
  if (!replies.empty()) Send(replies);
  return data;
}

// Each pass checks `done` under the lock first, so a condition that is already met costs no wait.
// Only then does it wait on the socket for the remaining time; that wait also ends on the shared
// cancel descriptor.
template <typename Done>
int Rfc2217Port::Exchange(Done done, Clock::time_point deadline) {
  std::array<uint8_t, 1024> buffer;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(codecMutex_);
      if (done(codec_)) return 0;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return kTimedOut;
    const Wake wake = WaitSocket(static_cast<int>(left), true);
    if (wake == Wake::Cancelled) return kCancelled;
    // A timeout or an Interrupt() wake loops back, and the next pass checks the deadline again.
    if (wake != Wake::Readable) continue;
    int error = 0;
    const long n = ReadSocket(buffer.data(), buffer.size(), &error);
    // ReadSocket returns 0 when nothing is there; decoding zero bytes then keeps nothing.
    if (n < 0) return error;
    const size_t data = Decode(buffer.data(), static_cast<size_t>(n));
    // Kept as far as the bound allows (the room was reserved at the open);
    // what does not fit is lost, as a full receive buffer loses it.
    const size_t kept = std::min(data, kEarlyLimit - std::min(kEarlyLimit, early_.size()));
    early_.insert(early_.end(), buffer.begin(), buffer.begin() + static_cast<long>(kept));
    // With kEarlyLimit 65536 and 65000 bytes already kept, a 1000-byte decode keeps 536 bytes and
    // flags an overrun for the other 464.
    if (kept < data) lineErrors_.fetch_or(kLineErrorOverrun);
  }
}

// Resets every per-connection field before the greeting, so a port object that is opened again
// does not carry over the old codec's option states, answer counts or kept data.
int Rfc2217Port::AfterConnect() {
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    codec_ = Rfc2217Codec();
  }
  early_.clear();
  early_.reserve(kEarlyLimit);
  earlyTaken_ = 0;
  lineErrors_.store(0);
  // Marks the next Configure as the first after this open, so that it shares OpenDeadline.
  settingsPending_ = true;
  configureError_.clear();
  std::vector<uint8_t> greeting;
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    greeting = codec_.Greeting();
  }
  if (!Send(greeting)) return ECONNRESET;
  // Waits, within the open's limit, until the server answers the COM port option either way.
  // Agreement gives 0; a refusal gives kErrorComPortRefused.
  const int error = Exchange(
      [](const Rfc2217Codec& c) { return c.ComPortState() != Rfc2217Codec::ComPort::Asked; },
      OpenDeadline());
  if (error != 0) return error;
  std::lock_guard<std::mutex> lock(codecMutex_);
  return codec_.ComPortState() == Rfc2217Codec::ComPort::Agreed ? 0 : kErrorComPortRefused;
}

int Rfc2217Port::Configure(const PortSettings& settings, FlowControl flow) {
  // Cleared first, so ConfigureErrorText describes only this call.
  configureError_.clear();
  if (!Connected()) return EBADF;
  // The first settings after the open count against the open's limit;
  // later ones get a limit of their own.
  const int limitMs = ConnectTimeoutMs();
  const auto deadline =
      settingsPending_ ? OpenDeadline() : Clock::now() + std::chrono::milliseconds(limitMs);
  // Cleared at once, so even a failed first Configure leaves the next one with a limit of its own.
  settingsPending_ = false;
  // Each setting the server confirms: command, answers before, value asked.
  struct Expected {
    uint8_t command;
    unsigned before;
    uint32_t value;
  };
  std::vector<Expected> expected;
  std::vector<uint8_t> out;
  // For each awaited command, records how many answers the codec had counted before sending. A
  // later answer is then recognized by the count rising, not by its value. All commands are
  // collected into one buffer for a single Send.
  auto add = [&](uint8_t command, const std::vector<uint8_t>& bytes, uint32_t value) {
    std::lock_guard<std::mutex> lock(codecMutex_);
    expected.push_back({command, codec_.Answers(command), value});
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  if (settings.baud) {
    // The baud rate goes as a 32-bit value through SetBaudRate; the other settings are one-byte
    // commands.
    const auto baud = static_cast<uint32_t>(*settings.baud);
    add(comport::kSetBaudRate, Rfc2217Codec::SetBaudRate(baud), baud);
  }
  if (settings.dataBits) {
    const auto bits = static_cast<uint8_t>(*settings.dataBits);
    add(comport::kSetDataSize, Rfc2217Codec::Command(comport::kSetDataSize, bits), bits);
  }
  if (settings.parity) {
    const uint8_t parity = ParityValue(*settings.parity);
    add(comport::kSetParity, Rfc2217Codec::Command(comport::kSetParity, parity), parity);
  }
  if (settings.stopBits) {
    const uint8_t stop = StopValue(*settings.stopBits);
    add(comport::kSetStopSize, Rfc2217Codec::Command(comport::kSetStopSize, stop), stop);
  }
  // Flow control, and RTS as the serial back-end leaves it: off without a
  // handshake, on for Xon/Xoff. Their answers are not waited for: a server
  // may report the state it could set rather than echo the request.
  const uint8_t flowValue = flow == FlowControl::None      ? comport::kFlowNone
                            : flow == FlowControl::XonXoff ? comport::kFlowXonXoff
                                                           : comport::kFlowHardware;
  for (uint8_t b : Rfc2217Codec::Command(comport::kSetControl, flowValue)) out.push_back(b);
  if (flow == FlowControl::None || flow == FlowControl::XonXoff) {
    const uint8_t rts = flow == FlowControl::None ? comport::kRtsOff : comport::kRtsOn;
    for (uint8_t b : Rfc2217Codec::Command(comport::kSetControl, rts)) out.push_back(b);
  }
  // What the server still holds from before this connection is stale.
  for (uint8_t b : Rfc2217Codec::Command(comport::kPurgeData, comport::kPurgeBoth)) {
    out.push_back(b);
  }
  // The address and device text feed only the error messages below.
  NetAddress address;
  ParseNetAddress(Device(), &address);
  const std::string server = DescribeServer(address);
  const std::string device = PrintableDevice(Device());
  if (!Send(out)) {
    configureError_ = device + ": " + server + " took no port settings (the connection failed)";
    return ECONNRESET;
  }

  // A command is confirmed once its answer count passes the one recorded before sending; for
  // example, 2 before and 3 now.
  auto confirmed = [&expected](const Rfc2217Codec& c, const Expected& e) {
    return c.Answers(e.command) > e.before;
  };
  // Waits until every awaited setting is confirmed or the deadline passes. With no settings given,
  // all_of over the empty list is true, so the call returns at once.
  const int error = Exchange(
      [&expected, &confirmed](const Rfc2217Codec& c) {
        return std::all_of(expected.begin(), expected.end(),
                           [&](const Expected& e) { return confirmed(c, e); });
      },
      deadline);
  if (error != 0) {
    std::string missing;
    {
      std::lock_guard<std::mutex> lock(codecMutex_);
      // Collects the names still unconfirmed, joined by commas, for example "parity, stop bits".
      for (const Expected& e : expected) {
        if (confirmed(codec_, e)) continue;
        missing += (missing.empty() ? "" : ", ") + std::string(SettingName(e.command));
      }
    }
    if (error == kTimedOut) {
      configureError_ = device + ": " + server + " did not confirm the " + missing + " within " +
                        Seconds(limitMs) + " s";
    } else if (error == kCancelled) {
      configureError_ = device + ": setting up the port at " + server + " was cancelled";
    } else {
      configureError_ =
          device + ": " + server + " did not confirm the port settings: " + SystemErrorText(error);
    }
    return error;
  }
  std::lock_guard<std::mutex> lock(codecMutex_);
  // Compares each setting's last answer with the value asked. Every mismatch is added to one
  // message, for example "refused the baud rate 115200 (it answered 9600); the parity even (it
  // answered none)", and the call then returns kInvalid.
  for (const Expected& e : expected) {
    const uint32_t answer = codec_.LastAnswer(e.command);
    if (answer == e.value) continue;
    // The server chose otherwise: the line runs at its value, not ours.
    configureError_ += (configureError_.empty() ? device + ": " + server + " refused the "
                                                : std::string("; the ")) +
                       SettingName(e.command) + " " + SettingValue(e.command, e.value) +
                       " (it answered " + SettingValue(e.command, answer) + ")";
  }
  return configureError_.empty() ? 0 : kInvalid;
}

long Rfc2217Port::Read(uint8_t* buffer, size_t max, int* error) {
  // Data kept during a negotiation is handed out first, in order. Once it is all taken, the buffer
  // is cleared so its reserved room is used again.
  if (earlyTaken_ < early_.size()) {
    const size_t n = std::min(max, early_.size() - earlyTaken_);
    std::memcpy(buffer, early_.data() + earlyTaken_, n);
    earlyTaken_ += n;
    if (earlyTaken_ == early_.size()) {
      early_.clear();
      earlyTaken_ = 0;
    }
    return static_cast<long>(n);
  }
  const long n = ReadSocket(buffer, max, error);
  // A decoded count of 0 can follow a successful read that held only commands, so 0 here does not
  // mean the server is gone.
  if (n <= 0) return n;
  return static_cast<long>(Decode(buffer, static_cast<size_t>(n)));
}

long Rfc2217Port::Write(const uint8_t* data, size_t length, int timeoutMs, int* error) {
  // The deadline covers the whole call and each chunk gets what is left of it; once it is spent, a
  // chunk is still tried with a timeout of 0.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::array<uint8_t, 4096> chunk;
  size_t done = 0;
  while (done < length) {
    size_t taken = 0;
    size_t size = 0;
    {
      std::lock_guard<std::mutex> lock(codecMutex_);
      // Encode takes as many data bytes as fit, escaped, into the 4096-byte chunk, and `taken`
      // reports how many it took.
      size = codec_.Encode(data + done, length - done, chunk.data(), chunk.size(), &taken);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const long n =
        WriteSocket(chunk.data(), size, left > 0 ? static_cast<int>(left) : 0, error, true);
    if (n < 0) return -1;
    // A chunk cut short by the time limit: count the data bytes it carried
    // whole.
    if (static_cast<size_t>(n) < size) {
      // Re-encodes the chunk's data one byte at a time, summing the escaped lengths, and stops at
      // the first byte whose escape passes n. For example, A 0xFF B encodes to A FF FF B; with n =
      // 2 the count is 1, because only half of the 0xFF's two bytes went out.
      size_t sent = 0;
      size_t encoded = 0;
      for (; sent < taken; ++sent) {
        std::lock_guard<std::mutex> lock(codecMutex_);
        size_t one = 0;
        uint8_t pair[2];
        encoded += codec_.Encode(data + done + sent, 1, pair, sizeof pair, &one);
        if (encoded > static_cast<size_t>(n)) break;
      }
      return static_cast<long>(done + sent);
    }
    // Advances by data bytes taken, not by the encoded bytes sent.
    done += taken;
  }
  return static_cast<long>(done);
}

unsigned Rfc2217Port::TakeLineErrors() {
  // Returns the accumulated bits and clears them in one atomic step, so bits the reader sets in
  // between are not lost.
  return lineErrors_.exchange(0);
}

// Sends break on and break off as two commands and blocks the caller for kBreakLength between
// them. If the first send fails, no break off is sent.
bool Rfc2217Port::SendBreak() {
  if (!Connected()) return false;
  if (!Send(Rfc2217Codec::Command(comport::kSetControl, comport::kBreakOn))) return false;
  std::this_thread::sleep_for(kBreakLength);
  return Send(Rfc2217Codec::Command(comport::kSetControl, comport::kBreakOff));
}

}  // namespace qel::net
