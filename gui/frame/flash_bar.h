#pragma once
// CFlashBar: the "QEL-Nx Flash" toolbar: Flash Erase, the recent-file list,
// Select File, Flash Load and Erase and Load. The buttons share the frame's
// actions, so they follow the same enable rules as the menu.

#include <QToolBar>

class QAction;
class QComboBox;

namespace qel {

class CFlashBar : public QToolBar {
  Q_OBJECT

 public:
  static constexpr int kControlId = 32883;

  // The actions are the frame's; any of them may be null when the bar
  // cannot be built (Create then fails).
  explicit CFlashBar(QWidget* parent);
  // Adds the buttons in order; false when an action is missing.
  bool Create(QAction* erase, QAction* selectFile, QAction* load, QAction* eraseLoad);

  // The recent-file list (its entries and commands come with the flash
  // file selection; until then it is empty and disabled).
  QComboBox* FileList() const { return fileList_; }

 private:
  QComboBox* fileList_ = nullptr;
};

}  // namespace qel
