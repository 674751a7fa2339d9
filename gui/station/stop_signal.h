#pragma once
// SIGTERM as an ordinary event: the handler only writes a byte to a pipe,
// and the GUI thread, woken by the pipe, emits Received. The program then
// ends as a close of its window ends it (a station cancels its boards and
// waits for them first). A second SIGTERM ends the program at once, as the
// signal did before. On systems without POSIX signals Install does nothing.

#include <QObject>

class QSocketNotifier;

namespace qel {

class StopSignal : public QObject {
  Q_OBJECT

 public:
  explicit StopSignal(QObject* parent = nullptr);
  ~StopSignal() override;
  // Takes SIGTERM over for the program's lifetime (one object at a time);
  // false when the pipe or the handler could not be set up.
  bool Install();

 signals:
  void Received();

 private:
  void Read();

  QSocketNotifier* notifier_ = nullptr;
  int fds_[2] = {-1, -1};
};

}  // namespace qel
