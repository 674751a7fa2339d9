// Fault descriptions and the faults they inject into the board's answers.

#include "sim/board/fault_plan.h"

#include <gtest/gtest.h>

#include "tests/sim/board_harness.h"

namespace qel::sim {
namespace {

using testing::BoardDriver;
using testing::Frame;
using testing::MakeFrame;
using testing::SplitFrames;

TEST(FaultPlanParse, AcceptsEveryKind) {
  for (const char* fault : {"drop-ack:3",
                            "reject:~4",
                            "unknown-ack:1",
                            "bad-checksum:2",
                            "wrong-reply:5",
                            "wrong-row:7",
                            "long-reply:2",
                            "long-reply:2:1024",
                            "garbage:3",
                            "garbage:1024:~2",
                            "not-clear:1",
                            "program-error:0:-1",
                            "program-error:7:-3:0",
                            "program-error:finish:-2",
                            "silence-after:0",
                            "fail-row:0",
                            "fail-row:119:3",
                            "fail-row:5:0",
                            "fail-palette",
                            "fail-palette:2",
                            "renumber:5:2"}) {
    // Each spec gets a fresh plan, so one accepted spec cannot affect how the next one parses.
    FaultPlan plan;
    std::string error;
    EXPECT_TRUE(plan.Add(fault, &error)) << fault << ": " << error;
  }
}

TEST(FaultPlanParse, RejectsBadSpecsWithAMessageNamingThem) {
  for (const char* fault : {"",
                            "drop-ack",
                            "drop-ack:",
                            "drop-ack:0",
                            "drop-ack:~",
                            "drop-ack:2:3",
                            "drop-ack:x",
                            "drop-ack:-1",
                            "reject:1 ",
                            "garbage:0",
                            "garbage:1025",
                            "long-reply:1:0",
                            "program-error:1",
                            "program-error:1:0",
                            "program-error:1:128",
                            "program-error:x:-1",
                            "program-error:70000:-1",
                            "program-error:1:-1:-1",
                            "silence-after:-1",
                            "fail-row",
                            "fail-row:x",
                            "fail-row:1:2:3",
                            "fail-palette:x",
                            "renumber:5",
                            "renumber:5:70000",
                            "frobnicate:1",
                            "drop-ack:99999999999999999999"}) {
    FaultPlan plan;
    std::string error;
    EXPECT_FALSE(plan.Add(fault, &error)) << fault;
    // The message must quote the whole spec in double quotes, even the empty spec, which shows as
    // "".
    EXPECT_NE(error.find(std::string("\"").append(fault).append("\"")), std::string::npos) << error;
    // A rejected spec leaves nothing behind in the plan, not even part of a fault.
    EXPECT_TRUE(plan.Empty()) << fault;
  }
}

TEST(FaultPlanParse, TheMessageSaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "unknown fault (see --help)"},
      {"frobnicate:1", "unknown fault (see --help)"},
      {"drop-ack", "expected drop-ack:EVERY"},
      {"not-clear:1:2", "expected not-clear:EVERY"},
      {"wrong-row:0", "EVERY must be N or ~N with N from 1"},
      {"long-reply", "expected long-reply:EVERY[:EXTRA]"},
      {"long-reply:~x", "EVERY must be N or ~N with N from 1"},
      {"long-reply:1:1025", "EXTRA must be 1..1024"},
      {"garbage", "expected garbage:COUNT[:EVERY]"},
      {"garbage:0", "COUNT must be 1..1024"},
      {"garbage:5:0", "EVERY must be N or ~N with N from 1"},
      {"program-error:1", "expected program-error:BLOCK:RESULT[:TIMES]"},
      {"program-error:x:-1", "BLOCK must be 0..65535 or \"finish\""},
      {"program-error:1:0", "RESULT must be -128..127 and not 0"},
      {"program-error:1:-1:-1", "TIMES must be a number from 0"},
      {"silence-after", "expected silence-after:COUNT"},
      {"silence-after:-1", "COUNT must be a number from 0"},
      {"fail-row", "expected fail-row:ROW[:TIMES]"},
      {"fail-row:70000", "ROW must be 0..65535"},
      {"fail-row:1:x", "TIMES must be a number from 0"},
      {"fail-palette:1:2", "expected fail-palette[:TIMES]"},
      {"fail-palette:-1", "TIMES must be a number from 0"},
      {"renumber:5", "expected renumber:WINDOW:AS"},
      {"renumber:5:70000", "WINDOW and AS must be 0..65535"},
  };
  for (const auto& [fault, why] : cases) {
    FaultPlan plan;
    std::string error;
    EXPECT_FALSE(plan.Add(fault, &error)) << fault;
    // The message format is exact: fault "SPEC": reason, with nothing before or after.
    EXPECT_EQ(error, "fault \"" + std::string(fault) + "\": " + why);
  }
}

