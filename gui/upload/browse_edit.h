#pragma once
// An edit field with a "..." browse button attached to its right end. The
// owner sets the mode and the filter, then calls Attach once the edit has its
// parent and place; the button follows the edit's enabled and shown state.
// The button is a child of the edit's parent, its only owner.

#include <QLineEdit>
#include <QPointer>

#include "gui/upload/browse_button.h"

namespace qel {

class CBrowseEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit CBrowseEdit(QWidget* parent = nullptr);
  ~CBrowseEdit() override;

  void SetMode(CBrowseButton::Mode mode) { mode_ = mode; }
  void SetMenuId(int id) { menuId_ = id; }
  void SetFilter(const QString& filter) { filter_ = filter; }
  const QString& Filter() const { return filter_; }

  // Creates the button beside the edit; a second call, or a call while the
  // edit has no parent, does nothing.
  void Attach();
  CBrowseButton* Button() const { return button_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CBrowseButton::Mode mode_ = CBrowseButton::kImageFile;
  int menuId_ = 0;
  QString filter_;
  QPointer<CBrowseButton> button_;
};

}  // namespace qel
