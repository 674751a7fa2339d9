#pragma once
// The GUI's ServiceUi: questions and messages as message boxes through the
// prompter, messages from other threads queued to the GUI thread, status
// texts in pane 0 of the main window, the busy and progress windows in
// front of it.

#include <QObject>
#include <functional>
#include <memory>

#include "core/app/service_ui.h"

class QWidget;

namespace qel {

class CBusyWindow;
class CProgressWindow;

class GuiServiceUi final : public ServiceUi {
 public:
  // `parent` owns the boxes and must live on the GUI thread; `status` sets
  // the text of status pane 0.
  GuiServiceUi(QWidget* parent, std::function<void(const QString&)> status);
  ~GuiServiceUi() override;

  // What the Cancel buttons of the busy and progress windows run: the main
  // window's stop-service action.
  void SetStopService(std::function<void()> stopService);
  // How often those Cancel buttons have been pressed (the stop-service
  // action also ends operations on its own, with no press).
  int CancelPresses() const { return cancelPresses_; }

  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override;
  void Tell(std::string_view text, Icon icon) override;
  // Callable from any thread: the box is shown later on the GUI thread; a
  // message posted while the window is going away is dropped.
  void Post(std::string_view text, Icon icon) override;
  void Status(int stringId) override;

  // The busy window (CBusyWindow) and the progress window (CProgressWindow)
  // in front of `parent`; the progress calls do nothing while no progress
  // window is up (or after its Cancel closed it).
  void BusyBegin(std::string_view text) override;
  void BusyEnd() override;
  void ProgressBegin(int captionStringId) override;
  void ProgressInfo(std::string_view text) override;
  void ProgressRange(long lower, long upper) override;
  void ProgressPosition(long position) override;
  void ProgressStep() override;
  void ProgressEnd() override;
  CBusyWindow* BusyWindow() const { return busy_.get(); }
  CProgressWindow* ProgressWindow() const { return progress_.get(); }

  // Processes the GUI thread's waiting events.
  void Pump() override;

 private:
  // The Cancel buttons' action: counted, then the stop-service action.
  std::function<void()> CancelAction();

  QWidget* parent_;  // outlives every thread that posts
  std::function<void(const QString&)> status_;
  std::function<void()> stopService_;
  int cancelPresses_ = 0;
  std::unique_ptr<CBusyWindow> busy_;
  std::unique_ptr<CProgressWindow> progress_;
};

}  // namespace qel
