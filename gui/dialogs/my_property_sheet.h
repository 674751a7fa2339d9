#pragma once
// CMyPropertySheet: the "Settings" sheet with the Options, Upload and Font
// pages and OK, Cancel and Apply.

#include <QDialog>
#include <memory>
#include <vector>

class QPushButton;
class QTabWidget;

namespace qel {

class CFontPage;
class CMainFrame;
class CMyPropertyPage1;
class CPropertyPage;
class CUploadPage;
class Profile;

class CMyPropertySheet : public QDialog {
  Q_OBJECT

 public:
  // `frame` (may be null) receives the live copies of the options and lends
  // the terminal's font as the font page's starting point.
  CMyPropertySheet(Profile& profile, CMainFrame* frame, QWidget* parent = nullptr);
  ~CMyPropertySheet() override;

  CMyPropertyPage1& OptionsPage() const { return *options_; }
  CUploadPage& UploadPage() const { return *upload_; }
  CFontPage& FontPage() const { return *font_; }
  QTabWidget* Tabs() const { return tabs_; }
  QPushButton* ApplyButton() const { return apply_; }

  // Checks and stores every page opened so far; false (nothing stored) when
  // a page refuses a value.
  bool Apply();

 public slots:
  void accept() override;

 private:
  void Opened(int index);

  Profile& profile_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* apply_ = nullptr;
  CMyPropertyPage1* options_ = nullptr;
  CUploadPage* upload_ = nullptr;
  CFontPage* font_ = nullptr;
  std::vector<CPropertyPage*> pages_;
  std::vector<bool> opened_;
};

}  // namespace qel