// Each name reaches its own kind of fault and no other.
TEST(FaultPlanParse, EachNameGivesItsKind) {
  using Query = bool (*)(FaultPlan&);
  // Each query reports whether its fault fires now. With no EXTRA given, long-reply adds 16 bytes.
  const std::pair<const char*, Query> kinds[] = {
      {"drop-ack:1", [](FaultPlan& p) { return p.DropAck(); }},
      {"reject:1", [](FaultPlan& p) { return p.Reject(); }},
      {"unknown-ack:1", [](FaultPlan& p) { return p.UnknownAck(); }},
      {"bad-checksum:1", [](FaultPlan& p) { return p.BadChecksum(); }},
      {"wrong-reply:1", [](FaultPlan& p) { return p.WrongReply(); }},
      {"wrong-row:1", [](FaultPlan& p) { return p.WrongRow(); }},
      {"not-clear:1", [](FaultPlan& p) { return p.NotClear(); }},
      {"long-reply:1", [](FaultPlan& p) { return p.LongReply() == 16; }},
      {"garbage:5", [](FaultPlan& p) { return p.Garbage() == 5; }},
      {"program-error:3:-2", [](FaultPlan& p) { return p.ProgramError(3) == int8_t{-2}; }},
      {"silence-after:0", [](FaultPlan& p) { return p.Silenced(); }},
      {"fail-row:4", [](FaultPlan& p) { return p.FailRow(4); }},
      {"fail-palette", [](FaultPlan& p) { return p.FailPalette(); }},
      {"renumber:6:2", [](FaultPlan& p) { return p.Renumber(6) == 2; }},
  };
  for (const auto& [fault, _] : kinds) {
    SCOPED_TRACE(fault);
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Add(fault, &error)) << error;
    // Every query runs on a plan that holds one fault; only the query named by that fault's own
    // spec may report a hit.
    for (const auto& [other, hits] : kinds)
      EXPECT_EQ(hits(plan), std::string_view(other) == fault) << other;
  }
}

TEST(FaultPlanParse, RandomFaultsRepeatWithTheSameSeed) {
  // The ~N form draws its hits at random. The same seed must give the same 64 draws, and a
  // different seed a different sequence.
  auto run = [](uint64_t seed) {
    FaultPlan plan;
    std::string error;
    EXPECT_TRUE(plan.Add("drop-ack:~3", &error));
    plan.SetSeed(seed);
    std::vector<bool> hits;
    for (int i = 0; i < 64; ++i) hits.push_back(plan.DropAck());
    return hits;
  };
  EXPECT_EQ(run(5), run(5));
  EXPECT_NE(run(5), run(6));
}

// Adds every spec and fails the test, with the parser's message, if any spec is rejected; the plan
// is returned by value.
FaultPlan Plan(std::initializer_list<const char*> faults) {
  FaultPlan plan;
  std::string error;
  for (const char* s : faults) EXPECT_TRUE(plan.Add(s, &error)) << error;
  return plan;
}

std::vector<Frame> StatusRequest(BoardDriver& d) {
  return d.Request(block::kFlashStatusRequest, 0);
}

TEST(BoardFaults, Acknowledgements) {
  {
    // Acknowledgements are counted from the first one, which answers EnterBlockMode.
    BoardDriver d({}, Plan({"drop-ack:2"}));
    d.EnterBlockMode();                       // ack 1 sent
    std::vector<Frame> f = StatusRequest(d);  // ack 2 dropped, the reply still comes
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].code, block::kFlashStatusReply);
    // The third acknowledgement is sent again. With EVERY 2 the next one dropped would be the
    // fourth.
    EXPECT_EQ(StatusRequest(d).size(), 2u);
  }
  const std::pair<const char*, uint8_t> kinds[] = {{"reject:2", block::kReject},
                                                   {"unknown-ack:2", Board::kUnknownAckCode}};
  for (const auto& [fault, code] : kinds) {
    SCOPED_TRACE(fault);
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Add(fault, &error));
    BoardDriver d({}, plan);
    d.EnterBlockMode();
    // A rejected or unknown acknowledgement replaces the normal one, and the program command is
    // not carried out, so flash byte 0 stays erased at 0xFF.
    const std::vector<Frame> f = d.Request(block::kProgramBlock, 0, {0x12});
    ASSERT_EQ(f.size(), 1u);  // not carried out: no result follows
    EXPECT_EQ(f[0].code, code);
    EXPECT_EQ(d.board.Flash().Bytes()[0], 0xFF);
  }
}

TEST(BoardFaults, ReplyFrames) {
  // bad-checksum counts every frame sent, acknowledgements included, while wrong-reply counts
  // replies only. So the third frame, the first status reply, gets the bad checksum, and the
  // second reply gets the wrong code.
  BoardDriver d({}, Plan({"bad-checksum:3", "wrong-reply:2"}));
  d.EnterBlockMode();                       // frame 1
  std::vector<Frame> f = StatusRequest(d);  // frames 2, 3; reply 1
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[0].checksumOk);
  EXPECT_FALSE(f[1].checksumOk);
  EXPECT_EQ(f[1].code, block::kFlashStatusReply);
  f = StatusRequest(d);  // reply 2 has the wrong code
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].code, Board::kWrongReplyCode);
  EXPECT_TRUE(f[1].checksumOk);
}

