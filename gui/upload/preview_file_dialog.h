#pragma once
// A file-open dialog with a picture preview beside the usual controls: the
// "&Preview" check box and a 102 x 102 sunken frame in which the selected
// picture is drawn fitted. Selecting a file loads it into the picture;
// entering another folder empties the picture and ignores the selection
// notice that comes with the folder change (but not the user's next pick).

#include <QFileDialog>
#include <QRect>

#include "core/image/picture_base.h"

class QCheckBox;
class QFrame;
class QWidget;

namespace qel {

class CPreviewFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  static constexpr int kPreviewCheckId = 6001;
  static constexpr int kFrameSide = 102;

  // picture is not owned and must outlive the dialog. filter uses the
  // "Description|patterns|...||" form; defaultExtension is without the dot;
  // fileName may be a pattern such as "*.bmp", which only narrows the list.
  CPreviewFileDialog(CPictureBase* picture, bool open, const QString& defaultExtension,
                     const QString& fileName, QFileDialog::Options options, const QString& filter,
                     QWidget* parent = nullptr);

  // "BMP Files (*.bmp)|*.bmp|All Files (*.*)|*.*||" as name filters:
  // "BMP Files (*.bmp)", "All Files (*)".
  static QStringList NameFilters(const QString& filter);

  bool PreviewOn() const { return preview_; }
  bool SkipNextSelection() const { return skip_; }
  QCheckBox* PreviewCheck() const { return check_; }
  QFrame* PreviewFrame() const { return frame_; }

  // The notices, as the dialog receives them.
  void OnSelectionChanged(const QString& path);
  void OnFolderChanged(const QString& path);
  void OnPreviewClicked(bool checked);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CPictureBase* picture_;
  bool preview_ = true;
  bool skip_ = false;
  QCheckBox* check_ = nullptr;
  QFrame* frame_ = nullptr;
  QWidget* box_ = nullptr;  // the area one pixel inside the frame
};

}  // namespace qel
