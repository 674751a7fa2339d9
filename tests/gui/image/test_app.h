#pragma once
// One QApplication for every test of the program.

#include <QApplication>

namespace qel::test {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "test_gui_image";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing it down among the other statics at exit crashes
  // while file dialogs' helper threads are still around.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace qel::test
