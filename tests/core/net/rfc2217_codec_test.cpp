// The Telnet / COM port option coding, without a socket.

#include "core/net/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel::net {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

// Decodes `in` in pieces of `piece` bytes and returns the data.
Bytes DecodeInPieces(Rfc2217Codec& codec, Bytes in, size_t piece) {
  // Decode turns the given bytes into data in place and returns how many data bytes now start that
  // piece, so they are copied out of `in` at the same offset. An escape or command cut at a
  // piece's end must be held inside the codec until the next call.
  Bytes data;
  for (size_t at = 0; at < in.size(); at += piece) {
    const size_t n = std::min(piece, in.size() - at);
    const size_t kept = codec.Decode(in.data() + at, n);
    data.insert(data.end(), in.begin() + static_cast<long>(at),
                in.begin() + static_cast<long>(at + kept));
  }
  return data;
}

Bytes Replies(Rfc2217Codec& codec) {
  Bytes out;
  codec.TakeReplies(&out);
  return out;
}

// A codec after the greeting, with the server agreeing to everything asked.
Rfc2217Codec Agreed() {
  // The greeting comes first so that the answers below are taken as replies to its requests and
  // are not answered again.
  Rfc2217Codec codec;
  codec.Greeting();
  Bytes answer = {kIac, kDo,   kOptComPort,        kIac, kDo, kOptBinary,
                  kIac, kWill, kOptBinary,         kIac, kDo, kOptSuppressGoAhead,
                  kIac, kWill, kOptSuppressGoAhead};
  codec.Decode(answer.data(), answer.size());
  return codec;
}

// The literals 44, 0 and 3 are the Telnet numbers of the COM port, binary and suppress-go-ahead
// options, written out so that a wrong named constant cannot pass. The greeting sends WILL for the
// port option and WILL and DO for the other two.
TEST(Rfc2217Codec, GreetingAsksForThePortOptionBinaryAndNoGoAhead) {
  Rfc2217Codec codec;
  EXPECT_EQ(codec.Greeting(),
            (Bytes{kIac, kWill, 44, kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 3, kIac, kDo, 3}));
  EXPECT_EQ(codec.ComPortState(), Rfc2217Codec::ComPort::Asked);
}

// Answers to the codec's own requests turn options on without a reply, and a repeated DO or WILL
// for an option already on is neither answered nor passed on as data, so the two sides cannot
// bounce it back and forth.
TEST(Rfc2217Codec, AnswersToWhatWasAskedAreNotAnsweredAgain) {
  Rfc2217Codec codec = Agreed();
  EXPECT_EQ(codec.ComPortState(), Rfc2217Codec::ComPort::Agreed);
  EXPECT_TRUE(codec.ServerBinary());
  EXPECT_TRUE(codec.ClientBinary());
  EXPECT_TRUE(Replies(codec).empty());
  // Asked again for what is on: still no answer (no negotiation loop).
  Bytes again = {kIac, kDo, kOptBinary, kIac, kWill, kOptBinary};
  EXPECT_EQ(codec.Decode(again.data(), again.size()), 0u);
  EXPECT_TRUE(Replies(codec).empty());
}

// Options that were not asked for are refused with the opposite verb, remote echo among them.
// Turning off an option that is on is acknowledged, but turning off one that is already off gets
// no reply.
TEST(Rfc2217Codec, RefusesOtherOptionsAndAnswersTurningOff) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes replies;
  } cases[] = {
      {"DO of an unknown option", {kIac, kDo, 24}, {kIac, kWont, 24}},
      {"WILL of an unknown option", {kIac, kWill, 31}, {kIac, kDont, 31}},
      {"remote echo", {kIac, kWill, kOptEcho}, {kIac, kDont, kOptEcho}},
      {"DONT of an option that is on", {kIac, kDont, kOptBinary}, {kIac, kWont, kOptBinary}},
      {"WONT of an option that is on", {kIac, kWont, kOptBinary}, {kIac, kDont, kOptBinary}},
      {"DONT of an option that is off", {kIac, kDont, 24}, {}},
      {"WONT of an option that is off", {kIac, kWont, 24}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rfc2217Codec codec = Agreed();
    Bytes in = c.in;
    EXPECT_EQ(codec.Decode(in.data(), in.size()), 0u);
    EXPECT_EQ(Replies(codec), c.replies);
  }
}

// A DONT in answer to the codec's WILL for the port option marks it refused, and no WONT is sent
// because the option was never on.
TEST(Rfc2217Codec, AServerThatRefusesThePortOptionIsSeen) {
  Rfc2217Codec codec;
  codec.Greeting();
  Bytes in = {kIac, kDont, kOptComPort};
  codec.Decode(in.data(), in.size());
  EXPECT_EQ(codec.ComPortState(), Rfc2217Codec::ComPort::Refused);
  EXPECT_TRUE(Replies(codec).empty());  // it was never on
}

TEST(Rfc2217Codec, DataIsUnescapedWhereverTheInputIsCut) {
  // Data with a doubled 0xFF, a NOP, a negotiation and a subnegotiation in
  // between; every cut of the stream gives the same data.
  const Bytes framed = [] {
    Bytes b = {'a', kIac, kIac, 'b', kIac, kNop, 'c'};
    Bytes sb = {kIac, kSb, kOptComPort, 101, 0, 1, 0xC2, 0, kIac, kSe};
    b.insert(b.end(), sb.begin(), sb.end());
    b.insert(b.end(), {kIac, kIac, kIac, kIac, 'd'});
    return b;
  }();
  // Every piece size from 1 byte up to the whole stream is tried, so each escape, the NOP and the
  // subnegotiation get cut at every possible place.
  for (size_t piece = 1; piece <= framed.size(); ++piece) {
    SCOPED_TRACE(piece);
    Rfc2217Codec codec = Agreed();
    EXPECT_EQ(DecodeInPieces(codec, framed, piece), (Bytes{'a', 0xFF, 'b', 'c', 0xFF, 0xFF, 'd'}));
    // 101 is the server's answer to the baud rate command (the command number plus 100). Its bytes
    // 00 01 C2 00 read big-endian as 0x0001C200, which is 115200.
    EXPECT_EQ(codec.Answers(comport::kSetBaudRate), 1u);
    EXPECT_EQ(codec.LastAnswer(comport::kSetBaudRate), 115200u);
  }
}

