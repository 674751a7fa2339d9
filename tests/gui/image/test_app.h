#pragma once
// One QApplication for every test of the program.

#include <QApplication>

namespace qel::test {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "test_gui_image";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

}  // namespace qel::test
