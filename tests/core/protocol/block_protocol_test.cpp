// The block protocol on its own, over an in-memory byte stream: no port, no
// reader thread, no clock. What goes out, what the packet buffer holds after
// each step, and the cause of every kind of failure with what the user is
// told about it.

#include "core/protocol/block_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/protocol/block_frame.h"
#include "tests/core/protocol/protocol_fake_port.h"

namespace qel::testing {
namespace {

// A byte stream held in memory. Each write releases the next scripted
// answer; a read that asks for more than there is takes what there is and
// fails as the channel does (TimedOut, or PortLost once the line is gone).
class MemoryStream : public ByteStream {
 public:
  // Counts every call. A set cancel flag fails one read and is then cleared. Input shorter than
  // count is consumed whole and fails as TimedOut, or as PortLost when lost is set; for example, 2
  // bytes left and a 5-byte request leave pos at the end. On success the bytes are copied into
  // area, and the caller gets a pointer into it.
  ProtocolError ReadExactly(size_t count, const uint8_t** data) override {
    ++reads;
    if (cancel) {
      cancel = false;
      return ProtocolError::Cancelled;
    }
    if (input.size() - pos < count) {
      pos = input.size();
      return lost ? ProtocolError::PortLost : ProtocolError::TimedOut;
    }
    std::memcpy(area, input.data() + pos, count);
    pos += count;
    *data = area;
    return ProtocolError::None;
  }
  // Drops everything still unread; the oversized case checks this through Unread.
  void DiscardInput() override { pos = input.size(); }
  ProtocolError Write(const uint8_t* data, size_t length) override {
    // A set writeResult fails every write before it is recorded and before any answer is released,
    // so no reply ever reaches the input.
    if (writeResult != ProtocolError::None) return writeResult;
    writes.emplace_back(data, data + length);
    // Each write releases at most one scripted answer, appended after whatever input is still
    // unread.
    if (!answers.empty()) {
      input.insert(input.end(), answers.front().begin(), answers.front().end());
      answers.pop_front();
    }
    return ProtocolError::None;
  }
  // Reports cancelAfterRead, which stays set until ClearCancel. This lets the "cancelled" case
  // fail as Cancelled even though an Ack is waiting in the input.
  bool CancelPending() const override { return cancelAfterRead; }
  void ClearCancel() override {
    cancel = false;
    cancelAfterRead = false;
  }

  Bytes Unread() const { return {input.begin() + static_cast<long>(pos), input.end()}; }

  Bytes input;
  size_t pos = 0;
  std::deque<Bytes> answers;
  std::vector<Bytes> writes;
  ProtocolError writeResult = ProtocolError::None;
  bool cancel = false;           // the next read fails as cancelled
  bool cancelAfterRead = false;  // a request raised while the bytes came
  bool lost = false;
  int reads = 0;
  // Holds the last frame handed out by ReadExactly, sized for the largest frame.
  uint8_t area[block::kMaxFrame] = {};
};

class BlockProtocolTest : public ::testing::Test {
 protected:
  // Reads two buffer bytes in native order, to check which fields the protocol left in host order.
  uint16_t HostWord(size_t offset) const {
    uint16_t v;
    std::memcpy(&v, protocol.PacketBuffer() + offset, sizeof v);
    return v;
  }

