#include "gui/terminal/log_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "gui/terminal/log_hook.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class LogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("log_commands_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    window_.setWindowTitle("QELTermi");
    commands_ = std::make_unique<LogCommands>(&window_, hook_);
    commands_->SetChooser([this](QWidget* parent, const OpenFileRequest& request) {
      EXPECT_EQ(parent, &window_);
      requests_.push_back(request);
      return chosen_;
    });
    QObject::connect(commands_.get(), &LogCommands::StateChanged, [this] { ++changes_; });
  }
  void TearDown() override {
    commands_.reset();
    fs::remove_all(dir_);
  }

  QApplication& app_ = test::App();
  test::ScriptedPrompter prompter_;
  fs::path dir_;
  QWidget window_;
  LogHook hook_;
  std::unique_ptr<LogCommands> commands_;
  QString chosen_;
  std::vector<OpenFileRequest> requests_;
  int changes_ = 0;
};

// Open empties the chosen file, shows its path in the title and makes it the
// display path's log; Close writes it out and restores the title.
TEST_F(LogCommandsTest, OpenLogsTheShownTextAndCloseEndsIt) {
  const fs::path path = dir_ / "old.log";
  std::ofstream(path) << "old contents";
  chosen_ = QString::fromStdString(path.string());

  commands_->OpenLog();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].filter, "Log Files (*.log);;All Files (*)");
  EXPECT_EQ(requests_[0].defaultSuffix, "log");
  EXPECT_FALSE(requests_[0].mustExist);  // a new name may be typed
  EXPECT_TRUE(commands_->IsOpen());
  EXPECT_EQ(window_.windowTitle(), "QEL-Termi - " + chosen_);
  EXPECT_EQ(fs::file_size(path), 0u);

  hook_.Write("shown\r\n<0>");
  commands_->CloseLog();
  EXPECT_FALSE(commands_->IsOpen());
  EXPECT_EQ(window_.windowTitle(), "QEL-Termi");
  EXPECT_EQ(ReadFile(path), "shown\r\n<0>");
  hook_.Write("after the close");
  EXPECT_EQ(ReadFile(path), "shown\r\n<0>");
  EXPECT_TRUE(prompter_.boxes.empty());
  EXPECT_EQ(changes_, 2);
}

// A cancelled dialog changes nothing; a file that cannot be opened gives
// "Failed to open file!" with the file and the reason, no log, and leaves the
// title as it was. A FIFO that nobody reads is refused at once.
TEST_F(LogCommandsTest, CancelAndFailure) {
  chosen_.clear();
  commands_->OpenLog();
  EXPECT_FALSE(commands_->IsOpen());
  EXPECT_EQ(window_.windowTitle(), "QELTermi");
  EXPECT_TRUE(prompter_.boxes.empty());

  const std::string fifo = (dir_ / "pipe.log").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string box;
  } cases[] = {
      {(dir_ / "missing" / "x.log").string(), "Failed to open file! " +
                                                  (dir_ / "missing" / "x.log").string() +
                                                  ": No such file or directory"},
      {fifo, "Failed to open file! " + fifo + ": a FIFO with no reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    prompter_.boxes.clear();
    chosen_ = QString::fromStdString(c.path);
    commands_->OpenLog();
    EXPECT_FALSE(commands_->IsOpen());
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text.toStdString(), c.box);
    EXPECT_EQ(prompter_.boxes[0].buttons, Buttons::Ok);
    EXPECT_EQ(window_.windowTitle(), "QELTermi");
  }

  // After a log was closed the title is "QEL-Termi", and stays so.
  chosen_ = QString::fromStdString((dir_ / "once.log").string());
  commands_->OpenLog();
  commands_->CloseLog();
  ASSERT_EQ(window_.windowTitle(), "QEL-Termi");
  chosen_ = QString::fromStdString((dir_ / "missing" / "y.log").string());
  commands_->OpenLog();
  EXPECT_FALSE(commands_->IsOpen());
  EXPECT_EQ(window_.windowTitle(), "QEL-Termi");
}

