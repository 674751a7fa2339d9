/*
 * Tests for the browse edit, its "..." button and the preview file dialog that the button opens.
 * An EditFixture builds an edit inside a dialog and attaches its button. Click tests swap the
 * dialog's modal run for a lambda that inspects the dialog, picks a file and returns Accepted or
 * Rejected, so no real dialog ever waits for a user. The PreviewDialog tests write real BMP and
 * PCX files to a per-process temporary folder. They then drive the dialog's selection and folder
 * notices, first directly and then through mouse clicks in Qt's own file list, checking what the
 * shared CDibPicture holds after each step.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "gui/upload/browse_edit.h"
#include "gui/upload/dib_picture.h"
#include "gui/upload/preview_file_dialog.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::App;

// Filter in bar form: description and pattern pairs separated by '|' and closed by "||". The
// NameFilters test below shows how it becomes Qt name filters, with "*.*" turned into "*".
const char kFilter[] = "BMP Files (*.bmp)|*.bmp|All Files (*.*)|*.*||";

// The dialog is declared first, so it exists when the edit is created as its child, and it deletes
// the edit when the fixture goes.
struct EditFixture {
  QDialog dialog;
  CBrowseEdit* edit = new CBrowseEdit(&dialog);
  EditFixture() {
    // Geometry and filter are set before Attach, because Attach places the button from the edit's
    // current geometry.
    edit->setGeometry(20, 30, 200, 24);
    edit->SetFilter(kFilter);
    edit->Attach();
  }
};

// Worked numbers: the edit starts at x 20 and is 200 wide, so it ends at 220. After Attach the
// edit is 177 wide and ends at 197. The 18-wide button sits at 202, leaving a 5-pixel gap, and
// still ends at 220.
TEST(BrowseEdit, ButtonSitsOverTheLastPixelsOfANarrowerEdit) {
  App();
  QDialog dialog;
  // A sibling already named "id32767" takes that id, so the button is expected to get the next
  // lower id, 32766.
  new QLabel("taken", &dialog);
  dialog.findChild<QLabel*>()->setObjectName("id32767");
  auto* edit = new CBrowseEdit(&dialog);
  edit->setGeometry(20, 30, 200, 24);
  edit->Attach();
  CBrowseButton* button = edit->Button();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(edit->geometry(), QRect(20, 30, 177, 24));
  EXPECT_EQ(button->geometry(), QRect(202, 30, 18, 24));
  EXPECT_EQ(button->parentWidget(), &dialog);
  EXPECT_EQ(button->text(), "...");
  EXPECT_EQ(button->ControlId(), 32766);
  EXPECT_EQ(button->objectName(), "id32766");
  EXPECT_EQ(button->font(), QApplication::font("QMessageBox"));
  EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);

  // Attaching again makes no second button and leaves the edit alone.
  edit->Attach();
  // A second Attach must neither create a new button nor shrink the edit by another 23 pixels.
  EXPECT_EQ(edit->Button(), button);
  EXPECT_EQ(edit->width(), 177);

  // An edit without a parent gets no button (it would be a window).
  CBrowseEdit lone;
  // This edit has no parent, so Attach leaves it without a button.
  lone.Attach();
  EXPECT_EQ(lone.Button(), nullptr);

  // The button stays beside the edit when the edit is moved.
  dialog.show();
  // After the move the button sits 5 pixels right of the edit's new right edge: 10 + 100 + 5 =
  // 115. It also takes the edit's height of 20.
  edit->setGeometry(10, 50, 100, 20);
  EXPECT_EQ(button->geometry(), QRect(115, 50, 18, 20));
}

// The button mirrors the edit's enabled state and visibility, but it is a sibling rather than a
// child, so each change has to be passed on to it.
TEST(BrowseEdit, ButtonFollowsEnabledAndShown) {
  App();
  EditFixture f;
  f.dialog.show();
  CBrowseButton* button = f.edit->Button();
  EXPECT_TRUE(button->isVisible());
  f.edit->setEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  f.edit->setEnabled(true);
  EXPECT_TRUE(button->isEnabled());
  f.edit->hide();
  EXPECT_FALSE(button->isVisible());
  f.edit->show();
  EXPECT_TRUE(button->isVisible());

  // Hidden and shown with its window, the button comes back with it.
  f.dialog.hide();
  f.dialog.show();
  EXPECT_TRUE(button->isVisible());
}

// The folder is cut at the last separator, whether it is '\' or '/'. A trailing separator yields
// the folder itself, and a root keeps its separator ("/" and "C:\"). A bare name or empty text
// yields an empty string.
TEST(BrowseEdit, InitialDirectoryIsTheEditsFolder) {
  const std::pair<const char*, const char*> cases[] = {{"C:\\pics\\screen.bmp", "C:\\pics"},
                                                       {"C:\\pics\\", "C:\\pics"},
                                                       {"/tmp/shots/screen.bmp", "/tmp/shots"},
                                                       {"/", "/"},
                                                       {"/x.bmp", "/"},
                                                       {"C:\\screen.bmp", "C:\\"},
                                                       {"screen.bmp", ""},
                                                       {"", ""}};
  for (auto [text, dir] : cases) {
    EXPECT_EQ(CBrowseButton::InitialDirectory(text), dir) << text;
  }
}

// Each process gets its own folder, named with its pid, so parallel test runs do not share files.
// The "sub" folder lets the chosen file lie outside the folder the dialog opens in.
class BrowseClick : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_ = fs::temp_directory_path() / ("qel_browse_click_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "old.bmp") << "x";
    std::ofstream(dir_ / "sub" / "new.bmp") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The edit's text points into dir_, so the dialog must open in dir_. The runner then selects a
// file in "sub" and accepts, and the edit must take that full path.
TEST_F(BrowseClick, OpensInTheEditsFolderAndTakesTheChoice) {
  EditFixture f;
  f.edit->setText(QString::fromStdString((dir_ / "old.bmp").string()));
  QString seenDir;
  QStringList seenFilters;
  QString seenSuffix;
  // The runner takes the place of the dialog's modal run. What it returns is treated as the
  // dialog's result.
  f.edit->Button()->SetDialogRunner([&](CPreviewFileDialog& d) {
    seenDir = d.directory().absolutePath();
    seenFilters = d.nameFilters();
    seenSuffix = d.defaultSuffix();
    EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
    d.selectFile(QString::fromStdString((dir_ / "sub" / "new.bmp").string()));
    return int(QDialog::Accepted);
  });
  f.edit->Button()->click();
  EXPECT_EQ(seenDir, QString::fromStdString(dir_.string()));
  EXPECT_EQ(seenFilters, (QStringList{"BMP Files (*.bmp)", "All Files (*)"}));
  EXPECT_EQ(seenSuffix, "bmp");
  EXPECT_EQ(f.edit->text(), QString::fromStdString((dir_ / "sub" / "new.bmp").string()));
}

// Here a file is selected but the runner returns Rejected, so the edit's text must stay as it was.
TEST_F(BrowseClick, CancelLeavesTheEditUnchanged) {
  EditFixture f;
  f.edit->setText("keep me");
  bool ran = false;
  f.edit->Button()->SetDialogRunner([&](CPreviewFileDialog& d) {
    ran = true;
    d.selectFile(QString::fromStdString((dir_ / "old.bmp").string()));
    return int(QDialog::Rejected);
  });
  f.edit->Button()->click();
  EXPECT_TRUE(ran);
  EXPECT_EQ(f.edit->text(), "keep me");

  // In the menu mode the button opens no file dialog.
  QDialog dialog;
  auto* edit = new CBrowseEdit(&dialog);
  // The mode is set before Attach, so the button is created in menu mode. A click in that mode
  // must not reach the dialog runner.
  edit->SetMode(CBrowseButton::kMenu);
  edit->Attach();
  ran = false;
  edit->Button()->SetDialogRunner([&](CPreviewFileDialog&) {
    ran = true;
    return int(QDialog::Accepted);
  });
  edit->Button()->click();
  EXPECT_FALSE(ran);
}

// Conversion rules checked here: ';' between patterns becomes a space and "*.*" becomes "*". An
// empty filter gives no entries, and a description with no pattern gets "(*)".
TEST(PreviewFileDialog, NameFiltersFromTheBarForm) {
  EXPECT_EQ(CPreviewFileDialog::NameFilters(kFilter),
            (QStringList{"BMP Files (*.bmp)", "All Files (*)"}));
  EXPECT_EQ(CPreviewFileDialog::NameFilters("Pictures|*.bmp;*.pcx||"),
            (QStringList{"Pictures (*.bmp *.pcx)"}));
  EXPECT_EQ(CPreviewFileDialog::NameFilters(""), QStringList{});
  EXPECT_EQ(CPreviewFileDialog::NameFilters("Odd|"), (QStringList{"Odd (*)"}));
}

// Three files: a valid 8 x 4 24-bit BMP, a PCX that the BMP filter would hide, and a .bmp file
// holding text, which no loader can read.
class PreviewDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_ = fs::temp_directory_path() / ("qel_preview_dialog_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "other");
    CDibBuffer dib;
    BitmapInfoHeader info;
    info.width = 8;
    info.height = 4;
    info.bitCount = 24;
    ASSERT_TRUE(dib.Create(info));
    ASSERT_TRUE(dib.SaveBmp(dir_ / "a.bmp"));
    // A PCX under a name the BMP filter hides, as picked through "All Files".
    std::vector<char> pcx(128);
    pcx[0] = 10;
    pcx[2] = 1;
    pcx[3] = 8;
    pcx[8] = 2;
    pcx[65] = 1;
    pcx[66] = 3;
    // The test below expects this file to load as a picture 3 pixels wide.
    pcx.insert(pcx.end(), {1, 2, 3});
    std::ofstream(dir_ / "c.pcx", std::ios::binary).write(pcx.data(), long(pcx.size()));
    std::ofstream(dir_ / "bad.bmp") << "not a picture";
  }
  void TearDown() override { fs::remove_all(dir_); }
  QString File(const char* name) const { return QString::fromStdString((dir_ / name).string()); }

  fs::path dir_;
  // The picture the dialog loads into. The dialog receives a pointer to it, so the tests read its
  // buffer after each notice.
  CDibPicture picture_;
};

TEST_F(PreviewDialog, HasThePreviewCheckBoxAndFrame) {
  CPreviewFileDialog dialog(&picture_, true, "bmp", "*.bmp", {}, kFilter);
  // The preview check box is looked up by its object name, which carries its control id.
  QCheckBox* check = dialog.findChild<QCheckBox*>("id6001");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check, dialog.PreviewCheck());
  EXPECT_EQ(check->text(), "&Preview");
  EXPECT_TRUE(check->isChecked());
  EXPECT_TRUE(dialog.PreviewOn());
  EXPECT_FALSE(dialog.SkipNextSelection());
  QFrame* frame = dialog.PreviewFrame();
  // A 102 x 102 sunken panel frame that holds the preview.
  EXPECT_EQ(frame->size(), QSize(102, 102));
  EXPECT_EQ(frame->frameShape(), QFrame::Panel);
  EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(dialog.objectName(), "CPreviewFileDialog");
}

// The sequence: a selection loads the file, and a folder change empties the picture and sets the
// skip flag. The next selection notice is ignored and clears the flag. After that, selections load
// again, including a PCX; a file that cannot be read empties the picture.
TEST_F(PreviewDialog, SelectionLoadsAndFolderChangeEmptiesAndSkipsOne) {
  CPreviewFileDialog dialog(&picture_, true, "bmp", "*.bmp", {}, kFilter);
  dialog.OnSelectionChanged(File("a.bmp"));
  EXPECT_EQ(picture_.Buffer().Width(), 8);

  dialog.OnFolderChanged(File("other"));
  EXPECT_TRUE(picture_.Buffer().IsEmpty());
  EXPECT_TRUE(dialog.SkipNextSelection());
  dialog.OnSelectionChanged(File("a.bmp"));  // the notice that follows the folder change
  EXPECT_TRUE(picture_.Buffer().IsEmpty());
  EXPECT_FALSE(dialog.SkipNextSelection());

  dialog.OnSelectionChanged(File("c.pcx"));
  EXPECT_EQ(picture_.Buffer().Width(), 3);
  dialog.OnSelectionChanged(File("bad.bmp"));
  EXPECT_TRUE(picture_.Buffer().IsEmpty());
}

// With the check box off, a selection loads nothing. Turning it back on lets the next selection
// load.
TEST_F(PreviewDialog, PreviewOffLoadsNothing) {
  CPreviewFileDialog dialog(&picture_, true, "bmp", "*.bmp", {}, kFilter);
  dialog.PreviewCheck()->click();
  EXPECT_FALSE(dialog.PreviewOn());
  dialog.OnSelectionChanged(File("a.bmp"));
  EXPECT_TRUE(picture_.Buffer().IsEmpty());
  dialog.PreviewCheck()->click();
  dialog.OnSelectionChanged(File("a.bmp"));
  EXPECT_FALSE(picture_.Buffer().IsEmpty());
}

// The same rules driven by real mouse clicks on the non-native dialog's list view named
// "listView". b.bmp is 5 wide, so it can be told apart from the 8-wide a.bmp.
TEST_F(PreviewDialog, UserClicksInTheFileListDriveThePreview) {
  CDibBuffer dib;
  BitmapInfoHeader info;
  info.width = 5;
  info.height = 5;
  info.bitCount = 8;
  ASSERT_TRUE(dib.Create(info));
  ASSERT_TRUE(dib.SaveBmp(dir_ / "other" / "b.bmp"));

  CPreviewFileDialog dialog(&picture_, true, "bmp", "*.bmp", {}, kFilter);
  dialog.setDirectory(QString::fromStdString(dir_.string()));
  dialog.show();
  auto* view = dialog.findChild<QListView*>("listView");
  auto* model = dialog.findChild<QFileSystemModel*>();
  ASSERT_TRUE(view && model);
  // QFileSystemModel fills itself in the background, and the view lays out later. Each wait polls
  // every 10 ms, up to 200 times (about 2 s), first for a valid index and then for a non-empty
  // rectangle.
  auto rectOf = [&](const fs::path& p) {
    QApplication::processEvents();  // as between two clicks of a user
    QModelIndex index;
    // The model fills in the background; wait for the entry to appear.
    for (int i = 0;
         i < 200 && !(index = model->index(QString::fromStdString(p.string()))).isValid(); ++i) {
      QTest::qWait(10);
    }
    EXPECT_TRUE(index.isValid()) << p;
    QRect r;
    for (int i = 0; i < 200 && (r = view->visualRect(index)).isEmpty(); ++i) QTest::qWait(10);
    return r;
  };

  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rectOf(dir_ / "a.bmp").center());
  EXPECT_EQ(picture_.Buffer().Width(), 8);

  // Into the folder: the picture empties and the first pick there shows.
  const QRect folder = rectOf(dir_ / "other");
  // The single click selects the folder, and the double click enters it. Entering the folder fires
  // the folder change, which empties the picture and swallows the selection notice that follows.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, folder.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, folder.center());
  EXPECT_TRUE(picture_.Buffer().IsEmpty());
  // The first click inside the new folder comes after the swallowed notice, so it loads b.bmp.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    rectOf(dir_ / "other" / "b.bmp").center());
  EXPECT_EQ(picture_.Buffer().Width(), 5);
}

}  // namespace
}  // namespace qel
