#include "gui/terminal/transmit_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

class RecordingFrame : public ServiceFrame {
 public:
  using ServiceFrame::ServiceFrame;
  void EnableMainWindow(bool enable) override { events.push_back(enable ? "enable" : "disable"); }
  void FocusTerminal() override { events.push_back("focus"); }
  std::vector<std::string> events;
};

class TransmitCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    profile_.WriteProfileInt("View", "AnsiOff", 0);
    comm_.SetDevice(pty_.SlavePath());
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
    command_.SetChooser([this](QWidget* parent, const OpenFileRequest& request) {
      EXPECT_EQ(parent, &window_);
      requests_.push_back(request);
      return chosen_;
    });
  }
  void TearDown() override { comm_.SetPortOpen(false); }

  QApplication& app_ = test::App();
  test::Pty pty_;
  QWidget window_;
  Profile profile_;
  test::ScriptedUi ui_;
  CQELCOMM comm_{profile_, ui_};
  RecordingFrame frame_{comm_};
  TransmitCommand command_{&window_, frame_, ui_};
  QString chosen_;
  std::vector<OpenFileRequest> requests_;
};

TEST_F(TransmitCommandTest, SendsTheChosenFile) {
  const fs::path path =
      fs::temp_directory_path() / ("transmit_command_test_" + std::to_string(::getpid()) + ".txt");
  const std::string content = std::string(300, 'a') + '\0' + "line\r\n";
  std::ofstream(path, std::ios::binary) << content;
  chosen_ = QString::fromStdString(path.string());

  EXPECT_EQ(command_.Run(), ServiceResult::Done);
  fs::remove(path);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].filter, "Text Files (*.txt);;Log Files (*.log);;All Files (*)");
  EXPECT_EQ(requests_[0].defaultSuffix, "txt");
  EXPECT_FALSE(requests_[0].mustExist);  // the name comes back as typed
  EXPECT_EQ(pty_.Received(content.size() + 1), content);
  EXPECT_EQ(ui_.Calls(), (std::vector<std::string>{"BusyBegin Transmitting File...", "BusyEnd"}));
  EXPECT_EQ(frame_.events, (std::vector<std::string>{"disable", "enable", "focus"}));
}

TEST_F(TransmitCommandTest, CancelledDialogSendsNothing) {
  chosen_.clear();
  EXPECT_EQ(command_.Run(), ServiceResult::Cancelled);
  EXPECT_EQ(pty_.Received(1), "");
  EXPECT_TRUE(ui_.Calls().empty());
  EXPECT_TRUE(frame_.events.empty());
}

// What is not a regular file is refused before anything is opened, named
// with what it is: the window is not disabled, nothing is sent, and a FIFO
// nobody writes to does not hold the window up.
TEST_F(TransmitCommandTest, RefusesWhatIsNotARegularFileAtOnce) {
  test::TempDir dir;
  const std::string fifo = dir / "text.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.Path().string();
  // Should the open wait for a writer after all, this one comes after 10 s
  // (and goes at once), so the test ends and fails instead of hanging.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    if (done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) return;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, "a FIFO, not a regular file"},
      {folder, "a folder, not a regular file"},
      {"/dev/null", "a device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ui_.Clear();
    frame_.events.clear();
    chosen_ = QString::fromStdString(c.path);
    EXPECT_EQ(command_.Run(), ServiceResult::Failed);
    EXPECT_EQ(ui_.Told(), std::vector<std::string>{
                              c.path + "\nThe file could not be opened: " + c.reason + "."});
    EXPECT_TRUE(frame_.events.empty());
  }
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_all();
  writer.join();
  EXPECT_EQ(pty_.Received(1), "");
}

// The real dialog, driven as a user types a name into it: the name of an
// existing file or device is taken as typed (the dialog once made
// "notes.txt" of an existing "notes" and then said it did not exist), and
// ".txt" goes only to a name that no file has.
TEST_F(TransmitCommandTest, TheDialogTakesAnExistingNameAsTypedAndAddsTxtOnlyWhereNoFileIs) {
  command_.SetChooser(&FileChooser::Ask);
  test::TempDir dir;
  std::ofstream(dir / "notes", std::ios::binary) << "plain notes";
  std::ofstream(dir / "memo.txt", std::ios::binary) << "memo text";
  QString typing;
  bool typed = false;
  std::vector<std::string> dialogBoxes;  // what the dialog itself said
  QTimer type;
  type.setInterval(10);
  QObject::connect(&type, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      // The dialog refused the name: told, then the dialog is given up.
      dialogBoxes.push_back(box->text().toStdString());
      box->reject();
      typing.clear();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return;
    if (typing.isEmpty()) {
      dialog->reject();
      return;
    }
    test::TypeIntoFileDialog(dialog, typing, /*queued=*/true);
    typed = true;
  });
  type.start();
  struct Case {
    std::string typed;
    std::string sent;  // empty: refused with `told`
    std::string told;
  } cases[] = {
      {dir / "notes", "plain notes", ""},
      {dir / "memo", "memo text", ""},
      {"/dev/null", "", "/dev/null\nThe file could not be opened: a device, not a regular file."},
      {dir / "nothing", "",
       (dir / "nothing.txt") + "\nThe file could not be opened: No such file or directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui_.Clear();
    dialogBoxes.clear();
    typing = QString::fromStdString(c.typed);
    typed = false;
    const ServiceResult result = command_.Run();
    typing.clear();
    EXPECT_TRUE(typed);  // the dialog was there and took the name
    EXPECT_EQ(dialogBoxes, std::vector<std::string>{});
    if (c.sent.empty()) {
      EXPECT_EQ(result, ServiceResult::Failed);
      EXPECT_EQ(ui_.Told(), std::vector<std::string>{c.told});
    } else {
      EXPECT_EQ(result, ServiceResult::Done);
      EXPECT_EQ(pty_.Received(c.sent.size()), c.sent);
    }
  }
}

}  // namespace
}  // namespace qel
