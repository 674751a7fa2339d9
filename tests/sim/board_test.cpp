// The board state machine, driven with frames at a fake time.

#include "sim/board/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "tests/sim/board_harness.h"

namespace qel::sim {
namespace {

using namespace std::chrono_literals;
using testing::BoardDriver;
using testing::Bytes;
using testing::Frame;
using testing::MakeFrame;
using testing::SplitFrames;

constexpr uint8_t kReject = block::kReject;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The ack, then for requests with a reply the reply.
void ExpectAck(const std::vector<Frame>& frames, size_t count = 1) {
  ASSERT_EQ(frames.size(), count);
  EXPECT_EQ(frames[0].code, block::kAck);
  EXPECT_TRUE(frames[0].payload.empty());
  for (const Frame& f : frames) EXPECT_TRUE(f.checksumOk);
}

int8_t ProgramResult(const std::vector<Frame>& frames) {
  EXPECT_EQ(frames.size(), 2u);
  if (frames.size() != 2) return 99;
  EXPECT_EQ(frames[0].code, block::kAck);
  EXPECT_EQ(frames[1].code, block::kProgramResult);
  EXPECT_EQ(frames[1].payload.size(), 1u);
  return frames[1].payload.empty() ? 99 : static_cast<int8_t>(frames[1].payload[0]);
}

TEST(BoardTerminal, EchoesTextAndAnswersLineEndsWithCrLf) {
  BoardDriver d;
  d.Feed(Bytes("ab\rc\n"));
  EXPECT_EQ(d.Drain(), Bytes("ab\r\nc\r\n"));
}

TEST(BoardTerminal, BannerAtPowerOn) {
  Board board;
  board.PowerOn(SimTime{0});
  uint8_t out[256];
  const size_t n = board.TakeOutput(out, sizeof out, SimTime{0});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), board.Config().banner);
  EXPECT_EQ(board.GetMode(), Board::Mode::Terminal);
}

TEST(BoardTerminal, TypedYIsEchoedOnceItCannotStartTheEntryFrame) {
  BoardDriver d;
  d.Feed(Bytes("Y"));
  EXPECT_TRUE(d.Take().empty());  // could still be the entry frame
  EXPECT_EQ(d.Take(Board::kInterByteTimeout), Bytes("Y"));
  d.Feed(Bytes("YY"));
  d.Feed({0x59, 0, 0, 0x41});  // starts like the entry frame, then is not
  EXPECT_EQ(d.Take(), (std::vector<uint8_t>{0x59, 0x59, 0x59, 0, 0, 0x41}));
  EXPECT_EQ(d.board.GetMode(), Board::Mode::Terminal);
}

BoardConfig MonitorConfig() {
  BoardConfig config;
  config.monitor = true;
  return config;
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(BoardMonitor, AnswersWholeLinesInsteadOfEchoingKeys) {
  Board board(MonitorConfig());
  board.PowerOn(SimTime{0});
  uint8_t out[256];
  const size_t n = board.TakeOutput(out, sizeof out, SimTime{0});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n),
            board.Config().banner + Board::kMonitorPrompt);

  const std::string prompt = Board::kMonitorPrompt;
  const struct {
    std::string typed;
    std::string answer;  // before the prompt
  } cases[] = {
      {"hello\n", "unknown command: hello (help lists the commands)\r\n"},
      {"help\r\n",
       "commands: help, version, login NAME, temp, echo TEXT\r\n"
       "(flash, reset and upload come through the block protocol)\r\n"},
      {"  version \r", "QEL-Nx simulated board, monitor 1.0, flash 512 KiB\r\n"},
      {"login bob\r", "login bob: welcome\r\n"},
      {"login\r", "usage: login NAME\r\n"},
      {"temp\r", "temp=21\r\n"},
      {"echo two  words\r", "two  words\r\n"},
      {"\r", ""},
      {"tempx\b\r", "temp=21\r\n"},  // a backspace takes the x back
      {std::string(200, 'a') + "\r", "line too long (at most 128 characters)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    BoardDriver d(MonitorConfig());
    // Nothing comes back while the line is typed.
    d.Feed(Bytes(c.typed.substr(0, c.typed.size() - 1)));
    if (c.typed.back() == '\n' && c.typed.size() >= 2 && c.typed[c.typed.size() - 2] == '\r') {
      // CR LF: the CR answers, the LF after it is no second line.
      EXPECT_EQ(Text(d.Drain()), c.answer + prompt);
      d.Feed(Bytes("\n"));
      EXPECT_TRUE(d.Drain().empty());
      continue;
    }
    EXPECT_TRUE(d.Drain().empty());
    d.Feed(Bytes(c.typed.substr(c.typed.size() - 1)));
    EXPECT_EQ(Text(d.Drain()), c.answer + prompt);
  }
}

