// Flash erase and load, and the system reset, end to end: the real channel on
// a pseudo-terminal against the simulated board served on its master side.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/flash/download_file.h"
#include "core/flash/flash_operations.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "sim/board/board.h"
#include "sim/board/pty_server.h"
#include "tests/support/scripted_ui.h"

namespace qel {
namespace {

using test::ScriptedUi;

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::string Text(int id) {
  return std::string(LoadString(id));
}

// A board on a pty, served on its own thread, and a channel opened on it.
class FlashOnBoard : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> faults = {}, int eraseMsPerKiB = 0,
             size_t flashSize = sim::BoardConfig{}.flashSize) {
    sim::BoardConfig config;
    config.eraseMsPerKiB = eraseMsPerKiB;
    config.flashSize = flashSize;
    sim::FaultPlan plan;
    for (const auto& fault : faults) {
      std::string error;
      ASSERT_TRUE(plan.Add(fault, &error)) << error;
    }
    board_ = std::make_unique<sim::Board>(config, std::move(plan));
    server_ = std::make_unique<sim::PtyServer>(*board_);
    std::string error;
    ASSERT_TRUE(server_->Open(&error)) << error;
    thread_ = std::thread([this] {
      std::string e;
      server_->Run(&e);
    });
    comm_ = std::make_unique<CQELCOMM>(profile_, ui_);
    comm_->SetDevice(server_->SlavePath());
    comm_->SetPortOpen(true);
    ASSERT_TRUE(comm_->IsPortOpen());
    frame_ = std::make_unique<ServiceFrame>(*comm_);
    ops_ = std::make_unique<FlashOperations>(*frame_, ui_);
    SkipBanner();
  }
  // The banner of a start is terminal text (the display path would show
  // it); wait for its end.
  void SkipBanner() {
    while (comm_->ReadBytes(1, true) && comm_->ReceiveArea()[0] != '\n') {
    }
  }
  // Stops the board so its state can be read without racing its thread.
  void Stop() {
    if (!thread_.joinable()) return;
    comm_->SetPortOpen(false);
    server_->RequestStop();
    thread_.join();
  }
  void TearDown() override { Stop(); }

  std::string WriteFile(const std::vector<uint8_t>& bytes) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("qel-flash-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    files_.push_back(path);
    return path.string();
  }
  ~FlashOnBoard() override {
    for (const auto& f : files_) std::filesystem::remove(f);
  }

  Profile profile_;
  ScriptedUi ui_;
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<sim::PtyServer> server_;
  std::thread thread_;
  std::unique_ptr<CQELCOMM> comm_;
  std::unique_ptr<ServiceFrame> frame_;
  std::unique_ptr<FlashOperations> ops_;
  std::vector<std::filesystem::path> files_;
  int counter_ = 0;
};

struct LoadCase {
  size_t size;
  bool secure;
};

class FlashLoadSizes : public FlashOnBoard, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(FlashLoadSizes, EraseAndLoadLeavesTheFileInFlash) {
  const auto [size, secure] = GetParam();
  Start();
  const auto bytes = RandomBytes(size, static_cast<unsigned>(size));
  const std::string path = WriteFile(bytes);

  EXPECT_EQ(ops_->EraseAndLoad(path, secure), ServiceResult::Done);
  EXPECT_EQ(ops_->GetEraseLength(), EraseLengthFor(size));
  const long blocks = std::max<long>(static_cast<long>(size / 1024), 1) + (size % 1024 ? 1 : 0);
  const auto calls = ui_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ProgressRange 0.." + std::to_string(blocks)),
            calls.end());
  EXPECT_EQ(ui_.Calls("Tell"),
            std::vector<std::string>{"Tell " + Text(ids::kDownloadSuccessful) + " [information]"});
  EXPECT_TRUE(ui_.Calls("Ask").empty());
  Stop();

  const auto& flash = board_->Flash().Bytes();
  ASSERT_GE(flash.size(), size);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin()));
  // The rest of the erased range is still clear.
  EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(size),
                          flash.begin() + static_cast<long>(EraseLengthFor(size)),
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(board_->GetMode(), sim::Board::Mode::Terminal);  // left with reset
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlashLoadSizes,
                         ::testing::Values(LoadCase{500, false}, LoadCase{500, true},
                                           LoadCase{1024, false}, LoadCase{1024, true},
                                           LoadCase{1025, false}, LoadCase{1025, true},
                                           LoadCase{300000, false}, LoadCase{300000, true}));

