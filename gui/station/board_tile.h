#pragma once
// One board of the station window, readable from a metre away: the device
// (and its USB serial number where known), the step, a progress bar, the
// seconds, and the outcome as a colour, a word and an icon (done, failed
// with the reason, cancelled), so that the colour is never the only signal.
// Cancel ends this board; Run again runs it once more with the same
// settings. The tile changes a widget only when what it shows changed.

#include <QFrame>
#include <QString>
#include <chrono>

#include "core/line/board_state.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qel {

class BoardTile : public QFrame {
  Q_OBJECT

 public:
  BoardTile(const QString& device, const QString& detail, QWidget* parent = nullptr);

  // The board's state as the station told it.
  void Show(const line::BoardState& state);
  // Counts the seconds on while the board runs and the station has told
  // nothing of it for a second (it tells only changes; a long erase has
  // none). News of the board carries its seconds, in the same repaint.
  void Tick();
  // Why the window ended the board itself, shown instead of the station's text.
  void SetReason(const QString& reason) { reason_ = reason; }
  // Run again is offered only while the window may start boards.
  void AllowRunAgain(bool allowed);

  const QString& Device() const { return device_; }
  line::Outcome Outcome() const { return outcome_; }
  bool Running() const { return outcome_ == line::Outcome::Running; }
  // What the tile says now, as one line (tests, the window's log).
  QString Summary() const;

 signals:
  void CancelClicked();
  void RunAgainClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The device's name in lines that fit its label's width.
  void DeviceLines();
  void SetText(QLabel* label, const QString& text);
  void ShowOutcome(line::Outcome outcome);
  void ShowSeconds(double seconds);

  QString device_;
  QString shownName_;  // escaped and shortened, before it is broken into lines
  QString reason_;
  line::Outcome outcome_ = line::Outcome::Running;
  bool shownOutcome_ = false;
  bool runAgainAllowed_ = true;
  std::chrono::system_clock::time_point started_{};
  int shownTenths_ = -1;
  int shownPercent_ = -2;
  std::chrono::steady_clock::time_point lastShow_{};  // the station's last news of it

  QLabel* deviceLabel_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* word_ = nullptr;
  QLabel* step_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* seconds_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* again_ = nullptr;
};

}  // namespace qel
