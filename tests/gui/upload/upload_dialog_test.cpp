// The upload dialog and the Upload command, against the in-process
// simulated board: the fields and settings, the range fields, Start and
// Cancel, the preview, the worker's messages and the block-mode run.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "core/app/strings.h"
#include "core/service/service_frame.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/termi_edit.h"
#include "gui/upload/browse_edit.h"
#include "gui/upload/upload_command.h"
#include "gui/upload/upload_dialog.h"
#include "tests/core/upload/upload_board.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/wrapped_board.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// A prompter that also notes the thread each box was shown on.
class ThreadNotingPrompter : public test::ScriptedPrompter {
 public:
  // Records, for each box, whether it was asked on the thread of the application object, before
  // handing it to the scripted answers.
  Answer Ask(QWidget* parent, const QString& text, Buttons buttons, Icon icon) override {
    onGuiThread.push_back(QThread::currentThread() == qApp->thread());
    return ScriptedPrompter::Ask(parent, text, buttons, icon);
  }
  std::vector<bool> onGuiThread;
};

// A demo board that counts the bytes the program writes to it.
class CountingBoard : public test::WrappedBoard {
 public:
  explicit CountingBoard(std::shared_ptr<std::atomic<size_t>> written)
      : written_(std::move(written)) {}
  // Adds each write's length to the shared counter before passing the bytes on to the wrapped
  // board.
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override {
    *written_ += length;
    return board_.Write(data, length, timeoutMs, error);
  }

  // Registers a counting board and returns its device name.
  static std::string Register(const std::shared_ptr<std::atomic<size_t>>& written) {
    // The serial number makes each registered device name unique, so two tests never share a
    // backend.
    static int serial = 0;
    const std::string name = "upload-counting-board-" + std::to_string(serial++);
    // The factory captures the shared counter, so every board the port creates counts into the
    // same total that the test holds.
    RegisterPortBackend(name, [written] { return std::make_unique<CountingBoard>(written); });
    return name;
  }

 private:
  std::shared_ptr<std::atomic<size_t>> written_;
};

// A channel in block mode on a demo board, as the Upload command leaves it.
struct Line {
  explicit Line(const std::vector<std::string>& faults = {}, int baud = 0)
      : Line(OnDevice{}, test::RegisterBoard(faults, baud)) {}
  // A board registered by the test under `device`.
  struct OnDevice {};
  // The members are declared profile, ui, comm, waiter, so comm is built after the objects it
  // takes and waiter after comm.
  explicit Line(OnDevice, const std::string& device) : comm(profile, ui), waiter(comm) {
    comm.SetReadWaiter(&waiter);
    comm.SetDevice(device);
    comm.SetPortOpen(true);
    // Reads one byte at a time up to the first newline, so the board's banner is consumed before
    // block mode is requested. The loop also ends if a read fails.
    while (comm.ReadBytes(1, true) && comm.ReceiveArea()[0] != '\n') {
    }
    // EnterBlockMode reports success as 0. Tests assert on entered before relying on the line.
    entered = comm.EnterBlockMode() == 0;
  }
  ~Line() {
    // The port is closed before the waiter is detached, while the waiter still exists.
    comm.SetPortOpen(false);
    comm.SetReadWaiter(nullptr);
  }
  Profile profile;
  test::ScriptedUi ui;
  CQELCOMM comm;
  test::ShortPollWaiter waiter;
  bool entered = false;
};

template <class T>
T* Control(QWidget& dialog, int id) {
  // Dialog controls are named "id" followed by their control id, so for example 1093 is found as
  // "id1093".
  return dialog.findChild<T*>(QStringLiteral("id%1").arg(id));
}

class UploadDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::App(); }

  // Presses `id` once the progress bar has reached `position`.
  void PressAt(CUploadDialog& dialog, int position, std::function<void()> press) {
    // The timer is parented to the dialog, so it is deleted with it. It fires from the event loop
    // that runs while the Start click's transfer is going.
    auto* timer = new QTimer(&dialog);
    QProgressBar* bar = Control<QProgressBar>(dialog, CUploadDialog::kProgressId);
    QObject::connect(timer, &QTimer::timeout, &dialog, [timer, bar, position, press] {
      // The timer keeps polling every millisecond until the bar reaches the position. Then it
      // stops itself and presses only once.
      if (bar->value() < position) return;
      timer->stop();
      press();
    });
    timer->start(1);
  }

  ThreadNotingPrompter prompter_;
  test::TempDir dir_;
};

