// The upload of display windows from the in-process simulated board: every
// format saved as the board shows it, the range loop, Cancel, row and
// palette failures, long replies and windows that hold no picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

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
  EXPECT_EQ(host.uploadUi.Messages(),
            (std::vector<std::string>{texts::WindowAgain(2), texts::WindowsNotRead({5})}));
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
  // Paced, so the transfer is still running when Cancel comes: the window's
  // rows take about 5 s, Cancel comes after 20 of its 240 rows.
  UploadHost host({}, 19200);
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

// A board that is slow to answer, at the test's word: once held, the next
// read that has to wait for bytes stays in its wait until the stop's abort
// request comes (the board's answer meanwhile lands in the ring). Reads
// before and after wait as a short-poll channel does.
class HoldingWaiter : public ReadWaiter {
 public:
  explicit HoldingWaiter(CQELCOMM& comm) : comm_(comm) {}
  void Hold() { hold_.store(true); }
  // True once a read is held (bounded wait).
  bool WaitUntilHeld() {
    return held_.WaitUntil(WakeSignal::Clock::now() + std::chrono::seconds(20));
  }
  void Wait(int) override {
    if (!hold_.exchange(false)) {
      comm_.WaitForReceivedData(1);
      return;
    }
    held_.Post();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!comm_.AbortRequested() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    endedByAbort_.store(comm_.AbortRequested());
  }
  bool EndedByAbort() const { return endedByAbort_.load(); }

 private:
  CQELCOMM& comm_;
  std::atomic<bool> hold_{false};
  std::atomic<bool> endedByAbort_{false};
  WakeSignal held_;
};

TEST(UploadTransfer, AStopThatCutsAnExchangeShortDrainsWhatTheBoardStillSent) {
  TempDir dir;
  const auto gate = std::make_shared<test::BoardGate>();
  UploadHost host(UploadHost::Registered{}, test::BoardGate::Register(gate));
  ASSERT_TRUE(host.entered);
  HoldingWaiter waiter(host.comm);
  host.comm.SetReadWaiter(&waiter);
  // Some rows in, a row request is kept back until the program waits for
  // its answer, so that wait is the one held (the answer cannot be in
  // before it, however the threads are scheduled).
  gate->ShutAtWrite(25, [&] { waiter.Hold(); });
  host.uploadUi.ActAtStep(1, [&] {
    ASSERT_TRUE(waiter.WaitUntilHeld());
    gate->Open();
    // Cancel comes a moment later, when the board's answer is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.range.Stop();
    // The worker is inside an exchange: the stop has to cut it short.
    EXPECT_TRUE(host.transfer.StopTransfer());
  });
  const UploadRange::Outcome outcome = host.range.Run(Range(0, 0, dir / "s.bmp"));
  EXPECT_TRUE(waiter.EndedByAbort());
  EXPECT_EQ(outcome.result, TransferResult::Cancelled);
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  // The answer to the cut exchange is gone from the line: the next request
  // reads its own answer.
  EXPECT_EQ(host.comm.ReceivedCount(), 0u);
  WindowInfo info;
  EXPECT_TRUE(host.range.FirstLook(false, &info));
  EXPECT_EQ(info, (WindowInfo{0, 320, 240, 1}));
}

TEST(UploadTransfer, AStopAfterAWindowEndsTheRangeAsCancelled) {
  TempDir dir;
  UploadHost host;
  ASSERT_TRUE(host.entered);
  // Window 0 has run to its end when the stop comes.
  host.uploadUi.onSaved = [&] { host.range.Stop(); };
  const UploadRange::Outcome outcome = host.range.Run(Range(0, 1, dir / "s.bmp"));
  EXPECT_EQ(outcome.result, TransferResult::Cancelled);
  EXPECT_EQ(outcome.saved, std::vector<std::string>{dir / "s000.bmp"});
  EXPECT_EQ(host.uploadUi.shown.size(), 1u);  // window 1 was never asked for
  EXPECT_TRUE(outcome.unread.empty());        // not read because it was stopped
  EXPECT_TRUE(host.uploadUi.Messages().empty());
}

