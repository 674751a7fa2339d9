#pragma once
// The window's side of a Lua script (core/script): the board's text through
// the terminal's display steps (DisplayLoop::Show, with the display thread
// paused), the script's log lines to the terminal window, and the flash and
// reset operations run as the board request runs them, on the script's
// worker thread. Their questions and messages are shown by the window, on
// its own thread, while the worker waits for the answer; their busy and
// progress texts go to the script's busy window.
//
// Every call except the constructor comes from the worker thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <string>

#include "core/app/service_ui.h"
#include "core/script/script_host.h"
#include "core/service/service_frame.h"

namespace qel {

class CQELCOMM;
class DisplayLoop;
class Profile;

// The user interface of an operation run on a worker thread: questions and
// messages are asked of `shown` on the thread of `owner` (the worker waits
// for them), the status text and the busy and progress texts are handed to
// `status` and `busy` there. No call waits for the owner's thread while it
// waits for the worker: the owner serves its events meanwhile.
class WorkerServiceUi final : public ServiceUi {
 public:
  WorkerServiceUi(QObject* owner, ServiceUi& shown, std::function<void(const QString&)> busy);

  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override;
  void Tell(std::string_view text, Icon icon) override;
  void Post(std::string_view text, Icon icon) override;
  void Status(int stringId) override;
  void BusyBegin(std::string_view text) override;
  void BusyEnd() override { ShowBusy(idle_); }
  void ProgressBegin(int captionStringId) override;
  void ProgressInfo(std::string_view) override {}
  void ProgressRange(long lower, long upper) override;
  void ProgressPosition(long position) override;
  void ProgressStep() override;
  void ProgressEnd() override { ShowBusy(idle_); }
  // What the busy window says between operations.
  void SetIdleText(const QString& text) { idle_ = text; }
  void Pump() override {}
  // The user's Cancel (any thread): what the stopped script's operations
  // say from now on is a consequence of it, told once by the script's end.
  // Their questions are answered Cancel unseen and their messages dropped.
  void Stop() { stopped_ = true; }
  // The same once `lost` says the board's line went away (any thread): the
  // script's end tells that once.
  void StopWhen(std::function<bool()> lost) { lost_ = std::move(lost); }
  // The last progress range and where it got (read once the worker ended).
  long ProgressDone() const { return position_ - lower_; }
  long ProgressInAll() const { return upper_ - lower_; }

 private:
  // Runs `call` on the owner's thread and waits for it.
  void OnOwner(const std::function<void()>& call);
  void ShowBusy(const QString& text);
  void ShowProgress();

  QPointer<QObject> owner_;
  ServiceUi& shown_;
  std::function<void(const QString&)> busy_;
  QString idle_;
  std::string caption_;
  long lower_ = 0, upper_ = 0, position_ = 0;
  int shownPercent_ = -1;
  bool Stopped() const { return stopped_ || (lost_ && lost_()); }

  std::atomic<bool> stopped_{false};
  std::function<bool()> lost_;  // set before the worker starts
};

class GuiScriptHost final : public ScriptHost {
 public:
  // `display` shows the board's text (its thread paused meanwhile); `log`
  // shows a line of the script's own; `enter` is what Enter sends.
  GuiScriptHost(CQELCOMM& comm, Profile& profile, DisplayLoop& display, ServiceUi& ui,
                std::function<void(const std::string&)> log, std::string enter);

  void ShowReceived(const uint8_t* data, size_t size) override;
  ScriptServiceOutcome RunService(const ScriptServiceRequest& request) override;
  void Log(std::string_view line) override;
  std::string EnterText() override { return enter_; }

  // Ends a service operation the script is running (any thread).
  void StopService() { frame_.StopService(); }
  // A flash operation of the script was ended by the user's Cancel: no exit
  // request was sent, and the board may still be in block mode.
  bool LeftInBlockMode() const { return leftInBlockMode_; }

 private:
  CQELCOMM& comm_;
  Profile& profile_;
  DisplayLoop& display_;
  ServiceUi& ui_;
  std::function<void(const std::string&)> log_;
  std::string enter_;
  // The operations' frame: the window stays disabled and the display thread
  // paused around the whole script, so it needs none of the window's hooks.
  ServiceFrame frame_;
  std::atomic<bool> leftInBlockMode_{false};
};

}  // namespace qel