// The stored range 2 to 3, Save to File off, Preview off and the file name must all appear. The
// four read-only fields 1001, 1088, 1089 and 1090 show the board's WindowInfo {0, 320, 240, 1}.
TEST_F(UploadDialogTest, OpensWithWindowZeroAndTheStoredSettings) {
  Line line;
  ASSERT_TRUE(line.entered);
  Profile profile;
  profile.WriteProfileInt("UpLoad", "StartWindow", 2);
  profile.WriteProfileInt("UpLoad", "EndWindow", 3);
  profile.WriteProfileInt("UpLoad", "SafeBMP", 0);
  profile.WriteProfileInt("UpLoad", "PreviewBMP", 0);
  profile.WriteProfileStringA("UpLoad", "BMPFileName", "/tmp/pics/screen.bmp");
  CUploadDialog dialog(line.comm, profile);
  dialog.ReadBoard();
  EXPECT_EQ(dialog.objectName(), "id154");
  EXPECT_EQ(dialog.windowTitle(), "Upload");
  const std::pair<int, const char*> fields[] = {{1001, "0"},
                                                {1088, "320"},
                                                {1089, "240"},
                                                {1090, "1"},
                                                {1093, "2"},
                                                {1094, "3"},
                                                {1095, "/tmp/pics/screen.bmp"}};
  for (const auto& [id, text] : fields) {
    ASSERT_NE(Control<QLineEdit>(dialog, id), nullptr) << id;
    EXPECT_EQ(Control<QLineEdit>(dialog, id)->text(), text) << id;
  }
  for (int id : {1001, 1088, 1089, 1090}) EXPECT_TRUE(Control<QLineEdit>(dialog, id)->isReadOnly());
  EXPECT_FALSE(Control<QCheckBox>(dialog, 1096)->isChecked());
  auto* file = Control<CBrowseEdit>(dialog, 1095);
  // SafeBMP is 0, so the file field and its browse button both start disabled.
  EXPECT_FALSE(file->isEnabled());
  ASSERT_NE(file->Button(), nullptr);
  EXPECT_FALSE(file->Button()->isEnabled());
  EXPECT_FALSE(Control<QCheckBox>(dialog, 1092)->isChecked());
  EXPECT_EQ(Control<QCheckBox>(dialog, 1092)->text(), "Pre&view");
  auto* bar = Control<QProgressBar>(dialog, 1086);
  EXPECT_EQ(bar->minimum(), 0);
  // For the 320 x 240 window the bar runs from 0 to 241.
  EXPECT_EQ(bar->maximum(), 241);
  EXPECT_EQ(Control<QPushButton>(dialog, 1087)->text(), "Start");
  EXPECT_EQ(Control<QPushButton>(dialog, 2)->text(), "Close");
  EXPECT_TRUE(prompter_.boxes.empty());
}

// Constructing the dialog says nothing to the board; the explicit step asks
// it for the current window.
TEST_F(UploadDialogTest, TheBoardIsAskedOnlyInReadBoard) {
  auto written = std::make_shared<std::atomic<size_t>>(0);
  // The counting board shows how many bytes the dialog writes, which tells apart the construction
  // from the read.
  Line line(Line::OnDevice{}, CountingBoard::Register(written));
  ASSERT_TRUE(line.entered);
  const size_t before = *written;
  ASSERT_GT(before, 0u);  // entering block mode wrote to it
  Profile profile;
  CUploadDialog dialog(line.comm, profile);
  // Building the dialog adds no bytes. Its info fields stay empty until ReadBoard, while the first
  // range field shows its default of "0".
  EXPECT_EQ(*written, before);
  for (int id : {1001, 1088, 1089, 1090}) EXPECT_EQ(Control<QLineEdit>(dialog, id)->text(), "");
  EXPECT_EQ(Control<QLineEdit>(dialog, 1093)->text(), "0");
  EXPECT_TRUE(dialog.ReadBoard());
  // Only ReadBoard writes to the board, and it fills Info from the reply.
  EXPECT_GT(*written, before);
  EXPECT_EQ(dialog.Info(), (WindowInfo{0, 320, 240, 1}));
  EXPECT_EQ(Control<QLineEdit>(dialog, 1088)->text(), "320");
  EXPECT_TRUE(prompter_.boxes.empty());
}

