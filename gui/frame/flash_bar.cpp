#include "gui/frame/flash_bar.h"

#include <QAction>
#include <QComboBox>

#include "gui/frame/command_table.h"

namespace qel {

CFlashBar::CFlashBar(QWidget* parent) : QToolBar(QStringLiteral("QEL-Nx Flash"), parent) {
  setObjectName(CommandObjectName(kControlId));
  setMovable(true);
  setAllowedAreas(Qt::AllToolBarAreas);
  setIconSize(QSize(16, 16));
}

bool CFlashBar::Create(QAction* erase, QAction* selectFile, QAction* load, QAction* eraseLoad) {
  if (!erase || !selectFile || !load || !eraseLoad) return false;
  addAction(erase);
  addSeparator();
  fileList_ = new QComboBox(this);
  fileList_->setObjectName(CommandObjectName(cmd::kFlashFileList));
  fileList_->setMinimumContentsLength(24);
  fileList_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  fileList_->setEnabled(false);
  addWidget(fileList_);
  addAction(selectFile);
  addSeparator();
  addAction(load);
  addAction(eraseLoad);
  return true;
}

}  // namespace qel
