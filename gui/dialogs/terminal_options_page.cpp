/*
 * Builds the Options page: seven Off/On radio pairs and an editable reset-sequence combo. The
 * constructor reads each flag from the View or Termi section into values_ as 0 or 1. ShowFields()
 * puts values_ into the controls, and TakeFields() reads them back. Validate() limits the length
 * of the reset text, and OnOK() writes values_ to the keys that were read. After OnOK(), Fields()
 * holds what was stored.
 */
#include "gui/dialogs/terminal_options_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "gui/app/qt_text.h"
#include "gui/dialogs/context_help.h"
#include "gui/dialogs/radio_group.h"

namespace qel {

TerminalOptionsPage::TerminalOptionsPage(Profile& profile, QWidget* parent)
    : CPropertyPage(QStringLiteral("Options"), parent), profile_(profile) {
  setObjectName(QStringLiteral("id%1").arg(kResource));
  // Any stored non-zero value reads as 1: a stored 5 shows as On, and OK then writes it back as 1.
  auto flag = [&profile](std::string_view section, std::string_view key, int inEffect) {
    return profile.GetProfileIntA(section, key, inEffect) != 0 ? 1 : 0;
  };
  // The defaults of the readers that act on the keys: the terminal window
  // (echo, binary), the channel's text send (ANSI) and the frame (filter).
  values_.localEcho = flag(keys::kView, keys::kLocalEcho, keys::kLocalEchoDefault);
  values_.binaryOutput = flag(keys::kView, keys::kBinaryOutput, keys::kBinaryOutputDefault);
  // The pair's position is read from and written to kAnsiOff as it is: position 1 (On) corresponds
  // to a stored 1.
  values_.sendAnsi = flag(keys::kView, keys::kAnsiOff, keys::kAnsiOffDefault);
  values_.keyboardFilter = flag(keys::kView, keys::kCatchKeyb, keys::kCatchKeybDefault);
  values_.viewCommErrors = flag(keys::kView, keys::kViewError, keys::kViewErrorDefault);
  values_.secureDownload = flag(keys::kTermi, keys::kSecureDownload, keys::kSecureDownloadDefault);
  values_.viewCommands = flag(keys::kTermi, keys::kCmdOutput, keys::kCmdOutputDefault);
  values_.resetString =
      ToQString(profile.GetProfileStringA(keys::kTermi, keys::kResetStr, keys::kResetStrDefault));

  // In each pair, `firstId` names the Off button and `firstId`+1 the On button. Positions 0 and 1
  // match the Off and On values.
  auto pair = [this](const char* title, int firstId) {
    return new CRadioGroup(QString::fromUtf8(title), {{firstId, "Off"}, {firstId + 1, "On"}}, this,
                           true);
  };
  localEcho_ = pair("Local &Echo", 1030);
  binaryOutput_ = pair("Binary &Output", 1032);
  keyboardFilter_ = pair("&Keyboard Filter", 1034);
  viewCommErrors_ = pair("&View Comm Errors", 1036);
  secureDownload_ = pair("&Secure Download", 1038);
  viewCommands_ = pair("View Comman&ds", 1040);
  // This pair's control ids are not consecutive, so it is built directly instead of through
  // `pair`.
  sendAnsi_ = new CRadioGroup(QStringLiteral("Send &ANSI Chars"), {{1102, "Off"}, {1108, "On"}},
                              this, true);

  auto* resetBox = new QGroupBox(QStringLiteral("&Reset Sequence"), this);
  reset_ = new QComboBox(resetBox);
  reset_->setObjectName(QStringLiteral("id%1").arg(kResetStringId));
  reset_->setEditable(true);
  // Typed text stays in the field and is never added to the list.
  reset_->setInsertPolicy(QComboBox::NoInsert);
  reset_->addItems({QStringLiteral("5AA5"), QStringLiteral("6BB6")});  // sorted
  // The field holds what the profile key takes; longer typing or pasting
  // stops there.
  reset_->lineEdit()->setMaxLength(static_cast<int>(keys::kResetStrMaxLength));
  auto* resetLayout = new QVBoxLayout(resetBox);
  resetLayout->addWidget(reset_);
  // The title's mnemonic reaches the combo box.
  resetBox->setFocusProxy(reset_);

  auto* grid = new QGridLayout(this);
  grid->addWidget(localEcho_, 0, 0);
  grid->addWidget(binaryOutput_, 1, 0);
  grid->addWidget(keyboardFilter_, 2, 0);
  grid->addWidget(sendAnsi_, 3, 0);
  grid->addWidget(viewCommErrors_, 0, 1);
  grid->addWidget(secureDownload_, 1, 1);
  grid->addWidget(viewCommands_, 2, 1);
  grid->addWidget(resetBox, 3, 1);
  // The empty row 4 takes any spare height, keeping the groups at the top.
  grid->setRowStretch(4, 1);

  // Runs once every control exists, since it sets each of them.
  ShowFields();
  ContextHelp::Install(
      this, kResource,
      {1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, kResetStringId});
}

void TerminalOptionsPage::ShowFields() {
  localEcho_->SetValue(values_.localEcho);
  binaryOutput_->SetValue(values_.binaryOutput);
  keyboardFilter_->SetValue(values_.keyboardFilter);
  viewCommErrors_->SetValue(values_.viewCommErrors);
  secureDownload_->SetValue(values_.secureDownload);
  viewCommands_->SetValue(values_.viewCommands);
  sendAnsi_->SetValue(values_.sendAnsi);
  // An entry is selected only when it is the stored string itself: any
  // other text stands as it is.
  const int entry =
      reset_->findText(values_.resetString, Qt::MatchFixedString | Qt::MatchCaseSensitive);
  if (entry >= 0) {
    reset_->setCurrentIndex(entry);
  } else {
    // For an editable combo, clearing the index also clears its edit text, so the stored string is
    // set after it.
    reset_->setCurrentIndex(-1);
    reset_->setEditText(values_.resetString);
  }
}

void TerminalOptionsPage::TakeFields() {
  values_.localEcho = localEcho_->Value();
  values_.binaryOutput = binaryOutput_->Value();
  values_.keyboardFilter = keyboardFilter_->Value();
  values_.viewCommErrors = viewCommErrors_->Value();
  values_.secureDownload = secureDownload_->Value();
  values_.viewCommands = viewCommands_->Value();
  values_.sendAnsi = sendAnsi_->Value();
  // For an editable combo, currentText is the edit text, whether or not it matches a list entry.
  values_.resetString = reset_->currentText();
}

bool TerminalOptionsPage::Validate() {
  // The length is counted in UTF-16 units.
  if (reset_->currentText().size() > static_cast<qsizetype>(keys::kResetStrMaxLength)) {
    RefuseOverLong(reset_, static_cast<int>(keys::kResetStrMaxLength));
    return false;
  }
  return true;
}

// Each pair's value is written as it is, so a pair with no checked button writes -1.
void TerminalOptionsPage::OnOK() {
  TakeFields();
  profile_.WriteProfileInt(keys::kView, keys::kLocalEcho, values_.localEcho);
  profile_.WriteProfileInt(keys::kView, keys::kBinaryOutput, values_.binaryOutput);
  profile_.WriteProfileInt(keys::kView, keys::kAnsiOff, values_.sendAnsi);
  profile_.WriteProfileInt(keys::kView, keys::kCatchKeyb, values_.keyboardFilter);
  profile_.WriteProfileInt(keys::kView, keys::kViewError, values_.viewCommErrors);
  profile_.WriteProfileInt(keys::kTermi, keys::kSecureDownload, values_.secureDownload);
  profile_.WriteProfileInt(keys::kTermi, keys::kCmdOutput, values_.viewCommands);
  profile_.WriteProfileStringA(keys::kTermi, keys::kResetStr, ToStdString(values_.resetString));
}

}  // namespace qel
