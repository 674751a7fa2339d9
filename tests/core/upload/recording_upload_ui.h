#pragma once
// An UploadUi for tests: records what the transfer and the range loop tell
// it, and runs a scripted user action (a Cancel press) on the owner's
// thread once the worker has stepped the progress bar a given number of
// times.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/serial/wake_signal.h"
#include "core/upload/upload_ui.h"

namespace qel::test {

class RecordingUploadUi : public UploadUi {
 public:
  void Message(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages.emplace_back(text);
  }
  void ShowWindowInfo(const WindowInfo& info) override { shown.push_back(info); }
  void SetTransferUi(bool transferring) override { transferUi.push_back(transferring); }
  void ProgressRange(int lower, int upper) override { ranges.push_back({lower, upper}); }
  void ProgressPosition(int position) override {
    if (position == 0) steps.store(0);
  }
  void ProgressStep() override {
    ++steps;
    ++allSteps;
    wake_.Post();
  }
  void Saved(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      saved.push_back(path);
    }
    if (onSaved) onSaved();
  }
  void SavedIncomplete(const std::string& path, int missingRows) override {
    std::lock_guard<std::mutex> lock(mutex_);
    saved.push_back(path);
    incomplete.emplace_back(path, missingRows);
  }
  void TransferEnded() override {
    ++ended;
    wake_.Post();
  }
  bool WaitForEnd(const std::function<bool()>& done, int maxMs) override {
    const auto deadline = maxMs < 0 ? WakeSignal::Clock::now() + std::chrono::seconds(60)
                                    : WakeSignal::Clock::now() + std::chrono::milliseconds(maxMs);
    while (!done()) {
      if (action && actionAtStep > 0 && allSteps.load() >= actionAtStep) {
        auto run = std::move(action);
        action = nullptr;
        run();  // may wait here again, as a Cancel press does
        continue;
      }
      if (!wake_.WaitUntil(deadline) && !done()) return false;
    }
    return true;
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages;
  }

  // Runs `action` on the waiting thread once the worker has stepped
  // `step` times in all.
  void ActAtStep(int step, std::function<void()> act) {
    actionAtStep = step;
    action = std::move(act);
  }

  std::vector<WindowInfo> shown;
  std::vector<bool> transferUi;
  std::vector<std::pair<int, int>> ranges;
  std::vector<std::string> saved;
  std::vector<std::pair<std::string, int>> incomplete;  // path, rows missing
  std::function<void()> onSaved;                        // on the worker's thread
  std::atomic<int> steps{0};                            // in the current window
  std::atomic<int> allSteps{0};                         // in all windows
  std::atomic<int> ended{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> messages;
  WakeSignal wake_;
  int actionAtStep = 0;
  std::function<void()> action;
};

}  // namespace qel::test
