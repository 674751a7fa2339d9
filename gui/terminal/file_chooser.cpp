#include "gui/terminal/file_chooser.h"

#include <QFileDialog>
#include <QFileInfo>

namespace qel {

QString FileChooser::Ask(QWidget* parent, const OpenFileRequest& request) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilter(request.filter);
  // The dialog's own suffix rule would turn a typed /dev/full into
  // /dev/full.log: for a new name the caller applies the rule instead.
  if (request.mustExist) dialog.setDefaultSuffix(request.defaultSuffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  return QFileInfo(files.front()).absoluteFilePath();
}

}  // namespace qel