TEST(BoardMonitor, TheBlockModeEntryStillWorks) {
  BoardDriver d(MonitorConfig());
  d.Feed(Bytes("te"));
  d.Feed({0x59, 0, 0, 0, 0, 0, 0x59});
  const auto frames = SplitFrames(d.Drain());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].code, block::kAck);
  EXPECT_EQ(d.board.GetMode(), Board::Mode::Block);
  // Leaving with a restart: the banner and the prompt, the line typed
  // before is gone.
  d.Feed(MakeFrame(block::kLeaveBlockModeReset, 0));
  std::vector<uint8_t> rest;
  SplitFrames(d.Drain(), &rest);
  EXPECT_EQ(Text(rest), d.board.Config().banner + Board::kMonitorPrompt);
  d.Feed(Bytes("mp\r"));
  EXPECT_EQ(Text(d.Drain()), std::string("unknown command: mp (help lists the commands)\r\n") +
                                 Board::kMonitorPrompt);
}

TEST(BoardBlockMode, EntryAndExit) {
  BoardDriver d;
  d.Feed(MakeFrame(block::kEnterBlockMode, 0));
  EXPECT_EQ(d.Drain(), std::vector<uint8_t>(7, 0));  // the empty acknowledgement
  EXPECT_EQ(d.board.GetMode(), Board::Mode::Block);

  ExpectAck(d.Request(block::kLeaveBlockMode, 0));
  EXPECT_EQ(d.board.GetMode(), Board::Mode::Terminal);
  d.Feed(Bytes("x"));
  EXPECT_EQ(d.Drain(), Bytes("x"));

  d.EnterBlockMode();
  std::vector<uint8_t> rest;
  ExpectAck(SplitFrames(
      [&] {
        d.Feed(MakeFrame(block::kLeaveBlockModeReset, 0));
        return d.Drain();
      }(),
      &rest));
  EXPECT_EQ(rest, Bytes(d.board.Config().banner));  // restarted
  EXPECT_EQ(d.board.GetMode(), Board::Mode::Terminal);
}

TEST(BoardBlockMode, RejectsUnknownAndMalformedRequests) {
  BoardDriver d;
  d.EnterBlockMode();
  const struct {
    uint8_t code;
    uint16_t parameter;
    std::vector<uint8_t> payload;
  } cases[] = {
      {0x42, 0, {}},                               // unknown code
      {block::kProgramResult, 0, {0}},             // a reply code sent as a request
      {block::kEraseFlash, 0, {0, 0, 0x20}},       // erase length not 4 bytes
      {block::kProgramBlock, 0, {}},               // nothing to program
      {block::kWindowInfoRequest, 0, {0, 0}},      // window request too short
      {block::kWindowInfoRequest, 0, {0, 99, 0}},  // no such window
      {block::kRowRequest, 240, {}},               // row past the bottom of window 0
      {block::kCommandOutput, 0, {}},              // no setting
  };
  for (const auto& c : cases) {
    const std::vector<Frame> frames = d.Request(c.code, c.parameter, c.payload);
    ASSERT_EQ(frames.size(), 1u) << "code " << int(c.code);
    EXPECT_EQ(frames[0].code, kReject) << "code " << int(c.code);
  }
  EXPECT_EQ(d.board.GetMode(), Board::Mode::Block);
}

