#pragma once
// CFlashFileList: the flash bar's drop-down list of recent download files.
// It shows the profile's recent-file list (RecentFiles), moves the entry the
// user picks to the top (saved with the next added file) and runs Select
// File (command 32881): the open-file dialog, then the chosen path at the
// top and its folder as the dialog's next starting place. The entry at the
// top is the download file of the flash commands.

#include <QComboBox>
#include <functional>
#include <string>

#include "core/flash/recent_files.h"

class QToolBar;

namespace qel {

class Profile;

class CFlashFileList : public QComboBox {
  Q_OBJECT

 public:
  static constexpr int kControlId = 32882;
  static constexpr int kSelectFileCommand = 32881;
  static constexpr int kWidth = 250;
  static constexpr int kDropDownHeight = 150;

  // The file dialog: gets the parent, the folder to start in, the filter and
  // the default suffix; returns the chosen full path, or an empty text when
  // the user cancelled.
  using Chooser = std::function<QString(QWidget* parent, const QString& initialDir,
                                        const QString& filter, const QString& defaultSuffix)>;

  // Loads the list from the profile. When `parent` is a toolbar, the list
  // hides itself while that bar is laid out vertically.
  CFlashFileList(Profile& profile, QWidget* parent = nullptr);

  // The download file: the selected entry (entry 0 when none is selected),
  // empty when the list is empty.
  std::string CurrentFile();
  // Command 32881: runs the chooser and adds the chosen file.
  void SelectFile();
  // Replaces the file dialog (tests choose without a real dialog).
  void SetChooser(Chooser chooser);
  // Hides the list while the bar is vertical, shows it again otherwise.
  void SetVertical(bool vertical);

  RecentFiles& Files() { return files_; }

  static const QString& Filter();
  // The system's open-file dialog.
  static QString DialogChooser(QWidget* parent, const QString& initialDir, const QString& filter,
                               const QString& defaultSuffix);

 private:
  // Rebuilds the items from the model.
  void Refresh();
  void Picked(int index);

  RecentFiles files_;
  Chooser chooser_;
};

}  // namespace qel
