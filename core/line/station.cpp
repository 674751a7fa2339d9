/*
 * Drives a production run from a request. Prepare checks the devices, fills the LineSettings and
 * the report header, and reads the image once. Run then makes a LineRun, starts the listed devices
 * or the device watchers, and loops, telling the observer of questions, progress and ended boards
 * and recording each ended board, until nothing runs and the run is complete. Watcher callbacks
 * only queue events under eventMutex_ and wake the run; the Run thread handles them. Cancel and
 * CancelAll may come from other threads and reach the run under runMutex_.
 */
#include "core/line/station.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <utility>

#include "core/app/board_limits.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/strings.h"
#include "core/flash/board_request.h"
#include "core/flash/download_file.h"
#include "core/line/device_watcher.h"
#include "core/line/line_record.h"
#include "core/line/line_run.h"
#include "core/line/sha256.h"
#include "core/results/recorder.h"
#include "core/serial/port_backend.h"

namespace qel::line {
namespace {

using Clock = std::chrono::steady_clock;

// The file's bytes; null (with *error) when it cannot be read whole.
std::shared_ptr<const std::vector<uint8_t>> ReadWholeFile(const std::string& file,
                                                          std::string* error) {
  DownloadFile download;
  switch (download.Open(file)) {
    case DownloadFile::Opened::Ok:
    case DownloadFile::Opened::Empty:  // the operation decides
      break;
    case DownloadFile::Opened::TooLarge:
      *error = TooLargeText(file, download.Size());
      return nullptr;
    case DownloadFile::Opened::Failed:
      *error = FailedToOpenText(file, download.Error());
      return nullptr;
  }
  // The whole file is read into one buffer in one call. The shared image then reaches the boards
  // through the settings instead of being read for each board.
  auto image = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(download.Size()));
  if (!download.Read(0, image->size(), image->data())) {
    *error = FailedToOpenText(file, download.Error());
    return nullptr;
  }
  return image;
}

// This machine's name, "" when unknown.
std::string HostName() {
#ifdef _WIN32
  if (const char* name = std::getenv("COMPUTERNAME")) return name;
  return {};
#else
  // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
  // terminated even when it is cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

}  // namespace

Station::Station(StationRequest request, Profile& profile, StationObserver& observer)
    : request_(std::move(request)), profile_(profile), observer_(observer) {}

Station::~Station() {
  // No watcher posts after this; the run cancels and joins its boards.
  for (const auto& watcher : watchers_) watcher->Stop();
  // The run is taken out under runMutex_, so a concurrent Cancel or CancelAll finds no run. The
  // LineRun is destroyed after the lock is released, when it cancels and joins its boards.
  std::unique_ptr<LineRun> run;
  {
    std::lock_guard lock(runMutex_);
    run.swap(run_);
  }
}

bool Station::Prepare(std::string* error) {
  // Duplicate devices fail before the image is read.
  if (!ListDevices(error)) return false;
  FillSettings();
  return ReadImage(error);
}

bool Station::ListDevices(std::string* error) {
  if (request_.devices.empty() && request_.watches.empty()) {
    *error = "no device to run on";
    return false;
  }
  std::map<std::string, std::string> seen;
  for (const std::string& device : request_.devices) {
    // Names are keyed by SameDeviceKey: a second name with a key already seen is refused, and the
    // first name is quoted in the message.
    if (auto [at, added] = seen.emplace(SameDeviceKey(device), device); !added) {
      *error = "the devices '" + at->second + "' and '" + device + "' are the same board";
      return false;
    }
  }
  return true;
}

void Station::FillSettings() {
  const StationRequest& r = request_;
  settings_.operation = r.operation;
  settings_.step = r.step;
  settings_.yes = r.yes;
  // Each option the request leaves unset falls back to the profile's defaults. Port settings come
  // from the profile's terminal key, flow control falls back to 0, and the cap falls back to
  // kDefaultMaxRunning.
  const ProfileDefaults defaults = ReadProfileDefaults(profile_);
  settings_.secure = r.secure.value_or(defaults.secure);
  settings_.resetString = r.resetString.value_or(defaults.resetString);
  settings_.portSettings = r.portSettings.value_or(
      profile_.GetProfileStringA(keys::kTermi, keys::kPortSettings, keys::kPortSettingsDefault));
  settings_.flowControl = r.flowControl.value_or(0);
  settings_.maxRunning = r.maxRunning.value_or(kDefaultMaxRunning);
  // A step (a script) may erase too.
  const bool erases =
      r.step || r.operation == BoardOperation::Erase || r.operation == BoardOperation::EraseLoad;
  // As for one board: an erase or a reset that never ends is cancelled; a
  // load and a restart have the protocol's own limits.
  settings_.timeLimitSeconds =
      r.timeLimitSeconds.value_or(erases                                 ? kEraseTimeLimitSeconds
                                  : r.operation == BoardOperation::Reset ? kResetTimeLimitSeconds
                                                                         : 0);
  const bool station = !r.watches.empty();
  // Only a station, which meets devices as they appear, retries the open. A fixed device list gets
  // 0.
  settings_.openRetryMs = station ? kStationOpenRetryMs : 0;
  if (station) settings_.quietMs = kStationQuietMs;
  header_.operation = settings_.operation;
  if (r.step) header_.script = r.step->file;
  // An empty station name is replaced by this machine's name, which may itself be empty.
  header_.station = r.station.empty() ? HostName() : r.station;
  header_.started = std::chrono::system_clock::now();
}

bool Station::ReadImage(std::string* error) {
  const BoardOperation operation = request_.operation;
  // A step, a reset or a restart sends no file, and an erase with an explicit length needs none
  // either. None of them reads an image.
  if (request_.step) return true;
  if (operation == BoardOperation::Reset || operation == BoardOperation::Restart) return true;
  if (operation == BoardOperation::Erase && request_.eraseLength) {
    settings_.eraseLength = *request_.eraseLength;
    return true;
  }
  std::string file = request_.file;
  if (operation == BoardOperation::Erase && file.empty()) {
    // Like the flash bar: the current download file of the profile's list.
    file = ReadProfileDefaults(profile_).currentFile;
  }
  if (file.empty()) {
    *error = std::string(LoadString(ids::kNoFileToDownload));
    return false;
  }
  std::shared_ptr<const std::vector<uint8_t>> image = ReadWholeFile(file, error);
  if (!image) return false;
  if (image->empty() && operation != BoardOperation::Erase) {
    // A load of nothing would be reported as a success on every board.
    *error = EmptyFileText(file);
    return false;
  }
  settings_.file = file;
  settings_.image = image;
  // An erase without an explicit length covers what EraseLengthFor derives from the file's size.
  if (operation == BoardOperation::Erase) settings_.eraseLength = EraseLengthFor(image->size());
  header_.file = file;
  header_.size = image->size();
  // The header names the image by its SHA-256, which the report and each record carry.
  header_.sha256 = Sha256::Hex(image->data(), image->size());
  return true;
}

void Station::Post(Event event) {
  {
    std::lock_guard lock(eventMutex_);
    events_.push_back(std::move(event));
  }
  // The run is made before the first watcher starts and goes after the last
  // one stopped.
  run_->Wake();
}

bool Station::StartWatchers(std::string* error) {
  for (const std::string& pattern : request_.watches) {
    auto watcher = std::make_unique<DeviceWatcher>(pattern);
    const size_t index = watchers_.size();
    // Each callback carries the watcher's index, which is watchers_.size() before the push, so an
    // event names the watcher that saw it. If Start fails, Run stops the watchers already started.
    if (!watcher->Start(
            [this, index](const std::string& path, bool appeared) {
              Post({path, appeared, false, index});
            },
            error,
            [this, index](const std::string& folder, bool present) {
              Post({folder, present, true, index});
            })) {
      return false;
    }
    watchers_.push_back(std::move(watcher));
  }
  for (size_t i = 0; i < watchers_.size(); ++i) {
    observer_.Watching(watchers_[i]->Pattern(), watchers_[i]->Present());
    // With includePresent, devices already there when watching begins are queued as appearances,
    // to be started by the next TakeEvents.
    if (!request_.includePresent) continue;
    // As if they appeared now.
    for (const std::string& device : watchers_[i]->Present()) Post({device, true, false, i});
  }
  return true;
}

void Station::StartBoard(const std::string& device) {
  // A station with a count N starts no board beyond the N-th. A Start refused after CancelAll (id
  // -1) is neither counted nor told.
  if (!request_.watches.empty() && request_.count > 0 && totals_.started >= request_.count) return;
  const int id = run_->Start(device);
  if (id < 0) return;
  ++totals_.started;
  observer_.BoardStarted(id, device);
}

void Station::TakeEvents() {
  std::deque<Event> taken;
  {
    std::lock_guard lock(eventMutex_);
    taken.swap(events_);
  }
  for (const auto& [device, appeared, folder, watcher] : taken) {
    if (folder) {
      observer_.FolderChanged(device, appeared);
      continue;
    }
    // A disappearance forgets the device, so its next appearance starts a new board and any
    // pending restart is dropped.
    if (!appeared) {
      seenBy_.erase(device);
      again_.erase(device);
      continue;
    }
    // Two patterns that both match a device see it appear once each: one
    // board.
    const auto [at, added] = seenBy_.emplace(device, watcher);
    // The device belongs to the watcher that reported it first. If patterns 0 and 1 both match it,
    // 0's appearance starts the board and 1's is skipped until the device disappears.
    if (!added && at->second != watcher) continue;
    at->second = watcher;
    if (run_->IsRunning(device)) {
      // A device that reappears while its board still runs is started again when that board ends,
      // in TakeEnded.
      again_.insert(device);
    } else {
      StartBoard(device);
    }
  }
}

void Station::TellQuestions(const std::vector<BoardState>& boards) {
  for (const BoardState& board : boards) {
    // questionsTold_ remembers per board id how many questions the observer was told. A board at 2
    // questions with 1 told is told once, and the count becomes 2.
    int& told = questionsTold_[board.id];
    if (board.questions > told) {
      told = board.questions;
      observer_.BoardAsked(board);
    }
  }
}

void Station::TakeEnded() {
  for (const BoardState& board : run_->TakeEnded()) {
    ++ended_;
    totals_.done += board.outcome == Outcome::Done ? 1 : 0;
    totals_.failed += board.outcome == Outcome::Failed ? 1 : 0;
    totals_.cancelled += board.outcome == Outcome::Cancelled ? 1 : 0;
    // A question raised just before the end is told before BoardEnded.
    TellQuestions({board});
    if (recorder_ != nullptr) recorder_->Append(RecordOf(board, header_));
    observer_.BoardEnded(board);
    // A device that reappeared while this board ran gets a new board now.
    if (again_.erase(board.device) != 0) StartBoard(board.device);
  }
}

bool Station::Run(StationTotals* totals, std::string* error) {
  {
    std::lock_guard lock(runMutex_);
    run_ = std::make_unique<LineRun>(settings_, profile_);
    // A CancelAll that arrived before the run existed is applied here. cancelAll_ is set before
    // CancelAll takes runMutex_, so it is seen either here or through run_.
    if (cancelAll_.load()) run_->CancelAll();
  }
  const bool station = !request_.watches.empty();
  if (station) {
    if (!StartWatchers(error)) {
      for (const auto& watcher : watchers_) watcher->Stop();
      return false;
    }
  } else {
    for (const std::string& device : request_.devices) StartBoard(device);
  }

  // Setting lastProgress one period back lets the first pass after a wait report progress at once.
  auto lastProgress = Clock::now() - kProgressPeriod;
  for (bool waited = false;; waited = true) {
    if (station) TakeEvents();
    // A station may run boards all day: it looks at those that run.
    const std::vector<BoardState> boards = run_->Boards(station);
    TellQuestions(boards);
    // Progress is told only after a wait, and at most once per kProgressPeriod.
    if (waited && Clock::now() >= lastProgress + kProgressPeriod) {
      observer_.Progress(boards);
      lastProgress = Clock::now();
    }
    TakeEnded();
    // A device list ends once nothing runs. A station ends only when nothing runs and it was
    // cancelled or its count of ended boards was reached.
    if (run_->RunningCount() == 0 &&
        (!station || run_->Cancelled() || (request_.count > 0 && ended_ >= request_.count))) {
      break;
    }
    run_->WaitForChange();
    // Changes that come faster than the progress period are told together.
    const auto next = lastProgress + kProgressPeriod;
    while (Clock::now() < next && run_->RunningCount() > 0) run_->WaitForChange(next);
  }
  // A board that ended between the last look and the count above is
  // counted, told and recorded too.
  TakeEnded();
  for (const auto& watcher : watchers_) watcher->Stop();
  // The totals say whether the run was cancelled as a whole, besides the per-board counts.
  totals_.cancelledAll = run_->Cancelled();
  *totals = totals_;
  observer_.Finished(run_->Boards(), totals_);
  return true;
}

bool Station::Cancel(int id) {
  std::lock_guard lock(runMutex_);
  return run_ && run_->Cancel(id);
}

void Station::CancelAll() {
  // The flag is set before the lock, so a Run that has not yet made run_ still cancels the new
  // run.
  cancelAll_.store(true);
  std::lock_guard lock(runMutex_);
  if (run_) run_->CancelAll();
}

}  // namespace qel::line