// The layouts size the dialog to its font: at the standard font and at twice
// its size, every widget gets at least the size it needs for its text, lies
// inside its parent, and overlaps none of its siblings.
TEST_F(UploadDialogTest, NothingOverlapsOrIsCutAtLargeFonts) {
  Line line;
  // The font scales checked are 1, 2 and 3.
  for (double scale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(scale);
    Profile profile;
    CUploadDialog dialog(line.comm, profile);
    dialog.ReadBoard();
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * scale);
    dialog.setFont(font);
    dialog.show();
    QCoreApplication::processEvents();
    const QList<QWidget*> widgets = dialog.findChildren<QWidget*>();
    ASSERT_GT(widgets.size(), 20);
    for (QWidget* w : widgets) {
      // Hidden widgets are skipped, because their geometry does not need to fit.
      if (!w->isVisibleTo(&dialog)) continue;
      const QString name = w->metaObject()->className() + (" " + w->objectName());
      EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name.toStdString();
      // The browse button is exempt from the size hint check. It only needs to be wide enough for
      // its "..." text.
      if (auto* browse = qobject_cast<CBrowseButton*>(w)) {
        // A narrow button of its own size: its "..." fits.
        EXPECT_GE(browse->width(), browse->fontMetrics().horizontalAdvance(browse->text()));
      } else if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name.toStdString();
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name.toStdString();
      }
      // Overlap is checked only between visible widgets that share the same parent, since that is
      // where the layouts place them side by side.
      for (QWidget* other : widgets) {
        if (other == w || other->parentWidget() != w->parentWidget() ||
            !other->isVisibleTo(&dialog)) {
          continue;
        }
        EXPECT_FALSE(w->geometry().intersects(other->geometry()))
            << name.toStdString() << " / " << other->objectName().toStdString();
      }
    }
    // The range fields show their numbers whole.
    QLineEdit* last = Control<QLineEdit>(dialog, 1094);
    // "99999" has more digits than the largest number the field accepts, 65535, so a field this
    // wide shows any window number whole.
    EXPECT_GE(last->width(), QFontMetrics(last->font()).horizontalAdvance("99999"));
    EXPECT_GE(dialog.PreviewRect().width(), 80);
  }
}

TEST_F(UploadDialogTest, OpensWithEmptyFieldsWhenTheBoardDoesNotAnswer) {
  // The "silence-after:1" fault makes ReadBoard fail. The test expects exactly one error box and
  // empty info fields.
  Line line({"silence-after:1"});
  ASSERT_TRUE(line.entered);
  Profile profile;
  CUploadDialog dialog(line.comm, profile);
  EXPECT_FALSE(dialog.ReadBoard());
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "Can't get window information");
  for (int id : {1001, 1088, 1089, 1090}) EXPECT_EQ(Control<QLineEdit>(dialog, id)->text(), "");
  EXPECT_EQ(Control<QLineEdit>(dialog, 1093)->text(), "0");
}

