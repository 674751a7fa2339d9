#pragma once
// One QApplication for every test of the program, made on first use and
// destroyed when the tests end (before static destructors run, which is too
// late for the toolkit's own input devices).

#include <gtest/gtest.h>

#include <QApplication>

namespace qel::test {

inline QApplication* appInstance = nullptr;

class AppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete appInstance;
    appInstance = nullptr;
  }
};

inline ::testing::Environment* const appEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

inline QApplication& App() {
  if (!appInstance) {
    // Tests never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_gui_image";
    static char* argv[] = {name, nullptr};
    appInstance = new QApplication(argc, argv);
  }
  return *appInstance;
}

}  // namespace qel::test
