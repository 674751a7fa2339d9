// The flash bar's recent-file list and the flash command handlers, driven
// as the main window drives them, against the in-process demo board.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "core/app/profile.h"
#include "core/app/strings.h"
#include "core/results/results_store.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "gui/flash/busy_window.h"
#include "gui/flash/flash_commands.h"
#include "gui/flash/flash_file_list.h"
#include "gui/flash/gui_service_ui.h"
#include "gui/flash/progress_window.h"
#include "gui/flash/reset_dialog.h"
#include "sim/board/demo_device.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/wrapped_board.h"

namespace qel {
namespace {

QStringList Items(const QComboBox& box) {
  QStringList out;
  for (int i = 0; i < box.count(); ++i) out << box.itemText(i);
  return out;
}

// ---- the recent-file list ----

class FlashFileList : public ::testing::Test {
 protected:
  // A list whose file dialog answers with the next of `chosen_`.
  std::unique_ptr<CFlashFileList> Make(QWidget* parent = nullptr) {
    auto list = std::make_unique<CFlashFileList>(profile_, parent);
    list->SetChooser(
        [this](QWidget*, const QString& dir, const QString& filter, const QString& suffix) {
          dialogDirs_ << dir;
          EXPECT_EQ(filter, "DEF Files (*.def);;BIN Files (*.bin);;All Files (*)");
          EXPECT_EQ(suffix, "def");
          if (chosen_.isEmpty()) return QString();
          return chosen_.takeFirst();
        });
    return list;
  }
  void Choose(CFlashFileList& list, const QString& path) {
    chosen_ << path;
    list.SelectFile();
  }
  std::string FileKey(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "File%02d", i);
    return profile_.GetProfileStringA("Files", key, "<none>");
  }

