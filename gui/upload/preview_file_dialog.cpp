/*
 * Builds a non-native file dialog with a preview column and keeps a caller-owned picture in step
 * with it. The selection notice loads the chosen file, the folder notice empties the picture and
 * arms skip_ so the notice arriving with the folder change is ignored, and the check box turns
 * drawing on or off. The inner box is painted from eventFilter, which hands the picture a
 * PainterCanvas the size of the box.
 */
#include "gui/upload/preview_file_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/upload/dib_picture.h"

namespace qel {

CPreviewFileDialog::CPreviewFileDialog(CPictureBase* picture, bool open,
                                       const QString& defaultExtension, const QString& fileName,
                                       QFileDialog::Options options, const QString& filter,
                                       QWidget* parent)
    : QFileDialog(parent), picture_(picture) {
  setObjectName("CPreviewFileDialog");
  // The preview pane needs the toolkit's own dialog.
  setOptions(options | QFileDialog::DontUseNativeDialog);
  setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  if (open) setFileMode(QFileDialog::ExistingFile);
  setDefaultSuffix(defaultExtension);
  const QStringList filters = NameFilters(filter);
  if (!filters.isEmpty()) setNameFilters(filters);
  // Only a plain name is preselected; one containing * or ? is left out.
  if (!fileName.isEmpty() && !fileName.contains('*') && !fileName.contains('?')) {
    selectFile(fileName);
  }

  // The pane: check box above the frame, to the right of the usual controls.
  auto* pane = new QWidget(this);
  pane->setObjectName("previewPane");
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(15, 15, 0, 0);
  check_ = new QCheckBox(tr("&Preview"), pane);
  check_->setObjectName(QStringLiteral("id%1").arg(kPreviewCheckId));
  check_->setChecked(preview_);
  column->addWidget(check_);
  column->addSpacing(10);
  frame_ = new QFrame(pane);
  frame_->setObjectName("previewFrame");
  frame_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  frame_->setLineWidth(1);
  frame_->setFixedSize(kFrameSide, kFrameSide);
  auto* inner = new QVBoxLayout(frame_);
  inner->setContentsMargins(1, 1, 1, 1);
  box_ = new QWidget(frame_);
  box_->setObjectName("previewBox");
  inner->addWidget(box_);
  box_->installEventFilter(this);
  column->addWidget(frame_);
  column->addStretch(1);
  // The pane takes a new column right of the dialog's grid, spanning all its rows; with any other
  // layout it is not placed.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
  }

  connect(check_, &QCheckBox::clicked, this, &CPreviewFileDialog::OnPreviewClicked);
  connect(this, &QFileDialog::currentChanged, this, &CPreviewFileDialog::OnSelectionChanged);
  connect(this, &QFileDialog::directoryEntered, this, &CPreviewFileDialog::OnFolderChanged);
}

QStringList CPreviewFileDialog::NameFilters(const QString& filter) {
  QStringList out;
  const QStringList parts = filter.split('|');
  // Parts pair as description, patterns; an unpaired last part is dropped. "Pictures
  // (old)|*.bmp;*.pcx||" gives "Pictures (*.bmp *.pcx)": the description's own parenthesised tail
  // is replaced by the patterns.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString text = parts[i].trimmed();
    if (text.isEmpty()) break;  // the "||" that ends the list
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == "*.*") p = "*";  // every file, with or without a dot
    }
    if (patterns.isEmpty()) patterns << "*";
    const qsizetype open = text.lastIndexOf('(');
    // open > 0 keeps a description that is nothing but "(...)".
    if (open > 0 && text.endsWith(')')) text = text.left(open).trimmed();
    out << text + " (" + patterns.join(' ') + ")";
  }
  return out;
}

void CPreviewFileDialog::OnSelectionChanged(const QString& path) {
  if (!skip_ && preview_ && picture_) {
    picture_->Load(path.toStdU16String());
    box_->update();
  }
  // skip_ covers exactly one notice and is cleared whether or not this one was skipped.
  skip_ = false;
}

void CPreviewFileDialog::OnFolderChanged(const QString&) {
  // Skip the selection notice that comes with the folder change. The toolkit
  // sends it before or during the change, never later, so the skip ends when
  // control returns to the event loop: the user's next pick is shown.
  skip_ = true;
  QTimer::singleShot(0, this, [this] { skip_ = false; });
  // Loading an empty path clears the preview, so the new folder does not show the last folder's
  // picture.
  if (picture_) picture_->Load({});
  box_->update();
}

void CPreviewFileDialog::OnPreviewClicked(bool checked) {
  preview_ = checked;
  box_->update();
}

bool CPreviewFileDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_ && event->type() == QEvent::Paint) {
    if (preview_ && picture_) {
      QPainter painter(box_);
      CDibPicture::PainterCanvas canvas(painter);
      picture_->Draw(canvas, 0, 0, box_->width(), box_->height());
    }
    // Every paint of the box is consumed here, so with preview off or no picture the box stays
    // blank.
    return true;
  }
  return QFileDialog::eventFilter(watched, event);
}

}  // namespace qel
