/*
 * Exercises how the main window's help commands turn the focused widget into a page of a manual
 * and hand its file address to an opener. The fixture points HelpCommands at a temporary manual
 * folder of three empty pages and swaps the opener for one that records addresses, so nothing
 * outside the test is started. Tests cover Contents, F1 by focus, the static widget-to-page
 * lookup, dialogs whose controls carry their own What's This text, and the error boxes raised when
 * the manual file or the opener is missing. A separate test checks the real manual in the source
 * tree: every page the help can open, and every local link and picture, must resolve.
 */
#include "gui/frame/help_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <map>
#include <memory>

#include "core/app/profile.h"
#include "gui/flash/flash_file_list.h"
#include "gui/frame/command_table.h"
#include "gui/frame/flash_bar.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/termi_edit.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

// A shown main window whose help opens pages of a manual in a temporary
// folder and records the addresses instead of starting a browser.
class HelpCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    // The pages are left empty because only their existence matters to the help; a failed open
    // stops the setup.
    for (const char* page : {"index.html", "terminal.html", "flash.html"}) {
      QFile file(manual_.filePath(QString::fromLatin1(page)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    frame_ = std::make_unique<CMainFrame>(profile_);
    ASSERT_TRUE(frame_->Create());
    // HelpCommands is found as a child of the created window, so Create must run before this
    // lookup.
    help_ = frame_->findChild<HelpCommands*>();
    ASSERT_NE(help_, nullptr);
    help_->SetManualDir(manual_.path());
    // Returning true tells the help that the page opened, so no error box follows.
    help_->SetOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
    frame_->show();
    frame_->activateWindow();
    // The window must be active before the tests move focus or press keys in it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  }
  void TearDown() override {
    // Context-help mode is left here so that a test failing midway does not leave the next test's
    // window in that mode.
    if (QWhatsThis::inWhatsThisMode()) QWhatsThis::leaveWhatsThisMode();
  }

  // Builds the address the help is expected to open: "flash.html#x" becomes the file URL of
  // flash.html with fragment "x", while "index.html" gets no fragment.
  std::string Page(const char* page) const {
    QUrl url = QUrl::fromLocalFile(manual_.filePath(QString::fromLatin1(page).section('#', 0, 0)));
    const QString fragment = QString::fromLatin1(page).section('#', 1);
    if (!fragment.isEmpty()) url.setFragment(fragment);
    return url.toString().toStdString();
  }
  // The opened addresses, one a line.
  std::string Opened() const {
    std::string out;
    for (const QUrl& url : opened_) out += url.toString().toStdString() + "\n";
    return out;
  }

  QTemporaryDir manual_;
  Profile profile_;
  test::ScriptedPrompter prompter_;
  std::unique_ptr<CMainFrame> frame_;
  HelpCommands* help_ = nullptr;
  std::vector<QUrl> opened_;
};

// No box may be shown, so Contents found the page and the opener reported success.
TEST_F(HelpCommandsTest, ContentsOpensTheManualsFirstPage) {
  frame_->Execute(cmd::kHelpContents);
  EXPECT_EQ(Opened(), Page("index.html") + "\n");
  EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(HelpCommandsTest, F1OpensThePageOfWhatHasTheFocus) {
  struct Case {
    QWidget* focus;
    const char* page;
  };
  const Case cases[] = {
      {frame_->TermiEdit(), "terminal.html"},
      {frame_->FlashBar()->FileList(), "flash.html"},
  };
  for (const Case& c : cases) {
    opened_.clear();
    c.focus->setFocus();
    // F1 is sent only once the application's focus has really moved, so the page chosen belongs to
    // c.focus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == c.focus; }));
    QTest::keyClick(c.focus, Qt::Key_F1);
    EXPECT_EQ(Opened(), Page(c.page) + "\n") << c.page;
  }
}

// PageFor walks outwards from a widget: the flash list falls to the flash bar's page, the status
// bar and the frame to the terminal's, and the line edit inside a dialog owned by the frame, like
// null, gets the index page.
TEST_F(HelpCommandsTest, PagesFollowTheWidgetOutwards) {
  QDialog owned(frame_.get());
  auto* inner = new QLineEdit(&owned);
  const std::pair<const QWidget*, const char*> cases[] = {
      {frame_->TermiEdit(), "terminal.html"},
      {frame_->FlashBar()->FileList(), "flash.html"},
      {frame_->FlashBar(), "flash.html"},
      {frame_->statusBar(), "terminal.html"},
      {frame_.get(), "terminal.html"},
      {inner, "index.html"},
      {nullptr, "index.html"},
  };
  for (auto [widget, page] : cases) {
    EXPECT_EQ(HelpCommands::PageFor(widget), QString::fromLatin1(page)) << page;
  }
}

// F1 on a control with What's This text shows that text and opens no page, while a control without
// it falls through to the manual's index.
TEST_F(HelpCommandsTest, F1InADialogLeavesControlsWithTheirOwnHelpToTheDialog) {
  QDialog dialog(frame_.get());
  auto* withHelp = new QLineEdit(&dialog);
  withHelp->setWhatsThis(QStringLiteral("Baud Rate: the speed of the line."));
  auto* plain = new QLineEdit(&dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(withHelp);
  layout->addWidget(plain);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

  // Looks for a visible top-level widget of class QWhatsThat, the popup Qt uses to show What's
  // This text.
  auto shownHelp = [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->inherits("QWhatsThat")) return true;
    }
    return false;
  };
  withHelp->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == withHelp; }));
  QTest::keyClick(withHelp, Qt::Key_F1);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(QTest::qWaitFor(shownHelp));
  // The popup is hidden before the second control is tried, so it cannot be mistaken for a new
  // one.
  QWhatsThis::hideText();
  plain->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == plain; }));
  QTest::keyClick(plain, Qt::Key_F1);
  EXPECT_EQ(Opened(), Page("index.html") + "\n");
}

