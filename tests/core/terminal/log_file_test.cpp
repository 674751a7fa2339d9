#include "core/terminal/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/profile.h"
#include "core/app/service_ui.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "tests/core/terminal/line_port.h"
#include "tests/core/terminal/screen_model.h"
#include "tests/support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
constexpr auto kDeadline = std::chrono::seconds(20);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A terminal view that keeps every piece of text the display path inserts.
class RecordingView : public TerminalView {
 public:
  size_t TextLength() override {
    std::lock_guard lock(mutex_);
    return screen_.TextLength();
  }
  void Apply(const AppendPlan& plan) override {
    {
      std::lock_guard lock(mutex_);
      screen_.Apply(plan);
      pieces_.push_back(plan.text);
    }
    changed_.notify_all();
  }
  void KeyCode(std::string_view) override {}

  // Waits until the inserted text ends with `tail`.
  bool WaitForTail(const std::string& tail) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] {
      const std::string all = JoinLocked(pieces_.size());
      return all.size() >= tail.size() &&
             all.compare(all.size() - tail.size(), tail.size(), tail) == 0;
    });
  }
  bool WaitForPieces(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return pieces_.size() >= count; });
  }
  std::vector<std::string> Pieces() {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  std::string Inserted() {
    std::lock_guard lock(mutex_);
    return JoinLocked(pieces_.size());
  }

 private:
  std::string JoinLocked(size_t count) const {
    std::string all;
    for (size_t i = 0; i < count; ++i) all += pieces_[i];
    return all;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  testing::ScreenModel screen_;
  std::vector<std::string> pieces_;
};

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("log_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    test::RegisterLine("log-file-test", line_);
    comm_.SetDevice("log-file-test");
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
  }
  void TearDown() override {
    loop_.Stop();
    comm_.SetPortOpen(false);
    RegisterPortBackend("log-file-test", nullptr);
    log_.Close();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::shared_ptr<test::Line> line_ = std::make_shared<test::Line>();
  Profile profile_;
  SilentUi ui_;
  CQELCOMM comm_{profile_, ui_};
  RecordingView view_;
  std::atomic<int> errors_{0};
  std::string errorPath_;
  LogFile log_{[this](const std::string& path) {
    errorPath_ = path;
    errors_.fetch_add(1);
  }};
  DisplayLoop loop_{comm_, view_, &log_};
};

// The log holds exactly the text put on screen, in both view modes: line
// ends as CR LF, markers for the control bytes, backspaces applied, code
// page 437 as UTF-8, or the hex items.
TEST_F(LogFileTest, HoldsTheInsertedText) {
  struct Case {
    bool binary;
    std::string tail;  // how the closing '~' shows
  };
  const std::string first = "Hello\r\nA\nB\ra";
  const std::string rest = std::string("\bc\x01\x07") + '\0' + "\b\bx\x82\xe1\r~";
  for (const Case& c : {Case{false, "~"}, Case{true, "0x7E,"}}) {
    SCOPED_TRACE(c.binary ? "hex" : "text");
    const fs::path path = dir_ / (c.binary ? "hex.log" : "text.log");
    ASSERT_TRUE(log_.Open(path.string()));
    EXPECT_EQ(log_.Path(), path.string());
    const size_t before = view_.Inserted().size();
    loop_.SetBinary(c.binary);
    loop_.Start();
    // In two parts, so a backspace also meets text of an earlier batch.
    line_->Push(first);
    ASSERT_TRUE(view_.WaitForTail(c.binary ? "0x61," : "a"));
    line_->Push(rest);
    ASSERT_TRUE(view_.WaitForTail(c.tail));
    loop_.Stop();
    log_.Close();
    EXPECT_FALSE(log_.IsOpen());

    const std::string logged = ReadFile(path);
    EXPECT_EQ(logged, view_.Inserted().substr(before));
    if (c.binary) {
      EXPECT_EQ(logged.substr(0, 15), "0x48,0x65,0x6C,");
    } else {
      EXPECT_EQ(logged.substr(0, 7), "Hello\r\n");
      EXPECT_NE(logged.find("<1><7>"), std::string::npos);
      EXPECT_NE(logged.find("\xc3\xa9\xc3\x9f"), std::string::npos);  // 0x82 0xE1 in code page 437
      EXPECT_EQ(logged.find('\b'), std::string::npos);
      EXPECT_EQ(logged.find("A\nB"), std::string::npos);
    }
    EXPECT_EQ(errors_.load(), 0);
  }
}

// A close while text streams in keeps every piece shown before it and writes
// nothing after it; the file holds whole pieces, in order.
TEST_F(LogFileTest, CloseInMidStream) {
  const fs::path path = dir_ / "mid.log";
  ASSERT_TRUE(log_.Open(path.string()));
  loop_.Start();
  std::string first;
  for (int i = 0; i < 2000; ++i) first += "line " + std::to_string(i) + "\r\n";
  line_->Push(first);
  ASSERT_TRUE(view_.WaitForPieces(2));
  const size_t shownBeforeClose = view_.Pieces().size();
  log_.Close();
  const std::string atClose = ReadFile(path);
  line_->Push("after the close~");
  ASSERT_TRUE(view_.WaitForTail("~"));
  loop_.Stop();

  EXPECT_EQ(ReadFile(path), atClose);
  const std::vector<std::string> pieces = view_.Pieces();
  std::string prefix;
  size_t whole = 0;
  while (whole < pieces.size() && prefix.size() < atClose.size()) prefix += pieces[whole++];
  EXPECT_EQ(atClose, prefix);
  EXPECT_GE(whole, shownBeforeClose);
  EXPECT_LT(whole, pieces.size());  // the text after the close is not there
}

// A write that fails (here: over the file size limit) is reported once and
// closes the log; the terminal goes on showing text.
TEST_F(LogFileTest, WriteErrorClosesTheLogOnce) {
  const fs::path path = dir_ / "full.log";
  ASSERT_TRUE(log_.Open(path.string()));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 64;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  loop_.Start();
  line_->Push("short\r");
  ASSERT_TRUE(view_.WaitForTail("short\r\n"));
  line_->Push(std::string(200, 'x') + "\r");
  ASSERT_TRUE(view_.WaitForTail("x\r\n"));
  line_->Push("still shown~");
  const bool shown = view_.WaitForTail("~");
  loop_.Stop();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(shown);
  EXPECT_EQ(errors_.load(), 1);
  EXPECT_EQ(errorPath_, path.string());
  EXPECT_FALSE(log_.IsOpen());
  EXPECT_EQ(log_.Path(), "");
  EXPECT_EQ(ReadFile(path).substr(0, 7), "short\r\n");

  // The log can be opened again afterwards.
  ASSERT_TRUE(log_.Open(path.string()));
  log_.Write("again");
  log_.Close();
  EXPECT_EQ(ReadFile(path), "again");
}

// Opening empties an existing file; a name in a missing folder fails and
// leaves no log open; closing with none open does nothing.
TEST(LogFileOpen, TruncatesAndFails) {
  const fs::path dir = fs::temp_directory_path() / ("log_open_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path existing = dir / "old.log";
  std::ofstream(existing) << "old contents";

  LogFile log;
  log.Close();
  ASSERT_TRUE(log.Open(existing.string()));
  EXPECT_EQ(fs::file_size(existing), 0u);
  log.Write("new");
  EXPECT_FALSE(log.Open((dir / "missing" / "x.log").string()));
  EXPECT_EQ(log.OpenError(), "No such file or directory");
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(log.Path(), "");
  EXPECT_EQ(ReadFile(existing), "new");  // the first log was closed, not lost
  fs::remove_all(dir);
}

// A device or a folder is no place for a log: refused with what it is, and
// a log that was open stays closed.
TEST(LogFileOpen, ADeviceOrAFolderIsRefusedWithWhatItIs) {
  const test::TempDir dir("log_kinds");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/dev/full", "a device, not a regular file"},
      {"/dev/null", "a device, not a regular file"},
      {dir.Path().string(), "a folder, not a regular file"},
  };
  LogFile log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(log.Open(dir / "before.log"));
    EXPECT_FALSE(log.Open(c.path));
    EXPECT_EQ(log.OpenError(), c.error);
    EXPECT_FALSE(log.IsOpen());
  }
}

