#pragma once
// A production run as a whole: the same operation on a list of boards at
// once, or a station that runs it on every device matching a pattern as the
// device appears. The station checks what it is given before any board is
// touched (no board twice, a file that can be sent, read and hashed once),
// fills what is not given from the profile, drives a LineRun and tells an
// observer what happens, on the thread that calls Run().
//
// Cancel() ends one board, CancelAll() every board (and a station's watch);
// both may be called from any thread, and reach a network connect in
// progress. The outcome of each board is done, failed or cancelled; what a
// face makes of it (an exit status, a colour) is its own business.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/line/board_state.h"
#include "core/line/line_report.h"

namespace qel {
class Profile;
namespace results {
class Recorder;
}
}  // namespace qel

namespace qel::line {

class DeviceWatcher;
class LineRun;

// A device that appeared may need a moment before it opens.
inline constexpr int kStationOpenRetryMs = 2000;
// ... and may still be starting up: the line must be quiet this long first.
inline constexpr int kStationQuietMs = 500;
// Progress is told at most this often.
inline constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// What to run and where. What is not given comes from the profile.
struct StationRequest {
  BoardOperation operation = BoardOperation::EraseLoad;
  // The boards of a run over a list; with patterns (a station) the boards
  // are those that appear.
  std::vector<std::string> devices;
  std::vector<std::string> watches;
  // A station ends once this many boards have ended; 0: when cancelled.
  int count = 0;
  // The file to send (erase: to erase over). Empty for an erase without a
  // length: the profile's current download file.
  std::string file;
  std::optional<uint32_t> eraseLength;  // erase only
  std::optional<bool> secure;
  std::optional<std::string> resetString;
  std::optional<std::string> portSettings;
  std::optional<int> flowControl;
  std::optional<int> maxRunning;
  std::optional<int> timeLimitSeconds;  // 0: none
  // Questions are answered Retry / Yes / OK (else Cancel: the board fails).
  bool yes = false;
  // A station also runs the boards present when it starts.
  bool includePresent = false;
  // Each board runs this instead of the operation (no file is read).
  std::shared_ptr<const BoardStep> step;
  // The station's name in the report; empty: the host's name.
  std::string station;
};

struct StationTotals {
  int started = 0;
  int done = 0;
  int failed = 0;
  int cancelled = 0;
  bool cancelledAll = false;  // CancelAll ended the run
};

// What a face shows of a run. Every call comes on the thread that runs it.
class StationObserver {
 public:
  virtual ~StationObserver() = default;
  // A station watches `pattern`; `present` matched already and is left
  // alone, unless the request includes the present boards.
  virtual void Watching(const std::string& pattern, const std::vector<std::string>& present) {
    (void)pattern, (void)present;
  }
  // A watched folder went away (false) or is back (true).
  virtual void FolderChanged(const std::string& folder, bool present) {
    (void)folder, (void)present;
  }
  // A board was started (a station: its device appeared); `id` names it in
  // Cancel() and in its BoardState.
  virtual void BoardStarted(int id, const std::string& device) { (void)id, (void)device; }
  // Steps and percents of the boards in start order (a list: every board
  // started; a station: those not ended yet); told at most every
  // kProgressPeriod.
  virtual void Progress(const std::vector<BoardState>& boards) { (void)boards; }
  // The board's operation asked a question (board.question), answered by
  // the run's policy; questions asked faster than they are told are told
  // once, as the last of them.
  virtual void BoardAsked(const BoardState& board) { (void)board; }
  // A board ended (board.outcome, board.message), in the order they end.
  virtual void BoardEnded(const BoardState& board) { (void)board; }
  // The run is over: every board in start order, and the totals.
  virtual void Finished(const std::vector<BoardState>& boards, const StationTotals& totals) {
    (void)boards, (void)totals;
  }
};

class Station {
 public:
  Station(StationRequest request, Profile& profile, StationObserver& observer);
  // Cancels what still runs and waits for it.
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Checks the request and reads the file: false with *error saying why
  // (two names of one board, no file, a file that cannot be read, an empty
  // file to load). Nothing is touched before.
  bool Prepare(std::string* error);
  // What every board is given, and the report's header (file, size,
  // SHA-256, start), once prepared.
  const LineSettings& Settings() const { return settings_; }
  const ReportHeader& Header() const { return header_; }

  // Each board that ends is appended to `recorder` (null: none), before the
  // observer is told.
  void SetRecorder(results::Recorder* recorder) { recorder_ = recorder; }

  // Runs to the end; false with *error when a watch cannot start (then no
  // board ran). *totals as told to Finished.
  bool Run(StationTotals* totals, std::string* error);

  // From any thread. Cancel: one board (false when it is unknown or ended).
  // CancelAll: every board, and no board starts afterwards; a station stops
  // watching once the running ones have ended.
  bool Cancel(int id);
  void CancelAll();

 private:
  struct Event {
    std::string path;
    bool appeared;
    bool folder;
    size_t watcher;  // which pattern saw it
  };
  void Post(Event event);
  bool ListDevices(std::string* error);
  void FillSettings();
  bool ReadImage(std::string* error);
  bool StartWatchers(std::string* error);
  void StartBoard(const std::string& device);
  void TellQuestions(const std::vector<BoardState>& boards);
  void TakeEvents();
  void TakeEnded();

  StationRequest request_;
  Profile& profile_;
  StationObserver& observer_;
  LineSettings settings_;
  ReportHeader header_;

  results::Recorder* recorder_ = nullptr;

  std::mutex runMutex_;  // guards run_ against Cancel from other threads
  std::unique_ptr<LineRun> run_;
  std::atomic<bool> cancelAll_{false};

  std::mutex eventMutex_;
  std::deque<Event> events_;
  std::vector<std::unique_ptr<DeviceWatcher>> watchers_;

  // The run's thread only.
  StationTotals totals_;
  int ended_ = 0;
  std::set<std::string> again_;           // appeared again while still running
  std::map<std::string, size_t> seenBy_;  // present devices: the pattern that saw them first
  std::map<int, int> questionsTold_;      // per board id
};

}  // namespace qel::line
