// The frame layer: frames on the wire, acknowledgements, frame checks and
// framing after a bad frame, the packet buffer's byte order, and bounds.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "core/serial/open_error.h"
#include "tests/core/protocol/protocol_fake_port.h"

namespace qel::testing {
namespace {

uint16_t HostWord(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

class ProtocolFrame : public ::testing::Test {
 protected:
  // Prepares a request in the packet buffer as the device commands do.
  void Prepare(uint8_t code, uint16_t parameter, const Bytes& payload) {
    uint8_t* p = ch.comm.Protocol().PacketBuffer();
    p[0] = code;
    p[1] = static_cast<uint8_t>(parameter >> 8);
    p[2] = static_cast<uint8_t>(parameter);
    ch.comm.Protocol().SetPayload(static_cast<int>(payload.size()), payload.data());
  }

  ScriptedChannel ch;
};

TEST_F(ProtocolFrame, SendsTheWorkedFramesByteForByte) {
  struct Case {
    uint8_t code;
    Bytes payload;
    Bytes wire;
  };
  const Case cases[] = {
      {0x59, {}, {0x59, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59}},
      {0x10, {0x00, 0x00, 0x20, 0x00}, {0x10, 0, 0, 0, 4, 0, 0, 0x20, 0, 0x00, 0x34}},
      // The checksum keeps only the low 16 bits of a sum above 0xFFFF.
      {0xFF, Bytes(300, 0xFF), {}},
  };
  for (const Case& c : cases) {
    ch.state->ReplyToNextWrite(Ack());
    Prepare(c.code, 0, c.payload);
    const size_t before = ch.state->Written().size();
    EXPECT_EQ(ch.comm.Protocol().SendBlock(), 0);
    const Bytes all = ch.state->Written();
    const Bytes sent(all.begin() + static_cast<long>(before), all.end());
    const Bytes expected = c.wire.empty() ? Frame(c.code, 0, c.payload) : c.wire;
    EXPECT_EQ(sent, expected) << "code " << int(c.code);
  }
}

TEST_F(ProtocolFrame, LargestFrameGoesOutInOneWrite) {
  Bytes payload(1024);
  std::iota(payload.begin(), payload.end(), 0);
  ch.state->ReplyToNextWrite(Ack());
  Prepare(0x20, 0x0102, payload);
  ASSERT_EQ(ch.comm.Protocol().SendBlock(), 0);
  EXPECT_EQ(ch.state->WriteCalls(), std::vector<size_t>{1031});
  EXPECT_EQ(ch.state->Written(), Frame(0x20, 0x0102, payload));
}

TEST_F(ProtocolFrame, AcknowledgementCodeDecidesResultAndMessage) {
  struct Case {
    Bytes ack;
    int result;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {Ack(), 0, {}},
      {Frame(0x00, 0x1234, {1, 2, 3}), 0, {}},  // payload of an ack is read and ignored
      {Frame(0xFF, 0, {}), 1, {"CMD-ERROR"}},
      {Frame(0x01, 0, {}), 1, {"CMD-UNKNOWN"}},
      {Frame(0x21, 0, {0}), 1, {"CMD-UNKNOWN"}},
  };
  for (const Case& c : cases) {
    ch.ui.Clear();
    ch.state->ReplyToNextWrite(c.ack);
    Prepare(0x59, 0, {});
    EXPECT_EQ(ch.comm.Protocol().SendBlock(), c.result);
    EXPECT_EQ(ch.ui.Texts(), c.told);
    EXPECT_FALSE(ch.comm.HasReceivedData()) << "the whole ack is consumed";
  }
}

TEST_F(ProtocolFrame, FailedWriteIsReportedAndNoAckIsAwaited) {
  struct Case {
    BoardState::WriteMode mode;
    std::string message;
  };
  for (const Case& c : {Case{BoardState::WriteMode::Fail, WriteFailedText(ch.comm.DevicePath(), 5)},
                        Case{BoardState::WriteMode::Short, "Can't write all Bytes"}}) {
    ch.ui.Clear();
    ch.state->writeMode = c.mode;
    ch.state->Send(Ack());  // an ack that must stay unread
    ch.state->WaitDelivered();
    Prepare(0x59, 0, {});
    EXPECT_EQ(ch.comm.Protocol().SendBlock(), 1);
    EXPECT_EQ(ch.ui.Texts(), std::vector<std::string>{c.message});
    EXPECT_TRUE(ch.comm.HasReceivedData());
    ch.state->writeMode = BoardState::WriteMode::Normal;
    ASSERT_EQ(ch.comm.Protocol().ReceiveBlock(), 0);
  }
}

TEST_F(ProtocolFrame, SilentBoardOrPartialFrameFailsWithoutMessage) {
  const Bytes good = Frame(0x35, 0, {1, 2, 3});
  const Bytes cases[] = {
      {},                                     // nothing at all
      Bytes(good.begin(), good.begin() + 3),  // part of the header
      Bytes(good.begin(), good.end() - 1),    // all but the last checksum byte
  };
  for (const Bytes& c : cases) {
    ch.state->Send(c);
    EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(), 1);
    ch.state->ReplyToNextWrite(c);
    Prepare(0x59, 0, {});
    EXPECT_EQ(ch.comm.Protocol().SendBlock(), 1);
  }
  EXPECT_TRUE(ch.ui.Texts().empty());
}

TEST_F(ProtocolFrame, PendingAbortFailsTheReadAndIsCleared) {
  ch.state->Send(Ack());
  ch.state->WaitDelivered();
  ch.comm.SetAbortRequest(true);
  EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(), 1);
  EXPECT_FALSE(ch.comm.AbortRequested());
  EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(), 0) << "the frame is still there for the next read";
}