TEST(EraseLength, AlwaysAWholeKilobyteMoreThanTheFile) {
  const std::pair<uint64_t, uint32_t> cases[] = {{0, 1024},    {1, 1024},    {1023, 1024},
                                                 {1024, 2048}, {2048, 3072}, {2049, 3072}};
  for (const auto& [length, erase] : cases) EXPECT_EQ(EraseLengthFor(length), erase) << length;
}

TEST_F(FlashOnBoard, FourFailuresEndTheFirstBlock) {
  Start({"program-error:0:-1:0"});
  ui_.Answers({Answer::Retry, Answer::Retry, Answer::Retry, Answer::Retry});
  EXPECT_EQ(ops_->FlashLoad(WriteFile(RandomBytes(2000, 1)), false), ServiceResult::Failed);
  EXPECT_EQ(ui_.Calls("Ask").size(), 4u);
  EXPECT_TRUE(ui_.Calls("Tell").empty());  // no success message
}

TEST_F(FlashOnBoard, AnAcceptedBlockAllowsAFifthFailure) {
  // Block 1 fails five times: after one accepted block that is allowed, and
  // only the fifth Retry runs the budget out.
  Start({"program-error:1:-1:5"});
  ui_.Answers({Answer::Retry, Answer::Retry, Answer::Retry, Answer::Retry, Answer::Retry});
  EXPECT_EQ(ops_->FlashLoad(WriteFile(RandomBytes(3000, 2)), false), ServiceResult::Failed);
  EXPECT_EQ(ui_.Calls("Ask").size(), 5u);

  ui_.Clear();
  Stop();
  Start({"program-error:1:-1:4"});
  ui_.Answers({Answer::Retry, Answer::Retry, Answer::Retry, Answer::Retry});
  EXPECT_EQ(ops_->FlashLoad(WriteFile(RandomBytes(3000, 2)), false), ServiceResult::Done);
  EXPECT_EQ(ui_.Calls("Ask").size(), 4u);
}

TEST_F(FlashOnBoard, AnAddressErrorEndsWhateverIsPressed) {
  Start({"program-error:0:-2"});
  ui_.Answers({Answer::Retry});
  const std::string file = WriteFile(RandomBytes(100, 3));
  EXPECT_EQ(ops_->FlashLoad(file, false), ServiceResult::Failed);
  EXPECT_EQ(ui_.Calls("Ask"),
            std::vector<std::string>{"Ask " + Text(ids::kAddressError) +
                                     "\nThe board refused block 0 at address 0x00000000 (from "
                                     "byte 0 of " +
                                     file +
                                     "): the file may be larger than the board's flash memory. "
                                     "[retry-cancel,stop] -> retry"});
  EXPECT_TRUE(ui_.Calls("Tell").empty());
}

