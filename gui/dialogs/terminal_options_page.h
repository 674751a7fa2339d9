#pragma once
// TerminalOptionsPage: the "Options" page of the settings sheet: terminal,
// receive, download and reset options.

#include <QString>

#include "gui/dialogs/property_page.h"

class QComboBox;

namespace qel {

class CRadioGroup;
class Profile;

class TerminalOptionsPage : public CPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kResource = 112;
  static constexpr int kResetStringId = 1076;

  // The fields: 0 Off, 1 On (-1 when neither button is checked).
  struct Values {
    int localEcho = 1;
    int binaryOutput = 0;
    int keyboardFilter = 1;
    int viewCommErrors = 0;
    int secureDownload = 0;
    int viewCommands = 0;
    QString resetString;
    int sendAnsi = 1;
  };

  // Reads the profile. Each Off/On pair shows the value in effect: an
  // absent key reads with the default of the part of the program that uses
  // it, and any stored non-zero value reads as On. OK stores the fields;
  // Fields() then holds them for the window's live copies.
  TerminalOptionsPage(Profile& profile, QWidget* parent = nullptr);

  const Values& Fields() const { return values_; }
  QComboBox* ResetStringBox() const { return reset_; }

  bool Validate() override;
  void OnOK() override;

 private:
  void ShowFields();
  void TakeFields();

  Profile& profile_;
  Values values_;
  CRadioGroup* localEcho_ = nullptr;
  CRadioGroup* binaryOutput_ = nullptr;
  CRadioGroup* keyboardFilter_ = nullptr;
  CRadioGroup* viewCommErrors_ = nullptr;
  CRadioGroup* secureDownload_ = nullptr;
  CRadioGroup* viewCommands_ = nullptr;
  CRadioGroup* sendAnsi_ = nullptr;
  QComboBox* reset_ = nullptr;
};

}  // namespace qel