  MemoryStream stream;
  std::vector<std::string> told;  // the texts the reporter maps the causes to
  // The reporter turns each cause it is handed into its text. The cases show which causes reach it
  // and which stay silent.
  BlockProtocol protocol{stream,
                         [this](ProtocolError e) { told.emplace_back(ProtocolErrorText(e)); }};
};

TEST_F(BlockProtocolTest, EveryFailureOfAnExchangeHasItsCauseAndOnlySomeAreTold) {
  Bytes badSum = Ack();
  // Flipping the low bit of the last byte breaks the checksum, so the reply fails as Checksum.
  badSum.back() ^= 0x01;
  const Bytes oversized = {0x00, 0, 0, 0x04, 0x01};  // announces 1025 bytes
  struct Case {
    const char* name;
    Bytes answer;
    ProtocolError write;
    bool cancelAfterRead;
    bool lost;
    ProtocolError cause;
    std::vector<std::string> told;
  } cases[] = {
      {"accepted", Ack(), ProtocolError::None, false, false, ProtocolError::None, {}},
      {"rejected",
       Frame(0xFF, 0, {}),
       ProtocolError::None,
       false,
       false,
       ProtocolError::Rejected,
       {"CMD-ERROR"}},
      {"unknown code",
       Frame(0x12, 0, {0}),
       ProtocolError::None,
       false,
       false,
       ProtocolError::UnknownCode,
       {"CMD-UNKNOWN"}},
      {"silent board", {}, ProtocolError::None, false, false, ProtocolError::TimedOut, {}},
      {"half a header",
       {0x00, 0x00},
       ProtocolError::None,
       false,
       false,
       ProtocolError::TimedOut,
       {}},
      {"bad checksum", badSum, ProtocolError::None, false, false, ProtocolError::Checksum, {}},
      {"oversized",
       Concat({oversized, Ack()}),
       ProtocolError::None,
       false,
       false,
       ProtocolError::Oversized,
       {}},
      {"write failed",
       Ack(),
       ProtocolError::WriteFailed,
       false,
       false,
       ProtocolError::WriteFailed,
       {"Error: WriteFile() failed"}},
      {"write cut short",
       Ack(),
       ProtocolError::ShortWrite,
       false,
       false,
       ProtocolError::ShortWrite,
       {"Can't write all Bytes"}},
      {"cancelled", Ack(), ProtocolError::None, true, false, ProtocolError::Cancelled, {}},
      {"port lost", {}, ProtocolError::None, false, true, ProtocolError::PortLost, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stream and an empty list for each case. The protocol object is kept, so a cause left
    // from the case before must not leak into this one.
    stream = MemoryStream();
    told.clear();
    stream.answers.push_back(c.answer);
    stream.writeResult = c.write;
    stream.lost = c.lost;
    stream.cancelAfterRead = c.cancelAfterRead;
    protocol.SetPayload(0, nullptr);
    // An empty payload with code 0x41 in the first buffer byte is the frame that SendBlock sends.
    protocol.PacketBuffer()[0] = 0x41;
    // SendBlock returns 0 on success and 1 on any failure; the cause is read separately through
    // LastError.
    EXPECT_EQ(protocol.SendBlock(), c.cause == ProtocolError::None ? 0 : 1);
    EXPECT_EQ(protocol.LastError(), c.cause);
    EXPECT_EQ(told, c.told);
    if (c.write != ProtocolError::None) {
      EXPECT_EQ(stream.reads, 0) << "no ack is awaited";
    }
    if (c.cause == ProtocolError::Oversized) {
      // The Ack queued after the oversized header must be discarded along with it.
      EXPECT_TRUE(stream.Unread().empty()) << "what was buffered is dropped";
    }
  }
}

TEST_F(BlockProtocolTest, RequestsGoOutAsTheSharedCodecEncodesThem) {
  // 1024 bytes of 0x5A with block number 0xFFFF, matching the largest ProgramBlock that the
  // commands test accepts.
  const Bytes block(1024, 0x5A);
  // 0x10000 goes into the erase payload as four bytes, high byte first.
  const uint8_t erase[4] = {0x00, 0x01, 0x00, 0x00};
  struct Case {
    const char* name;
    std::function<int(BlockProtocol&)> send;
    uint8_t code;
    uint16_t parameter;
    Bytes payload;
  } cases[] = {
      {"enter", [](BlockProtocol& p) { return p.EnterBlockMode(); }, 0x59, 0, {}},
      {"erase", [](BlockProtocol& p) { return p.EraseFlashMem(0x10000); }, 0x10, 0,
       Bytes(erase, erase + 4)},
      {"program", [&](BlockProtocol& p) { return p.ProgramBlock(0xFFFF, 1024, block.data()); },
       0x20, 0xFFFF, block},
      {"row",
       [](BlockProtocol& p) { return p.GetWindowRow(0x0203, nullptr, 0); },
       0x32,
       0x0203,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream = MemoryStream();
    stream.answers.push_back(Ack());
    // The call's result is not checked here; only the single write is compared with what
    // block::EncodeFrame produces for the same code, parameter and payload.
    c.send(protocol);
    ASSERT_EQ(stream.writes.size(), 1u) << "one write per frame";
    uint8_t expected[block::kMaxFrame];
    const size_t size =
        block::EncodeFrame(c.code, c.parameter, c.payload.data(), c.payload.size(), expected);
    EXPECT_EQ(stream.writes[0], Bytes(expected, expected + size));
  }
}

TEST_F(BlockProtocolTest, PacketBufferKeepsItsMixedOrderThroughAnExchange) {
  // Before sending: length in host order.
  const Bytes payload = {0x01, 0x02, 0x03};
  // Code 0x20 and parameter 0x1234 are put in bytes 0 to 2 by hand, high byte first. SetPayload
  // then writes the length 3 at offset 3 in host order.
  protocol.PacketBuffer()[0] = 0x20;
  protocol.PacketBuffer()[1] = 0x12;
  protocol.PacketBuffer()[2] = 0x34;
  protocol.SetPayload(3, payload.data());
  EXPECT_EQ(HostWord(3), 3);

  // A failed write leaves the frame as it went out: length and checksum in
  // wire order.
  stream.writeResult = ProtocolError::WriteFailed;
  EXPECT_EQ(protocol.SendBlock(), 1);
  const uint8_t* p = protocol.PacketBuffer();
  const Bytes sent = Frame(0x20, 0x1234, payload);
  EXPECT_EQ(Bytes(p, p + sent.size()), sent);

  // After a received reply: parameter in wire order, length and checksum in
  // host order.
  stream.input = Frame(0x33, 0xA1B2, {0xAA, 0xBB});
  ASSERT_EQ(protocol.ReceiveBlock(), 0);
  EXPECT_EQ(p[0], 0x33);
  EXPECT_EQ(p[1], 0xA1);
  EXPECT_EQ(p[2], 0xB2);
  EXPECT_EQ(HostWord(3), 2);
  // The checksum is the byte sum 0x33 + 0xA1 + 0xB2 + 2 + 0xAA + 0xBB = 749 (0x2ED). It is left in
  // host order at offset 7, after the 5-byte header and the 2-byte payload.
  EXPECT_EQ(HostWord(7), 0x33 + 0xA1 + 0xB2 + 2 + 0xAA + 0xBB);
}

TEST_F(BlockProtocolTest, RepliesThatDoNotAnswerTheRequestAreWrongReplies) {
  uint8_t buffer[1024];
  int value = 0;
  int window = 1, width = 0, height = 0, format = 0;
  struct Case {
    const char* name;
    Bytes reply;
    // Each request is paired with a well-formed reply that has the wrong code, the wrong length or
    // another row. It must fail as WrongReply, and the reporter must not be told.
    std::function<int(BlockProtocol&)> run;
  } cases[] = {
      {"status of two bytes", Frame(0x12, 0, {0, 0}),
       [&](BlockProtocol& p) { return p.GetFlashMemStatus(&value); }},
      {"status with the result code", Frame(0x21, 0, {0}),
       [&](BlockProtocol& p) { return p.GetFlashMemStatus(&value); }},
      {"window info of six bytes", Frame(0x31, 0, Bytes(6, 1)),
       [&](BlockProtocol& p) { return p.GetWindowInfo(&window, &width, &height, &format); }},
      {"another row", Frame(0x33, 8, {1}),
       [&](BlockProtocol& p) { return p.GetWindowRow(7, buffer, sizeof buffer); }},
      {"palette with the row code", Frame(0x33, 0, {1}),
       [&](BlockProtocol& p) { return p.GetPalette(buffer, sizeof buffer); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream = MemoryStream();
    told.clear();
    // The request's single write releases the ack and the reply together.
    stream.answers.push_back(Concat({Ack(), c.reply}));
    EXPECT_EQ(c.run(protocol), 1);
    EXPECT_EQ(protocol.LastError(), ProtocolError::WrongReply);
    EXPECT_TRUE(told.empty());
  }
  // The program result comes without a request of its own.
  stream = MemoryStream();
  // ReadProgramResult sends no request, so its reply is put into the input directly. Two bytes do
  // not match the one-byte result that ProtocolCommands accepts.
  stream.input = Frame(0x21, 0, {0, 0});
  EXPECT_EQ(protocol.ReadProgramResult(&value), 1);
  EXPECT_EQ(protocol.LastError(), ProtocolError::WrongReply);
}

TEST_F(BlockProtocolTest, RequestsThatCannotBeSentAreRefusedBeforeTheWire) {
  const Bytes data(1025, 1);
  // 0x10000 is one past the largest window number that fits in 16 bits.
  int window = 0x10000, width = 0, height = 0, format = 0;
  const std::function<int(BlockProtocol&)> cases[] = {
      [](BlockProtocol& p) { return p.EraseFlashMem(0); },
      [&](BlockProtocol& p) { return p.ProgramBlock(-1, 1, data.data()); },
      [&](BlockProtocol& p) { return p.ProgramBlock(0x10000, 1, data.data()); },
      [&](BlockProtocol& p) { return p.ProgramFirstBlock(0, 1025, data.data()); },
      [&](BlockProtocol& p) { return p.FinishSecureDownload(1, 1, nullptr); },
      [&](BlockProtocol& p) { return p.GetWindowInfo(&window, &width, &height, &format); },
      [](BlockProtocol& p) { return p.GetWindowRow(0x10000, nullptr, 0); },
      [](BlockProtocol& p) { return p.GetPalette(nullptr, 4); },
  };
  int index = 0;
  for (const auto& run : cases) {
    EXPECT_EQ(run(protocol), 1) << index;
    EXPECT_EQ(protocol.LastError(), ProtocolError::BadRequest) << index;
    ++index;
  }
  // None of the refused requests wrote a single byte.
  EXPECT_TRUE(stream.writes.empty());
}

TEST_F(BlockProtocolTest, ASuccessClearsTheCauseOfAnEarlierFailure) {
  // Two answers are queued, one for each EnterBlockMode write: first a rejection, then an ack.
  stream.answers.push_back(Frame(0xFF, 0, {}));
  stream.answers.push_back(Ack());
  EXPECT_EQ(protocol.EnterBlockMode(), 1);
  EXPECT_EQ(protocol.LastError(), ProtocolError::Rejected);
  EXPECT_EQ(protocol.EnterBlockMode(), 0);
  EXPECT_EQ(protocol.LastError(), ProtocolError::None);
}

TEST_F(BlockProtocolTest, BlockModeCommandsClearAPendingCancelBeforeSending) {
  // The cancel request is raised before LeaveBlockMode. The command still writes the 0x61 frame
  // and succeeds.
  stream.cancelAfterRead = true;
  stream.answers.push_back(Ack());
  EXPECT_EQ(protocol.LeaveBlockMode(false), 0);
  EXPECT_EQ(stream.writes.at(0), Frame(0x61, 0, {}));
}

}  // namespace
}  // namespace qel::testing
