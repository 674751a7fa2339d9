#pragma once
// A combo box whose list is always shown under its edit field, as font
// choosers have it. Picking an entry puts its text into the field; typing
// selects the first entry that starts with the text.

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QListWidget;

namespace qel {

class CSimpleCombo : public QWidget {
  Q_OBJECT

 public:
  // `sorted`: the list keeps its entries in case-insensitive order.
  CSimpleCombo(int id, bool sorted, QWidget* parent = nullptr);

  QString Text() const;
  void SetText(const QString& text);
  // Adds entries (sorted when the list is).
  void AddItems(const QStringList& items);
  QStringList Items() const;
  QLineEdit* Edit() const { return edit_; }
  QListWidget* List() const { return list_; }

 signals:
  // An entry was picked or the field lost the focus after an edit.
  void Changed();

 private:
  QLineEdit* edit_;
  QListWidget* list_;
  bool sorted_;
};

}  // namespace qel
