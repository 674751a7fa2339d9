#pragma once
// CProgressWindow: the modeless window that shows a download's progress: a
// caption from the string table, two lines of information, a bar with its
// percentage and a Cancel button. While it lives, the owner's top-level
// window is disabled (when it was enabled); it is enabled again whichever
// way the window goes. Cancel closes the window at once; the operation's
// later Destroy() then has nothing left to do.

#include <QPointer>
#include <QString>

#include "core/app/strings.h"
#include "gui/flash/service_window.h"

class QLabel;
class QProgressBar;

namespace qel {

class CProgressWindow : public ServiceWindow {
  Q_OBJECT

 public:
  static constexpr int kBarId = 1003;
  static constexpr int kPercentId = 1004;
  static constexpr int kInfoId = 1005;

  // Disables the owner's top-level window (when enabled) and shows itself in
  // front of it with the bar at the lower bound of 0..100.
  CProgressWindow(QWidget* owner, std::function<void()> stopService,
                  int captionStringId = ids::kLoadFlashMemory);
  ~CProgressWindow() override;

  void SetInfo(const QString& text);
  // An empty range (upper not above lower) leaves the percentage alone.
  void SetRange(long lower, long upper);
  void SetStep(long step);
  // Both let waiting events through first, so Cancel stays live.
  void SetPos(long position);
  // Advances by the step; past the upper bound the bar starts again at the
  // lower bound.
  void Step();

  // Enables the owner again (if this window disabled it) and closes the
  // window; later calls do nothing.
  void Destroy();

  bool IsCancelled() const { return cancelled_; }
  long Position() const { return static_cast<long>(position_); }
  QProgressBar* Bar() const { return bar_; }
  QString PercentText() const;
  QString InfoText() const;
  // How often the percentage text was rewritten (only changes are written,
  // so the text does not flicker).
  int PercentWrites() const { return percentWrites_; }

 protected:
  void Cancelled() override;

 private:
  void Show(long long position);
  static void PumpEvents();

  QPointer<QWidget> disabledOwner_;
  QProgressBar* bar_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* info_ = nullptr;
  long long lower_ = 0;
  long long upper_ = 100;
  long long step_ = 1;
  long long position_ = 0;
  bool cancelled_ = false;
  bool destroyed_ = false;
  int percentWrites_ = 0;
};

}  // namespace qel