// A file larger than the board's flash: the blocks that fit go in, and the
// first one beyond it is named with its address when the board refuses it
// (the program does not know the flash size before that). No success is
// claimed, plain or secure.
TEST_F(FlashOnBoard, AFileLargerThanTheFlashNamesTheBlockTheBoardRefused) {
  Start({}, 0, 4096);
  const std::vector<uint8_t> bytes = RandomBytes(6000, 8);
  const std::string file = WriteFile(bytes);
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "secure" : "plain");
    ui_.Clear();
    ui_.Answers({Answer::Cancel});
    EXPECT_EQ(ops_->EraseAndLoad(file, secure), ServiceResult::Failed);
    const std::vector<std::string> asks = ui_.Calls("Ask");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0], "Ask " + Text(ids::kAddressError) +
                           "\nThe board refused block 4 at address 0x00001000 (from byte 4096 of " +
                           file +
                           "): the file may be larger than the board's flash memory. "
                           "[retry-cancel,stop] -> cancel");
    for (const std::string& tell : ui_.Calls("Tell")) {
      EXPECT_EQ(tell.find(Text(ids::kDownloadSuccessful)), std::string::npos) << tell;
    }
    SkipBanner();  // the failed load left block mode with a reset
  }
  Stop();
  // The plain load wrote the blocks that fit; the secure one held block 0
  // back, as an interrupted secure download does.
  const std::vector<uint8_t>& flash = board_->Flash().Bytes();
  EXPECT_TRUE(std::equal(flash.begin() + 1024, flash.end(), bytes.begin() + 1024));
}

// An empty file is nothing to load: both loads refuse it with its name
// before anything is sent; an erase makes room for it as for any file.
TEST_F(FlashOnBoard, AnEmptyFileIsRefusedByTheLoadsBeforeTheBoardIsTouched) {
  Start();
  const std::string empty = WriteFile({});
  ui_.Clear();
  EXPECT_EQ(ops_->FlashLoad(empty, true), ServiceResult::Failed);
  EXPECT_EQ(ops_->EraseAndLoad(empty, false), ServiceResult::Failed);
  const std::string tell = "Tell " + EmptyFileText(empty) + " [exclamation]";
  EXPECT_EQ(ui_.Calls(), std::vector<std::string>(2, tell));
  EXPECT_NE(tell.find(empty), std::string::npos);
  EXPECT_FALSE(comm_->ReadBytes(1, false));  // the board echoed nothing
  EXPECT_EQ(ops_->GetEraseLength(), 0u);

  ui_.Clear();
  EXPECT_EQ(ops_->FlashErase(empty), ServiceResult::Done);
  EXPECT_EQ(ops_->GetEraseLength(), 1024u);
}

TEST_F(FlashOnBoard, FlashNotClearAfterEraseAsksRetryOrCancel) {
  // Every status reply says "not clear": four attempts, then the erase fails.
  Start({"not-clear:1"});
  ui_.Answers({Answer::Retry, Answer::Retry, Answer::Retry, Answer::Retry});
  EXPECT_EQ(ops_->EraseAndLoad(WriteFile(RandomBytes(1500, 4)), false), ServiceResult::Failed);
  const std::string ask =
      "Ask " + Text(ids::kFlashNotClear) + " [retry-cancel,exclamation] -> retry";
  EXPECT_EQ(ui_.Calls("Ask"), std::vector<std::string>(4, ask));
  EXPECT_TRUE(ui_.Calls("Tell").empty());

  ui_.Clear();
  SkipBanner();  // the failed erase left block mode with a reset
  ui_.Answers({Answer::Cancel});
  EXPECT_EQ(ops_->EraseAndLoad(WriteFile(RandomBytes(1500, 4)), false), ServiceResult::Failed);
  EXPECT_EQ(ui_.Calls("Ask").size(), 1u);
}

TEST_F(FlashOnBoard, CancelDuringTheEraseClosesTheBusyWindowAndSendsNoExit) {
  // A slow erase: the host waits (no time-out) until the user cancels.
  Start({}, 200);
  int pumps = 0;
  ui_.onPump = [&](int) {
    if (++pumps == 20) frame_->StopService();
  };
  ui_.Answers({Answer::Retry});  // the failed request is reported; any answer ends it
  EXPECT_EQ(ops_->EraseAndLoad(WriteFile(RandomBytes(60000, 5)), false), ServiceResult::Cancelled);
  const auto calls = ui_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "BusyEnd"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(),
                      "ProgressBegin " + std::to_string(ids::kLoadFlashMemory)),
            calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "Status " + std::to_string(ids::kLeaveBlockMode)),
            calls.end());
  EXPECT_FALSE(comm_->NoTimeout());
  EXPECT_FALSE(frame_->TerminalPaused());
  Stop();
  EXPECT_EQ(board_->GetMode(), sim::Board::Mode::Block);  // no exit request reached it
}

