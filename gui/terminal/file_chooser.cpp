#include "gui/terminal/file_chooser.h"

#include <QFileDialog>
#include <QFileInfo>

namespace qel {

QString FileChooser::Ask(QWidget* parent, const OpenFileRequest& request) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilter(request.filter);
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  return QFileInfo(files.front()).absoluteFilePath();
}

}  // namespace qel
