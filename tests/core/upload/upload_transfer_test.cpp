// The upload of display windows from the in-process simulated board: every
// format saved as the board shows it, the range loop, Cancel, row and
// palette failures, long replies and windows that hold no picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/upload/upload_texts.h"
#include "tests/core/upload/upload_board.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::CompareWithBoard;
using test::TempDir;
using test::UploadHost;

UploadRange::Request Range(int first, int last, const std::string& fileName) {
  UploadRange::Request r;
  r.first = first;
  r.last = last;
  r.fileName = fileName;
  return r;
}

TEST(UploadTransfer, EveryWindowIsSavedAsTheBoardShowsIt) {
  if (!test::PillowPresent()) GTEST_SKIP() << "Pillow is not installed";
  struct Case {
    int scaling;
    bool invert;
  };
  for (const Case c : {Case{2, false}, Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE("scaling " + std::to_string(c.scaling) + (c.invert ? " inverted" : ""));
    TempDir dir;
    UploadHost host;
    ASSERT_TRUE(host.entered);
    host.transfer.SetPaletteScaling(c.scaling);
    host.transfer.SetInvert(c.invert);
    const UploadRange::Outcome outcome = host.range.Run(Range(0, 6, dir / "shot.bmp"));
    EXPECT_EQ(outcome.result, TransferResult::Done);
    EXPECT_EQ(outcome.windows, 7);
    ASSERT_EQ(outcome.saved.size(), 7u);
    EXPECT_EQ(host.uploadUi.saved, outcome.saved);
    for (int w = 0; w < 7; ++w) {
      EXPECT_EQ(outcome.saved[w], dir / ("shot00" + std::to_string(w) + ".bmp"));
      EXPECT_EQ(CompareWithBoard(outcome.saved[w], w, c.scaling, c.invert), "");
    }
    // Each window: the transferring state, its reply shown, the bar's range
    // one above its height, then the ready state.
    ASSERT_EQ(host.uploadUi.shown.size(), 7u);
    EXPECT_EQ(host.uploadUi.shown[1], (WindowInfo{1, 240, 64, 3}));
    EXPECT_EQ(host.uploadUi.ranges[1], (std::pair<int, int>{0, 65}));
    ASSERT_EQ(host.uploadUi.transferUi.size(), 14u);
    for (size_t i = 0; i < host.uploadUi.transferUi.size(); ++i) {
      EXPECT_EQ(host.uploadUi.transferUi[i], i % 2 == 0) << i;
    }
    EXPECT_TRUE(host.uploadUi.Messages().empty());
  }
}

TEST(UploadTransfer, FirstLookShowsWindowZeroOrTellsWhyNot) {
  UploadHost host;
  ASSERT_TRUE(host.entered);
  host.comm.SetAbortRequest(true);  // left by the busy window's Cancel action
  WindowInfo info;
  ASSERT_TRUE(host.range.FirstLook(false, &info));
  EXPECT_EQ(info, (WindowInfo{0, 320, 240, 1}));
  EXPECT_EQ(host.uploadUi.ranges, (std::vector<std::pair<int, int>>{{0, 241}}));
  EXPECT_EQ(host.uploadUi.shown.size(), 1u);

  UploadHost silent({"silence-after:1"});  // answers only the block-mode request
  ASSERT_TRUE(silent.entered);
  EXPECT_FALSE(silent.range.FirstLook(false, &info));
  EXPECT_EQ(silent.uploadUi.Messages(), std::vector<std::string>{"Can't get window information"});
  EXPECT_TRUE(silent.uploadUi.shown.empty());
}

TEST(UploadTransfer, RenumberedWindowNamesTheFileAndCarriesTheRangeOn) {
  if (!test::PillowPresent()) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  UploadHost host({"renumber:5:2"});
  ASSERT_TRUE(host.entered);
  const UploadRange::Outcome outcome = host.range.Run(Range(5, 5, dir / "s.bmp"));
  // 5 is answered as 2, so the range goes on with 3 and 4, up to 5 again,
  // which would be 2 once more: the range ends there.
  EXPECT_EQ(outcome.saved,
            (std::vector<std::string>{dir / "s002.bmp", dir / "s003.bmp", dir / "s004.bmp"}));
  EXPECT_EQ(CompareWithBoard(dir / "s002.bmp", 5, 2, false), "");  // window 5's picture
  EXPECT_EQ(CompareWithBoard(dir / "s003.bmp", 3, 2, false), "");
  EXPECT_EQ(host.uploadUi.Messages(), std::vector<std::string>{texts::WindowAgain(2)});
  EXPECT_EQ(host.uploadUi.transferUi.back(), false);
}

TEST(UploadTransfer, StartAboveEndRunsNothing) {
  TempDir dir;
  UploadHost host;
  ASSERT_TRUE(host.entered);
  const UploadRange::Outcome outcome = host.range.Run(Range(3, 2, dir / "s.bmp"));
  EXPECT_EQ(outcome.windows, 0);
  EXPECT_TRUE(host.uploadUi.shown.empty());
  EXPECT_TRUE(host.uploadUi.transferUi.empty());
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(UploadTransfer, CancelKeepsThePartialPictureAndStartsNoFurtherWindow) {
  TempDir dir;
  UploadHost host({}, 115200);  // paced, so the transfer is still running
  ASSERT_TRUE(host.entered);
  host.uploadUi.ActAtStep(20, [&] {
    host.range.Stop();
    EXPECT_TRUE(host.transfer.StopTransfer());
  });
  const UploadRange::Outcome outcome = host.range.Run(Range(0, 1, dir / "s.bmp"));
  EXPECT_EQ(outcome.result, TransferResult::Cancelled);
  EXPECT_EQ(outcome.windows, 1);
  EXPECT_TRUE(outcome.saved.empty());
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  EXPECT_EQ(host.uploadUi.shown.size(), 1u);  // window 1 was never asked for
  EXPECT_EQ(host.uploadUi.transferUi, (std::vector<bool>{true, false}));
  EXPECT_TRUE(host.uploadUi.Messages().empty()) << host.uploadUi.Messages()[0];
  EXPECT_FALSE(host.transfer.Busy());
  // The partial picture: the bottom rows as the board sent them, the top
  // row never came.
  ASSERT_FALSE(host.picture.IsEmpty());
  sim::DisplayWindows windows;
  uint8_t bottom[64];
  ASSERT_EQ(windows.EncodeRow(*windows.Find(0), 239, false, bottom, sizeof bottom), 40u);
  EXPECT_EQ(std::memcmp(host.picture.Row(239), bottom, 40), 0);
  EXPECT_TRUE(
      std::all_of(host.picture.Row(0), host.picture.Row(0) + 40, [](uint8_t b) { return b == 0; }));
  // The line is clean for the next request.
  WindowInfo info;
  EXPECT_TRUE(host.range.FirstLook(false, &info));
}

TEST(UploadTransfer, RowsThatFailAreAskedAgainWithOneDrainAtTheThirdFailure) {
  if (!test::PillowPresent()) GTEST_SKIP() << "Pillow is not installed";
  struct Case {
    int window;
    int failures;
    int steps;  // progress steps of the window
  };
  // Window 0 (format 1) and window 2 (format 4) retry; the bar's spare step
  // is used once the third failure drained the line.
  for (const Case c : {Case{0, 2, 240}, Case{0, 3, 241}, Case{0, 5, 241}, Case{2, 3, 121}}) {
    SCOPED_TRACE("window " + std::to_string(c.window) + ", " + std::to_string(c.failures) +
                 " failures");
    TempDir dir;
    UploadHost host({"fail-row:100:" + std::to_string(c.failures)});
    ASSERT_TRUE(host.entered);
    const UploadRange::Outcome outcome = host.range.Run(Range(c.window, c.window, dir / "s.bmp"));
    EXPECT_EQ(outcome.result, TransferResult::Done);
    EXPECT_EQ(host.uploadUi.steps.load(), c.steps);
    EXPECT_TRUE(host.uploadUi.Messages().empty());
    ASSERT_EQ(outcome.saved.size(), 1u);
    EXPECT_EQ(CompareWithBoard(outcome.saved[0], c.window, 2, false), "");
  }
}

TEST(UploadTransfer, RowsOfFormatsWithoutRetryAreReportedAndSkipped) {
  if (!test::PillowPresent()) GTEST_SKIP() << "Pillow is not installed";
  for (int window : {1, 4, 5}) {  // formats 3, 8, 24
    SCOPED_TRACE("window " + std::to_string(window));
    TempDir dir;
    UploadHost host({"fail-row:10:1"});
    ASSERT_TRUE(host.entered);
    const UploadRange::Outcome outcome = host.range.Run(Range(window, window, dir / "s.bmp"));
    EXPECT_EQ(outcome.result, TransferResult::Done);
    EXPECT_EQ(outcome.rowErrors, 1);
    EXPECT_EQ(host.uploadUi.Messages(),
              std::vector<std::string>{"Error while receiving window data"});
    EXPECT_EQ(host.uploadUi.steps.load(), host.uploadUi.shown[0].height);
    ASSERT_EQ(outcome.saved.size(), 1u);
    EXPECT_EQ(CompareWithBoard(outcome.saved[0], window, 2, false, /*skipRow=*/10), "");
    const test::Decoded d = test::ReadWithPillow(outcome.saved[0]);
    EXPECT_EQ(d.At(3, 10), (test::Rgb{0, 0, 0}));  // the row that never came is black
  }
}

TEST(UploadTransfer, PaletteFailureSavesNothingAndTheRangeGoesOn) {
  TempDir dir;
  UploadHost host({"fail-palette:1"});
  ASSERT_TRUE(host.entered);
  const UploadRange::Outcome outcome = host.range.Run(Range(2, 3, dir / "s.bmp"));
  EXPECT_EQ(host.uploadUi.Messages(), std::vector<std::string>{"Error while receiving palette"});
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.saved, std::vector<std::string>{dir / "s003.bmp"});
  EXPECT_FALSE(fs::exists(dir / "s002.bmp"));
  EXPECT_EQ(host.uploadUi.allSteps.load(), 128);  // no row of window 2 was asked for
}

TEST(UploadTransfer, LongRepliesStoreOnlyWhatFits) {
  if (!test::PillowPresent()) GTEST_SKIP() << "Pillow is not installed";
  // Every second reply is 600 bytes longer: the rows of window 0 (40 bytes
  // a row) and the palette of window 3.
  for (int window : {0, 3, 4}) {
    SCOPED_TRACE("window " + std::to_string(window));
    TempDir dir;
    UploadHost host({"long-reply:2:600"});
    ASSERT_TRUE(host.entered);
    const UploadRange::Outcome outcome = host.range.Run(Range(window, window, dir / "s.bmp"));
    ASSERT_EQ(outcome.saved.size(), 1u);
    EXPECT_EQ(CompareWithBoard(outcome.saved[0], window, 2, false), "");
    EXPECT_TRUE(host.uploadUi.Messages().empty());
  }
}

TEST(UploadTransfer, WindowsThatHoldNoPictureAreNotTransferred) {
  UploadHost host;
  ASSERT_TRUE(host.entered);
  struct Case {
    WindowInfo info;
    std::string message;
  };
  const Case cases[] = {
      {{7, 100, 10, 5}, "Can't upload window 7: its format 5 is not one of 1, 3, 4, 8, 24 and 130"},
      {{7, 0, 10, 1}, "Can't upload window 7: its size 0 X 10 holds no picture"},
      {{7, 10, -3, 8}, "Can't upload window 7: its size 10 X -3 holds no picture"},
      {{7, 2, 10, 3}, "Can't upload window 7: its size 2 X 10 holds no picture"},
      {{7, 32767, 32767, 24},
       "Can't upload window 7: not enough memory for a picture of 32767 X 32767"},
  };
  for (const Case& c : cases) {
    host.uploadUi.steps.store(0);
    EXPECT_EQ(host.transfer.TransferWindow(c.info, "/nonexistent/x.bmp"), TransferResult::Failed);
    EXPECT_EQ(host.uploadUi.Messages().back(), c.message);
    EXPECT_EQ(host.uploadUi.allSteps.load(), 0);
  }
  EXPECT_TRUE(host.picture.IsEmpty());
}

TEST(UploadTransfer, ARowThatNeverAnswersGivesUpAtTheTimeLimit) {
  UploadHost host({"fail-row:239:0"});
  ASSERT_TRUE(host.entered);
  auto now = UploadTransfer::Clock::time_point{};
  int asked = 0;
  host.transfer.SetRowTimeLimit(std::chrono::seconds(5), [&] {
    ++asked;
    return now += std::chrono::seconds(1);
  });
  EXPECT_EQ(host.transfer.TransferWindow({0, 320, 240, 1}, ""), TransferResult::GaveUp);
  EXPECT_EQ(asked, 6);  // failures at 1 s .. 6 s; the sixth is past the limit
  EXPECT_FALSE(host.transfer.Running());
  EXPECT_EQ(host.uploadUi.steps.load(), 1);  // the drain's step only
}

TEST(UploadTransfer, SavingToAFolderThatIsNotThereIsReported) {
  UploadHost host;
  ASSERT_TRUE(host.entered);
  const UploadRange::Outcome outcome = host.range.Run(Range(1, 1, "/nonexistent/dir/s.bmp"));
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_TRUE(outcome.saved.empty());
  EXPECT_EQ(host.uploadUi.Messages(),
            std::vector<std::string>{"Can't write the picture to /nonexistent/dir/s001.bmp"});
}

TEST(UploadTransfer, OutputPathsNumberTheBaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\pics\\screen.bmp", "C:\\pics\\screen007.bmp"},
      {"/tmp/a.b/shot.bmp", "/tmp/a.b/shot007.bmp"},
      {"shot", "shot007"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UploadRange::OutputPath(in, 7), out);
  EXPECT_EQ(UploadRange::OutputPath("s.bmp", 1234), "s1234.bmp");
}

}  // namespace
}  // namespace qel
