#pragma once
// The small "..." button attached to the right end of a CBrowseEdit. In the
// image-file mode a click opens a CPreviewFileDialog in the folder of the
// edit's current path and puts the chosen file's path into the edit.

#include <QPointer>
#include <QPushButton>
#include <functional>

class QLineEdit;

namespace qel {

class CPreviewFileDialog;

class CBrowseButton : public QPushButton {
  Q_OBJECT

 public:
  enum Mode { kMenu = 0, kImageFile = 1 };
  static constexpr int kWidth = 18;
  static constexpr int kEditShrink = 23;

  // Runs the dialog modally and returns its result; tests replace it.
  using DialogRunner = std::function<int(CPreviewFileDialog&)>;

  explicit CBrowseButton(QWidget* parent = nullptr);

  // Narrows the edit by 23 pixels and places the button, in the edit's
  // parent, over the last 18 pixels of the edit's former extent; takes the
  // highest unused control id from 32767 down and the message font.
  void Create(QLineEdit* edit, Mode mode, int menuId, const QString& filter);
  // Keeps the button beside the edit after the edit moved or was resized.
  void FollowEdit();

  QLineEdit* Edit() const { return edit_; }
  Mode BrowseMode() const { return mode_; }
  int ControlId() const { return id_; }
  void SetDialogRunner(DialogRunner runner) { runner_ = std::move(runner); }

  // The folder the file dialog opens in for the edit's current text: its
  // directory without one trailing separator; empty for the default.
  static QString InitialDirectory(const QString& editText);

 private:
  void OnClicked();

  QPointer<QLineEdit> edit_;
  Mode mode_ = kImageFile;
  int menuId_ = 0;
  QString filter_;
  int id_ = -1;
  DialogRunner runner_;
};

}  // namespace qel