TEST(BoardBlockMode, BadChecksumIsRejectedAndTheNextFrameIsServed) {
  BoardDriver d;
  d.EnterBlockMode();
  std::vector<uint8_t> bad = MakeFrame(block::kFlashStatusRequest, 0);
  bad.back() ^= 1;
  d.Feed(bad);
  const std::vector<Frame> frames = SplitFrames(d.Drain());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].code, kReject);
  EXPECT_EQ(d.Request(block::kFlashStatusRequest, 0).size(), 2u);
}

TEST(BoardBlockMode, ResynchronisesAfterGarbageAndCutFrames) {
  BoardDriver d;
  d.EnterBlockMode();
  // A header announcing 0xFFFF bytes must not make the board wait for them.
  d.Feed({0x20, 0x00, 0x00, 0xFF, 0xFF, 0x01});
  // A frame cut short, then silence on the line.
  d.Feed({0x20, 0x00, 0x01, 0x04});
  EXPECT_TRUE(d.Take(Board::kInterByteTimeout).empty());
  const std::vector<Frame> frames = d.Request(block::kFlashStatusRequest, 0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].code, block::kFlashStatusReply);
}

TEST(BoardFlash, EraseFillsWithFfAndIsAcknowledgedAfterTheEraseTime) {
  BoardConfig config;
  config.eraseMsPerKiB = 3;
  BoardDriver d(config);
  d.EnterBlockMode();
  ExpectAck(d.Request(block::kProgramBlock, 2, Pattern(1024, 1)), 2);
  d.Feed(MakeFrame(block::kEraseFlash, 0, Be32(8192 + 1)));  // 9 KiB started
  EXPECT_TRUE(d.Take(27ms - 1ns).empty());
  EXPECT_EQ(d.Take(1ns), std::vector<uint8_t>(7, 0));
  const auto& flash = d.board.Flash().Bytes();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(d.board.Flash().ErasedLength(), 8193u);
}

TEST(BoardFlash, StatusTellsWhetherTheErasedRangeIsClear) {
  BoardDriver d;
  d.EnterBlockMode();
  d.Request(block::kEraseFlash, 0, Be32(2048));
  std::vector<Frame> status = d.Request(block::kFlashStatusRequest, 0);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[1].code, block::kFlashStatusReply);
  EXPECT_EQ(status[1].payload, std::vector<uint8_t>{0});

  d.Request(block::kProgramBlock, 1, {0x00});
  status = d.Request(block::kFlashStatusRequest, 0);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_NE(status[1].payload.at(0), 0);
}

TEST(BoardFlash, ProgramResults) {
  BoardConfig config;
  config.flashSize = 3 * 1024 + 100;
  BoardDriver d(config);
  d.EnterBlockMode();
  const std::vector<uint8_t> data = Pattern(1024, 3);
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramBlock, 1, data)), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), d.board.Flash().Bytes().begin() + 1024));
  // The same block once more (its answer was lost): accepted, unchanged.
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramBlock, 1, data)), 0);
  // Other bytes onto programmed flash: not clear, nothing written.
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramBlock, 1, Pattern(1024, 9))), -3);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), d.board.Flash().Bytes().begin() + 1024));
  // The last 100 bytes fit, 101 do not; a block wholly outside neither.
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramBlock, 3, Pattern(100, 1))), 0);
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramBlock, 3, Pattern(101, 2))), -2);
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramBlock, 60000, Pattern(1, 2))), -2);
}

TEST(BoardFlash, SecureDownloadWritesTheFirstBlockWhenFinished) {
  BoardDriver d;
  d.EnterBlockMode();
  const std::vector<uint8_t> file = Pattern(2 * 1024 + 5, 11);  // blocks of 1024, 1024, 5
  const std::vector<uint8_t> first(file.begin(), file.begin() + 1024);
  const std::vector<uint8_t> second(file.begin() + 1024, file.begin() + 2048);
  const std::vector<uint8_t> last(file.begin() + 2048, file.end());

  EXPECT_EQ(ProgramResult(d.Request(block::kProgramFirstBlock, 0, first)), 0);
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramBlock, 1, second)), 0);
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramBlock, 2, last)), 0);
  EXPECT_EQ(d.board.Flash().Bytes()[0], 0xFF);  // held back until the finish
  // A finish that does not match what was sent is refused.
  EXPECT_EQ(ProgramResult(d.Request(block::kFinishSecureDownload, 2, last)), -1);
  EXPECT_EQ(ProgramResult(d.Request(block::kFinishSecureDownload, 3, Pattern(4, 0))), -1);
  EXPECT_EQ(ProgramResult(d.Request(block::kFinishSecureDownload, 3, last)), 0);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), d.board.Flash().Bytes().begin()));
  // Sent again after a lost answer: still accepted.
  EXPECT_EQ(ProgramResult(d.Request(block::kFinishSecureDownload, 3, last)), 0);
}

