#pragma once
// The GUI's ServiceUi: questions and messages as message boxes through the
// prompter, messages from other threads queued to the GUI thread, status
// texts in pane 0 of the main window.

#include <QObject>
#include <functional>

#include "core/app/service_ui.h"

class QWidget;

namespace qel {

class GuiServiceUi final : public ServiceUi {
 public:
  // `parent` owns the boxes and must live on the GUI thread; `status` sets
  // the text of status pane 0.
  GuiServiceUi(QWidget* parent, std::function<void(const QString&)> status);

  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override;
  void Tell(std::string_view text, Icon icon) override;
  // Callable from any thread: the box is shown later on the GUI thread; a
  // message posted while the window is going away is dropped.
  void Post(std::string_view text, Icon icon) override;
  void Status(int stringId) override;

  // The busy and progress windows are not part of this window yet: these
  // calls do nothing.
  void BusyBegin(std::string_view) override {}
  void BusyEnd() override {}
  void ProgressBegin(int) override {}
  void ProgressInfo(std::string_view) override {}
  void ProgressRange(long, long) override {}
  void ProgressPosition(long) override {}
  void ProgressStep() override {}
  void ProgressEnd() override {}

  // Processes the GUI thread's waiting events.
  void Pump() override;

 private:
  QWidget* parent_;  // outlives every thread that posts
  std::function<void(const QString&)> status_;
};

}  // namespace qel
