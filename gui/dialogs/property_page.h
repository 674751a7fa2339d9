#pragma once
// A page of the options sheet. The sheet asks every page the user opened to
// check its controls, then to store them (OK and Apply); a page never opened
// takes no part. A page reports a change to enable the sheet's Apply.

#include <QWidget>

namespace qel {

class CPropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit CPropertyPage(const QString& caption, QWidget* parent = nullptr);

  const QString& Caption() const { return caption_; }

  // Checks the controls; on a value it refuses, tells the user, puts the
  // focus on the control and returns false. Stores nothing.
  virtual bool Validate() { return true; }
  // Takes the controls into the fields and stores them (OK and Apply).
  virtual void OnOK() = 0;

 signals:
  // The page changed a value (Apply becomes available).
  void Modified();
  // The page wants to be the one shown (it refuses a value).
  void ShowMe();

 protected:
  void SetModified() { emit Modified(); }
  // Tells the user a text is longer than `max` characters, in the
  // toolkit's words for it, and puts the focus on `control`.
  void RefuseOverLong(QWidget* control, int max);

 private:
  QString caption_;
};

}  // namespace qel