TEST_F(ProtocolFrame, ChecksumMismatchInAnyLowBitIsRejectedAndFramingStaysInStep) {
  const Bytes good = Frame(0x35, 7, {0x10, 0x20, 0x30});
  for (int bit = 0; bit < 16; ++bit) {
    Bytes bad = good;
    const uint16_t sum = static_cast<uint16_t>((bad[bad.size() - 2] << 8) | bad.back());
    const uint16_t flipped = static_cast<uint16_t>(sum ^ (1u << bit));
    bad[bad.size() - 2] = static_cast<uint8_t>(flipped >> 8);
    bad.back() = static_cast<uint8_t>(flipped);
    ch.state->Send(Concat({bad, good}));
    EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(), 1) << "bit " << bit;
    EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(), 0) << "bit " << bit;
    EXPECT_EQ(ch.comm.Protocol().PacketBuffer()[5], 0x10);
  }
  EXPECT_TRUE(ch.ui.Texts().empty());
}

TEST_F(ProtocolFrame, OversizedLengthEmptiesTheRing) {
  for (uint16_t length : {uint16_t{1025}, uint16_t{0xFFFF}}) {
    Bytes header = {0x33, 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    ch.state->Send(Concat({header, Frame(0x35, 0, {9}), Frame(0x35, 0, {8})}));
    ch.state->WaitDelivered();
    EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(), 1);
    EXPECT_FALSE(ch.comm.HasReceivedData());
    ch.state->Send(Frame(0x35, 0, {7}));
    ASSERT_EQ(ch.comm.Protocol().ReceiveBlock(), 0);
    EXPECT_EQ(ch.comm.Protocol().PacketBuffer()[5], 7);
  }
}

TEST_F(ProtocolFrame, LargestReplyIsAccepted) {
  Bytes payload(1024, 0xA5);
  ch.state->Send(Frame(0x35, 0, payload));
  ASSERT_EQ(ch.comm.Protocol().ReceiveBlock(), 0);
  EXPECT_EQ(HostWord(ch.comm.Protocol().PacketBuffer() + 3), 1024);
  EXPECT_EQ(
      Bytes(ch.comm.Protocol().PacketBuffer() + 5, ch.comm.Protocol().PacketBuffer() + 5 + 1024),
      payload);
}

TEST_F(ProtocolFrame, ReceivedFrameIsHeldInMixedOrder) {
  const Bytes reply = Frame(0x33, 0x1234, {0xAA, 0xBB});  // checksum 0x01CE
  ch.state->Send(reply);
  ASSERT_EQ(ch.comm.Protocol().ReceiveBlock(), 0);
  const uint8_t* p = ch.comm.Protocol().PacketBuffer();
  EXPECT_EQ(p[0], 0x33);
  EXPECT_EQ(p[1], 0x12) << "parameter stays in wire order";
  EXPECT_EQ(p[2], 0x34);
  EXPECT_EQ(HostWord(p + 3), 2) << "length in host order";
  EXPECT_EQ(HostWord(p + 7), 0x33 + 0x12 + 0x34 + 2 + 0xAA + 0xBB) << "checksum in host order";
}