// The real dialog, driven as a user types a name into it: the name comes
// back as typed, and the log adds the default extension only to a new name
// without one. A device is refused with its name, and no file is made
// beside it (typed /dev/full once became /dev/full.log).
TEST_F(LogCommandsTest, TheExtensionGoesOnlyToANewNameAndADeviceIsRefused) {
  commands_->SetChooser(&FileChooser::Ask);
  QString typing;
  bool typed = false;
  QTimer type;
  type.setInterval(10);
  // The name is typed and Enter pressed again for as long as the dialog
  // stays.
  QObject::connect(&type, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || typing.isEmpty()) return;
    typed = true;
    test::TypeIntoFileDialog(dialog, typing);
  });
  type.start();
  std::ofstream(dir_ / "notes") << "old notes";
  // A file the fault would make beside the device goes again however the
  // test ends.
  struct FullLogCleanup {
    const bool before = fs::exists("/dev/full.log");
    ~FullLogCleanup() {
      std::error_code ignored;
      if (!before) fs::remove("/dev/full.log", ignored);
    }
  } fullLog;
  struct Case {
    std::string typed;
    std::string opened;  // empty: refused with `box`
    std::string box;
  } cases[] = {
      {(dir_ / "capture").string(), (dir_ / "capture.log").string(), ""},
      {(dir_ / "notes").string(), (dir_ / "notes").string(), ""},
      {"/dev/full", "", "Failed to open file! /dev/full: a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    prompter_.boxes.clear();
    typing = QString::fromStdString(c.typed);
    typed = false;
    commands_->OpenLog();
    typing.clear();
    EXPECT_TRUE(typed);  // the dialog was there and took the name
    if (c.opened.empty()) {
      EXPECT_FALSE(commands_->IsOpen());
      ASSERT_EQ(prompter_.boxes.size(), 1u);
      EXPECT_EQ(prompter_.boxes[0].text.toStdString(), c.box);
    } else {
      EXPECT_TRUE(prompter_.boxes.empty());
      EXPECT_EQ(commands_->Path().toStdString(), c.opened);
      commands_->CloseLog();
    }
  }
  EXPECT_EQ(fs::file_size(dir_ / "notes"), 0u);  // the file named, emptied as a log is
  EXPECT_FALSE(fs::exists(dir_ / "notes.log"));
  if (!fullLog.before) {
    EXPECT_FALSE(fs::exists("/dev/full.log"));
  }
}

// A write that fails on the display thread closes the log and is reported
// once, on the GUI thread; a report still queued when the commands go away
// is dropped.
TEST_F(LogCommandsTest, WriteErrorIsReportedOnceOnTheGuiThread) {
  const fs::path path = dir_ / "full.log";
  chosen_ = QString::fromStdString(path.string());
  commands_->OpenLog();
  ASSERT_TRUE(commands_->IsOpen());

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 16;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::thread display([this] {
    hook_.Write(std::string(64, 'x'));
    hook_.Write(std::string(64, 'y'));
  });
  display.join();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(commands_->IsOpen());
  EXPECT_TRUE(prompter_.boxes.empty());  // not shown on the writing thread
  QCoreApplication::processEvents();
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_TRUE(prompter_.boxes[0].text.contains(chosen_));
  EXPECT_EQ(window_.windowTitle(), "QEL-Termi");

  // Once more, with the commands gone before the report runs.
  commands_->OpenLog();
  ASSERT_TRUE(commands_->IsOpen());
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  oldHandler = signal(SIGXFSZ, SIG_IGN);
  std::thread again([this] { hook_.Write(std::string(64, 'z')); });
  again.join();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  commands_.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompter_.boxes.size(), 1u);
}

}  // namespace
}  // namespace qel