TEST(Rfc2217Codec, EscapedValuesAndLineStateNotificationsAreRead) {
  Rfc2217Codec codec = Agreed();
  // A baud rate with 0xFF bytes in it arrives doubled inside the
  // subnegotiation; a line state notice reports framing and break; a modem
  // state notice and a long signature are dropped.
  Bytes in = {kIac, kSb,  kOptComPort, 101,  0,           kIac,        kIac,        kIac,
              kIac, 0,    kIac,        kSe,  kIac,        kSb,         kOptComPort, 106,
              0x18, kIac, kSe,         kIac, kSb,         kOptComPort, 107,         0xF0,
              kIac, kSe,  kIac,        kSb,  kOptComPort, 100};
  in.insert(in.end(), 60, 'S');
  in.insert(in.end(), {kIac, kSe, 'x'});
  // Of all these bytes only the final 'x' is data, and Decode writes it to the start of the
  // buffer.
  EXPECT_EQ(codec.Decode(in.data(), in.size()), 1u);
  EXPECT_EQ(in[0], 'x');
  // The doubled IAC pairs give the value bytes 00 FF FF 00, which read as 0x00FFFF00.
  EXPECT_EQ(codec.LastAnswer(comport::kSetBaudRate), 0x00FFFF00u);
  // TakeLineState hands over the reported bits (0x18 here) once, then reads 0 until a new notice
  // comes in.
  EXPECT_EQ(codec.TakeLineState(), comport::kLineFraming | comport::kLineBreak);
  EXPECT_EQ(codec.TakeLineState(), 0);
  // The 60-byte signature is dropped whole, while the modem state notice is still counted.
  EXPECT_EQ(codec.Answers(comport::kSignature), 0u);  // too long to keep
  EXPECT_EQ(codec.Answers(comport::kNotifyModemState), 1u);
  EXPECT_TRUE(Replies(codec).empty());
}

// Outside binary mode a NUL after a CR from the server is dropped, while CR LF and a trailing CR
// stay as they are. On the way out a CR gets a NUL and 0xFF is doubled, so 3 input bytes become 5.
TEST(Rfc2217Codec, OutsideBinaryModeCarriageReturnsCarryANul) {
  Rfc2217Codec codec;  // nothing agreed
  Bytes in = {'a', '\r', 0, 'b', '\r', '\n', '\r'};
  EXPECT_EQ(DecodeInPieces(codec, in, 1), (Bytes{'a', '\r', 'b', '\r', '\n', '\r'}));
  const Bytes data = {'\r', 0xFF, 'x'};
  uint8_t out[16];
  size_t taken = 0;
  const size_t n = codec.Encode(data.data(), data.size(), out, sizeof out, &taken);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{'\r', 0, 0xFF, 0xFF, 'x'}));
  EXPECT_EQ(taken, 3u);
}

// Encode takes an input byte only when its whole encoded form fits. With room for 2, 'a' fits but
// the doubled 0xFF needs 2 more, so 1 byte is taken. In binary mode the CR goes out alone.
TEST(Rfc2217Codec, EncodingDoublesFFAndStopsWhereTheRoomEnds) {
  Rfc2217Codec codec = Agreed();
  const Bytes data = {'a', 0xFF, '\r', 0xFF, 'b'};
  struct Case {
    size_t capacity;
    Bytes out;
    size_t taken;
  } cases[] = {
      {16, {'a', 0xFF, 0xFF, '\r', 0xFF, 0xFF, 'b'}, 5},
      {2, {'a'}, 1},  // the doubled byte does not fit whole
      {3, {'a', 0xFF, 0xFF}, 2},
      {0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    uint8_t out[16];
    // The value 99 makes sure `taken` is really written, even when nothing fits.
    size_t taken = 99;
    const size_t n = codec.Encode(data.data(), data.size(), out, c.capacity, &taken);
    EXPECT_EQ(Bytes(out, out + n), c.out);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(Rfc2217Codec, CommandsCarryTheirValueEscaped) {
  EXPECT_EQ(Rfc2217Codec::SetBaudRate(115200),
            (Bytes{kIac, kSb, 44, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}));
  // Values inside a subnegotiation are escaped too: 0xFF00FF as the four big-endian bytes 00 FF 00
  // FF goes out as 00 FF FF 00 FF FF.
  EXPECT_EQ(Rfc2217Codec::SetBaudRate(0xFF00FF),
            (Bytes{kIac, kSb, 44, 1, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, kIac, kSe}));
  EXPECT_EQ(Rfc2217Codec::Command(comport::kSetParity, comport::kParityEven),
            (Bytes{kIac, kSb, 44, 3, 3, kIac, kSe}));
  EXPECT_EQ(Rfc2217Codec::Command(comport::kPurgeData, comport::kPurgeBoth),
            (Bytes{kIac, kSb, 44, 12, 3, kIac, kSe}));
}

}  // namespace
}  // namespace qel::net