TEST_F(UploadDialogTest, RangeFieldsKeepTheFirstWindowNotAboveTheLast) {
  Line line;
  Profile profile;
  CUploadDialog dialog(line.comm, profile);
  dialog.ReadBoard();
  dialog.show();
  auto* first = Control<QLineEdit>(dialog, 1093);
  auto* last = Control<QLineEdit>(dialog, 1094);
  auto leave = [](QLineEdit* e) {
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(e, &out);
  };
  struct Case {
    const char* first;
    const char* last;
    bool leaveFirst;
    const char* firstAfter;
    const char* lastAfter;
  };
  // The rules in these cases: leaving the last field with first > last lowers the first field to
  // the last (5, 3 becomes 3, 3). Leaving the first field raises the last field instead (5, 3
  // becomes 5, 5). A valid pair is left alone, and leading zeros are dropped ("0012" becomes
  // "12").
  const Case cases[] = {{"5", "3", false, "3", "3"},
                        {"5", "3", true, "5", "5"},
                        {"2", "7", true, "2", "7"},
                        {"0012", "40", false, "12", "40"}};
  for (const Case& c : cases) {
    first->setText(c.first);
    last->setText(c.last);
    leave(c.leaveFirst ? first : last);
    EXPECT_EQ(first->text(), c.firstAfter) << c.first << " " << c.last;
    EXPECT_EQ(last->text(), c.lastAfter) << c.first << " " << c.last;
  }
  // A field without a number: the validation message, and nothing changes.
  first->setText("");
  last->setText("3");
  leave(last);
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "Please enter an integer.");
  EXPECT_EQ(last->text(), "3");
  // Only digits can be typed.
  first->setText("");
  // Typing "-1a2" keeps only the digits, giving "12".
  QTest::keyClicks(first, "-1a2");
  EXPECT_EQ(first->text(), "12");
}

// Window numbers are 16-bit: the range fields take 0 to 65535, and a number
// beyond is refused with the range named, the focus back in its field and
// the range taken in before kept.
TEST_F(UploadDialogTest, RangeFieldsTakeWindowNumbersUpTo65535) {
  Line line;
  Profile profile;
  CUploadDialog dialog(line.comm, profile);
  dialog.ReadBoard();
  dialog.show();
  auto* first = Control<QLineEdit>(dialog, 1093);
  auto* last = Control<QLineEdit>(dialog, 1094);
  auto leave = [](QLineEdit* e) {
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(e, &out);
  };
  const struct {
    const char* last;
    bool taken;
  } cases[] = {
      {"65535", true}, {"65536", false}, {"99999", false}, {"99999999999999999999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    prompter_.boxes.clear();
    first->setText("1");
    last->setText(c.last);
    leave(last);
    if (c.taken) {
      EXPECT_TRUE(prompter_.boxes.empty());
      EXPECT_EQ(last->text(), c.last);
      continue;
    }
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, "Please enter an integer between 0 and 65535.");
    EXPECT_EQ(last->text(), c.last);  // left as typed, to be corrected
  }
  // Start with a number out of range starts nothing.
  prompter_.boxes.clear();
  // Start checks the range too. With 99999999999999999999 still in the last field it shows the
  // message and does not switch to Cancel.
  QTest::mouseClick(Control<QPushButton>(dialog, 1087), Qt::LeftButton);
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "Please enter an integer between 0 and 65535.");
  EXPECT_EQ(Control<QPushButton>(dialog, 1087)->text(), "Start");
}

