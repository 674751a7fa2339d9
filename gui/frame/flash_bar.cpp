/*
 * Builds the "QEL-Nx Flash" toolbar and fills it with the frame's actions and the recent-file
 * list.
 */
#include "gui/frame/flash_bar.h"

#include <QAction>

#include "gui/flash/flash_file_list.h"
#include "gui/frame/command_table.h"

namespace qel {

CFlashBar::CFlashBar(QWidget* parent) : QToolBar(QStringLiteral("QEL-Nx Flash"), parent) {
  setObjectName(CommandObjectName(kControlId));
  setMovable(true);
  setAllowedAreas(Qt::AllToolBarAreas);
  setIconSize(QSize(16, 16));
}

bool CFlashBar::Create(QAction* erase, CFlashFileList* fileList, QAction* selectFile, QAction* load,
                       QAction* eraseLoad) {
  // Checked before anything is added, so a failed Create leaves the bar empty and FileList null.
  if (!erase || !fileList || !selectFile || !load || !eraseLoad) return false;
  addAction(erase);
  addSeparator();
  fileList_ = fileList;
  addWidget(fileList_);
  addAction(selectFile);
  addSeparator();
  addAction(load);
  addAction(eraseLoad);
  return true;
}

}  // namespace qel
