#pragma once
// PortOpener: Port Open without a frozen window. Opening a network port
// waits for the connection, the server's Telnet negotiation and its answer
// to the line settings, each up to the connect limit. The channel's open
// runs on a worker thread while the GUI thread serves its events in a local
// loop (menus open, the window repaints). When the open takes longer than a
// moment, a busy window names the device with a Cancel button (Escape and
// its close box cancel too). Cancel wakes the network waits at once through
// the shared cancel descriptor (net_options.h); the attempt then ends with
// the port closed and one line naming the device.
//
// While the worker runs it is the channel's only user: the display thread
// is paused, the frame keeps its port commands disabled (Opening()) and
// leaves the channel alone, and the messages of the open are collected and
// shown on the GUI thread once the worker has ended.

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/service_ui.h"
#ifndef _WIN32
#include "core/serial/self_pipe.h"
#endif

class QEventLoop;
class QWidget;

namespace qel {

class CBusyWindow;
class CQELCOMM;
class DisplayLoop;

class PortOpener : public QObject {
  Q_OBJECT

 public:
  // How long an open may take before the busy window shows (a local port or
  // the demo board opens well within it, without a window flashing up).
  static constexpr int kBusyDelayMs = 250;

  enum class Result { Opened, Failed, Cancelled };

  // `window` is the busy window's parent; `ui` shows the open's messages.
  PortOpener(QWidget* window, CQELCOMM& comm, ServiceUi& ui);
  // Cancels an open still running and waits for its worker.
  ~PortOpener() override;
  PortOpener(const PortOpener&) = delete;
  PortOpener& operator=(const PortOpener&) = delete;

  // Opens the channel's port; returns when the open has ended. `display`
  // (may be null) is paused meanwhile and woken afterwards. A failed open's
  // messages have been shown when it returns; a cancelled one leaves the
  // port closed and its line in CancelText().
  Result Open(DisplayLoop* display);
  bool Opening() const { return opening_; }
  // Ends the open in progress at once; nothing happens when none runs.
  // GUI thread.
  void Cancel();
  // "Opening DEVICE was cancelled; the port stays closed." after a
  // cancelled open.
  const QString& CancelText() const { return cancelText_; }
  // The busy window while it shows, else null (tests).
  CBusyWindow* BusyWindow() const { return busy_.get(); }

 signals:
  // The open began or ended: the frame's commands follow.
  void OpeningChanged();

 private:
  // Stands in for the window's ServiceUi on the worker: keeps the messages
  // for the GUI thread and passes on what may come from any thread; the
  // busy and progress calls are the silent seam's (nothing to show).
  class Collector : public SilentUi {
   public:
    explicit Collector(ServiceUi& ui) : ui_(ui) {}
    struct Message {
      std::string text;
      Icon icon;
    };
    std::vector<Message> Take();

    Answer Ask(std::string_view text, Buttons buttons, Icon icon) override;
    void Tell(std::string_view text, Icon icon) override;
    void Post(std::string_view text, Icon icon) override { ui_.Post(text, icon); }

   private:
    ServiceUi& ui_;
    std::mutex mutex_;
    std::vector<Message> messages_;
  };

  void WorkerEnded();
  void ShowBusyWindow(const QString& device);
  void JoinWorker();

  QWidget* window_;
  CQELCOMM& comm_;
  ServiceUi& ui_;
  Collector collector_;
  std::thread worker_;
  std::atomic<bool> workerDone_{false};
  std::atomic<bool> cancelled_{false};
  bool opening_ = false;
  QEventLoop* loop_ = nullptr;  // the local loop of Open, while it runs
  std::unique_ptr<CBusyWindow> busy_;
  QString cancelText_;
#ifndef _WIN32
  SelfPipe cancel_;  // readable: the network waits of the open give up
#endif
};

}  // namespace qel
