// The device commands: the request each one sends, the replies it accepts and
// rejects, what it hands back, and what it refuses before sending.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/core/protocol/protocol_fake_port.h"

namespace qel::testing {
namespace {

// ch.comm is the command object under test. ch.state scripts the bytes the board sends and records
// what was written, and ch.ui collects the texts the user is told.
class ProtocolCommands : public ::testing::Test {
 protected:
  // The board acknowledges the next request and then sends `reply` (if any).
  void AckThen(const Bytes& reply = {}) { ch.state->ReplyToNextWrite(Concat({Ack(), reply})); }

  ScriptedChannel ch;
};

TEST_F(ProtocolCommands, RequestsOnTheWire) {
  const Bytes data = {0xDE, 0xAD, 0xBE};
  int scratch = 0;
  struct Case {
    const char* name;
    std::function<int(CQELCOMM&)> call;
    Bytes wire;
    Bytes reply;  // after the ack
  };
  // A worked example is "erase 8192". The frame is code 0x10, parameter 0 0, length 0 4, payload 0
  // 0 0x20 0 (8192 high byte first), then the two-byte checksum 0 0x34, which is 0x10 + 4 + 0x20.
  const Case cases[] = {
      {"enter", [](CQELCOMM& c) { return c.EnterBlockMode(); }, {0x59, 0, 0, 0, 0, 0, 0x59}, {}},
      {"leave with reset",
       [](CQELCOMM& c) { return c.LeaveBlockMode(true); },
       {0x60, 0, 0, 0, 0, 0, 0x60},
       {}},
      {"leave",
       [](CQELCOMM& c) { return c.LeaveBlockMode(false); },
       {0x61, 0, 0, 0, 0, 0, 0x61},
       {}},
      {"erase 8192",
       [](CQELCOMM& c) { return c.EraseFlashMem(8192); },
       {0x10, 0, 0, 0, 4, 0, 0, 0x20, 0, 0, 0x34},
       {}},
      {"erase 0x01020304",
       [](CQELCOMM& c) { return c.EraseFlashMem(0x01020304); },
       Frame(0x10, 0, {1, 2, 3, 4}),
       {}},
      {"status",
       [&](CQELCOMM& c) { return c.GetFlashMemStatus(&scratch); },
       {0x11, 0, 0, 0, 0, 0, 0x11},
       Frame(0x12, 0, {0})},
      {"program",
       [&](CQELCOMM& c) { return c.ProgramBlock(0x0102, 3, data.data()); },
       Frame(0x20, 0x0102, data),
       {}},
      {"first block",
       [&](CQELCOMM& c) { return c.ProgramFirstBlock(0, 3, data.data()); },
       Frame(0x22, 0, data),
       {}},
      {"finish",
       [&](CQELCOMM& c) { return c.FinishSecureDownload(300, 2, data.data()); },
       Frame(0x23, 300, {0xDE, 0xAD}),
       {}},
      {"window info",
       [](CQELCOMM& c) {
         // The window number goes out as 0x01 0x02, and of the format only the byte 0xF7 is sent.
         int window = 0x0102, width = 0, height = 0, format = 0x1F7;  // option: low byte
         return c.GetWindowInfo(&window, &width, &height, &format);
       },
       Frame(0x30, 0, {0x01, 0x02, 0xF7}), Frame(0x31, 0, {1, 2, 0, 8, 0, 4, 1})},
      {"row", [](CQELCOMM& c) { return c.GetWindowRow(0xABCD, nullptr, 0); },
       Frame(0x32, 0xABCD, {}), Frame(0x33, 0xABCD, {})},
      {"palette", [](CQELCOMM& c) { return c.GetPalette(nullptr, 0); }, Frame(0x34, 0, {}),
       Frame(0x35, 0, {1, 2, 3})},
      {"command output",
       [](CQELCOMM& c) { return c.SetCommandOutput(0x1FF); },
       Frame(0x41, 0, {0xFF}),
       {}},
  };
  for (const Case& c : cases) {
    // The count of earlier bytes is taken before each call, so only the bytes this call wrote are
    // compared.
    const size_t before = ch.state->Written().size();
    AckThen(c.reply);
    EXPECT_EQ(c.call(ch.comm), 0) << c.name;
    const Bytes all = ch.state->Written();
    EXPECT_EQ(Bytes(all.begin() + static_cast<long>(before), all.end()), c.wire) << c.name;
    // No bytes left over means that each reply was consumed whole.
    EXPECT_FALSE(ch.comm.HasReceivedData()) << c.name;
  }
  EXPECT_TRUE(ch.ui.Texts().empty());
}

TEST_F(ProtocolCommands, APendingAbortEndsTheEntryButNotTheExit) {
  // An operation clears the abort request when it begins, so one pending at
  // the block-mode request is a Cancel of this operation: it ends at once.
  ch.comm.SetAbortRequest(true);
  AckThen();
  EXPECT_EQ(ch.comm.EnterBlockMode(), 1);
  EXPECT_EQ(ch.comm.LastProtocolError(), ProtocolError::Cancelled);
  EXPECT_FALSE(ch.comm.AbortRequested());
  // The ack that was never read is drained here, so it cannot be taken as the answer to the next
  // request.
  ch.state->WaitDelivered();  // the answer that was not read is dropped
  ch.comm.ReadBytes(static_cast<int>(ch.comm.ReceivedCount()), false);
  // The exit request still goes out after a cancelled transfer.
  ch.comm.SetAbortRequest(true);
  AckThen();
  EXPECT_EQ(ch.comm.LeaveBlockMode(true), 0);
  // Both frames were written, so the pending abort stopped neither request from going out.
  EXPECT_EQ(ch.state->Written(), Concat({Frame(0x59, 0, {}), Frame(0x60, 0, {})}));
}

TEST_F(ProtocolCommands, EraseRefusesZeroLengthAndReportsARejection) {
  // A zero length is refused before the wire, and nothing is told.
  EXPECT_EQ(ch.comm.EraseFlashMem(0), 1);
  EXPECT_EQ(ch.comm.LastProtocolError(), ProtocolError::BadRequest);
  EXPECT_TRUE(ch.state->Written().empty());
  EXPECT_TRUE(ch.ui.Texts().empty());

  AckThen();
  EXPECT_EQ(ch.comm.EraseFlashMem(0x10000), 0);
  EXPECT_EQ(ch.comm.LastProtocolError(), ProtocolError::None);

  // A 0xFF frame instead of an ack is a rejection, and it is the one cause here that reaches the
  // user as "CMD-ERROR".
  ch.state->ReplyToNextWrite(Frame(0xFF, 0, {}));
  EXPECT_EQ(ch.comm.EraseFlashMem(0x10000), 1);
  EXPECT_EQ(ch.comm.LastProtocolError(), ProtocolError::Rejected);
  EXPECT_EQ(ch.ui.Texts(), std::vector<std::string>{"CMD-ERROR"});
}

TEST_F(ProtocolCommands, FlashStatusReplies) {
  Bytes corrupt = Frame(0x12, 0, {0});
  // Flipping the top bit of the last byte, which is part of the checksum, makes the reply fail as
  // Checksum.
  corrupt.back() ^= 0x80;
  struct Case {
    const char* name;
    Bytes exchange;  // ack and reply
    int result;
    int status;  // expected when result is 0
    ProtocolError cause;
  };
  // The status byte is taken as signed: 0x80 gives -128 and 0x7F gives 127. Any other length or
  // code is WrongReply.
  const Case cases[] = {
      {"clear", Concat({Ack(), Frame(0x12, 0, {0x00})}), 0, 0, ProtocolError::None},
      {"0x80 is negative", Concat({Ack(), Frame(0x12, 0, {0x80})}), 0, -128, ProtocolError::None},
      {"0x7F", Concat({Ack(), Frame(0x12, 0, {0x7F})}), 0, 127, ProtocolError::None},
      {"two bytes", Concat({Ack(), Frame(0x12, 0, {0, 0})}), 1, 0, ProtocolError::WrongReply},
      {"empty", Concat({Ack(), Frame(0x12, 0, {})}), 1, 0, ProtocolError::WrongReply},
      {"other code", Concat({Ack(), Frame(0x21, 0, {0})}), 1, 0, ProtocolError::WrongReply},
      {"rejected", Frame(0xFF, 0, {}), 1, 0, ProtocolError::Rejected},
      {"no reply", Ack(), 1, 0, ProtocolError::TimedOut},
      {"bad reply", Concat({Ack(), corrupt}), 1, 0, ProtocolError::Checksum},
  };
  for (const Case& c : cases) {
    ch.state->ReplyToNextWrite(c.exchange);
    // The 555 sentinel shows that a failed call leaves the output untouched.
    int status = 555;
    EXPECT_EQ(ch.comm.GetFlashMemStatus(&status), c.result) << c.name;
    EXPECT_EQ(status, c.result == 0 ? c.status : 555) << c.name;
    EXPECT_EQ(ch.comm.LastProtocolError(), c.cause) << c.name;
    EXPECT_FALSE(ch.comm.HasReceivedData()) << c.name;
  }
}

TEST_F(ProtocolCommands, ProgramResultIsSignExtendedAndStrictlyChecked) {
  struct Case {
    Bytes reply;
    int result;
    int value;
  };
  // The result byte is sign-extended: 0xFF gives -1 and 0xFE gives -2. The parameter 9 is ignored,
  // while any length other than one byte, or a code other than 0x21, fails.
  const Case cases[] = {
      {Frame(0x21, 0, {0x00}), 0, 0},  {Frame(0x21, 0, {0xFF}), 0, -1},
      {Frame(0x21, 0, {0xFE}), 0, -2}, {Frame(0x21, 0, {0xFD}), 0, -3},
      {Frame(0x21, 9, {0x05}), 0, 5},  {Frame(0x21, 0, {0x00, 0x00}), 1, 0},
      {Frame(0x21, 0, {}), 1, 0},      {Frame(0x12, 0, {0x00}), 1, 0},
      {Frame(0x00, 0, {0x00}), 1, 0},
  };
  for (const Case& c : cases) {
    // Send queues the reply without waiting for a write, because ReadProgramResult sends no
    // request.
    ch.state->Send(c.reply);
    int value = 555;
    EXPECT_EQ(ch.comm.ReadProgramResult(&value), c.result);
    EXPECT_EQ(value, c.result == 0 ? c.value : 555);
  }
  // Nothing is queued, so the read fails even with a null output.
  EXPECT_EQ(ch.comm.ReadProgramResult(nullptr), 1) << "silent board";
}

TEST_F(ProtocolCommands, ProgramRequestsRefuseWhatCannotBeSent) {
  const Bytes data(2048, 0x5A);
  struct Case {
    const char* name;
    std::function<int(CQELCOMM&)> call;
  };
  const Case cases[] = {
      {"payload over 1024", [&](CQELCOMM& c) { return c.ProgramBlock(0, 1025, data.data()); }},
      {"negative length", [&](CQELCOMM& c) { return c.ProgramBlock(0, -1, data.data()); }},
      {"no data", [](CQELCOMM& c) { return c.ProgramBlock(0, 10, nullptr); }},
      {"block number over 16 bits",
       [&](CQELCOMM& c) { return c.ProgramBlock(65536, 1, data.data()); }},
      {"negative block number", [&](CQELCOMM& c) { return c.ProgramBlock(-1, 1, data.data()); }},
      {"first block over 1024",
       [&](CQELCOMM& c) { return c.ProgramFirstBlock(0, 2048, data.data()); }},
      {"finish count over 16 bits",
       [&](CQELCOMM& c) { return c.FinishSecureDownload(70000, 1, data.data()); }},
      {"row over 16 bits",
       [](CQELCOMM& c) {
         uint8_t row[4];
         return c.GetWindowRow(0x10000, row, sizeof row);
       }},
      {"window over 16 bits",
       [](CQELCOMM& c) {
         int window = 0x10000, width = 1, height = 1, format = 0;
         return c.GetWindowInfo(&window, &width, &height, &format);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(ch.comm), 1) << c.name;
  }
  // None of the refused calls reached the wire.
  EXPECT_TRUE(ch.state->Written().empty());

  AckThen();
  // 65535 is the largest block number that fits the 16-bit parameter, and 1024 the largest
  // payload.
  EXPECT_EQ(ch.comm.ProgramBlock(65535, 1024, data.data()), 0) << "the largest that fits";
  EXPECT_EQ(ch.state->Written(), Frame(0x20, 0xFFFF, Bytes(1024, 0x5A)));
}

TEST_F(ProtocolCommands, WindowInfoReplies) {
  struct Case {
    const char* name;
    Bytes exchange;
    int result;
  };
  // The exact reply is 7 bytes: the width 0x01 0x40 gives 320, the height 0x00 0xF0 gives 240, and
  // the format is 0x84. A length of 6 or 8, or another code, fails.
  const Case cases[] = {
      {"exact", Concat({Ack(), Frame(0x31, 0, {0x00, 0x03, 0x01, 0x40, 0x00, 0xF0, 0x84})}), 0},
      {"length 6", Concat({Ack(), Frame(0x31, 0, {0, 3, 1, 0x40, 0, 0xF0})}), 1},
      {"length 8", Concat({Ack(), Frame(0x31, 0, {0, 3, 1, 0x40, 0, 0xF0, 0x84, 0})}), 1},
      {"other code", Concat({Ack(), Frame(0x33, 0, {0, 3, 1, 0x40, 0, 0xF0, 0x84})}), 1},
      {"rejected", Frame(0xFF, 0, {}), 1},
  };
  for (const Case& c : cases) {
    ch.ui.Clear();
    ch.state->ReplyToNextWrite(c.exchange);
    // Sentinel values: on failure every output must keep them. On success the window number stays
    // the one that was asked for.
    int window = 3, width = -1, height = -2, format = 4;
    EXPECT_EQ(ch.comm.GetWindowInfo(&window, &width, &height, &format), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(window, 3);
      EXPECT_EQ(width, 320);
      EXPECT_EQ(height, 240);
      EXPECT_EQ(format, 0x84) << "the format byte is taken unsigned";
    } else {
      EXPECT_EQ(window, 3) << c.name;
      EXPECT_EQ(width, -1) << c.name;
      EXPECT_EQ(height, -2) << c.name;
      EXPECT_EQ(format, 4) << c.name;
    }
  }
}

TEST_F(ProtocolCommands, RowReplies) {
  // Guard bytes at 0 and 5; the row is written into buffer[1] to buffer[4].
  uint8_t buffer[6];
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    Bytes stored;  // buffer[0..5] afterwards; guards at 0 and 5
  };
  // Row 513 is 0x0201. A reply for 0x0102 (258) has its bytes swapped and is refused. The stored
  // bytes show that a payload for the wrong row, or with another code, is still copied into the
  // buffer.
  const Case cases[] = {
      {"same row", Frame(0x33, 513, {1, 2, 3, 4}), 0, {0xEE, 1, 2, 3, 4, 0xEE}},
      {"shorter", Frame(0x33, 513, {1, 2}), 0, {0xEE, 1, 2, 0xEE, 0xEE, 0xEE}},
      {"longer than the buffer",
       Frame(0x33, 513, {1, 2, 3, 4, 5, 6, 7, 8}),
       0,
       {0xEE, 1, 2, 3, 4, 0xEE}},
      {"other row", Frame(0x33, 512, {9, 9, 9, 9}), 1, {0xEE, 9, 9, 9, 9, 0xEE}},
      {"row in the wrong byte order",
       Frame(0x33, 0x0102, {9}),
       1,
       {0xEE, 9, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"other code", Frame(0x35, 513, {9}), 1, {0xEE, 9, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    std::memset(buffer, 0xEE, sizeof buffer);
    ch.state->ReplyToNextWrite(Concat({Ack(), c.reply, Ack()}));
    EXPECT_EQ(ch.comm.GetWindowRow(513, buffer + 1, 4), c.result) << c.name;
    EXPECT_EQ(Bytes(buffer, buffer + 6), c.stored) << c.name;
    EXPECT_EQ(ch.comm.Protocol().ReceiveBlock(), 0) << c.name << ": the next frame is found";
  }
}

TEST_F(ProtocolCommands, PaletteReplies) {
  uint8_t buffer[5];
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    Bytes stored;
  };
  // At most 3 bytes are copied, as many as the buffer was given. An empty palette leaves the
  // buffer alone, and a reply with another code writes nothing.
  const Case cases[] = {
      {"fits", Frame(0x35, 0, {1, 2, 3}), 0, {0xEE, 1, 2, 3, 0xEE}},
      {"longer than the buffer", Frame(0x35, 0, Bytes(1024, 7)), 0, {0xEE, 7, 7, 7, 0xEE}},
      {"empty", Frame(0x35, 0, {}), 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"other code", Frame(0x33, 0, {1, 2, 3}), 1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    std::memset(buffer, 0xEE, sizeof buffer);
    ch.state->ReplyToNextWrite(Concat({Ack(), c.reply}));
    EXPECT_EQ(ch.comm.GetPalette(buffer + 1, 3), c.result) << c.name;
    EXPECT_EQ(Bytes(buffer, buffer + 5), c.stored) << c.name;
  }
}

TEST_F(ProtocolCommands, ReplyIsNotAwaitedWhenTheRequestFails) {
  // After a rejected request the following frame is left for the caller.
  ch.state->ReplyToNextWrite(Concat({Frame(0xFF, 0, {}), Frame(0x35, 0, {4})}));
  uint8_t palette[4] = {};
  EXPECT_EQ(ch.comm.GetPalette(palette, sizeof palette), 1);
  EXPECT_EQ(palette[0], 0);
  EXPECT_EQ(ch.ui.Texts(), std::vector<std::string>{"CMD-ERROR"});
  ASSERT_EQ(ch.comm.Protocol().ReceiveBlock(), 0);
  EXPECT_EQ(ch.comm.Protocol().PacketBuffer()[0], 0x35);
}

}  // namespace
}  // namespace qel::testing
