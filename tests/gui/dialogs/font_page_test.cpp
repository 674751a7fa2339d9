/*
 * Exercises the font property page. It covers the contents of the name, style and size combos, and
 * the rule that builds a font from three texts and two flags at a given dpi. It also covers how
 * edits rebuild the sample font and emit Modified, how Font keys load from the profile and are
 * stored on OK, and how Validate refuses size texts. Pages are built on the fixture's in-memory
 * profile, with start_ as the font in use, which is where absent keys come from.
 */
#include "gui/dialogs/font_page.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "gui/dialogs/my_property_sheet.h"
#include "gui/dialogs/simple_combo.h"
#include "gui/terminal/termi_edit.h"
#include "tests/gui/dialogs/dialog_fixture.h"

namespace qel {
namespace {

class FontPageTest : public test::DialogTest {
 protected:
  static CSimpleCombo* Combo(QWidget* page, int id) { return Control<CSimpleCombo>(page, id); }
  // Types a text into a combo's field and leaves it, as the user does.
  static void Type(QWidget* page, int id, const QString& text) {
    // Selecting all first makes the typed text replace the field. Return then ends the edit, and
    // the tests below count one change for each call.
    QLineEdit* edit = Combo(page, id)->Edit();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // Face, style, size text, underline, strikeout; both flags start false.
  FontChoice start_{"Monospace", "Regular", "10", false, false};
};

TEST_F(FontPageTest, ListsHoldEveryFamilyOnceAndTheSizesAndStylesInOrder) {
  CFontPage page(profile_, start_, 96);
  EXPECT_EQ(Combo(&page, CFontPage::kSizeId)->Items(),
            QStringList({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28",
                         "36", "48"}));
  EXPECT_EQ(Combo(&page, CFontPage::kStyleId)->Items(),
            QStringList({"Regular", "Bold", "Italic", "Bold Italic"}));
  const QStringList names = Combo(&page, CFontPage::kNameId)->Items();
  ASSERT_FALSE(names.isEmpty());
  QStringList folded;
  // Case-folded duplicates are removed, so an unchanged count proves that no family appears twice,
  // not even in a different case.
  for (const QString& n : names) folded << n.toCaseFolded();
  folded.removeDuplicates();
  EXPECT_EQ(folded.size(), names.size());
  for (const QString& family : QFontDatabase::families()) {
    EXPECT_TRUE(names.contains(family, Qt::CaseInsensitive)) << family.toStdString();
  }
  // The name list is sorted, case aside.
  for (qsizetype i = 1; i < names.size(); ++i) {
    EXPECT_LE(names[i - 1].compare(names[i], Qt::CaseInsensitive), 0);
  }
}

TEST_F(FontPageTest, FontRuleTakesHeightWeightAndItalicFromTheTexts) {
  const struct {
    const char* style;
    const char* size;
    int dpi;
    int cell;  // 0: the base font's size stays
    int weight;
    // Style names are matched with their case, so "bold" keeps weight 400. The cell is points
    // times dpi over 72, rounded. For example, 12 pt at 96 dpi is 16, and 10 pt at 120 dpi is
    // 16.7, given as 17. A size that is not a number gives 0.
    bool italic;
  } cases[] = {
      {"Bold Italic", "12", 96, 16, 700, true}, {"bold", "12", 96, 16, 400, false},
      {"Italic", "9", 96, 12, 400, true},       {"Bold", "10", 120, 17, 700, false},
      {"Regular", "abc", 96, 0, 400, false},    {"Regular", "", 96, 0, 400, false},
  };
  const QFont base(QStringLiteral("Monospace"), 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.size);
    EXPECT_EQ(CTermiEdit::CellHeight(c.size, c.dpi), c.cell);
    const QFont font =
        CFontPage::BuildFont(base, {"Monospace", c.style, c.size, true, false}, c.dpi);
    EXPECT_EQ(font.weight(), c.weight);
    EXPECT_EQ(font.italic(), c.italic);
    EXPECT_TRUE(font.underline());
    EXPECT_FALSE(font.strikeOut());
    if (c.cell > 0) {
      EXPECT_GT(font.pixelSize(), 0);
      // The font's full line height must fit within the cell.
      EXPECT_LE(QFontMetrics(font).height(), c.cell);
    } else {
      // No size: the platform's default height of a terminal font.
      const QFont standard = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      EXPECT_EQ(QFontInfo(font).pixelSize(), QFontInfo(standard).pixelSize());
    }
  }
}

// The sample shows large sizes within its frame: the sheet keeps its size
// and OK and Cancel stay where they are.
TEST_F(FontPageTest, LargeSizesDoNotGrowTheSheet) {
  CMyPropertySheet sheet(profile_, std::nullopt);
  sheet.Tabs()->setCurrentWidget(&sheet.FontPage());
  sheet.show();
  sheet.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  const QSize before = sheet.sizeHint();
  for (const char* size : {"72", "200", "999"}) {
    SCOPED_TRACE(size);
    // Typed and left with Tab: Return would be OK and close the sheet.
    QLineEdit* edit = Combo(&sheet.FontPage(), CFontPage::kSizeId)->Edit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, size);
    QTest::keyClick(edit, Qt::Key_Tab);
    QTest::qWait(50);  // the layout requests travel up one level at a time
    ASSERT_TRUE(sheet.isVisible());
    // A height above 90 pixels proves the sample really took the large size, so an unchanged sheet
    // is a meaningful result.
    EXPECT_GT(QFontMetrics(sheet.FontPage().SampleFont()).height(), 90);
    EXPECT_EQ(sheet.sizeHint(), before);
    EXPECT_LE(sheet.height(), before.height() + 1);
  }
}

TEST_F(FontPageTest, ChangesRebuildTheSampleAtOnce) {
  CFontPage page(profile_, start_, 96);
  int modified = 0;
  QObject::connect(&page, &CPropertyPage::Modified, [&] { ++modified; });
  page.show();
  Type(&page, CFontPage::kStyleId, "Bold Italic");
  Type(&page, CFontPage::kSizeId, "12");
  EXPECT_EQ(page.SampleFont().weight(), 700);
  EXPECT_TRUE(page.SampleFont().italic());
  EXPECT_LE(QFontMetrics(page.SampleFont()).height(), 16);
  EXPECT_EQ(modified, 2);
  // The lists mark what was typed, and nothing for a text of no entry.
  EXPECT_EQ(Combo(&page, CFontPage::kStyleId)->List()->currentRow(), 3);
  EXPECT_EQ(Combo(&page, CFontPage::kSizeId)->List()->currentRow(), 4);
  Type(&page, CFontPage::kSizeId, "1");
  // "1" matches no size entry, so no row is current. Typing 12 again adds a fourth change.
  EXPECT_EQ(Combo(&page, CFontPage::kSizeId)->List()->currentRow(), -1);
  Type(&page, CFontPage::kSizeId, "12");
  EXPECT_EQ(modified, 4);
  // Picking an entry of the list counts like typing.
  QListWidget* styles = Combo(&page, CFontPage::kStyleId)->List();
  // Setting the row in code counts as a change and puts the entry's text into the field.
  styles->setCurrentRow(1);
  EXPECT_EQ(Combo(&page, CFontPage::kStyleId)->Text(), "Bold");
  EXPECT_FALSE(page.SampleFont().italic());
  Control<QCheckBox>(&page, CFontPage::kStrikeoutId)->click();
  EXPECT_TRUE(page.SampleFont().strikeOut());
  EXPECT_EQ(modified, 6);
  // A mouse click on an entry is one change.
  const QRect italic = styles->visualItemRect(styles->item(2));
  // The click lands on the centre of the Italic row, found from its visual rect. It replaces Bold,
  // so the weight drops back to 400.
  QTest::mouseClick(styles->viewport(), Qt::LeftButton, {}, italic.center());
  EXPECT_EQ(Combo(&page, CFontPage::kStyleId)->Text(), "Italic");
  EXPECT_TRUE(page.SampleFont().italic());
  EXPECT_EQ(page.SampleFont().weight(), 400);
  EXPECT_EQ(modified, 7);
}

TEST_F(FontPageTest, ProfileValuesAreShownAndOkStoresTheFiveKeys) {
  profile_.WriteProfileStringA("Font", "Name", "Serif");
  profile_.WriteProfileStringA("Font", "Style", "Italic");
  profile_.WriteProfileStringA("Font", "Size", "14");
  // A stored 5 shows the box checked, and OK writes it back as 1.
  profile_.WriteProfileInt("Font", "Underline", 5);
  CFontPage page(profile_, start_, 96);
  EXPECT_EQ(page.Fields().face, "Serif");
  EXPECT_EQ(Combo(&page, CFontPage::kNameId)->Text(), "Serif");
  EXPECT_EQ(Combo(&page, CFontPage::kStyleId)->Text(), "Italic");
  EXPECT_EQ(Combo(&page, CFontPage::kSizeId)->Text(), "14");
  EXPECT_TRUE(Control<QCheckBox>(&page, CFontPage::kUnderlineId)->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(&page, CFontPage::kStrikeoutId)->isChecked());
  Type(&page, CFontPage::kNameId, "Monospace");
  // Validate must pass before OnOK. OnOK then writes all five Font keys, including Strikeout,
  // which was never stored.
  ASSERT_TRUE(page.Validate());
  page.OnOK();
  EXPECT_EQ(TextOr("Font", "Name"), "Monospace");
  EXPECT_EQ(TextOr("Font", "Style"), "Italic");
  EXPECT_EQ(TextOr("Font", "Size"), "14");
  EXPECT_EQ(IntOr("Font", "Underline"), 1);
  EXPECT_EQ(IntOr("Font", "Strikeout"), 0);
}

TEST_F(FontPageTest, AbsentKeysStartFromTheFontInUse) {
  CFontPage page(profile_, FontChoice{"DejaVu Sans Mono", "Bold", "11", false, true}, 96);
  EXPECT_EQ(page.Fields().face, "DejaVu Sans Mono");
  EXPECT_EQ(page.Fields().style, "Bold");
  EXPECT_EQ(page.Fields().size, "11");
  EXPECT_FALSE(page.Fields().strikeout);  // the flags come from the profile alone
}

TEST_F(FontPageTest, SizeTextsLongerThan32CharactersAreRefused) {
  for (int length : {32, 33}) {
    prompter_.boxes.clear();
    CFontPage page(profile_, start_, 96);
    // Spaces before 12 keep the value in range, so only the length decides. For example, 30 spaces
    // and "12" make 32 characters.
    Combo(&page, CFontPage::kSizeId)->SetText(QString(length - 2, QLatin1Char(' ')) + "12");
    EXPECT_EQ(page.Validate(), length <= 32) << length;
    EXPECT_EQ(prompter_.boxes.size(), length <= 32 ? 0u : 1u);
    if (length > 32) {
      EXPECT_EQ(prompter_.boxes[0].text, "Enter no more than 32 characters.");
    }
  }
}

// The page takes the sizes the settings file takes, 6 to 72 points, and
// names that range when it refuses one.
TEST_F(FontPageTest, SizesOutside6To72PointsAreRefused) {
  const struct {
    const char* size;
    bool taken;
  } cases[] = {{"6", true},    {"72", true},      {" 12 ", true}, {"5", false},    {"73", false},
               {"-12", false}, {"100000", false}, {"", false},    {"10.5", false}, {"big", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    prompter_.boxes.clear();
    CFontPage page(profile_, start_, 96);
    Combo(&page, CFontPage::kSizeId)->SetText(c.size);
    EXPECT_EQ(page.Validate(), c.taken);
    if (c.taken) {
      EXPECT_TRUE(prompter_.boxes.empty());
    } else {
      ASSERT_EQ(prompter_.boxes.size(), 1u);
      EXPECT_EQ(prompter_.boxes[0].text, "Size must be between 6 and 72 points.");
    }
  }
}

}  // namespace
}  // namespace qel
