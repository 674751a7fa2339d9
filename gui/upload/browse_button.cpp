/*
 * Attaches a "..." button to a line edit and, in image-file mode, fills the edit from a previewing
 * file dialog. Create places the button and names it, FollowEdit realigns it, and OnClicked opens
 * the dialog in the folder InitialDirectory derives, then writes back the chosen path.
 */
#include "gui/upload/browse_button.h"

#include <QApplication>
#include <QLineEdit>
#include <QSet>

#include "core/image/path_parts.h"
#include "gui/app/qt_text.h"
#include "gui/upload/dib_picture.h"
#include "gui/upload/preview_file_dialog.h"

namespace qel {

CBrowseButton::CBrowseButton(QWidget* parent) : QPushButton(parent) {
  connect(this, &QPushButton::clicked, this, &CBrowseButton::OnClicked);
}

void CBrowseButton::Create(QLineEdit* edit, Mode mode, int menuId, const QString& filter) {
  edit_ = edit;
  mode_ = mode;
  menuId_ = menuId;
  filter_ = filter;
  QWidget* parent = edit->parentWidget();
  setParent(parent);

  const QRect r = edit->geometry();
  // Example: an edit at x=10, 200 wide, becomes 177 wide, and the button sits at x=192, 18 wide,
  // ending at the old right edge 210.
  edit->resize(r.width() - kEditShrink, r.height());
  setGeometry(r.x() + r.width() - kWidth, r.y(), kWidth, r.height());
  setText("...");
  setFocusPolicy(Qt::StrongFocus);

  // Control ids are object names "id<n>": take the highest free one.
  QSet<QString> used;
  if (parent) {
    for (const QObject* child : parent->findChildren<QObject*>()) used.insert(child->objectName());
  }
  // If every name from id32767 down to id1 is taken, the id stays -1.
  id_ = -1;
  for (int id = 32767; id > 0; --id) {
    if (!used.contains(QStringLiteral("id%1").arg(id))) {
      id_ = id;
      break;
    }
  }
  setObjectName(QStringLiteral("id%1").arg(id_));
  setFont(QApplication::font("QMessageBox"));
  setEnabled(edit->isEnabled());
  setVisible(!edit->isHidden());
}

void CBrowseButton::FollowEdit() {
  if (!edit_) return;
  const QRect e = edit_->geometry();
  // Create's placement from the shrunk edit: 10 + 177 + 23 - 18 gives x=192 again.
  setGeometry(e.x() + e.width() + kEditShrink - kWidth, e.y(), kWidth, e.height());
}

QString CBrowseButton::InitialDirectory(const QString& editText) {
  QString dir = ToQString(CPathParts(ToStdString(editText)).Directory());
  // One trailing separator goes, unless it is the root ("/", "C:\\").
  const bool root = dir.size() == 1 || (dir.size() == 3 && dir[1] == ':');
  // For example "C:\data\" becomes "C:\data", while "C:\" and "/" stay whole.
  if (!root && (dir.endsWith('\\') || dir.endsWith('/'))) dir.chop(1);
  return dir;
}

void CBrowseButton::OnClicked() {
  if (mode_ != kImageFile || !edit_) return;
  CDibPicture picture;
  CPreviewFileDialog dialog(&picture, true, "bmp", "*.bmp", QFileDialog::ReadOnly, filter_,
                            edit_->parentWidget());
  const QString dir = InitialDirectory(edit_->text());
  if (!dir.isEmpty()) dialog.setDirectory(dir);
  const int result = runner_ ? runner_(dialog) : dialog.exec();
  // edit_ is a QPointer and is tested again because the edit may be destroyed while the modal
  // dialog runs; only the first selected file is used.
  if (result == QDialog::Accepted && edit_ && !dialog.selectedFiles().isEmpty()) {
    edit_->setText(dialog.selectedFiles().constFirst());
  }
}

}  // namespace qel
