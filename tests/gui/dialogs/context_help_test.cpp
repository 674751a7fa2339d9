/*
 * Checks that context help ids combine a dialog resource number with a control id. Each listed
 * control of the communication dialog and of the three property pages must carry its own What's
 * This text under that id, and the listed others must carry none. F1 on a focused control must
 * open the help popup without acting on the control.
 */
#include "gui/dialogs/context_help.h"

#include <QRadioButton>
#include <QTest>
#include <QWhatsThis>

#include "gui/dialogs/comm_settings_dialog.h"
#include "gui/dialogs/font_page.h"
#include "gui/dialogs/terminal_options_page.h"
#include "gui/dialogs/my_property_sheet.h"
#include "gui/dialogs/upload_page.h"
#include "gui/frame/frame_comm_settings_dialog.h"
#include "tests/gui/dialogs/dialog_fixture.h"

namespace qel {
namespace {

using ContextHelpTest = test::DialogTest;

TEST_F(ContextHelpTest, HelpIdsCombineResourceAndControl) {
  // In these expectations the resource sits in the upper 16 bits under a set top bit, and the
  // control id fills the lower 16 bits. For example, 1544 is 0x608 and 1077 is 0x435.
  EXPECT_EQ(ContextHelp::HelpId(1544, 1077), 0x86080435u);
  EXPECT_EQ(ContextHelp::HelpId(1544, 1043), 0x86080413u);
  EXPECT_EQ(ContextHelp::HelpId(130, 1071), 0x80820000u + 1071u);
}

TEST_F(ContextHelpTest, EveryControlOfTheTablesHasItsOwnTextAndNoOtherHasOne) {
  auto frame = MakeFrame();
  FrameCommSettingsDialog comm(*frame);
  CMyPropertySheet sheet(profile_, std::nullopt);
  const struct {
    QWidget* dialog;
    int resource;
    std::vector<int> withHelp;
    std::vector<int> without;
  } cases[] = {
      {&comm,
       130,
       {1071, 1070, 1020, 1021, 1022, 1023, 1040, 1041, 1042, 1060, 1061, 1062, 1063},
       {1, 2}},
      {&sheet.OptionsPage(),
       112,
       {1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, 1076},
       {1102, 1108}},
      {&sheet.UploadPage(), 1544, {1077, 1078, 1079, 1080, 1042, 1043}, {1085, 1086, 1087}},
      {&sheet.FontPage(), 1543, {1136, 1138, 1092, 1040, 1137, 1041}, {}},
  };
  QSet<QString> texts;
  for (const auto& c : cases) {
    for (int id : c.withHelp) {
      QWidget* control = Control(c.dialog, id);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(ContextHelp::HelpIdOf(control), ContextHelp::HelpId(c.resource, id));
      EXPECT_FALSE(control->whatsThis().isEmpty()) << c.resource << "/" << id;
      EXPECT_EQ(control->whatsThis(), ContextHelp::Text(ContextHelp::HelpId(c.resource, id)));
      texts.insert(control->whatsThis());
    }
    for (int id : c.without) {
      EXPECT_EQ(ContextHelp::HelpIdOf(Control(c.dialog, id)), 0u) << id;
    }
  }
  // 38 is the sum of the four withHelp lists, 13 + 13 + 6 + 6. A set of that size therefore proves
  // every text is distinct.
  EXPECT_EQ(texts.size(), 38);  // no two controls share a text
  EXPECT_TRUE(comm.windowFlags() & Qt::WindowContextHelpButtonHint);
}

TEST_F(ContextHelpTest, F1OnAControlShowsItsText) {
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  auto* even = Control<QRadioButton>(&dialog, 1042);
  even->setFocus();
  QTest::keyClick(even, Qt::Key_F1);
  QWidget* popup = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The popup is found among the visible top-level widgets by the class name Qt gives its What's
    // This window.
    if (w->isVisible() && w->inherits("QWhatsThat")) popup = w;
  }
  ASSERT_NE(popup, nullptr);
  QWhatsThis::hideText();
  EXPECT_FALSE(even->isChecked());  // F1 only shows help
}

}  // namespace
}  // namespace qel
