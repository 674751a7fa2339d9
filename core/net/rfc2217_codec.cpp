/*
 * Implements the client side of Telnet with the RFC 2217 COM port option. Greeting sends the
 * opening offers and marks each as asked. Decode strips Telnet commands from received bytes in
 * place, with a state machine kept across calls so a command split between reads is finished on
 * the next call. Decode feeds negotiation into Negotiate, whose answers wait in replies_ for
 * TakeReplies, and feeds complete subnegotiations into Subnegotiation, which counts the server's
 * answers per command. Encode escapes outgoing data, and Command builds port-control requests.
 */
#include "core/net/rfc2217_codec.h"

namespace qel::net {
namespace {

using namespace telnet;

// The options this client turns on at its own side when the server sends DO.
bool Agreeable(uint8_t option) {
  return option == kOptBinary || option == kOptSuppressGoAhead || option == kOptComPort;
}

// Options the server may turn on at its side. Remote echo is refused: a
// serial line does not echo what the program sends.
bool AgreeableForServer(uint8_t option) {
  return option == kOptBinary || option == kOptSuppressGoAhead;
}

}  // namespace

std::vector<uint8_t> Rfc2217Codec::Greeting() {
  // Marking each offer as Asked lets the server's matching DO or WILL count as agreement without a
  // second reply, so the two sides do not echo each other forever.
  us_[kOptComPort] = Side::Asked;
  us_[kOptBinary] = Side::Asked;
  him_[kOptBinary] = Side::Asked;
  us_[kOptSuppressGoAhead] = Side::Asked;
  him_[kOptSuppressGoAhead] = Side::Asked;
  comPort_ = ComPort::Asked;
  return {kIac, kWill, kOptComPort,         kIac, kWill, kOptBinary,         kIac, kDo, kOptBinary,
          kIac, kWill, kOptSuppressGoAhead, kIac, kDo,   kOptSuppressGoAhead};
}

void Rfc2217Codec::Queue(uint8_t verb, uint8_t option) {
  // Each reply is the three bytes IAC, verb, option.
  replies_.insert(replies_.end(), {kIac, verb, option});
}

void Rfc2217Codec::Negotiate(uint8_t verb, uint8_t option) {
  switch (verb) {
    // An option already on gets no reply, so a repeated DO is not answered again. WILL is sent
    // only when this side had not offered the option itself.
    case kDo:
      // The server asks this client to use an option.
      if (!Agreeable(option)) {
        Queue(kWont, option);
      } else if (us_[option] != Side::On) {
        if (us_[option] != Side::Asked) Queue(kWill, option);
        us_[option] = Side::On;
      }
      break;
    case kDont:
      // WONT confirms only an option that was on. A refused COM port option is kept as Refused so
      // that the caller can tell it apart from an option still pending.
      if (us_[option] == Side::On) Queue(kWont, option);
      us_[option] = Side::Off;
      if (option == kOptComPort) comPort_ = ComPort::Refused;
      break;
    case kWill:
      // The server offers to use an option at its side.
      if (!AgreeableForServer(option)) {
        Queue(kDont, option);
      } else if (him_[option] != Side::On) {
        if (him_[option] != Side::Asked) Queue(kDo, option);
        him_[option] = Side::On;
      }
      break;
    case kWont:
      if (him_[option] == Side::On) Queue(kDont, option);
      him_[option] = Side::Off;
      break;
    default:
      break;
  }
  // Checked after every verb for the COM port option, so a DO for an option this side offered in
  // Greeting makes the port control agreed.
  if (option == kOptComPort && us_[option] == Side::On) comPort_ = ComPort::Agreed;
}

void Rfc2217Codec::Subnegotiation() {
  // Ignored when the data overflowed, holds fewer than the option byte and the command byte, or
  // belongs to another option.
  if (sbOverflow_ || sbLength_ < 2 || sb_[0] != kOptComPort) return;
  const uint8_t command = sb_[1];
  if (command < comport::kServerOffset) return;  // a request meant for a server
  // Server replies carry the command number plus kServerOffset; the index is the client's command
  // number.
  const unsigned index = command - comport::kServerOffset;
  if (index >= comport::kCommands) return;
  uint32_t value = 0;
  // Up to four bytes after the command are read as a big-endian value: 00 00 25 80 gives 9600, and
  // a single byte 03 gives 3.
  for (size_t i = 2; i < sbLength_ && i < 6; ++i) value = (value << 8) | sb_[i];
  ++answers_[index];
  lastAnswer_[index] = value;
  // Line-state bits are ORed in, so errors pile up until TakeLineState clears them.
  if (index == comport::kNotifyLineState && sbLength_ >= 3) {
    lineState_ |= sb_[2] & (comport::kLineOverrun | comport::kLineParity | comport::kLineFraming |
                            comport::kLineBreak);
  }
}

size_t Rfc2217Codec::Decode(uint8_t* bytes, size_t length) {
  // out never passes i, so the kept bytes overwrite bytes already read.
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    switch (state_) {
      // After a CR outside binary mode a NUL is dropped and any other byte is handled as data:
      // "\r\0" gives "\r", and "\r\n" gives "\r\n".
      case State::Cr:
        // Outside binary mode a CR is followed by NUL (dropped) or LF.
        state_ = State::Data;
        if (b == 0) break;
        [[fallthrough]];
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
        } else {
          bytes[out++] = b;
          if (b == '\r' && him_[kOptBinary] != Side::On) state_ = State::Cr;
        }
        break;
      case State::Iac:
        // IAC IAC is a literal 255 data byte.
        if (b == kIac) {
          bytes[out++] = b;
          state_ = State::Data;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::Verb;
        } else if (b == kSb) {
          sbLength_ = 0;
          sbOverflow_ = false;
          state_ = State::Sb;
        } else {
          state_ = State::Data;  // NOP, GA, DM, BRK, ...: nothing to do here
        }
        break;
      case State::Verb:
        Negotiate(verb_, b);
        state_ = State::Data;
        break;
      case State::Sb:
        if (b == kIac) {
          state_ = State::SbIac;
        } else if (sbLength_ < kSbMax) {
          sb_[sbLength_++] = b;
        } else {
          sbOverflow_ = true;
        }
        break;
      case State::SbIac:
        if (b == kSe) {
          Subnegotiation();
          state_ = State::Data;
        } else if (b == kIac) {
          if (sbLength_ < kSbMax) {
            sb_[sbLength_++] = b;
          } else {
            sbOverflow_ = true;
          }
          state_ = State::Sb;
        } else {
          // A command inside an unfinished subnegotiation ends it unread;
          // the command itself counts.
          state_ = State::Iac;
          // Reading the byte again in the Iac state makes it count as a command: IAC SB ... IAC
          // WILL x negotiates WILL x. At i = 0 the unsigned wrap of --i and ++i brings i back to
          // 0.
          --i;
        }
        break;
    }
  }
  return out;
}

