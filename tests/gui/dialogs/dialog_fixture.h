#pragma once
// What the dialog tests share: a created main window on an in-memory
// profile, a prompter that answers, and a look-up of controls by id.

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <string>

#include "core/app/profile.h"
#include "gui/frame/main_frame.h"
#include "tests/gui/gui_test_support.h"

namespace qel::test {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  // A created main window; "restarts" share the profile.
  std::unique_ptr<CMainFrame> MakeFrame() {
    auto frame = std::make_unique<CMainFrame>(profile_);
    EXPECT_TRUE(frame->Create());
    return frame;
  }

  template <typename T = QWidget>
  static T* Control(QWidget* dialog, int id) {
    T* control = dialog->findChild<T*>(QStringLiteral("id%1").arg(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }

  // A key's value, or `absent` when it was never written.
  int IntOr(const char* section, const char* key, int absent = -12345) const {
    return profile_.GetProfileIntA(section, key, absent);
  }
  std::string TextOr(const char* section, const char* key, const char* absent = "<absent>") const {
    return profile_.GetProfileStringA(section, key, absent);
  }

  Profile profile_;
  ScriptedPrompter prompter_;
};

}  // namespace qel::test