// One message per event: moving on from an empty range field tells once,
// with the focus back in that field; the way out (Close, Escape) tells
// nothing and closes.
TEST_F(UploadDialogTest, AnEmptyRangeFieldIsToldOnceAndNeverOnTheWayOut) {
  Line line;
  struct Case {
    const char* name;
    std::function<void(CUploadDialog&, QLineEdit*, QLineEdit*)> act;
    size_t boxes;
    bool closed;
  } cases[] = {
      {"tab to the next field",
       [](CUploadDialog&, QLineEdit*, QLineEdit* last) { last->setFocus(Qt::TabFocusReason); }, 1,
       false},
      {"click on Start",
       [](CUploadDialog& dialog, QLineEdit*, QLineEdit*) {
         QTest::mouseClick(Control<QPushButton>(dialog, 1087), Qt::LeftButton);
       },
       1, false},
      {"Escape",
       [](CUploadDialog& dialog, QLineEdit*, QLineEdit*) {
         QTest::keyClick(&dialog, Qt::Key_Escape);
       },
       0, true},
      {"click on Close",
       [](CUploadDialog& dialog, QLineEdit*, QLineEdit*) {
         QTest::mouseClick(Control<QPushButton>(dialog, 2), Qt::LeftButton);
       },
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile profile;
    CUploadDialog dialog(line.comm, profile);
    dialog.ReadBoard();
    dialog.show();
    // The window has to be active for focus changes to produce focus-out events.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* first = Control<QLineEdit>(dialog, 1093);
    auto* last = Control<QLineEdit>(dialog, 1094);
    first->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(first->hasFocus());
    // The first range field is emptied while it holds the focus, so each action below is the one
    // that moves off it.
    first->clear();
    prompter_.boxes.clear();
    c.act(dialog, first, last);
    // Delivers queued focus and close events before the counts are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(prompter_.boxes.size(), c.boxes);
    for (const auto& box : prompter_.boxes) EXPECT_EQ(box.text, "Please enter an integer.");
    EXPECT_EQ(dialog.isVisible(), !c.closed);
    if (!c.closed) {
      // After the message the focus is put back in the empty field.
      EXPECT_TRUE(first->hasFocus());
    }
  }
}

// Closing with a range field empty keeps the last range taken in and every
// other change made meanwhile.
TEST_F(UploadDialogTest, ClosingWithAnEmptyRangeFieldLosesNoOtherChange) {
  Line line;
  Profile profile;
  profile.WriteProfileInt("UpLoad", "StartWindow", 2);
  profile.WriteProfileInt("UpLoad", "EndWindow", 3);
  {
    CUploadDialog dialog(line.comm, profile);
    dialog.ReadBoard();
    // The last field is emptied, then the dialog is closed with reject. EndWindow must keep the 3
    // stored before, while the other changes are still written.
    Control<QLineEdit>(dialog, 1094)->clear();
    Control<QCheckBox>(dialog, 1092)->click();  // Preview off
    Control<QCheckBox>(dialog, 1096)->click();  // Save to File off
    Control<QLineEdit>(dialog, 1095)->setText("/pics/y.bmp");
    dialog.reject();
  }
  EXPECT_TRUE(prompter_.boxes.empty());
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "StartWindow", -1), 2);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "EndWindow", -1), 3);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "PreviewBMP", -1), 0);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "SafeBMP", -1), 0);
  EXPECT_EQ(profile.GetProfileStringA("UpLoad", "BMPFileName", ""), "/pics/y.bmp");
}

TEST_F(UploadDialogTest, SaveToFileEnablesTheFileFieldAndItsButton) {
  Line line;
  Profile profile;
  CUploadDialog dialog(line.comm, profile);
  dialog.ReadBoard();
  dialog.show();
  auto* save = Control<QCheckBox>(dialog, 1096);
  auto* file = Control<CBrowseEdit>(dialog, 1095);
  // The check box starts ticked because SafeBMP defaults to 1 in an empty profile. Each click
  // toggles the field and its button together.
  ASSERT_TRUE(save->isChecked());  // "SafeBMP" defaults to 1
  for (bool on : {false, true, false}) {
    save->click();
    EXPECT_EQ(save->isChecked(), on);
    EXPECT_EQ(file->isEnabled(), on);
    EXPECT_EQ(file->Button()->isEnabled(), on);
  }
}

