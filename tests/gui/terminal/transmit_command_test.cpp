#include "gui/terminal/transmit_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QWidget>
#include <filesystem>
#include <fstream>

#include "core/app/profile.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/scripted_ui.h"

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
  EXPECT_TRUE(requests_[0].mustExist);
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

}  // namespace
}  // namespace qel