  QApplication& app_ = test::App();
  Profile profile_;
  QStringList chosen_;
  QStringList dialogDirs_;
};

TEST_F(FlashFileList, ShowsTheSavedListWithItsGaps) {
  profile_.WriteProfileInt("Files", "Amount", 3);
  profile_.WriteProfileStringA("Files", "File01", "/fw/a.def");
  profile_.WriteProfileStringA("Files", "File03", "/fw/c.def");
  profile_.WriteProfileStringA("Files", "File04", "/fw/beyond.def");
  auto list = Make();
  EXPECT_EQ(list->objectName(), "id32882");
  EXPECT_EQ(list->width(), 250);
  EXPECT_EQ(Items(*list), QStringList({"/fw/a.def", "", "/fw/c.def"}));
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_EQ(list->CurrentFile(), "/fw/a.def");
}

TEST_F(FlashFileList, EmptyListHasNoCurrentFile) {
  auto list = Make();
  EXPECT_EQ(list->count(), 0);
  EXPECT_EQ(list->CurrentFile(), "");
}

TEST_F(FlashFileList, ChosenFilesGoOnTopAndAreSaved) {
  auto list = Make();
  Choose(*list, "/fw/a.bin.old");
  Choose(*list, "/fw/b.def");
  // A prefix of an entry (ignoring case) replaces it.
  Choose(*list, "/FW/a.bin");
  EXPECT_EQ(Items(*list), QStringList({"/FW/a.bin", "/fw/b.def"}));
  EXPECT_EQ(list->CurrentFile(), "/FW/a.bin");
  EXPECT_EQ(profile_.GetProfileIntA("Files", "Amount", -1), 2);
  EXPECT_EQ(FileKey(1), "/FW/a.bin");
  EXPECT_EQ(FileKey(2), "/fw/b.def");
  // The dialog opened in the folder of the file chosen before.
  EXPECT_EQ(dialogDirs_, QStringList({"", "/fw", "/fw"}));
  EXPECT_EQ(profile_.GetProfileStringA("FlashBar", "InitialDir", ""), "/FW");
}

TEST_F(FlashFileList, SixteenthFilePushesTheOldestOut) {
  auto list = Make();
  for (int i = 1; i <= 16; ++i) Choose(*list, QStringLiteral("/fw/f%1.def").arg(i));
  EXPECT_EQ(list->count(), 15);
  EXPECT_EQ(list->itemText(0), "/fw/f16.def");
  EXPECT_EQ(list->itemText(14), "/fw/f2.def");
  EXPECT_EQ(profile_.GetProfileIntA("Files", "Amount", -1), 15);
}

TEST_F(FlashFileList, CancelledDialogChangesNothing) {
  auto list = Make();
  Choose(*list, "/fw/a.def");
  list->SelectFile();  // nothing chosen
  EXPECT_EQ(Items(*list), QStringList({"/fw/a.def"}));
  EXPECT_EQ(profile_.GetProfileIntA("Files", "Amount", -1), 1);
}

TEST_F(FlashFileList, PickedEntryMovesToTopWithoutSaving) {
  auto list = Make();
  for (const char* f : {"/fw/c.def", "/fw/b.def", "/fw/a.def"}) Choose(*list, f);
  // The user opens the list and picks the last entry.
  list->setFocus();
  list->showPopup();
  list->view()->setCurrentIndex(list->model()->index(2, 0));
  QTest::keyClick(list->view(), Qt::Key_Return);
  EXPECT_EQ(Items(*list), QStringList({"/fw/c.def", "/fw/a.def", "/fw/b.def"}));
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_EQ(list->CurrentFile(), "/fw/c.def");
  EXPECT_EQ(FileKey(1), "/fw/a.def");  // saved with the next added file only
  Choose(*list, "/fw/d.def");
  EXPECT_EQ(FileKey(2), "/fw/c.def");
}

TEST_F(FlashFileList, HiddenWhileTheBarIsVertical) {
  QMainWindow main;
  auto* bar = new QToolBar(&main);
  main.addToolBar(Qt::TopToolBarArea, bar);
  auto list = Make(bar);
  bar->addWidget(list.get());
  main.show();
  EXPECT_TRUE(list->isVisible());
  // The bar lays itself out when events are served.
  bar->setOrientation(Qt::Vertical);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
  bar->setOrientation(Qt::Horizontal);
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
  bar->removeAction(bar->actions().front());
  list.release()->deleteLater();
}

// ---- the commands against the demo board ----

// What the main window lends: its enabling and its event pumping.
class TestFrame : public ServiceFrame {
 public:
  TestFrame(CQELCOMM& comm, QWidget& window) : ServiceFrame(comm), window_(window) {}
  void EnableMainWindow(bool enable) override { window_.setEnabled(enable); }
  void PumpMessagesUntilCancel() override {
    if (!Cancelled()) QCoreApplication::processEvents();
  }

 private:
  QWidget& window_;
};

class FlashCommandsOnDemo : public ::testing::Test {
 protected:
  void Start(int eraseMsPerKiB = 0) {
    static int serial = 0;
    const std::string device = "demo-gui-flash-" + std::to_string(serial++);
    sim::BoardConfig config;
    config.eraseMsPerKiB = eraseMsPerKiB;
    RegisterPortBackend(device, [config, live = live_] {
      auto board = std::make_unique<sim::DemoDevice>(config);
      *live = board.get();
      return board;
    });
    ui_.SetStopService([this] { frame_.StopService(); });
    comm_.SetDevice(device);
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
    SkipGreeting();
    main_.show();
  }
  // The board greets with a line at power-on and after each reset; the
  // display path would show it between commands.
  void SkipGreeting() {
    comm_.SetAbortRequest(false);  // a service's end leaves one for the next read
    while (comm_.ReadBytes(1, true) && comm_.ReceiveArea()[0] != '\n') {
    }
  }
  // The passes' timers look at the test's locals: they go with the test.
  void TearDown() override { qDeleteAll(main_.findChildren<QTimer*>()); }
  ~FlashCommandsOnDemo() override { comm_.SetPortOpen(false); }