TEST(BoardFlash, SecureDownloadEdgeCases) {
  BoardDriver d;
  d.EnterBlockMode();
  // An empty file: only the finish, with no blocks and no payload.
  EXPECT_EQ(ProgramResult(d.Request(block::kFinishSecureDownload, 0)), 0);
  // A finish without a first block.
  EXPECT_EQ(ProgramResult(d.Request(block::kFinishSecureDownload, 1, {1})), -1);
  // A one-block file: the finish repeats the first block's length.
  const std::vector<uint8_t> one = Pattern(10, 5);
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramFirstBlock, 0, one)), 0);
  EXPECT_EQ(ProgramResult(d.Request(block::kFinishSecureDownload, 1, one)), 0);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), d.board.Flash().Bytes().begin()));
  // A first block onto flash that is not clear.
  EXPECT_EQ(ProgramResult(d.Request(block::kProgramFirstBlock, 0, Pattern(10, 6))), -3);
}

TEST(BoardMisc, CommandOutputSwitchIsRemembered) {
  BoardDriver d;
  d.EnterBlockMode();
  ExpectAck(d.Request(block::kCommandOutput, 0, {1}));
  EXPECT_EQ(d.board.CommandOutput(), 1);
  ExpectAck(d.Request(block::kCommandOutput, 0, {0}));
  EXPECT_EQ(d.board.CommandOutput(), 0);
}

