#include "gui/flash/flash_file_list.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QSignalBlocker>
#include <QToolBar>
#include <algorithm>
#include "core/terminal/log_file.h"
#include "gui/app/qt_text.h"

namespace qel {
namespace {}  // namespace

CFlashFileList::CFlashFileList(Profile& profile, QWidget* parent)
    : QComboBox(parent), files_(profile), chooser_(&CFlashFileList::DialogChooser) {
  setObjectName(QStringLiteral("id%1").arg(kControlId));
  setEditable(false);
  setInsertPolicy(QComboBox::NoInsert);
  setFixedWidth(kWidth);
  view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view()->setTextElideMode(Qt::ElideNone);
  // A drop-down of about 150 pixels: as many rows as fit.
  const int row = std::max(
      1, view()->sizeHintForRow(0) > 0 ? view()->sizeHintForRow(0) : fontMetrics().height() + 2);
  setMaxVisibleItems(std::max(1, kDropDownHeight / row));
  connect(this, &QComboBox::activated, this, &CFlashFileList::Picked);
  if (auto* bar = qobject_cast<QToolBar*>(parent)) {
    // Queued: the bar finishes its own change of layout first.
    connect(
        bar, &QToolBar::orientationChanged, this,
        [this](Qt::Orientation orientation) { SetVertical(orientation == Qt::Vertical); },
        Qt::QueuedConnection);
  }
  files_.Load();
  Refresh();
}

void CFlashFileList::Refresh() {
  const QSignalBlocker block(this);
  clear();
  for (const std::string& entry : files_.Entries()) addItem(ToQString(entry));
  setCurrentIndex(files_.Selected());
}

void CFlashFileList::Picked(int index) {
  if (index <= 0) return;
  files_.Select(index);
  Refresh();
}

std::string CFlashFileList::CurrentFile() {
  std::string current = files_.Current();
  if (currentIndex() != files_.Selected()) {
    const QSignalBlocker block(this);
    setCurrentIndex(files_.Selected());
  }
  return current;
}

void CFlashFileList::SetChooser(Chooser chooser) {
  chooser_ = chooser ? std::move(chooser) : Chooser(&CFlashFileList::DialogChooser);
}

const QString& CFlashFileList::Filter() {
  static const QString filter =
      QStringLiteral("DEF Files (*.def);;BIN Files (*.bin);;All Files (*)");
  return filter;
}

void CFlashFileList::SelectFile() {
  const QString path =
      chooser_(parentWidget(), ToQString(files_.InitialDir()), Filter(), QStringLiteral("def"));
  if (path.isEmpty()) return;
  files_.Chosen(ToStdString(QDir::toNativeSeparators(path)));
  Refresh();
}

QString CFlashFileList::DialogChooser(QWidget* parent, const QString& initialDir,
                                      const QString& filter, const QString& defaultSuffix) {
  QFileDialog dialog(parent, QString(), initialDir, filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A name still to be written may be chosen; the operation that reads
  // the file reports a missing one. The dialog's own suffix rule is not
  // used: it would add the extension to an existing file typed without one
  // (a device, "image"), choosing a name that does not exist.
  dialog.setFileMode(QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return ToQString(WithDefaultExtension(ToStdString(dialog.selectedFiles().front()),
                                        ToStdString(defaultSuffix)));
}

void CFlashFileList::SetVertical(bool vertical) {
  // A widget on a toolbar is shown and hidden through its action.
  if (auto* bar = qobject_cast<QToolBar*>(parentWidget())) {
    for (QAction* action : bar->actions()) {
      if (bar->widgetForAction(action) == this) {
        action->setVisible(!vertical);
        return;
      }
    }
  }
  setVisible(!vertical);
}

}  // namespace qel