TEST(BoardFaults, RowsAndLengths) {
  // long-reply:1:5 lengthens every reply by five bytes: window information grows from 7 to 12
  // bytes and a window-0 row from 40 to 45. wrong-row:1 answers each row request with the next
  // row's number.
  BoardDriver d({}, Plan({"wrong-row:1", "long-reply:1:5"}));
  d.EnterBlockMode();
  std::vector<Frame> f = d.Request(block::kWindowInfoRequest, 0, {0, 0, 0});
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].payload.size(), 12u);
  f = d.Request(block::kRowRequest, 9);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].parameter, 10);
  EXPECT_EQ(f[1].payload.size(), 45u);
}

// The upload's faults strike the named row, palette or window only, as many
// times as asked.
TEST(BoardFaults, UploadFaultsHitTheirTarget) {
  // fail-row:7:2 misnames row 7 twice and then stops. fail-palette spoils one palette reply.
  // renumber:2:9 reports window 2 as window 9.
  BoardDriver d({}, Plan({"fail-row:7:2", "fail-palette", "renumber:2:9"}));
  d.EnterBlockMode();
  std::vector<Frame> f = d.Request(block::kWindowInfoRequest, 0, {0, 2, 0});
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].payload[1], 9);  // window 2 answered as 9
  EXPECT_EQ(f[1].payload[6], 4);  // with window 2's format
  // The first two answers for row 7 name row 8, and later answers are correct.
  for (uint16_t expected : {8, 8, 7, 7})
    EXPECT_EQ(d.Request(block::kRowRequest, 7)[1].parameter, expected);
  EXPECT_EQ(d.Request(block::kRowRequest, 6)[1].parameter, 6);
  // Only the first palette reply carries the wrong code; the second is a normal palette reply.
  EXPECT_EQ(d.Request(block::kPaletteRequest, 0)[1].code, Board::kWrongReplyCode);
  EXPECT_EQ(d.Request(block::kPaletteRequest, 0)[1].code, block::kPaletteReply);
}

TEST(BoardFaults, GarbageBeforeFrames) {
  // Three garbage bytes go before every second frame. The first acknowledgement arrives clean at 7
  // bytes, and the second at 3 + 7 = 10. Only the bytes after the garbage are compared, since the
  // garbage itself is left unchecked.
  BoardDriver d({}, Plan({"garbage:3:2"}));
  d.Feed(MakeFrame(block::kEnterBlockMode, 0));
  EXPECT_EQ(d.Drain().size(), 7u);
  d.Feed(MakeFrame(block::kCommandOutput, 0, {1}));
  const std::vector<uint8_t> out = d.Drain();
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3, out.end()), std::vector<uint8_t>(7, 0));
}

TEST(BoardFaults, FlashFaults) {
  BoardDriver d({}, Plan({"not-clear:1", "program-error:1:-1", "program-error:2:-2:0"}));
  d.EnterBlockMode();
  std::vector<Frame> f = StatusRequest(d);
  ASSERT_EQ(f.size(), 2u);
  // With not-clear, the status reply's first payload byte is not zero.
  EXPECT_NE(f[1].payload.at(0), 0);
  auto result = [&](uint16_t block) {
    const std::vector<Frame> r = d.Request(block::kProgramBlock, block, {0x00});
    // 99 marks a missing result frame, so it can never pass for a result code.
    return r.size() == 2 ? static_cast<int8_t>(r[1].payload.at(0)) : 99;
  };
  EXPECT_EQ(result(1), -1);
  // Block 1 starts at byte 1024, so a failed program leaves that byte erased.
  EXPECT_EQ(d.board.Flash().Bytes()[1024], 0xFF);  // nothing written
  EXPECT_EQ(result(1), 0);                         // once only
  EXPECT_EQ(result(2), -2);
  EXPECT_EQ(result(2), -2);  // every time
}

TEST(BoardFaults, SilenceLastsUntilAPowerCycle) {
  // The first two commands, EnterBlockMode and one status request, are answered; after that
  // neither frames nor plain text get any reply.
  BoardDriver d({}, Plan({"silence-after:2"}));
  d.EnterBlockMode();
  EXPECT_EQ(StatusRequest(d).size(), 2u);
  EXPECT_TRUE(d.Request(block::kFlashStatusRequest, 0).empty());
  d.Feed(testing::Bytes("hello"));
  EXPECT_TRUE(d.Drain().empty());
  // A power cycle ends the silence: the board speaks again, starting with its reset prompt.
  d.board.PowerCycle(d.now);
  EXPECT_EQ(d.Take(), testing::Bytes("&"));
}

}  // namespace
}  // namespace qel::sim