TEST_F(UploadDialogTest, StartSavesTheRangeAndThePreviewShowsThePicture) {
  Line line;
  Profile profile;
  CUploadDialog dialog(line.comm, profile);
  dialog.ReadBoard();
  dialog.show();
  Control<QLineEdit>(dialog, 1093)->setText("0");
  Control<QLineEdit>(dialog, 1094)->setText("1");
  Control<QLineEdit>(dialog, 1095)->setText(QString::fromStdString(dir_ / "s.bmp"));
  // The click returns only after the transfer has ended. Each window is saved as the file stem
  // plus a three-digit window number: s000.bmp, s001.bmp.
  Control<QPushButton>(dialog, 1087)->click();
  EXPECT_TRUE(fs::exists(dir_ / "s000.bmp"));
  EXPECT_TRUE(fs::exists(dir_ / "s001.bmp"));
  EXPECT_EQ(Control<QPushButton>(dialog, 1087)->text(), "Start");
  // The info fields now show the last window taken, window 1.
  EXPECT_EQ(Control<QLineEdit>(dialog, 1001)->text(), "1");
  EXPECT_EQ(Control<QLineEdit>(dialog, 1088)->text(), "240");
  EXPECT_TRUE(Control<QPushButton>(dialog, 2)->isEnabled());
  EXPECT_TRUE(prompter_.boxes.empty());

  // Window 1 is eight colour bars, 80 x 64: shown at its own size, centred.
  const QRect pane = dialog.PreviewRect();
  auto paneColours = [&] {
    QCoreApplication::processEvents();
    const QImage shot = dialog.grab(pane).toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    }
    return colours;
  };
  std::set<QRgb> shown = paneColours();
  for (QRgb bar : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFF00u})
    EXPECT_TRUE(shown.count(bar)) << bar;
  const QImage shot = dialog.grab(pane).toImage();
  // The picture is centred inside the pane's 1-pixel frame. For a pane 102 wide, left = (102 - 2 -
  // 80) / 2 + 1 = 11.
  const int left = (pane.width() - 2 - 80) / 2 + 1, top = (pane.height() - 2 - 64) / 2 + 1;
  // Eight bars across 80 pixels are 10 wide each, so x = left + 15 falls in the second bar.
  EXPECT_EQ(shot.pixel(left + 15, top + 30) & 0xFFFFFF, 0x0000FFu);  // the second bar, blue
  // Unticked, the pane shows no picture; ticked again, it is back.
  Control<QCheckBox>(dialog, 1092)->click();
  shown = paneColours();
  EXPECT_FALSE(shown.count(0x0000FFu));
  Control<QCheckBox>(dialog, 1092)->click();
  EXPECT_TRUE(paneColours().count(0x0000FFu));
}

TEST_F(UploadDialogTest, CancelStopsTheWindowKeepsThePictureAndStartsNoOther) {
  // The board runs at 115200 baud, and the Cancel press comes once the bar reaches 20.
  Line line({}, 115200);
  Profile profile;
  CUploadDialog dialog(line.comm, profile);
  dialog.ReadBoard();
  dialog.show();
  Control<QLineEdit>(dialog, 1094)->setText("1");
  Control<QLineEdit>(dialog, 1095)->setText(QString::fromStdString(dir_ / "s.bmp"));
  auto* start = Control<QPushButton>(dialog, 1087);
  QString caption;
  bool rangeEnabled = true;
  PressAt(dialog, 20, [&] {
    caption = start->text();
    // Captured during the transfer: the button reads Cancel, and both the range field and Close
    // are disabled.
    rangeEnabled = Control<QLineEdit>(dialog, 1093)->isEnabled() ||
                   Control<QPushButton>(dialog, 2)->isEnabled();
    start->click();
  });
  start->click();
  EXPECT_EQ(caption, "Cancel");
  EXPECT_FALSE(rangeEnabled);
  EXPECT_EQ(start->text(), "Start");
  EXPECT_TRUE(Control<QLineEdit>(dialog, 1093)->isEnabled());
  // The cancelled window writes no file, and window 1 is never requested. The picture received so
  // far stays in the preview.
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
  EXPECT_EQ(Control<QLineEdit>(dialog, 1001)->text(), "0");  // window 1 never asked for
  EXPECT_EQ(dialog.LastOutcome().result, TransferResult::Cancelled);
  EXPECT_FALSE(dialog.Picture().Buffer().IsEmpty());
  EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(UploadDialogTest, EscapeDuringATransferStopsItThenStoresTheSettings) {
  Line line({}, 115200);
  Profile profile;
  {
    CUploadDialog dialog(line.comm, profile);
    dialog.ReadBoard();
    dialog.show();
    Control<QLineEdit>(dialog, 1093)->setText("0");
    Control<QLineEdit>(dialog, 1094)->setText("4");
    Control<QLineEdit>(dialog, 1095)->setText(QString::fromStdString(dir_ / "e.bmp"));
    // Preview is unticked, so PreviewBMP must be stored as 0.
    Control<QCheckBox>(dialog, 1092)->click();
    // Escape during the transfer stops it and closes the dialog. The settings are written when the
    // dialog is destroyed at the end of the block.
    PressAt(dialog, 10, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    Control<QPushButton>(dialog, 1087)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Transfer().Busy());
  }
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "StartWindow", -1), 0);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "EndWindow", -1), 4);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "PreviewBMP", -1), 0);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "SafeBMP", -1), 1);
  EXPECT_EQ(profile.GetProfileStringA("UpLoad", "BMPFileName", ""), dir_ / "e.bmp");
}

TEST_F(UploadDialogTest, SettingsAreWrittenWhenTheDialogCloses) {
  Line line;
  Profile profile;
  // The dialog reads Palette but never writes it, so the value set here must survive.
  profile.WriteProfileInt("UpLoad", "Palette", 1);  // read, never written by the dialog
  {
    CUploadDialog dialog(line.comm, profile);
    dialog.ReadBoard();
    Control<QLineEdit>(dialog, 1093)->setText("3");
    Control<QLineEdit>(dialog, 1094)->setText("9");
    Control<QCheckBox>(dialog, 1096)->click();  // off: the typed name is still kept
    Control<QLineEdit>(dialog, 1095)->setText("/pics/x.bmp");
    dialog.reject();
    // reject alone writes nothing. The settings are written when the dialog is destroyed at the
    // end of the block.
    EXPECT_EQ(profile.GetProfileIntA("UpLoad", "StartWindow", -1), -1);  // not yet
  }
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "StartWindow", -1), 3);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "EndWindow", -1), 9);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "SafeBMP", -1), 0);
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "PreviewBMP", -1), 1);
  EXPECT_EQ(profile.GetProfileStringA("UpLoad", "BMPFileName", ""), "/pics/x.bmp");
  EXPECT_EQ(profile.GetProfileIntA("UpLoad", "Palette", -1), 1);
}

TEST_F(UploadDialogTest, WorkerMessagesAreShownOnTheGuiThread) {
  // The "fail-palette:1" fault makes the worker report "Error while receiving palette". The box
  // must be asked on the GUI thread, and no file may be written.
  Line line({"fail-palette:1"});
  Profile profile;
  CUploadDialog dialog(line.comm, profile);
  dialog.ReadBoard();
  Control<QLineEdit>(dialog, 1093)->setText("2");
  Control<QLineEdit>(dialog, 1094)->setText("2");
  Control<QLineEdit>(dialog, 1095)->setText(QString::fromStdString(dir_ / "p.bmp"));
  Control<QPushButton>(dialog, 1087)->click();
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "Error while receiving palette");
  EXPECT_EQ(prompter_.onGuiThread, std::vector<bool>{true});
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
  EXPECT_EQ(Control<QPushButton>(dialog, 1087)->text(), "Start");
}

TEST_F(UploadDialogTest, ClosingWhileTheWorkerWaitsForAMessageDoesNotHang) {
  Line line({"fail-palette:1"});
  Profile profile;
  auto dialog = std::make_unique<CUploadDialog>(line.comm, profile);
  dialog->ReadBoard();
  // The worker reaches its message while nothing serves the GUI thread's
  // events; the dialog then goes.
  dialog->Transfer().StartTransfer({2, 160, 120, 4}, "");
  QThread::msleep(300);
  dialog.reset();
  EXPECT_LE(prompter_.boxes.size(), 1u);
}

// ---- the Upload command ----

