#pragma once
// One run of the core station seen from the window: the station runs on a
// thread of its own, and what its observer is told there is gathered under a
// mutex and handed to the GUI thread through one queued call at a time.
// Changes that come faster than kDeliveryPeriod are handed over together, so
// the window repaints a tile at most about ten times a second however busy
// the boards are; a board's end is never lost in between (a later state of
// a board replaces an earlier one, and a running state never replaces its
// end).
//
// Cancel and CancelAll may be called at any time; the run ends on its own
// once its boards have ended (Ended), and its thread is joined then. The
// destructor cancels what still runs and waits for it: the window destroys a
// run only after it ended.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/line/station.h"

namespace qel {

class Profile;

class StationRun : public QObject, private line::StationObserver {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDeliveryPeriod{100};

  // What the GUI thread is handed at once.
  struct Update {
    std::vector<line::BoardState> boards;  // changed boards, latest state each, in start order
    std::vector<std::string> notes;        // what the station said (watching, a folder gone)
    bool ended = false;                    // the run is over (the thread has been joined)
    bool ran = true;                       // false: the run could not start (error says why)
    std::string error;
    line::StationTotals totals;
  };

  StationRun(line::StationRequest request, Profile& profile, QObject* parent = nullptr);
  ~StationRun() override;

  // Checks the request and reads the file (on the caller's thread), then
  // starts the station's thread. False with *error when the station refused
  // the request; nothing was touched then.
  bool Start(std::string* error);
  // Before Start: a board that starts on this device (its SameDeviceKey) is
  // cancelled at once, before it opens the device.
  void Refuse(std::string deviceKey) { refusedKey_ = std::move(deviceKey); }
  // Before Start: every board's end is handed to `recorder` (which outlives
  // the run); null records nothing.
  void SetRecorder(results::Recorder* recorder) { station_.SetRecorder(recorder); }
  bool Running() const { return thread_.joinable(); }
  // From the GUI thread, at any time.
  bool Cancel(int id);
  void CancelAll();

  const line::ReportHeader& Header() const { return station_.Header(); }
  // The devices of a list run, as given (empty for a pattern).
  const std::vector<std::string>& Devices() const { return devices_; }

  // Takes what came since the last call (GUI thread).
  Update Take();

 signals:
  // Something is ready to Take (not faster than kDeliveryPeriod).
  void Updated();

 private:
  // StationObserver, on the station's thread.
  void Watching(const std::string& pattern, const std::vector<std::string>& present) override;
  void FolderChanged(const std::string& folder, bool present) override;
  void BoardStarted(int id, const std::string& device) override;
  void Progress(const std::vector<line::BoardState>& boards) override;
  void BoardAsked(const line::BoardState& board) override;
  void BoardEnded(const line::BoardState& board) override;

  void Merge(const line::BoardState& board);  // under mutex_
  void Post();                                // after a change, from the station's thread
  void Deliver();                             // GUI thread

  std::vector<std::string> devices_;
  std::string refusedKey_;  // set before the thread starts, read by it
  line::Station station_;
  std::thread thread_;
  QTimer holdOff_;  // the rest of the delivery period, when a change comes early
  std::chrono::steady_clock::time_point lastDelivery_{};

  std::mutex mutex_;
  Update pending_;
  bool posted_ = false;
  bool threadDone_ = false;
};

}  // namespace qel
