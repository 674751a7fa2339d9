/*
 * Checks how StdoutView writes the board's text to a screen descriptor and to a log file. It
 * covers time stamps added when a line begins, backspaces that erase only what the view wrote, and
 * notices kept off the screen. The fixture gives the view the write ends of two pipes, an open
 * LogFile and a clock that returns whatever At last set. Shown flushes the view and drains the
 * screen pipe, and Logged reads the log file back.
 */
#include "cli/stdout_view.h"

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/terminal/log_file.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// A view writing into a pipe, with a log and a clock the test sets.
class StdoutViewOnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_EQ(::pipe(screen_), 0);
    ASSERT_EQ(::pipe(notices_), 0);
    // Read ends are non-blocking, so Take stops when the pipe is empty instead of waiting for
    // more.
    for (int fd : {screen_[0], notices_[0]}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // The process id keeps runs in parallel from sharing a log file.
    logPath_ = (fs::temp_directory_path() / ("qelview." + std::to_string(::getpid()))).string();
    ASSERT_TRUE(log_.Open(logPath_));
    view_ = std::make_unique<StdoutView>(screen_[1], notices_[1], &log_, [this] { return now_; });
  }
  void TearDown() override {
    // The view is destroyed first, since it holds a pointer to the log and writes into the pipes
    // closed below.
    view_.reset();
    log_.Close();
    fs::remove(logPath_);
    for (int fd : {screen_[0], screen_[1], notices_[0], notices_[1]}) ::close(fd);
  }

  void Show(const std::string& text, size_t erase = 0) {
    AppendPlan plan;
    plan.text = text;
    plan.erase = erase;
    view_->Apply(plan);
  }
  // What reached the screen once the loop had nothing more to show.
  std::string Shown() {
    view_->Flush();
    return Take(screen_[0]);
  }
  static std::string Take(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  std::string Logged() {
    std::ifstream in(logPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void At(int hour, int minute, int second, int ms) {
    // 24*365*30 hours is a whole number of days after the epoch, so in UTC the time of day is
    // exactly the given fields. For example, At(9, 5, 7, 42) stamps [09:05:07.042].
    now_ = system_clock::time_point(std::chrono::hours(24 * 365 * 30 + hour) +
                                    std::chrono::minutes(minute) + std::chrono::seconds(second) +
                                    milliseconds(ms));
  }

  int screen_[2] = {-1, -1};
  int notices_[2] = {-1, -1};
  std::string logPath_;
  LogFile log_;
  system_clock::time_point now_;
  std::unique_ptr<StdoutView> view_;
};

TEST_F(StdoutViewOnPipe, StampsEachReceivedLineWhenItBeginsOnScreenAndInTheLog) {
  Show("before\r\n");  // stamps off
  view_->SetTimestamps(true);
  At(9, 5, 7, 42);
  Show("one\r\ntw");
  At(23, 59, 59, 999);
  // The rest of "two" keeps the stamp taken when its first part arrived, not this later time.
  Show("o\r\n\r\n");  // the rest of a line, and an empty line
  At(0, 0, 0, 7);
  Show("three");
  // The screen gets plain line feeds, while the log keeps the board's CR LF as received.
  EXPECT_EQ(
      Shown(),
      "before\n[09:05:07.042] one\n[09:05:07.042] two\n[23:59:59.999] \n[00:00:00.007] three");
  EXPECT_EQ(Logged(),
            "before\r\n[09:05:07.042] one\r\n[09:05:07.042] two\r\n[23:59:59.999] \r\n"
            "[00:00:00.007] three");
}

TEST_F(StdoutViewOnPipe, StampsStartWithTheNextLineWhenSwitchedOnMidLine) {
  Show("half");
  view_->SetTimestamps(true);
  At(1, 2, 3, 4);
  Show(" line\r\nnext");
  EXPECT_EQ(Shown(), "half line\n[01:02:03.004] next");
}

TEST_F(StdoutViewOnPipe, BackspacesEraseTheBoardsTextAndTheEchoButNotAStamp) {
  view_->SetTimestamps(true);
  At(1, 0, 0, 0);
  Show("ab");
  Show("", 5);
  // Five erasures remove only the two letters shown, each as backspace, space, backspace, and the
  // stamp stays.
  EXPECT_EQ(Shown(), "[01:00:00.000] ab\b \b\b \b");
  view_->SetTimestamps(false);
  view_->Echo("xy\b\b\b");
  view_->Echo("<LF>\n");
  Show("", 3);  // nothing left on the new line
  // Of the three echoed backspaces, only two have a character to erase. After the echoed line
  // feed, the three erasures find nothing to remove.
  EXPECT_EQ(Shown(), "xy\b \b\b \b<LF>\n");
  EXPECT_EQ(Logged(), "[01:00:00.000] ab");  // echo is not logged
}

TEST_F(StdoutViewOnPipe, NoticesGoApartAndLeaveAStdoutThatIsNoTerminalUntouched) {
  Show("partial");
  view_->Notice("qelterm-cli: hex view on");
  view_->KeyCode("0x4142");
  Show(" line\r\n");
  // The notice and key code arrive mid-line but leave the screen's partial line whole; they appear
  // only on the notices pipe.
  EXPECT_EQ(Shown(), "partial line\n");
  EXPECT_EQ(Take(notices_[0]), "qelterm-cli: hex view on\nkey code 0x4142\n");
}

}  // namespace
}  // namespace qel::cli
