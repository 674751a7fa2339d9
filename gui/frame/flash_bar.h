#pragma once
// CFlashBar: the "QEL-Nx Flash" toolbar: Flash Erase, the recent-file list,
// Select File, Flash Load and Erase and Load. The buttons share the frame's
// actions, so they follow the same enable rules as the menu.

#include <QToolBar>

class QAction;

namespace qel {

class CFlashFileList;

class CFlashBar : public QToolBar {
  Q_OBJECT

 public:
  static constexpr int kControlId = 32883;

  // The actions are the frame's; any of them may be null when the bar
  // cannot be built (Create then fails).
  explicit CFlashBar(QWidget* parent);
  // Adds the buttons in order, the recent-file list (a child of this bar)
  // after Flash Erase; false when an action or the list is missing.
  bool Create(QAction* erase, CFlashFileList* fileList, QAction* selectFile, QAction* load,
              QAction* eraseLoad);

  // The recent-file list: its top entry is the download file.
  CFlashFileList* FileList() const { return fileList_; }

 private:
  CFlashFileList* fileList_ = nullptr;
};

}  // namespace qel