  std::string WriteFile(size_t size) {
    std::mt19937 rng(static_cast<unsigned>(size));
    image_.resize(size);
    for (auto& b : image_) b = static_cast<uint8_t>(rng());
    const std::string path = dir_.filePath("image.bin").toStdString();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image_.data()), static_cast<long>(size));
    return path;
  }
  std::vector<uint8_t> Flash(size_t length) {
    auto bytes = (*live_)->Inspect([](const sim::Board& b) { return b.Flash().Bytes(); });
    bytes.resize(std::min(length, bytes.size()));
    return bytes;
  }
  bool Told(int id) const {
    const QString text = QString::fromUtf8(LoadString(id).data());
    for (const auto& box : prompter_.boxes) {
      if (box.text == text) return true;
    }
    return false;
  }
  std::string Boxes() const {
    std::string out;
    for (const auto& box : prompter_.boxes) out += box.text.toStdString() + "; ";
    return out;
  }
  // Runs `f` on each pass of the event loop while the command runs.
  void EveryPass(std::function<void()> f) {
    auto* timer = new QTimer(&main_);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, f);
    timer->start();
  }

  QApplication& app_ = test::App();
  QMainWindow main_;
  test::ScriptedPrompter prompter_;
  Profile profile_;
  GuiServiceUi ui_{&main_, nullptr};
  CQELCOMM comm_{profile_, ui_};
  TestFrame frame_{comm_, main_};
  CFlashFileList files_{profile_};
  FlashCommands commands_{frame_, ui_, profile_, files_, &main_};
  std::shared_ptr<sim::DemoDevice*> live_ = std::make_shared<sim::DemoDevice*>(nullptr);
  QTemporaryDir dir_;
  std::vector<uint8_t> image_;
};

TEST_F(FlashCommandsOnDemo, LoadProgramsTheSelectedFile) {
  Start();
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure);
    prompter_.boxes.clear();
    profile_.WriteProfileInt("Termi", "SecureDownload", secure ? 1 : 0);
    files_.Files().Chosen(WriteFile(secure ? 2500 : 3000));
    ASSERT_EQ(commands_.EraseAndLoad(), ServiceResult::Done) << Boxes();
    EXPECT_TRUE(Told(ids::kDownloadSuccessful));
    EXPECT_EQ(Flash(image_.size()), image_);
    EXPECT_TRUE(main_.isEnabled());
    EXPECT_EQ(ui_.BusyWindow(), nullptr);
    EXPECT_EQ(ui_.ProgressWindow(), nullptr);
    EXPECT_FALSE(frame_.TerminalPaused());
    SkipGreeting();
  }
}

// Each command's board operation goes on record where the profile says,
// written by the recorder's own thread.
TEST_F(FlashCommandsOnDemo, EachCommandIsOnRecord) {
  const std::string store = dir_.filePath("results.sqlite").toStdString();
  profile_.WriteProfileStringA("Results", "Store", store);
  profile_.WriteProfileStringA("Results", "Station", "bench-3");
  Start();
  const std::string file = WriteFile(3000);
  files_.Files().Chosen(file);
  ASSERT_EQ(commands_.EraseAndLoad(), ServiceResult::Done) << Boxes();
  SkipGreeting();
  ASSERT_EQ(commands_.FlashErase(), ServiceResult::Done) << Boxes();
  std::vector<results::ResultRecord> records;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (records.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto reader = results::MakeSqliteStore(store);
    std::string error;
    if (reader->Open(&error) == results::OpenResult::Ok) reader->Query({}, &records, &error);
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].operation, "erase");
  EXPECT_EQ(records[1].operation, "erase-load");
  EXPECT_EQ(records[1].file, file);
  EXPECT_EQ(records[1].fileSize, 3000);
  EXPECT_EQ(records[1].bytesDone, 3000u);
  for (const auto& r : records) {
    EXPECT_EQ(r.result, "done");
    EXPECT_EQ(r.station, "bench-3");
    EXPECT_EQ(r.device, comm_.DeviceOverride());
  }
}