TEST(BoardReset, HandshakeAfterPowerCycle) {
  const struct {
    std::string answer;
    bool accepted;
  } cases[] = {{"&5AA5", true}, {"&6BB6", true}, {"&5AB5", false}, {"&5AA", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    BoardDriver d;
    d.EnterBlockMode();
    d.Request(block::kProgramBlock, 0, Pattern(16, 1));
    d.board.PowerCycle(d.now);
    EXPECT_EQ(d.Take(), Bytes("&"));
    d.Feed(Bytes(c.answer));
    const std::vector<uint8_t> out = d.Take(1ms);
    const bool confirmed = std::find(out.begin(), out.end(), '!') != out.end();
    EXPECT_EQ(confirmed, c.accepted);
    // Accepted: the flash is erased; otherwise untouched.
    EXPECT_EQ(d.board.Flash().Bytes()[0] == 0xFF, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(out, Bytes("!" + d.board.Config().banner));
    }
  }
}

TEST(BoardReset, PromptGivesUpAfterItsTimeOutOrOnOtherInput) {
  BoardConfig config;
  config.promptTimeout = 2s;
  BoardDriver d(config);
  d.board.PowerCycle(d.now);
  EXPECT_EQ(d.Take(), Bytes("&"));
  EXPECT_EQ(d.board.NextWake(), d.now + 2s);
  EXPECT_TRUE(d.Take(2s - 1ns).empty());
  EXPECT_EQ(d.Take(1ns), Bytes(config.banner));
  d.Feed(Bytes("&5AA5"));  // too late: plain text now
  EXPECT_EQ(d.Take(), Bytes("&5AA5"));

  d.board.PowerCycle(d.now);
  d.Take();
  d.Feed(Bytes("q"));
  EXPECT_EQ(d.Take(), Bytes(config.banner + "q"));
}

TEST(BoardReset, ConfiguredResetStrings) {
  BoardConfig config;
  config.resetStrings = {""};
  BoardDriver d(config);
  d.board.PowerCycle(d.now);
  d.Take();
  d.Feed(Bytes("&"));
  EXPECT_EQ(d.Take(), Bytes("!" + config.banner));
}

TEST(BoardPacing, BothDirectionsRunAtTheBaudRate) {
  BoardConfig config;
  config.baud = 9600;  // 1/960 s a byte
  BoardDriver d(config);
  // Seven bytes in take 7 byte times; the 7-byte ack 7 more: 14 in all.
  const SimTime start = d.now;
  d.Feed(MakeFrame(block::kEnterBlockMode, 0));
  const SimTime fourteen = SimTime(14'000'000'000LL / 960);
  // The last byte of the ack: two runs of seven bytes, each rounded down.
  const SimTime lastDue = start + 2 * SimTime(7'000'000'000LL / 960);
  EXPECT_EQ(d.board.LastOutputDue(), lastDue);
  EXPECT_EQ(d.Take(fourteen - 1us).size(), 6u);
  EXPECT_EQ(d.board.LastOutputDue(), lastDue);
  EXPECT_EQ(d.Take(2us).size(), 1u);
  EXPECT_EQ(d.board.LastOutputDue(), std::nullopt);
  EXPECT_EQ(d.board.GetMode(), Board::Mode::Block);

  // 960 echoed bytes in terminal mode take one second each way, overlapped
  // by one byte.
  BoardDriver t(config);
  const std::vector<uint8_t> text(960, 'a');
  t.Feed(text);
  EXPECT_EQ(t.Take(1s).size(), 959u);
  EXPECT_EQ(t.Take(SimTime(1'000'000'000) / 960).size(), 1u);
}

// A paced board takes input as its line delivers it: at most kInputBuffer
// bytes ahead of the line, with room again as the line carries them. No
// board takes more while its own output waits unread beyond a bound.
TEST(BoardPacing, InputIsTakenAtTheLinesRateIntoABoundedBuffer) {
  BoardConfig config;
  config.baud = 9600;
  BoardDriver d(config);
  EXPECT_EQ(d.board.InputRoom(d.now), Board::kInputBuffer);
  EXPECT_EQ(d.board.InputRoomAt(d.now), std::nullopt);
  d.Feed(std::vector<uint8_t>(Board::kInputBuffer - 100, 'a'));
  EXPECT_EQ(d.board.InputRoom(d.now), 100u);
  d.Feed(std::vector<uint8_t>(100, 'a'));
  EXPECT_EQ(d.board.InputRoom(d.now), 0u);
  // Room for half the buffer once the line has carried half of it.
  const std::optional<SimTime> half = d.board.InputRoomAt(d.now);
  ASSERT_TRUE(half.has_value());
  EXPECT_GE(d.board.InputRoom(*half), Board::kInputBuffer / 2);
  EXPECT_LT(d.board.InputRoom(*half - 1ms), Board::kInputBuffer / 2);
  d.Take(10s);  // the line has carried it all, and the echo has gone
  EXPECT_EQ(d.board.InputRoom(d.now), Board::kInputBuffer);

  // An ideal line: input as fast as it comes, until the echo nobody takes
  // piles up; then only output leaving makes room.
  BoardDriver u;
  size_t fed = 0;
  while (const size_t room = u.board.InputRoom(u.now)) {
    if (fed > 1'000'000) break;
    u.Feed(std::vector<uint8_t>(room, 'a'));
    fed += room;
  }
  EXPECT_GE(u.board.PendingOutput(), Board::kMaxPendingOutput);
  EXPECT_LE(u.board.PendingOutput(), Board::kMaxPendingOutput + 2 * Board::kInputBuffer);
  EXPECT_EQ(u.board.InputRoomAt(u.now), std::nullopt);
  u.Take();
  EXPECT_EQ(u.board.InputRoom(u.now), Board::kInputBuffer);
}

TEST(BoardPacing, EraseTimeDelaysTheNextAnswers) {
  BoardConfig config;
  config.eraseMsPerKiB = 10;
  BoardDriver d(config);
  d.EnterBlockMode();
  d.Feed(MakeFrame(block::kEraseFlash, 0, Be32(1024)));
  d.Feed(MakeFrame(block::kFlashStatusRequest, 0));  // sent without waiting
  EXPECT_TRUE(d.Take(10ms - 1ns).empty());
  EXPECT_EQ(SplitFrames(d.Take(1ns)).size(), 3u);  // erase ack, status ack and reply
}

}  // namespace
}  // namespace qel::sim