// The default extension goes only to a name typed without one, and never to
// the name of a file that exists, whatever it is.
TEST(LogFileName, TheDefaultExtensionGoesOnlyToANewNameWithoutOne) {
  const test::TempDir dir("log_names");
  std::ofstream(dir / "notes") << "kept";
  fs::create_directory(dir.Path() / "sub.d");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const struct {
    std::string typed;
    std::string expected;
  } cases[] = {
      {dir / "capture", dir / "capture.log"},
      {dir / "capture.txt", dir / "capture.txt"},
      {dir / "capture.", dir / "capture."},
      {dir / "sub.d/capture", dir / "sub.d/capture.log"},
      {dir / "notes", dir / "notes"},
      {dir / "pipe", dir / "pipe"},
      {dir / "dangling", dir / "dangling"},
      {"/dev/full", "/dev/full"},
      {"capture", "capture.log"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(WithDefaultExtension(c.typed, "log"), c.expected);
  }
  EXPECT_EQ(WithDefaultExtension(dir / "capture", ""), dir / "capture");
}

// How many of this process's descriptors are open on `path`.
int DescriptorsOn(const fs::path& path) {
  const fs::path target = fs::canonical(path);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == target) ++count;
  }
  return count;
}

// Opening a log while one is open closes the first one (its descriptor goes,
// whatever becomes of the new open), and the text goes to the new one only.
TEST(LogFileOpen, ReopeningClosesTheLogThatWasOpen) {
  const fs::path dir = fs::temp_directory_path() / ("log_reopen_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path first = dir / "first.log", second = dir / "second.log";
  LogFile log;
  ASSERT_TRUE(log.Open(first.string()));
  log.Write("one");
  EXPECT_EQ(DescriptorsOn(first), 1);
  ASSERT_TRUE(log.Open(second.string()));
  EXPECT_EQ(DescriptorsOn(first), 0);
  EXPECT_EQ(log.Path(), second.string());
  log.Write("two");
  EXPECT_FALSE(log.Open((dir / "missing" / "x.log").string()));
  EXPECT_EQ(DescriptorsOn(second), 0);
  EXPECT_EQ(ReadFile(first), "one");
  EXPECT_EQ(ReadFile(second), "two");
  fs::remove_all(dir);
}

// A FIFO that nobody reads is refused at once; with a reader it is a log
// like any other, and when the reader goes the write fails and closes the
// log (instead of SIGPIPE ending the program).
TEST(LogFileOpen, AFifoWithoutAReaderIsRefusedAtOnce) {
  const fs::path dir = fs::temp_directory_path() / ("log_fifo_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string fifo = (dir / "pipe.log").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<int> writeErrors{0};
  LogFile log([&](const std::string&) { ++writeErrors; });

  auto opened = std::async(std::launch::async, [&] { return log.Open(fifo); });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waited for a reader";
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // releases it
    opened.wait();
    if (reader >= 0) ::close(reader);
    log.Close();
  } else {
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(log.OpenError(), "a FIFO with no reader");
    EXPECT_FALSE(log.IsOpen());
  }

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(log.Open(fifo)) << log.OpenError();
  log.Write("seen");
  char buffer[16] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "seen");
  ::close(reader);
  log.Write("nobody reads this");
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(writeErrors.load(), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel
