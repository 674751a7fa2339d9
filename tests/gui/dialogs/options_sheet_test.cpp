/*
 * These tests check the settings sheet with its Options, Upload and Font pages against a profile
 * and, where needed, a live main frame. They cover what each page shows from the stored values,
 * which pages OK, Apply and Cancel write back, and what OK changes in the frame's live state. The
 * fixture helpers turn the seven Off/On pairs into 0/1/-1 vectors, so shown and stored states
 * compare directly. Tests that need a frame connect the sheet with SettingsCommands::Connect
 * before accepting. The last test registers a recording port backend to see which leave request
 * the next Upload sends to the board.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <mutex>
#include <vector>

#include "core/protocol/block_frame.h"
#include "core/serial/port_backend.h"
#include "core/terminal/display_loop.h"
#include "gui/dialogs/font_page.h"
#include "gui/dialogs/terminal_options_page.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/dialogs/simple_combo.h"
#include "gui/dialogs/upload_page.h"
#include "gui/frame/command_table.h"
#include "gui/frame/settings_commands.h"
#include "gui/terminal/termi_edit.h"
#include "gui/upload/upload_dialog.h"
#include "sim/board/demo_device.h"
#include "tests/gui/dialogs/dialog_fixture.h"
#include "tests/sim/board_harness.h"

namespace qel {
namespace {

class OptionsSheetTest : public test::DialogTest {
 protected:
  // The checked position of each Off/On pair of the options page, in the
  // order local echo, binary, filter, comm errors, secure, commands, ANSI.
  static std::vector<int> Pairs(QWidget* page) {
    std::vector<int> out;
    // Only each pair's Off button id is listed; its On button is the next id, except for the ANSI
    // pair, whose On button is 1108.
    for (int first : {1030, 1032, 1034, 1036, 1038, 1040, 1102}) {
      const int second = first == 1102 ? 1108 : first + 1;
      const bool off = Control<QRadioButton>(page, first)->isChecked();
      const bool on = Control<QRadioButton>(page, second)->isChecked();
      // 0 when Off is checked, 1 when On is checked, -1 when neither is; if both were checked, Off
      // would win.
      out.push_back(off ? 0 : on ? 1 : -1);
    }
    return out;
  }
  // Read in the same order as Pairs so the two vectors compare entry by entry; a missing key reads
  // as -12345, the absent marker other tests here rely on.
  std::vector<int> StoredPairs() const {
    return {IntOr("View", "LocalEcho"),       IntOr("View", "BinaryOutput"),
            IntOr("View", "CatchKeyb"),       IntOr("View", "ViewError"),
            IntOr("Termi", "SecureDownload"), IntOr("Termi", "CmdOutput"),
            IntOr("View", "AnsiOff")};
  }
};

TEST_F(OptionsSheetTest, EmptyProfileShowsTheValuesInEffectAndOkStoresExactlyThose) {
  auto frame = MakeFrame();
  CTermiEdit* edit = frame->TermiEdit();
  // Taken before the sheet opens, so the checks after OK show that accepting the unchanged values
  // leaves the live state as it was.
  const bool echo = edit->LocalEcho(), binary = edit->BinaryOutput();
  const bool filter = frame->Display()->KeyboardFilter();
  CMyPropertySheet sheet(profile_, SettingsCommands::FontInUse(*frame));
  SettingsCommands::Connect(*frame, sheet);
  EXPECT_EQ(sheet.windowTitle(), "Settings");
  QStringList tabs;
  for (int i = 0; i < sheet.Tabs()->count(); ++i) tabs << sheet.Tabs()->tabText(i);
  EXPECT_EQ(tabs, QStringList({"Options", "Upload", "Font"}));

  QWidget* page = &sheet.OptionsPage();
  // With nothing stored, local echo, keyboard filter and ANSI show On and the other four show Off,
  // matching the frame's defaults.
  EXPECT_EQ(Pairs(page), (std::vector<int>{1, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(sheet.OptionsPage().ResetStringBox()->currentText(), "5AA5");
  EXPECT_FALSE(sheet.ApplyButton()->isEnabled());

  sheet.accept();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(StoredPairs(), (std::vector<int>{1, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(TextOr("Termi", "ResetStr"), "5AA5");
  // The program behaves as before.
  EXPECT_EQ(edit->LocalEcho(), echo);
  EXPECT_EQ(edit->BinaryOutput(), binary);
  EXPECT_EQ(frame->Display()->Binary(), binary);
  EXPECT_EQ(frame->Display()->KeyboardFilter(), filter);
  // Pages never opened store nothing.
  for (const char* key : {"InvertBW", "Reset", "ViewCursor", "Palette"}) {
    EXPECT_EQ(IntOr("UpLoad", key), -12345) << key;
  }
  EXPECT_EQ(TextOr("Font", "Name"), "<absent>");
}

TEST_F(OptionsSheetTest, StoredValuesReadNonZeroAsOn) {
  const struct {
    int stored;
    int shown;
  } cases[] = {{0, 0}, {1, 1}, {-1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    for (const char* key : {"LocalEcho", "BinaryOutput", "CatchKeyb", "ViewError", "AnsiOff"}) {
      profile_.WriteProfileInt("View", key, c.stored);
    }
    profile_.WriteProfileInt("Termi", "SecureDownload", c.stored);
    profile_.WriteProfileInt("Termi", "CmdOutput", c.stored);
    CMyPropertySheet sheet(profile_, std::nullopt);
    EXPECT_EQ(Pairs(&sheet.OptionsPage()), std::vector<int>(7, c.shown));
    sheet.accept();
    EXPECT_EQ(StoredPairs(), std::vector<int>(7, c.shown));
  }
}

// A value no button stands for is not read as on: it is out of range, and
// the page shows the value in effect without it (the frame's default).
TEST_F(OptionsSheetTest, StoredValuesOutOfRangeShowTheValuesInEffect) {
  // These values fall back to the defaults, while 1 and -1 do not; a fresh Profile for each value
  // keeps earlier writes out of the next case.
  for (const int stored : {7, -2}) {
    SCOPED_TRACE(stored);
    Profile profile;
    for (const char* key : {"LocalEcho", "BinaryOutput", "CatchKeyb", "ViewError", "AnsiOff"}) {
      profile.WriteProfileInt("View", key, stored);
    }
    profile.WriteProfileInt("Termi", "SecureDownload", stored);
    profile.WriteProfileInt("Termi", "CmdOutput", stored);
    CMyPropertySheet sheet(profile, std::nullopt);
    EXPECT_EQ(Pairs(&sheet.OptionsPage()), (std::vector<int>{1, 0, 1, 0, 0, 0, 1}));
  }
}

TEST_F(OptionsSheetTest, OkSetsTheLiveCopiesOfFrameAndTerminal) {
  auto frame = MakeFrame();
  CMyPropertySheet sheet(profile_, SettingsCommands::FontInUse(*frame));
  SettingsCommands::Connect(*frame, sheet);
  QWidget* page = &sheet.OptionsPage();
  // Each id is the button opposite that pair's default, so every pair flips and the stored vector
  // becomes the inverse of the defaults.
  for (int id : {1030, 1033, 1034, 1037, 1039, 1041, 1102})
    Control<QRadioButton>(page, id)->click();
  sheet.accept();
  EXPECT_EQ(StoredPairs(), (std::vector<int>{0, 1, 0, 1, 1, 1, 0}));
  EXPECT_FALSE(frame->TermiEdit()->LocalEcho());
  EXPECT_TRUE(frame->TermiEdit()->BinaryOutput());
  EXPECT_TRUE(frame->Display()->Binary());
  EXPECT_FALSE(frame->Display()->KeyboardFilter());
  EXPECT_EQ(frame->Settings().viewCommErrors, 1);
  EXPECT_EQ(frame->Settings().secureDownload, 1);
}

TEST_F(OptionsSheetTest, ResetStringsAreStoredAsTypedUpTo19Characters) {
  const QString nineteen(19, QLatin1Char('7'));
  const QString twenty(20, QLatin1Char('8'));
  const QString nineteen8(19, QLatin1Char('8'));
  const struct {
    QString stored;  // in the profile before
    QString typed;   // null: leave the field alone
    int entry;       // list entry shown at the start, -1 none
    bool accepted;
    QString written;
  } cases[] = {
      {"5AA5", {}, 0, true, "5AA5"},
      {"6BB6", {}, 1, true, "6BB6"},
      {"7CC7", {}, -1, true, "7CC7"},
      {"5aa5", {}, -1, true, "5aa5"},
      {"5A", {}, -1, true, "5A"},
      {"5AA5", "7CC7", 0, true, "7CC7"},
      {"5AA5", nineteen, 0, true, nineteen},
      // The field takes 19 characters; a longer stored string is not used.
      {"5AA5", twenty, 0, true, nineteen8},
      {twenty, {}, 0, true, "5AA5"},
      {QString(500, QLatin1Char('9')), {}, 0, true, "5AA5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toStdString() + " / " + c.typed.toStdString());
    profile_.WriteProfileStringA("Termi", "ResetStr", c.stored.toStdString());
    profile_.WriteProfileInt("View", "LocalEcho", 0);
    prompter_.boxes.clear();
    CMyPropertySheet sheet(profile_, std::nullopt);
    QComboBox* reset = sheet.OptionsPage().ResetStringBox();
    EXPECT_EQ(reset->lineEdit()->maxLength(), 19);
    // A stored string longer than 19 characters is not shown; the field falls back to 5AA5.
    EXPECT_EQ(reset->currentText(), c.stored.size() > 19 ? QStringLiteral("5AA5") : c.stored);
    // Index 0 is 5AA5 and index 1 is 6BB6; any other text, including lower-case 5aa5, matches no
    // entry and gives -1.
    EXPECT_EQ(reset->currentIndex(), c.entry);
    // The field's maxLength of 19 cuts the 20 typed '8's to 19, which is the value the table
    // expects to be written.
    if (!c.typed.isNull()) reset->setEditText(c.typed);
    // LocalEcho was set to 0 before the sheet opened, so finding 1 afterwards proves the Options
    // page was stored.
    Control<QRadioButton>(&sheet.OptionsPage(), 1031)->click();
    sheet.accept();
    EXPECT_EQ(sheet.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(QString::fromStdString(TextOr("Termi", "ResetStr")), c.written);
    if (c.accepted) {
      EXPECT_TRUE(prompter_.boxes.empty());
      EXPECT_EQ(IntOr("View", "LocalEcho"), 1);
    } else {
      ASSERT_EQ(prompter_.boxes.size(), 1u);
      EXPECT_EQ(prompter_.boxes[0].text, "Enter no more than 19 characters.");
      EXPECT_EQ(IntOr("View", "LocalEcho"), 0);  // nothing written
    }
  }
}

TEST_F(OptionsSheetTest, RefusedValueOnAnotherPageShowsThatPageAndStoresNoPage) {
  CMyPropertySheet sheet(profile_, std::nullopt);
  // Visiting Font and then Upload builds both pages and leaves Upload current, so refusing the
  // font size has to switch back to tab 2.
  sheet.Tabs()->setCurrentIndex(2);
  sheet.Tabs()->setCurrentIndex(1);
  sheet.FontPage()
      .findChild<CSimpleCombo*>(QStringLiteral("id%1").arg(CFontPage::kSizeId))
      ->SetText(QString(40, QLatin1Char('1')));
  sheet.accept();
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.Tabs()->currentIndex(), 2);
  EXPECT_EQ(IntOr("UpLoad", "Palette"), -12345);
  EXPECT_EQ(IntOr("View", "LocalEcho"), -12345);
  EXPECT_EQ(TextOr("Font", "Size"), "<absent>");
}

// Runs the "Options" command of the frame; `drive` acts on the open sheet.
void RunOptions(CMainFrame& frame, std::function<void(CMyPropertySheet&)> drive) {
  bool driven = false;
  // Execute blocks in the sheet's modal loop, so this zero-time timer fires inside it; drive must
  // close the sheet. A failed ASSERT only leaves the lambda, so driven stays false and the check
  // after Execute reports it.
  QTimer::singleShot(0, [&] {
    auto* sheet = qobject_cast<CMyPropertySheet*>(QApplication::activeModalWidget());
    ASSERT_NE(sheet, nullptr);
    drive(*sheet);
    driven = true;
  });
  frame.Execute(cmd::kOptions);
  EXPECT_TRUE(driven);
}

TEST_F(OptionsSheetTest, ApplyStoresAtOnceButTheTerminalFontFollowsOnlyOk) {
  auto frame = MakeFrame();
  CTermiEdit* edit = frame->TermiEdit();
  ASSERT_FALSE(edit->font().underline());
  RunOptions(*frame, [this](CMyPropertySheet& sheet) {
    sheet.Tabs()->setCurrentIndex(2);
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    Control<QCheckBox>(&sheet.FontPage(), CFontPage::kUnderlineId)->click();
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    sheet.ApplyButton()->click();
    // Apply writes the Font page at once and disables itself again until the next change.
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    EXPECT_EQ(IntOr("Font", "Underline"), 1);
    sheet.reject();
  });
  EXPECT_EQ(IntOr("Font", "Underline"), 1);
  // The rejected sheet kept the stored underline, but the terminal's font was not touched.
  EXPECT_FALSE(edit->font().underline());

  RunOptions(*frame, [](CMyPropertySheet& sheet) {
    sheet.Tabs()->setCurrentIndex(2);
    Control<QCheckBox>(&sheet.FontPage(), CFontPage::kStrikeoutId)->click();
    sheet.accept();
  });
  // OK applies the stored font as a whole, so the underline from the earlier Apply arrives
  // together with the new strikeout.
  EXPECT_TRUE(edit->font().underline());
  EXPECT_TRUE(edit->font().strikeOut());
}

TEST_F(OptionsSheetTest, OptionsPageChangesDoNotEnableApply) {
  CMyPropertySheet sheet(profile_, std::nullopt);
  Control<QRadioButton>(&sheet.OptionsPage(), 1031)->click();
  sheet.OptionsPage().ResetStringBox()->setEditText("6BB6");
  // Only Font page changes enable Apply, as the previous test shows; Options page changes leave it
  // disabled.
  EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
}

// --- Upload page ---

TEST_F(OptionsSheetTest, UploadPageCorrectsStoredValuesOutOfRange) {
  const struct {
    int invert, reset, cursor, palette;  // stored; -12345: absent
    std::array<int, 4> shown;
  } cases[] = {
      {-12345, -12345, -12345, -12345, {0, 0, 0, 2}},
      {-1, 0, 0, 7, {0, 0, 0, 2}},
      {1, 1, 1, 0, {1, 1, 1, 0}},
      {2, -5, 1, 1, {0, 0, 1, 1}},
      {0, 0, 0, 3, {0, 0, 0, 2}},
  };
  // Button ids of each group by position; 0 marks the missing third button of a two-button group.
  const std::array<std::array<int, 3>, 4> groups = {
      {{1077, 1078, 0}, {1079, 1080, 0}, {1042, 1043, 0}, {1085, 1086, 1087}}};
  for (const auto& c : cases) {
    Profile profile;
    const int stored[] = {c.invert, c.reset, c.cursor, c.palette};
    const char* keys[] = {"InvertBW", "Reset", "ViewCursor", "Palette"};
    for (int i = 0; i < 4; ++i) {
      if (stored[i] != -12345) profile.WriteProfileInt("UpLoad", keys[i], stored[i]);
    }
    CMyPropertySheet sheet(profile, std::nullopt);
    for (size_t g = 0; g < 4; ++g) {
      // Index of the checked button in the group, or -1 if none is checked.
      int checked = -1;
      for (int b = 0; b < 3; ++b) {
        const int id = groups[g][static_cast<size_t>(b)];
        if (id && Control<QRadioButton>(&sheet.UploadPage(), id)->isChecked()) checked = b;
      }
      EXPECT_EQ(checked, c.shown[g]) << keys[g] << " stored " << stored[g];
    }
    // Confirming writes them back corrected.
    sheet.Tabs()->setCurrentIndex(1);
    sheet.accept();
    for (size_t g = 0; g < 4; ++g) {
      // Every key is written, including ones that were absent: the absent case writes {0, 0, 0,
      // 2}, and Palette 7 or 3 becomes 2.
      EXPECT_EQ(profile.GetProfileIntA("UpLoad", keys[g], -99), c.shown[g]) << keys[g];
    }
  }
}

TEST_F(OptionsSheetTest, UploadPageSetsTheFrameResetFlagOnOkOnly) {
  auto frame = MakeFrame();
  ASSERT_EQ(frame->Settings().resetAfterUpload, 0);
  {
    CMyPropertySheet sheet(profile_, SettingsCommands::FontInUse(*frame));
    SettingsCommands::Connect(*frame, sheet);
    sheet.Tabs()->setCurrentIndex(1);
    // 1080 is the reset choice; the following Cancel must undo both clicks in the frame and in the
    // profile.
    Control<QRadioButton>(&sheet.UploadPage(), 1080)->click();
    Control<QRadioButton>(&sheet.UploadPage(), 1078)->click();
    sheet.reject();
  }
  EXPECT_EQ(frame->Settings().resetAfterUpload, 0);
  EXPECT_EQ(IntOr("UpLoad", "Reset"), -12345);
  {
    CMyPropertySheet sheet(profile_, SettingsCommands::FontInUse(*frame));
    SettingsCommands::Connect(*frame, sheet);
    sheet.Tabs()->setCurrentIndex(1);
    Control<QRadioButton>(&sheet.UploadPage(), 1080)->click();
    sheet.accept();
  }
  EXPECT_EQ(frame->Settings().resetAfterUpload, 1);
  // OK writes the whole page, so the untouched InvertBW and Palette are stored with their defaults
  // of 0 and 2.
  EXPECT_EQ(IntOr("UpLoad", "Reset"), 1);
  EXPECT_EQ(IntOr("UpLoad", "InvertBW"), 0);
  EXPECT_EQ(IntOr("UpLoad", "Palette"), 2);
}

// The demo board, keeping every byte the program writes to it.
class WrittenBytes {
 public:
  void Add(const uint8_t* data, size_t length) {
    // Add runs inside the board's Write and Contains runs on the test's side, so both take the
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.insert(bytes_.end(), data, data + length);
  }
  bool Contains(const std::vector<uint8_t>& needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looks for the needle as one run of consecutive bytes anywhere in everything written so far.
    return std::search(bytes_.begin(), bytes_.end(), needle.begin(), needle.end()) != bytes_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
};

class RecordingBoard : public sim::DemoDevice {
 public:
  explicit RecordingBoard(WrittenBytes& written) : written_(written) {}
  long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override {
    const long written = sim::DemoDevice::Write(data, length, timeoutMs, error);
    // Only bytes the demo device reports as written are kept; a return of zero or a failure adds
    // nothing.
    if (written > 0) written_.Add(data, static_cast<size_t>(written));
    return written;
  }

 private:
  WrittenBytes& written_;
};

// "Reset after Upload" on the Upload page decides how the next Upload
// leaves block mode: the board receives the leave request with or without
// its reset.
TEST_F(OptionsSheetTest, UploadPageResetChoiceIsTheNextUploadsExitRequest) {
  struct Case {
    int button;
    bool reset;
  };
  for (const Case c : {Case{1080, true}, Case{1079, false}}) {
    SCOPED_TRACE(c.reset ? "reset" : "no reset");
    // Static, so every case and every run in the process registers its backend under a new device
    // name.
    static int serial = 0;
    const std::string device = "options-upload-" + std::to_string(serial++);
    auto written = std::make_shared<WrittenBytes>();
    // The factory holds its own copy of the shared pointer, so the record stays alive however long
    // the port keeps the board.
    RegisterPortBackend(device, [written] { return std::make_unique<RecordingBoard>(*written); });
    FrameOptions options;
    options.device = device;
    CMainFrame frame(profile_, options);
    ASSERT_TRUE(frame.Create());
    frame.ShowWithCommand();
    {
      CMyPropertySheet sheet(profile_, SettingsCommands::FontInUse(frame));
      SettingsCommands::Connect(frame, sheet);
      sheet.Tabs()->setCurrentIndex(1);
      Control<QRadioButton>(&sheet.UploadPage(), c.button)->click();
      sheet.accept();
    }

    frame.Execute(cmd::kPortOpen);
    ASSERT_TRUE(frame.Comm().IsPortOpen());
    QElapsedTimer waited;
    waited.start();
    // Waits up to 5 s for the board's greeting, so the Upload starts on a board that is running.
    while (!frame.TermiEdit()->toPlainText().contains("QEL-Nx simulated board") &&
           waited.elapsed() < 5000) {
      QTest::qWait(5);
    }
    bool dialogSeen = false;
    QTimer poll;  // the dialog comes once the board is in block mode
    // Execute(kUpload) blocks while the upload dialog is modal; this poll finds the dialog and
    // rejects it so the command can end.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<CUploadDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      poll.stop();
      dialogSeen = true;
      dialog->reject();
    });
    poll.start(5);
    frame.Execute(cmd::kUpload);
    frame.Execute(cmd::kPortClose);

    EXPECT_TRUE(dialogSeen);
    const auto leave = [](uint8_t code) { return sim::testing::MakeFrame(code, 0); };
    // Exactly one of the two leave frames must appear, as chosen by the button clicked on the
    // Upload page.
    EXPECT_EQ(written->Contains(leave(block::kLeaveBlockModeReset)), c.reset);
    EXPECT_EQ(written->Contains(leave(block::kLeaveBlockMode)), !c.reset);
  }
}

}  // namespace
}  // namespace qel
