#pragma once
// The Telnet coding of a serial server's connection with the COM port
// control option, as a pure encoder/decoder over bytes: no socket, no clock.
//
// Out: data bytes are escaped (0xFF doubled; CR followed by NUL while the
// server has not agreed to binary transmission), and commands are built as
// byte strings. In: Decode() takes what came from the server, leaves the data
// bytes in place and answers option negotiation itself: the options this
// client uses (binary transmission, suppress go-ahead, COM port control) are
// agreed to, every other one is refused (DONT / WONT). The answers queue up
// until TakeReplies(). The server's answers to the COM port commands are
// kept per command; line state notifications become line-error bits; modem
// state, signature and flow-control notices are read and dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::net {

namespace telnet {
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kNop = 241;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSuppressGoAhead = 3;
inline constexpr uint8_t kOptComPort = 44;
}  // namespace telnet

// COM port control commands (client to server); the server answers with
// the same number plus kServerOffset.
namespace comport {
inline constexpr uint8_t kSignature = 0;
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLineState = 6;
inline constexpr uint8_t kNotifyModemState = 7;
inline constexpr uint8_t kFlowControlSuspend = 8;
inline constexpr uint8_t kFlowControlResume = 9;
inline constexpr uint8_t kSetLineStateMask = 10;
inline constexpr uint8_t kSetModemStateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kCommands = 13;
inline constexpr uint8_t kServerOffset = 100;

// Values of SET-PARITY, SET-STOPSIZE, SET-CONTROL and PURGE-DATA.
inline constexpr uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4,
                         kParitySpace = 5;
inline constexpr uint8_t kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;
inline constexpr uint8_t kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3;
inline constexpr uint8_t kBreakOn = 5, kBreakOff = 6;
inline constexpr uint8_t kRtsOn = 11, kRtsOff = 12;
inline constexpr uint8_t kPurgeBoth = 3;

// Line state bits of NOTIFY-LINESTATE.
inline constexpr uint8_t kLineOverrun = 1u << 1;
inline constexpr uint8_t kLineParity = 1u << 2;
inline constexpr uint8_t kLineFraming = 1u << 3;
inline constexpr uint8_t kLineBreak = 1u << 4;
}  // namespace comport

class Rfc2217Codec {
 public:
  // What the server said about the COM port control option.
  enum class ComPort { Asked, Agreed, Refused };

  // The client's side of the opening negotiation: WILL COM-PORT-OPTION,
  // WILL and DO BINARY, WILL and DO SUPPRESS-GO-AHEAD.
  std::vector<uint8_t> Greeting();

  // Decodes `length` bytes from the server in place: the data bytes are
  // moved to the front of `bytes` (never further than they were) and their
  // number is returned. Commands and negotiation are consumed; a sequence
  // cut between two calls goes on in the next one.
  size_t Decode(uint8_t* bytes, size_t length);

  // Appends the queued answers to the server's negotiation to *out and
  // empties the queue. False when there were none.
  bool TakeReplies(std::vector<uint8_t>* out);

  // Escapes data for the server: reads from `data` while the escaped form
  // fits into `capacity` bytes at `out`. Returns the bytes written; *taken
  // says how many data bytes they hold.
  size_t Encode(const uint8_t* data, size_t length, uint8_t* out, size_t capacity,
                size_t* taken) const;

  // A COM port control command with its value (escaped): IAC SB 44 command
  // value... IAC SE.
  static std::vector<uint8_t> Command(uint8_t command, const uint8_t* value, size_t length);
  static std::vector<uint8_t> SetBaudRate(uint32_t baud);
  static std::vector<uint8_t> Command(uint8_t command, uint8_t value);

  ComPort ComPortState() const { return comPort_; }
  // True once the server sends binary data (it agreed to DO BINARY).
  bool ServerBinary() const { return him_[telnet::kOptBinary] == Side::On; }
  // True once the server takes binary data (it answered WILL BINARY).
  bool ClientBinary() const { return us_[telnet::kOptBinary] == Side::On; }

  // How many answers the server gave to a command (by the client's number),
  // and the value of the last one (the first four value bytes, big-endian).
  unsigned Answers(uint8_t command) const;
  uint32_t LastAnswer(uint8_t command) const;

  // Line errors the server reported since the last call, as comport::kLine*
  // bits.
  uint8_t TakeLineState();

 private:
  enum class State { Data, Iac, Verb, Sb, SbIac, Cr };
  void Negotiate(uint8_t verb, uint8_t option);
  void Subnegotiation();
  void Queue(uint8_t verb, uint8_t option);

  State state_ = State::Data;
  State afterCr_ = State::Data;
  uint8_t verb_ = 0;
  // The longest subnegotiation kept; a longer one (a long signature) is
  // read to its end and dropped.
  static constexpr size_t kSbMax = 32;
  std::array<uint8_t, kSbMax> sb_{};
  size_t sbLength_ = 0;
  bool sbOverflow_ = false;

  std::vector<uint8_t> replies_;
  ComPort comPort_ = ComPort::Asked;
  // Each option's state at this client's side and at the server's.
  enum class Side : uint8_t { Off, Asked, On };
  std::array<Side, 256> us_{};
  std::array<Side, 256> him_{};
  std::array<unsigned, comport::kCommands> answers_{};
  std::array<uint32_t, comport::kCommands> lastAnswer_{};
  uint8_t lineState_ = 0;
};

}  // namespace qel::net