TEST(UploadTransfer, AStopEndsAWindowInformationRequestAtOnce) {
  TempDir dir;
  const auto gate = std::make_shared<test::BoardGate>();
  UploadHost host(UploadHost::Registered{}, test::BoardGate::Register(gate));
  ASSERT_TRUE(host.entered);
  HoldingWaiter waiter(host.comm);
  host.comm.SetReadWaiter(&waiter);
  // Once window 0 is in, the board is slow to answer the request for
  // window 1; Cancel comes from the user interface meanwhile. The request
  // is kept back until the program waits for its answer, so that wait is
  // the one held (the answer cannot be in before it).
  host.uploadUi.onSaved = [&] {
    gate->Shut();
    waiter.Hold();
  };
  std::thread user([&] {
    if (!waiter.WaitUntilHeld()) return;
    gate->Open();
    // The click comes a moment later, when the board's answer is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.range.Stop();
  });
  const UploadRange::Outcome outcome = host.range.Run(Range(0, 1, dir / "s.bmp"));
  user.join();
  EXPECT_TRUE(waiter.EndedByAbort());
  EXPECT_EQ(outcome.result, TransferResult::Cancelled);
  EXPECT_FALSE(outcome.noWindowInfo);
  EXPECT_EQ(outcome.saved, std::vector<std::string>{dir / "s000.bmp"});
  EXPECT_EQ(host.uploadUi.shown.size(), 1u);
  EXPECT_TRUE(host.uploadUi.Messages().empty());
  EXPECT_EQ(host.uploadUi.transferUi.back(), false);
  // What the board sent for the cut request is gone.
  EXPECT_EQ(host.comm.ReceivedCount(), 0u);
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

TEST(UploadTransfer, TheDrainAfterTheThirdFailureLeavesTheLineInStep) {
  if (!test::PillowPresent()) GTEST_SKIP() << "Pillow is not installed";
  // One acknowledgement of a row request arrives broken: the row's reply
  // that follows it is taken for the next request's acknowledgement, and
  // every answer after it lags one exchange behind until the line is
  // drained at the window's third failure.
  TempDir dir;
  UploadHost host({"bad-checksum:401"});
  ASSERT_TRUE(host.entered);
  const UploadRange::Outcome outcome = host.range.Run(Range(0, 1, dir / "s.bmp"));
  EXPECT_EQ(outcome.result, TransferResult::Done);
  EXPECT_FALSE(outcome.noWindowInfo);
  ASSERT_EQ(outcome.saved.size(), 2u);
  EXPECT_EQ(CompareWithBoard(outcome.saved[0], 0, 2, false), "");
  EXPECT_EQ(CompareWithBoard(outcome.saved[1], 1, 2, false), "");
  EXPECT_EQ(host.uploadUi.allSteps.load(), 241 + 64);  // one drain, in window 0
  EXPECT_TRUE(host.uploadUi.Messages().empty());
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
    // The message names the window and the row.
    EXPECT_EQ(host.uploadUi.Messages(),
              std::vector<std::string>{"Error while receiving window data: window " +
                                       std::to_string(window) + ", row 10"});
    EXPECT_EQ(host.uploadUi.steps.load(), host.uploadUi.shown[0].height);
    // Saved, and marked as missing a row.
    ASSERT_EQ(outcome.saved.size(), 1u);
    EXPECT_EQ(outcome.incomplete, outcome.saved);
    EXPECT_EQ(host.uploadUi.incomplete,
              (std::vector<std::pair<std::string, int>>{{outcome.saved[0], 1}}));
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

TEST(UploadTransfer, ARowThatNeverComesRightIsAskedUntilCancel) {
  TempDir dir;
  UploadHost host({"fail-row:239:0"});
  ASSERT_TRUE(host.entered);
  // The drain after the third failure steps the bar once; the row is still
  // asked for after it, until the user cancels.
  host.uploadUi.ActAtStep(1, [&] {
    host.range.Stop();
    EXPECT_TRUE(host.transfer.StopTransfer());
  });
  const UploadRange::Outcome outcome = host.range.Run(Range(0, 0, dir / "s.bmp"));
  EXPECT_EQ(outcome.result, TransferResult::Cancelled);
  EXPECT_FALSE(host.transfer.Running());
  EXPECT_EQ(host.uploadUi.steps.load(), 1);
  EXPECT_TRUE(outcome.saved.empty());
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  EXPECT_TRUE(host.uploadUi.Messages().empty());
}

TEST(UploadTransfer, ASaveThatFailsNamesTheFileAndTheReasonAndEndsTheRange) {
  struct Case {
    std::string name;
    std::function<std::string(const TempDir&)> fileName;  // prepares the folder
    std::string reason;
  };
  const Case cases[] = {
      {"folder missing", [](const TempDir& d) { return d / "gone/s.bmp"; }, "does not exist"},
      {"a folder in the file's place",
       [](const TempDir& d) {
         fs::create_directory(d / "s001.bmp");
         return d / "s.bmp";
       },
#ifdef _WIN32
       "denied"},
#else
       "Is a directory"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string fileName = c.fileName(dir);
    const std::string path = UploadRange::OutputPath(fileName, 1);
    UploadHost host;
    ASSERT_TRUE(host.entered);
    const UploadRange::Outcome outcome = host.range.Run(Range(1, 2, fileName));
    EXPECT_EQ(outcome.result, TransferResult::SaveFailed);
    EXPECT_EQ(outcome.windows, 1);  // window 2 was not read
    EXPECT_TRUE(outcome.saved.empty());
    ASSERT_EQ(host.uploadUi.Messages().size(), 1u);
    const std::string message = host.uploadUi.Messages()[0];
    EXPECT_EQ(message.rfind("Can't write the picture to " + path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(host.uploadUi.shown.size(), 1u);
  }
}

TEST(UploadTransfer, WindowsTheBoardsNumberingSkipsAreNamed) {
  struct Case {
    std::string fault;
    int first, last;
    std::vector<int> read;  // the numbers of the saved files
    std::vector<int> unread;
    std::string message;  // the last one
  };
  const Case cases[] = {
      {"renumber:5:2", 5, 5, {2, 3, 4}, {5}, texts::WindowsNotRead({5})},
      {"renumber:1:3", 0, 3, {0, 3}, {1, 2}, "Windows 1, 2 of the range were never read"},
      {"renumber:2:9", 0, 4, {0, 1, 9}, {2, 3, 4}, "Windows 2 to 4 of the range were never read"},
      // The number is unsigned: the largest one is a window like any other.
      {"renumber:0:65535", 0, 0, {65535}, {0}, "Window 0 of the range was never read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    UploadHost host({c.fault});
    ASSERT_TRUE(host.entered);
    const UploadRange::Outcome outcome = host.range.Run(Range(c.first, c.last, dir / "s.bmp"));
    std::vector<std::string> files;
    for (int w : c.read) files.push_back(UploadRange::OutputPath(dir / "s.bmp", w));
    EXPECT_EQ(outcome.saved, files);
    EXPECT_EQ(outcome.unread, c.unread);
    ASSERT_FALSE(host.uploadUi.Messages().empty());
    EXPECT_EQ(host.uploadUi.Messages().back().rfind(c.message, 0), 0u)
        << host.uploadUi.Messages().back();
    for (const std::string& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  }
  EXPECT_EQ(UploadRange::OutputPath("b.bmp", 65535), "b65535.bmp");
  // A range read as asked names nothing.
  UploadHost host;
  ASSERT_TRUE(host.entered);
  TempDir dir;
  EXPECT_TRUE(host.range.Run(Range(0, 1, dir / "s.bmp")).unread.empty());
  EXPECT_TRUE(host.uploadUi.Messages().empty());
}

TEST(UploadTransfer, SavingToAFolderThatIsNotThereIsReported) {
  UploadHost host;
  ASSERT_TRUE(host.entered);
  const UploadRange::Outcome outcome = host.range.Run(Range(1, 1, "/nonexistent/dir/s.bmp"));
  EXPECT_EQ(outcome.result, TransferResult::SaveFailed);
  EXPECT_TRUE(outcome.saved.empty());
  EXPECT_EQ(host.uploadUi.Messages(),
            std::vector<std::string>{"Can't write the picture to /nonexistent/dir/s001.bmp: the "
                                     "folder /nonexistent/dir does not exist"});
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