TEST_F(HelpCommandsTest, AMissingManualIsNamedAndNothingOpens) {
  const QString gone = manual_.filePath(QStringLiteral("gone"));
  help_->SetManualDir(gone);
  frame_->Execute(cmd::kHelpContents);
  EXPECT_TRUE(opened_.empty());
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  // The box names the missing index.html in native separators, and no address reaches the opener.
  EXPECT_TRUE(prompter_.boxes[0].text.contains(QDir::toNativeSeparators(gone + "/index.html")))
      << prompter_.boxes[0].text.toStdString();

  // A manual that is there but no browser to show it: the file is named.
  help_->SetManualDir(manual_.path());
  // The manual is back in place but the opener now fails, which must raise a second box naming the
  // file.
  help_->SetOpener([](const QUrl&) { return false; });
  frame_->Execute(cmd::kHelpContents);
  ASSERT_EQ(prompter_.boxes.size(), 2u);
  EXPECT_TRUE(prompter_.boxes[1].text.contains(manual_.filePath(QStringLiteral("index.html"))));
}

TEST_F(HelpCommandsTest, ShiftF1AndTheToolbarButtonEnterContextHelpMode) {
  QAction* contextHelp = frame_->Action(cmd::kContextHelp);
  // Toolbars are found by the object name "id" followed by their id, as actions are.
  auto* toolBar = frame_->findChild<QToolBar*>(QStringLiteral("id%1").arg(CMainFrame::kToolBarId));
  ASSERT_NE(toolBar, nullptr);
  ASSERT_TRUE(toolBar->actions().contains(contextHelp));
  auto enterBy = [&, toolBar](const char* how) {
    if (std::string(how) == "Shift+F1") {
      QTest::keyClick(frame_->TermiEdit(), Qt::Key_F1, Qt::ShiftModifier);
    } else {
      QWidget* button = toolBar->widgetForAction(contextHelp);
      ASSERT_NE(button, nullptr);
      QTest::mouseClick(button, Qt::LeftButton);
    }
  };
  for (const char* how : {"Shift+F1", "toolbar button"}) {
    frame_->TermiEdit()->setFocus();
    enterBy(how);
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode()) << how;
    EXPECT_EQ(frame_->statusBar()->currentMessage(), "Select object to get help") << how;
    // processEvents lets leaving the mode take effect before the status bar is expected to be
    // empty again.
    QWhatsThis::leaveWhatsThisMode();
    QApplication::processEvents();
    EXPECT_EQ(frame_->statusBar()->currentMessage(), "") << how;
  }
  // What the mode shows for a command is its prompt.
  EXPECT_EQ(frame_->Action(cmd::kPortOpen)->whatsThis(), "Open the serial port");
}

// The pages F1 opens, and every link and picture of the manual, are there.
TEST(ManualTest, LinksAndHelpPagesResolve) {
  // QEL_SOURCE_DIR is the source tree given at build time, so the manual checked is the real one,
  // not the temporary copy.
  const QDir manual(QStringLiteral(QEL_SOURCE_DIR "/docs/manual"));
  ASSERT_TRUE(manual.exists(QStringLiteral("index.html")));
  std::map<QString, QString> html;  // file name -> text
  for (const QString& name : manual.entryList({QStringLiteral("*.html")}, QDir::Files)) {
    QFile f(manual.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    html[name] = QString::fromUtf8(f.readAll());
  }
  // A link such as "#top" has an empty file part and points into its own page; "flash.html#x"
  // needs flash.html to exist and to contain id="x".
  auto resolves = [&](const QString& from, const QString& link) -> bool {
    const QString file = link.section('#', 0, 0);
    const QString anchor = link.section('#', 1);
    const QString target = file.isEmpty() ? from : file;
    if (!manual.exists(target)) return false;
    if (anchor.isEmpty()) return true;
    // html.count guards against an anchor on a file that exists but was not read as a page, such
    // as a picture.
    return html.count(target) && html[target].contains(QStringLiteral("id=\"%1\"").arg(anchor));
  };
  // Every page the help can open is resolved as if linked from index.html.
  for (const QString& page : HelpCommands::Pages()) {
    EXPECT_TRUE(resolves(QStringLiteral("index.html"), page)) << page.toStdString();
  }
  // The capture excludes ':' and '"', so links with a scheme are skipped and only local files and
  // anchors are checked.
  const QRegularExpression local(QStringLiteral("(?:href|src)=\"([^\":]+)\""));
  for (const auto& [name, text] : html) {
    for (auto m = local.globalMatch(text); m.hasNext();) {
      const QString link = m.next().captured(1);
      EXPECT_TRUE(resolves(name, link)) << name.toStdString() << ": " << link.toStdString();
    }
  }
}

}  // namespace
}  // namespace qel
