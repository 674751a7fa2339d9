#include "gui/frame/port_opener.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "core/net/net_options.h"
#include "core/serial/qel_comm.h"
#include "core/terminal/display_loop.h"
#include "gui/app/qt_text.h"
#include "gui/app/short_names.h"
#include "gui/flash/busy_window.h"

namespace qel {

std::vector<PortOpener::Collector::Message> PortOpener::Collector::Take() {
  std::lock_guard lock(mutex_);
  std::vector<Message> taken;
  taken.swap(messages_);
  return taken;
}

Answer PortOpener::Collector::Ask(std::string_view text, Buttons, Icon icon) {
  // The open asks nothing today; a question would have to wait for the GUI
  // thread, so it is shown as a message and answered Cancel.
  Tell(text, icon);
  return Answer::Cancel;
}

void PortOpener::Collector::Tell(std::string_view text, Icon icon) {
  std::lock_guard lock(mutex_);
  messages_.push_back({std::string(text), icon});
}

PortOpener::PortOpener(QWidget* window, CQELCOMM& comm, ServiceUi& ui)
    : window_(window), comm_(comm), ui_(ui), collector_(ui) {}

PortOpener::~PortOpener() {
  Cancel();
  JoinWorker();
}

void PortOpener::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void PortOpener::Cancel() {
  if (!opening_) return;
  cancelled_.store(true);
#ifndef _WIN32
  cancel_.Wake();
#endif
}

void PortOpener::WorkerEnded() {
  if (loop_) loop_->quit();
}

void PortOpener::ShowBusyWindow(const QString& device) {
  if (busy_ || workerDone_.load()) return;
  busy_ = std::make_unique<CBusyWindow>(window_, [this] { Cancel(); });
  busy_->SetText(QStringLiteral("Opening %1...").arg(ShortenLongNames(device)));
}

PortOpener::Result PortOpener::Open(DisplayLoop* display) {
  if (opening_) return Result::Failed;
  const QString device = ToQString(comm_.Channel().DevicePath());
  opening_ = true;
  cancelled_.store(false);
  workerDone_.store(false);
  cancelText_.clear();
  collector_.Take();
  // The display thread sleeps while the port is closed; paused, nothing but
  // the wake-up after the open lets it near the ring the open resets.
  if (display) display->SetPaused(true);
  emit OpeningChanged();

#ifndef _WIN32
  if (!cancel_.IsOpen()) cancel_.Open();  // without it Cancel waits for the limit
  cancel_.Drain();
  const int shared = net::CancelFd();
  net::SetCancelFd(cancel_.ReadFd());
#endif
  comm_.Channel().SetUi(collector_);

  QEventLoop loop;
  loop_ = &loop;
  QTimer busyDelay;
  busyDelay.setSingleShot(true);
  connect(&busyDelay, &QTimer::timeout, this, [this, device] { ShowBusyWindow(device); });
  busyDelay.start(kBusyDelayMs);
  worker_ = std::thread([this] {
    comm_.SetPortOpen(true);
    workerDone_.store(true);
    // The opener outlives the worker (its destructor joins it).
    QMetaObject::invokeMethod(this, &PortOpener::WorkerEnded, Qt::QueuedConnection);
  });
  // The worker's end quits the loop; so does the application's exit, which
  // cancels the open.
  if (!workerDone_.load()) loop.exec();
  loop_ = nullptr;
  busyDelay.stop();
  if (!workerDone_.load()) Cancel();
  JoinWorker();

  comm_.Channel().SetUi(ui_);
#ifndef _WIN32
  net::SetCancelFd(shared);
  cancel_.Drain();
#endif
  busy_.reset();
  std::vector<Collector::Message> messages = collector_.Take();
  Result result = comm_.IsPortOpen() ? Result::Opened : Result::Failed;
  if (cancelled_.load()) {
    // Whatever the worker got to, the user asked for no open port: a
    // connection made in the last moment is closed again, and what went
    // wrong on the way is no news after the user's own Cancel.
    if (comm_.IsPortOpen()) comm_.SetPortOpen(false);
    messages.clear();
    cancelText_ = QStringLiteral("Opening %1 was cancelled; the port stays closed.")
                      .arg(ShortenLongNames(device));
    result = Result::Cancelled;
  }
  opening_ = false;
  if (display) display->SetPaused(false);  // wakes it
  emit OpeningChanged();
  for (const Collector::Message& m : messages) ui_.Tell(m.text, m.icon);
  return result;
}

}  // namespace qel
