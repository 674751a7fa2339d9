#pragma once
// A group box of radio buttons bound to one integer: the position of the
// checked button, or -1 when none is checked. The buttons are named
// "id<control id>" so tests and context help find them.

#include <QGroupBox>
#include <initializer_list>
#include <utility>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace qel {

class CRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  // `buttons`: (control id, caption) in order; `horizontal` lays them out
  // side by side.
  CRadioGroup(const QString& title, std::initializer_list<std::pair<int, const char*>> buttons,
              QWidget* parent, bool horizontal = false);

  // Position of the checked button, -1 when none is.
  int Value() const;
  // Checks the button at `value`; any other value checks none.
  void SetValue(int value);
  QRadioButton* Button(int index) const;
  int Count() const { return static_cast<int>(buttons_.size()); }

 signals:
  void Changed();

 private:
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
};

}  // namespace qel