TEST_F(UploadDialogTest, UploadCommandRunsTheDialogInBlockMode) {
  struct Case {
    bool reset;
    bool silent;
  };
  // Three runs: a normal run, a run where the reset callback returns true, and a board that is
  // silent from the start.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.reset ? "reset" : "") + (c.silent ? "silent" : ""));
    Profile profile;
    test::ScriptedUi ui;
    CQELCOMM comm(profile, ui);
    test::ShortPollWaiter waiter(comm);
    comm.SetReadWaiter(&waiter);
    comm.SetDevice(test::RegisterBoard(c.silent ? std::vector<std::string>{"silence-after:0"}
                                                : std::vector<std::string>{}));
    comm.SetPortOpen(true);
    while (comm.ReadBytes(1, true) && comm.ReceiveArea()[0] != '\n') {  // the banner
    }
    ServiceFrame frame(comm);
    UploadCommand command(
        frame, ui, profile, [&] { return c.reset; }, nullptr);
    int dialogs = 0;
    // Replaces the dialog's modal run. It checks that the terminal is paused and that the board
    // was already read.
    command.SetDialogRunner([&](CUploadDialog& dialog) {
      ++dialogs;
      EXPECT_TRUE(frame.TerminalPaused());
      EXPECT_EQ(dialog.Info(), (WindowInfo{0, 320, 240, 1}));
    });
    const ServiceResult result = command.Run();
    EXPECT_EQ(result, c.silent ? ServiceResult::Failed : ServiceResult::Done);
    EXPECT_EQ(dialogs, c.silent ? 0 : 1);
    EXPECT_FALSE(frame.TerminalPaused());
    // The UI calls expected in order: a busy notice and the enter-block-mode status, then either
    // the leave status or the failure message.
    std::vector<std::string> expected = {"BusyBegin Connect to QEL-Nx ...",
                                         "Status " + std::to_string(ids::kEnterBlockMode)};
    if (c.silent) {
      expected.insert(expected.end(), {"BusyEnd", "Tell Can't start Block mode [exclamation]"});
    } else {
      expected.insert(expected.end(),
                      {"BusyEnd", "Status " + std::to_string(ids::kLeaveBlockMode)});
    }
    EXPECT_EQ(ui.Calls(), expected);
    if (!c.silent) {
      // Out of block mode: the board echoes again, and after a reset it
      // greets first.
      comm.WriteText("x");
      std::string got;
      while (comm.ReadBytes(1, true)) got += static_cast<char>(comm.ReceiveArea()[0]);
      EXPECT_EQ(got, c.reset ? "QEL-Nx simulated board\r\nx" : "x");
    }
    comm.SetPortOpen(false);
    comm.SetReadWaiter(nullptr);
  }
}

// The main window's Upload command: enabled with the port open, the dialog
// over the board in block mode, the window and the terminal back afterwards.
TEST_F(UploadDialogTest, MainWindowUploadOpensTheDialog) {
  Profile profile;
  FrameOptions options;
  options.device = test::RegisterBoard({});
  CMainFrame frame(profile, options);
  ASSERT_TRUE(frame.Create());
  frame.ShowWithCommand();
  frame.UpdateCommandUi();
  // The Upload action is disabled until the port is open.
  EXPECT_FALSE(frame.Action(cmd::kUpload)->isEnabled());  // port closed
  frame.Execute(cmd::kPortOpen);
  ASSERT_TRUE(frame.Comm().IsPortOpen());
  frame.UpdateCommandUi();
  ASSERT_TRUE(frame.Action(cmd::kUpload)->isEnabled());
  // The board's greeting goes to the terminal before the command takes the
  // line, as it does for a user.
  QElapsedTimer waited;
  waited.start();
  // Waits up to 5 s for the greeting to reach the terminal, so it is not left on the line for
  // block mode.
  while (!frame.TermiEdit()->toPlainText().contains("QEL-Nx simulated board") &&
         waited.elapsed() < 5000) {
    QTest::qWait(5);
  }

  QString window, title;
  // Execute blocks while the dialog runs, so a 5 ms timer finds the active modal dialog, reads it
  // and rejects it.
  QTimer poll;  // the dialog comes once the board is in block mode
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<CUploadDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll.stop();
    title = dialog->windowTitle();
    window = Control<QLineEdit>(*dialog, 1088)->text();
    EXPECT_TRUE(frame.Service().TerminalPaused());
    dialog->reject();
  });
  poll.start(5);
  frame.Execute(cmd::kUpload);
  EXPECT_EQ(title, "Upload");
  EXPECT_EQ(window, "320");
  EXPECT_FALSE(frame.Service().TerminalPaused());
  EXPECT_TRUE(frame.isEnabled());
  EXPECT_TRUE(prompter_.boxes.empty());
  // The port is closed before the frame goes.
  frame.Execute(cmd::kPortClose);
}

}  // namespace
}  // namespace qel