TEST_F(FlashCommandsOnDemo, NoFileTellsAndSendsNothing) {
  Start();
  for (auto command : {&FlashCommands::FlashLoad, &FlashCommands::EraseAndLoad}) {
    prompter_.boxes.clear();
    EXPECT_EQ((commands_.*command)(), ServiceResult::Failed);
    EXPECT_TRUE(Told(ids::kNoFileToDownload));
    EXPECT_TRUE(main_.isEnabled());
  }
}

// A chosen file that is a FIFO nobody writes to is refused at once, and an
// empty one is nothing to load: each is named, with one message box; the
// window stays usable and the board is not asked.
TEST_F(FlashCommandsOnDemo, AFifoOrAnEmptyFileAsTheChosenFileIsRefusedAtOnce) {
  Start();
  const std::string fifo = dir_.filePath("image.fifo").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = WriteFile(0);
  const struct {
    std::string file;
    std::string box;
  } cases[] = {
      {fifo, "Failed to open file! " + fifo + ": a FIFO, not a regular file"},
      {empty, empty + ": the file is empty, there is nothing to load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    files_.Files().Chosen(c.file);
    for (auto command : {&FlashCommands::FlashLoad, &FlashCommands::EraseAndLoad}) {
      prompter_.boxes.clear();
      EXPECT_EQ((commands_.*command)(), ServiceResult::Failed);
      ASSERT_EQ(prompter_.boxes.size(), 1u) << Boxes();
      EXPECT_EQ(prompter_.boxes[0].text.toStdString(), c.box);
      EXPECT_TRUE(main_.isEnabled());
      EXPECT_FALSE(comm_.ReadBytes(1, false));  // the board was not asked anything
    }
  }
}

TEST_F(FlashCommandsOnDemo, CancelDuringEraseKeepsBusyWindowUntilTheEnd) {
  Start(/*eraseMsPerKiB=*/200);
  files_.Files().Chosen(WriteFile(4096));
  bool clicked = false;
  bool upAfterCancel = false;
  EveryPass([&] {
    CBusyWindow* busy = ui_.BusyWindow();
    if (clicked || !busy) return;
    clicked = true;
    EXPECT_FALSE(main_.isEnabled());
    busy->CancelButton()->click();
    upAfterCancel = busy->isVisible();
  });
  EXPECT_EQ(commands_.EraseAndLoad(), ServiceResult::Cancelled);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(upAfterCancel);
  EXPECT_EQ(prompter_.boxes.back().text.toStdString(), kStillInBlockModeText);
  EXPECT_EQ(ui_.BusyWindow(), nullptr);
  EXPECT_EQ(ui_.ProgressWindow(), nullptr);
  EXPECT_FALSE(Told(ids::kDownloadSuccessful));
  EXPECT_TRUE(main_.isEnabled());
}

TEST_F(FlashCommandsOnDemo, CancelDuringLoadClosesTheProgressWindowAtOnce) {
  Start();
  files_.Files().Chosen(WriteFile(64 * 1024));
  ASSERT_EQ(commands_.FlashErase(), ServiceResult::Done);  // makes room for the file
  SkipGreeting();
  bool clicked = false;
  bool closedAtOnce = false;
  EveryPass([&] {
    CProgressWindow* progress = ui_.ProgressWindow();
    if (clicked || !progress || progress->Position() < 2) return;
    clicked = true;
    progress->CancelButton()->click();
    closedAtOnce = !progress->isVisible();
  });
  EXPECT_EQ(commands_.FlashLoad(), ServiceResult::Cancelled);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(closedAtOnce);
  EXPECT_EQ(prompter_.boxes.back().text.toStdString(), kStillInBlockModeText);
  EXPECT_FALSE(Told(ids::kDownloadSuccessful));
  EXPECT_NE(Flash(image_.size()), image_);
  EXPECT_TRUE(main_.isEnabled());
  EXPECT_EQ(ui_.ProgressWindow(), nullptr);
}

// A Cancel ends the command with one message, that the board may wait in
// block mode and how to bring it back: the failures the Cancel itself
// causes (the read it cut short, the status it kept back) are not shown.
TEST_F(FlashCommandsOnDemo, ACancelIsFollowedByOneMessage) {
  struct Case {
    const char* name;
    int eraseMsPerKiB;
    bool inLoad;  // pressed in the progress window, else in the busy window
  } cases[] = {{"during the load", 0, true}, {"during the erase", 200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.eraseMsPerKiB);
    files_.Files().Chosen(WriteFile(64 * 1024));
    prompter_.boxes.clear();
    bool clicked = false;
    EveryPass([&] {
      if (clicked) return;
      if (c.inLoad) {
        CProgressWindow* progress = ui_.ProgressWindow();
        if (!progress || progress->Position() < 2) return;
        clicked = true;
        progress->CancelButton()->click();
      } else if (CBusyWindow* busy = ui_.BusyWindow()) {
        clicked = true;
        busy->CancelButton()->click();
      }
    });
    EXPECT_EQ(commands_.EraseAndLoad(), ServiceResult::Cancelled);
    EXPECT_TRUE(clicked);
    ASSERT_EQ(prompter_.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(prompter_.boxes[0].text.toStdString(), kStillInBlockModeText);
    EXPECT_TRUE(main_.isEnabled());
    TearDown();  // the pass of this case goes
    comm_.SetPortOpen(false);
  }
}

// A board whose line goes away during the load, as when its cable is
// pulled: every read and write fails with EIO from the given write on. Who
// meets the loss first is up to the test: the reader (woken at once, the
// failing write waits until its read has failed), or the write (the reader
// goes on unaware until ReaderSeesTheLoss).
class UnpluggedBoard : public test::WrappedBoard {
 public:
  UnpluggedBoard(size_t goneAfter, bool readerFirst)
      : goneAfter_(goneAfter), readerFirst_(readerFirst) {}
  long Read(uint8_t* buffer, size_t max, int* error) override {
    if (readerSees_.load()) {
      {
        std::lock_guard lock(mutex_);
        readFailed_ = true;
      }
      failed_.notify_all();
      *error = EIO;
      return -1;
    }
    return board_.Read(buffer, max, error);
  }
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override {
    written_ += length;
    if (written_ > goneAfter_ && !gone_) {
      gone_ = true;
      if (readerFirst_) {
        ReaderSeesTheLoss();
        EXPECT_TRUE(WaitForTheReader());
      }
    }
    if (gone_) {
      *error = EIO;
      return -1;
    }
    return board_.Write(data, length, timeoutMs, error);
  }
  void ReaderSeesTheLoss() {
    readerSees_.store(true);
    board_.Interrupt();  // wakes the reader
  }
  // True once the reader's read has failed (within 10 s).
  bool WaitForTheReader() {
    std::unique_lock lock(mutex_);
    return failed_.wait_for(lock, std::chrono::seconds(10), [this] { return readFailed_; });
  }

 private:
  const size_t goneAfter_;
  const bool readerFirst_;
  size_t written_ = 0;  // the writing thread's alone
  bool gone_ = false;
  std::atomic<bool> readerSees_{false};
  std::mutex mutex_;
  std::condition_variable failed_;
  bool readFailed_ = false;
};

// The board unplugged during a load: one message names the device, says
// that it went away for the system's reason and how far the load had come;
// the failures that follow (the reader's fatal error, the writes, the exit
// request) are not shown one by one. The same whether the reader or a
// write meets the loss first, and also when the reader learns it only
// after the command has ended.
TEST_F(FlashCommandsOnDemo, ABoardThatGoesAwayIsToldOnceWithHowFarTheLoadCame) {
  const std::string device = "demo-gui-unplugged";
  for (const bool readerFirst : {true, false}) {
    SCOPED_TRACE(readerFirst ? "the reader sees the loss first" : "a write sees the loss first");
    UnpluggedBoard* board = nullptr;
    RegisterPortBackend(device, [&board, readerFirst] {
      auto made = std::make_unique<UnpluggedBoard>(20 * 1024, readerFirst);
      board = made.get();
      return made;
    });
    comm_.SetDevice(device);
    comm_.SetPortOpen(true);
    ASSERT_TRUE(comm_.IsPortOpen());
    ASSERT_NE(board, nullptr);
    SkipGreeting();
    main_.show();
    prompter_.boxes.clear();
    files_.Files().Chosen(WriteFile(64 * 1024));
    EXPECT_EQ(commands_.EraseAndLoad(), ServiceResult::Failed);
    board->ReaderSeesTheLoss();
    EXPECT_TRUE(board->WaitForTheReader());
    QTest::qWait(50);  // a message posted from the reader thread would show now
    ASSERT_EQ(prompter_.boxes.size(), 1u) << Boxes();
    const std::string text = prompter_.boxes[0].text.toStdString();
    const std::string head = device +
                             ": the board's line went away (Input/output error); Erase and Load "
                             "did not finish.\nThe load got to ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_NE(text.find(" of 64 blocks ("), std::string::npos) << text;
    EXPECT_NE(text.find("%): the board's flash holds an incomplete program."), std::string::npos)
        << text;
    EXPECT_EQ(text.find("got to 0 of"), std::string::npos) << text;
    EXPECT_TRUE(main_.isEnabled());
    comm_.SetPortOpen(false);
    RegisterPortBackend(device, nullptr);
  }
}

// The reset dialog lists the steps as the board answers; the power switch
// is in the dialog because the main window is disabled meanwhile.
TEST_F(FlashCommandsOnDemo, SystemResetWithThePowerCycleButton) {
  Start();
  CResetDialog* seen = nullptr;
  QStringList steps;
  commands_.SetPowerCycle([this] { (*live_)->PowerCycle(); });
  EveryPass([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<CResetDialog*>(w);
      if (!dialog || !dialog->isVisible()) continue;
      steps = dialog->Steps();
      if (seen) return;
      seen = dialog;
      EXPECT_EQ(dialog->windowTitle(), "System Reset with Flash Erase");
      EXPECT_FALSE(main_.isEnabled());
      ASSERT_NE(dialog->PowerCycleButton(), nullptr);
      dialog->PowerCycleButton()->click();
    }
  });
  EXPECT_EQ(commands_.SystemReset(), ServiceResult::Done);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(steps.front(), "Power off QEL-Nx");
  EXPECT_TRUE(main_.isEnabled());
  EXPECT_FALSE(frame_.TerminalPaused());
}

// The dialog on its own: the steps of a whole reset, and Cancel.
TEST_F(FlashCommandsOnDemo, ResetDialogStepsAndCancel) {
  Start();
  int stops = 0;
  CResetDialog dialog(&main_, [&] {
    ++stops;
    frame_.StopService();
  });
  EXPECT_EQ(dialog.PowerCycleButton(), nullptr);
  EXPECT_NE(dialog.findChild<QListWidget*>("id1074"), nullptr);

  EveryPass([&] {
    if (dialog.isVisible() && dialog.Steps().size() == 2 && stops == 0) {
      (*live_)->PowerCycle();
    }
  });
  prompter_.answers = {Answer::Ok};
  EXPECT_EQ(SystemReset(frame_, ui_, dialog).Run("5AA5"), ServiceResult::Done);
  EXPECT_EQ(dialog.Steps(),
            QStringList({"Power off QEL-Nx", "Power on QEL-Nx", "Send reset sequence",
                         "Wait for reset", "System reset ok"}));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(stops, 0);  // the end closes the dialog without its Cancel

  // A board that never answers: Cancel ends the wait and closes the dialog.
  for (QTimer* t : main_.findChildren<QTimer*>()) t->stop();
  EveryPass([&] {
    if (dialog.isVisible() && stops == 0) dialog.CancelButton()->click();
  });
  EXPECT_EQ(SystemReset(frame_, ui_, dialog).Run("5AA5"), ServiceResult::Cancelled);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.Steps(), QStringList({"Power off QEL-Nx", "Power on QEL-Nx"}));
  EXPECT_TRUE(main_.isEnabled());
  dialog.Close();  // closing again does nothing
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace qel