bool Rfc2217Codec::TakeReplies(std::vector<uint8_t>* out) {
  // Pending replies are appended to *out and then cleared, so each reply is handed out once.
  if (replies_.empty()) return false;
  out->insert(out->end(), replies_.begin(), replies_.end());
  replies_.clear();
  return true;
}

// IAC is doubled, and outside binary mode at this side a CR is followed by a NUL. Encoding stops
// before a byte whose escaped form would not fit. With capacity 3 and data 'a' FF FF, 'a' takes 1
// byte and the first FF takes 2, the second FF would need 5 in total, so taken is 2 and 3 is
// returned; the caller sends the rest later.
size_t Rfc2217Codec::Encode(const uint8_t* data, size_t length, uint8_t* out, size_t capacity,
                            size_t* taken) const {
  const bool binary = us_[kOptBinary] == Side::On;
  size_t o = 0;
  size_t i = 0;
  for (; i < length; ++i) {
    const uint8_t b = data[i];
    const bool twice = b == kIac || (b == '\r' && !binary);
    if (o + (twice ? 2 : 1) > capacity) break;
    out[o++] = b;
    if (twice) out[o++] = b == kIac ? kIac : 0;
  }
  *taken = i;
  return o;
}

std::vector<uint8_t> Rfc2217Codec::Command(uint8_t command, const uint8_t* value, size_t length) {
  // The request is IAC SB COM-PORT command value IAC SE, with any IAC in the value doubled.
  std::vector<uint8_t> bytes = {kIac, kSb, kOptComPort, command};
  for (size_t i = 0; i < length; ++i) {
    bytes.push_back(value[i]);
    if (value[i] == kIac) bytes.push_back(kIac);
  }
  bytes.insert(bytes.end(), {kIac, kSe});
  return bytes;
}

std::vector<uint8_t> Rfc2217Codec::Command(uint8_t command, uint8_t value) {
  return Command(command, &value, 1);
}

std::vector<uint8_t> Rfc2217Codec::SetBaudRate(uint32_t baud) {
  // Sent as four big-endian bytes: 115200 is 0x0001C200, which gives 00 01 C2 00.
  const uint8_t value[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                            static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
  return Command(comport::kSetBaudRate, value, sizeof value);
}

unsigned Rfc2217Codec::Answers(uint8_t command) const {
  // Indexed by the client's command number; an out-of-range command gives 0.
  return command < comport::kCommands ? answers_[command] : 0;
}

uint32_t Rfc2217Codec::LastAnswer(uint8_t command) const {
  return command < comport::kCommands ? lastAnswer_[command] : 0;
}

uint8_t Rfc2217Codec::TakeLineState() {
  // Returns the bits gathered since the last call, then clears them.
  const uint8_t state = lineState_;
  lineState_ = 0;
  return state;
}

}  // namespace qel::net