TEST_F(ProtocolFrame, ShortDestinationGetsWhatFitsAndTheFrameIsStillChecked) {
  const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t buffer[4 + 2];  // a guard byte on each side
  struct Case {
    bool corrupt;
    int result;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    std::memset(buffer, 0xEE, sizeof buffer);
    Bytes frame = Frame(0x33, 0, payload);
    if (c.corrupt) frame[7] ^= 0x40;
    ch.state->Send(Concat({frame, Frame(0x35, 0, {0x77})}));
    EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(buffer + 1, 4), c.result);
    EXPECT_EQ(Bytes(buffer, buffer + 6),
              (Bytes{0xEE, 1, 2, c.corrupt ? uint8_t(3 ^ 0x40) : uint8_t(3), 4, 0xEE}));
    ASSERT_EQ(ch.comm.Protocol().ReceiveBlock(), 0)
        << "the rest of the long frame was read off the line";
    EXPECT_EQ(ch.comm.Protocol().PacketBuffer()[5], 0x77);
  }
}

TEST_F(ProtocolFrame, TheChannelGivesEachFailedReadItsCause) {
  struct Case {
    const char* name;
    Bytes sent;
    bool abort;
    ProtocolError cause;
  } cases[] = {
      {"silent board", {}, false, ProtocolError::TimedOut},
      {"abort pending", Ack(), true, ProtocolError::Cancelled},
      {"good frame", Ack(), false, ProtocolError::None},
  };
  for (const Case& c : cases) {
    ch.state->Send(c.sent);
    ch.state->WaitDelivered();
    ch.comm.SetAbortRequest(c.abort);
    EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(), c.cause == ProtocolError::None ? 0 : 1) << c.name;
    EXPECT_EQ(ch.comm.LastProtocolError(), c.cause) << c.name;
    if (c.abort) {
      ASSERT_EQ(ch.comm.Protocol().ReceiveBlock(), 0) << "the frame waits for the next read";
    }
  }
}

TEST_F(ProtocolFrame, ChecksumCoversHeaderAndPayload) {
  Prepare(0x10, 0x0203, {0x00, 0x00, 0x20, 0x00});
  EXPECT_EQ(ch.comm.Protocol().BlockChecksum(ch.comm.Protocol().PacketBuffer() + 5),
            0x10u + 2 + 3 + 4 + 0x20);
  Prepare(0xFF, 0xFFFF, Bytes(1024, 0xFF));
  EXPECT_EQ(ch.comm.Protocol().BlockChecksum(ch.comm.Protocol().PacketBuffer() + 5),
            0xFFu * 3 + 4 + 0xFFu * 1024)
      << "all 32 bits of the sum are returned";
}

TEST_F(ProtocolFrame, LengthsBeyondThePacketBufferNeverReachMemory) {
  // SetPayload bounds the length to the payload area.
  Bytes big(4096, 0x11);
  ch.comm.Protocol().SetPayload(static_cast<int>(big.size()), big.data());
  EXPECT_EQ(HostWord(ch.comm.Protocol().PacketBuffer() + 3), 1024);
  ch.comm.Protocol().SetPayload(-5, big.data());
  EXPECT_EQ(HostWord(ch.comm.Protocol().PacketBuffer() + 3), 0);

  // A length field written directly: the checksum stays inside the buffer and
  // such a frame is not sent.
  uint8_t* p = ch.comm.Protocol().PacketBuffer();
  const uint16_t huge = 0xFFFF;
  std::memcpy(p + 3, &huge, sizeof huge);
  EXPECT_EQ(ch.comm.Protocol().BlockChecksum(p + 5),
            p[0] + p[1] + p[2] + 0xFFu + 0xFFu + 1024u * 0x11);
  EXPECT_EQ(ch.comm.Protocol().SendBlock(), 1);
  EXPECT_TRUE(ch.state->Written().empty());
}

}  // namespace
}  // namespace qel::testing
