#pragma once
// CMyPropertySheet: the "Settings" sheet with the Options, Upload and Font
// pages and OK, Cancel and Apply.

#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

#include "gui/dialogs/font_page.h"
#include "gui/dialogs/terminal_options_page.h"
#include "gui/dialogs/upload_page.h"

class QPushButton;
class QTabWidget;

namespace qel {

class CPropertyPage;
class Profile;

// What the sheet stored, for the window to take over its live copies: the
// values of each page that was stored (a page never opened is not).
struct OptionsOutcome {
  std::optional<TerminalOptionsPage::Values> options;
  std::optional<CUploadPage::Values> upload;
};

class CMyPropertySheet : public QDialog {
  Q_OBJECT

 public:
  // Reads and writes `profile`; `fontInUse` (the terminal's font, if any) is
  // the font page's starting point. The sheet knows no window: after each
  // successful Apply (also the one of OK) it emits Applied, and Outcome()
  // tells what was stored.
  CMyPropertySheet(Profile& profile, std::optional<FontChoice> fontInUse,
                   QWidget* parent = nullptr);
  ~CMyPropertySheet() override;

  TerminalOptionsPage& OptionsPage() const { return *options_; }
  CUploadPage& UploadPage() const { return *upload_; }
  CFontPage& FontPage() const { return *font_; }
  QTabWidget* Tabs() const { return tabs_; }
  QPushButton* ApplyButton() const { return apply_; }

  // Checks and stores every page opened so far; false (nothing stored) when
  // a page refuses a value.
  bool Apply();
  // What the last Apply stored (empty before the first).
  const OptionsOutcome& Outcome() const { return outcome_; }

 signals:
  // A successful Apply (or OK) stored the opened pages.
  void Applied();

 public slots:
  void accept() override;

 private:
  void Opened(int index);

  Profile& profile_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* apply_ = nullptr;
  TerminalOptionsPage* options_ = nullptr;
  CUploadPage* upload_ = nullptr;
  CFontPage* font_ = nullptr;
  std::vector<CPropertyPage*> pages_;
  std::vector<bool> opened_;
  OptionsOutcome outcome_;
};

}  // namespace qel