TEST_F(FlashOnBoard, FlashEraseTakesItsLengthFromTheSelectedFile) {
  Start();
  EXPECT_EQ(ops_->FlashErase(""), ServiceResult::Failed);
  EXPECT_EQ(ui_.Calls(),
            std::vector<std::string>{"Tell " + Text(ids::kNoFileToDownload) + " [exclamation]"});
  EXPECT_EQ(ops_->GetEraseLength(), 0u);

  ui_.Clear();
  EXPECT_EQ(ops_->FlashErase(WriteFile(RandomBytes(2048, 6))), ServiceResult::Done);
  EXPECT_EQ(ops_->GetEraseLength(), 3072u);
  EXPECT_EQ(ui_.Calls("Tell"),
            std::vector<std::string>{"Tell " + Text(ids::kEraseSuccessful) + " [information]"});
  Stop();
  EXPECT_EQ(board_->Flash().ErasedLength(), 3072u);
}

TEST_F(FlashOnBoard, MissingFileIsReportedAndNothingIsSent) {
  Start();
  EXPECT_EQ(ops_->FlashLoad("/nonexistent/qel.def", false), ServiceResult::Failed);
  EXPECT_EQ(ui_.Calls(), std::vector<std::string>{
                             "Tell Failed to open file! /nonexistent/qel.def: No such file or "
                             "directory [exclamation]"});
  EXPECT_FALSE(comm_->ReadBytes(1, false));  // the board echoed nothing
}

TEST_F(FlashOnBoard, UnusableFilesAreRefusedBeforeTheBoardIsTouched) {
  Start();
  const std::string folder = WriteFile({}) + ".d";
  std::filesystem::create_directory(folder);
  files_.push_back(folder);
  // Sparse: as large as the test needs without the disk space.
  const std::string tooLarge = WriteFile({});
  std::filesystem::resize_file(tooLarge, DownloadFile::kMaxSize + 1);
  // A FIFO nobody writes to: refused at once, not waited on.
  const std::string fifo = WriteFile({}) + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  files_.push_back(fifo);
  struct Case {
    std::string path;
    std::string tell;
  } cases[] = {
      {folder, "Failed to open file! " + folder + ": a folder, not a regular file"},
      {"/dev/zero", "Failed to open file! /dev/zero: a device, not a regular file"},
      {fifo, "Failed to open file! " + fifo + ": a FIFO, not a regular file"},
      {tooLarge, TooLargeText(tooLarge, DownloadFile::kMaxSize + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::pair<const char*, std::function<ServiceResult()>> operations[] = {
        {"load", [&] { return ops_->FlashLoad(c.path, true); }},
        {"erase-load", [&] { return ops_->EraseAndLoad(c.path, false); }},
        {"erase", [&] { return ops_->FlashErase(c.path); }},
    };
    for (const auto& [name, run] : operations) {
      SCOPED_TRACE(name);
      ui_.Clear();
      EXPECT_EQ(run(), ServiceResult::Failed);
      EXPECT_EQ(ui_.Calls(), std::vector<std::string>{"Tell " + c.tell + " [exclamation]"});
      EXPECT_EQ(ops_->GetEraseLength(), 0u);
    }
  }
  EXPECT_NE(TooLargeText(tooLarge, DownloadFile::kMaxSize + 1).find(tooLarge), std::string::npos);
  EXPECT_FALSE(comm_->ReadBytes(1, false));  // nothing went to the board
  Stop();
  EXPECT_EQ(board_->Flash().ErasedLength(), 0u);
}

}  // namespace
}  // namespace qel
